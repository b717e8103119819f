// The model lock and the waits of the in worker, under the thread sanitizer:
// while a link-up's pause runs (seam time on the scaled clock), the main
// loop's passes, the sent worker's re-explore of a timed-out EXPLORE and the
// pending worker's time-out answer all take the model lock and finish before
// the pause does; the link-up's own re-explore follows the pause.

#include "../qorntopod_test_util.h"

#include "HostNs.h"
#include "ServiceableLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace topotest;

namespace {

const int SW_ID = 10005;
const int ME = 5;

std::string le(uint32_t v, unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A link-up trap of the switch as the switch daemon sends it.
std::string linkUp()
{
    return "IP 127.0.0.11 EVENTTYPE " + le(6, 4) + " TRAPNAME " + le(TRAP_LINK_UP, 4) +
           " INDEX " + le(1, 2) + " CARDNUM " + le(1, 4) + "  EVENTID " +
           le(0xCB10F000u + TRAP_LINK_UP, 4);
}

} // namespace

TEST(QorntopodPauseLocks, ALinkUpPauseHoldsUpNoMainPassNorSentOrPendingWorker)
{
    qorntest::runInNetnsResolving(
        [] {
            // The pause is 5 s of seam time: 2.5 s of real time.
            qorntest::ScopedScaledClock clock(2.0);
            Daemon t;
            ServiceableStandIn log{nullptr, "TEST"};
            t->setServiceableLog(&log);
            t->my_source_id = ME;
            {
                ModelGuard g(t->devs_map_mutex);
                t->dev_list.emplace(SW_ID, device(SW_ID, DEV_IB_SW, 0x7F00000B, true, "U6193.120.AB12C1"));
                t->dev_list.at(SW_ID).explored();
            }
            A::add(*t, t->in_nm_queue, message(DEV_ASYNC, ASYNC, 41, SW_ID, ME, SEND, linkUp()));

            std::thread in([&] { A::inPass(*t); });
            const std::string after_pause = "trap-name=5: set device=10005 for re-explore";
            ASSERT_TRUE(waitFor([&] { return t.count("SYSTEM-TRAP_LINK_UP: after trap-name=5") == 1; },
                                20000));

            // The pause runs: every other user of the model lock goes on.
            int ret = 0;
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(A::mainPass(*t, ret, 0));
            NmMsg explore = message(APPL_QUERY, EXPLORE, 900, ME, SW_ID, SENT);
            explore.msgSent(0);
            A::add(*t, t->sent_nm_queue, explore);
            EXPECT_TRUE(A::sentPass(*t));
            NmMsg parked = message(APPL_QUERY, IO_IDENTIFY, 901, 3, ME, SENT, "U6193.120.AB12C1");
            parked.msgSent(0);
            A::add(*t, t->pending_nm_queue, parked);
            EXPECT_TRUE(A::pendingPass(*t));
            const size_t during = t.count(after_pause);

            in.join();
            EXPECT_EQ(during, 0u) << "a pass waited for the pause to end";
            EXPECT_EQ(t.count("Explore msg timed out. Re-explore device 10005 (now)"), 1u);
            EXPECT_EQ(t.count("timed out msg device id="), 1u);
            EXPECT_EQ(t.count(after_pause), 1u);
            EXPECT_TRUE(t.in().empty());
        },
        120);
}
