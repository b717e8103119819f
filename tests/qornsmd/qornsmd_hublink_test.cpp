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

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

using namespace smdtest;
using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::runInNetnsResolving;

namespace {

// Trap registrations are counted, never sent.
struct NoTrapRegistration {
    // The hook below keeps a pointer to this object, so it has to outlive the daemon that calls
    // the hook. The tests declare it before the daemon for that reason: locals are destroyed in
    // reverse order.
    SeamsReset reset;
    // Addresses in the order of the calls, duplicates included, so a test can check both which
    // switches were registered and how often.
    std::vector<std::string> ips;
    NoTrapRegistration()
    {
        qornsmdSeams().idle_trap_threads = true; // their pauses would race the fake clock
        // Returning 0 reports success, so the daemon carries on as after a real registration.
        qornsmdSeams().register_for_traps = [this](const std::string& ip) {
            ips.push_back(ip);
            return 0;
        };
    }
};

const std::string TWO_SWITCHES =
    listPayload(list({sw(10005, "10.0.0.11", true, 0x0a00000b), sw(10006, "10.0.0.12")}));

bool isRegister(const HubFrame& f)
{
    // The length is tested before the payload is read, so the four bytes decoded as a
    // little-endian number are there.
    return f.command == NEW_PLUGIN && f.sub_command == REGISTER && f.payload_bytes == 4 &&
           qorntest::getLe32(f.payload.data()) == QORN_SMD;
}

} // namespace

// Follows one acknowledgement from the hub to its effects: the source id it assigns, the map built
// from its list, and one trap registration per switch.
TEST(HubLinkTest, AcknowledgementWithASwitchListFillsTheMap)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(7, TWO_SWITCHES), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Daemon t;
        A::startLoop(*t);
        // The id comes from the acknowledgement scripted above, and the daemon keeps it for this
        // connection.
        EXPECT_EQ(t->my_source_id, 7);
        EXPECT_GE(t->qornd_fd, 0);
        EXPECT_EQ(A::map(*t), (std::map<int, std::string>{{10005, "10.0.0.11"}, {10006, "10.0.0.12"}}));
        EXPECT_EQ(traps.ips, (std::vector<std::string>{"10.0.0.11", "10.0.0.12"}));
        for (const char* text :
             {"Registration complete. my pluggin source_id=7.", "vport_addr=0xa00000b ip_addr=10.0.0.11.",
              "new device ip_addr=10.0.0.11. register for traps.", "device ip_list size=2.",
              "dev=10005 ip-addr=10.0.0.11.", "dev=10006 ip-addr=10.0.0.12.", "success rc=0."})
            EXPECT_TRUE(t.has(text)) << text << "\n" << t.trace();
        // The hub records frames on its own side, so the test waits for the first one before it
        // looks at it.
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
        // The device map follows the acknowledgement at once, so it may already lie in the socket
        // when the start returns. It must still not change the map before a pass has handled it.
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
        // One pass may come back before the hub's message has arrived, so passes are repeated
        // until something is queued. The assertion ends the loop if the main loop would stop.
        while (t.in().empty())
            ASSERT_TRUE(A::mainPass(*t, ret));
        EXPECT_TRUE(t.has("Got request: cmd=8, sub-cmd=6, src=0, dest=0, state=1")) << t.trace();
        EXPECT_TRUE(A::map(*t).empty()) << "the main thread only queues it";
        // The in-queue worker's pass is what applies the list and registers both switches for
        // traps.
        ASSERT_TRUE(A::inPass(*t));
        EXPECT_EQ(A::map(*t).size(), 2u);
        EXPECT_EQ(traps.ips.size(), 2u);
    }));
}

TEST(HubLinkTest, NoHubRetriesEvery30SecondsWhileTheWorkersRun)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        Daemon t;
        // The workers are started first, so the count at the end shows that failing registrations
        // do not stop them.
        ASSERT_EQ(A::startWorkers(*t), 0);
        A::registerRounds(*t, 3);
        EXPECT_EQ(t->qornd_fd, -1);
        EXPECT_EQ(t.count("Failed clientConnect. rc=16."), 3u) << t.trace();
        // Each call: four attempts 60 s apart, then the daemon's 30 s.
        std::vector<std::chrono::microseconds> want;
        // Three calls with five pauses each make 15 in all. The fake clock records them, so the
        // test compares the exact order without waiting the 13.5 minutes they add up to.
        for (int call = 0; call < 3; ++call) {
            for (int attempt = 0; attempt < 4; ++attempt)
                want.push_back(60s);
            want.push_back(30s);
        }
        EXPECT_EQ(clock.pauses(), want);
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
        // The hub sends a request and then resets the connection, so the daemon's socket holds
        // unread data and a hang-up at the same time.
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
        // Without this wait the pass could poll before the reset has arrived, see plain data and
        // read the request, and the hang-up would be met by a later pass only. The zero timeout
        // makes each poll a mere look.
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                p.revents = 0;
                return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
            },
            10000));
        int ret = 0;
        ASSERT_TRUE(A::mainPass(*t, ret));
        EXPECT_TRUE(t.has("got disconnected for qornd. Reconnect.")) << t.trace();
        // Sub-command 12 is the IO_IDENTIFY of the request the hub sent, so its absence from the
        // trace shows that the hang-up was handled before any read.
        EXPECT_EQ(t.trace().find("sub-cmd=12"), std::string::npos) << "the unread request was read";
        EXPECT_EQ(t->my_source_id, 9);
        EXPECT_EQ(t.count("Registration complete. my pluggin source_id=9."), 1u);
        // The first connection had filled the map with two switches. Each registration replaces
        // the map by the list it got, and an empty list clears it.
        EXPECT_TRUE(A::map(*t).empty()) << "the new acknowledgement had no list";
        EXPECT_EQ(clock.pauses().size(), 0u) << "the second registration worked at once";
        ASSERT_TRUE(hub.waitReceived(1, 1, 5000));
        EXPECT_TRUE(isRegister(hub.received(1)[0]));

        SeamsReset keep_traps_off;
        std::vector<int> handled;
        qornsmdSeams().register_for_traps = [](const std::string&) { return 0; };
        // Records the sequence number instead of carrying out the command, so the test sees which
        // requests the worker hands on.
        qornsmdSeams().process_cmd = [&](NmMsg& req, bool&) {
            handled.push_back(req.getSequence());
            return 0;
        };
        ASSERT_TRUE(A::inPass(*t));
        // Only the request queued before the hang-up is handled: 800 survived the reconnection,
        // and 901 went with the old connection.
        EXPECT_EQ(handled, std::vector<int>{800});
    }));
}

// The hub closes after its acknowledgement, with nothing left to read, and the daemon has to
// register again on a second connection.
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
        // The new id tells that the second registration is complete, however many passes it took.
        while (t->my_source_id != 5)
            ASSERT_TRUE(A::mainPass(*t, ret));
        // Depending on what poll reports when the close arrives, the main loop either sees the
        // hang-up or finds it out by a failed read. Both ways lead to a new connection, so either
        // line is accepted.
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
        // Chosen for what may go wrong in framing. The first two payloads contain a NUL byte, so
        // their lengths are given: "tag", NUL and "value" make 9, and the address with a space and
        // a NUL makes 11. The third, 70000 bytes, does not fit a 16-bit length, and the last has
        // no payload.
        const std::vector<NmMsg> msgs = {
            message(DEV_REPLY, EXPLORE, 6001, 3, 10005, 3, std::string("tag\0value", 9)),
            message(NM_ASYNC, SWITCH_DOWN, 6002, 6, 0, 1, std::string("10.0.0.11 \0", 11)),
            message(DEV_ASYNC, 35, 6003, 10005, 0, 3, std::string(70000, 'x')),
            message(DEV_REPLY, IO_IDENTIFY, 6004, 3, 10006, 3),
        };
        for (const NmMsg& m : msgs)
            A::add(*t, t->out_nm_queue, m);
        ASSERT_TRUE(A::outPass(*t));
        EXPECT_TRUE(t.out().empty());
        // Five frames: the REGISTER from the start of the connection and the four messages.
        ASSERT_TRUE(hub.waitReceived(0, 1 + msgs.size(), 10000));
        const std::vector<HubFrame> got = hub.received(0);
        for (size_t i = 0; i < msgs.size(); ++i) {
            // Shifted by one because frame 0 is the REGISTER.
            const HubFrame& f = got[i + 1];
            const NmMsg& m = msgs[i];
            HubFrame want = HubFrame::make(m.getCommand(), m.getSubCommand(), m.getSequence(),
                                           m.getSourceId(), m.getDestination(),
                                           m.getDestinationState(), m.getPayload());
            // Compares the encoded frames, so header fields and payload are covered together.
            EXPECT_EQ(f.encode(), want.encode()) << "message " << i;
        }
        EXPECT_EQ(t.count("dev reply sent."), msgs.size());
        EXPECT_EQ(t.count("request remove from out-queue"), msgs.size());
    }));
}

// Uses no hub and never registers, so the descriptor stays -1. A message that cannot be sent must
// not block those behind it nor be kept for a later connection.
TEST(HubLinkTest, WhileTheHubIsDownEachMessageIsDroppedAfterOneWrite)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        Daemon t;
        ASSERT_EQ(t->qornd_fd, -1);
        for (int seq = 1; seq <= 3; ++seq)
            A::add(*t, t->out_nm_queue, message(DEV_REPLY, IO_IDENTIFY, seq, 3, 10005, 3, "p"));
        // A single pass empties the queue of all three messages.
        ASSERT_TRUE(A::outPass(*t));
        EXPECT_TRUE(t.out().empty());
        // The three counts belong together: three sends tried, none completed, three entries
        // removed. A retry would show as a fourth send line.
        EXPECT_EQ(t.count("dev reply sent."), 0u);
        EXPECT_EQ(t.count("request remove from out-queue"), 3u);
        EXPECT_EQ(t.count("Qornsmd::process_out_nm_queue_thr: send cmd=7, scmd=12 to dev=10005 "
                          "source=3."),
                  3u)
            << t.trace();
    }));
}

// The first connection's hub stops reading after the acknowledgement, so the sender gets stuck
// inside a large message. It has to give up and shut the socket down, and the main loop then
// registers on a second connection.
TEST(HubLinkTest, AStalledHubIsCutOffAndTheNewConnectionStartsWithRegister)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        NoTrapRegistration traps;
        qorntest::ScopedFakeClock clock;
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(6), FakeHub::silent()});
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(8), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Daemon t;
        A::startLoop(*t);
        ASSERT_EQ(t->my_source_id, 6);
        // Small buffers: a megabyte cannot sit in the kernel unread.
        qorntest::setSocketBuffers(t->qornd_fd, 32 * 1024, 0);
        // 1048576 bytes of payload, far more than the buffers hold, so the write stops with part
        // of the message already sent.
        A::add(*t, t->out_nm_queue, message(DEV_REPLY, EXPLORE, 7001, 6, 10005, 3,
                                            std::string(1024 * 1024, 'm')));
        // Queued behind the large message, so the empty queue checked below also shows that the
        // sender went on after the cut.
        A::add(*t, t->out_nm_queue, message(DEV_REPLY, IO_IDENTIFY, 7002, 6, 10005, 3, "after"));
        // The sender needs a thread of its own: it blocks in the write while this thread has to
        // keep running the main loop's passes.
        std::thread sender([&] { A::outPass(*t); });
        int ret = 0;
        // The sender's shut-down is the main loop's hang-up.
        while (t->my_source_id != 8)
            ASSERT_TRUE(A::mainPass(*t, ret));
        // Joined before the out queue is read, so the sender's pass is complete and no longer
        // changes it.
        sender.join();
        EXPECT_TRUE(t.has("got disconnected for qornd. Reconnect.")) << t.trace();
        EXPECT_TRUE(t.out().empty()) << "the part-written message is dropped";
        ASSERT_TRUE(hub.waitReceived(1, 1, 5000));
        const std::vector<HubFrame> second = hub.received(1);
        EXPECT_TRUE(isRegister(second[0]));
        // The remaining bytes of the cut message would be taken for a frame by the hub, so none
        // may follow on the new connection.
        for (const HubFrame& f : second)
            EXPECT_NE(f.sequence, 7001) << "no rest of the cut message on the new connection";
    }));
}

namespace {

// What strace -f printed, read for the hub link: for each write or sendto
// of a marked message, whether its descriptor was a connected hub socket
// at that moment. Descriptors become hub sockets by socket() and connect()
// to 9294, something else by openat(), and nothing by close().
struct FdUse {
    // Counts writes carrying the marker, wherever they went; the next field counts those that did
    // not go to a hub socket. The first number guards the second, since zero misdirected writes
    // prove nothing if hardly any were made.
    int marked_writes = 0;
    int marked_elsewhere = 0;
    int hub_connects = 0;
    // At most five offending trace lines, kept for the failure message.
    std::vector<std::string> bad;
};

// "[pid N] " and the rest of the line.
std::string callPart(const std::string& line)
{
    // "[pid 12] close(3) = 0" becomes "close(3) = 0". A line without the closing bracket is
    // returned whole and then matches none of the calls looked for.
    if (line.rfind("[pid", 0) == 0) {
        const size_t close_br = line.find("] ");
        return close_br == std::string::npos ? line : line.substr(close_br + 2);
    }
    const size_t sp = line.find(' ');
    // strace -f -o FILE: "PID call(...)", the number padded to five places.
    if (sp != std::string::npos && sp > 0 && std::isdigit(static_cast<unsigned char>(line[0]))) {
        // Skips the run of blanks after the number, so the call's name stands at the start, as the
        // prefix tests require.
        const size_t call = line.find_first_not_of(' ', sp);
        return call == std::string::npos ? std::string() : line.substr(call);
    }
    return line;
}

std::string pidPart(const std::string& line)
{
    // In the output file the process number comes first, so the text before the first blank
    // identifies the thread. It is used only as a key to join the two halves of a call.
    const size_t sp = line.find(' ');
    return sp == std::string::npos ? line : line.substr(0, sp);
}

int firstArg(const std::string& call)
{
    // atoi stops at the comma, so "write(7, ..." gives 7. For openat the first argument is no
    // descriptor to follow, and the caller uses the result there instead.
    const size_t paren = call.find('(');
    return paren == std::string::npos ? -1 : std::atoi(call.c_str() + paren + 1);
}

int result(const std::string& call)
{
    // strace pads the result: "close(3)      = 0".
    const size_t eq = call.rfind(" = ");
    return eq == std::string::npos ? -100 : std::atoi(call.c_str() + eq + 3);
}

// Replays the calls in the order of the file and keeps the current use of each descriptor number.
// One table serves all threads, since threads of a process share their descriptors.
FdUse readFdUse(const std::string& strace_path)
{
    // The marker in the form strace -xx prints bytes, as hexadecimal escapes. It is compared as
    // text, so the backslashes are doubled here.
    const std::string marker = "\\x01\\x02\\x03\\xfe\\xfd";
    // FREE comes first and so has the value 0, which is what the map gives for a number it has not
    // met yet.
    enum Kind { FREE, SOCKET, HUB, OTHER };
    std::map<int, Kind> fds;
    std::map<std::string, std::string> unfinished; // by pid: the call's start
    FdUse use;
    for (std::string line : qorntest::fileLines(strace_path)) {
        const std::string pid = pidPart(line);
        std::string call = callPart(line);
        // A write's descriptor and bytes are known at its start, and a
        // closed number may be taken again before its close has returned:
        // both count at their start. The others count with their result.
        auto atStart = [](const std::string& c) {
            return c.rfind("write(", 0) == 0 || c.rfind("sendto(", 0) == 0 || c.rfind("close(", 0) == 0;
        };
        // A call interrupted by another thread's line is split in two. The first half is kept
        // without its suffix; "connect(5, ..." is later joined with ") = 0" from the resumed line.
        // Calls that count at their start go on to be judged now.
        if (call.find(" <unfinished ...>") != std::string::npos) {
            call = call.substr(0, call.find(" <unfinished ...>"));
            unfinished[pid] = call;
            if (!atStart(call))
                continue;
        } else if (call.rfind("<... ", 0) == 0) {
            // The text after "resumed>", which is 8 characters long, holds the rest of the
            // arguments and the result.
            const size_t r = call.find("resumed>");
            call = unfinished[pid] + (r == std::string::npos ? "" : call.substr(r + 8));
            unfinished.erase(pid);
            // Already judged from its first half; going on would count the same write twice, or
            // free a number that has been taken again in the meantime.
            if (atStart(call))
                continue;
        }
        const int fd = firstArg(call);
        if (call.rfind("socket(AF_INET, SOCK_STREAM", 0) == 0) {
            const int r = result(call);
            if (r >= 0)
                fds[r] = SOCKET;
        } else if (call.rfind("connect(", 0) == 0) {
            // Only a number that came from socket() and whose connect returned 0 becomes a hub
            // socket. A refused attempt leaves it as it was, and a write to it would count as
            // misdirected.
            if (call.find("htons(9294)") != std::string::npos && fds[fd] == SOCKET &&
                result(call) == 0) {
                fds[fd] = HUB;
                ++use.hub_connects;
            }
        } else if (call.rfind("openat(", 0) == 0) {
            // A file that gets a number just given up by the hub socket is the case the test is
            // after: a late write would land in it.
            const int r = result(call);
            if (r >= 0)
                fds[r] = OTHER;
        } else if (call.rfind("close(", 0) == 0) {
            // Freed whatever the result, as the number must not count as a hub socket once its
            // close has begun.
            fds[fd] = FREE;
        } else if (call.rfind("write(", 0) == 0 || call.rfind("sendto(", 0) == 0) {
            if (call.find(marker) == std::string::npos)
                continue;
            ++use.marked_writes;
            // Judged by the state at this point of the trace, so the same number can be right for
            // one write and wrong for a later one.
            if (fds[fd] != HUB) {
                ++use.marked_elsewhere;
                if (use.bad.size() < 5)
                    use.bad.push_back(line);
            }
        }
    }
    return use;
}

} // namespace

// Runs a probe program under strace through 20 connections, most of which the hub closes after two
// messages, so that descriptor numbers are given up and taken again while the sender is writing.
// The trace then shows where the marked bytes went, and the hub's record shows what each
// connection received.
TEST(HubLinkTest, HubBytesGoToTheHubSocketOnlyAlsoWhenItsNumberIsReused)
{
    EXPECT_TRUE(runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot root;
            FakeHub hub;
            const int connections = 20;
            // Plans are added for the first 19 connections only; the last is not closed by this
            // script.
            for (int i = 0; i + 1 < connections; ++i)
                // Two messages on each connection, then the hub closes it.
                hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::readFrame(),
                             FakeHub::readFrame(), FakeHub::close()});
            ASSERT_TRUE(hub.start());
            const std::string out = root.at("/strace.out");
            // -f follows the threads, -xx prints strings in hexadecimal so the marker can be
            // found, and -s 8 keeps the first 8 bytes of each, enough for the marker's 5. The
            // trace filter has to include every call that changes a descriptor's meaning in the
            // reader above.
            const qorntest::ProgramRun run = qorntest::runProgram(
                {"/usr/bin/strace", "-f", "-qq", "-xx", "-s", "8", "-o", out, "-e",
                 "trace=write,sendto,close,shutdown,socket,connect,openat",
                 std::string(QORN_BINARY_DIR) + "/tests/tools/smd_sender_probe",
                 std::to_string(connections)},
                {}, std::string(), 20000);
            ASSERT_EQ(run.exitCode(), 0) << run.out << run.err;
            const FdUse use = readFdUse(out);
            EXPECT_EQ(use.hub_connects, connections)
                << out << " (" << qorntest::fileSize(out) << " bytes)\n" << run.err;
            // Two messages on each of the 19 closed connections make at least 38. Writes on the
            // last connection, or lost in a close, only add to that.
            EXPECT_GE(use.marked_writes, 2 * (connections - 1)) << "the sender wrote too little to tell";
            EXPECT_EQ(use.marked_elsewhere, 0);
            for (const std::string& b : use.bad)
                ADD_FAILURE() << b;
            // Each connection begins with the REGISTER, never with the rest of a message.
            for (int i = 0; i < connections; ++i) {
                const std::vector<HubFrame> frames = hub.received(static_cast<size_t>(i));
                ASSERT_FALSE(frames.empty()) << i;
                EXPECT_TRUE(isRegister(frames[0])) << i;
                // After the REGISTER only whole replies may follow; a remainder of a cut message
                // would decode as some other command.
                for (size_t k = 1; k < frames.size(); ++k)
                    EXPECT_EQ(frames[k].command, DEV_REPLY) << "connection " << i << " frame " << k;
            }
        },
        90));
}
