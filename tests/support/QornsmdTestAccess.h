#ifndef QORN_TEST_QORNSMD_TEST_ACCESS_H
#define QORN_TEST_QORNSMD_TEST_ACCESS_H

// Test access to a switch daemon object in the test's own process: the
// switch map, the queues, one loop or worker pass at a time, the hub socket.
// Header-only: only the switch daemon's tests (which link its library)
// include it. Construct the daemon after a ScratchRoot, inside runInNetns
// (Resolving), and never call init here: it changes the working directory,
// the umask and the standard streams of the whole process (use a forked
// child for that).

#include "Qornsmd.h"

#include "NmMsg.h"
#include "NmQueue.h"

#include <poll.h>

#include <map>
#include <string>
#include <vector>

struct QornsmdTestAccess {
    // main's registration loop, at most rounds calls of connectToQornd.
    static void registerRounds(Qornsmd& d, int rounds) { d.registerUntilConnected(rounds); }
    // What main does before its loop.
    static void startLoop(Qornsmd& d)
    {
        d.registerUntilConnected();
        d.poll_rec.fd = d.qornd_fd;
        d.poll_rec.events = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
    }
    static bool mainPass(Qornsmd& d, int& ret) { return d.mainPass(ret); }
    static void dropHubSocket(Qornsmd& d) { d.dropHubSocket(); }

    // The six workers, as init starts them (without the rest of init).
    static int startWorkers(Qornsmd& d) { return d.startWorkers(); }
    static int workersRunning(Qornsmd& d)
    {
        std::lock_guard<std::mutex> g(d.life_m);
        return d.workers_running;
    }

    // One worker pass over every entry the queue holds now.
    static bool inPass(Qornsmd& d) { return d.inPass(size(d, d.in_nm_queue)); }
    static bool outPass(Qornsmd& d) { return d.outPass(size(d, d.out_nm_queue)); }
    static bool inPassOf(Qornsmd& d, int n) { return d.inPass(n); }

    static int size(Qornsmd& d, NmQueue& q) { return q.sizeQueue(d.nm_trace, "TEST"); }
    static std::vector<NmMsg> entries(Qornsmd& d, NmQueue& q)
    {
        std::vector<NmMsg> all;
        NmMsg m;
        for (int i = 0; q.getQueue(m, i, d.nm_trace, "TEST") == 0; ++i)
            all.push_back(m);
        return all;
    }
    static int add(Qornsmd& d, NmQueue& q, NmMsg m) { return q.addQueue(m, d.nm_trace, "TEST"); }
    static int remove(Qornsmd& d, NmQueue& q, NmMsg& m) { return q.rmQueue(m, d.nm_trace, "TEST"); }
    static void nameQueues(Qornsmd& d)
    {
        d.in_nm_queue.nameQueue("in_nm_queue");
        d.out_nm_queue.nameQueue("out_nm_queue");
        d.explore_req_queue.nameQueue("explore_req_queue");
    }

    // The switch map as address by device id, and whole records.
    static std::map<int, std::string> map(Qornsmd& d)
    {
        std::map<int, std::string> out;
        SwMapLock g(d.sw_ip_map_mutex);
        for (const auto& e : d.sw_ip_map)
            out[e.first] = e.second.getIpAddress();
        return out;
    }
    static std::map<int, DevMap> records(Qornsmd& d)
    {
        SwMapLock g(d.sw_ip_map_mutex);
        return d.sw_ip_map;
    }
    static void setRecord(Qornsmd& d, const DevMap& r)
    {
        SwMapLock g(d.sw_ip_map_mutex);
        d.sw_ip_map[r.getKeyDevId()] = r;
    }

    static std::string tracePath(Qornsmd& d) { return d.nm_trace.getTraceFileName(); }

    // One cycle of the trap listener, of the watchdog; one pass of the
    // switch event worker over n entries. False when the thread would end.
    static bool listenCycle(Qornsmd& d) { return d.listenCycle(); }
    static bool watchDogCycle(Qornsmd& d) { return d.watchDogCycle(); }
    static bool inSwPass(Qornsmd& d, int n) { return d.inSwPass(n); }

    // The main loop reads the hub link from fd (not registered, no worker).
    static void pollOn(Qornsmd& d, int fd)
    {
        d.poll_rec.fd = fd;
        d.poll_rec.events = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
    }
    // The switch map's mutex, for tests that make its locking fail.
    static pthread_mutex_t& mapMutex(Qornsmd& d) { return d.sw_ip_map_mutex; }
};

#endif
