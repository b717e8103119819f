// The hub's fatal-signal handler (its lines, exit code and abort, also while
// other threads trace heavily) and the mode the hub gives the command-line
// client's trace file. Signals are raised in forked children.

#include "HubRig.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

using qorntest::countOccurrences;
using qorntest::describeStatus;
using qorntest::waitChild;
using qorntest::readWholeFile;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

namespace {

// Always passed through root.at(), so it names a file under the test's own scratch directory.
const char* const TRACE_REL = "/var/ufra/qorn/NmTrace.Qornd";

// Local time as seconds since midnight, so 01:02:03 gives 3723. It falls back to 0 at midnight, so
// callers must take differences modulo 86400.
long secondsOfDayNow()
{
    time_t now = time(nullptr);
    struct tm lt{};
    localtime_r(&now, &lt);
    return lt.tm_hour * 3600L + lt.tm_min * 60L + lt.tm_sec;
}

} // namespace

// For each case a forked child builds its own hub object, traces one line, installs the handler
// and signals itself. The parent then judges only what outlives the child: its wait status and the
// trace file under the scratch root both share.
TEST(QorndSignals, FatalSignalsWriteTheirLinesThenExitOrAbort)
{
    struct Case {
        int sig;
        bool armed; // the hub's trace pointer is set
        bool exits15;
        const char* first_line; // text after the prefix; "" for no lines
    };
    // SIGTERM has to end in a normal exit with code 15, the other signals in death by SIGABRT. The
    // numbers in the expected lines are Linux ones, such as 7 for SIGBUS.
    const std::vector<Case> cases = {
        {SIGTERM, true, true, "Caught fatal signal 15, Terminated, exiting"},
        {SIGSEGV, true, false, "Caught fatal signal 11, Segmentation fault, exiting"},
        {SIGBUS, true, false, "Caught fatal signal 7, Bus error, exiting"},
        {SIGABRT, true, false, "Caught fatal signal 6, Aborted, exiting"},
        // Before start-up has set the pointer: no line, still exit 15.
        {SIGTERM, false, true, ""},
    };
    for (const auto& c : cases) {
        ScratchRoot root;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Qornd q;
            q.nm_trace.trace("", "t", "t", 1, "1", "before the signal");
            if (c.armed) {
                A::armFatalSignals(q);
            } else {
                // Installs the handler directly instead of through armFatalSignals, so it runs
                // while the trace pointer is still unset. SA_SIGINFO is required because
                // sa_sigaction takes the three-argument form.
                struct sigaction act{};
                act.sa_sigaction = handler_sigTerm;
                act.sa_flags = SA_SIGINFO;
                sigemptyset(&act.sa_mask);
                sigaction(c.sig, &act, nullptr);
            }
            // kill() rather than raise(): it gives si_code 0 (SI_USER) and the child's own pid as
            // si_pid, which the debug lines are compared with below.
            kill(getpid(), c.sig);
            // Reached only if the handler returns; 99 can't be mistaken for the expected 15.
            _exit(99);
        }
        int status = 0;
        ASSERT_TRUE(waitChild(pid, status, 10000)) << c.sig;
        if (c.exits15) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 15)
                << c.sig << ": " << describeStatus(status);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
                << c.sig << ": " << describeStatus(status);
        }

        const std::string trace = readWholeFile(root.at(TRACE_REL));
        ASSERT_NE(trace.find("before the signal"), std::string::npos);
        if (*c.first_line == '\0') {
            EXPECT_EQ(trace.find("Caught fatal signal"), std::string::npos) << trace;
            EXPECT_EQ(trace.find("Debug data"), std::string::npos);
            continue;
        }
        // The usual prefix, with an empty application name.
        const size_t at_text = trace.find(":  " + std::string(c.first_line) + "\n");
        ASSERT_NE(at_text, std::string::npos) << trace;
        // Steps back to the start of the line holding the text. With no earlier newline, rfind
        // gives npos and adding 1 wraps to 0, the start of the file.
        const size_t line_start = trace.rfind('\n', at_text) + 1;
        qorntest::TraceLine l;
        ASSERT_TRUE(qorntest::parseTraceLine(
            trace.substr(line_start, trace.find('\n', at_text) - line_start), l));
        EXPECT_EQ(l.appl, "");
        EXPECT_EQ(l.method, "handler_sigTerm");
        EXPECT_EQ(l.file, "QorndMain.cpp");
        EXPECT_EQ(l.rev, "1.0");
        EXPECT_EQ(l.text, c.first_line);
        // The time of day is local time.
        const long at = std::stol(l.time.substr(0, 2)) * 3600 + std::stol(l.time.substr(3, 2)) * 60 +
                        std::stol(l.time.substr(6, 2));
        // time() may read a coarse clock a tick behind the writer's
        // gettimeofday, so the line can seem a second ahead.
        long diff = (secondsOfDayNow() - at + 86400) % 86400;
        // Maps the wrapped difference to a signed one. A line at 23:59:58 read at 00:00:03 gives 3
        // - 86398 + 86400 = 5; a line one second ahead gives 86399, which becomes -1.
        if (diff > 43200)
            diff -= 86400;
        EXPECT_GE(diff, -1) << l.time;
        EXPECT_LE(diff, 10) << l.time;

        const std::string sig = std::to_string(c.sig);
        const std::string pid_text = std::to_string(pid);
        const std::vector<std::string> debug = {
            "Debug data: si_signo=" + sig + ", si_errno=0, si_code=0x0\n",
            "Debug data: si_pid=" + pid_text + ", si_uid=" + std::to_string(getuid()) +
                ", si_status=",
            "Debug data: si_utime=",
            "Debug data: si_addr=0x",
        };
        // Each search starts at the previous hit, so the four debug lines must follow the fatal
        // line in this order. A missing one leaves pos alone, so the rest are still checked; the
        // count afterwards rules out extras.
        size_t pos = at_text;
        for (const auto& d : debug) {
            size_t p = trace.find(d, pos);
            EXPECT_NE(p, std::string::npos) << d << "\n" << trace;
            if (p != std::string::npos)
                pos = p;
        }
        EXPECT_EQ(countOccurrences(trace, "Debug data: "), 4u);
    }
}

// Repeats the signal at varying moments, since a handler stuck on the trace writer's lock would
// show up only in some rounds. Three failures end the loop early, as each hung child costs a full
// wait.
TEST(QorndSignals, SigtermDuringHeavyTracingAlwaysExits15)
{
    ScratchRoot root;
    // The fixed seed repeats the same delays on every run, though thread scheduling still varies.
    std::mt19937 rng(12345);
    int failures = 0;
    for (int round = 0; round < 100 && failures < 3; ++round) {
        // Removes the previous round's trace, so the line found below must come from this round's
        // child.
        unlink(root.at(TRACE_REL).c_str());
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            Qornd q;
            // As in the hub, the trace file exists before the handler is armed.
            q.nm_trace.trace("", "t", "t", 1, "1", "start");
            A::armFatalSignals(q);
            // Several threads hold the trace writer's lock by turns, with
            // dumps that keep it long.
            std::vector<std::thread> tracers;
            static char block[3000];
            for (int t = 0; t < 3; ++t) {
                // t is captured by value because the loop changes it. The threads are never
                // joined: they run until the signal ends the process, and q outlives them because
                // the main thread never leaves its own loop.
                tracers.emplace_back([&q, t] {
                    for (unsigned long n = 0;; ++n) {
                        q.nm_trace.trace("", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1",
                                         "tracer %d line %lu", t, n);
                        if (n % 8 == 0)
                            q.nm_trace.dumpBytes("", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1",
                                                 "EYE", block, sizeof block);
                    }
                });
            }
            char c = 'r';
            if (write(ready[1], &c, 1) != 1)
                _exit(98);
            // The main thread traces too, so whichever thread takes the signal may be in the
            // middle of a trace call.
            for (unsigned long n = 0;; ++n)
                q.nm_trace.trace("", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1", "main %lu", n);
        }
        // With the parent's write end closed, a child that dies before reporting ready makes
        // read() return 0 instead of blocking forever.
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        // Waits 0 to 3999 microseconds, so the signal lands at a different point of the tracing
        // each round.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        kill(pid, SIGTERM);
        int status = 0;
        const bool ended = waitChild(pid, status, 10000);
        // ended is tested first because status means nothing for a child that never finished.
        if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 15) {
            ++failures;
            ADD_FAILURE() << "round " << round << ": " << (ended ? describeStatus(status) : "hung");
            continue;
        }
        const std::string trace = readWholeFile(root.at(TRACE_REL));
        EXPECT_NE(trace.find("Caught fatal signal 15, Terminated, exiting\n"), std::string::npos)
            << "round " << round;
    }
}

TEST(QorndSignals, StubTraceFileGetsMode0777OnlyWhenItIsARegularFile)
{
    ScratchRoot root;
    Qornd q;
    const std::string stub = root.at("/var/ufra/qorn/NmTrace.QornStub");
    const std::string target = root.at("/var/ufra/qorn/elsewhere");
    // Uses lstat so that a link would report its own mode, not its target's. A missing path gives
    // -1, which no real mode can equal.
    auto modeOf = [](const std::string& p) {
        struct stat st{};
        return lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    // unlink clears a file, link or pipe and rmdir an empty directory; whichever doesn't apply
    // just fails. Unlinking a link leaves its target, hence the separate unlink.
    auto reset = [&] {
        unlink(stub.c_str());
        rmdir(stub.c_str());
        unlink(target.c_str());
    };

    // A regular file.
    reset();
    ASSERT_TRUE(qorntest::writeFile(stub, "x"));
    // Sets the starting mode explicitly, whatever the umask, so that 0777 afterwards can only come
    // from the call under test.
    ASSERT_EQ(chmod(stub.c_str(), 0600), 0);
    A::chmodStubTrace(q);
    EXPECT_EQ(modeOf(stub), 0777);

    // No file: none is made.
    reset();
    A::chmodStubTrace(q);
    EXPECT_EQ(modeOf(stub), -1);

    // A link: neither the link's target nor anything else changes.
    reset();
    ASSERT_TRUE(qorntest::writeFile(target, "secret"));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), stub.c_str()), 0);
    A::chmodStubTrace(q);
    EXPECT_EQ(modeOf(target), 0600);

    // A named pipe nobody writes to: no hang, no change.
    reset();
    ASSERT_EQ(mkfifo(stub.c_str(), 0600), 0);
    // mkfifo's mode is reduced by the umask, so it is set again to make the later comparison
    // exact.
    ASSERT_EQ(chmod(stub.c_str(), 0600), 0);
    A::chmodStubTrace(q);
    EXPECT_EQ(modeOf(stub), 0600);

    // A directory.
    reset();
    ASSERT_EQ(mkdir(stub.c_str(), 0700), 0);
    A::chmodStubTrace(q);
    EXPECT_EQ(modeOf(stub), 0700);
    reset();
}
