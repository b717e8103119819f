/*
 * Turns each call into one line of text and answers it from the environment instead of from a
 * device. A public method builds its line with head, then its own arguments, then the type word,
 * and passes it to answer, which does the rest. The object holds no state: the TOLVCMD_ variables
 * are read afresh on each call, so changing them between calls changes the next answer. TOLVCMD_RC
 * is checked before the log is opened, so a call with an unusable result leaves no log line.
 */
#include "TolvCmd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

const int LOC_CODE_ELEMENTS = 30;

std::string head(const char* name, unsigned long port, int cage)
{
    return std::string(name) + " port=" + std::to_string(port) + " cage=" + std::to_string(cage);
}

std::string typeWord(bool type)
{
    return type ? " type=prasks" : " type=fennow";
}

// Joins the elements until one is empty or starts with the zero character: "U", "1", "-", "P",
// "1", "\0" gives U1-P1. Without such an end the array must really hold LOC_CODE_ELEMENTS strings.
// A null pointer still yields the key, with nothing after it.
std::string locCode(const std::string* loc_code)
{
    std::string text;
    for (int i = 0; loc_code != nullptr && i < LOC_CODE_ELEMENTS; ++i) {
        if (loc_code[i].empty() || loc_code[i][0] == '\0')
            break;
        text += loc_code[i];
    }
    return " loc_code=" + text;
}

// The result TOLVCMD_RC names; false when it is not a whole int.
bool scriptedResult(int& rc)
{
    const char* text = std::getenv("TOLVCMD_RC");
    rc = 0;
    if (text == nullptr || *text == '\0')
        return true;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise fail a good number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // "abc" fails on end == text and "12x" on *end; the int limits matter where long is wider than
    // int.
    if (end == text || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX)
        return false;
    rc = static_cast<int>(value);
    return true;
}

} // namespace

TolvCmd::TolvCmd() = default;
TolvCmd::~TolvCmd() = default;

int TolvCmd::answer(const std::string& call)
{
    int rc = 0;
    bool ok = scriptedResult(rc);
    if (!ok)
        std::cerr << "TolvCmd: TOLVCMD_RC is not a whole number" << std::endl;
    const char* log = std::getenv("TOLVCMD_LOG");
    if (ok && log != nullptr && *log != '\0') {
        std::ofstream out(log, std::ios::app);
        out << call << '\n';
        // Flushed before the test, because a write error could otherwise stay hidden in the buffer
        // until the destructor.
        out.flush();
        if (!out) {
            std::cerr << "TolvCmd: cannot write the log " << log << std::endl;
            ok = false;
        }
    }
    if (!ok) {
        std::cout << "-1:" << std::endl;
        return -1;
    }
    const char* data = std::getenv("TOLVCMD_DATA");
    // Streaming a null char pointer is undefined, hence the empty string when the variable is
    // unset.
    std::cout << rc << ':' << (data != nullptr ? data : "") << std::endl;
    return rc;
}

int TolvCmd::IsSystemAttentionSupported(unsigned long port, int cage, bool type)
{
    return answer(head("IsSystemAttentionSupported", port, cage) + typeWord(type));
}

int TolvCmd::GetSystemAttentionList(unsigned long port, int cage, bool type)
{
    return answer(head("GetSystemAttentionList", port, cage) + typeWord(type));
}

int TolvCmd::SetSystemAttentionState(unsigned long port, int cage, int state, bool type)
{
    return answer(head("SetSystemAttentionState", port, cage) + " state=" + std::to_string(state) +
                  typeWord(type));
}

int TolvCmd::GetSystemAttentionState(unsigned long port, int cage, bool type)
{
    return answer(head("GetSystemAttentionState", port, cage) + typeWord(type));
}

int TolvCmd::IsIdentifySupported(unsigned long port, int cage, bool type)
{
    return answer(head("IsIdentifySupported", port, cage) + typeWord(type));
}

int TolvCmd::GetIdentifyList(unsigned long port, int cage, int ring, bool type)
{
    return answer(head("GetIdentifyList", port, cage) + " ring=" + std::to_string(ring) + typeWord(type));
}

int TolvCmd::SetIdentifyState(unsigned long port, int cage, std::string* loc_code, int state, bool type)
{
    return answer(head("SetIdentifyState", port, cage) + locCode(loc_code) + " state=" +
                  std::to_string(state) + typeWord(type));
}

int TolvCmd::GetIdentifyState(unsigned long port, int cage, std::string* loc_code, bool type)
{
    return answer(head("GetIdentifyState", port, cage) + locCode(loc_code) + typeWord(type));
}
