#ifndef ENTRY_WORKER_H
#define ENTRY_WORKER_H

// The thread that finishes the serviceable-event entries whose switch log
// snapshot has to run first: the snapshot script may take minutes, and the
// thread that hands an entry over (the topology daemon's in worker) must go
// on with its next message meanwhile. Entries are finished one at a time in
// the order they were handed over; an entry that needs no snapshot is handed
// over too while earlier ones are still unfinished, so the event log keeps
// the order of the events. A job reads nothing of the model: everything it
// needs from there is worked out before it is handed over.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace serviceable {

class EntryWorker {
public:
    EntryWorker() = default;
    ~EntryWorker();
    EntryWorker(const EntryWorker&) = delete;
    EntryWorker& operator=(const EntryWorker&) = delete;

    // Queues job; the thread is started with the first one. False after
    // stop(): the job is not run.
    bool push(std::function<void()> job);
    // Whether a handed-over job has not finished yet.
    bool busy();
    // Waits until every handed-over job has finished.
    void settle();
    // Drops the jobs not begun, waits for the one running and ends the
    // thread. Later pushes are refused.
    void stop();

private:
    void run();

    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    unsigned unfinished = 0; // queued and running
    bool stopping = false;
    std::thread th;
};

} // namespace serviceable

#endif
