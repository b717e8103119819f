// The switch event queue between its one producer (the trap callback's
// form, without trace) and its one consumer (the switch event worker's
// wait, get and remove): nothing lost, nothing reordered.

#include "traps/SwQueue.h"

#include "NmTrace.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(SwQueueThreadsTest, OneProducerOneConsumerLoseNothing)
{
    qorntest::ScratchRoot root;
    // The consumer's trace goes nowhere that grows: the lines are not the point.
    NmTrace tr("/dev/null");
    SwQueue q;
    constexpr int N = 100000;
    std::thread consumer_start; // signalling switched on while the consumer may already wait
    int received = 0;
    bool in_order = true;
    std::thread consumer([&] {
        int next = 0;
        while (next < N) {
            int n = q.waitQueue(tr, "C");
            ASSERT_GE(n, 0);
            for (; n > 0; --n) {
                SwMsg m;
                ASSERT_EQ(q.getQueue(m, 0, tr, "C"), 0);
                if (m.getPayload() != std::to_string(next))
                    in_order = false;
                ASSERT_EQ(q.rmQueue(m, tr, "C"), 0);
                ++next;
                ++received;
            }
        }
    });
    q.signalQueue();
    for (int i = 0; i < N; ++i) {
        const std::string p = std::to_string(i);
        // One source address for all: each removal takes the oldest.
        ASSERT_EQ(q.addQueue(SwMsg(SwMsg::TRAP, "10.0.0.1", "", 0, 0, "NA_DST",
                                   static_cast<int>(p.size()), p)),
                  0);
    }
    consumer.join();
    EXPECT_EQ(received, N);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(q.sizeQueue(tr, "C"), 0);
}
