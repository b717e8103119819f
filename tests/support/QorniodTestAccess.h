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

#include <map>
#include <string>
#include <vector>

struct QorniodTestAccess {
    static int& listenFd(Qorniod& d) { return d.listen_fd; }
    static int& qorndFd(Qorniod& d) { return d.qornd_fd; }
    static int mySourceId(Qorniod& d) { return d.my_source_id; }
    static NmQueue& inQueue(Qorniod& d) { return d.nm_in_queue; }
    static NmQueue& outQueue(Qorniod& d) { return d.nm_out_queue; }
    static NmMsg& incompleteMsg(Qorniod& d) { return d.incomplete_msg; }
    static StatsGate& gate(Qorniod& d) { return d.stats_gate; }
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

    // ---- the client tables, as copies taken under io_clients_mutex ----
    static std::map<IoClient::e_client_type, std::vector<IoClient>> clients(Qorniod& d)
    {
        pthread_mutex_lock(&d.io_clients_mutex);
        auto copy = d.io_clients;
        pthread_mutex_unlock(&d.io_clients_mutex);
        return copy;
    }
    static std::map<std::string, IoClient> statisticalDevs(Qorniod& d)
    {
        pthread_mutex_lock(&d.io_clients_mutex);
        auto copy = d.statistical_devs;
        pthread_mutex_unlock(&d.io_clients_mutex);
        return copy;
    }
    // Gives the records of socket fd, and the location entries they name,
    // a device (the statistics answers stand in for it).
    static void setDeviceOf(Qorniod& d, int fd, int device_id)
    {
        pthread_mutex_lock(&d.io_clients_mutex);
        for (auto& kind : d.io_clients) {
            for (IoClient& c : kind.second) {
                if (c.getSocket() != fd)
                    continue;
                c.setDeviceId(device_id);
                auto loc = d.statistical_devs.find(c.getLocation());
                if (kind.first == IoClient::TYPE_STATISTICS && loc != d.statistical_devs.end())
                    loc->second.setDeviceId(device_id);
            }
        }
        pthread_mutex_unlock(&d.io_clients_mutex);
    }
    static pthread_mutex_t& clientsMutex(Qorniod& d) { return d.io_clients_mutex; }
    static NmQueue& sentQueue(Qorniod& d) { return d.nm_sent_queue; }
    static void setSourceId(Qorniod& d, int id) { d.my_source_id = id; }

    // The statistics gate as init leaves it: closed, by the main thread.
    static int closeGateAsInit(Qorniod& d)
    {
        const int rc = d.stats_gate.close();
        if (rc == 0)
            d.main_holds_gate = true;
        return rc;
    }
    static bool mainHoldsGate(Qorniod& d) { return d.main_holds_gate; }

    // Ends the client of socket fd as the loop does on an event of its
    // socket: client_close's result, or 1 when fd is not polled.
    static int closeClient(Qorniod& d, int fd)
    {
        for (unsigned i = 0; i < d.n_poll_fd; ++i) {
            if (d.ppoll_fd[i].fd == fd)
                return d.client_close(d.ppoll_fd, d.n_poll_fd, i);
        }
        return 1;
    }

    // ---- the timed statistics worker ----
    // One pass, as the worker makes it between its pauses.
    static void timedPass(Qorniod& d) { d.timedPass(); }
    // The worker's own thread, recorded for the daemon's end to cancel: 0 or
    // the thread creation's result.
    static int startTimedWorker(Qorniod& d) { return startWorker(d, c_process_timed_op_thr); }
    // One worker of the daemon (c_process_qornd_thr, ...), as init starts it.
    static int startWorker(Qorniod& d, void* (*entry)(void*))
    {
        pthread_t t{};
        return d.startWorker(entry, t);
    }
    // The main loop's step after a new registration, from the old client id.
    static void reRegistered(Qorniod& d, int old_source_id) { d.reRegistered(old_source_id); }

    // ---- the hub-message worker, one step at a time ----
    static void qorndStart(Qorniod& d) { d.qorndStart(); }
    static int qorndPass(Qorniod& d) { return d.qorndPass(); }
    static int refreshWindow(Qorniod& d) { return d.refreshWindow(); }
    // One pass of the worker, except that where it would block on an empty
    // nm_in_queue with the mode off it returns 0 instead. -1 when the
    // worker would end.
    static int tick(Qorniod& d)
    {
        int count = 0;
        if (d.wait_to_refresh_mode)
            count = d.refreshWindow();
        if (!d.wait_to_refresh_mode && count >= 0) {
            if (queued(d, d.nm_in_queue) == 0)
                return 0;
            count = d.waitForMessages();
        }
        return count < 0 ? -1 : d.handleQueued(count);
    }
    static bool refreshMode(Qorniod& d) { return d.wait_to_refresh_mode; }
    static time_t windowStart(Qorniod& d) { return d.wait_to_refresh_start; }
    static int multicast(Qorniod& d, eNmMsgSubCommand type, int seq, int device_id,
                         const std::string& data)
    {
        return d.multicast(type, seq, device_id, data);
    }
};

#endif
