/*
 * Runs a test body in a forked child, after a setup step that may be refused there, and turns the
 * outcome into a result of the parent's test. The child intercepts the body's gtest results,
 * prints the failures to standard error and passes on just an exit status. The parent polls for
 * that status until a deadline, then reports a failure, a skip or success.
 */
#include "Forked.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qorntest {
namespace {

// Tells a refused setup apart from a failed body, which exits with 1. A body must not exit with
// this value itself.
const int EXIT_CANNOT_ENTER = 77;

// Unset, empty, "0" and "false" mean no. The comparison is exact, so "False" counts as yes.
bool inCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

} // namespace

bool runForked(const std::function<bool()>& enter, const std::function<void()>& body,
               int timeout_s, const ForkedPlace& where)
{
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        if (!enter()) {
            std::fprintf(stderr, "cannot enter a %s: %s\n", where.place.c_str(),
                         std::strerror(errno));
            std::fflush(stderr);
            _exit(EXIT_CANNOT_ENTER);
        }
        // Collect the body's results here and print them: the child's exit
        // status is what reaches the parent's test.
        // Both interceptors: this thread's (it overrides any per-thread one the
        // caller had installed) and every other thread's.
        ::testing::TestPartResultArray results[2];
        {
            ::testing::ScopedFakeTestPartResultReporter all(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results[0]);
            ::testing::ScopedFakeTestPartResultReporter mine(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results[1]);
            body();
        }
        bool failed = false;
        for (const auto& arr : results) {
            for (int i = 0; i < arr.size(); ++i) {
                const ::testing::TestPartResult& r = arr.GetTestPartResult(i);
                if (!r.failed())
                    continue;
                failed = true;
                std::fprintf(stderr, "%s:%d: Failure (in %s)\n%s\n",
                             r.file_name() ? r.file_name() : "?", r.line_number(),
                             where.place.c_str(), r.message());
            }
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit keeps the child from returning into the caller's test and from running the exit
        // handlers it inherited from the parent.
        _exit(failed ? 1 : 0);
    }

    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        // WNOHANG returns 0 while the child runs, so the loop can watch the deadline between its 5
        // ms sleeps.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid failed: " << std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Waits for the killed child so that it does not stay behind as a zombie.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "test body in " << where.place << " ran longer than " << timeout_s
                          << " s and was killed";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_CANNOT_ENTER) {
        if (inCi()) {
            ADD_FAILURE() << where.missing << " are required in CI but were refused";
            return false;
        }
        // GTEST_SKIP returns from the function it stands in without a value, which a function
        // returning bool cannot do, hence the lambda. The caller sees false and must return by
        // itself.
        [&] { GTEST_SKIP() << where.missing << " unavailable (needs root)"; }();
        return false;
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "test body in " << where.place << " died of signal " << WTERMSIG(status);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "test body in " << where.place << " failed (exit "
                      << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        return false;
    }
    return true;
}

} // namespace qorntest
