// The I/O daemon's poll loop: the order and upkeep of the poll array, a hub
// that closes, hangs up, sends urgent data or goes away in the middle of a
// write, the listening socket (an error on it, a port held by another
// process, descriptor 0), and the loop's waiting: idle, during a long
// registration, and against a hub that stops reading.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Netns.h"
#include "Proc.h"
#include "QorniodChild.h"
#include "QorniodTestAccess.h"
#include "ScratchRoot.h"
#include "nmmsg_test_access.h"
#include "qorniod_test_util.h"

#include "NmMsgEnums.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using iodtest::BIN;
using iodtest::IOD_TRACE;
using iodtest::linesWith;
using iodtest::missingInOrder;
using iodtest::traceTexts;
using qorntest::DaemonChild;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::ScratchRoot;
using A = QorniodTestAccess;

namespace {

// F_GETFD fails with EBADF for a number that is not open. The answer is about the number, not the
// socket it once named: a number closed and given out again reads as open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A daemon in the test's process, registered with the fake hub and listening
// on 9295, its loop started. A test client's socket pair end stands in the
// array after the hub, where a registered client would be.
struct LoopRig {
    // Members are destroyed in reverse order, so the daemon goes before the directory it traces
    // into, and the client descriptors are closed before either, in the destructor's body.
    ScratchRoot root;
    Qorniod d;
    int client[2] = {-1, -1};

    // Stops at the first step that fails and returns false. Registration and listening come before
    // startLoop because the loop's array is made from the two descriptors they leave behind. With
    // with_client false both ends of the pair stay -1.
    bool start(bool with_client = true)
    {
        if (d.registerQorn() != NM_SUCCESS || d.listenClients() != NM_SUCCESS ||
            A::startLoop(d) != 0)
            return false;
        if (with_client) {
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client) != 0)
                return false;
            // One end goes into the array, after the two entries startLoop made. The other stays
            // open in the rig: closing it would make poll report a hang-up on this entry and bring
            // the client handling into tests about the hub.
            A::addPolled(d, client[0]);
        }
        return true;
    }
    // Entries still at -1 are skipped. A test in which the loop has closed client[0] must set it
    // to -1 first, or this would close the same number a second time.
    ~LoopRig()
    {
        for (int fd : client) {
            if (fd >= 0)
                close(fd);
        }
    }
    std::vector<std::string> trace() { return traceTexts(A::tracePath(d)); }
    // Turns the loop until pred holds; false when it did not within
    // timeout_ms or the loop ended.
    bool turnUntil(const std::function<bool()>& pred, int timeout_ms = 10000)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // The condition is tested before the clock and before a pass, so one that already holds
        // costs no pass, and one met by the last pass counts even if the time has run out
        // meanwhile. The deadline is looked at between passes, so a pass that registers again can
        // run beyond it.
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline || A::pollOnce(d) < 0)
                return false;
        }
        return true;
    }
    // Matches a part of a line anywhere in the trace so far, start() included. To wait for a
    // second occurrence, compare the count from linesWith instead, as the listening socket's test
    // does.
    bool traced(const std::string& part) { return linesWith(trace(), part) > 0; }
};

} // namespace

// ---- The poll array ------------------------------------------------------------

TEST(QorniodPollArray, AddAndRemoveKeepTheArrayDense)
{
    qorntest::runInNetns([] {
        ScratchRoot root;
        Qorniod d;
        // This line is in the trace before the first step counts its texts; the steps compare
        // differences, so it does not disturb them.
        d.nm_trace.trace("T", "t", "t", 1, "1", "trace file opened");
        // With n at 0 the pointer is not touched, so the null array after a last removal, or
        // before a first add, gives an empty list.
        auto fdsOf = [](pollfd* p, unsigned n) {
            std::vector<int> v;
            for (unsigned i = 0; i < n; ++i)
                v.push_back(p[i].fd);
            return v;
        };
        struct Step {
            bool add;
            int fd;
            std::vector<int> after;
            const char* line; // the one trace text the step writes; null for none
        };
        // The steps build on each other, so their order matters. Removing 9 from {5, 9, 0, 12}
        // must give {5, 0, 12}: later entries move down one place and keep their order, where
        // moving the last entry into the gap would give {5, 12, 0}. A second add of 9 leaves the
        // array alone but is traced; removing an absent descriptor is silent. The count in a
        // removal's text is the one after it.
        const std::vector<Step> steps = {
            {true, 5, {5}, "Qorniod::addPollFdToList: fd 5 index 0 added to poll. count fds=1."},
            {true, 9, {5, 9}, "Qorniod::addPollFdToList: fd 9 index 1 added to poll. count fds=2."},
            {true, 0, {5, 9, 0}, "Qorniod::addPollFdToList: fd 0 index 2 added to poll. count fds=3."},
            {true, 9, {5, 9, 0},
             "Qorniod::addPollFdToList: fd 9 already found in index 1 out of 3. return"},
            {true, 12, {5, 9, 0, 12},
             "Qorniod::addPollFdToList: fd 12 index 3 added to poll. count fds=4."},
            {false, 7, {5, 9, 0, 12}, nullptr},
            {false, 9, {5, 0, 12},
             "Qorniod::rmPollFdFromList: fd 9 index 1 removed from poll. count fds 3."},
            {false, 12, {5, 0},
             "Qorniod::rmPollFdFromList: fd 12 index 2 removed from poll. count fds 2."},
            {false, 5, {0}, "Qorniod::rmPollFdFromList: fd 5 index 0 removed from poll. count fds 1."},
            {false, 0, {}, "Qorniod::rmPollFdFromList: fd 0 index 0 removed from poll. count fds 0."},
            {false, 0, {}, nullptr},
        };
        // The daemon's two functions change both the pointer and the count, starting here from
        // nothing. The test owns whatever array they leave and frees it with delete[] at the end,
        // which also accepts null.
        pollfd* array = nullptr;
        unsigned n = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            const size_t before = traceTexts(A::tracePath(d)).size();
            if (s.add)
                d.addPollFdToList(s.fd, array, n);
            else
                d.rmPollFdFromList(s.fd, array, n);
            EXPECT_EQ(fdsOf(array, n), s.after) << "step " << i;
            for (unsigned k = 0; k < n; ++k) {
                // 0x3b is POLLIN 1 + POLLPRI 2 + POLLERR 8 + POLLHUP 0x10 + POLLNVAL 0x20.
                // POLLOUT, 4, is absent: an idle socket is nearly always writable, and asking for
                // that would make poll return at once on every turn.
                EXPECT_EQ(array[k].events, 0x3b) << "step " << i;
                EXPECT_EQ(array[k].revents, 0) << "step " << i;
            }
            const auto texts = traceTexts(A::tracePath(d));
            // An exact count, so a step with a null line proves that nothing was written, and a
            // step with a line that nothing else was written beside it.
            ASSERT_EQ(texts.size(), before + (s.line != nullptr ? 1 : 0)) << "step " << i;
            if (s.line != nullptr) {
                EXPECT_EQ(texts.back(), s.line) << "step " << i;
            }
        }
        delete[] array;
    });
}

// The listening socket is at index 0 and the hub at index 1. The client was added after the loop
// started and so comes last; the tests of the hub's entry take this order as their starting point.
TEST(QorniodPollArray, ListeningSocketFirstThenTheHub)
{
    qorntest::runInNetnsResolving([] {
        FakeHub hub;
        ASSERT_TRUE(hub.start());
        LoopRig r;
        ASSERT_TRUE(r.start());
        EXPECT_EQ(A::pollFds(r.d),
                  (std::vector<int>{A::listenFd(r.d), A::qorndFd(r.d), r.client[0]}));
    });
}

// Descriptor 0 is a socket like any other (a daemon started with its
// standard input closed may be given it).
TEST(QorniodPollArray, DescriptorZeroIsPolled)
{
    qorntest::runInNetnsResolving([] {
        ScratchRoot root;
        Qorniod d;
        // Opens the trace while descriptor 0 is still taken. A new descriptor gets the lowest free
        // number, so a trace file first opened after the close below would take 0 in place of the
        // socket.
        d.nm_trace.trace("T", "t", "t", 1, "1", "open before standard input goes");
        close(STDIN_FILENO);
        ASSERT_EQ(d.listenClients(), NM_SUCCESS);
        // Holds because 0 is now the lowest free number. Without this check the rest of the test
        // could pass on some other descriptor and prove nothing about 0.
        ASSERT_EQ(A::listenFd(d), 0);
        ASSERT_EQ(A::startLoop(d), 0); // not "nothing to poll"
        EXPECT_EQ(A::pollFds(d), std::vector<int>{0});

        const int c = qorntest::connectLoopback(9295);
        ASSERT_GE(c, 0);
        ASSERT_TRUE(qorntest::writeAll(c, iodtest::refusedLine()));
        // One pass is enough: the kernel has completed the connection by the time connect returns,
        // so the listening socket is already readable.
        ASSERT_EQ(A::pollOnce(d), 0);
        bool ended = false;
        EXPECT_TRUE(iodtest::readToEnd(c, 5000, &ended) == iodtest::refusedAnswer());
        EXPECT_TRUE(ended);
        close(c);
        EXPECT_EQ(linesWith(traceTexts(A::tracePath(d)),
                            "Qorniod::main: New client on listen_socket 0."),
                  1u);

        // The hub's socket at 0, with no listening socket, is polled too.
        A::qorndFd(d) = A::listenFd(d);
        // The one socket changes roles, and clearing this field keeps it from standing in both.
        // Starting the loop a second time must build the array anew: the expected result is {0},
        // not {0, 0}.
        A::listenFd(d) = -1;
        ASSERT_EQ(A::startLoop(d), 0);
        EXPECT_EQ(A::pollFds(d), std::vector<int>{0});
    });
}

// ---- The hub's entry ------------------------------------------------------------

TEST(QorniodHubEntry, EndOfTheLinkRegistersAgainAtTheEndOfTheArray)
{
    qorntest::runInNetnsResolving([] {
        FakeHub hub;
        // The first registration is given source id 7 and the second, which has no plan, gets 1.
        // The ids differ so that the check further down can tell a renewed registration from a
        // stale value.
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(7), FakeHub::close()});
        ASSERT_TRUE(hub.start());
        LoopRig r;
        ASSERT_TRUE(r.start());
        // Both numbers are kept now because the field for the hub is overwritten when the daemon
        // registers again, while the expected trace names the old one.
        const int listen = A::listenFd(r.d);
        const int old_hub = A::qorndFd(r.d);
        EXPECT_EQ(A::mySourceId(r.d), 7);

        ASSERT_TRUE(r.turnUntil([&] { return r.traced("Qorniod::main: qornd socket reopen fd="); }));
        const int new_hub = A::qorndFd(r.d);
        EXPECT_EQ(missingInOrder(r.trace(),
                                 {"Qorniod::main: Input from socket=" + std::to_string(old_hub),
                                  "Qorniod::queueEvent: client socket " + std::to_string(old_hub) +
                                      " closed during read.",
                                  "Qorniod::main: qornd socket fail. close and rereopen.",
                                  "Qorniod::registerQorn: my pluggin source_id=1",
                                  "Qorniod::main: qornd socket reopen fd=" +
                                      std::to_string(new_hub)}),
                  "");
        EXPECT_EQ(A::mySourceId(r.d), 1);
        // The old hub entry was taken out and the new one added at the end, so the client moved
        // from index 2 to 1. The position is what counts here: the new socket may well have been
        // given the old one's number.
        EXPECT_EQ(A::pollFds(r.d), (std::vector<int>{listen, r.client[0], new_hub}));

        // A queued message still leaves, through the made-up write event.
        NmMsg m = iodtest::hubRequest(8001, iodtest::pattern(100, 1));
        ASSERT_EQ(A::enqueueOut(r.d, m), 0);
        // Connections and frames both count from 0. On the second connection frame 0 is the
        // registration and frame 1 the queued message, hence a size of 2.
        ASSERT_TRUE(r.turnUntil([&] { return hub.received(1).size() == 2; }));
        const HubFrame f = hub.received(1)[1];
        EXPECT_EQ(f.sequence, 8001);
        EXPECT_TRUE(f.payload == iodtest::pattern(100, 1));
        EXPECT_TRUE(r.traced("Qorniod::main: output on socket=" + std::to_string(new_hub)));
        EXPECT_EQ(A::queued(r.d, A::outQueue(r.d)), 0);
    });
}

// Unlike an end of the link found by a read, a hang-up reported by poll leaves the hub's entry
// where it was and puts the new descriptor into it.
TEST(QorniodHubEntry, HangUpRegistersAgainInPlace)
{
    qorntest::runInNetnsResolving([] {
        FakeHub hub;
        ASSERT_TRUE(hub.start());
        LoopRig r;
        ASSERT_TRUE(r.start());
        const int listen = A::listenFd(r.d);
        // Shutting down both directions of the daemon's own socket makes poll report POLLHUP. A
        // hub that merely closes its end in good order shows as readable with nothing to read,
        // which is the path of the test before this one.
        shutdown(A::qorndFd(r.d), SHUT_RDWR);
        // These counts belong to the hub's side. The next wait is for the daemon's side, which
        // must also have taken over the source id from the second acknowledgement.
        ASSERT_TRUE(r.turnUntil([&] { return hub.connections() == 2 && hub.acknowledged().size() == 2; }));
        ASSERT_TRUE(r.turnUntil([&] { return A::mySourceId(r.d) == 2; }));
        EXPECT_EQ(A::pollFds(r.d), (std::vector<int>{listen, A::qorndFd(r.d), r.client[0]}));
        // The hub's entry shares the array with clients, so a hang-up on it must not be handled,
        // or traced, as the loss of a client.
        EXPECT_EQ(linesWith(r.trace(), "Qorniod::main: lost client socket="), 0u);
        EXPECT_TRUE(isOpen(r.client[0]));

        // The new link works both ways.
        NmMsg m = iodtest::hubRequest(8101, "x");
        ASSERT_EQ(A::enqueueOut(r.d, m), 0);
        ASSERT_TRUE(r.turnUntil([&] { return hub.received(1).size() == 2; }));
    });
}

TEST(QorniodHubEntry, UrgentByteIsDroppedAndTheLinkGoesOn)
{
    qorntest::runInNetnsResolving([] {
        FakeHub hub;
        const HubFrame notice = HubFrame::make(NM_ASYNC, REFRESH_EVENT, 6001, 7, 1, SEND, "ev");
        // The pause gives the loop time to meet the urgent byte alone before the notice arrives.
        // The hold keeps the link up afterwards, so that the count of one connection at the end is
        // not upset by the hub leaving.
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::urgent('!'),
                     FakeHub::pause(1000), FakeHub::send(notice), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        LoopRig r;
        ASSERT_TRUE(r.start());
        const int hub_fd = A::qorndFd(r.d);
        ASSERT_TRUE(r.turnUntil([&] { return A::queued(r.d, A::inQueue(r.d)) == 1; }));
        EXPECT_EQ(missingInOrder(r.trace(), {"Qorniod::main: urgent data from qornd dropped.",
                                             "Qorniod::queueEvent: complete request socket " +
                                                 std::to_string(hub_fd) + ", cmd=8, sub-cmd=26."}),
                  "");
        const auto in = A::entries(r.d, A::inQueue(r.d));
        // The right sequence and payload also show that the urgent byte did not slip into the
        // message: one extra byte in front would shift every field of the header.
        EXPECT_EQ(in[0].getSequence(), 6001);
        EXPECT_TRUE(in[0].getPayload() == "ev");
        EXPECT_EQ(A::qorndFd(r.d), hub_fd);
        EXPECT_EQ(linesWith(r.trace(), "Qorniod::main: lost client socket="), 0u);
        // The word is spelled as the daemon traces it. Correcting the spelling here alone would
        // leave a check that can no longer fail.
        EXPECT_EQ(linesWith(r.trace(), "rereopen"), 0u);
        EXPECT_EQ(hub.connections(), 1);
    });
}

// The hub goes while a long message is part-written: after the new
// registration the message leaves whole from its first byte, with no piece
// of the old frame before it.
TEST(QorniodHubEntry, MessageCutByALostLinkArrivesWholeOnTheNextOne)
{
    qorntest::runInNetnsResolving(
        [] {
            FakeHub hub;
            // After the acknowledgement the hub does not read for 300 ms and then closes, which
            // leaves the daemon with a message partly written.
            hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::pause(300),
                         FakeHub::close()});
            ASSERT_TRUE(hub.start());
            LoopRig r;
            ASSERT_TRUE(r.start());
            // Larger than what the two socket buffers can hold.
            const std::string payload = iodtest::pattern(12 << 20, 2);
            NmMsg m = iodtest::hubRequest(8201, payload);
            ASSERT_EQ(A::enqueueOut(r.d, m), 0);
            ASSERT_TRUE(r.turnUntil([&] { return hub.received(1).size() == 2; }, 30000))
                << hub.connections();
            // The hub counts whole frames, so the cut message does not show here.
            EXPECT_EQ(hub.received(0).size(), 1u); // the registration only
            const HubFrame f = hub.received(1)[1];
            EXPECT_EQ(f.command, APPL_QUERY);
            EXPECT_EQ(f.sequence, 8201);
            // 12 << 20 is 12582912 bytes. If the daemon had gone on from where the first link
            // broke, the hub would have met payload bytes where it expects a header, and neither
            // this length nor the sequence would be right.
            EXPECT_EQ(f.payload_bytes, 12 << 20);
            EXPECT_TRUE(f.payload == payload);
            EXPECT_EQ(A::queued(r.d, A::outQueue(r.d)), 0);
        },
        120);
}

// The registration inside the loop fails: every descriptor of the array is
// closed and the loop ends.
TEST(QorniodHubEntry, FailedRegistrationClosesEveryPolledDescriptor)
{
    qorntest::runInNetnsResolving([] {
        FakeHub hub;
        // The first plan lets the daemon start and then drops it. The four after it read the
        // registration and close without an answer, so every attempt made inside the loop fails. A
        // connection beyond the plans would be acknowledged, and the loop would carry on.
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::close()});
        for (int i = 0; i < 4; ++i)
            hub.addPlan({FakeHub::readFrame(), FakeHub::close()});
        ASSERT_TRUE(hub.start());
        // Failed attempts are 60 s apart on the daemon's clock; at 1000 times the speed that is 60
        // ms. The clock must be in place before the loop begins to register again.
        qorntest::ScopedScaledClock clock(1000.0);
        LoopRig r;
        ASSERT_TRUE(r.start());
        // Saved because the daemon sets its fields to -1 when it gives up, and the numbers are
        // needed to ask whether the descriptors were really closed.
        const int listen = A::listenFd(r.d);
        const int client = r.client[0];
        int rc = 0;
        // The lost link and the failed registration may fall in different passes, so the loop is
        // turned until it reports its end. Twenty passes are a bound, not an expected number.
        for (int pass = 0; pass < 20 && rc == 0; ++pass)
            rc = A::pollOnce(r.d);
        EXPECT_EQ(rc, -1);
        // 4294967295 is -1 printed as an unsigned 32-bit number: the hub's descriptor was already
        // cleared when the line was written.
        EXPECT_TRUE(r.traced("Qorniod::main: socket fatal error on qornd=4294967295. exit."));
        EXPECT_TRUE(A::pollFds(r.d).empty());
        EXPECT_EQ(A::listenFd(r.d), -1);
        EXPECT_EQ(A::qorndFd(r.d), -1);
        EXPECT_FALSE(isOpen(listen));
        EXPECT_FALSE(isOpen(client));
        // The loop has closed this end, so the rig must not close it again. The other end was not
        // in the array and is still the rig's to close.
        r.client[0] = -1;
    });
}

// ---- The listening socket ---------------------------------------------------------

TEST(QorniodListen, ErrorOnTheListeningSocketReplacesItInPlace)
{
    qorntest::runInNetnsResolving([] {
        FakeHub hub;
        ASSERT_TRUE(hub.start());
        LoopRig r;
        ASSERT_TRUE(r.start());
        // The inode identifies the socket itself. The replacement may get the descriptor number of
        // the one it replaces, so comparing numbers would not show a change.
        struct stat before{};
        ASSERT_EQ(fstat(A::listenFd(r.d), &before), 0);
        // A listening socket shut down for reading reports a hang-up.
        shutdown(A::listenFd(r.d), SHUT_RD);
        // The first such line comes from start(), the second from the replacement.
        ASSERT_TRUE(r.turnUntil([&] {
            return linesWith(r.trace(), "Qorniod::listenClients: listen socket fd =") == 2;
        }));
        const auto fds = A::pollFds(r.d);
        ASSERT_EQ(fds.size(), 3u);
        EXPECT_EQ(fds[0], A::listenFd(r.d));
        struct stat after{};
        ASSERT_EQ(fstat(A::listenFd(r.d), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);

        // A full exchange with a client shows that the new socket is listening and polled, not
        // merely present in the array.
        const int c = qorntest::connectLoopback(9295);
        ASSERT_GE(c, 0);
        ASSERT_TRUE(qorntest::writeAll(c, iodtest::refusedLine()));
        ASSERT_TRUE(r.turnUntil([&] { return r.traced("Qorniod::main: New client on listen_socket"); }));
        bool ended = false;
        EXPECT_TRUE(iodtest::readToEnd(c, 5000, &ended) == iodtest::refusedAnswer());
        EXPECT_TRUE(ended);
        close(c);
    });
}

// Port 9295 held by another process: a failed bind every 30 s, ten on one
// socket, then a fresh socket; once the port is free the loop starts.
TEST(QorniodListen, TakenPortIsRetriedWithFreshSockets)
{
    qorntest::runInNetnsResolving(
        [] {
            ScratchRoot root;
            // The holder: a plain bound socket.
            int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(9295);
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

            // A gate for the child: it waits on this pipe until strace is attached, so that its
            // first socket and bind calls are recorded too.
            int go[2];
            ASSERT_EQ(pipe(go), 0);
            DaemonChild iod;
            ASSERT_TRUE(iod.start(100.0, {}, [&] {
                // A forked child shares the bound socket, and the port stays taken until both
                // copies are closed. With this one left open the test could not free the port
                // later on.
                close(holder); // the port is the test's to free
                // With its own copy of the write end closed, the child sees the end of the pipe if
                // the test gives up early, and leaves with 99 instead of waiting for ever.
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 1)
                    return 99;
                return qorniodProcess();
            }));
            close(go[0]);
            FakeHub hub;
            ASSERT_TRUE(hub.start());

            const std::string straced = root.at("/strace.out");
            qorntest::Proc strace;
            ASSERT_TRUE(strace.start({"/usr/bin/strace", "-f", "-qq", "-e", "trace=socket,bind,close",
                                      "-o", straced, "-p", std::to_string(iod.pid())}));
            // A nonzero TracerPid in the process's status means that strace has attached. That
            // strace itself is running would not be enough.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    std::ifstream st("/proc/" + std::to_string(iod.pid()) + "/status");
                    std::string line;
                    while (std::getline(st, line)) {
                        if (line.compare(0, 10, "TracerPid:") == 0)
                            return std::atoi(line.c_str() + 10) != 0;
                    }
                    return false;
                },
                10000));
            ASSERT_EQ(write(go[1], "g", 1), 1);
            close(go[1]);

            const std::string trace = root.at(IOD_TRACE);
            const std::string failed =
                "Qorniod::listenClients: Failed bind socket to local address. errno=98, "
                "str=Address already in use retry=";
            // The counter restarts with a fresh socket, so a second line with retry 0 means that
            // the first socket was given up and the second has failed once. The port is freed only
            // then.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return linesWith(traceTexts(trace), failed + "0.") == 2; }, 30000))
                << qorntest::readWholeFile(trace);
            close(holder);
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    return linesWith(traceTexts(trace),
                                     "Qorniod::main: start poll on listen_fd and qornd_fd.") == 1;
                },
                30000));

            // Retries 0 to 9 on the first socket, 0 again on the second.
            std::vector<std::string> retries;
            for (const auto& t : traceTexts(trace)) {
                if (t.compare(0, failed.size(), failed) == 0)
                    retries.push_back(t.substr(failed.size()));
            }
            ASSERT_GE(retries.size(), 11u);
            // i % 10 gives 0 to 9 for the first ten lines and 0 again for the eleventh, at i = 10.
            for (size_t i = 0; i < 11; ++i)
                EXPECT_EQ(retries[i], std::to_string(i % 10) + ".");
            // 30 s apart on the daemon's clock, which runs 100 times faster
            // through the delays of strace and a loaded machine too.
            for (double gap : iodtest::gapsOf(iodtest::stampsOf(trace, failed))) {
                // Slightly below 30 to allow for the precision of the stamps. The upper bound
                // leaves 60 s of the daemon's time for delays, which at 100 times the speed is 0.6
                // s of real time.
                EXPECT_GE(gap, 29.9);
                EXPECT_LT(gap, 90.0);
            }

            // The system calls: eleven failed binds of the first socket, its
            // close, a new socket, and binds of that one.
            iod.signal(SIGTERM);
            int status = 0;
            // The daemon's end also ends strace, so after both waits the recorded calls are
            // complete.
            ASSERT_TRUE(iod.wait(status, 5000));
            ASSERT_TRUE(strace.wait(status, 5000));
            std::istringstream calls(qorntest::readWholeFile(straced));
            std::string line;
            int first = -1, second = -1;
            int first_failures = 0;
            bool closed_first = false;
            while (std::getline(calls, line)) {
                long long fd = -1;
                if (line.find("bind(") != std::string::npos &&
                    line.find("htons(9295)") != std::string::npos &&
                    qorntest::intAfter(line, "bind(", fd)) {
                    if (first < 0)
                        first = static_cast<int>(fd);
                    // Binds count for the first socket only until its close, because the next
                    // socket may be given the same number.
                    if (fd == first && !closed_first)
                        first_failures += line.find("EADDRINUSE") != std::string::npos ? 1 : 0;
                } else if (first >= 0 && !closed_first &&
                           line.find("close(" + std::to_string(first) + ")") != std::string::npos) {
                    closed_first = true;
                } else if (closed_first && second < 0 && line.find("socket(AF_INET") != std::string::npos) {
                    // The descriptor is what the call returned, so it is read after the closing
                    // parenthesis and the equals sign, not from the arguments.
                    qorntest::intAfter(line, ") = ", fd);
                    second = static_cast<int>(fd);
                }
            }
            // One more than the ten retries traced for this socket: the last failed bind leads to
            // its close, not to another retry line.
            EXPECT_EQ(first_failures, 11);
            EXPECT_TRUE(closed_first);
            // Not compared with the first, whose number was free again by then.
            EXPECT_GE(second, 0);
        },
        120);
}

// ---- Waiting -----------------------------------------------------------------------

// Idle, the loop waits 1000 ms at a time in poll and writes nothing.
TEST(QorniodWaiting, IdleLoopWaitsASecondPerPollAndTracesNothing)
{
    qorntest::runInNetnsResolving([] {
        ScratchRoot root;
        FakeHub hub;
        ASSERT_TRUE(hub.start());
        qorntest::IodProcess iod;
        ASSERT_TRUE(iod.start(BIN, root.path()));
        ASSERT_TRUE(iod.waitRunning(10000));
        ASSERT_TRUE(iod.waitTrace("QorniodQorndThr: Waitig on queue", 5000));
        ASSERT_TRUE(iod.waitTrace("Qorniod::process_timed_op_thr: run forever", 5000));
        // The third of three waits for the workers' own start-up lines. A line still to come would
        // otherwise land after the copy taken below and look like tracing by an idle loop.
        ASSERT_TRUE(qorntest::waitUntil(
            [&] { return iod.trace().find("wait for nm signal.") != std::string::npos; }, 5000));
        const std::string before = iod.trace();

        const std::string straced = root.at("/strace.out");
        qorntest::Proc strace;
        ASSERT_TRUE(strace.start({"/usr/bin/strace", "-f", "-qq", "-e", "trace=poll", "-o",
                                  straced, "-p", std::to_string(iod.proc().pid())}));
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                return qorntest::countOccurrences(qorntest::readWholeFile(straced),
                                                  "= 0 (Timeout)") >= 2;
            },
            10000));
        // An interrupt makes strace let go of the daemon, which runs on, so its trace can still be
        // compared below.
        strace.signal(SIGINT);
        int status = 0;
        strace.wait(status, 5000);
        const std::string calls = qorntest::readWholeFile(straced);
        std::istringstream lines(calls);
        std::string line;
        int polls = 0;
        while (std::getline(lines, line)) {
            // While following several threads strace may split a call in two. The arguments are in
            // the first half, so the resumed half is passed over and the call is counted once.
            if (line.find("poll([") == std::string::npos || line.find("resumed") != std::string::npos)
                continue;
            ++polls;
            // Two entries, the listening socket and the hub, and a timeout of 1000 ms.
            EXPECT_NE(line.find("], 2, 1000"), std::string::npos) << line;
        }
        EXPECT_GE(polls, 2) << calls;
        EXPECT_EQ(iod.trace(), before);
    });
}

// While registration takes minutes (hub absent, then started), the
// hub-message worker waits once instead of spinning.
TEST(QorniodWaiting, LongRegistrationDoesNotSpinTheWorker)
{
    qorntest::runInNetnsResolving(
        [] {
            ScratchRoot root;
            DaemonChild iod;
            ASSERT_TRUE(iod.start(100.0));
            const std::string trace = root.at(IOD_TRACE);
            // Two attempts fail, 60 s apart; the hub comes for the third.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return linesWith(traceTexts(trace), "plugin-type=5, retry=4: loop=1.") == 1; },
                10000));
            FakeHub hub;
            ASSERT_TRUE(hub.start());
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    return linesWith(traceTexts(trace),
                                     "Qorniod::main: start poll on listen_fd and qornd_fd.") == 1;
                },
                10000));
            const auto texts = traceTexts(trace);
            EXPECT_EQ(linesWith(texts, "plugin-type=5, retry=4: loop=2."), 1u);
            // The worker writes this line when it begins to wait. One that kept waking during the
            // registration would have written it again and again.
            EXPECT_EQ(linesWith(texts, "QorniodQorndThr: Waitig on queue"), 1u);
            // CPU time in clock ticks since the child began; at the usual 100 a second, 30 are 0.3
            // s.
            EXPECT_LT(qorntest::cpuTicks(iod.pid()), 30);
        },
        60);
}

// A hub that takes nothing more: over 10 s the loop uses almost no CPU.
TEST(QorniodWaiting, HubThatStopsReadingCostsNoCpu)
{
    qorntest::runInNetnsResolving(
        [] {
            ScratchRoot root;
            // Forked before the hub's threads exist.
            DaemonChild iod;
            // The child is held until release(), by which time the hub is listening. The clock
            // runs at normal speed, so the loop's timeouts keep their real length during the
            // measurement. The distinct return codes tell a failed start from an end of the loop.
            ASSERT_TRUE(iod.startHeld(1.0, {}, [] {
                Qorniod d;
                if (d.registerQorn() != NM_SUCCESS || d.listenClients() != NM_SUCCESS)
                    return 90;
                NmMsg m = iodtest::hubRequest(8301, iodtest::pattern(12 << 20, 3));
                A::enqueueOut(d, m);
                return d.main() == -1 ? 91 : 92;
            }));
            FakeHub hub;
            // After the acknowledgement the hub neither reads nor closes, so the socket buffers
            // fill and the 12 MiB message stays at the head of the queue.
            hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::silent()});
            ASSERT_TRUE(hub.start());
            iod.release();
            const std::string trace = root.at(IOD_TRACE);
            // Measuring starts once output has begun, which leaves the cost of starting and
            // registering out of the sum.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return linesWith(traceTexts(trace), "Qorniod::main: output on socket=") > 0; },
                10000));
            const long long t0 = qorntest::cpuTicks(iod.pid());
            // The window over which CPU time is summed, not a wait for an event.
            std::this_thread::sleep_for(std::chrono::seconds(10));
            const long long used = qorntest::cpuTicks(iod.pid()) - t0;
            // At 100 ticks a second a spinning loop would use close to 1000 in this window; 50 is
            // a twentieth of that.
            EXPECT_LT(used, 50) << "clock ticks over 10 s";
            // The registration alone: the message did not get through, so the loop had output
            // pending for the whole window.
            EXPECT_EQ(hub.received(0).size(), 1u);
        },
        60);
}
