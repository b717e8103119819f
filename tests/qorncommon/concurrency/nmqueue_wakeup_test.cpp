#include "NmQueue.h"

#include "NmTrace.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double threadCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A request still to be written, told apart by its sequence.
NmMsg request(int seq, eNmMsgCommand cmd = APPL_QUERY)
{
    NmMsg m;
    m.msgIdentify(7, "U1234.AB1.0000001-P1", true);
    m.setCommand(cmd);
    m.setSequence(seq);
    return m;
}

// rmQueue writes a line per examined entry; keep them out of the test log.
class StdoutToNull {
public:
    StdoutToNull()
    {
        fflush(stdout);
        saved = dup(1);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToNull()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

class WakeupTest : public ::testing::Test {
public:
    qorntest::ScratchRoot root;
    NmTrace tr{root.at("/var/ufra/qorn/NmTrace.Wakeup")};
    NmQueue q;
    WakeupTest()
    {
        q.nameQueue("in");
        q.signalQueue();
    }
};

TEST_F(WakeupTest, EveryMessageOfFourProducersArrivesExactlyOnce)
{
    const int producers = 4, per_producer = 25000, total = producers * per_producer;
    StdoutToNull quiet;

    std::vector<int> seen(total, 0);
    int empty_wakeups = 0;
    std::thread worker([&] {
        int got = 0;
        while (got < total) {
            int n = q.waitQueue(tr, "WORKER");
            if (n <= 0) {
                ++empty_wakeups;
                continue;
            }
            // Work on position 0 each time: every removal moves the rest down.
            for (; n > 0; --n) {
                NmMsg m;
                if (q.getQueue(m, 0, tr, "WORKER") != 0)
                    break;
                int seq = m.getSequence();
                if (seq >= 0 && seq < total)
                    ++seen[static_cast<size_t>(seq)];
                ++got;
                q.rmQueue(m, tr, "WORKER");
            }
        }
    });

    std::vector<std::thread> ps;
    for (int p = 0; p < producers; ++p)
        ps.emplace_back([&, p] {
            for (int k = 0; k < per_producer; ++k) {
                NmMsg m = request(p * per_producer + k);
                ASSERT_EQ(q.addQueue(m, tr, "PRODUCER"), 0);
            }
        });
    for (auto& t : ps)
        t.join();
    worker.join();

    int missing = 0, doubled = 0;
    for (int c : seen) {
        missing += c == 0;
        doubled += c > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(empty_wakeups, 0) << "waitQueue returned on an empty queue";
    EXPECT_EQ(q.sizeQueue(tr, "T"), 0);
}

TEST_F(WakeupTest, WaitOnEmptyQueueBlocksUntilAnAddition)
{
    std::atomic<int> n{-2};
    std::thread worker([&] { n = q.waitQueue(tr, "WORKER"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(n.load(), -2);
    NmMsg m = request(1);
    ASSERT_EQ(q.addQueue(m, tr, "PRODUCER"), 0);
    worker.join();
    EXPECT_EQ(n.load(), 1);
}

// The worker loop of a daemon: write what is to be written (here: mark it
// sent with a time-out), drop what timed out, and sleep in between. A STOP
// command (APPL_CMD) ends the loop.
TEST_F(WakeupTest, WorkerSleepsWhileRequestsWaitForReplies)
{
    StdoutToNull quiet;
    std::atomic<int> waits{0}, written{0}, timed_out{0};
    double cpu = 0;
    std::thread worker([&] {
        double c0 = threadCpuSeconds();
        for (bool stop = false; !stop;) {
            int n = q.waitQueue(tr, "WORKER");
            ++waits;
            for (int i = 0; i < n;) {
                NmMsg m;
                if (q.getQueue(m, i, tr, "WORKER") != 0)
                    break;
                if (m.getCommand() == APPL_CMD) {
                    stop = true;
                    q.rmQueue(m, tr, "WORKER");
                    --n;
                } else if (m.isFirstSend()) {
                    m.msgSent(1);
                    q.modifyQueue(m, tr, "WORKER");
                    ++written;
                    ++i;
                } else if (m.isMsgTimeout()) {
                    q.rmQueue(m, tr, "WORKER");
                    ++timed_out;
                    --n;
                } else {
                    ++i;
                }
            }
        }
        cpu = threadCpuSeconds() - c0;
    });

    // Five requests: written at once, then nothing to do until they time out.
    for (int k = 0; k < 5; ++k) {
        NmMsg m = request(k);
        q.addQueue(m, tr, "PRODUCER");
    }
    auto t0 = Clock::now();
    while (timed_out.load() < 5 && secondsSince(t0) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(written.load(), 5);
    EXPECT_EQ(timed_out.load(), 5);
    EXPECT_LE(secondsSince(t0), 2.5) << "time-outs of 1 s noticed late";

    // A long time-out in the queue; an addition still wakes the worker.
    NmMsg slow = request(100);
    slow.msgSent(60);
    q.addQueue(slow, tr, "PRODUCER"); // wakes the worker: nothing to do
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int waits_before = waits.load();
    auto t1 = Clock::now();
    NmMsg fresh = request(101);
    q.addQueue(fresh, tr, "PRODUCER");
    while (written.load() < 6 && secondsSince(t1) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(written.load(), 6);
    EXPECT_LT(secondsSince(t1), 1.0);
    EXPECT_LE(waits.load() - waits_before, 3);

    NmMsg stop = request(999, APPL_CMD);
    q.addQueue(stop, tr, "PRODUCER");
    worker.join();
    // A spinning worker would have made many thousands of passes.
    EXPECT_LT(waits.load(), 40);
    EXPECT_LT(cpu, 0.5);
}

} // namespace

// A wait bounded by the owner's own time ends at that bound on an empty
// queue, and at once when an entry comes sooner: the bound never holds a
// message back.
TEST_F(WakeupTest, ABoundedWaitEndsAtItsBoundOrAtTheNextAddition)
{
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(q.waitQueueAtMost(std::chrono::milliseconds(30), tr, "TEST"), 0);
    EXPECT_GE(secondsSince(t0), 0.029);
    EXPECT_EQ(q.waitQueueAtMost(std::chrono::microseconds(-5), tr, "TEST"), 0);

    std::atomic<bool> waiting{false};
    std::thread adder([&] {
        while (!waiting.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        NmMsg m = request(1);
        q.addQueue(m, tr, "ADDER");
    });
    const Clock::time_point t1 = Clock::now();
    waiting = true;
    EXPECT_EQ(q.waitQueueAtMost(std::chrono::seconds(600), tr, "TEST"), 1);
    EXPECT_LT(secondsSince(t1), 300.0);
    adder.join();
    // An entry already queued: no wait at all.
    EXPECT_EQ(q.waitQueueAtMost(std::chrono::seconds(600), tr, "TEST"), 1);
}
