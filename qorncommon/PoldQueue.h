#ifndef POLD_QUEUE_H
#define POLD_QUEUE_H

// Thread-safe queue of hardware-server messages: copies of PoldMsg in the
// order they were added, under one mutex and one condition variable. Entries
// are found by the major code, vport and correlator of their header.
//
// Entries go in by copy construction (so a freshly built request becomes
// writable) and come out by assignment (so write progress is kept). Every
// locked operation exists in a trace-file form (NmTrace and the caller's
// application name) and a trace-client form (Scribo and the caller's
// application name); both give the same results and the same lines on
// standard output and standard error, and differ only in where their reports
// go. The queue mutex is always taken before the trace writer's.
//
// Results: 0 on success, 1 when the mutex cannot be taken, -1 when it cannot
// be released, unless an operation says otherwise.

#include "PoldMsg.h"
#include "QueueLock.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <string>

class NmTrace;
class Scribo;

class PoldQueue {
public:
    // Throws the int -1 when the mutex or the condition variable cannot be made.
    PoldQueue();
    ~PoldQueue();
    PoldQueue(const PoldQueue&) = delete;
    PoldQueue& operator=(const PoldQueue&) = delete;

    // Set-up, before other threads use the queue; no lock.
    void nameQueue(const std::string& name);
    void signalQueue();
    // The eventfd (WakeFd.h) poked after each addition,
    // so a poll loop that writes the queue's entries sees them at once; -1
    // (the default) for none. Set before other threads add.
    void wakeOnAdd(int fd) { wake_fd.store(fd); }

    int clearQueue(NmTrace& tr, const std::string& appl_name);
    int clearQueue(Scribo& tr, const std::string& appl_nm);

    // Appends a copy; wakes the waiter when signalling is on.
    int addQueue(const PoldMsg& msg, NmTrace& tr, const std::string& appl_name);
    int addQueue(const PoldMsg& msg, Scribo& tr, const std::string& appl_nm);

    // Removes the first entry with msg's major code, vport and correlator;
    // 0 also when none matched.
    int rmQueue(const PoldMsg& msg, NmTrace& tr, const std::string& appl_name);
    int rmQueue(const PoldMsg& msg, Scribo& tr, const std::string& appl_nm);

    // The number of entries; 0 when the lock cannot be taken.
    int sizeQueue(NmTrace& tr, const std::string& appl_name);
    int sizeQueue(Scribo& tr, const std::string& appl_nm);

    // With signalling on, waits while the queue is empty (no time-out).
    // Returns 0; at once when signalling is off or the lock cannot be taken.
    int waitQueue(NmTrace& tr, const std::string& appl_name);
    int waitQueue(Scribo& tr, const std::string& appl_nm);
    // The same, waiting timeout_ms (real time) at most.
    int waitQueue(int timeout_ms, NmTrace& tr, const std::string& appl_name);

    // Assigns the entry at index to msg; 2 when there is none (index < 0 too).
    int getQueue(PoldMsg& msg, int index, NmTrace& tr, const std::string& appl_name);
    int getQueue(PoldMsg& msg, int index, Scribo& tr, const std::string& appl_nm);

    // Assigns msg over the first entry with its correlator, major code and
    // vport, or appends a copy. Never signals.
    int modifyQueue(const PoldMsg& msg, NmTrace& tr, const std::string& appl_name);
    int modifyQueue(const PoldMsg& msg, Scribo& tr, const std::string& appl_nm);

    // The first entry with key's vport and correlator (any major code).
    bool findQueueByCorrelator(PoldMsg& found, const PoldMsg& key, NmTrace& tr,
                               const std::string& appl_name);
    bool findQueueByCorrelator(PoldMsg& found, const PoldMsg& key, Scribo& tr,
                               const std::string& appl_nm);
    // The first entry with key's major code, vport and correlator.
    bool findQueueByHeader(PoldMsg& found, const PoldMsg& key, NmTrace& tr,
                           const std::string& appl_name);
    bool findQueueByHeader(PoldMsg& found, const PoldMsg& key, Scribo& tr,
                           const std::string& appl_nm);
    // The first entry still to be sent.
    bool findQueueToSend(PoldMsg& found, NmTrace& tr, const std::string& appl_name);
    bool findQueueToSend(PoldMsg& found, Scribo& tr, const std::string& appl_nm);

    // Reports every entry under the label func; 0 also when the lock fails.
    int dumpQueue(const std::string& func, NmTrace& tr, const std::string& appl_name);
    int dumpQueue(const std::string& func, Scribo& tr, const std::string& appl_nm);

private:
    class Report;
    enum Key { BY_HEADER, BY_CORRELATOR, TO_SEND };

    int clearQueueWith(Report& rep);
    int addQueueWith(const PoldMsg& msg, Report& rep);
    int rmQueueWith(const PoldMsg& msg, Report& rep);
    int sizeQueueWith(Report& rep);
    // timeout_ms < 0: no time-out.
    int waitQueueWith(Report& rep, int timeout_ms = -1);
    int getQueueWith(PoldMsg& msg, int index, Report& rep);
    int modifyQueueWith(const PoldMsg& msg, Report& rep);
    bool findWith(Key how, PoldMsg& found, const PoldMsg* key, Report& rep);
    int dumpQueueWith(const std::string& func, Report& rep);

    std::string queue_name;
    QueueLock pold_queue_mutex;
    pthread_cond_t pold_thr_signal;
    std::deque<PoldMsg> pold_queue;
    std::atomic<bool> do_signal;
    std::atomic<int> wake_fd{-1};
};

#endif
