// The hub link of the switch daemon, in the test's process against a
// scripted hub: the registration and its device list, registering without
// a hub, a hang-up with unread data, and the sender: order and bytes,
// dropping while the hub is down, and a hub that stops reading inside a
// message.

#include "qornsmd_test_util.h"

#include "FakeClock.h"
#include "HostNs.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

using namespace smdtest;
using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::runInNetnsResolving;

namespace {

// Trap registrations are counted, never sent.
struct NoTrapRegistration {
    // Declared ahead of the daemon in each test that uses it, so it is destroyed after the daemon.
    SeamsReset reset;
    std::vector<std::string> ips;
    NoTrapRegistration()
    {
        // The seam keeps a pointer to this object, which therefore has to stay in place while the
        // daemon may still call it.
        qornsmdSeams().register_for_traps = [this](const std::string& ip) {
            ips.push_back(ip);
            return 0;
        };
    }
};

// The first switch also carries its address as a number: 0x0a00000b is 10.0.0.11. The second gives
// none.
const std::string TWO_SWITCHES =
    listPayload(list({sw(10005, "10.0.0.11", true, 0x0a00000b), sw(10006, "10.0.0.12")}));

// The length test stands before getLe32 so that four payload bytes are there to be read.
bool isRegister(const HubFrame& f)
{
    return f.command == NEW_PLUGIN && f.sub_command == REGISTER && f.payload_bytes == 4 &&
           qorntest::getLe32(f.payload.data()) == QORN_SMD;
}

} // namespace

TEST(HubLinkTest, AcknowledgementWithASwitchListFillsTheMap)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        FakeHub hub;
        // Each plan scripts one connection, in the order added, and received(0) holds the frames
        // of the first. The hub has to be listening before startLoop, or the first connection
        // attempt would fail and add a pause.
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(7, TWO_SWITCHES), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Daemon t;
        // Comes back with the registration finished, so the source id and the map can be checked
        // without waiting.
        A::startLoop(*t);
        EXPECT_EQ(t->my_source_id, 7);
        EXPECT_GE(t->qornd_fd, 0);
        EXPECT_EQ(A::map(*t), (std::map<int, std::string>{{10005, "10.0.0.11"}, {10006, "10.0.0.12"}}));
        // Compared as a list: one trap registration for each switch, in the order of the device
        // list.
        EXPECT_EQ(traps.ips, (std::vector<std::string>{"10.0.0.11", "10.0.0.12"}));
        for (const char* text :
             {"Registration complete. my pluggin source_id=7.", "vport_addr=0xa00000b ip_addr=10.0.0.11.",
              "new device ip_addr=10.0.0.11. register for traps.", "device ip_list size=2.",
              "dev=10005 ip-addr=10.0.0.11.", "dev=10006 ip-addr=10.0.0.12.", "success rc=0."})
            EXPECT_TRUE(t.has(text)) << text << "\n" << t.trace();
        // The hub runs alongside the daemon, so its record of the frame is waited for.
        ASSERT_TRUE(hub.waitReceived(0, 1, 5000));
        EXPECT_TRUE(isRegister(hub.received(0)[0]));
        EXPECT_TRUE(clock.pauses().empty()) << "no pause after a registration that worked";
    }));
}

TEST(HubLinkTest, EmptyAcknowledgementLeavesTheMapEmptyUntilADeviceMap)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        FakeHub hub;
        // The device map follows the acknowledgement at once and may already lie in the socket
        // when startLoop returns. The map is still empty then, because no main pass has read it.
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(3),
                     FakeHub::send(HubFrame::make(NM_ASYNC, UPDATE_DEV_MAP, 77, 0, 0, 1, TWO_SWITCHES)),
                     FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Daemon t;
        A::startLoop(*t);
        EXPECT_TRUE(A::map(*t).empty());
        EXPECT_TRUE(t.has("device ip_list size=0.")) << t.trace();
        EXPECT_TRUE(traps.ips.empty());

        int ret = 0;
        // A pass may run before the frame has arrived, so passes repeat until one has queued it.
        while (t.in().empty())
            ASSERT_TRUE(A::mainPass(*t, ret));
        EXPECT_TRUE(t.has("Got request: cmd=8, sub-cmd=6, src=0, dest=0, state=1")) << t.trace();
        EXPECT_TRUE(A::map(*t).empty()) << "the main thread only queues it";
        // The worker's pass, not the main thread's, takes the request from the queue, fills the
        // map and registers for traps.
        ASSERT_TRUE(A::inPass(*t));
        EXPECT_EQ(A::map(*t).size(), 2u);
        EXPECT_EQ(traps.ips.size(), 2u);
    }));
}

TEST(HubLinkTest, NoHubRetriesEvery30SecondsWhileTheWorkersRun)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        // The fake clock records pauses instead of sitting them out; the three rounds below add up
        // to 3 * (4 * 60 + 30) = 810 seconds.
        qorntest::ScopedFakeClock clock;
        Daemon t;
        ASSERT_EQ(A::startWorkers(*t), 0);
        A::registerRounds(*t, 3);
        EXPECT_EQ(t->qornd_fd, -1);
        // One line for each call, written once its four attempts are used up, not one for each
        // attempt.
        EXPECT_EQ(t.count("Failed clientConnect. rc=16."), 3u) << t.trace();
        // Each call: four attempts 60 s apart, then the daemon's 30 s.
        std::vector<std::chrono::microseconds> want;
        for (int call = 0; call < 3; ++call) {
            for (int attempt = 0; attempt < 4; ++attempt)
                want.push_back(60s);
            want.push_back(30s);
        }
        // Fifteen pauses in exact order. The fourth attempt is followed by its 60 s too, before
        // the daemon's own 30 s, so a round takes 270 s.
        EXPECT_EQ(clock.pauses(), want);
        // The workers are started before the first registration and do not depend on it: all six
        // run though no hub ever answered.
        EXPECT_EQ(A::workersRunning(*t), 6);
        EXPECT_TRUE(t.has("All threads created.")) << t.trace();
    }));
}

TEST(HubLinkTest, HangUpWithUnreadDataRegistersAgainAndKeepsQueuedRequests)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        FakeHub hub;
        // Request 901 is sent and the connection reset straight after, so the daemon finds data
        // and a hang-up on the same socket.
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(4, TWO_SWITCHES),
                     FakeHub::send(HubFrame::make(APPL_QUERY, IO_IDENTIFY, 901, 2, 10005, 1, "lost")),
                     FakeHub::reset()});
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(9), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Daemon t;
        A::startLoop(*t);
        ASSERT_EQ(t->my_source_id, 4);
        // A request read before the hang-up, still waiting for the worker.
        A::add(*t, t->in_nm_queue, message(APPL_QUERY, IO_NAME_SW, 800, 2, 10005, 1));

        // Wait until the reset is in, so the poll sees data and hang-up together.
        pollfd p{t->qornd_fd, POLLIN, 0};
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                p.revents = 0;
                // Polling leaves the unread data in place. POLLHUP and POLLERR are reported
                // without being asked for, so POLLIN is enough in events.
                return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
            },
            10000));
        int ret = 0;
        // A single pass notices the hang-up, drops the socket and registers again; the new source
        // id is there when it returns.
        ASSERT_TRUE(A::mainPass(*t, ret));
        EXPECT_TRUE(t.has("got disconnected for qornd. Reconnect.")) << t.trace();
        // 12 is the number of IO_IDENTIFY, the sub-command of request 901, and would be in the
        // trace had the request been read.
        EXPECT_EQ(t.trace().find("sub-cmd=12"), std::string::npos) << "the unread request was read";
        EXPECT_EQ(t->my_source_id, 9);
        EXPECT_EQ(t.count("Registration complete. my pluggin source_id=9."), 1u);
        // The map held two switches from the first registration. An acknowledgement without a list
        // empties it rather than leaving the old entries.
        EXPECT_TRUE(A::map(*t).empty()) << "the new acknowledgement had no list";
        EXPECT_EQ(clock.pauses().size(), 0u) << "the second registration worked at once";
        ASSERT_TRUE(hub.waitReceived(1, 1, 5000));
        EXPECT_TRUE(isRegister(hub.received(1)[0]));

        SeamsReset keep_traps_off;
        std::vector<int> handled;
        qornsmdSeams().register_for_traps = [](const std::string&) { return 0; };
        // Records the sequence numbers in place of the real command handling, so the test sees
        // which requests reach the worker.
        qornsmdSeams().process_cmd = [&](NmMsg& req, bool&) {
            handled.push_back(req.getSequence());
            return 0;
        };
        ASSERT_TRUE(A::inPass(*t));
        // Request 800 outlived the new registration, and 901 was lost with its connection.
        EXPECT_EQ(handled, std::vector<int>{800});
    }));
}

TEST(HubLinkTest, ReadExceptionRegistersAgain)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(4), FakeHub::close()});
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(5), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Daemon t;
        A::startLoop(*t);
        int ret = 0;
        // The close may reach the daemon some passes later, so the loop runs until the second hub
        // connection has given its id.
        while (t->my_source_id != 5)
            ASSERT_TRUE(A::mainPass(*t, ret));
        // Depending on what poll reports for the closed socket, the daemon notices it by the
        // hang-up or by the failed read. Either way leads to a new registration, so both lines are
        // accepted.
        EXPECT_TRUE(t.has("got readMsg excpetion=-1. Close socket and re-open.") ||
                    t.has("got disconnected for qornd. Reconnect."))
            << t.trace();
    }));
}

TEST(HubLinkTest, SenderWritesInQueueOrderByteForByte)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(6), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Daemon t;
        A::startLoop(*t);
        // The payloads cover zero bytes inside and at the end, which need explicit lengths (9 and
        // 11), a size beyond 16 bits (70000) and an empty one.
        const std::vector<NmMsg> msgs = {
            message(DEV_REPLY, EXPLORE, 6001, 3, 10005, 3, std::string("tag\0value", 9)),
            message(NM_ASYNC, SWITCH_DOWN, 6002, 6, 0, 1, std::string("10.0.0.11 \0", 11)),
            message(DEV_ASYNC, 35, 6003, 10005, 0, 3, std::string(70000, 'x')),
            message(DEV_REPLY, IO_IDENTIFY, 6004, 3, 10006, 3),
        };
        for (const NmMsg& m : msgs)
            A::add(*t, t->out_nm_queue, m);
        // One pass empties the whole queue, not just its first message.
        ASSERT_TRUE(A::outPass(*t));
        EXPECT_TRUE(t.out().empty());
        // The registration is the first frame on the connection, hence one more than the messages,
        // and i + 1 below.
        ASSERT_TRUE(hub.waitReceived(0, 1 + msgs.size(), 10000));
        const std::vector<HubFrame> got = hub.received(0);
        for (size_t i = 0; i < msgs.size(); ++i) {
            const HubFrame& f = got[i + 1];
            const NmMsg& m = msgs[i];
            // The expected frame is built by the hub's own encoder from the message's fields, so
            // header and payload are compared in one go.
            HubFrame want = HubFrame::make(m.getCommand(), m.getSubCommand(), m.getSequence(),
                                           m.getSourceId(), m.getDestination(),
                                           m.getDestinationState(), m.getPayload());
            EXPECT_EQ(f.encode(), want.encode()) << "message " << i;
        }
        EXPECT_EQ(t.count("dev reply sent."), msgs.size());
        EXPECT_EQ(t.count("request remove from out-queue"), msgs.size());
    }));
}

TEST(HubLinkTest, WhileTheHubIsDownEachMessageIsDroppedAfterOneWrite)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        Daemon t;
        // No hub and no startLoop here: the sender starts with no connection at all.
        ASSERT_EQ(t->qornd_fd, -1);
        for (int seq = 1; seq <= 3; ++seq)
            A::add(*t, t->out_nm_queue, message(DEV_REPLY, IO_IDENTIFY, seq, 3, 10005, 3, "p"));
        ASSERT_TRUE(A::outPass(*t));
        EXPECT_TRUE(t.out().empty());
        // The queue empties although nothing went out: removal does not depend on a successful
        // write, and this line is traced only after one.
        EXPECT_EQ(t.count("dev reply sent."), 0u);
        EXPECT_EQ(t.count("request remove from out-queue"), 3u);
        // Three send lines for three messages: a retry of any of them would raise the count.
        EXPECT_EQ(t.count("Qornsmd::process_out_nm_queue_thr: send cmd=7, scmd=12 to dev=10005 "
                          "source=3."),
                  3u)
            << t.trace();
    }));
}

TEST(HubLinkTest, AStalledHubIsCutOffAndTheNewConnectionStartsWithRegister)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        FakeHub hub;
        // After the acknowledgement the first connection reads nothing more, so a large write
        // cannot finish. The second plan serves the reconnect.
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(6), FakeHub::silent()});
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(8), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Daemon t;
        A::startLoop(*t);
        ASSERT_EQ(t->my_source_id, 6);
        // Small buffers: a megabyte cannot sit in the kernel unread.
        qorntest::setSocketBuffers(t->qornd_fd, 32 * 1024, 0);
        A::add(*t, t->out_nm_queue, message(DEV_REPLY, EXPLORE, 7001, 6, 10005, 3,
                                            std::string(1024 * 1024, 'm')));
        // Queued behind the cut message to show that the sender goes on with the queue. The checks
        // below leave open whether 7002 reaches the new connection.
        A::add(*t, t->out_nm_queue, message(DEV_REPLY, IO_IDENTIFY, 7002, 6, 10005, 3, "after"));
        // The sender gets a thread of its own because it is stuck in the large write while this
        // thread has to run the main passes that register again.
        std::thread sender([&] { A::outPass(*t); });
        int ret = 0;
        // The sender's shut-down is the main loop's hang-up.
        while (t->my_source_id != 8)
            ASSERT_TRUE(A::mainPass(*t, ret));
        // The pass must be over before the queue is checked, as the sender may still be removing
        // entries after the new registration.
        sender.join();
        EXPECT_TRUE(t.has("got disconnected for qornd. Reconnect.")) << t.trace();
        EXPECT_TRUE(t.out().empty()) << "the part-written message is dropped";
        ASSERT_TRUE(hub.waitReceived(1, 1, 5000));
        const std::vector<HubFrame> second = hub.received(1);
        EXPECT_TRUE(isRegister(second[0]));
        // Bytes of the cut message on the new connection would be read by the hub as the start of
        // a frame and put all later ones out of step.
        for (const HubFrame& f : second)
            EXPECT_NE(f.sequence, 7001) << "no rest of the cut message on the new connection";
    }));
}
