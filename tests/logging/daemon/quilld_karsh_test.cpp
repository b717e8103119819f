// The trace-logging daemon in its resource-controller mode (the test program
// tests/tools/quilld_karsh sets RUN_KARSH): refused from a plain parent;
// under the fake controller SIGUSR1 is the controller's stop, which here
// advances the debug level, and SIGTERM its cancel, which ends the daemon
// with 253. The handlers only count and post to the main loop, which
// writes their lines and runs the sequences.
#include "HostNs.h"
#include "HubRig.h"
#include "KarshRig.h"
#include "PidNs.h"
#include "Proc.h"
#include "QuilldChild.h"
#include "RecordClient.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace qorntest;

namespace {

const std::string QUILLD_KARSH = QORN_BINARY_DIR "/tests/tools/quilld_karsh";

std::string debugLogPath(const ScratchRoot& r) { return r.at(Quilld::DEBUG_LOG); }
std::vector<std::string> debugLines(const ScratchRoot& r) { return fileLines(debugLogPath(r)); }

size_t countLines(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const std::string& l : lines)
        n += l == text ? 1 : 0;
    return n;
}

bool waitLine(const ScratchRoot& r, const std::string& text, size_t count = 1, int timeout_ms = 20000)
{
    return waitUntil([&] { return countLines(debugLines(r), text) >= count; }, timeout_ms);
}

// The hardware-server simulator, then the daemon under the controller, up
// to "bind successful".
struct KarshQuilld {
    explicit KarshQuilld(const ScratchRoot& r)
        : root(r), ctl(karshmstrPath(), r.at("/karshmstr.out"), {}, {QUILLD_KARSH})
    {
    }
    bool start()
    {
        return ctl.started() && (pid = ctl.childPid()) > 0 && waitLine(root, "bind successful");
    }
    std::string log() const { return readFile(debugLogPath(root)); }

    const ScratchRoot& root;
    KarshController ctl;
    pid_t pid = -1;
};

bool startSim(SimProcess& sim, const ScratchRoot& r)
{
    return sim.start(QORN_BINARY_DIR, r.path(), QORN_SOURCE_DIR "/sim/fabrics/sample.fabric");
}

// Every line naming the controller's stop or cancel is one whole line.
void expectWholeKarshLines(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines) {
        if (l.find("stopkarsh") == std::string::npos)
            continue;
        EXPECT_TRUE(l == "stopkarsh issued" || l == "stopkarsh cancel issued. signal: 15") << l;
    }
}

// The simulator, then the daemon under the controller in a PID namespace
// of the test's network namespace, listening; then body.
void underTheController(const std::function<void(const ScratchRoot&, KarshQuilld&)>& body)
{
    runInNetnsResolving([&] {
        runInPidNs([&] {
            ScratchRoot root;
            SimProcess sim;
            ASSERT_TRUE(startSim(sim, root));
            KarshQuilld q(root);
            ASSERT_TRUE(q.start()) << q.ctl.reports() << q.log();
            body(root, q);
        });
    });
}

// The controller's cancel ends the daemon with 253.
void expectEndsWith253(KarshQuilld& q)
{
    int status = 0;
    ASSERT_TRUE(q.ctl.wait(status)) << q.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 253) << describeStatus(status);
}

} // namespace

TEST(QuilldKarsh, FromAPlainParentTheSetUpRefusesAndEndsWith99)
{
    ScratchRoot root;
    const ProgramRun run = runProgram({QUILLD_KARSH}, {}, "", 20000);
    ASSERT_TRUE(run.finished) << run.err;
    EXPECT_EQ(run.exitCode(), 99);
    const std::string head = "Inside karsh_setup() Inside karsh_setup()  - before socket call "
                             "Inside karsh_setup()  - after socket call "
                             "dae_init: \"DAE_EM_PWRONG_OTHER\", detected in dae_parent.c,1.0 at line ";
    ASSERT_EQ(run.out.compare(0, head.size(), head), 0) << run.out;
    const std::string line = run.out.substr(head.size());
    EXPECT_FALSE(line.empty()) << run.out;
    EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << run.out;
    EXPECT_NE(line[0], '0') << run.out;
}

TEST(QuilldKarsh, StopsAdvanceTheDebugLevelAndTheCancelEndsWith253)
{
    underTheController([](const ScratchRoot& root, KarshQuilld& q) {
        const char* levels[] = {"handler_dump_state_routine: debug level 1",
                                "handler_dump_state_routine: debug level 2",
                                "handler_dump_state_routine: debug OFF"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(levels[i]);
            ASSERT_EQ(kill(q.pid, SIGUSR1), 0);
            ASSERT_TRUE(waitLine(root, levels[i])) << q.log();
            ASSERT_TRUE(waitLine(root, "test: debug level " + std::to_string((i + 1) % 3) +
                                           " sc.stops=" + std::to_string(i + 1) + " sc.cancels=0"))
                << q.log();
            EXPECT_EQ(countLines(debugLines(root), "stopkarsh issued"), static_cast<size_t>(i + 1));
        }
        ASSERT_EQ(kill(q.pid, SIGTERM), 0);
        expectEndsWith253(q);
        const std::vector<std::string> lines = debugLines(root);
        EXPECT_EQ(countLines(lines, "stopkarsh cancel issued. signal: 15"), 1u);
        EXPECT_EQ(countStamped(lines, " handler_sigTerm: exitcode: -3"), 1u) << q.log();
        // SIGINT is ignored in this mode: the sequence goes on to its end.
        EXPECT_EQ(countLines(lines, "handler_sigTerm: deleting Quilld"), 1u) << q.log();
        expectWholeKarshLines(lines);
    });
}

TEST(QuilldKarsh, ABurstOfStopsIsCarriedOutWholeWithoutDeadlock)
{
    underTheController([](const ScratchRoot& root, KarshQuilld& q) {
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(kill(q.pid, SIGUSR1), 0);
        // Signals of one kind may merge; each one taken is carried out,
        // and the loop still answers: the cancel comes after the stops.
        ASSERT_EQ(kill(q.pid, SIGTERM), 0);
        expectEndsWith253(q);
        const std::vector<std::string> lines = debugLines(root);
        const size_t stops = countLines(lines, "stopkarsh issued");
        EXPECT_GE(stops, 1u);
        EXPECT_LE(stops, 200u);
        EXPECT_EQ(countLines(lines, "in handler_dump_state_routine: signal=10"), stops);
        // The last change of level saw every stop counted.
        std::string last;
        for (const std::string& l : lines)
            if (l.compare(0, 18, "test: debug level ") == 0)
                last = l;
        EXPECT_NE(last.find(" sc.stops=" + std::to_string(stops) + " "), std::string::npos) << last;
        EXPECT_EQ(countLines(lines, "stopkarsh cancel issued. signal: 15"), 1u);
        expectWholeKarshLines(lines);
    });
}

TEST(QuilldKarsh, CancelDuringABurstOfRecordsWritesEveryRecordRead)
{
    underTheController([](const ScratchRoot& root, KarshQuilld& q) {
        const int fd = connectFrom(nullptr);
        ASSERT_GE(fd, 0);
        const int records = 400;
        std::thread sender([fd] {
            for (int i = 0; i < records; ++i)
                if (!sendRecord(fd, traceRecordBytes("x", WARNING, "burst " + std::to_string(i))))
                    break;
        });
        const bool some = waitUntil(
            [&] { return countStamped(debugLines(root), " cmd is TRACE_RECORD") >= 30; }, 20000);
        ASSERT_EQ(kill(q.pid, SIGTERM), 0);
        int status = 0;
        const bool ended = q.ctl.wait(status);
        shutdown(fd, SHUT_RDWR);
        sender.join();
        close(fd);
        ASSERT_TRUE(some) << q.log();
        ASSERT_TRUE(ended) << q.log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 253) << describeStatus(status);
        const size_t read = countStamped(debugLines(root), " cmd is TRACE_RECORD");
        const std::string trace = readFile(root.at("/var/ufra/log/QornEventLog.txt"));
        for (size_t i = 0; i < read; ++i)
            EXPECT_NE(trace.find(" \"burst " + std::to_string(i) + "\" "), std::string::npos) << i;
    });
}
