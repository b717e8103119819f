/*
 * Passes record copies from producers to a consumer under one mutex. The consumer loops over
 * take() and done(); in_hand covers the time between them, so idle() does not report true while a
 * record is being worked on.
 */
#include "RecordQueue.h"

RecordQueue::RecordQueue(bool accept, std::size_t capacity) : cap(capacity), accepting(accept) {}

bool RecordQueue::put(const QueuedRecord& r)
{
    {
        std::lock_guard<std::mutex> g(mutex);
        if (!accepting || records.size() >= cap) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        records.push_back(r);
    }
    cond.notify_one();
    return true;
}

bool RecordQueue::take(QueuedRecord& out)
{
    std::unique_lock<std::mutex> g(mutex);
    // A new take also ends the previous record, even if done() was not called.
    in_hand = false;
    cond.wait(g, [this] { return stopping || !records.empty(); });
    // Stopping is tested before the records, so what is still queued at stop() is not handed out.
    if (stopping)
        return false;
    out = std::move(records.front());
    records.pop_front();
    in_hand = true;
    return true;
}

void RecordQueue::stop()
{
    {
        std::lock_guard<std::mutex> g(mutex);
        stopping = true;
    }
    cond.notify_all();
}

void RecordQueue::setAccepting(bool on)
{
    std::lock_guard<std::mutex> g(mutex);
    accepting = on;
}

std::size_t RecordQueue::takeDropped() { return dropped.exchange(0, std::memory_order_relaxed); }

std::size_t RecordQueue::nready() const
{
    std::lock_guard<std::mutex> g(mutex);
    return records.size();
}

bool RecordQueue::idle() const
{
    std::lock_guard<std::mutex> g(mutex);
    return records.empty() && !in_hand;
}

void RecordQueue::done()
{
    std::lock_guard<std::mutex> g(mutex);
    in_hand = false;
}
