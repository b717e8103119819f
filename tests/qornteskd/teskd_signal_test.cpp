// SIGTERM ends the service-processor daemon with status 0 from wherever it
// is, writing its one line whole: in the poll loop, in the pause between two
// attempts to reach the hub, and while other threads hold the trace writer
// and the allocator busy. The program's body runs in forked children.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "QornteskdTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
const char* const TRACE_REL = "/var/ufra/qorn/NmTrace.Teskd";
const char* const SIGTERM_LINE = "SIGTERM received!! qornteskd shutting down.";
// A handler that deadlocked would never end; a sound one ends at once. The
// bound leaves room for a loaded machine.
const int END_BOUND_MS = 5000;

// The system call the main thread of pid is in (-1 when running or unknown).
long syscallOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    if (!(in >> nr))
        return -1;
    return nr;
}

// Starts the program's body in a child, waits for ready, sends SIGTERM and
// checks the end: status 0, the line once and whole.
void terminateWhen(void (*prepare)(Qornteskd&),
                   const std::function<bool(pid_t, const std::string&)>& ready)
{
    ScratchRoot root;
    const std::string trace_path = root.at(TRACE_REL);
    // A busy trace may move to its first saved file meanwhile.
    auto readTrace = [&] {
        return qorntest::readFile(trace_path + ".1") + qorntest::readFile(trace_path);
    };
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(qornteskdRun(prepare));
    const bool got_ready =
        qorntest::waitUntil([&] { return ready(pid, readTrace()); }, 20000);
    kill(pid, SIGTERM);
    int status = 0;
    const bool ended = qorntest::waitChild(pid, status, END_BOUND_MS);
    ASSERT_TRUE(got_ready) << readTrace();
    ASSERT_TRUE(ended) << "did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);

    const std::string trace = readTrace();
    EXPECT_EQ(qorntest::countOccurrences(trace, SIGTERM_LINE), 1u);
    bool whole = false;
    for (const auto& l : qorntest::traceLines(trace)) {
        if (l.text == SIGTERM_LINE) {
            whole = l.appl == "QORNTESKD" && l.method == "handler_sigTerm" &&
                    l.file.compare(0, 17, "QornteskdMain.cpp") == 0;
        }
    }
    EXPECT_TRUE(whole) << trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0);
    EXPECT_EQ(trace.find("qornteskd exiting."), std::string::npos);
}

bool inPollLoop(pid_t, const std::string& trace)
{
    return trace.find("Start poll on") != std::string::npos;
}

void traceHard(Qornteskd& q)
{
    for (int t = 0; t < 2; ++t) {
        std::thread([&q, t] {
            for (long n = 0;; ++n) {
                std::string text(static_cast<size_t>(40 + n % 200), static_cast<char>('a' + t));
                q.nm_trace.trace("HAMMER", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.0",
                                 "%ld %s", n, text.c_str());
            }
        }).detach();
    }
}

// Runs SIGTERMs, each to a new child beside one simulator and one fake hub
// (in processes of their own: children are forked from this one).
void besidePeers(int runs, void (*prepare)(Qornteskd&),
                 const std::function<bool(pid_t, const std::string&)>& ready)
{
    runInNetnsResolving(
        [&] {
            ScratchRoot sim_root;
            SimProcess sim;
            ASSERT_TRUE(sim.start(BIN, sim_root.path(), SAMPLE));
            qorntest::FakeHubProcess hub;
            ASSERT_TRUE(hub.start());
            for (int run = 0; run < runs; ++run) {
                SCOPED_TRACE(run);
                terminateWhen(prepare, ready);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        },
        120);
}

} // namespace

TEST(TeskdSignal, SigtermInThePollLoopEndsWithZero) { besidePeers(40, nullptr, inPollLoop); }

TEST(TeskdSignal, SigtermInTheRegistrationPauseEndsWithZero)
{
    runInNetnsResolving(
        [] {
            // No hub: the first attempt fails and the 60 s pause begins.
            for (int run = 0; run < 20; ++run) {
                SCOPED_TRACE(run);
                terminateWhen(nullptr, [](pid_t pid, const std::string& trace) {
                    const long nr = syscallOf(pid);
                    return trace.find("retry=4: loop=0.") != std::string::npos &&
                           (nr == 35 || nr == 230); // nanosleep, clock_nanosleep
                });
                if (HasFatalFailure())
                    return;
            }
        },
        120);
}

TEST(TeskdSignal, SigtermWhileOtherThreadsTraceHardEndsWithZero)
{
    besidePeers(40, traceHard, [](pid_t, const std::string& trace) {
        return inPollLoop(0, trace) && qorntest::countOccurrences(trace, "HAMMER") > 200;
    });
}
