// SIGTERM ends the I/O daemon with status 0 and exactly one trace line, at
// any point: while it registers, while it polls, while it shuts down. Each
// point is hit a hundred times.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "QorniodChild.h"
#include "QorniodTestAccess.h"
#include "ScratchRoot.h"
#include "qorniod_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

using iodtest::BIN;
using iodtest::IOD_TRACE;
using iodtest::linesWith;
using iodtest::traceTexts;
using qorntest::describeStatus;
using qorntest::ScratchRoot;

namespace {

const int RUNS = 100;
const char* const TERM_LINE = "Qorniod-handler_sigTerm: got SIGTERM.";

// The outcome of one run: exit 0 within 1 s of the signal, one SIGTERM line,
// no "done." line. An empty text when it held.
std::string termOutcome(bool ended, int status, double seconds, const std::string& trace_path)
{
    if (!ended)
        return "did not end";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return describeStatus(status);
    if (seconds > 1.0)
        return "ended after " + std::to_string(seconds) + " s";
    const auto texts = traceTexts(trace_path);
    if (linesWith(texts, TERM_LINE) != 1)
        return std::to_string(linesWith(texts, TERM_LINE)) + " SIGTERM lines";
    if (linesWith(texts, "done. rc=") != 0)
        return "a done line";
    return "";
}

// Starts the real program, waits for a line, sends SIGTERM; RUNS times.
void termRealProgramAt(const std::string& line)
{
    for (int run = 0; run < RUNS; ++run) {
        ScratchRoot root;
        qorntest::IodProcess iod;
        ASSERT_TRUE(iod.start(BIN, root.path()));
        ASSERT_TRUE(iod.waitTrace(line, 10000)) << "run " << run << "\n" << iod.trace();
        const auto t0 = std::chrono::steady_clock::now();
        iod.proc().signal(SIGTERM);
        int status = 0;
        const bool ended = iod.proc().wait(status, 5000);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(termOutcome(ended, status, s, iod.tracePath()), "") << "run " << run << "\n"
                                                                      << iod.trace();
    }
}

} // namespace

TEST(QorniodSignal, SigTermWhileRegistering)
{
    // No hub: the first attempt fails and the daemon sleeps 60 s before the
    // next one.
    qorntest::runInNetnsResolving(
        [] { termRealProgramAt("plugin-type=5, retry=4: loop=0."); }, 120);
}

TEST(QorniodSignal, SigTermInThePollLoop)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::FakeHub hub;
            ASSERT_TRUE(hub.start());
            termRealProgramAt("Qorniod::main: start poll on listen_fd and qornd_fd.");
        },
        120);
}

namespace {

int shutdown_run = 0;

int failTimedWorker(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg)
{
    if (fn == c_process_timed_op_thr)
        return EAGAIN;
    return pthread_create(t, a, fn, arg);
}

// Raises SIGTERM at one of the shut-down stages, then lets the shut-down go
// on at once or after a short while, so the signal's thread meets the main
// thread in the destructor, after it, or at the exit.
void termDuringShutdown(int stage)
{
    const int wanted = shutdown_run % 2 == 0 ? QorniodSeams::SHUTDOWN_LOOP_DONE
                                             : QorniodSeams::SHUTDOWN_DESTROYED;
    if (stage != wanted)
        return;
    kill(getpid(), SIGTERM);
    const auto spin = std::chrono::microseconds((shutdown_run * 37) % 400);
    const auto until = std::chrono::steady_clock::now() + spin;
    while (std::chrono::steady_clock::now() < until) {
    }
}

} // namespace

TEST(QorniodSignal, SigTermDuringShutDown)
{
    // A worker that cannot start fails start-up at once (exit 10 without the
    // signal); the signal comes while the process winds down.
    qorntest::runInNetnsResolving(
        [] {
            for (int run = 0; run < RUNS; ++run) {
                ScratchRoot root;
                qorntest::DaemonChild iod;
                const auto t0 = std::chrono::steady_clock::now();
                ASSERT_TRUE(iod.start(1.0, [run] {
                    shutdown_run = run;
                    qorniodSeams().thread_create = failTimedWorker;
                    qorniodSeams().on_shutdown = termDuringShutdown;
                }));
                int status = 0;
                const bool ended = iod.wait(status, 5000);
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                ASSERT_EQ(termOutcome(ended, status, s, root.at(IOD_TRACE)), "")
                    << "run " << run << "\n"
                    << qorntest::readWholeFile(root.at(IOD_TRACE));
            }
        },
        120);
}
