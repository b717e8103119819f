// Graphical clients that stop reading: a line of which nothing could be
// written within the bound leaves the client registered; a line cut
// part-way shuts the client's socket down and the loop removes the client;
// the other clients get every line, each within about the bound. Once with
// a seam that makes one client's socket take exactly so many bytes, and once
// over real sockets whose buffers fill, with a simulated client that checks
// every line it finally reads.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "QorniodSeams.h"
#include "qorniod_client_rig.h"

#include "NmMsgEnums.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using iodtest::BIN;
using iodtest::linesWith;
using iodtest::traceTexts;
using qorntest::GuiTestClient;
using qorntest::runInNetnsResolving;
using A = QorniodTestAccess;

namespace {

using steady = std::chrono::steady_clock;

double secondsSince(steady::time_point t0)
{
    return std::chrono::duration<double>(steady::now() - t0).count();
}

struct Rig : iodtest::ClientRig {
    // Three topology clients; the daemon's socket of the second.
    int threeClients(GuiTestClient& a, GuiTestClient& b, GuiTestClient& c)
    {
        const int fb = reg(a) >= 0 ? reg(b) : -1;
        return fb >= 0 && reg(c) >= 0 ? fb : -1;
    }
    std::vector<int> topologySockets() { return sockets(IoClient::TYPE_TOPOLOGY); }
};

// The socket the seam slows: it takes `allowance` more bytes, then nothing.
int slow_fd = -1;
int allowance = 0;
ssize_t slowSocket(int fd, const void* buf, size_t len, int flags)
{
    if (fd != slow_fd)
        return ::send(fd, buf, len, flags);
    if (allowance <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a full socket's wait
        errno = EAGAIN;
        return -1;
    }
    const ssize_t w = ::send(fd, buf, std::min(len, static_cast<size_t>(allowance)), flags);
    if (w > 0)
        allowance -= static_cast<int>(w);
    return w;
}

struct SlowSeam {
    SlowSeam(int fd, int bytes)
    {
        slow_fd = fd;
        allowance = bytes;
        qorniodSeams().client_send = slowSocket;
    }
    ~SlowSeam() { qorniodSeams().client_send = nullptr; }
};

bool writeSysctl(const std::string& name, const std::string& value)
{
    std::ofstream f("/proc/sys/" + name);
    f << value;
    return static_cast<bool>(f);
}

} // namespace

TEST(QorniodSlowClient, LineCutAtTheBoundRemovesTheClient)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        GuiTestClient a, b, c;
        const int fb = r.threeClients(a, b, c);
        ASSERT_GE(fb, 0);
        {
            SlowSeam seam(fb, 7);
            const auto t0 = steady::now();
            EXPECT_EQ(A::multicast(r.d, REFRESH_TOPO, 41, 0, ""), 0);
            EXPECT_GE(secondsSince(t0), 9.5);
        }
        EXPECT_TRUE(r.traced("IoCmd::send: line cut after 7 of 20 bytes on socket=" +
                             std::to_string(fb) + " - shut down."));
        EXPECT_TRUE(r.traced("multicast client socket" + std::to_string(fb) + ", seq=41. rc=1"));
        std::string l;
        ASSERT_TRUE(a.readLine(l, 1000));
        EXPECT_EQ(l, "REFRESH_TOPOLOGY 42");
        ASSERT_TRUE(c.readLine(l, 1000));
        EXPECT_EQ(l, "REFRESH_TOPOLOGY 42");

        // The loop sees the hang-up and removes the client.
        ASSERT_TRUE(r.turnUntil([&] { return r.topologySockets().size() == 2; }));
        EXPECT_TRUE(r.traced("Qorniod::main: lost client socket=" + std::to_string(fb)));
        // The cut line's part, then the end: never another line after it.
        EXPECT_FALSE(b.readLine(l, 2000));
        EXPECT_TRUE(b.ended());
        EXPECT_EQ(b.partial(), "REFRESH");

        const auto t1 = steady::now();
        EXPECT_EQ(A::multicast(r.d, REFRESH_TOPO, 43, 0, ""), 0);
        EXPECT_LT(secondsSince(t1), 1.0);
        ASSERT_TRUE(a.readLine(l, 1000));
        EXPECT_EQ(l, "REFRESH_TOPOLOGY 44");
        ASSERT_TRUE(c.readLine(l, 1000));
        EXPECT_EQ(l, "REFRESH_TOPOLOGY 44");
    });
}

TEST(QorniodSlowClient, LineOfWhichNothingWasWrittenLeavesTheClientRegistered)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        GuiTestClient a, b, c;
        const int fb = r.threeClients(a, b, c);
        ASSERT_GE(fb, 0);
        {
            SlowSeam seam(fb, 0);
            EXPECT_EQ(A::multicast(r.d, REFRESH_TOPO, 41, 0, ""), 0);
        }
        EXPECT_TRUE(r.traced("multicast client socket" + std::to_string(fb) + ", seq=41. rc=1"));
        EXPECT_FALSE(r.traced("line cut after"));
        std::string l;
        ASSERT_TRUE(c.readLine(l, 1000));
        EXPECT_EQ(l, "REFRESH_TOPOLOGY 42");
        // Nothing happened on its socket: the loop keeps it.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(A::pollOnce(r.d), 0);
        EXPECT_EQ(r.topologySockets().size(), 3u);
        // Its stream is whole: the next line arrives as it was written.
        EXPECT_EQ(A::multicast(r.d, REFRESH_TOPO, 43, 0, ""), 0);
        ASSERT_TRUE(b.readLine(l, 1000));
        EXPECT_EQ(l, "REFRESH_TOPOLOGY 44");
        EXPECT_TRUE(b.partial().empty());
    });
}

// Real sockets with small buffers: the second of three clients stops
// reading until its buffers are full; the others keep reading.
TEST(QorniodSlowClient, StuckClientOverRealSockets)
{
    runInNetnsResolving(
        [] {
            // Small buffers in this namespace, so a few hundred lines fill them.
            ASSERT_TRUE(writeSysctl("net/ipv4/tcp_rmem", "4096 4096 4096"));
            ASSERT_TRUE(writeSysctl("net/ipv4/tcp_wmem", "4096 4096 4096"));
            Rig r;
            ASSERT_TRUE(r.start());
            std::atomic<bool> stop{false};
            std::thread loop([&] {
                while (!stop.load())
                    ASSERT_EQ(A::pollOnce(r.d), 0);
            });
            struct Stop {
                std::atomic<bool>& s;
                std::thread& t;
                ~Stop()
                {
                    s = true;
                    t.join();
                }
            } stopper{stop, loop};

            GuiTestClient a, c;
            std::string l;
            ASSERT_TRUE(a.registerAs("REGISTER_TOPOLOGY"));
            ASSERT_TRUE(a.readLine(l, 5000) && l == "ok 1");
            const std::string record = r.root.path() + "/stuck.rec";
            qorntest::Proc stuck;
            ASSERT_TRUE(stuck.start({BIN + "/sim/gui_client", "--line", "REGISTER_TOPOLOGY",
                                     "--stop-reading-after", "1", "--timeout", "100", "--check",
                                     "--record", record}));
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return qorntest::readWholeFile(record).find("text=ok 1") != std::string::npos; },
                5000));
            ASSERT_TRUE(c.registerAs("REGISTER_TOPOLOGY"));
            ASSERT_TRUE(c.readLine(l, 5000) && l == "ok 1");
            const std::vector<int> fds = r.topologySockets();
            ASSERT_EQ(fds.size(), 3u);
            const int fb = fds[1];

            // The readers note when each line came.
            struct Got {
                std::vector<int> numbers;
                std::vector<steady::time_point> at;
            };
            Got got_a, got_c;
            std::atomic<int> last_sent{0};
            auto reader = [&](GuiTestClient& cl, Got& g) {
                std::string line;
                while (cl.readLine(line, 40000)) {
                    g.numbers.push_back(std::atoi(line.substr(line.find(' ') + 1).c_str()));
                    g.at.push_back(steady::now());
                    if (g.numbers.back() == -1)
                        break;
                }
            };
            std::thread ra([&] { reader(a, got_a); });
            std::thread rc([&] { reader(c, got_c); });

            // The worker's part: lines until one took about the bound, then
            // one more.
            std::vector<steady::time_point> started;
            int after_stall = -1;
            for (int seq = 1; seq < 100000 && after_stall != 0; ++seq) {
                started.push_back(steady::now());
                EXPECT_EQ(A::multicast(r.d, REFRESH_TOPO, seq, 0, ""), 0);
                last_sent = seq;
                if (after_stall > 0)
                    --after_stall;
                else if (after_stall < 0 && secondsSince(started.back()) > 5.0)
                    after_stall = 1;
            }
            ASSERT_EQ(after_stall, 0) << "the stuck client's buffers never filled";
            const int n = last_sent.load();
            A::multicast(r.d, REFRESH_TOPO, -2, 0, ""); // the readers' end: number -1
            ra.join();
            rc.join();

            // The others got every line, in order, each within about the bound.
            for (const Got* g : {&got_a, &got_c}) {
                ASSERT_EQ(g->numbers.size(), static_cast<size_t>(n) + 1);
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(g->numbers[i], i + 2);
                    EXPECT_LT(std::chrono::duration<double>(g->at[i] - started[i]).count(), 11.5)
                        << "line " << i + 2;
                }
            }

            // The stuck one: cut and removed, or left registered with
            // nothing of the line written.
            const bool cut = r.traced("IoCmd::send: line cut after ") &&
                             r.traced(" bytes on socket=" + std::to_string(fb) + " - shut down.");
            EXPECT_TRUE(r.traced("multicast client socket" + std::to_string(fb) + ", seq="));
            if (cut) {
                ASSERT_TRUE(qorntest::waitUntil([&] { return r.topologySockets().size() == 2; },
                                                5000));
                EXPECT_TRUE(r.traced("Qorniod::main: lost client socket=" + std::to_string(fb)));
            } else {
                EXPECT_EQ(r.topologySockets().size(), 3u);
            }

            // Read at last, its stream holds whole lines only: "ok 1", then
            // the refresh lines in order, and a cut line's part at the end.
            stuck.signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(stuck.wait(status, 30000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << qorntest::describeStatus(status) << "\n"
                << qorntest::readWholeFile(record);
            const auto rec = qorntest::fileLines(record);
            int expect = 1;
            bool closed = false;
            for (const auto& line : rec) {
                EXPECT_EQ(line.find("BAD "), std::string::npos) << line;
                if (line.compare(0, 5, "LINE ") == 0) {
                    const std::string text = line.substr(line.find("text=") + 5);
                    EXPECT_EQ(text, expect == 1 ? "ok 1"
                                                : "REFRESH_TOPOLOGY " + std::to_string(expect));
                    ++expect;
                }
                closed = closed || line.compare(0, 7, "CLOSED ") == 0;
            }
            EXPECT_GT(expect, 2);
            EXPECT_EQ(closed, cut) << qorntest::readWholeFile(record);
        },
        120);
}
