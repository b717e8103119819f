// The in worker's notices against registrations and re-explores, under the
// thread sanitizer: the worker reconciles bursts of device-map notices that
// take switches and servers of a generated model down (box cleaning,
// database rewrite, refresh notice, event) and up (explore at once), and
// re-explore notices, while the main thread registers and runs exploration
// passes and the sent worker re-explores timed-out devices.

#include "../qorntopod_test_util.h"

#include "HostNs.h"
#include "TopoFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::le32;
using namespace topotest;

TEST(QorntopodInLocks, NoticesRegistrationsAndReExploresShareTheModel)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScopedFakeClock clock;
            Daemon t;
            qorntest::TopoGenParams p;
            p.switches = 4;
            p.servers = 2;
            p.ports_per_switch = 12;
            qorntest::TopoFixture::generate(*t, p);
            const std::map<int, NmDevice> fabric = t->dev_list;

            const int ROUNDS = 15;
            FakeHub hub;
            for (int i = 0; i < ROUNDS + 1; ++i)
                hub.addPlan({FakeHub::readFrame(), FakeHub::ack(0, listPayload(fabric)),
                             FakeHub::hold()});
            ASSERT_TRUE(hub.start());
            ASSERT_EQ(A::startLoop(*t), 0);

            std::atomic<bool> stop{false};
            std::thread in([&] {
                int round = 0;
                while (!stop) {
                    for (int k = 0; k < 4; ++k) {
                        // Every other device down, the half changing each notice.
                        std::map<int, NmDevice> list = fabric;
                        for (auto& d : list)
                            if ((d.first + round + k) % 2 == 0)
                                d.second.deviceDown();
                        A::add(*t, t->in_nm_queue,
                               message(NM_ASYNC, UPDATE_DEV_MAP, 50 + round, 0, 1, SEND,
                                       listPayload(list)));
                    }
                    A::add(*t, t->in_nm_queue,
                           message(NM_ASYNC, REEXPLORE_DEVICES, 90 + round, 0, 1, SEND,
                                   le32(10000) + " " + le32(10001) + " " + le32(10004) + " "));
                    A::inPass(*t);
                    t->out_nm_queue.clearQueue(t->nm_trace, "TEST");
                    ++round;
                }
            });
            std::thread sent([&] {
                int seq = 70000;
                while (!stop) {
                    timedOutExplores(t, clock, seq, {10000, 10001, 10004, 10050});
                }
            });
            int ret = 0;
            for (int i = 0; i < ROUNDS; ++i) {
                A::dropHubSocket(*t);
                ASSERT_EQ(t->registerToQornd(), 0);
                ASSERT_TRUE(A::mainPass(*t, ret, 0));
            }
            // Let the worker clean boxes a few times before it stops.
            EXPECT_TRUE(waitFor([&] { return t.count("UPDATE_DEV_MAP: writeTopoDB rc=") >= 3; },
                                60000));
            stop = true;
            in.join();
            sent.join();
            EXPECT_GE(t.count("REEXPLORE_DEVICES: set device for re-explore in 30 sec"), 1u);
            EXPECT_GE(t.count("UPDATE_DEV_MAP: dev="), 1u);
        },
        120);
}
