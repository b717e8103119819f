#ifndef QORNSTUB_RIG_H
#define QORNSTUB_RIG_H

// What the command-line client's tests share: the program and its in-process
// core under a scratch root, its trace file, byte helpers, and a rig of the
// real hub between the simulated hardware server and two scripted plug-ins
// (a topology daemon and a switch daemon).

#include "QornStub.h"

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "NmMsg.h"
#include "NmMsgEnums.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qornstubtest {

inline std::string binDir() { return QORN_BINARY_DIR; }
inline std::string program() { return binDir() + "/qorn_stub/qorn_stub"; }
inline std::string sampleFabric() { return std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric"; }
inline std::string fixture(const std::string& name)
{
    return qorntest::readFile(std::string(QORN_FIXTURE_DIR) + "/qorn_stub/" + name);
}
inline const char* traceFile() { return "/var/ufra/qorn/NmTrace.QornStub"; }

// ---- bytes ---------------------------------------------------------------------------------

inline std::string le32(int32_t v) { return qorntest::le32(v); }

inline std::string hexOf(const std::string& bytes) { return hexbytes::toPlainHex(bytes); }

inline std::string text0(const std::string& t) { return t + std::string(1, '\0'); }

// ---- running the client --------------------------------------------------------------------

// The program run to its end with UFRA_ROOT set to root.
inline qorntest::ProgramRun runStub(const qorntest::ScratchRoot& root,
                                    const std::vector<std::string>& args, int timeout_ms = 60000)
{
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qorntest::runProgram(argv, {"UFRA_ROOT=" + root.path()}, std::string(), timeout_ms);
}

// The in-process core, called with "qorn_stub" and args.
struct CoreRun {
    int status = -1;
    std::string out;
};
inline CoreRun callStub(const std::vector<std::string>& args)
{
    std::vector<std::string> words{"qorn_stub"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::ostringstream out;
    CoreRun r;
    r.status = runQornStub(static_cast<int>(words.size()), argv.data(), out);
    r.out = out.str();
    return r;
}

// The texts of the client's trace lines, the trace writer's opening line left out.
inline std::vector<std::string> traceTextsOf(const qorntest::ScratchRoot& root)
{
    std::vector<std::string> out;
    for (const auto& l : qorntest::traceLines(qorntest::readWholeFile(root.at(traceFile())))) {
        if (l.text.rfind("Starting NmTrace on DATE: ", 0) != 0)
            out.push_back(l.text);
    }
    return out;
}

// The permission bits of the trace file; -1 when it is missing.
inline int traceMode(const qorntest::ScratchRoot& root)
{
    struct stat st{};
    if (lstat(root.at(traceFile()).c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

using qorntest::inConsole;

// A fake hub that closes every connection as soon as it has read the
// registration: a client that should not connect at all is found out at
// once, whatever it then does.
inline void refuseAll(qorntest::FakeHub& hub, int connections = 8)
{
    for (int i = 0; i < connections; ++i)
        hub.addPlan({qorntest::FakeHub::readFrame(), qorntest::FakeHub::close()});
}

// ---- the real hub with scripted daemons ---------------------------------------------------

// An APPL_QUERY a plug-in received.
inline std::vector<qorntest::RecordedFrame> queries(const qorntest::FakePlugin& p)
{
    std::vector<qorntest::RecordedFrame> out;
    for (const auto& f : p.frames()) {
        if (f.cmd == APPL_QUERY)
            out.push_back(f);
    }
    return out;
}

// pold_sim with the sample fabric, the real qornd with its device map
// complete, and (after addDaemons) a scripted topology daemon and a scripted
// switch daemon that owns the sample's switches.
class StubHubRig {
public:
    explicit StubHubRig(qorntest::ScratchRoot& r) : root(r) {}
    ~StubHubRig()
    {
        hub.proc().signal(SIGTERM);
        int status = 0;
        hub.proc().wait(status, 5000);
    }

    bool start()
    {
        return sim.start(binDir(), root.path(), sampleFabric()) && hub.start(binDir(), root.path()) &&
               hub.waitRunning(10000) && hub.waitTrace("QORND_STATE_POLD_STEADY", 20000);
    }

    // The two plug-ins; switch_id is the first switch of the switch daemon's list.
    bool addDaemons()
    {
        if (!topo.start(binDir(), {"--type", "QORN_TOPO"}, root.path() + "/topo.rec") ||
            !smd.start(binDir(), {"--type", "QORN_SMD"}, root.path() + "/smd.rec"))
            return false;
        const std::vector<qorntest::RecordedFrame> f = smd.frames();
        if (f.empty())
            return false;
        NmMsg list;
        list.addPayload(f[0].payload);
        const std::map<int, NmDevice> devices = list.getDeviceList();
        if (devices.empty())
            return false;
        switch_id = devices.begin()->first;
        return true;
    }

    // One answer rule of a plug-in; true when it was taken.
    static bool rule(qorntest::FakePlugin& p, const std::string& line)
    {
        return p.cmd("answer " + line).rfind("ok rules=", 0) == 0;
    }

    // The client ids the hub gave command-line clients, in order: the hub
    // traces the type of each new registration, then the id it assigns.
    std::vector<int> clientRegistrations() const
    {
        static const std::string HEAD = "Got REGISTER request from client fd=";
        static const std::string TAIL = "client-type=6";
        std::vector<int> ids;
        bool command_line = false;
        for (const auto& t : qorntest::traceTexts(hub.trace())) {
            long long id = 0;
            if (t.rfind(HEAD, 0) == 0) {
                command_line = t.size() > TAIL.size() &&
                               t.compare(t.size() - TAIL.size(), TAIL.size(), TAIL) == 0;
            } else if (command_line && t.rfind("Add new client-id=", 0) == 0 &&
                       qorntest::intAfter(t, "client-id=", id)) {
                ids.push_back(static_cast<int>(id));
                command_line = false;
            }
        }
        return ids;
    }

    qorntest::ScratchRoot& root;
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::FakePlugin topo;
    qorntest::FakePlugin smd;
    int switch_id = -1;
};

} // namespace qornstubtest

#endif
