// The graphical clients and the real programs: a line by hand through socat
// and through the simulated client, hostile first lines against the real
// qorniod (a megabyte without a zero byte, a client that half-closes), and
// a refresh notice from a plug-in standing for the topology daemon, through
// the real hub and qorniod, down to the bytes a client receives and the
// coalescing window.

#include "FakeHub.h"
#include "GuiTestClient.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "qorniod_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using iodtest::BIN;
using iodtest::guiClient;
using qorntest::FakeHub;
using qorntest::GuiTestClient;
using qorntest::IodProcess;
using qorntest::Proc;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;

namespace {

using steady = std::chrono::steady_clock;

const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

double secondsSince(steady::time_point t0)
{
    return std::chrono::duration<double>(steady::now() - t0).count();
}

// A status line value of /proc/PID/status in kB ("VmHWM:" ...), -1 when
// missing.
long statusKb(pid_t pid, const std::string& key)
{
    std::ifstream st("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(st, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    }
    return -1;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

} // namespace

TEST(QorniodGuiEndToEnd, RegistrationByHandAndHostileFirstLines)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        FakeHub hub;
        ASSERT_TRUE(hub.start());
        IodProcess iod;
        ASSERT_TRUE(iod.start(BIN, root.path()));
        ASSERT_TRUE(iod.waitRunning(10000)) << iod.trace();

        // By hand: socat sends the line, ends its side, and prints the answer.
        int rc = 0;
        const std::string answer = qorntest::runCommand(
            "printf 'REGISTER_TOPOLOGY\\0' | socat -t 60 - TCP:127.0.0.1:9295 | tr '\\0' '\\n'",
            &rc);
        EXPECT_EQ(answer, "ok 1\n");
        EXPECT_EQ(rc, 0);

        int status = 0;
        auto out = guiClient({"--line", "REGISTER_TOPOLOGY", "--count", "1"}, status);
        EXPECT_EQ(iodtest::guiTexts(out), std::vector<std::string>{"ok 1"});
        EXPECT_TRUE(exitedWith(status, 0)) << qorntest::describeStatus(status);

        // A megabyte without a zero byte: "fail 1" once the cap is passed,
        // and the daemon's memory does not grow with it.
        const pid_t pid = iod.proc().pid();
        const long hwm0 = statusKb(pid, "VmHWM:");
        for (int i = 0; i < 3; ++i) {
            const auto t0 = steady::now();
            out = guiClient({"--size", "1048576", "--no-zero", "--timeout", "15"}, status);
            EXPECT_EQ(iodtest::guiTexts(out), std::vector<std::string>{"fail 1"});
            EXPECT_LT(secondsSince(t0), 5.0);
        }
        EXPECT_LT(statusKb(pid, "VmHWM:") - hwm0, 1024) << "kB more at the peak";
        EXPECT_TRUE(iod.waitTrace("IoCmd::receive: line longer than 4096 bytes - refused.", 1000, 3));

        // A client that half-closes before its zero byte: "fail 1" at once,
        // and no CPU burnt on it.
        const long long ticks0 = qorntest::cpuTicks(pid);
        for (int i = 0; i < 5; ++i) {
            const auto t0 = steady::now();
            out = guiClient({"--line", "REGISTER_TOPOLOGY", "--no-zero", "--half-close"}, status);
            EXPECT_EQ(iodtest::guiTexts(out), std::vector<std::string>{"fail 1"});
            EXPECT_LT(secondsSince(t0), 2.0);
        }
        EXPECT_LT(qorntest::cpuTicks(pid) - ticks0, 50);

        // Not from the local address: closed unanswered.
        out = guiClient({"--line", "REGISTER_TOPOLOGY", "--bind", "127.0.0.2"}, status);
        EXPECT_TRUE(iodtest::guiTexts(out).empty());
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().compare(0, 7, "CLOSED "), 0) << out.back();

        iod.proc().signal(SIGTERM);
        ASSERT_TRUE(iod.proc().wait(status, 5000));
        EXPECT_TRUE(exitedWith(status, 0));
    });
}

// The simulated client against a scripted peer: what it prints, and what
// its check finds.
TEST(QorniodGuiEndToEnd, SimulatedClientPrintsAndChecksEveryLine)
{
    runInNetnsResolving([] {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(9295);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        std::string registration;
        std::thread peer([&] {
            const int c = accept(listener, nullptr, nullptr);
            char buf[64];
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n > 0)
                registration.assign(buf, static_cast<size_t>(n));
            // A good line, a line run into a cut one, one with odd bytes,
            // statistics, and a line cut short by the end.
            const std::string lines("ok 1\0REFRESH_TOPOLOGY 2\0REFREREFRESH_TOPOLOGY 3\0"
                                    "REFRESH_TOPOLOGY \x01\\\0READ_STATISTICS a b 9\0"
                                    "REFRESH_TOPO",
                                    102);
            qorntest::writeAll(c, lines);
            close(c);
        });
        int status = 0;
        const auto out = guiClient({"--hex", "4e4d 2078 00", "--check"}, status);
        peer.join();
        close(listener);
        EXPECT_TRUE(registration == std::string("NM x\0\0", 6)) << registration.size();
        EXPECT_TRUE(exitedWith(status, 1)) << qorntest::describeStatus(status);
        std::vector<std::string> shown;
        for (const auto& l : out) {
            const size_t ms = l.find(" ms=");
            std::string s = l;
            if (ms != std::string::npos) {
                const size_t after = l.find(' ', ms + 1);
                s = l.substr(0, ms) + (after == std::string::npos ? "" : l.substr(after));
            }
            shown.push_back(s);
        }
        EXPECT_EQ(shown, (std::vector<std::string>{
                             "LINE n=1 text=ok 1", "LINE n=2 text=REFRESH_TOPOLOGY 2",
                             "LINE n=3 text=REFREREFRESH_TOPOLOGY 3", "BAD n=3",
                             "LINE n=4 text=REFRESH_TOPOLOGY \\x01\\x5c", "BAD n=4",
                             "LINE n=5 text=READ_STATISTICS a b 9",
                             "PARTIAL bytes=12 text=REFRESH_TOPO", "CLOSED"}));
    });
}

// The hub rig: the plug-in registered as the topology daemon sends refresh
// notices to destination 0; the hub hands them to qorniod, which writes
// them to its topology client.
TEST(QorniodGuiEndToEnd, RefreshFromTheTopologyDaemonReachesTheClient)
{
    runInNetnsResolving(
        [] {
            ScratchRoot root;
            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
            ASSERT_TRUE(hub.start(BIN, root.path()) && hub.waitRunning(10000));
            IodProcess iod;
            ASSERT_TRUE(iod.start(BIN, root.path()));
            ASSERT_TRUE(iod.waitRunning(10000)) << iod.trace();

            GuiTestClient topo, mng;
            std::string l;
            ASSERT_TRUE(topo.registerAs("REGISTER_TOPOLOGY"));
            ASSERT_TRUE(topo.readLine(l, 5000));
            EXPECT_EQ(l, "ok 1");
            ASSERT_TRUE(mng.registerAs("REGISTER_MANAGEMENT"));
            ASSERT_TRUE(mng.readLine(l, 5000));

            qorntest::FakePlugin plugin;
            ASSERT_TRUE(plugin.start(BIN, {"--type", "QORN_TOPO"}, root.at("/topo.rec")));
            ASSERT_EQ(plugin.cmd("send cmd=NM_ASYNC scmd=REFRESH_TOPO dest=0 seq=5001").compare(0, 2,
                                                                                              "ok"),
                      0);
            ASSERT_TRUE(topo.readLine(l, 10000));
            const auto first = steady::now();
            // Exactly the word, a blank, the number plus one and one zero byte.
            EXPECT_EQ(l, "REFRESH_TOPOLOGY 5002");
            EXPECT_TRUE(topo.partial().empty());

            // Two more within the window: held, the last one sent at its end.
            EXPECT_EQ(plugin.cmd("send cmd=NM_ASYNC scmd=REFRESH_TOPO dest=0 seq=5002").compare(0, 2,
                                                                                              "ok"),
                      0);
            EXPECT_EQ(plugin.cmd("send cmd=NM_ASYNC scmd=REFRESH_TOPO dest=0 seq=5003").compare(0, 2,
                                                                                              "ok"),
                      0);
            EXPECT_FALSE(topo.readLine(l, 10000)); // nothing before the window's end
            ASSERT_TRUE(topo.readLine(l, 10000));
            const double second = secondsSince(first);
            EXPECT_EQ(l, "REFRESH_TOPOLOGY 5004");
            EXPECT_GE(second, 13.5);
            EXPECT_LT(second, 18.0);
            EXPECT_TRUE(iod.waitTrace("QorniodQorndThr: Staying in wait_to_refresh_mode", 5000));
            // The management client was sent nothing.
            EXPECT_FALSE(iodtest::readableWithin(mng.fd(), 100));
            EXPECT_TRUE(hub.trace().find("NM_ASYNC - forward io request seq=5001 to IOD") !=
                        std::string::npos);
        },
        90);
}
