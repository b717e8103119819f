// The watchdog and the trap listener beside other threads: the watchdog's
// polls leave the switch map free for the command path, and a listener is
// stopped from another thread (the TSan run checks both).

#include "../qornsmd_test_util.h"

#include "FakeClock.h"
#include "Netns.h"
#include "snmp/Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace smdtest;
using namespace std::chrono_literals;
using qorntest::runInNetns;

TEST(Watchdog, PollsWithTheMapFree)
{
    EXPECT_TRUE(runInNetns([&] {
        SeamsReset reset;
        qorntest::ScopedFakeClock clock;
        Daemon t;
        A::setRecord(*t, DevMap(10005, "10.0.0.5", DevMap::SEQ_EMPTY));
        A::setRecord(*t, DevMap(10006, "10.0.0.6", DevMap::SEQ_EMPTY));
        // The poll of 10.0.0.6 hangs until the test has used the map.
        std::mutex m;
        std::condition_variable cv;
        bool polling = false, release = false;
        qornsmdSeams().poll_sw = [&](const std::string& ip) {
            if (ip != "10.0.0.6")
                return true;
            std::unique_lock<std::mutex> g(m);
            polling = true;
            cv.notify_all();
            cv.wait_for(g, 20s, [&] { return release; });
            return false;
        };
        std::atomic<bool> done{false};
        std::thread dog([&] {
            A::watchDogCycle(*t);
            done = true;
        });
        {
            std::unique_lock<std::mutex> g(m);
            ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return polling; }));
        }
        // A command's steps on the healthy switch: copy, take, free.
        int rc = -1;
        const DevMap copy = t->devCopy(10005, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(copy.getIpAddress(), "10.0.0.5");
        EXPECT_EQ(t->devIdLock(10005, 77), 0);
        EXPECT_EQ(t->devIdUnlock(10005), 0);
        EXPECT_FALSE(done) << "the poll ended before the map was used";
        {
            std::lock_guard<std::mutex> g(m);
            release = true;
        }
        cv.notify_all();
        dog.join();
        ASSERT_EQ(t.out().size(), 1u);
        EXPECT_EQ(t.out()[0].getPayload(), std::string("10.0.0.6 \0", 10));
    }));
}

TEST(TrapListener, SecondListenerOnTheSameAddressFails)
{
    EXPECT_TRUE(runInNetns([&] {
        Daemon t;
        Session first(t->nm_trace, "TEST");
        first.setTrapSenderFilter([](const std::string&) { return true; });
        std::thread th([&] { EXPECT_EQ(first.listenTrapCallbackForever("127.0.0.1"), 0); });
        const bool up = qorntest::waitUntil([&] { return t.count("okay to open session") == 1; }, 10000);
        Session second(t->nm_trace, "TEST");
        if (up) {
            EXPECT_EQ(second.listenTrapCallbackForever("127.0.0.1"), 3);
        }
        first.stopListening();
        th.join();
        ASSERT_TRUE(up) << t.trace();
        EXPECT_TRUE(t.has("my_sw_kelm_addr=127.0.0.1:162")) << t.trace();
        EXPECT_FALSE(first.isOpen()) << "the trap session is closed at the end";
        // A stop asked before the listen starts ends it at once.
        Session third(t->nm_trace, "TEST");
        third.stopListening();
        EXPECT_EQ(third.listenTrapCallbackForever("127.0.0.1"), 0);
    }));
}
