// The topology daemon's model lock against its queue locks, under the
// thread sanitizer: registrations replace the device list while the in
// worker reconciles bursts of device-map notices and the sent worker
// re-explores timed-out devices, and the main thread runs exploration passes.

#include "../qorntopod_test_util.h"

#include "HostNs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using qorntest::FakeHub;
using namespace topotest;

namespace {

// Ids run up from 10000, even offsets as DEV_IB_SW and odd ones as DEV_CEC_TESK, with the flag
// false at every third: listOf(3, 100) gives 10000 (100, false), 10001 (101, true) and 10002 (102,
// true).
std::map<int, NmDevice> listOf(int n, int vport_base)
{
    std::map<int, NmDevice> m;
    for (int i = 0; i < n; ++i) {
        const int id = 10000 + i;
        m.emplace(id, device(id, i % 2 == 0 ? DEV_IB_SW : DEV_CEC_TESK, vport_base + i, i % 3 != 0));
    }
    return m;
}

} // namespace

TEST(QorntopodLocks, RegistrationsNoticesAndReExploresShareTheModel)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScopedFakeClock clock;
            Daemon t;
            const int ROUNDS = 20;
            FakeHub hub;
            // The 40 ids stay the same from plan to plan while the base moves by 100, so a later
            // list changes the devices' values, not their ids.
            for (int i = 0; i < ROUNDS + 1; ++i)
                hub.addPlan({FakeHub::readFrame(), FakeHub::ack(0, listPayload(listOf(40, i * 100))),
                             FakeHub::hold()});
            ASSERT_TRUE(hub.start());
            ASSERT_EQ(A::startLoop(*t), 0);

            std::atomic<bool> stop{false};
            std::thread in([&] {
                int round = 0;
                while (!stop) {
                    // Five notices are queued before one pass, so the worker meets a burst. Sizes
                    // run from 30 to 49 (round 0 sends 30 to 34), so ids past 10029 come and go.
                    for (int k = 0; k < 5; ++k)
                        A::add(*t, t->in_nm_queue,
                               message(NM_ASYNC, UPDATE_DEV_MAP, 50 + round, 0, 1, SEND,
                                       listPayload(listOf(30 + (round + k) % 20, round * 7))));
                    A::inPass(*t);
                    ++round;
                }
            });
            std::thread sent([&] {
                int seq = 70000;
                while (!stop) {
                    // The first three ids are in every list; 10050 is in none, as the highest id
                    // sent is 10048.
                    timedOutExplores(t, clock, seq, {10000, 10001, 10002, 10050});
                    t->out_nm_queue.clearQueue(t->nm_trace, "TEST");
                }
            });
            int ret = 0;
            for (int i = 0; i < ROUNDS; ++i) {
                A::dropHubSocket(*t);
                ASSERT_EQ(t->registerToQornd(), 0);
                ASSERT_TRUE(A::mainPass(*t, ret, 0));
            }
            // Both workers loop until this is set, so it must precede the joins.
            stop = true;
            in.join();
            sent.join();
            // Lower bounds only, since thread scheduling decides how many turns each worker gets.
            EXPECT_GE(t.count("Explore msg timed out. Re-explore device"), 1u);
            EXPECT_GE(t.count("UPDATE_DEV_MAP: new dev-list size="), 5u);
        },
        120);
}
