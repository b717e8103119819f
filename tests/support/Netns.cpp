#include "Netns.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

const int EXIT_NO_NETNS = 77;

bool inCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

bool bringLoopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

} // namespace

bool enterNewNetns()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    return bringLoopbackUp();
}

namespace {

// Runs body in a forked child, in a fresh network namespace when netns is
// set; the parent waits at most timeout_s and reports what went wrong.
bool runForked(const std::function<void()>& body, int timeout_s, bool netns)
{
    const char* where = netns ? "in network namespace" : "in child process";
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        if (netns && !enterNewNetns()) {
            std::fprintf(stderr, "runInNetns: cannot enter a network namespace: %s\n",
                         std::strerror(errno));
            std::fflush(stderr);
            _exit(EXIT_NO_NETNS);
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
                std::fprintf(stderr, "%s:%d: Failure (%s)\n%s\n",
                             r.file_name() ? r.file_name() : "?", r.line_number(), where,
                             r.message());
            }
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(failed ? 1 : 0);
    }

    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid failed: " << std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "test body " << where << " ran longer than " << timeout_s
                          << " s and was killed";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    if (netns && WIFEXITED(status) && WEXITSTATUS(status) == EXIT_NO_NETNS) {
        if (inCi()) {
            ADD_FAILURE() << "network namespaces are required in CI but unshare was refused";
            return false;
        }
        [] { GTEST_SKIP() << "network namespaces unavailable (needs root)"; }();
        return false;
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "test body " << where << " died of signal " << WTERMSIG(status);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "test body " << where << " failed (exit "
                      << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        return false;
    }
    return true;
}

} // namespace

bool runInNetns(const std::function<void()>& body, int timeout_s)
{
    return runForked(body, timeout_s, true);
}

bool runInChild(const std::function<void()>& body, int timeout_s)
{
    return runForked(body, timeout_s, false);
}

} // namespace qorntest
