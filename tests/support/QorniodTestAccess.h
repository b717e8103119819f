#ifndef QORN_TEST_QORNIOD_TEST_ACCESS_H
#define QORN_TEST_QORNIOD_TEST_ACCESS_H

// Test access to an I/O daemon object, and a runner of the daemon's whole
// process in a forked child under the scaled clock. Header-only: only the
// daemon's tests (which link its library) include it.
//
// An object in the test's own process: construct it after a ScratchRoot,
// inside runInNetns(Resolving), and never call init there (it changes the
// working directory, the umask and the standard streams of the process, and
// installs signal handlers); take the steps it needs one by one instead.

#include "FakeClock.h"
#include "Qorniod.h"
#include "QorniodSeams.h"

#include "NmTrace.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct QorniodTestAccess {
    static int& listenFd(Qorniod& d) { return d.listen_fd; }
    static int& qorndFd(Qorniod& d) { return d.qornd_fd; }
    static int mySourceId(Qorniod& d) { return d.my_source_id; }
    static NmQueue& inQueue(Qorniod& d) { return d.nm_in_queue; }
    static NmQueue& outQueue(Qorniod& d) { return d.nm_out_queue; }
    static NmMsg& incompleteMsg(Qorniod& d) { return d.incomplete_msg; }
    static StatsGate& gate(Qorniod& d) { return d.timed_op_mutex; }
    static bool gotGate(Qorniod& d) { return d.got_timed_op_mutex; }
    static int liveWorkers(Qorniod& d) { return d.live_workers.load(); }

    static int startLoop(Qorniod& d) { return d.startLoop(); }
    static int pollOnce(Qorniod& d) { return d.pollOnce(); }
    static void closeEveryPolled(Qorniod& d) { d.closeEveryPolled(); }

    // The poll array as it stands.
    static std::vector<pollfd> pollArray(Qorniod& d)
    {
        return std::vector<pollfd>(d.ppoll_fd, d.ppoll_fd + d.n_poll_fd);
    }
    static std::vector<int> pollFds(Qorniod& d)
    {
        std::vector<int> fds;
        for (unsigned i = 0; i < d.n_poll_fd; ++i)
            fds.push_back(d.ppoll_fd[i].fd);
        return fds;
    }
    // Adds a descriptor to the daemon's own array (a client's place).
    static void addPolled(Qorniod& d, int fd) { d.addPollFdToList(fd, d.ppoll_fd, d.n_poll_fd); }

    // The entries of one of the daemon's queues, as copies.
    static std::vector<NmMsg> entries(Qorniod& d, NmQueue& q)
    {
        std::vector<NmMsg> msgs;
        for (int i = 0;; ++i) {
            NmMsg m;
            if (q.getQueue(m, i, d.nm_trace, d.qornd_appl_name) != 0)
                break;
            msgs.push_back(m);
        }
        return msgs;
    }
    static int queued(Qorniod& d, NmQueue& q) { return q.sizeQueue(d.nm_trace, d.qornd_appl_name); }
    static int enqueueOut(Qorniod& d, NmMsg& m)
    {
        return d.nm_out_queue.addQueue(m, d.nm_trace, d.qornd_appl_name);
    }

    static std::string tracePath(Qorniod& d) { return d.nm_trace.getTraceFileName(); }
};

namespace qorntest {

// Puts the real calls back into the daemon's seams.
inline void resetQorniodSeams() { qorniodSeams() = QorniodSeams(); }

// The daemon's process, or any body, in a forked child with the scaled
// clock installed: setup runs first in the child (seams), then body, whose
// result is the child's exit status (low 8 bits). Without a body the child
// runs qorniodProcess. Fork it before the test starts threads of its own
// where it can; the child uses nothing of the parent's threads.
class DaemonChild {
public:
    DaemonChild() = default;
    ~DaemonChild()
    {
        if (child > 0 && !reaped) {
            ::kill(child, SIGKILL);
            int st = 0;
            waitpid(child, &st, 0);
        }
    }
    DaemonChild(const DaemonChild&) = delete;
    DaemonChild& operator=(const DaemonChild&) = delete;

    bool start(double factor, const std::function<void()>& setup = {},
               const std::function<int()>& body = {})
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
                rc = body ? body() : qorniodProcess();
                std::fflush(nullptr);
            }
            _exit(rc);
        }
        return true;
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
    bool reaped = false;
    int last = 0;
};

} // namespace qorntest

#endif
