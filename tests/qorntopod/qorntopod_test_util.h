#ifndef QORNTOPOD_TEST_UTIL_H
#define QORNTOPOD_TEST_UTIL_H

// What the topology daemon's tests share: device lists as the hub sends
// them, a daemon built in the test's process, and trace look-ups.

#include "FakeClock.h"
#include "FakeHub.h"
#include "HubRig.h"
#include "KelmInfo.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "Qorntopod.h"
#include "QorntopodTestAccess.h"
#include "Proc.h"
#include "hexbytes.h"
#include "ScratchRoot.h"
#include "TorvelLog.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace topotest {

using A = QorntopodTestAccess;

inline NmDevice device(int id, eDeviceType type, int vport, bool up = true,
                       const std::string& loc = std::string(), const std::string& mtms = "1234-AB1*0000001")
{
    NmDevice d("TEST", nullptr, id, 2, type, vport);
    d.setMtms(mtms);
    d.setLocationCode(loc);
    d.setIpAddr("127.0.0.21");
    if (!up)
        d.deviceDown();
    return d;
}

// A switch 10005, a server 10000, a bulk-power controller 10004 and a peer
// console entry 10007 (a device record of console type).
inline std::map<int, NmDevice> mixedList()
{
    std::map<int, NmDevice> m;
    m.emplace(10005, device(10005, DEV_IB_SW, 0x7F00000B));
    m.emplace(10000, device(10000, DEV_CEC_TESK, 0x101, false, "U1234.AB1.0000001"));
    m.emplace(10004, device(10004, DEV_BPC_TESK, 0x201, false));
    m.emplace(10007, device(10007, DEV_IP_KELM, 0x7F000029));
    return m;
}

inline std::map<int, KelmInfo> oneConsole()
{
    std::map<int, KelmInfo> k;
    k.emplace(10008, KelmInfo("TEST", nullptr, "4567-GH4*0000005", timeval{1700000000, 0}, false,
                              0x7F000029u, 0x7F00002Au, 1, "V1R2.3.0", "ELA 1.2", "QORN 1.0"));
    return k;
}

// The payload of a kind 3 list (devices and consoles).
inline std::string listPayload(const std::map<int, NmDevice>& devs,
                               const std::map<int, KelmInfo>& kelms = {})
{
    NmMsg m;
    m.setDeviceList(devs, kelms);
    return m.getPayload();
}

// A daemon in the test's process, tracing into the scratch root.
struct Daemon {
    qorntest::ScratchRoot root;
    std::unique_ptr<Qorntopod> d;
    Daemon() : d(new Qorntopod()) { A::nameQueues(*d); }
    Qorntopod& operator*() { return *d; }
    Qorntopod* operator->() { return d.get(); }
    std::string trace() const { return qorntest::readWholeFile(A::tracePath(*d)); }
    size_t count(const std::string& text) const
    {
        return qorntest::countOccurrences(trace(), text);
    }
    std::vector<NmMsg> out() { return A::entries(*d, d->out_nm_queue); }
    std::vector<NmMsg> sent() { return A::entries(*d, d->sent_nm_queue); }
    std::vector<NmMsg> pending() { return A::entries(*d, d->pending_nm_queue); }
    std::vector<NmMsg> in() { return A::entries(*d, d->in_nm_queue); }
    eExploreProcess state(int id)
    {
        ModelGuard g(d->devs_map_mutex);
        return d->dev_list.at(id).getExploreState();
    }
};

// The destinations of the EXPLOREs on the out queue after one exploration
// pass made s later.
inline std::vector<int> exploresAfter(Daemon& t, qorntest::ScopedFakeClock& clock,
                                      std::chrono::seconds s)
{
    clock.advance(s);
    int ret = 0;
    EXPECT_TRUE(A::mainPass(*t, ret, 0));
    std::vector<int> ids;
    for (const NmMsg& m : t.out())
        if (m.getSubCommand() == EXPLORE)
            ids.push_back(m.getDestination());
    return ids;
}

// A hub message with the given header and payload.
inline NmMsg message(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int seq, int src, int dest,
                     eNmMsgDestinationState state, const std::string& payload = std::string())
{
    qorntest::HubFrame f = qorntest::HubFrame::make(cmd, scmd, seq, src, dest, state, payload);
    NmMsg m;
    m.decodeHeader(reinterpret_cast<const unsigned char*>(f.header().data()));
    m.addPayload(payload);
    return m;
}

// The answers the out queue holds for requester src's request seq: all of
// them, and of those the relays and the time-outs.
struct Answers {
    int all = 0;
    int relays = 0;
    int timeouts = 0;
};
inline Answers answersTo(Daemon& t, int seq, int src)
{
    Answers a;
    for (const NmMsg& m : t.out()) {
        if (m.getSequence() != seq || m.getSourceId() != src)
            continue;
        ++a.all;
        if (m.getCommand() == DEV_REPLY)
            ++a.relays;
        else if (m.getCommand() == NM_REPLY && m.getDestinationState() == COM_TIMED_OUT)
            ++a.timeouts;
    }
    return a;
}

// How many of a plug-in's recorded frames have that command and
// sub-command (and destination, when one is given).
inline size_t countFrames(const std::vector<qorntest::RecordedFrame>& frames, int cmd, int scmd,
                          int dest = -1)
{
    size_t n = 0;
    for (const qorntest::RecordedFrame& f : frames)
        if (f.cmd == cmd && f.scmd == scmd && (dest < 0 || f.dest == dest))
            ++n;
    return n;
}

// Checks pred every 5 ms until it holds (true) or timeout_ms of real time
// have passed (false).
inline bool waitFor(const std::function<bool()>& pred, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using qorntest::PacedClock;

// Replaces the main loop's poll for the scope.
struct ScopedPoll {
    explicit ScopedPoll(int (*fn)(pollfd*, nfds_t, int)) : previous(qorntopodSeams().poll_call)
    {
        qorntopodSeams().poll_call = fn;
    }
    ~ScopedPoll() { qorntopodSeams().poll_call = previous; }
    int (*previous)(pollfd*, nfds_t, int);
};

// The hub rig of the end-to-end tests: the simulated hardware server with
// the sample fabric and the hub, steady, then a plug-in registered as the
// switch daemon (recording into the root). Empty when all are up, else what
// failed.
inline std::string startSwitchHubRig(const qorntest::ScratchRoot& root, qorntest::SimProcess& sim,
                                     qorntest::HubProcess& hub, qorntest::FakePlugin& smd)
{
    const std::string bin = QORN_BINARY_DIR;
    if (!sim.start(bin, root.path(), std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric"))
        return "simulated hardware server did not start";
    if (!hub.start(bin, root.path()))
        return "hub did not start";
    if (!hub.waitTrace("QORND_STATE_POLD_STEADY", 20000))
        return "hub not steady:\n" + hub.trace();
    if (!smd.start(bin, {"--type", "2"}, root.path() + "/smd.rec"))
        return "switch daemon plug-in: " + smd.firstAnswer();
    return std::string();
}

// Makes the plug-in answer every EXPLORE to device dev with the bytes of an
// explore fixture; returns its answer ("ok rules=N").
inline std::string answerExploreWith(qorntest::FakePlugin& plugin, int dev, const std::string& fixture)
{
    return plugin.cmd("answer scmd=EXPLORE dest=" + std::to_string(dev) +
                      " with=hex:" + hexbytes::toPlainHex(hexbytes::fixture(fixture)));
}

// Ends a topology daemon program with SIGTERM: it must exit with status 0
// within 10 s.
inline void expectTermExit(qorntest::TopodProcess& topod)
{
    topod.proc().signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(topod.proc().wait(status, 10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);
}

// One round of the sent worker re-exploring: an EXPLORE to each of ids put
// on the sent queue, every one timed out, and one sent pass.
inline void timedOutExplores(Daemon& t, qorntest::ScopedFakeClock& clock, int& seq,
                             const std::vector<int>& ids)
{
    for (int id : ids) {
        NmMsg m = message(APPL_QUERY, EXPLORE, ++seq, 1, id, SENT);
        m.msgSent(Qorntopod::SENT_TIMEOUT_S);
        A::add(*t, t->sent_nm_queue, m);
    }
    clock.advance(std::chrono::seconds(Qorntopod::SENT_TIMEOUT_S + 30));
    A::sentPass(*t);
}

// The project's sample topology event table, installed under root where the
// daemon reads it.
inline void installSampleTopoEvents(const qorntest::ScratchRoot& root)
{
    const std::string to = root.at(TopoModel::TOPO_EVENTS_CONFIG);
    const std::string text =
        qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qorntopod/data/ElaTopoEvents");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(qorntest::writeFile(to, text)) << to;
}

// The serviceable-event entries of the event log under root, oldest first
// (the hardware server's entries left out).
inline std::vector<TorvelRecord> serviceableEvents(const qorntest::ScratchRoot& root)
{
    std::vector<TorvelRecord> out;
    for (const TorvelRecord& r : TorvelLog::read(root.at(torvel::LOG_FILE)))
        if (r.get("class") == "Torvel")
            out.push_back(r);
    return out;
}

} // namespace topotest

#endif
