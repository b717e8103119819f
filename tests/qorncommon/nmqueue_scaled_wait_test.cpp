// A worker's wait on a queue whose entries have send time-outs running:
// the time-outs run on the clock seam, so on a clock that runs faster than
// real time the wait ends as many times sooner (a daemon run under the
// scaled clock of the tests answers its 180 s time-outs in seconds).

#include "NmQueue.h"

#include "FakeClock.h"
#include "NmTrace.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(NmQueueScaledWait, AWaitBoundedByASendTimeOutTakesTheClocksTime)
{
    qorntest::ScratchRoot root;
    NmTrace tr(root.at("/var/ufra/qorn/NmTrace.Test"));
    qorntest::ScopedScaledClock clock(600);
    NmQueue q;
    q.nameQueue("pending_nm_queue");
    q.signalQueue();
    NmMsg m;
    m.msgIdentify(7, "U1234.AB1.0000001", true);
    m.msgSent(60); // 60 s of the clock: 0.1 s of real time
    ASSERT_EQ(q.addQueue(m, tr, "TEST"), 0);
    ASSERT_EQ(q.waitQueue(tr, "TEST"), 1); // the addition, at once

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(q.waitQueue(tr, "TEST"), 1);
    const double real_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(real_s, 20.0); // 60 s when the wait ignored the clock
    EXPECT_TRUE(m.isMsgTimeout());
}
