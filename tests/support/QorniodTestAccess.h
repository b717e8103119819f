#ifndef QORN_TEST_QORNIOD_TEST_ACCESS_H
#define QORN_TEST_QORNIOD_TEST_ACCESS_H

// Test access to an I/O daemon object. Header-only: only programs that link
// the daemon's library include it (its tests, its benchmark).
//
// An object in the test's own process: construct it after a ScratchRoot,
// inside runInNetns(Resolving), and never call init there (it changes the
// working directory, the umask and the standard streams of the process, and
// installs signal handlers); take the steps it needs one by one instead.

#include "Qorniod.h"
#include "QorniodSeams.h"

#include "NmTrace.h"

#include <poll.h>
#include <pthread.h>

#include <string>
#include <vector>

struct QorniodTestAccess {
    static int& listenFd(Qorniod& d) { return d.listen_fd; }
    static int& qorndFd(Qorniod& d) { return d.qornd_fd; }
    static int mySourceId(Qorniod& d) { return d.my_source_id; }
    static NmQueue& inQueue(Qorniod& d) { return d.nm_in_queue; }
    static NmQueue& outQueue(Qorniod& d) { return d.nm_out_queue; }
    static NmMsg& incompleteMsg(Qorniod& d) { return d.incomplete_msg; }
    static StatsGate& gate(Qorniod& d) { return d.timed_op_mutex; }
    static int liveWorkers(Qorniod& d) { return d.live_workers.load(); }

    static int startLoop(Qorniod& d) { return d.startLoop(); }
    static int pollOnce(Qorniod& d) { return d.pollOnce(); }
    // The three workers, as init starts them: 0 or a thread creation's result.
    static int startWorkers(Qorniod& d)
    {
        pthread_t t{};
        int rc = d.startWorker(c_process_qornd_thr, t);
        if (rc == 0)
            rc = d.startWorker(c_process_eio_thr, t);
        if (rc == 0)
            rc = d.startWorker(c_process_timed_op_thr, t);
        return rc;
    }

    // The descriptors of the poll array, in order.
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

#endif
