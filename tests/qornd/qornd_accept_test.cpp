// Accepting connections on the real hub: the peer check, what a new local
// connection gets, and descriptors the poll array cannot hold.

#include "HubRig.h"
#include "HostNs.h"
#include "Netns.h"
#include "Proc.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using qorntest::countOccurrences;
using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;
using qorntest::waitUntil;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

struct Rig {
    ScratchRoot root;
    SimProcess sim;
    HubProcess hub;
    bool start()
    {
        return sim.start(BIN, root.path(), SAMPLE) && hub.start(BIN, root.path()) &&
               hub.waitRunning(10000) && sim.waitLog("RECV ", 1, 5000);
    }
    std::string file(const char* name) { return root.path() + "/" + name; }
};

// The open descriptors of process pid, one "fd -> target" line each.
std::string openFds(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::string out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return "(cannot read " + dir + ")\n";
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[256];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        out += std::string(e->d_name) + " -> ";
        out += (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?") + "\n";
    }
    closedir(d);
    return out;
}

} // namespace

TEST(QorndAccept, ForeignPeerIsClosedAtOnceLocalPeerIsKeptAndToldNothing)
{
    runInNetnsResolving([] {
        Rig rig;
        ASSERT_TRUE(rig.start());
        const size_t before = rig.hub.trace().size();

        // From another address than the one it reached: not this console.
        FakePlugin foreign;
        ASSERT_TRUE(foreign.start(BIN, {"--bind", "127.0.0.2"}, rig.file("foreign.rec")));
        ASSERT_TRUE(waitUntil(
            [&] {
                return qorntest::readWholeFile(foreign.recordPath()).find("CLOSED") !=
                       std::string::npos;
            },
            5000));
        std::string t = rig.hub.trace().substr(before);
        EXPECT_EQ(countOccurrences(t, "ERROR: Connection is not from the local KELM, close socket "
                                      "and continue."),
                  1u);
        EXPECT_EQ(t.find("Accepted new Nm client connection"), std::string::npos) << t;
        EXPECT_EQ(t.find("Adding fd="), std::string::npos) << t;

        // A local one: accepted into the poll list with its buffer, and the
        // hub sends nothing until it registers.
        FakePlugin local;
        ASSERT_TRUE(local.start(BIN, {}, rig.file("local.rec")));
        ASSERT_TRUE(rig.hub.waitTrace("Accepted new Nm client connection, socket=", 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(local.cmd("frames"), "ok frames=0");
        t = rig.hub.trace();
        long long sock = 0;
        ASSERT_TRUE(qorntest::intAfter(t, "Accepted new Nm client connection, socket=", sock));
        EXPECT_NE(t.find("Adding fd=" + std::to_string(sock) + " to poll list. events=0x3B"),
                  std::string::npos);
        // It registers later on the same connection.
        EXPECT_EQ(local.cmd("register type=QORN_EIO"), "ok id=1");
    });
}

TEST(QorndAccept, DescriptorsBeyondThePollArrayAreClosedAndNothingLeaks)
{
    // Beyond the sum of the bounded waits below, so that a stuck step reports
    // what it waited for instead of the whole body being killed.
    const int BODY_BOUND_S = 150;
    runInNetnsResolving([] {
        // Room for the test's 520 sockets and the hub's as many (inherited).
        const rlimit lim{4096, 4096};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
        Rig rig;
        ASSERT_TRUE(rig.start());
        // Until its exchange with the hardware server is over, the hub holds
        // a short-lived socket at each record it tries to hand to the trace
        // daemon; a baseline counted then would never be met again.
        ASSERT_TRUE(rig.hub.waitTrace("QORND_STATE_POLD_STEADY", 20000)) << rig.hub.trace();
        const pid_t hub_pid = rig.hub.proc().pid();
        const int baseline = qorntest::countOpenFds(hub_pid);
        ASSERT_GT(baseline, 0);
        const std::string baseline_fds = openFds(hub_pid);

        std::vector<int> socks;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9294);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Stay within the hub's listen backlog of 15: a connect that finds it
        // full has its SYN dropped and waits a second or more for the retry,
        // and over 520 connects those seconds add up past any bound. No fixed
        // pace keeps within it, as a loaded hub falls behind any pace; so at
        // most 8 connections wait to be accepted at a time, as its trace
        // counts them.
        const std::string accepted_line = "Accepted new Nm client connection";
        size_t accepted = 0;
        for (size_t i = 0; i < 520; ++i) {
            if (i - accepted >= 8) {
                ASSERT_TRUE(waitUntil(
                    [&] {
                        accepted = countOccurrences(rig.hub.trace(), accepted_line);
                        return i - accepted < 8;
                    },
                    30000))
                    << i << " connected, " << accepted << " accepted";
            }
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
            socks.push_back(fd);
        }
        ASSERT_TRUE(rig.hub.waitTrace(accepted_line, 30000, 520));

        const std::string trace = rig.hub.trace();
        const size_t fatal = countOccurrences(trace, "FATAL ERROR: fd=");
        EXPECT_GT(fatal, 0u);
        for (size_t p = trace.find("FATAL ERROR: fd="); p != std::string::npos;
             p = trace.find("FATAL ERROR: fd=", p + 1)) {
            long long fd = 0;
            ASSERT_TRUE(qorntest::intAfter(trace, "FATAL ERROR: fd=", fd, p));
            EXPECT_GE(fd, 512);
            EXPECT_EQ(trace.compare(trace.find(" > ", p), 23, " > POLL_ARRAY_SIZE=512\n"), 0);
        }

        // Exactly those connections were closed by the hub; the others stay.
        // The hub traces before it closes, so an end may still be on its way:
        // wait (bounded) until as many have ended as were traced.
        std::vector<bool> got_end(socks.size(), false);
        size_t ended = 0;
        waitUntil(
            [&] {
                for (size_t i = 0; i < socks.size(); ++i) {
                    char c;
                    if (!got_end[i] && recv(socks[i], &c, 1, MSG_DONTWAIT) == 0) {
                        got_end[i] = true;
                        ++ended;
                    }
                }
                return ended >= fatal;
            },
            30000);
        size_t open = socks.size() - ended;
        EXPECT_EQ(ended, fatal);
        EXPECT_EQ(open, 520 - fatal);
        for (int fd : socks)
            close(fd);
        EXPECT_TRUE(waitUntil([&] { return qorntest::countOpenFds(hub_pid) == baseline; }, 30000))
            << qorntest::countOpenFds(hub_pid) << " open, baseline " << baseline << "\nthen:\n"
            << baseline_fds << "now:\n"
            << openFds(hub_pid);
    }, BODY_BOUND_S);
}

// The hub's frames to a client often leave as a run of small ones: none may
// wait for the client's delayed acknowledgement of the one before.
TEST(QorndAccept, AcceptedSocketsSendSmallFramesAtOnce)
{
    qorntest::runInNetns([] {
        ScratchRoot root;
        qorntest::HubHarness h;
        ASSERT_TRUE(h.listen());
        const int fd = h.connect();
        ASSERT_GE(fd, 0);
        ASSERT_GE(h.hubFd(fd), 0);
        EXPECT_TRUE(qorntest::noDelayOn(h.hubFd(fd)));
    });
}
