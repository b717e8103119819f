// The process-wide correlator counter and the message queue under threads.

#include "PoldMsg.h"
#include "PoldQueue.h"

#include "NmTrace.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

// Every correlator takes exactly one step, and no two queries share one.
TEST(PoldMsgSequence, EightThreadsMakeEightyThousandDistinctSteps)
{
    const int threads = 8;
    const int per_thread = 10000;
    PoldMsg first;
    // The counter is read through messages, so this query takes a step itself and its number is
    // the baseline for the differences below.
    first.msgQueryCecs();

    // The outer vector gets its full size before the threads start, and each thread appends to its
    // own inner vector, so no lock is needed.
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &seen] {
            PoldMsg m;
            for (int i = 0; i < per_thread; ++i) {
                if (i % 2 == 0) {
                    m.msgQueryIbSws();
                    seen[t].push_back(m.getCorrelatorSeq());
                } else {
                    // The other forms advance the counter as well.
                    PoldMsg::createCorrelator(111111, t, uint64_t(i));
                }
            }
        });
    }
    for (std::thread& th : pool)
        th.join();

    PoldMsg last;
    last.msgQueryCecs();
    // The extra one is the step of last's own query: 8 * 10000 + 1 = 80001. A lost update between
    // threads would make the difference smaller.
    EXPECT_EQ(last.getCorrelatorSeq() - first.getCorrelatorSeq(), threads * per_thread + 1);

    std::set<int> all;
    for (const std::vector<int>& v : seen)
        all.insert(v.begin(), v.end());
    // Half of the steps are recorded, those with even i, so 40000 numbers must survive the set's
    // removal of duplicates.
    EXPECT_EQ(all.size(), size_t(threads * per_thread / 2));
    EXPECT_GT(*all.begin(), first.getCorrelatorSeq());
    EXPECT_LT(*all.rbegin(), last.getCorrelatorSeq());
}

namespace {

PoldMsg numbered(int n)
{
    const std::string corr = PoldMsg::createCorrelator(n, 0, uint32_t(0));
    // The zero bytes are appended as counted strings, because a literal converted to std::string
    // ends at its first zero byte. They bring the header to 14 bytes before the correlator.
    std::string h = "\xAB\xAB\xAB\xAB\x10\x3C";
    h += std::string(2, '\0') + std::string(4, '\0') + std::string(2, '\0') + corr;
    return PoldMsg(h, "");
}

} // namespace

TEST(PoldQueueThreads, AWaiterSleepsUntilAnAddition)
{
    qorntest::ScratchRoot root;
    NmTrace tr(root.at("/var/ufra/qorn/NmTrace.PoldWait"));
    PoldQueue q;
    q.nameQueue("pold_in_queue");
    q.signalQueue();

    std::atomic<bool> returned{false};
    testing::internal::CaptureStdout();
    std::thread waiter([&] {
        EXPECT_EQ(q.waitQueue(tr, "W"), 0);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Nothing has been queued yet, so a true flag here means that the wait ended without an
    // addition.
    EXPECT_FALSE(returned.load());
    ASSERT_EQ(q.addQueue(numbered(1), tr, "P"), 0);
    waiter.join();
    EXPECT_TRUE(returned.load());
    // The output is collected after the join, when the waiter can write no more of it.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PoldQueue::waitQueue:pold_in_queue: wait for pold signal."),
              std::string::npos);
}

// Producers add while one worker waits, takes the head and removes it: each
// message arrives exactly once.
TEST(PoldQueueThreads, EveryAdditionReachesTheWorkerOnce)
{
    qorntest::ScratchRoot root;
    NmTrace tr(root.at("/var/ufra/qorn/NmTrace.PoldThreads"));
    PoldQueue q;
    q.nameQueue("pold_in_queue");
    q.signalQueue();
    const int producers = 4;
    const int each = 2500;

    testing::internal::CaptureStdout();
    // Only the worker touches this vector until it is joined; the main thread reads it afterwards.
    std::vector<int> got;
    std::thread worker([&] {
        while (got.size() < size_t(producers * each)) {
            ASSERT_EQ(q.waitQueue(tr, "W"), 0);
            PoldMsg m;
            ASSERT_EQ(q.getQueue(m, 0, tr, "W"), 0);
            got.push_back(m.getCorrelatorSeq());
            ASSERT_EQ(q.rmQueue(m, tr, "W"), 0);
        }
    });
    std::vector<std::thread> pool;
    for (int p = 0; p < producers; ++p)
        pool.emplace_back([&, p] {
            // Each producer numbers from its own multiple of 100000 and adds 2500 at most, so the
            // ranges stay apart: producer 3 uses 300000 to 302499. A repeated number in got
            // therefore means a message delivered twice.
            for (int i = 0; i < each; ++i)
                ASSERT_EQ(q.addQueue(numbered(p * 100000 + i), tr, "P"), 0);
        });
    for (std::thread& th : pool)
        th.join();
    worker.join();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(q.sizeQueue(tr, "W"), 0);
    std::set<int> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), size_t(producers * each));
}
