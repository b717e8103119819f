#ifndef SETQORN_RIG_H
#define SETQORN_RIG_H

// What the set-up command's tests share: the program under a scratch root,
// the requests the simulated hardware server logged, and the command's trace.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace setqorntest {

inline std::string program() { return std::string(QORN_BINARY_DIR) + "/set_qorn/set_qorn"; }
inline std::string sampleFabric() { return std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric"; }
inline const char* traceFile() { return "/var/ufra/qorn/NmTrace.SetQorn"; }

// The value of "key=" among the blank-separated words of a log line; empty
// when the line has none.
inline std::string field(const std::string& line, const std::string& key)
{
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        if (word.compare(0, key.size() + 1, key + "=") == 0)
            return word.substr(key.size() + 1);
    }
    return std::string();
}

// One RECV line of the simulator's log.
struct LoggedRequest {
    std::string line;
    std::string conn, mjr, mnr, len, vport, tmo, seq, dev, corr, addr, time, mask, payload;
};

inline LoggedRequest loggedRequest(const std::string& line)
{
    LoggedRequest r;
    r.line = line;
    r.conn = field(line, "conn");
    r.mjr = field(line, "mjr");
    r.mnr = field(line, "mnr");
    r.len = field(line, "len");
    r.vport = field(line, "vport");
    r.tmo = field(line, "tmo");
    r.seq = field(line, "seq");
    r.dev = field(line, "dev");
    r.corr = field(line, "corr");
    r.addr = field(line, "addr");
    r.time = field(line, "time");
    r.mask = field(line, "mask");
    r.payload = field(line, "payload");
    return r;
}

// The requests logged after the first `from` ones.
inline std::vector<LoggedRequest> requestsAfter(const qorntest::SimProcess& sim, size_t from)
{
    std::vector<LoggedRequest> out;
    const std::vector<std::string> lines = sim.logLines("RECV ");
    for (size_t i = from; i < lines.size(); ++i)
        out.push_back(loggedRequest(lines[i]));
    return out;
}

// The program run to its end with UFRA_ROOT set to root.
inline qorntest::ProgramRun runProgram(const qorntest::ScratchRoot& root,
                                       const std::vector<std::string>& args, int timeout_ms = 60000)
{
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qorntest::runProgram(argv, {"UFRA_ROOT=" + root.path()}, std::string(), timeout_ms);
}

// The texts of the command's trace lines; empty when it wrote none.
inline std::vector<qorntest::TraceLine> traceOf(const qorntest::ScratchRoot& root)
{
    return qorntest::traceLines(qorntest::readWholeFile(root.at(traceFile())));
}

using qorntest::inConsole;

// Every line of standard output is one the message layer writes.
inline void expectOnlyProgressLines(const std::string& out)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        EXPECT_TRUE(line.rfind("PoldMsg::", 0) == 0 || line.rfind(" \t ", 0) == 0) << line;
}

} // namespace setqorntest

#endif
