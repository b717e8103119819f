#ifndef NM_QUEUE_H
#define NM_QUEUE_H

#include "NmMsg.h"
#include "QueueLock.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>

class NmTrace;
class Scribo;
class NmQueueReport;

// Thread-safe queue of hub messages. Threads hand messages to each other as
// copies through it, and daemons keep the requests that wait to be written or
// wait for their replies in it. Entries stay in the order they were added.
//
// Every locked operation comes in two forms that differ only in where they
// report: one writes lines to the daemon's trace file (NmTrace plus the
// caller's application name), the other writes lines to standard output and
// sends records through the trace client (Scribo plus the application name).
//
// Results: 0 on success, 1 when the queue's mutex cannot be taken, -1 when it
// cannot be released; the exceptions are listed at each operation.
//
// At most one thread waits on a queue (waitQueue), and only a queue whose
// owner called signalQueue during set-up waits at all. Lock order: the queue's
// mutex first, then the trace writer's.
//
// A waiting worker sleeps until a message is added or until the earliest
// recorded send time-out of the queued messages falls due; it returns at once
// when an entry is still to be written or its time-out has passed. The bound
// is a real timed wait on the monotonic clock, so a wall-clock step neither
// shortens nor stretches it.
//
// Workers are cancelled while they wait (pthread_cancel): the wait releases
// the mutex as the stack unwinds.
class NmQueue {
public:
    NmQueue();  // throws the int -1 when the mutex or condition variable cannot be made
    ~NmQueue();

    // A copy carries the name, the entries and both flags, with a mutex and a
    // condition variable of its own. Copy only while no other thread uses
    // either queue.
    NmQueue(const NmQueue& other);
    NmQueue& operator=(const NmQueue& other);

    // The number the next stored entry of any queue will get: every entry
    // stored later has this number or a higher one.
    static uint64_t nextEntryNumber();

    // Set-up, no lock taken: name the queue before other threads use it;
    // signalling may be switched on while a worker already calls waitQueue.
    void nameQueue(const std::string& name);
    void signalQueue();
    // The eventfd (WakeFd.h) poked after each addition,
    // so a poll loop that writes the queue's entries sees them at once; -1
    // (the default) for none. Set before other threads add.
    void wakeOnAdd(int fd) { wake_fd.store(fd); }

    // Removes every entry; the name and the flags stay.
    int clearQueue(NmTrace& tr, const std::string& appl_name);
    int clearQueue(Scribo& tr, const std::string& appl_nm);

    // Appends a copy, numbered as a new entry, and, with signalling on, wakes
    // the waiter.
    int addQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name);
    int addQueue(NmMsg& nm_msg, Scribo& tr, const std::string& appl_nm);

    // Removes the first entry whose command, sub-command, sequence, source id
    // and destination device id equal nm_msg's; when nm_msg is a copy of an
    // entry (getQueueEntry), that very entry or none. 0 also when none
    // matched.
    // Writes one comparison line per examined entry to standard output.
    int rmQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name);
    int rmQueue(NmMsg& nm_msg, Scribo& tr, const std::string& appl_nm);

    // The number of entries; 0 when the lock cannot be taken.
    int sizeQueue(NmTrace& tr, const std::string& appl_name);
    int sizeQueue(Scribo& tr, const std::string& appl_nm);

    // With signalling on: sleeps as described above, then returns the number
    // of entries. 0 at once with signalling off (no lock taken) or when the
    // lock cannot be taken.
    int waitQueue(NmTrace& tr, const std::string& appl_name);
    int waitQueue(Scribo& tr, const std::string& appl_nm);
    // The same wait, bounded also by most (real time), for an owner with
    // work of its own due then; 0 entries when the bound ends it on an
    // empty queue.
    int waitQueueAtMost(std::chrono::microseconds most, NmTrace& tr, const std::string& appl_name);

    // Copies the entry at index into nm_msg and gives it the caller's
    // application name. 1 for an index outside 0 to size - 1 (nm_msg is then
    // left as it was).
    int getQueue(NmMsg& nm_msg, int index, NmTrace& tr, const std::string& appl_name);
    int getQueue(NmMsg& nm_msg, int index, Scribo& tr, const std::string& appl_nm);

    // Replaces the first entry whose sequence, sub-command, source id and
    // destination device id equal nm_msg's (the command is not compared) by
    // nm_msg, or appends nm_msg when none matches; never signals. A copy of an
    // entry replaces that very entry, which keeps its number, and nothing
    // when the entry is gone. nm_msg and
    // the stored copy carry the caller's application name.
    int modifyQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name);
    int modifyQueue(NmMsg& nm_msg, Scribo& tr, const std::string& appl_nm);

    // Copies the last entry with nm_msg's sequence and destination state into
    // found_msg; nothing matches when nm_msg's source id is 0. True when one
    // was found; false also when the lock cannot be taken.
    bool findQueueBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, NmTrace& tr,
                                const std::string& appl_name);
    bool findQueueBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, Scribo& tr,
                                const std::string& appl_nm);

    // Copies the last entry with sequence nm_msg_seq into found_msg.
    bool findQueueBySeq(NmMsg& found_msg, int nm_msg_seq, NmTrace& tr,
                        const std::string& appl_name);
    bool findQueueBySeq(NmMsg& found_msg, int nm_msg_seq, Scribo& tr, const std::string& appl_nm);

    // Copies the last entry with sequence nm_msg_seq and destination device
    // id dest_id into found_msg: sequences of different requesters can be
    // equal, the device they were sent to tells them apart. An entry that has
    // been sent goes before any still to be sent (isFirstSend).
    bool findQueueBySeqAndDest(NmMsg& found_msg, int nm_msg_seq, int dest_id, NmTrace& tr,
                               const std::string& appl_name);
    bool findQueueBySeqAndDest(NmMsg& found_msg, int nm_msg_seq, int dest_id, Scribo& tr,
                               const std::string& appl_nm);

    // Reports every entry (func labels the client-form records). 0 also when
    // the lock cannot be taken.
    int dumpQueue(const std::string& func, NmTrace& tr, const std::string& appl_name);
    int dumpQueue(const std::string& func, Scribo& tr, const std::string& appl_nm);

private:
    void initSync();

    int doClear(NmQueueReport& rep);
    int doAdd(NmMsg& nm_msg, NmQueueReport& rep);
    int doRm(NmMsg& nm_msg, NmQueueReport& rep);
    int doSize(NmQueueReport& rep);
    // most: a real-time bound of the caller's own, null for none.
    int doWait(NmQueueReport& rep, const std::chrono::microseconds* most = nullptr);
    int doGet(NmMsg& nm_msg, int index, NmQueueReport& rep);
    int doModify(NmMsg& nm_msg, NmQueueReport& rep);
    bool doFindBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, NmQueueReport& rep);
    // dest_id: only entries with that destination device id; null for any.
    bool doFindBySeq(NmMsg& found_msg, int nm_msg_seq, const int* dest_id, NmQueueReport& rep);
    int doDump(const std::string& func, NmQueueReport& rep);

    std::string queue_name;
    QueueLock nm_queue_mutex;
    pthread_cond_t nm_thr_signal;
    std::deque<NmMsg> nm_queue;
    // Switched on by the owner while workers may already be waiting.
    std::atomic<bool> do_signal{false};
    bool needs_wait = false;
    // Set by an addition while signalling is on, cleared when waitQueue
    // returns: an entry added after the worker took its count (while it was
    // busy, not waiting) still wakes the next wait instead of being missed.
    bool unseen_add = false;
    std::atomic<int> wake_fd{-1};
};

#endif
