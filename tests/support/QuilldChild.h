#ifndef QORN_TEST_QUILLD_CHILD_H
#define QORN_TEST_QUILLD_CHILD_H

// The trace-logging daemon's whole process (quilldMain) in a forked child
// under the scaled clock, with the simulated hardware server beside it, and
// what a test reads from outside: the debug log, the trace files, the exit
// status. Header-only: only the daemon's tests (which link its library)
// include it. Use it inside runInNetnsResolving (the daemon reaches the
// hardware server through the local host name) with a ScratchRoot.
//
// The child announces two things in the debug log through the daemon's
// seams: "test: config pass N" after each configuration pass, and
// "test: debug level L GORR_SET_TRACE_DEBUG=V" after each SIGUSR1.

#include "DebugLog.h"
#include "ForkedDaemon.h"
#include "HubRig.h"
#include "Quilld.h"
#include "QuilldMain.h"
#include "QuilldSeams.h"
#include "ScratchRoot.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qorntest {

// Seam time runs this many times faster than real time: the 20 s start
// wait takes 0.1 s, a configuration period 0.3 s, a bind pause 0.15 s.
constexpr double QUILLD_CLOCK = 200;

inline void announceConfigPass(int pass)
{
    quilld::debugLine("test: config pass " + std::to_string(pass));
}

inline void announceDebugLevel(int level)
{
    const char* v = std::getenv("GORR_SET_TRACE_DEBUG");
    quilld::debugLine("test: debug level " + std::to_string(level) +
                      " GORR_SET_TRACE_DEBUG=" + (v != nullptr ? v : "(unset)"));
}

// True when line is a date and time stamp "MM/DD/YY hh:mm:ss" followed by rest.
inline bool stampedLine(const std::string& line, const std::string& rest)
{
    const char* shape = "dd/dd/dd dd:dd:dd";
    const size_t n = std::char_traits<char>::length(shape);
    if (line.size() != n + rest.size() || line.compare(n, std::string::npos, rest) != 0)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i])
            return false;
    }
    return true;
}

// The lines of text that stampedLine(line, rest) accepts.
inline size_t countStamped(const std::vector<std::string>& lines, const std::string& rest)
{
    size_t n = 0;
    for (const std::string& l : lines)
        n += stampedLine(l, rest) ? 1 : 0;
    return n;
}

class QuilldChild {
public:
    explicit QuilldChild(const ScratchRoot& r) : root(r) {}

    // The simulated hardware server with the bundled fabric.
    bool startSim()
    {
        return hw.start(QORN_BINARY_DIR, root.path(),
                        std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric");
    }

    // The daemon: setup runs in the child first (limits, seams, descriptors).
    bool start(const std::function<void()>& setup = {}, double factor = QUILLD_CLOCK)
    {
        return child.start(
            factor,
            [setup] {
                quilldSeams().on_config_pass = announceConfigPass;
                quilldSeams().on_debug_level = announceDebugLevel;
                if (setup)
                    setup();
            },
            []() -> int { return quilldMain(); });
    }

    // The simulator, then the daemon, then "bind successful".
    bool startListening(const std::function<void()>& setup = {}, double factor = QUILLD_CLOCK)
    {
        return startSim() && start(setup, factor) && waitDebug("bind successful");
    }

    std::string debugLogPath() const { return root.at(Quilld::DEBUG_LOG); }
    std::string debugLog() const { return readWholeFile(debugLogPath()); }
    std::vector<std::string> debugLines() const { return fileLines(debugLogPath()); }
    size_t debugCount(const std::string& text) const
    {
        return countOccurrences(debugLog(), text);
    }
    bool waitDebug(const std::string& text, size_t count = 1, int timeout_ms = 20000) const
    {
        return waitUntil([&] { return debugCount(text) >= count; }, timeout_ms);
    }

    // Records read from clients so far (their " cmd is TRACE_RECORD" lines).
    size_t recordsRead() const { return countStamped(debugLines(), " cmd is TRACE_RECORD"); }
    bool waitRecordsRead(size_t n, int timeout_ms = 20000) const
    {
        return waitUntil([&] { return recordsRead() >= n; }, timeout_ms);
    }

    // The number of the last configuration pass announced, 0 before the first.
    int configPasses() const
    {
        int last = 0;
        for (const std::string& line : debugLines()) {
            long long n = 0;
            if (line.compare(0, 18, "test: config pass ") == 0 && intAfter(line, "pass ", n))
                last = static_cast<int>(n);
        }
        return last;
    }
    // Waits for n passes that began after this call (a pass under way may
    // have looked at the files before the caller changed them).
    bool waitPassesFromNow(int n = 2, int timeout_ms = 20000) const
    {
        const int target = configPasses() + n;
        return waitUntil([&] { return configPasses() >= target; }, timeout_ms);
    }

    std::string tracePath(const std::string& name = "QornEventLog.txt") const
    {
        return root.at("/var/ufra/log/" + name);
    }
    std::string trace(const std::string& name = "QornEventLog.txt") const
    {
        return readWholeFile(tracePath(name));
    }
    // Waits until the trace file holds the quoted message msg.
    bool waitTraceMsg(const std::string& msg, const std::string& name = "QornEventLog.txt",
                      int timeout_ms = 20000) const
    {
        return waitUntil([&] { return hasTraceMsg(msg, name); }, timeout_ms);
    }
    bool hasTraceMsg(const std::string& msg, const std::string& name = "QornEventLog.txt") const
    {
        return trace(name).find(" \"" + msg + "\" ") != std::string::npos;
    }

    ForkedDaemon& proc() { return child; }
    SimProcess& sim() { return hw; }

private:
    const ScratchRoot& root;
    SimProcess hw;
    ForkedDaemon child;
};

} // namespace qorntest

#endif
