// The bounded wait on a hardware-server queue: the service-processor daemon's
// reply pass waits so for the answers to the requests it queued, taking each
// as it comes and giving up at the bound when none does.

#include "PoldQueue.h"

#include "NmTrace.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

PoldMsg answer()
{
    std::string h(30, '\0');
    for (int i = 0; i < 4; ++i)
        h[static_cast<size_t>(i)] = static_cast<char>(0xAB);
    h[4] = 0x10;
    h[5] = 0x3B;
    h[6] = 4;
    return PoldMsg(h, "pppp");
}

struct Queue {
    qorntest::ScratchRoot root;
    NmTrace tr{root.at("/var/ufra/qorn/NmTrace.PoldWake")};
    PoldQueue q;
    Queue()
    {
        q.nameQueue("pold_in_queue");
        q.signalQueue();
    }
};

} // namespace

TEST(PoldQueueTimedWait, AnEmptyQueueIsWaitedForUpToTheBound)
{
    Queue w;
    const auto t0 = Clock::now();
    EXPECT_EQ(w.q.waitQueue(50, w.tr, "T"), 0);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(w.q.sizeQueue(w.tr, "T"), 0);
    // A bound of nothing, or one below it, looks once.
    EXPECT_EQ(w.q.waitQueue(0, w.tr, "T"), 0);
    EXPECT_EQ(w.q.waitQueue(-5, w.tr, "T"), 0);
}

TEST(PoldQueueTimedWait, AnAdditionEndsTheWaitAtOnce)
{
    Queue w;
    std::atomic<bool> waiting{false};
    std::thread adder([&] {
        while (!waiting.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w.q.addQueue(answer(), w.tr, "T");
    });
    const auto t0 = Clock::now();
    waiting = true;
    EXPECT_EQ(w.q.waitQueue(60000, w.tr, "T"), 0);
    // Far below the bound: the addition woke it.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(w.q.sizeQueue(w.tr, "T"), 1);
    adder.join();
    // With an entry there it returns at once, whatever the bound.
    EXPECT_EQ(w.q.waitQueue(60000, w.tr, "T"), 0);
}

TEST(PoldQueueTimedWait, SignallingOffReturnsAtOnce)
{
    qorntest::ScratchRoot root;
    NmTrace tr(root.at("/var/ufra/qorn/NmTrace.PoldWake"));
    PoldQueue q;
    q.nameQueue("pold_in_queue");
    const auto t0 = Clock::now();
    EXPECT_EQ(q.waitQueue(60000, tr, "T"), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
}
