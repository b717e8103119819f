#ifndef QUILLD_RECORD_QUEUE_H
#define QUILLD_RECORD_QUEUE_H

// One of the daemon's three record queues: first in, first out, copies of
// whole records, filled by the main loop and emptied by one worker thread.
// It holds at most a fixed number of records and takes none while its
// consumer does not run (the send queue, whose sender is never started):
// a record it cannot take is dropped and counted, and the count is reported
// by the configuration pass.

#include "trace_rec.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

// A record and the trace file it belongs in: the daemon's current trace
// file name when the record was read, so a SET_FILENAME changes the file of
// the records after it only.
struct QueuedRecord {
    trace_rec_t rec = makeTraceRecord();
    std::string trace_file;
};

class RecordQueue {
public:
    // The bound of every queue.
    static constexpr std::size_t MAX_RECORDS = 10000;

    explicit RecordQueue(bool accepting, std::size_t capacity = MAX_RECORDS);

    // Appends a copy: false (dropped and counted) when the queue is full or
    // takes nothing.
    bool put(const QueuedRecord& r);
    // Waits for the first record and removes it: false, without a record,
    // once stop() was called.
    bool take(QueuedRecord& out);
    // Wakes every take and makes them return false.
    void stop();

    // A consumer starts or ends: only then does put take records.
    void setAccepting(bool on);

    // Records dropped since the last call.
    std::size_t takeDropped();
    // Records queued and not yet taken.
    std::size_t nready() const;
    // True when the queue is empty and no record taken is still being
    // handled (done() has followed every take).
    bool idle() const;
    // The consumer has finished with the record of its last take.
    void done();

private:
    const std::size_t cap;
    mutable std::mutex mutex;
    std::condition_variable cond;
    std::deque<QueuedRecord> records;
    bool accepting;
    bool stopping = false;
    bool in_hand = false;
    std::atomic<std::size_t> dropped{0};
};

#endif
