// The service-processor daemon's poll loop, turned one pass at a time in the
// test's process between a fake hub and the simulated hardware server:
// hub messages in pieces, the hub's error bits, a lost hardware-server
// socket and its retry, writes cut short by a lost connection, interrupted
// and failing polls.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::intAfter;
using qorntest::runInNetnsResolving;
using qorntest::SimProcess;
using qorntest::TeskdLoopRig;
using A = QornteskdTestAccess;

namespace {

// Low byte first: 0x1234 becomes 34 12.
std::string le16(uint16_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A hardware-server frame built here: major, minor, vport, correlator
// sequence (device 10000), payload.
PoldMsg poldFrame(unsigned char major, unsigned char minor, uint32_t vport, int32_t seq,
                  const std::string& payload)
{
    // The header comes to 30 bytes: 4 of magic, major, minor, 2 of length, 4 of vport, 2 zero
    // bytes, 4 of sequence, 4 of device id and 8 zero bytes. The length field has 16 bits, so a
    // payload must stay below 65536 bytes.
    std::string h = "\xAB\xAB\xAB\xAB";
    h += static_cast<char>(major);
    h += static_cast<char>(minor);
    h += le16(static_cast<uint16_t>(payload.size()));
    h += qorntest::le32(static_cast<int32_t>(vport));
    h += std::string(2, '\0');
    h += qorntest::le32(seq);
    h += qorntest::le32(10000);
    h += std::string(8, '\0');
    return PoldMsg(h, payload);
}

long long valueAfter(const std::string& line, const std::string& key)
{
    // The -1 is what a caller gets when intAfter sets nothing.
    long long v = -1;
    intAfter(line, key, v);
    return v;
}

// Log lines of the simulator on its newest connection.
std::vector<std::string> onNewestConnection(const SimProcess& sim, const std::string& prefix)
{
    const auto connects = sim.logLines("CONNECT ");
    if (connects.empty())
        return {};
    // The space at the end keeps "conn=1 " from matching the lines of connection 12.
    const std::string conn = "conn=" + std::to_string(valueAfter(connects.back(), "conn=")) + " ";
    std::vector<std::string> out;
    for (const auto& l : sim.logLines(prefix)) {
        if (l.find(conn) != std::string::npos)
            out.push_back(l);
    }
    return out;
}

size_t registerRequests(const std::vector<std::string>& recv)
{
    // A register request is known by its major 0x20 and minor 0x40.
    size_t n = 0;
    for (const auto& l : recv)
        n += l.find("mjr=0x20 mnr=0x40") != std::string::npos ? 1 : 0;
    return n;
}

// Seconds of the day of the first trace line holding text, -1 when none.
double traceTimeOf(const std::string& trace, const std::string& text)
{
    for (const auto& l : qorntest::traceLines(trace)) {
        if (l.text.find(text) == std::string::npos)
            continue;
        // A line whose time does not parse is passed over and the search goes on. 01:02:03.500000
        // gives 3723.5; the fraction is taken as microseconds. The day is not part of the result,
        // so two results can be subtracted only within one day.
        int hh = 0, mm = 0, ss = 0;
        long us = 0;
        if (std::sscanf(l.time.c_str(), "%d:%d:%d.%ld", &hh, &mm, &ss, &us) == 4)
            return hh * 3600.0 + mm * 60.0 + ss + us / 1e6;
    }
    return -1;
}

// Resets the connection (RST), so the peer sees error bits.
void resetConnection(int fd)
{
    // With linger on and a time of 0, close throws away unsent data and sends RST in place of the
    // normal end of a connection.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

} // namespace

// Each case stops the frame at another place, checks that nothing is queued while it is
// incomplete, then sends the rest and checks for one entry.
TEST(TeskdPoll, HubMessageInPiecesIsQueuedOnceInItsSendersState)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(true));
        struct Case {
            size_t split;
            int32_t cmd;
            int32_t wire_state;
            eNmMsgDestinationState queued_state;
        };
        // The payload has 26 bytes behind a header of 28, so a split at 40 leaves 12 payload bytes
        // in the first piece. The last two members pair the state on the wire with the one
        // expected in the queue: SENT becomes SEND, REPLIED becomes REPLY.
        const std::vector<Case> cases = {
            {5, APPL_QUERY, SENT, SEND},     // inside the header
            {28, APPL_QUERY, SENT, SEND},    // header whole, payload not begun
            {40, DEV_REPLY, REPLIED, REPLY}, // inside the payload
        };
        int seq = 0x100;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.split);
            // Each case has its own sequence, so an entry left from an earlier case would not pass
            // for the new one.
            const HubFrame f = HubFrame::make(c.cmd, EXPLORE, ++seq, 7, 10000, c.wire_state,
                                              "U1234.AB1.0000001-P1-C3-T1");
            const std::string bytes = f.encode();
            ASSERT_TRUE(qorntest::writeAll(rig.hub_fd, bytes.substr(0, c.split)));
            // Waiting until the loop is inside a message proves that the first piece was read;
            // without it the empty queue below would prove nothing.
            ASSERT_GE(rig.h.passUntil([&] { return A::readingHub(rig.h.q()); }), 0);
            for (int i = 0; i < 3; ++i)
                rig.h.pass();
            EXPECT_TRUE(rig.h.nmIn().empty());

            ASSERT_TRUE(qorntest::writeAll(rig.hub_fd, bytes.substr(c.split)));
            ASSERT_GE(rig.h.passUntil([&] { return !rig.h.nmIn().empty(); }), 0);
            // The further passes give a second entry for the same message the chance to show up.
            for (int i = 0; i < 3; ++i)
                rig.h.pass();
            const auto in = rig.h.nmIn();
            ASSERT_EQ(in.size(), 1u);
            EXPECT_EQ(in[0].getCommand(), c.cmd);
            EXPECT_EQ(in[0].getSequence(), seq);
            EXPECT_EQ(in[0].getSourceId(), 7);
            EXPECT_EQ(in[0].getDestination(), 10000);
            EXPECT_EQ(in[0].getDestinationState(), c.queued_state);
            EXPECT_EQ(in[0].getPayload(), "U1234.AB1.0000001-P1-C3-T1");
            EXPECT_FALSE(A::readingHub(rig.h.q()));
            // The next case starts by expecting an empty queue.
            rig.h.q().nm_in_queue.clearQueue(rig.h.q().nm_trace, "TEST");
        }
    });
}

// The hub resets its connection in the middle of a message. The loop must drop the part it has
// read and register again without the 30 s wait, and what the second registration returns must
// replace what the first one gave.
TEST(TeskdPoll, HubErrorBitsReRegisterAtOnce)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        std::map<int, NmDevice> servers;
        NmDevice d("TEST", nullptr, 10000, 6, DEV_CEC_TESK, 0x101);
        servers.emplace(10000, d);
        NmMsg list;
        // The message is never sent; it only serves to build the payload that the second ack
        // carries.
        list.setDeviceList(servers, DEV_CEC_TESK);
        // Plans are used in the order of the connections: the first acks with client id 5 and no
        // list and hands its socket to the test, the second acks with id 6 and the list of one
        // server. Both must be in place before the daemon connects.
        rig.hub.addPlan({FakeHub::readFrame(), FakeHub::ack(5), FakeHub::handOver()});
        rig.hub.addPlan(
            {FakeHub::readFrame(), FakeHub::ack(6, list.getPayload()), FakeHub::hold()});
        ASSERT_TRUE(rig.start(false));
        rig.hub_fd = rig.hub.takeSocket(0, 5000);
        ASSERT_GE(rig.hub_fd, 0);
        EXPECT_EQ(rig.h.q().my_source_id, 5);
        EXPECT_EQ(rig.h.q().pold_devs.size(), 0u);

        // Half a message under way when the hub goes.
        const HubFrame f = HubFrame::make(APPL_QUERY, EXPLORE, 9, 7, 10000, SENT);
        // Ten bytes end inside the 28-byte header, so the loop is left in the middle of a read
        // when the reset comes.
        ASSERT_TRUE(qorntest::writeAll(rig.hub_fd, f.encode().substr(0, 10)));
        ASSERT_GE(rig.h.passUntil([&] { return A::readingHub(rig.h.q()); }), 0);
        resetConnection(rig.hub_fd);
        rig.hub_fd = -1;

        // The same pass registers again: new client id, the new list.
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.q().my_source_id == 6; }, 5), 0);
        EXPECT_EQ(rig.hub.connections(), 2);
        EXPECT_EQ(rig.h.q().pold_devs.size(), 1u);
        // The ten bytes must be forgotten: kept, they would be joined to the first bytes of the
        // new connection and shift every frame after them.
        EXPECT_FALSE(A::readingHub(rig.h.q()));
        EXPECT_TRUE(rig.h.nmIn().empty());
        EXPECT_EQ(A::pollCount(rig.h.q()), 2);
        const std::string t = rig.h.trace();
        EXPECT_NE(t.find("poll failed on index = 1, qornd socket = "), std::string::npos);
        EXPECT_NE(t.find("Socket to qornd closed!"), std::string::npos);
        EXPECT_NE(t.find("new qorn fd = " + std::to_string(rig.h.q().qornd_fd) + "."),
                  std::string::npos);
        // This text would mean that the loop had put the reconnect off to a later try.
        EXPECT_EQ(t.find("Try to reconnect"), std::string::npos);

        // The new connection is served.
        NmMsg out("TEST", nullptr);
        out.msgNmAsync(6, "after");
        ASSERT_EQ(rig.h.q().nm_out_queue.addQueue(out, rig.h.q().nm_trace, "TEST"), 0);
        // Two frames are expected on connection 1: the register request first, then the message
        // queued here.
        ASSERT_GE(rig.h.passUntil([&] { return rig.hub.received(1).size() == 2; }), 0);
        EXPECT_EQ(rig.hub.received(1)[1].payload, "after");
    });
}

bool readable(int fd)
{
    // The time of 0 makes this a look without waiting, and it takes nothing from the descriptor.
    // The test of POLLIN leaves out a return caused by error bits alone.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// What a worker queues for either socket pokes the loop's wake-up
// descriptor, which the next poll sees and drains, and the entry is written
// in that pass: no entry waits for the end of the poll bound.
TEST(TeskdPoll, AnEntryAWorkerQueuesWakesThePoll)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        rig.hub.addPlan({FakeHub::readFrame(), FakeHub::ack(5), FakeHub::handOver()});
        rig.hub.addPlan({FakeHub::readFrame(), FakeHub::ack(6), FakeHub::hold()});
        ASSERT_TRUE(rig.start(false));
        rig.hub_fd = rig.hub.takeSocket(0, 5000);
        ASSERT_GE(rig.hub_fd, 0);
        Qornteskd& q = rig.h.q();
        const int wake = A::wakeFd(q);
        ASSERT_GE(wake, 0);
        // Wake-ups left from the start must be drained first, otherwise the descriptor could be
        // readable before the worker has queued anything.
        ASSERT_GE(rig.h.passUntil([&] { return !readable(wake); }, 5), 0);

        NmMsg out("TEST", nullptr);
        out.msgNmAsync(5, "woken");
        // The join comes before the check, so the entry is in the queue and the wake-up is due by
        // then.
        std::thread worker([&] { EXPECT_EQ(q.nm_out_queue.addQueue(out, q.nm_trace, "TEST"), 0); });
        worker.join();
        EXPECT_TRUE(readable(wake));
        // A single pass has to do all of it: see the wake-up, drain it and write the entry.
        ASSERT_EQ(rig.h.pass(), 0);
        EXPECT_FALSE(readable(wake));
        EXPECT_TRUE(rig.h.nmOut().empty());
        HubFrame got;
        // Other frames may come before the one looked for and are skipped. A failed read leaves
        // the lambda through the ASSERT, so the loop cannot go on for ever.
        do
            ASSERT_TRUE(qorntest::readFrame(rig.hub_fd, got, 5000));
        while (got.payload != "woken");

        // The same for the hardware server's queue, which must poke the same descriptor.
        const PoldMsg name = poldFrame(0x20, 0x10, 0x101, 3, "");
        std::thread sender([&] { EXPECT_EQ(q.pold_out_queue.addQueue(name, q.nm_trace, "TEST"), 0); });
        sender.join();
        EXPECT_TRUE(readable(wake));
        ASSERT_EQ(rig.h.pass(), 0);
        EXPECT_FALSE(readable(wake));
    });
}

// The connection is lost in two ways: closed by a simulator that lives on, or gone with its
// process. Both must lead to the same retry, counted from the moment of the loss.
TEST(TeskdPoll, LostHardwareServerIsTriedAgainThirtySecondsLater)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "simulator restarted" : "connection closed mid-answer");
        runInNetnsResolving([restart] {
            TeskdLoopRig rig;
            ASSERT_TRUE(rig.start(true));
            SimProcess second;
            SimProcess* current = &rig.sim;
            if (!restart) {
                // The close comes inside an answer, so a request is queued next to bring one
                // about.
                ASSERT_EQ(rig.sim.control("close-mid after=10").compare(0, 2, "ok"), 0);
                PoldMsg name;
                name.msgGetCecName(5, 0x101, 10000);
                ASSERT_EQ(rig.h.q().pold_out_queue.addQueue(name, rig.h.q().nm_trace, "TEST"), 0);
            } else {
                rig.sim.proc().signal(SIGTERM);
                int status = 0;
                ASSERT_TRUE(rig.sim.proc().wait(status, 5000));
            }
            ASSERT_GE(rig.h.passUntil([&] { return rig.h.q().pold_fd == -1; }), 0);
            // Only the hub is still polled.
            EXPECT_EQ(A::pollCount(rig.h.q()), 1);
            if (restart) {
                // The new simulator listens before the clock is moved, so a try that came too
                // early would show as a CONNECT line.
                ASSERT_TRUE(rig.startSim(second, "sim2"));
                current = &second;
            }
            // The count to compare with: the living simulator has already logged the first
            // connection, the new one has none yet. Later checks are made against this number, not
            // a fixed one.
            const size_t connects = current->logLines("CONNECT ").size();

            // Short of 30 s: not tried, and the hub socket is served.
            rig.clock.advance(29s);
            // The hub is checked in both directions while the hardware server is away: a frame
            // from it must be queued, and an entry for it must be written.
            const HubFrame f = HubFrame::make(APPL_QUERY, EXPLORE, 11, 7, 10000, SENT);
            ASSERT_TRUE(qorntest::writeAll(rig.hub_fd, f.encode()));
            ASSERT_GE(rig.h.passUntil([&] { return rig.h.nmIn().size() == 1; }), 0);
            NmMsg out("TEST", nullptr);
            out.msgNmAsync(1, "meanwhile");
            ASSERT_EQ(rig.h.q().nm_out_queue.addQueue(out, rig.h.q().nm_trace, "TEST"), 0);
            ASSERT_GE(rig.h.passUntil([&] { return rig.h.nmOut().empty(); }), 0);
            HubFrame got;
            ASSERT_TRUE(qorntest::readFrame(rig.hub_fd, got, 5000));
            EXPECT_EQ(got.payload, "meanwhile");
            // Passes for some more time, so that an early reconnect has the chance to show before
            // the trace and the log are checked.
            rig.h.passFor(300);
            EXPECT_EQ(rig.h.trace().find("Trying to reconnect to pold."), std::string::npos);
            EXPECT_EQ(current->logLines("CONNECT ").size(), connects);

            // Past 30 s: one new connection and one new register request.
            rig.clock.advance(1500ms);
            ASSERT_GE(rig.h.passUntil([&] { return rig.h.q().pold_fd != -1; }, 5), 0);
            // The entry is the answer to the register request of the new connection.
            ASSERT_GE(rig.h.passUntil([&] { return rig.h.poldIn().size() == 1; }), 0);
            rig.h.passFor(200);
            EXPECT_EQ(current->logLines("CONNECT ").size(), connects + 1);
            EXPECT_EQ(registerRequests(onNewestConnection(*current, "RECV ")), 1u);
            const std::string t = rig.h.trace();
            EXPECT_NE(t.find("Connect to pold completed."), std::string::npos);
            const double lost = traceTimeOf(t, "Dropping packet.");
            const double tried = traceTimeOf(t, "poll timed out: Trying to reconnect to pold.");
            ASSERT_GE(lost, 0);
            // The clock was moved by 29 + 1.5 = 30.5 s between the two lines; the upper bound of
            // 32 leaves room for the time the passes take.
            EXPECT_GE(tried - lost, 30.0);
            EXPECT_LT(tried - lost, 32.0);
        });
    }
}

// A write is stopped inside a message and the connection is then lost in one of three ways. The
// rest of the cut message must not go out on the new connection, where the peer would take it for
// a header; the message is sent again from its first byte, and no later one is lost or changes
// place.
TEST(TeskdPoll, InterruptedWritesNeverBreakThePeersFraming)
{
    enum How { KILL_SIMULATOR, WRITE_FAILS, HUB_RESET };
    for (const How how : {KILL_SIMULATOR, WRITE_FAILS, HUB_RESET}) {
        SCOPED_TRACE(how);
        runInNetnsResolving([how] {
            TeskdLoopRig rig;
            const bool hub_side = how == HUB_RESET;
            if (hub_side)
                rig.hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::handOver()});
            ASSERT_TRUE(rig.start(false));
            Qornteskd& q = rig.h.q();
            const int count = 60;
            if (hub_side) {
                // The test is the hub and reads nothing: the socket fills.
                rig.hub_fd = rig.hub.takeSocket(0, 5000);
                ASSERT_GE(rig.hub_fd, 0);
                // Small buffers at both ends let the 60 messages of 20011 bytes, about 1.2 MB,
                // fill the socket early.
                qorntest::setSocketBuffers(rig.hub_fd, 0, 4096);
                qorntest::setSocketBuffers(q.qornd_fd, 4096, 0);
                for (int i = 1; i <= count; ++i) {
                    NmMsg m("TEST", nullptr);
                    // The letter follows from the sequence (1 gives 'b', 26 gives 'a'), so the
                    // check at the end can tell from a frame's number what its payload must begin
                    // with.
                    m.msgNmAsync(1, std::string(20011, static_cast<char>('a' + i % 26)));
                    m.setSequence(i);
                    ASSERT_EQ(q.nm_out_queue.addQueue(m, q.nm_trace, "TEST"), 0);
                }
            } else {
                // The simulator reads slowly: the socket fills.
                ASSERT_EQ(rig.sim.control("slow-read bytes=1024 gap-ms=100").compare(0, 2, "ok"),
                          0);
                // 60 frames of 8030 bytes are about 480 KB. At 1024 bytes every 100 ms the
                // simulator would need some 47 s for them, so the queue stays filled while the
                // test looks for a cut write.
                qorntest::setSocketBuffers(q.pold_fd, 4096, 0);
                for (int i = 1; i <= count; ++i)
                    ASSERT_EQ(q.pold_out_queue.addQueue(
                                  poldFrame(0x90, 0x01, 0x101, i, std::string(8000, '\x5A')),
                                  q.nm_trace, "TEST"),
                              0);
            }
            // True when the first entry of the queue has some of its bytes written and is still
            // queued, which means that a write stopped inside it.
            auto headPartial = [&] {
                if (hub_side) {
                    const auto out = rig.h.nmOut();
                    return !out.empty() && out[0].writtenBytes() > 0;
                }
                const auto out = rig.h.poldOut();
                return !out.empty() && out[0].getMsgState() == PoldMsg::MSG_STATE_WRITING &&
                       out[0].getAlreadyLenWrite() > 0;
            };
            // The peer takes a little now and then, so some write stops
            // inside a message.
            auto drainSome = [&] {
                if (hub_side) {
                    // What is read here is thrown away, since only the second connection's frames
                    // are compared. MSG_DONTWAIT keeps an empty socket from blocking the test, and
                    // its error does not matter.
                    char buf[1500];
                    (void)recv(rig.hub_fd, buf, sizeof buf, MSG_DONTWAIT);
                }
                return headPartial();
            };
            ASSERT_GE(rig.h.passUntil(drainSome, 500), 0);
            // The entries before the head are fully written and gone, and the cut one still counts
            // in left. With head_seq 4, three are gone and left is 57. Both values must be taken
            // before the connection is broken.
            const int head_seq = hub_side ? rig.h.nmOut()[0].getSequence()
                                          : rig.h.poldOut()[0].getCorrelatorSeq();
            const size_t left = hub_side ? rig.h.nmOut().size() : rig.h.poldOut().size();

            SimProcess second;
            SimProcess* peer = &rig.sim;
            if (how == KILL_SIMULATOR) {
                // SIGKILL gives the simulator no chance to read on or to end in order.
                rig.sim.proc().signal(SIGKILL);
                int status = 0;
                ASSERT_TRUE(rig.sim.proc().wait(status, 5000));
                ASSERT_GE(rig.h.passUntil([&] { return q.pold_fd == -1; }), 0);
                ASSERT_TRUE(rig.startSim(second, "sim2"));
                peer = &second;
            } else if (how == WRITE_FAILS) {
                // The next write of the rest fails: the connection is given up.
                shutdown(q.pold_fd, SHUT_WR);
                ASSERT_GE(rig.h.passUntil([&] { return q.pold_fd == -1; }), 0);
                EXPECT_NE(rig.h.trace().find("closed after a partial write"), std::string::npos);
                // Takes back the slow reading, or the rest would crawl over the new connection
                // too. It is done only after the loss, so that the message is still cut when the
                // write fails.
                ASSERT_EQ(rig.sim.control("clear").compare(0, 2, "ok"), 0);
            } else {
                resetConnection(rig.hub_fd);
                rig.hub_fd = -1;
            }
            // The entries are all still there, the head from its first byte.
            if (hub_side) {
                // The hub is registered with again without moving the clock, while the hardware
                // server below is tried only once its 30 s are over.
                ASSERT_GE(rig.h.passUntil([&] { return rig.hub.connections() == 2; }), 0);
            } else {
                // Losing the connection must not remove an entry, not even the one that was partly
                // written.
                EXPECT_EQ(rig.h.poldOut().size(), left);
                rig.clock.advance(31s);
                ASSERT_GE(rig.h.passUntil([&] { return q.pold_fd != -1; }, 5), 0);
            }

            // Every frame arrives whole on the new connection, the cut one first.
            if (hub_side) {
                // One frame more than the entries left: the register request, which opens the
                // connection and so has index 0.
                ASSERT_GE(rig.h.passUntil([&] { return rig.hub.received(1).size() == left + 1; },
                                          400),
                          0);
                const auto frames = rig.hub.received(1);
                for (size_t i = 1; i < frames.size(); ++i) {
                    // Index 1 must be the cut message with head_seq, and each later frame one
                    // higher.
                    EXPECT_EQ(frames[i].sequence, head_seq + static_cast<int>(i) - 1);
                    EXPECT_EQ(frames[i].payload.size(), 20011u);
                    // A payload joined from the rest of one message and the start of another would
                    // have the wrong length or begin with the wrong letter.
                    EXPECT_EQ(frames[i].payload[0],
                              static_cast<char>('a' + frames[i].sequence % 26));
                }
                return;
            }
            ASSERT_GE(rig.h.passUntil(
                          [&] { return onNewestConnection(*peer, "RECV ").size() == left + 1; },
                          400),
                      0);
            // Here the register request comes last, not first: it goes through the same queue,
            // behind the entries that were already waiting. So the first lines are compared with
            // the entries, and the final one with the register request.
            const auto recv = onNewestConnection(*peer, "RECV ");
            for (size_t i = 0; i < left; ++i)
                EXPECT_EQ(valueAfter(recv[i], "seq="), head_seq + static_cast<long long>(i))
                    << recv[i];
            EXPECT_NE(recv.back().find("mjr=0x20 mnr=0x40"), std::string::npos);
            // The new connection must still be open: any CLOSE line on it is reported as a failure
            // with its text.
            for (const auto& l : onNewestConnection(*peer, "CLOSE "))
                ADD_FAILURE() << l;
            EXPECT_TRUE(peer->logLines("BADBOP ").empty());
        });
    }
}

// The counterpart to the cut writes above: when not one byte of a message has gone out, the peer's
// framing is unharmed, so the message is given up and the connection kept.
TEST(TeskdPoll, WriteFailingBeforeAnyByteDropsOnlyThatMessage)
{
    runInNetnsResolving([] {
        // The test is the hub and keeps its end open whatever comes.
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(true));
        Qornteskd& q = rig.h.q();
        // Only the daemon's sending side is shut: its writes fail with EPIPE while the descriptor
        // stays open.
        shutdown(q.qornd_fd, SHUT_WR);
        for (int i = 1; i <= 2; ++i) {
            NmMsg m("TEST", nullptr);
            m.msgNmAsync(1, "dropped");
            // The numbers show which of the two messages was dropped.
            m.setSequence(i);
            ASSERT_EQ(q.nm_out_queue.addQueue(m, q.nm_trace, "TEST"), 0);
        }
        // Stops at the first pass that leaves one entry. Were both dropped in the same pass, the
        // count would go from 2 to 0 and the wait would fail.
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.nmOut().size() == 1; }), 0);
        // One message per pass goes; the socket stays.
        EXPECT_EQ(rig.h.nmOut()[0].getSequence(), 2);
        EXPECT_NE(q.qornd_fd, -1);
        EXPECT_EQ(A::pollCount(q), 2);
        const std::string t = rig.h.trace();
        EXPECT_NE(t.find("send_qornd_msg.writeMsg to qornd socket = " + std::to_string(q.qornd_fd) +
                         " -> exception = " + std::to_string(EPIPE) + "."),
                  std::string::npos);
        EXPECT_EQ(t.find("closed after a partial write"), std::string::npos);
    });
}

namespace {

// Counts the alarms, to prove that they came at all. The handler does no more than add to an
// atomic, because little else is allowed in a signal handler.
std::atomic<int> alarms{0};
void onAlarm(int) { alarms.fetch_add(1); }

} // namespace

// Two parts with the same rig: first the alarm interrupts polls and the loop must go on and lose
// nothing, then poll fails with another error and main must return.
TEST(TeskdPoll, InterruptedPollGoesOnOtherFailuresEndTheLoop)
{
    runInNetnsResolving([] {
        // Only the test's thread takes the alarms: the rig's threads start
        // with them blocked.
        sigset_t alrm;
        sigemptyset(&alrm);
        sigaddset(&alrm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alrm, nullptr);
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(true));
        struct sigaction act{};
        act.sa_handler = onAlarm;
        sigemptyset(&act.sa_mask);
        sigaction(SIGALRM, &act, nullptr); // no SA_RESTART: poll fails with EINTR
        pthread_sigmask(SIG_UNBLOCK, &alrm, nullptr);
        // An alarm every 7 ms, so about four fall into each of the 30 ms stretches below.
        itimerval every{{0, 7000}, {0, 7000}};
        setitimer(ITIMER_REAL, &every, nullptr);

        // Taken before the rounds, so that only pauses made during them count.
        const size_t paused = rig.clock.pauses().size();
        for (int i = 1; i <= 20; ++i) {
            const HubFrame f = HubFrame::make(APPL_QUERY, EXPLORE, i, 7, 10000, SENT);
            ASSERT_TRUE(qorntest::writeAll(rig.hub_fd, f.encode()));
            rig.h.passFor(30);
        }
        // All 20 frames must be queued; none may be lost to an interrupted poll.
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.nmIn().size() == 20; }), 0);
        // An interval of zero turns the timer off. This must come before the second part, where
        // another alarm could interrupt the poll that is meant to fail.
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_GT(alarms.load(), 0);
        // Interrupted polls pause like a pass that moved nothing.
        EXPECT_GT(rig.clock.pauses().size(), paused);
        EXPECT_EQ(rig.h.trace().find("poll failed - Exiting."), std::string::npos);

        // A poll that fails otherwise (more entries than descriptors allowed)
        // ends the loop: the daemon's main returns -1.
        rlimit was{};
        getrlimit(RLIMIT_NOFILE, &was);
        rlimit one = was;
        // poll fails with EINVAL (22) when it is given more entries than the soft limit allows,
        // and descriptors already open stay usable. The hard limit is left alone, so that the old
        // value can be set again.
        one.rlim_cur = 1;
        setrlimit(RLIMIT_NOFILE, &one);
        const int rc = rig.h.q().main();
        // Put back right after main returns, since nothing that needs a new descriptor would work
        // under the limit of 1.
        setrlimit(RLIMIT_NOFILE, &was);
        EXPECT_EQ(rc, -1);
        EXPECT_NE(rig.h.trace().find("poll failed - Exiting. errno = 22, str = Invalid argument."),
                  std::string::npos);
    });
}
