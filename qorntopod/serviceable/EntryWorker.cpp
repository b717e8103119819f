/*
 * Runs queued jobs one by one on a thread that the first push() starts; one mutex guards all the
 * state, and one condition variable wakes both run() and settle().
 */
#include "EntryWorker.h"

namespace serviceable {

EntryWorker::~EntryWorker() { stop(); }

bool EntryWorker::push(std::function<void()> job)
{
    std::lock_guard<std::mutex> g(m);
    if (stopping)
        return false;
    jobs.push_back(std::move(job));
    ++unfinished;
    if (!th.joinable())
        th = std::thread([this] { run(); });
    cv.notify_all();
    return true;
}

bool EntryWorker::busy()
{
    std::lock_guard<std::mutex> g(m);
    return unfinished != 0;
}

void EntryWorker::settle()
{
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return unfinished == 0; });
}

void EntryWorker::stop()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m);
        stopping = true;
        // Takes off only the jobs still queued; run() counts down the running one: with 3 queued
        // and 1 running, 4 becomes 1, then 0.
        unfinished -= static_cast<unsigned>(jobs.size());
        jobs.clear();
        // Moved out so that the join happens without m, which run() must lock again after its job.
        t = std::move(th);
        cv.notify_all();
    }
    if (t.joinable())
        t.join();
}

void EntryWorker::run()
{
    std::unique_lock<std::mutex> g(m);
    for (;;) {
        cv.wait(g, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty())
            return;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        g.unlock();
        job();
        g.lock();
        --unfinished;
        cv.notify_all();
    }
}

} // namespace serviceable
