#ifndef TESKD_SIM_RIG_H
#define TESKD_SIM_RIG_H

// The service-processor daemon as a program among real peers: the simulated
// hardware server with a fabric, the real hub, the daemon and scripted
// plug-ins (a topology daemon, type 7, and others as a test needs). Start it
// inside runInNetnsResolving. What the simulator logged is read back per
// hub request (its correlator's sequence and device id).

#include "HubRig.h"
#include "ScratchRoot.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace teskdsim {

const std::string BIN = QORN_BINARY_DIR;
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
const std::string SERVERS = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/servers.fabric";

// The sequence number of a fake plug-in's "ok seq=N ..." answer; -1 without.
inline int seqOf(const std::string& answer)
{
    const size_t at = answer.find("seq=");
    return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 4));
}

// One request the daemon sent for a hub request: its pass-through opcode
// ("0x0c03", lower case) and the DRC field of its correlator (the HCA handle
// of a VPD request, the DRC index of a topology request), as 8 hex digits of
// its bytes in order, and the hex of its data after the inner header.
struct SentRequest {
    std::string op;
    std::string drc;
    std::string data;
};

inline std::vector<SentRequest> requestsSent(const qorntest::SimProcess& sim, int seq, int dev)
{
    std::vector<SentRequest> out;
    const std::string key = " seq=" + std::to_string(seq) + " dev=" + std::to_string(dev) + " ";
    for (const std::string& l : sim.logLines("RECV ")) {
        if (l.find(key) == std::string::npos)
            continue;
        SentRequest r;
        const size_t op = l.find(" op=");
        r.op = op == std::string::npos ? "?" : l.substr(op + 4, 6);
        std::transform(r.op.begin(), r.op.end(), r.op.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const size_t corr = l.find(" corr=");
        if (corr != std::string::npos && l.size() >= corr + 6 + 24)
            r.drc = l.substr(corr + 6 + 16, 8);
        const size_t p = l.find(" payload=");
        if (p != std::string::npos && l.size() > p + 9 + 48)
            r.data = l.substr(p + 9 + 48, l.find(' ', p + 9) - (p + 9 + 48));
        out.push_back(r);
    }
    return out;
}

inline std::vector<std::string> opsSent(const qorntest::SimProcess& sim, int seq, int dev)
{
    std::vector<std::string> ops;
    for (const SentRequest& r : requestsSent(sim, seq, dev))
        ops.push_back(r.op);
    return ops;
}

struct Rig {
    qorntest::ScratchRoot root;
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::TeskdProcess teskd;
    qorntest::FakePlugin topo;

    // The sample event table installed; up when the daemon's map holds the
    // device of last_map_line ("Device ID 10003 now points to vport
    // 0x00000104.") and the topology plug-in is registered.
    bool start(const std::string& fabric, const std::string& last_map_line)
    {
        if (!qorntest::writeFile(
                root.at("/opt/ufra/data/qorn/ElaCecEvents"),
                qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents")))
            return false;
        return sim.start(BIN, root.path(), fabric) && hub.start(BIN, root.path()) &&
               hub.waitTrace("QORND_STATE_POLD_STEADY", 20000) && teskd.start(BIN, root.path()) &&
               teskd.waitTrace("Successfully registered with Hardware Server.", 20000) &&
               teskd.waitTrace(last_map_line, 20000) &&
               topo.start(BIN, {"--type", "7"}, root.path() + "/topo.rec");
    }

    // Sends an EXPLORE to dev through the hub; its sequence, or -1.
    int sendExplore(int dev)
    {
        return seqOf(topo.cmd("send cmd=3 scmd=4 dest=" + std::to_string(dev) + " via=send"));
    }

    // The topology plug-in's frame of that sequence once it has come;
    // false when none came in time.
    bool replyOf(int seq, qorntest::RecordedFrame& out, int timeout_ms = 20000)
    {
        bool found = false;
        qorntest::waitUntil(
            [&] {
                for (const qorntest::RecordedFrame& f : topo.frames())
                    if (f.seq == seq) {
                        out = f;
                        found = true;
                    }
                return found;
            },
            timeout_ms);
        return found;
    }

    ~Rig()
    {
        teskd.proc().signal(SIGTERM);
        hub.proc().signal(SIGTERM);
        int status = 0;
        teskd.proc().wait(status, 5000);
        hub.proc().wait(status, 5000);
    }
};

} // namespace teskdsim

#endif
