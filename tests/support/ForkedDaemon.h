#ifndef QORN_TEST_FORKED_DAEMON_H
#define QORN_TEST_FORKED_DAEMON_H

// A daemon's whole process, or any body using its library, in a forked child
// under the scaled clock, watched from outside through its exit status.
// Header-only: nothing here links a daemon; the body is the caller's.

#include "FakeClock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace qorntest {

class ForkedDaemon {
public:
    ForkedDaemon() = default;
    ~ForkedDaemon()
    {
        if (hold_fd >= 0)
            ::close(hold_fd);
        if (child > 0 && !reaped) {
            ::kill(child, SIGKILL);
            int st = 0;
            waitpid(child, &st, 0);
        }
    }
    ForkedDaemon(const ForkedDaemon&) = delete;
    ForkedDaemon& operator=(const ForkedDaemon&) = delete;

    // In the child, with the scaled clock installed: setup (seams), then
    // body, whose result is the child's exit status (low 8 bits). Fork
    // before the test starts threads of its own where it can; the child
    // uses nothing of the parent's threads.
    bool start(double factor, const std::function<void()>& setup, const std::function<int()>& body)
    {
        std::fflush(nullptr);
        child = fork();
        if (child < 0)
            return false;
        if (child == 0) {
            int rc = 0;
            {
                ScopedScaledClock clock(factor);
                if (setup)
                    setup();
                rc = body();
                std::fflush(nullptr);
            }
            _exit(rc);
        }
        return true;
    }

    // As start, but the child waits, before setup, until release(). Fork it
    // so before the test starts threads of its own (a record sink, the fake
    // hub): a lock one of them holds at the fork (the sanitizers' allocator
    // among them) would stay locked in the child for good.
    bool startHeld(double factor, const std::function<void()>& setup,
                   const std::function<int()>& body)
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        hold_fd = p[1];
        const int rd = p[0], wr = p[1];
        const bool ok = start(
            factor,
            [rd, wr, setup] {
                ::close(wr);
                char c = 0;
                while (::read(rd, &c, 1) < 0 && errno == EINTR) {
                }
                ::close(rd);
                if (setup)
                    setup();
            },
            body);
        ::close(rd);
        return ok;
    }
    // Lets a child started by startHeld go on.
    void release()
    {
        if (hold_fd < 0)
            return;
        const char c = 1;
        while (::write(hold_fd, &c, 1) < 0 && errno == EINTR) {
        }
        ::close(hold_fd);
        hold_fd = -1;
    }

    pid_t pid() const { return child; }

    // Waits up to timeout_ms for the child's end; its waitpid status.
    bool wait(int& status, int timeout_ms)
    {
        if (reaped) {
            status = last;
            return true;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (waitpid(child, &last, WNOHANG) == child) {
                reaped = true;
                status = last;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void signal(int sig)
    {
        if (child > 0 && !reaped)
            ::kill(child, sig);
    }

private:
    pid_t child = -1;
    int hold_fd = -1; // startHeld's end of the pipe the child waits on
    bool reaped = false;
    int last = 0;
};

} // namespace qorntest

#endif
