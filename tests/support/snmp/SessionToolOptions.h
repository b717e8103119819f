#ifndef QORN_TEST_SESSION_TOOL_OPTIONS_H
#define QORN_TEST_SESSION_TOOL_OPTIONS_H

// The options every Session tool of tests/tools takes before its
// arguments: --timeout-ms N, --retries N and --trace FILE.

#include "snmp/Session.h"
#include "snmp/SnmpSettings.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace qorntest {

// A decimal from min to max, the whole text.
inline bool toolNumber(const char* text, long min, long max, long& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

struct SessionToolOptions {
    long timeout_ms = -1; // -1: the settings'
    long retries = -1;
    std::string trace_file;

    // Takes the options off the front of args: false on an unknown option
    // or a bad number.
    bool take(std::vector<std::string>& args)
    {
        size_t i = 0;
        for (; i + 1 < args.size() && args[i].compare(0, 2, "--") == 0; i += 2) {
            if (args[i] == "--timeout-ms") {
                if (!toolNumber(args[i + 1].c_str(), 1, 86400000, timeout_ms))
                    return false;
            } else if (args[i] == "--retries") {
                if (!toolNumber(args[i + 1].c_str(), 0, 20, retries))
                    return false;
            } else if (args[i] == "--trace") {
                trace_file = args[i + 1];
            } else {
                return false;
            }
        }
        args.erase(args.begin(), args.begin() + static_cast<long>(i));
        return true;
    }

    // The time-out and retries given, on top of the settings'.
    void apply(Session& session) const
    {
        if (timeout_ms > 0 || retries >= 0)
            session.setTimeout(timeout_ms > 0 ? timeout_ms * 1000 : processSnmpSettings().timeout_us,
                               retries >= 0 ? static_cast<int>(retries) : processSnmpSettings().retries);
    }
};

} // namespace qorntest

#endif
