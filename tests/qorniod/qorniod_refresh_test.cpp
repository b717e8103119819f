// The I/O daemon's hub-message worker, pass by pass under a fake clock: the
// refresh-coalescing windows (a single notice, a burst, three kinds in one
// window, a foreign sub-command, a kind with no client, a clock set back),
// the dispatch of messages it does not handle and of the statistics
// answers, and the trace of its queue once per pass.
//
// A daemon object in the test's process with real clients registered
// through its loop; notices go straight into nm_in_queue, and each pass of
// the worker is a call here. With the mode on a pass pauses 1 s, which the
// fake clock makes instant.

#include "FakeClock.h"
#include "HostNs.h"
#include "qorniod_client_rig.h"

#include "NmMsgEnums.h"
#include "QorndRc.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

using iodtest::linesWith;
using iodtest::missingInOrder;
using iodtest::traceTexts;
using qorntest::GuiTestClient;
using qorntest::runInNetnsResolving;
using qorntest::ScopedFakeClock;
using A = QorniodTestAccess;

namespace {

const time_t T0 = 1700000000;
const int MARK = 90000;

struct Rig : iodtest::ClientRig {
    std::map<std::string, std::unique_ptr<GuiTestClient>> clients;

    // Registers one client per word given, then readies the worker as its
    // thread does.
    bool start(const std::vector<std::string>& words)
    {
        if (!ClientRig::start())
            return false;
        for (const auto& w : words) {
            auto c = std::make_unique<GuiTestClient>();
            if (reg(*c, w) < 0)
                return false;
            clients[w] = std::move(c);
        }
        A::inQueue(d).signalQueue();
        A::qorndStart(d);
        return true;
    }

    void notice(eNmMsgSubCommand scmd, int seq) { message(NM_ASYNC, scmd, seq); }
    // A message as the hub link queues it: from source 7 to destination 0.
    void message(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int seq)
    {
        NmMsg m;
        m.msgRefreshGui(7, REFRESH_TOPO);
        unsigned char hdr[NmMsg::HEADER_BYTES];
        m.encodeHeader(hdr);
        wire::putI32le(hdr, cmd);
        wire::putI32le(hdr + 4, scmd);
        wire::putI32le(hdr + 8, seq);
        m.decodeHeader(hdr);
        A::inQueue(d).addQueue(m, d.nm_trace, "TEST");
    }
    int tick() { return A::tick(d); }
    // Passes until the fake clock reads T0 + s.
    void runUntil(ScopedFakeClock& clock, time_t s)
    {
        while (clock.now().tv_sec < T0 + s)
            ASSERT_EQ(tick(), 0);
    }
    // The lines client word received, up to a marker multicast now.
    std::vector<std::string> received(const std::string& word, eNmMsgSubCommand kind)
    {
        EXPECT_EQ(A::multicast(d, kind, MARK, 0, ""), 0);
        std::vector<std::string> lines;
        std::string l;
        while (clients[word]->readLine(l, 5000)) {
            if (l.substr(l.find(' ') + 1) == std::to_string(MARK + 1))
                break;
            lines.push_back(l);
        }
        return lines;
    }
    // The seconds after T0 of the first trace line holding part.
    double at(const std::string& part)
    {
        const auto stamps = iodtest::stampsOf(A::tracePath(d), part);
        if (stamps.empty())
            return -1;
        tm local{};
        const time_t t = T0;
        localtime_r(&t, &local);
        return stamps[0] - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    }
};

const std::string TOPO = "REGISTER_TOPOLOGY";
const std::string MNG = "REGISTER_MANAGEMENT";
const std::string EVT = "REGISTER_EVENT_LOG";

} // namespace

// ---- The coalescing timeline ---------------------------------------------------------

TEST(QorniodRefreshTimeline, SingleNoticeGoesAtOnceAndTheEmptyWindowEndsTheMode)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start({TOPO}));
        ScopedFakeClock clock(timeval{T0, 0});
        r.notice(REFRESH_TOPO, 41);
        ASSERT_EQ(r.tick(), 0);
        std::string l;
        ASSERT_TRUE(r.clients[TOPO]->readLine(l, 2000));
        EXPECT_EQ(l, "REFRESH_TOPOLOGY 42");
        EXPECT_TRUE(A::refreshMode(r.d));
        EXPECT_EQ(A::windowStart(r.d), T0);
        EXPECT_EQ(missingInOrder(r.trace(), {"Qorniod::process_qornd_thr: got NM_ASYNC.",
                                             "Qorniod::multicast send refresh to client socket=",
                                             "multicast client socket",
                                             "Qorniod::process_qornd_thr: multicast type=24, "
                                             "seq=41. rc=0",
                                             "Qorniod::precess_qornd_thr: Entering "
                                             "wait_to_refresh_mode",
                                             "Qorniod::process_qornd_thr: request NM_ASYNC "
                                             "removed from queue."}),
                  "");

        r.runUntil(clock, 15);
        EXPECT_EQ(r.count("QorniodQorndThr: After sleep for wait_to_refresh_mode num_reqs=0"), 15u);
        EXPECT_TRUE(A::refreshMode(r.d));
        ASSERT_EQ(r.tick(), 0);
        EXPECT_FALSE(A::refreshMode(r.d));
        EXPECT_EQ(r.count("QorniodQorndThr: Leaving wait_to_refresh_mode."), 1u);
        EXPECT_DOUBLE_EQ(r.at("QorniodQorndThr: Leaving wait_to_refresh_mode."), 15.0);
        EXPECT_EQ(r.count("refresh for wait_to_refresh_mode seq="), 0u);
        EXPECT_TRUE(r.received(TOPO, REFRESH_TOPO).empty());
        // Each pause was one second.
        for (auto p : clock.pauses())
            EXPECT_EQ(p, std::chrono::seconds(1));
    });
}

TEST(QorniodRefreshTimeline, BurstGivesOneLineAtOnceAndOneAtTheWindowsEnd)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start({TOPO}));
        ScopedFakeClock clock(timeval{T0, 0});
        r.notice(REFRESH_TOPO, 5001);
        ASSERT_EQ(r.tick(), 0);
        r.runUntil(clock, 3);
        r.notice(REFRESH_TOPO, 5002);
        ASSERT_EQ(r.tick(), 0);
        r.runUntil(clock, 9);
        r.notice(REFRESH_TOPO, 5003);
        r.runUntil(clock, 15);
        EXPECT_EQ(r.count("refresh for wait_to_refresh_mode seq="), 0u);
        ASSERT_EQ(r.tick(), 0); // the window's end: the held notice, a new window
        EXPECT_EQ(r.count("QorniodQorndThr:send topology refresh for wait_to_refresh_mode seq=5003"),
                  1u);
        EXPECT_DOUBLE_EQ(r.at("QorniodQorndThr:send topology refresh"), 15.0);
        EXPECT_EQ(r.count("QorniodQorndThr: Staying in wait_to_refresh_mode, num_reqs=0."), 1u);
        EXPECT_EQ(A::windowStart(r.d), T0 + 15);

        // The new window holds nothing: it ends the mode.
        r.runUntil(clock, 30);
        ASSERT_EQ(r.tick(), 0);
        EXPECT_FALSE(A::refreshMode(r.d));
        EXPECT_DOUBLE_EQ(r.at("QorniodQorndThr: Leaving wait_to_refresh_mode."), 30.0);
        EXPECT_EQ(r.count("Qorniod::precess_qornd_thr: Delaying for wait_to_refresh_mode, type=24, "
                          "seq=500"),
                  2u);
        EXPECT_EQ(r.received(TOPO, REFRESH_TOPO),
                  (std::vector<std::string>{"REFRESH_TOPOLOGY 5002", "REFRESH_TOPOLOGY 5004"}));

        // The mode off again: the next notice goes at once.
        r.notice(REFRESH_TOPO, 6000);
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(r.received(TOPO, REFRESH_TOPO), std::vector<std::string>{"REFRESH_TOPOLOGY 6001"});
    });
}

TEST(QorniodRefreshTimeline, HeldKindsGoInTheOrderTopologyManagementEventLog)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start({TOPO, MNG, EVT}));
        ScopedFakeClock clock(timeval{T0, 0});
        r.notice(REFRESH_MNG, 100);
        ASSERT_EQ(r.tick(), 0);
        r.notice(REFRESH_EVENT, 200);
        r.notice(REFRESH_TOPO, 300);
        r.notice(REFRESH_MNG, 400);
        r.runUntil(clock, 15);
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(missingInOrder(r.trace(),
                                 {"QorniodQorndThr:send topology refresh for wait_to_refresh_mode "
                                  "seq=300",
                                  "cmd=REFRESH_TOPOLOGY 301",
                                  "QorniodQorndThr:send management refresh for "
                                  "wait_to_refresh_mode seq=400",
                                  "cmd=REFRESH_MANAGEMENT 401",
                                  "QorniodQorndThr:send event refresh for wait_to_refresh_mode "
                                  "seq=200",
                                  "cmd=REFRESH_EVENT_LOG 201",
                                  "QorniodQorndThr: Staying in wait_to_refresh_mode"}),
                  "");
        EXPECT_EQ(r.count("QorniodQorndThr:Bad multicast"), 0u);
        EXPECT_EQ(r.received(TOPO, REFRESH_TOPO), std::vector<std::string>{"REFRESH_TOPOLOGY 301"});
        EXPECT_EQ(r.received(MNG, REFRESH_MNG),
                  (std::vector<std::string>{"REFRESH_MANAGEMENT 101", "REFRESH_MANAGEMENT 401"}));
        EXPECT_EQ(r.received(EVT, REFRESH_EVENT),
                  std::vector<std::string>{"REFRESH_EVENT_LOG 201"});
    });
}

// A foreign NM_ASYNC opens a window although multicast refuses it; with the
// mode on it is dropped. A kind without clients opens one too.
TEST(QorniodRefreshTimeline, ForeignNoticesAndKindsWithoutClientsOpenWindows)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start({TOPO}));
        ScopedFakeClock clock(timeval{T0, 0});
        r.notice(UPDATE_DEV_MAP, 11);
        ASSERT_EQ(r.tick(), 0);
        EXPECT_TRUE(A::refreshMode(r.d));
        EXPECT_EQ(missingInOrder(r.trace(),
                                 {"Qorniod::multicast: unrecognized refresh type found in request. "
                                  "Drop it.",
                                  "Qorniod::process_qornd_thr: multicast type=6, seq=11. rc=-1",
                                  "Qorniod::precess_qornd_thr: Entering wait_to_refresh_mode"}),
                  "");
        r.notice(UPDATE_DEV_MAP, 12);
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(r.count("Qorniod::precess_qornd_thr: Delaying for wait_to_refresh_mode, type=6, "
                          "seq=12"),
                  1u);
        EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 0);
        r.runUntil(clock, 15);
        ASSERT_EQ(r.tick(), 0);
        EXPECT_FALSE(A::refreshMode(r.d)); // nothing was held
        EXPECT_EQ(r.count("QorniodQorndThr:send "), 0u);

        // No event-log client: nothing written, result 0, and the window opens.
        const size_t sends = r.count("IoCmd::send: socket=");
        r.notice(REFRESH_EVENT, 21);
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(r.count("Qorniod::process_qornd_thr: multicast type=26, seq=21. rc=0"), 1u);
        EXPECT_EQ(r.count("IoCmd::send: socket="), sends);
        EXPECT_TRUE(A::refreshMode(r.d));
        EXPECT_TRUE(r.received(TOPO, REFRESH_TOPO).empty());
    });
}

TEST(QorniodRefreshTimeline, ClockSetBackEndsTheWindowAtTheNextPass)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start({TOPO}));
        ScopedFakeClock clock(timeval{T0, 0});
        r.notice(REFRESH_TOPO, 1);
        ASSERT_EQ(r.tick(), 0);
        r.runUntil(clock, 2);
        r.notice(REFRESH_TOPO, 2);
        ASSERT_EQ(r.tick(), 0);
        clock.set(timeval{T0 - 20, 0});
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(r.count("QorniodQorndThr:send topology refresh for wait_to_refresh_mode seq=2"),
                  1u);
        EXPECT_EQ(A::windowStart(r.d), T0 - 20);
        EXPECT_EQ(r.received(TOPO, REFRESH_TOPO),
                  (std::vector<std::string>{"REFRESH_TOPOLOGY 2", "REFRESH_TOPOLOGY 3"}));
    });
}

// ---- Dispatch ------------------------------------------------------------------------

TEST(QorniodRefreshDispatch, MessagesItDoesNotHandleAreDropped)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start({}));
        ScopedFakeClock clock(timeval{T0, 0});
        r.message(APPL_QUERY, GET_DEVICE_ID, 1);
        r.message(DEV_ASYNC, ASYNC, 2);
        r.message(APPL_REPLY, READ_STATISTICS, 3);
        r.message(DEV_REPLY, GET_DEVICE_ID, 4);
        r.message(COM_REPLY, GET_DEVICE_ID, 5);
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(r.count("Qorniod::process_qornd_thr: not valid. Drop request."), 5u);
        EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 0);
        EXPECT_FALSE(A::refreshMode(r.d));
        // The queue is traced once for the pass, not before every message.
        EXPECT_EQ(r.count("q-name=nm_in_queue: Q-pos=0 of=5"), 1u);
        EXPECT_EQ(r.count("q-name=nm_in_queue: Q-pos="), 5u);
        for (unsigned n = 5; n >= 1; --n)
            EXPECT_EQ(r.count("Qorniod::process_qornd_thr: imsg=0 of nm_in_queue=" +
                              std::to_string(n) + "."),
                      1u);
    });
}

// Until the statistics answers are handled, each answer is removed with its
// request.
TEST(QorniodRefreshDispatch, StatisticsAnswersAreRemovedWithTheirRequests)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start({}));
        struct Case {
            eNmMsgCommand cmd;
            eNmMsgSubCommand scmd;
            const char* name;
            bool requested;
        };
        const std::vector<Case> cases = {
            {DEV_REPLY, RESET_STATISTICS, "RESET_STATISTICS", true},
            {NM_REPLY, RESET_STATISTICS, "RESET_STATISTICS", false},
            {DEV_REPLY, READ_STATISTICS, "READ_STATISTICS", true},
            {NM_REPLY, READ_STATISTICS, "READ_STATISTICS", true},
            {APPL_REPLY, GET_DEVICE_ID, "GET_DEVICE_ID", true},
            {NM_REPLY, GET_DEVICE_ID, "GET_DEVICE_ID", false},
        };
        int seq = 7000;
        for (const Case& c : cases) {
            ++seq;
            if (c.requested) {
                NmMsg req;
                req.msgGetDeviceId(3, "U1234.AB1.0000001-P1-C3-T1");
                req.setSequence(seq);
                A::sentQueue(r.d).addQueue(req, r.d.nm_trace, "TEST");
            }
            r.message(c.cmd, c.scmd, seq);
            const size_t removed = r.count(std::string("request ") + c.name + " removed from queue.");
            const size_t missed = r.count(std::string("didn't find ") + c.name);
            ASSERT_EQ(r.tick(), 0);
            EXPECT_EQ(r.count(std::string("Qorniod::process_qornd_thr: request ") + c.name +
                              " removed from queue."),
                      removed + 1)
                << c.name;
            EXPECT_EQ(r.count(std::string("Qorniod::process_qornd_thr: Warning "
                                          "nm_send_queue.findQueueBySeq didn't find ") +
                              c.name),
                      missed + (c.requested ? 0 : 1))
                << c.name;
            EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 0);
            EXPECT_EQ(A::queued(r.d, A::sentQueue(r.d)), 0) << c.name;
        }
        EXPECT_EQ(r.count("not valid. Drop request."), 0u);
    });
}

// The worker's own pass, as its thread runs it: with the mode off it waits
// on the queue, and a notice queued meanwhile wakes it.
TEST(QorniodRefreshDispatch, PassWaitsOnTheQueueWithTheModeOff)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start({TOPO}));
        std::thread worker([&] { EXPECT_EQ(A::qorndPass(r.d), 0); });
        ASSERT_TRUE(qorntest::waitUntil(
            [&] { return r.count("QorniodQorndThr: Waitig on queue") == 1; }, 5000));
        r.notice(REFRESH_TOPO, 77);
        worker.join();
        std::string l;
        ASSERT_TRUE(r.clients[TOPO]->readLine(l, 2000));
        EXPECT_EQ(l, "REFRESH_TOPOLOGY 78");
    });
}

// Statistics lines go to the statistics clients of the line's device only,
// within the line bound; every statistics client is looked at.
TEST(QorniodRefreshDispatch, StatisticsLinesGoToTheClientsOfTheirDevice)
{
    runInNetnsResolving([] {
        Rig r;
        const std::vector<std::string> words = {
            "REGISTER_STATISTICS U1234.AB1.0000001-P1-C3-T1",
            "REGISTER_STATISTICS U1234.AB1.0000001-P1-C3-T2",
            "REGISTER_STATISTICS U1234.AB1.0000002-P1-C5-T1",
            "REGISTER_STATISTICS U1234.AB1.0000002-P1-C5-T2"};
        ASSERT_TRUE(r.start(words));
        const auto stats = A::clients(r.d)[IoClient::TYPE_STATISTICS];
        ASSERT_EQ(stats.size(), 4u);
        const int devices[] = {10007, 10007, 10008, -1};
        for (size_t i = 0; i < 3; ++i)
            A::setDeviceOf(r.d, stats[i].getSocket(), devices[i]);

        const std::string text = "port=3 rx=" + std::string(500, '7');
        EXPECT_EQ(A::multicast(r.d, READ_STATISTICS, 41, 10007, text), 0);
        EXPECT_EQ(r.count("Qorniod::multicast send refresh to client socket="), 4u);
        EXPECT_EQ(r.count("IoCmd::send: text cut from 510 to 380 bytes."), 2u);
        // Nobody's device is -1 for a line.
        EXPECT_EQ(A::multicast(r.d, READ_STATISTICS, 50, -1, "x"), 0);
        for (size_t i = 0; i < 4; ++i) {
            std::string l;
            const bool got = r.clients[words[i]]->readLine(l, devices[i] == 10007 ? 2000 : 200);
            EXPECT_EQ(got, devices[i] == 10007) << i;
            if (got) {
                EXPECT_EQ(l, "READ_STATISTICS " + text.substr(0, 380) + " 42");
                EXPECT_EQ(l.size() + 1, 400u);
            }
        }
        EXPECT_EQ(r.count("IoCmd::send: socket="), 4u + 2u); // four answers, two lines
    });
}
