/*
 * Turns the argument vector into a LampqSettings. parseOptions walks the options with getopt and
 * passes each value to a small reader, then checks the result before going on. The readers keep no
 * state and report a bad word as -1, which parseOptions turns into a message and a false return.
 * Settings read before an error stay in s.
 */
#include "LampqOptions.h"

#include "LampqCommands.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const int AXTOI_MAX_CHARS = 8;
const int CAGE_MAX = 37;

// A value error: its message, and parsing stops.
bool refuse(std::ostream& out, const char* message)
{
    out << message << '\n';
    return false;
}

} // namespace

unsigned long axtoi(const char* hexStg)
{
    unsigned long value = 0;
    for (int n = 0; n < AXTOI_MAX_CHARS && hexStg[n] != '\0'; ++n) {
        unsigned char c = static_cast<unsigned char>(hexStg[n]);
        unsigned long digit;
        // The low four bits of '0' to '9' (0x30 to 0x39) are the digit itself, while ':' (0x3A)
        // counts as 10. So "1F:" reads as 1, then 31, then 31 * 16 + 10 = 506.
        if (c >= 0x2A && c <= 0x3F)
            digit = c & 0x0F;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = (value << 4) | digit;
    }
    return value;
}

bool beginsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int commandIndex(const char* text)
{
    // The text must hold the whole name, though more may follow it: "GetIdentifyListX" gives 5,
    // "GetIdentify" gives -1. No name is a prefix of another, so the order of the tries does not
    // change the result.
    for (int i = 0; i < LED_COMMAND_COUNT; ++i)
        if (beginsWith(text, LED_COMMAND_NAMES[i]))
            return i;
    return -1;
}

int stateWord(const char* text)
{
    if (beginsWith(text, "on"))
        return 1;
    if (beginsWith(text, "off"))
        return 0;
    return -1;
}

int systemTypeWord(const char* text)
{
    if (beginsWith(text, "prasks"))
        return 1;
    if (beginsWith(text, "fennow"))
        return 0;
    return -1;
}

int leadingDecimal(const char* text)
{
    // strtol saturates at the long range; the int range is narrower on a
    // 64-bit host, so clamp again rather than convert out of range.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

void setLocCode(std::string (&loc_code)[LOC_CODE_ELEMENTS], const char* code)
{
    // Never read past the code's end: what follows it is the zero character.
    bool ended = false;
    for (int i = 0; i < LOC_CODE_ELEMENTS; ++i) {
        if (!ended && code[i] == '\0')
            ended = true;
        // Each element has length one, even past the end, where it is a zero character and not an
        // empty string. An empty code therefore still replaces "%" in element 0 and counts as
        // given.
        loc_code[i] = std::string(1, ended ? '\0' : code[i]);
    }
}

bool parseOptions(int argc, char** argv, LampqSettings& s, std::ostream& out)
{
    optind = 0; // glibc: a full restart of the scan, so the parser can run again
    int opt;
    while ((opt = getopt(argc, argv, "C:p:c:S:R:L:t:h")) != -1) {
        switch (opt) {
        case 'C':
            s.command = commandIndex(optarg);
            if (s.command < 0)
                return refuse(out, "Invalid Command, please try again with a supported LED command");
            break;
        case 'p':
            s.port = axtoi(optarg);
            // The port is read as hexadecimal but shown in decimal: -p 22B8 prints 8888.
            out << "PORT WAS = " << s.port << '\n';
            if (s.port == 0)
                return refuse(out, "No port specified, please provide a port next time");
            break;
        case 'c':
            // leadingDecimal clamps, so a huge value fails one of the two range checks instead of
            // wrapping into 0 to 37.
            s.cage = leadingDecimal(optarg);
            if (s.cage < 0)
                return refuse(out, "Negative cage number, please try again with a supported LED command");
            if (s.cage > CAGE_MAX)
                return refuse(out, "Cage number given excceds the max allowed");
            break;
        case 'S':
            s.state = stateWord(optarg);
            if (s.state < 0)
                return refuse(out, "state specified but invalid type");
            break;
        case 'R':
            s.ring = leadingDecimal(optarg);
            break;
        case 'L':
            setLocCode(s.loc_code, optarg);
            break;
        case 't': {
            // Held as an int until checked, because -1 stored in the bool s.type would become
            // true.
            int type = systemTypeWord(optarg);
            if (type < 0)
                return refuse(out, "Invalid system type specified");
            s.type = type == 1;
            break;
        }
        default: // -h, an unknown option, a missing value
            return false;
        }
    }
    return true;
}
