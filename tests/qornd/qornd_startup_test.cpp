// The hub as a program: start-up against the simulated hardware server, its
// listening socket, the first registration, the trace, its records to the
// trace-logging port, and the ways it ends (signals, a failed poll, a lost
// hardware-server link, no hardware server, a port held by someone else).

#include "FakeClock.h"
#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"
#include "TraceRecordSink.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using qorntest::countOccurrences;
using qorntest::describeStatus;
using qorntest::HubFrame;
using qorntest::HubProcess;
using qorntest::le32;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;
using qorntest::TraceRecordSink;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

std::string recordText(const trace_rec_t& r)
{
    const char* m = r.tracerec.trace_msg;
    return std::string(m, strnlen(m, sizeof r.tracerec.trace_msg));
}

int connectHub() { return qorntest::connectLoopback(9294); }

std::string hexOf(const std::string& b) { return hexbytes::toPlainHex(b); }

// Lines of the trace that carry a prefix: time, application name, method,
// file:line and revision. The application field is empty for the hub's own
// lines and for every library line written under the hub's name; only the
// trace writer's header line and the hardware-server message dumps (whose
// callers name them, e.g. "enqueuePoldOut") carry a name there.
void expectEmptyApplicationNames(const std::string& trace)
{
    int checked = 0;
    for (const auto& l : qorntest::traceLines(trace)) {
        if (l.file == "NmTrace.cpp" || l.file == "PoldMsg")
            continue;
        EXPECT_EQ(l.appl, "") << l.method << " " << l.file << ":" << l.line << " " << l.text;
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

struct Rig {
    ScratchRoot root;
    SimProcess sim;
    HubProcess hub;
    bool start(const std::vector<std::string>& env = {})
    {
        return sim.start(BIN, root.path(), SAMPLE) && hub.start(BIN, root.path(), {}, env) &&
               hub.waitRunning(10000);
    }
};

} // namespace

TEST(QorndStartup, RegistersWithTheHardwareServerListensAndAcknowledges)
{
    runInNetnsResolving([] {
        TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Rig rig;
        ASSERT_TRUE(rig.start()) << rig.hub.trace();

        // The first request the hardware server sees is the 46-byte notice
        // registration with the fixed correlator and the hub's mask.
        ASSERT_TRUE(rig.sim.waitLog("RECV ", 1, 5000));
        const std::string first = rig.sim.logLines("RECV ")[0];
        EXPECT_NE(first.find("mjr=0x20 mnr=0x40 len=16 "), std::string::npos) << first;
        EXPECT_NE(first.find("corr=07b20100000000000000000000000000"), std::string::npos) << first;
        EXPECT_NE(first.find("mask=0x000c0000"), std::string::npos) << first;

        // Listening on every address with a backlog of 15.
        const std::string ss = qorntest::runCommand("ss -ltnH 'sport = :9294'");
        std::istringstream fields(ss);
        std::string state, recvq, sendq, local;
        fields >> state >> recvq >> sendq >> local;
        EXPECT_EQ(state, "LISTEN") << ss;
        EXPECT_EQ(sendq, "15") << ss;
        EXPECT_EQ(local, "0.0.0.0:9294") << ss;

        // A command-line client's REGISTER, answered with exactly its reply.
        int fd = connectHub();
        ASSERT_GE(fd, 0);
        const std::string reg = HubFrame::make(NEW_PLUGIN, REGISTER, 5, 0, 0, SEND,
                                               le32(QORN_EIO))
                                    .encode();
        ASSERT_TRUE(qorntest::writeAll(fd, reg));
        char buf[64];
        const size_t got = qorntest::readExact(fd, buf, 28, 5000);
        EXPECT_EQ(hexOf(std::string(buf, got)),
                  "04000000" "02000000" "05000000" "01000000" "01000000" "04000000" "00000000");
        EXPECT_EQ(qorntest::readExact(fd, buf, 1, 200), 0u) << "nothing after the acknowledgement";
        close(fd);

        // SIGTERM: its lines and exit status 15.
        rig.hub.proc().signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(rig.hub.proc().wait(status, 10000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 15) << describeStatus(status);

        const std::string trace = rig.hub.trace();
        EXPECT_EQ(countOccurrences(trace, "Starting QORND.\n"), 1u);
        EXPECT_EQ(countOccurrences(trace, "Caught fatal signal 15, Terminated, exiting\n"), 1u);
        EXPECT_EQ(countOccurrences(trace, "Debug data: "), 4u);
        expectEmptyApplicationNames(trace);

        ASSERT_TRUE(sink.waitForRecords(1, 5s));
        bool start_seen = false;
        for (const auto& r : sink.records()) {
            if (recordText(r) == "main: start.") {
                start_seen = true;
                EXPECT_EQ(std::string(r.tracerec.appl_name), "QORND");
                EXPECT_EQ(std::string(r.tracerec.file_name), "QorndMain");
                EXPECT_EQ(r.tracerec.detail_level, 1u);
            }
        }
        EXPECT_TRUE(start_seen);
    });
}

TEST(QorndStartup, FailedPollEndsTheLoopWithStatus255AndTheFinalRecord)
{
    runInNetnsResolving([] {
        TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Rig rig;
        // A sanitizer build's leak check at exit needs descriptors the test
        // takes away; the exit status is what is tested here.
        ASSERT_TRUE(rig.start({"ASAN_OPTIONS=detect_leaks=0"}));
        ASSERT_TRUE(rig.sim.waitLog("RECV ", 1, 5000));
        int fd = connectHub();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rig.hub.waitTrace("Accepted new Nm client connection", 5000));

        // Fewer descriptors allowed than poll is given: poll fails with EINVAL
        // at its next call, which a new connection brings about.
        const rlimit low{3, 3};
        ASSERT_EQ(prlimit(rig.hub.proc().pid(), RLIMIT_NOFILE, &low, nullptr), 0);
        int poke = connectHub();
        int status = 0;
        ASSERT_TRUE(rig.hub.proc().wait(status, 10000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << describeStatus(status);
        if (poke >= 0)
            close(poke);
        close(fd);

        const std::string trace = rig.hub.trace();
        EXPECT_NE(trace.find("Poll failed. Exit. errno=22 "), std::string::npos);
        // The object was destroyed: its summary and the closing of sockets.
        // (The device list may or may not have come from the hardware
        // server by then: its request no longer waits for a delayed
        // acknowledgement.)
        const size_t summary = trace.find(", nclnts=0, nm-incomplete=1");
        EXPECT_NE(summary, std::string::npos) << trace;
        EXPECT_NE(trace.rfind(" ndevs=", summary), std::string::npos) << trace;
        EXPECT_NE(trace.find("Close NM plugin clients sockets."), std::string::npos);

        // The final record is the last one the hub sends; it may still be on
        // its way when the process has ended.
        std::vector<std::string> texts;
        for (int i = 0; i < 500; ++i) {
            texts.clear();
            for (const auto& r : sink.records())
                texts.push_back(recordText(r));
            if (!texts.empty() && texts.back().compare(0, 5, "main:") == 0 && texts.size() > 1)
                break;
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts.front(), "main: start.");
        EXPECT_EQ(texts.back(), "main: done. rc=4294967295.");
    });
}

TEST(QorndStartup, LostHardwareServerLinkEndsTheHubToBeRestarted)
{
    runInNetnsResolving([] {
        Rig rig;
        ASSERT_TRUE(rig.start());
        ASSERT_TRUE(rig.sim.waitLog("RECV ", 1, 5000));
        ASSERT_EQ(rig.sim.control("quit"), "ok");
        int status = 0;
        ASSERT_TRUE(rig.hub.proc().wait(status, 10000));
        ASSERT_TRUE(WIFEXITED(status)) << describeStatus(status);
        const int code = WEXITSTATUS(status);
        EXPECT_TRUE(code == 3 || code == 4) << code;
        const std::string want = "FATAL ERROR: POLD socket closed, exitting to restart. exit(" +
                                 std::to_string(code) + ").";
        EXPECT_EQ(countOccurrences(rig.hub.trace(), want), 1u) << rig.hub.trace();
    });
}

TEST(QorndStartup, PortHeldElsewhereIsRetriedUntilFreedThenSigsegvAborts)
{
    runInNetnsResolving([] {
        int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9294);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(holder, 1), 0);

        ScratchRoot root;
        SimProcess sim;
        HubProcess hub;
        ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
        ASSERT_TRUE(hub.start(BIN, root.path()));
        // About one bind attempt a second, and the hub stays.
        ASSERT_TRUE(hub.waitTrace("Could not bind local address. errno=98", 5000, 3));
        EXPECT_TRUE(hub.proc().running());
        EXPECT_EQ(hub.trace().find("listenConnect rc="), std::string::npos);

        close(holder);
        ASSERT_TRUE(hub.waitRunning(5000)) << hub.trace();
        EXPECT_NE(hub.trace().find("listenConnect rc=0, listen_fd="), std::string::npos);
        int fd = connectHub();
        EXPECT_GE(fd, 0);
        ASSERT_TRUE(hub.waitTrace("Accepted new Nm client connection", 5000));

        hub.proc().signal(SIGSEGV);
        int status = 0;
        ASSERT_TRUE(hub.proc().wait(status, 10000));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << describeStatus(status);
        const std::string trace = hub.trace();
        EXPECT_EQ(countOccurrences(trace, "Caught fatal signal 11, Segmentation fault, exiting\n"),
                  1u);
        EXPECT_EQ(countOccurrences(trace, "Debug data: si_signo=11, "), 1u);
        if (fd >= 0)
            close(fd);
    });
}

TEST(QorndStartup, NoHardwareServerEndsStartUpWithCode2AfterFiveCalls)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        qorntest::ScopedFakeClock clock; // the pauses pass at once
        EXPECT_EXIT(
            {
                Qornd q;
                q.init();
                _exit(0);
            },
            ::testing::ExitedWithCode(2), "");
        const std::string trace = qorntest::readFile(root.at("/var/ufra/qorn/NmTrace.Qornd"));
        EXPECT_EQ(countOccurrences(trace, "clientConnect rc=16, pold_fd=-1"), 5u) << trace;
        EXPECT_EQ(countOccurrences(trace, "FATAL ERROR: Could not connect to POLD  after 5 tries.  "
                                          "Exitting."),
                  1u);
        EXPECT_LT(trace.rfind("clientConnect rc=16"), trace.find("FATAL ERROR: Could not connect"));
        EXPECT_EQ(trace.find("Starting QORND."), std::string::npos);
    });
}

TEST(QorndStartup, AcceptsNonBlockingAndChangesTheStubFileWithoutFollowingLinks)
{
    if (system("command -v strace > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    runInNetnsResolving([] {
        ScratchRoot root;
        ASSERT_TRUE(qorntest::writeFile(root.at("/var/ufra/qorn/NmTrace.QornStub"), "x"));
        SimProcess sim;
        HubProcess hub;
        ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
        const std::string log = root.at("/strace.txt");
        ASSERT_TRUE(hub.start(BIN, root.path(),
                              {"/usr/bin/strace", "-f", "-qq", "-o", log, "-e",
                               "trace=openat,open,fchmod,chmod,fchmodat,accept,accept4"}));
        ASSERT_TRUE(hub.waitRunning(15000)) << hub.trace();
        int fd = connectHub();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(hub.waitTrace("Accepted new Nm client connection", 5000));
        close(fd);
        // The hub is strace's child: end it, and strace ends with it.
        const std::string sp = std::to_string(hub.proc().pid());
        const int hub_pid = std::atoi(
            qorntest::readFile("/proc/" + sp + "/task/" + sp + "/children").c_str());
        ASSERT_GT(hub_pid, 0);
        kill(hub_pid, SIGTERM);
        int status = 0;
        ASSERT_TRUE(hub.proc().wait(status, 10000));

        const std::string text = qorntest::readFile(log);
        // strace lines: "PID call(args) = result".
        std::string open_line, chmod_line, accept_line;
        long long stub_fd = -1;
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) {
            if (l.find("NmTrace.QornStub\"") != std::string::npos && l.find("open") != std::string::npos) {
                open_line = l;
                qorntest::intAfter(l, ") = ", stub_fd);
            } else if (l.find(" fchmod(") != std::string::npos) {
                chmod_line = l;
            } else if (l.find(" accept4(") != std::string::npos) {
                accept_line = l;
            }
        }
        EXPECT_NE(open_line.find("O_NOFOLLOW"), std::string::npos) << text;
        EXPECT_NE(open_line.find("O_NONBLOCK"), std::string::npos) << text;
        ASSERT_GE(stub_fd, 0) << text;
        EXPECT_NE(chmod_line.find("fchmod(" + std::to_string(stub_fd) + ", 0777)"),
                  std::string::npos)
            << text;
        EXPECT_NE(chmod_line.find("= 0"), std::string::npos) << text;
        EXPECT_EQ(text.find("chmod(\""), std::string::npos) << "no change by path";
        EXPECT_NE(accept_line.find("SOCK_NONBLOCK"), std::string::npos) << text;
    });
}
