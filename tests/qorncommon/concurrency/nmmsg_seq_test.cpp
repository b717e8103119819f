// The sequence counter is shared by every thread of a process: concurrent
// builders and constructors must never draw the same value.

#include "../nmmsg_test_access.h"

#include "NmMsg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

TEST(NmMsgSequenceThreads, EightThreadsDrawDistinctValues)
{
    const int kThreads = 8;
    const int kBuilds = 10000;
    NmMsgTestAccess::setCounter(0);

    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &drawn] {
            NmMsg m("T", nullptr); // a construction draws too
            std::vector<int32_t>& mine = drawn[t];
            mine.reserve(kBuilds);
            for (int i = 0; i < kBuilds; ++i) {
                // REGISTER carries the bare counter value.
                m.msgRegister(QORN_TOPO);
                mine.push_back(m.getSequence());
                if (i % 100 == 0) {
                    NmMsg scratch; // constructions interleave with the builds
                    (void)scratch;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    std::vector<int32_t> all;
    for (const auto& v : drawn)
        all.insert(all.end(), v.begin(), v.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kBuilds));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a value was drawn twice";

    // Every draw advanced the counter by exactly one: the builds, one
    // construction per thread, and the interleaved constructions.
    const int32_t draws = kThreads * kBuilds + kThreads + kThreads * (kBuilds / 100);
    EXPECT_EQ(NmMsgTestAccess::counter(), draws);
    EXPECT_GE(all.front(), 0);
    EXPECT_LT(all.back(), draws);
}
