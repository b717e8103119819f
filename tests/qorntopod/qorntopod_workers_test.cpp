// The out, sent and pending workers, one pass at a time, in the test's
// process: writing to the hub and what a stuck, broken or replaced hub
// connection does to the queued messages; forgetting and re-sending what was
// written; answering forwarded requests whose device never replied.

#include "qorntopod_test_util.h"

#include "HostNs.h"
#include "Netns.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::le32;
using namespace topotest;

namespace {

std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

// A connected loopback pair whose daemon end takes little at a time.
struct Link {
    int daemon_end = -1;
    int hub_end = -1;
    Link()
    {
        EXPECT_TRUE(qorntest::tcpPair(daemon_end, hub_end));
        qorntest::setSocketBuffers(daemon_end, 4096, 0);
        qorntest::setSocketBuffers(hub_end, 0, 4096);
    }
    ~Link()
    {
        if (hub_end >= 0)
            close(hub_end);
    }
    // Everything the hub end can read until the daemon end shuts down.
    std::string drain()
    {
        std::string all;
        char buf[65536];
        for (;;) {
            pollfd p{hub_end, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t r = recv(hub_end, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            all.append(buf, static_cast<size_t>(r));
        }
        return all;
    }
};

// Out passes until the out queue is empty or ms of real time have passed.
bool writeAll(Daemon& t, int ms)
{
    return waitFor(
        [&] {
            A::outPass(*t);
            return t.out().empty();
        },
        ms);
}

NmMsg busyMessage()
{
    // A message in the middle of a read refuses to be written.
    int a = -1;
    int b = -1;
    EXPECT_TRUE(qorntest::tcpPair(a, b));
    const std::string frame = HubFrame::make(DEV_REPLY, EXPLORE, 77, 5, 10006, REPLIED, "xyz").encode();
    EXPECT_TRUE(qorntest::writeAll(b, frame.substr(0, 10)));
    pollfd p{a, POLLIN, 0};
    ::poll(&p, 1, 5000);
    NmMsg m;
    EXPECT_FALSE(m.readMsg(a));
    close(a);
    close(b);
    return m;
}

} // namespace

TEST(QorntopodOutWorker, WrittenMessagesMoveToTheSentQueueInOrderAndAFailingOneHoldsNothingBack)
{
    qorntest::runInNetns([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        Link link;
        A::adoptSocket(*t, link.daemon_end, 5);
        NmMsg first = message(APPL_QUERY, EXPLORE, 5001, 5, 10005, SEND);
        NmMsg last;
        last.msgRefreshGui(0, REFRESH_TOPO);
        A::add(*t, t->out_nm_queue, first);
        A::add(*t, t->out_nm_queue, busyMessage());
        A::add(*t, t->out_nm_queue, last);

        ASSERT_TRUE(A::outPass(*t));
        HubFrame f;
        ASSERT_TRUE(qorntest::readFrame(link.hub_end, f, 5000));
        EXPECT_EQ(f.sequence, 5001);
        EXPECT_EQ(f.destination_state, SENT);
        ASSERT_TRUE(qorntest::readFrame(link.hub_end, f, 5000));
        EXPECT_EQ(f.sequence, last.getSequence());
        EXPECT_EQ(t.count("caught write exception er_no=-1. connection closed -> poll will try "
                          "reopen."),
                  1u)
            << t.trace();
        EXPECT_EQ(t.count("msg sent."), 2u);

        const auto out = t.out();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getCommand(), CMD_UNDEFINED); // the busy one, its header not yet read
        const auto sent = t.sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].getSequence(), 5001);
        EXPECT_EQ(sent[0].getDestinationState(), SENT);
        EXPECT_EQ(sent[1].getSequence(), last.getSequence());
        clock.advance(269s);
        EXPECT_FALSE(sent[0].isMsgTimeout());
        clock.advance(1s);
        EXPECT_TRUE(sent[0].isMsgTimeout());
    });
}

// The hub stops reading in the middle of a message: after 10 s the message
// is dropped and the connection shut down, so nothing follows the torn
// frame; the daemon registers again (dropping what was queued for the old
// connection) and the next message arrives whole.
TEST(QorntopodOutWorker, AHubThatStopsReadingMidMessageLosesTheConnectionNotTheStream)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        Link link;
        A::adoptSocket(*t, link.daemon_end, 5);
        FakeHub hub;
        ASSERT_TRUE(hub.start());

        const std::string big = pattern(2 * 1024 * 1024, 1);
        A::add(*t, t->out_nm_queue, message(APPL_QUERY, IO_IDENTIFY, 5002, 5, 10005, SEND, big));
        A::add(*t, t->out_nm_queue, message(NM_ASYNC, REFRESH_TOPO, 5003, 0, 0, SEND));
        ASSERT_TRUE(A::outPass(*t));
        clock.advance(5s);
        ASSERT_TRUE(A::outPass(*t));
        EXPECT_EQ(t.out().size(), 2u);
        EXPECT_EQ(t.count("writeMsg timed out"), 0u);

        clock.advance(6s);
        ASSERT_TRUE(A::outPass(*t));
        EXPECT_EQ(t.count("writeMsg timed out on destination=10005 source=5 command=3 "
                          "sub-command=12 nm-socket=" +
                          std::to_string(link.daemon_end) + ". remove messge from out-queue."),
                  1u)
            << t.trace();
        ASSERT_EQ(t.out().size(), 1u);

        // The hub end sees a part of the first frame, then the end: the
        // notice behind it never went to this connection.
        const std::string got = link.drain();
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), 28 + big.size());
        EXPECT_EQ(got.substr(0, 12), le32(APPL_QUERY) + le32(IO_IDENTIFY) + le32(5002));

        int ret = 0;
        ASSERT_TRUE(A::mainPass(*t, ret, 5000));
        EXPECT_EQ(t.count("socket " + std::to_string(link.daemon_end) + " closed -> reopen."), 1u);
        EXPECT_TRUE(t.out().empty());
        A::add(*t, t->out_nm_queue, message(NM_ASYNC, REFRESH_TOPO, 5004, 0, 0, SEND));
        ASSERT_TRUE(writeAll(t, 5000));
        ASSERT_TRUE(hub.waitReceived(0, 2, 5000));
        const auto frames = hub.received(0);
        EXPECT_EQ(frames[1].sequence, 5004);
        EXPECT_EQ(frames[1].command, NM_ASYNC);
    });
}

// A message half-written when the connection broke and three queued during
// the outage, all under the old client id, are dropped when the daemon
// registers again: the new connection gets no rest of the torn frame and
// none of them, and what is queued afterwards arrives whole, in order.
TEST(QorntopodOutWorker, MessagesOfALostConnectionAreDroppedAndTheNextArriveWholeInOrder)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        auto link = std::make_unique<Link>();
        A::adoptSocket(*t, link->daemon_end, 5);
        FakeHub hub;
        ASSERT_TRUE(hub.start());

        const std::string big = pattern(512 * 1024, 2);
        A::add(*t, t->out_nm_queue, message(APPL_QUERY, IO_IDENTIFY, 5010, 5, 10005, SEND, big));
        ASSERT_TRUE(A::outPass(*t));
        ASSERT_EQ(t.out().size(), 1u);
        link.reset(); // the hub goes, with the frame half-read

        for (int seq : {5011, 5012, 5013})
            A::add(*t, t->out_nm_queue,
                   message(APPL_QUERY, EXPLORE, seq, 5, 10005, SEND, pattern(100, seq)));
        // Writes on the broken connection fail and keep every entry.
        waitFor(
            [&] {
                A::outPass(*t);
                return t.count("caught write exception") > 0;
            },
            5000);
        EXPECT_EQ(t.out().size(), 4u);

        int ret = 0;
        ASSERT_TRUE(A::mainPass(*t, ret, 5000));
        EXPECT_EQ(t->my_source_id, 1) << t.trace();
        EXPECT_EQ(t.count("registered again as client 1 (was 5): 4 messages queued for the old "
                          "connection dropped."),
                  1u)
            << t.trace();
        EXPECT_TRUE(t.out().empty());
        for (int seq : {5021, 5022, 5023})
            A::add(*t, t->out_nm_queue,
                   message(APPL_QUERY, EXPLORE, seq, 1, 10005, SEND, pattern(100, seq)));
        ASSERT_TRUE(writeAll(t, 10000));
        ASSERT_TRUE(hub.waitReceived(0, 4, 10000));
        const auto frames = hub.received(0);
        ASSERT_EQ(frames.size(), 4u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(frames[static_cast<size_t>(1 + k)].sequence, 5021 + k);
            EXPECT_EQ(frames[static_cast<size_t>(1 + k)].source_id, 1);
            EXPECT_TRUE(frames[static_cast<size_t>(1 + k)].payload == pattern(100, 5021 + k));
        }
        EXPECT_EQ(t.count("restart write of seq="), 0u) << t.trace();
    });
}

// The main thread registers again and again while other sockets take each
// freed descriptor number: no hub message is ever written to one of them.
TEST(QorntopodOutWorker, NoHubMessageReachesADescriptorReusedAfterAReconnect)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        FakeHub hub;
        const int ROUNDS = 30;
        for (int i = 0; i < ROUNDS + 1; ++i)
            hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::close()});
        ASSERT_TRUE(hub.start());
        ASSERT_EQ(A::startLoop(*t), 0);

        std::atomic<bool> stop{false};
        std::atomic<int> stray{0};
        std::thread out([&] {
            int seq = 9000;
            while (!stop) {
                A::add(*t, t->out_nm_queue, message(NM_ASYNC, REFRESH_TOPO, ++seq, 0, 0, SEND));
                A::outPass(*t);
                std::this_thread::sleep_for(200us);
            }
        });
        std::thread grab([&] {
            while (!stop) {
                int sv[2];
                if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
                    continue;
                std::this_thread::sleep_for(100us);
                char c;
                if (recv(sv[1], &c, 1, MSG_DONTWAIT) > 0 || recv(sv[0], &c, 1, MSG_DONTWAIT) > 0)
                    ++stray;
                close(sv[0]);
                close(sv[1]);
            }
        });
        int ret = 0;
        for (int i = 0; i < ROUNDS; ++i) {
            const unsigned gen = A::generation(*t);
            while (A::generation(*t) == gen && A::mainPass(*t, ret, 2000)) {
            }
        }
        stop = true;
        out.join();
        grab.join();
        EXPECT_EQ(stray, 0);
        EXPECT_GE(hub.connections(), ROUNDS);
    });
}

TEST(QorntopodSentWorker, RepliesGoAtOnceRequestsAfterTheirTimeOutAndOnlyExploresAreSentAgain)
{
    qorntest::runInNetns([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        t->my_source_id = 5;
        t->dev_list.emplace(10005, device(10005, DEV_IB_SW, 0x7F00000B));
        t->dev_list.at(10005).exploring();
        struct Entry {
            NmMsg m;
            bool at_once;
        };
        std::vector<Entry> entries = {
            {message(NM_ASYNC, REFRESH_TOPO, 11, 0, 0, SEND), true},
            {message(NM_REPLY, IO_IDENTIFY, 3001, 3, 5, REPLY, le32(0)), true},
            {message(DEV_REPLY, IO_IDENTIFY, 3002, 3, 5, REPLY), true},
            {message(APPL_QUERY, EXPLORE, 5020, 5, 10005, SEND), false},
            {message(APPL_QUERY, EXPLORE, 5021, 5, 10099, SEND), false},
            {message(APPL_QUERY, IO_IDENTIFY, 3003, 5, 10005, SEND), false},
        };
        for (Entry& e : entries) {
            e.m.msgSent(Qorntopod::SENT_TIMEOUT_S);
            A::add(*t, t->sent_nm_queue, e.m);
        }
        ASSERT_TRUE(A::sentPass(*t));
        EXPECT_EQ(t.count("Remove immediately device id="), 3u);
        EXPECT_EQ(t.count("Remove immediately device id=0 command=8 sub-command=24 seq=0xb "
                          "nm-socket=-1"),
                  1u)
            << t.trace();
        EXPECT_EQ(t.sent().size(), 3u);

        clock.advance(269s);
        ASSERT_TRUE(A::sentPass(*t));
        EXPECT_EQ(t.sent().size(), 3u);
        EXPECT_TRUE(t.out().empty());

        clock.advance(2s);
        ASSERT_TRUE(A::sentPass(*t));
        EXPECT_TRUE(t.sent().empty());
        EXPECT_EQ(t.count("timed out on device id=10005 command=3 sub-command=4 seq=0x139c"), 1u);
        EXPECT_EQ(t.count("Explore msg timed out. Re-explore device 10005 (now)"), 1u);
        EXPECT_EQ(t.count("Explore msg timed out. device 10099 not found - no Re-explore."), 1u);
        EXPECT_EQ(t.count("timed out on device id=10005 command=3 sub-command=12"), 1u);
        const auto out = t.out();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getSubCommand(), EXPLORE);
        EXPECT_EQ(out[0].getDestination(), 10005);
        EXPECT_EQ(out[0].getSourceId(), 5);
        EXPECT_NE(out[0].getSequence(), 5020);
        EXPECT_EQ(t.state(10005), EXPLORING);
    });
}

namespace {

const std::string BOX = "U1234.AB1.0000001";

// A daemon of client id 5 that has forwarded a requester's IO_IDENTIFY
// (client 3, sequence seq) to device 10000 and parked it; the forward was
// written, so it waits in the sent queue.
void forwardIdentify(Daemon& t, int seq)
{
    t->my_source_id = 5;
    if (t->dev_list.count(10000) == 0)
        t->dev_list.emplace(10000, device(10000, DEV_CEC_TESK, 0x101, true, BOX));
    A::add(*t, t->in_nm_queue,
           message(APPL_QUERY, IO_IDENTIFY, seq, 3, 5, SEND, BOX + std::string(1, '\0') + "\x01"));
    ASSERT_TRUE(A::inPass(*t));
    // The out worker's part: the forward is written.
    for (NmMsg& m : t.out()) {
        A::add(*t, t->sent_nm_queue, m);
        t->out_nm_queue.rmQueue(m, t->nm_trace, "TEST");
    }
}

} // namespace

TEST(QorntopodPendingWorker, AnUnansweredForwardIsWithdrawnAndTheRequesterTimedOut)
{
    qorntest::runInNetns([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        forwardIdentify(t, 3007);
        ASSERT_EQ(t.pending().size(), 1u);
        ASSERT_EQ(t.sent().size(), 1u);
        clock.advance(179s);
        ASSERT_TRUE(A::pendingPass(*t));
        EXPECT_EQ(t.pending().size(), 1u);
        EXPECT_EQ(t.count("deal with msg index: 0 of size: 1"), 1u);

        clock.advance(1s);
        ASSERT_TRUE(A::pendingPass(*t));
        EXPECT_TRUE(t.pending().empty());
        EXPECT_TRUE(t.sent().empty());
        EXPECT_EQ(t.count("timed out msg device id=5 command=3 sub-command=12 nm-socket=-1"), 1u)
            << t.trace();

        // Written to the hub, the answer is the request made a time-out reply.
        Link link;
        A::adoptSocket(*t, link.daemon_end, 5);
        ASSERT_TRUE(A::outPass(*t));
        HubFrame f;
        ASSERT_TRUE(qorntest::readFrame(link.hub_end, f, 5000));
        const std::string payload = BOX + std::string(1, '\0') + "\x01";
        EXPECT_EQ(f.encode(), le32(NM_REPLY) + le32(IO_IDENTIFY) + le32(3007) + le32(3) + le32(5) +
                                  le32(COM_TIMED_REPLIED) +
                                  le32(static_cast<int32_t>(payload.size())) + payload);
        EXPECT_TRUE(t.out().empty());
    });
}

// A device reply arriving as the 180 s run out: the requester gets exactly
// one answer, the relay or the time-out.
TEST(QorntopodPendingWorker, AReplyAtTheDeadlineIsAnsweredExactlyOnce)
{
    qorntest::runInNetns([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        int relays = 0;
        int timeouts = 0;
        for (int run = 0; run < 100; ++run) {
            const int seq = 3100 + run;
            forwardIdentify(t, seq);
            clock.advance(180s);
            A::add(*t, t->in_nm_queue, message(DEV_REPLY, IO_IDENTIFY, seq, 5, 10000, REPLIED, "ok"));
            std::thread in([&] { A::inPass(*t); });
            std::thread pending([&] { A::pendingPass(*t); });
            in.join();
            pending.join();
            const Answers a = answersTo(t, seq, 3);
            relays += a.relays;
            timeouts += a.timeouts;
            ASSERT_EQ(a.all, 1) << "run " << run;
            // The one answer is the relay or the time-out reply, nothing else.
            EXPECT_EQ(a.relays + a.timeouts, 1) << "run " << run;
            EXPECT_TRUE(t.pending().empty());
            EXPECT_TRUE(t.sent().empty());
            t->out_nm_queue.clearQueue(t->nm_trace, "TEST");
        }
        RecordProperty("relays", relays);
        RecordProperty("timeouts", timeouts);
    });
}

// Sequences of different sources coincide: withdrawing a forward takes the
// request of that sub-command only, never the daemon's own explore or a
// notice that happens to carry the same number.
TEST(QorntopodPendingWorker, OnlyTheForwardIsWithdrawnNotOtherMessagesOfTheSameSequence)
{
    qorntest::runInNetns([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        forwardIdentify(t, 5030);
        NmMsg explore = message(APPL_QUERY, EXPLORE, 5030, 5, 10005, SEND);
        NmMsg notice = message(NM_ASYNC, REFRESH_TOPO, 5030, 0, 0, SEND);
        notice.msgSent(Qorntopod::SENT_TIMEOUT_S);
        A::add(*t, t->out_nm_queue, explore);
        A::add(*t, t->sent_nm_queue, notice);

        clock.advance(181s);
        ASSERT_TRUE(A::pendingPass(*t));
        const auto out = t.out();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].getSubCommand(), EXPLORE);
        EXPECT_EQ(out[1].getCommand(), NM_REPLY);
        const auto sent = t.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].getCommand(), NM_ASYNC);
    });
}
