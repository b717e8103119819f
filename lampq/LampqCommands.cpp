/*
 * Maps a command index to its name, its required options and its library call. The index found in
 * LED_COMMAND_NAMES also selects the entry of REQUIRED and the case in callCommand, so all three
 * must keep the same order.
 */
#include "LampqCommands.h"

#include "TolvCmd.h"

const char* const LED_COMMAND_NAMES[LED_COMMAND_COUNT] = {
    "IsSystemAttentionSupported", "GetSystemAttentionList", "SetSystemAttentionState",
    "GetSystemAttentionState",    "IsIdentifySupported",    "GetIdentifyList",
    "SetIdentifyState",           "GetIdentifyState",
};

namespace {

constexpr unsigned STATE = 1, RING = 2, LOC_CODE = 4;

// What each command requires; it forbids the rest.
const unsigned REQUIRED[LED_COMMAND_COUNT] = {
    0, 0, STATE, 0, 0, RING, LOC_CODE | STATE, LOC_CODE,
};

} // namespace

bool optionsFitCommand(const LampqSettings& s, std::ostream& out)
{
    unsigned given = (s.stateGiven() ? STATE : 0u) | (s.ringGiven() ? RING : 0u) |
                     (s.locCodeGiven() ? LOC_CODE : 0u);
    unsigned required = REQUIRED[s.command];
    // Equality refuses both a missing and an extra option. Command 6 requires LOC_CODE | STATE,
    // which is 5: -S alone gives 1 and is refused, and so is adding -R, which gives 7.
    if (given == required)
        return true;
    out << "Ring, State, and/or Location Code do not go with this command"
        << (required != 0 ? " or not specified" : "") << '\n';
    return false;
}

int callCommand(TolvCmd& tolv, LampqSettings& s)
{
    switch (s.command) {
    case 0:
        return tolv.IsSystemAttentionSupported(s.port, s.cage, s.type);
    case 1:
        return tolv.GetSystemAttentionList(s.port, s.cage, s.type);
    case 2:
        return tolv.SetSystemAttentionState(s.port, s.cage, s.state, s.type);
    case 3:
        return tolv.GetSystemAttentionState(s.port, s.cage, s.type);
    case 4:
        return tolv.IsIdentifySupported(s.port, s.cage, s.type);
    case 5:
        return tolv.GetIdentifyList(s.port, s.cage, s.ring, s.type);
    case 6:
        return tolv.SetIdentifyState(s.port, s.cage, s.loc_code, s.state, s.type);
    case 7:
        return tolv.GetIdentifyState(s.port, s.cage, s.loc_code, s.type);
    }
    // Reached only for an index outside 0 to 7; main stops on -1 before calling.
    return -1;
}
