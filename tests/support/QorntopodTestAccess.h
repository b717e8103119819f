#ifndef QORN_TEST_QORNTOPOD_TEST_ACCESS_H
#define QORN_TEST_QORNTOPOD_TEST_ACCESS_H

// Test access to a topology daemon object in the test's own process: one
// loop pass or one worker pass at a time, the hub socket, the queues.
// Header-only: only the topology daemon's tests (which link its library)
// include it. Construct the daemon after a ScratchRoot, inside runInNetns
// (Resolving), and never call init here: it changes the working directory,
// the umask and the standard streams of the whole process (use a death test
// or a forked child for that).

#include "Qorntopod.h"

#include "NmMsg.h"
#include "NmQueue.h"

#include <poll.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

struct QorntopodTestAccess {
    // What main does before its loop: the registration and the poll record.
    static int startLoop(Qorntopod& d)
    {
        const int rc = d.registerToQornd();
        d.poll_rec.fd = d.qornd_fd;
        d.poll_rec.events = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
        return rc;
    }
    // Takes fd as the hub connection, as a registration would.
    static void adoptSocket(Qorntopod& d, int fd, int source_id)
    {
        {
            std::lock_guard<std::mutex> g(d.hub_fd_mutex);
            d.qornd_fd = fd;
            ++d.connection_generation;
        }
        d.my_source_id = source_id;
        d.poll_rec.fd = fd;
        d.poll_rec.events = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
    }
    // The owed explore rewrite (requests/DevReply.cpp).
    static bool exploreRewriteOwed(const Qorntopod& d) { return d.explore_rewrite_owed; }
    static std::chrono::microseconds exploreRewriteDueIn(const Qorntopod& d)
    {
        return d.exploreRewriteDueIn();
    }
    static void payExploreRewriteIfDue(Qorntopod& d) { d.payExploreRewriteIfDue(); }
    static bool mainPass(Qorntopod& d, int& ret, int timeout_ms = Qorntopod::POLL_TIMEOUT_MS)
    {
        return d.mainPass(ret, timeout_ms);
    }
    static void dropHubSocket(Qorntopod& d) { d.dropHubSocket(); }
    static unsigned generation(Qorntopod& d) { return d.connection_generation; }
    static const pollfd& pollRecord(Qorntopod& d) { return d.poll_rec; }

    // One worker pass over every entry the queue holds now.
    static bool outPass(Qorntopod& d, bool* hub_down = nullptr)
    {
        bool down = false;
        const bool ok = d.outPass(size(d, d.out_nm_queue), down);
        if (hub_down != nullptr)
            *hub_down = down;
        return ok;
    }
    static bool sentPass(Qorntopod& d) { return d.sentPass(size(d, d.sent_nm_queue)); }
    static bool pendingPass(Qorntopod& d) { return d.pendingPass(size(d, d.pending_nm_queue)); }
    static bool inPass(Qorntopod& d) { return d.inPass(size(d, d.in_nm_queue)); }

    static int size(Qorntopod& d, NmQueue& q) { return q.sizeQueue(d.nm_trace, "TEST"); }
    static std::vector<NmMsg> entries(Qorntopod& d, NmQueue& q)
    {
        std::vector<NmMsg> all;
        NmMsg m;
        for (int i = 0; q.getQueue(m, i, d.nm_trace, "TEST") == 0; ++i)
            all.push_back(m);
        return all;
    }
    static int add(Qorntopod& d, NmQueue& q, NmMsg m) { return q.addQueue(m, d.nm_trace, "TEST"); }
    static void nameQueues(Qorntopod& d)
    {
        d.in_nm_queue.nameQueue("in_nm_queue");
        d.out_nm_queue.nameQueue("out_nm_queue");
        d.sent_nm_queue.nameQueue("sent_nm_queue");
        d.pending_nm_queue.nameQueue("pending_nm_queue");
    }
    static std::string tracePath(Qorntopod& d) { return d.nm_trace.getTraceFileName(); }
    static void setSnapshotTimeLimit(Qorntopod& d, int seconds) { d.snapshot_time_limit_s = seconds; }
};

#endif
