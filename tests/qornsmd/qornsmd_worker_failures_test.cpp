// The switch daemon's workers where their queues or the switch map fail,
// one case per way out: the main loop's append to in_nm_queue that cannot
// unlock ends the loop with -1 (the process then exits 255); the in worker
// ends on a getQueue or a removal that cannot unlock, and on an
// UPDATE_DEV_MAP whose map cannot be locked, which stays queued; the
// switch-event worker ends on its queue, the map or the hand-over to the
// hub queue failing; the trap listener and the watchdog end on a map that
// cannot be locked. A queue lock that cannot be taken only ends the walk.

#include "qornsmd_test_util.h"

#include "FakeHub.h"
#include "Netns.h"
#include "QueueLock.h"
#include "explore/ExploreWorker.h"
#include "traps/SwQueue.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

using namespace smdtest;

namespace {

// EDEADLK on Linux, as the trace writes it.
#define EDEADLK_TEXT "35"
static_assert(EDEADLK == 35, "the trace texts below name the number");

// The daemon's map mutex made an error-checking one and held by the test's
// thread: the daemon's lock on this thread then fails with EDEADLK.
struct MapHeld {
    pthread_mutex_t& m;
    explicit MapHeld(pthread_mutex_t& mutex) : m(mutex)
    {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_destroy(&m);
        pthread_mutex_init(&m, &a);
        pthread_mutexattr_destroy(&a);
        EXPECT_EQ(pthread_mutex_lock(&m), 0);
    }
    ~MapHeld() { pthread_mutex_unlock(&m); }
};

SwMsg linkTrap(const std::string& ip)
{
    const std::string p = "IP " + ip + " EVENTTYPE " + qorntest::le32(6);
    return SwMsg(SwMsg::TRAP, ip, "1.3.6.1.6.3.1.1.5.3", 0, 0, "NA_DST", static_cast<int>(p.size()), p);
}

std::string updatePayload() { return listPayload(list({sw(10005, "127.0.0.11")})); }

struct Case {
    const char* name;
    std::function<void(Daemon&)> fill;
    bool unlock;   // the injected queue failure: an unlock, or a lock
    int skip;      // good queue-lock calls of the pass before it
    bool map_held; // the switch map's lock fails instead
    std::function<bool(Daemon&)> pass;
    bool goes_on;
    const char* line;
    std::function<void(Daemon&)> after;
};

} // namespace

TEST(QornsmdWorkerFailures, QueueAndMapFailuresEndTheWorkerThatMeetsThem)
{
    int daemon_end = -1, hub_end = -1;
    auto inPass = [](Daemon& t) { return A::inPassOf(*t, 1); };
    auto swPass = [](Daemon& t) { return A::inSwPass(*t, 1); };
    const Case cases[] = {
        {"main loop: the append to in_nm_queue cannot unlock",
         [&](Daemon& t) {
             A::pollOn(*t, daemon_end);
             const std::string f = qorntest::HubFrame::make(APPL_QUERY, EXPLORE, 7, 3, 10005, SEND).encode();
             ASSERT_EQ(write(hub_end, f.data(), f.size()), static_cast<ssize_t>(f.size())) << errno << " fd=" << hub_end;
         },
         true, 0, false,
         [](Daemon& t) {
             int ret = 0;
             const bool on = A::mainPass(*t, ret);
             EXPECT_EQ(ret, -1);
             return on;
         },
         false, "Failed to unlock in_nm_queue rc=-1. break.",
         [](Daemon& t) { EXPECT_EQ(t.in().size(), 1u) << "queued before the unlock failed: nothing lost"; }},
        {"in worker: getQueue cannot unlock",
         [](Daemon& t) { A::add(*t, t->in_nm_queue, message(APPL_QUERY, VPD, 8, 3, 10005, SEND)); }, true, 0,
         false, inPass, false, "imsg=0. Fatal error getQueue rc=-1",
         [](Daemon& t) { EXPECT_EQ(t.in().size(), 1u); }},
        {"in worker: getQueue cannot lock",
         [](Daemon& t) { A::add(*t, t->in_nm_queue, message(APPL_QUERY, VPD, 8, 3, 10005, SEND)); }, false, 0,
         false, inPass, true, nullptr, [](Daemon& t) { EXPECT_EQ(t.in().size(), 1u) << "nothing handled"; }},
        {"in worker: the removal of an EXPLORE cannot unlock",
         [](Daemon& t) { A::add(*t, t->in_nm_queue, message(APPL_QUERY, EXPLORE, 9, 3, 10005, SEND)); }, true,
         2, false, inPass, false, "Qornsmd::process_in_nm_queue_thr: failed unlock in_nm_queue. rc=-1. exit.",
         [](Daemon& t) {
             EXPECT_TRUE(t.in().empty());
             EXPECT_EQ(t.explores().size(), 1u) << "handed to the explore worker first";
         }},
        {"in worker: UPDATE_DEV_MAP whose map cannot be locked",
         [](Daemon& t) {
             A::add(*t, t->in_nm_queue, message(NM_ASYNC, UPDATE_DEV_MAP, 10, 0, 5, SEND, updatePayload()));
         },
         false, 0, true, inPass, false, "Failed to manipulate sw_ip_map rc=-1. exit.",
         [](Daemon& t) {
             EXPECT_EQ(t.in().size(), 1u) << "the update stays queued";
             EXPECT_TRUE(t.has("Failed to lock sw_ip_map rc=" + std::to_string(EDEADLK) + ".")) << t.trace();
         }},
        {"switch events: getQueue cannot unlock", [](Daemon&) { in_sw_queue.addQueue(linkTrap("127.0.0.11")); },
         true, 0, false, swPass, false, "imsg=0. Fatal error getQueue rc=-1",
         [](Daemon& t) { EXPECT_EQ(in_sw_queue.sizeQueue(t->nm_trace, "TEST"), 1); }},
        {"switch events: the map cannot be locked", [](Daemon&) { in_sw_queue.addQueue(linkTrap("127.0.0.11")); },
         false, 0, true, swPass, false, "Qornsmd::process_in_sw_queue_thr: Failed to lock sw_ip_map.",
         [](Daemon& t) {
             EXPECT_EQ(in_sw_queue.sizeQueue(t->nm_trace, "TEST"), 1);
             EXPECT_TRUE(t.out().empty());
         }},
        {"switch events: the device event cannot go to the hub queue",
         [](Daemon& t) {
             A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY));
             in_sw_queue.addQueue(linkTrap("127.0.0.11"));
         },
         true, 1, false, swPass, false,
         "Failed to unlock out_nm_queue.addQueue rc=-1. Device event of dev_id=10005 not handed to the hub "
         "queue. exit.",
         [](Daemon& t) { EXPECT_EQ(in_sw_queue.sizeQueue(t->nm_trace, "TEST"), 1) << "the trap stays"; }},
        {"switch events: the removal cannot unlock",
         [](Daemon& t) {
             A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY));
             in_sw_queue.addQueue(linkTrap("127.0.0.11"));
         },
         true, 2, false, swPass, false, "Qornsmd::process_in_sw_queue_thr: failed unlock in_sw_queue. rc=-1. exit.",
         [](Daemon& t) { EXPECT_EQ(t.out().size(), 1u) << "the device event went out first"; }},
        {"trap listener: the map cannot be locked",
         [](Daemon& t) { A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY)); }, false, 0, true,
         [](Daemon& t) { return A::listenCycle(*t); }, false,
         "Failed to lock sw_ip_map rc=" EDEADLK_TEXT ".", [](Daemon&) {}},
        {"watchdog: the map cannot be locked",
         [](Daemon& t) { A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY)); }, false, 0, true,
         [](Daemon& t) { return A::watchDogCycle(*t); }, false,
         "Failed to lock sw_ip_map rc=" EDEADLK_TEXT ". Exit.",
         [](Daemon& t) { EXPECT_TRUE(t.out().empty()) << "no switch reported down"; }},
    };
    EXPECT_TRUE(qorntest::runInNetns([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Daemon t;
            in_sw_queue.clearQueue(t->nm_trace, "TEST");
            ASSERT_TRUE(qorntest::tcpPair(daemon_end, hub_end));
            c.fill(t);
            bool on = false;
            {
                std::unique_ptr<MapHeld> held;
                if (c.map_held)
                    held.reset(new MapHeld(A::mapMutex(*t)));
                if (c.unlock)
                    queuelock::failNextUnlocks(EPERM, 1, c.skip);
                else if (!c.map_held)
                    queuelock::failNextLocks(EPERM, 1, c.skip);
                on = c.pass(t);
                queuelock::clearFailures();
            }
            EXPECT_EQ(on, c.goes_on) << t.trace();
            if (c.line != nullptr) {
                EXPECT_EQ(t.count(c.line), 1u) << t.trace();
            }
            c.after(t);
            in_sw_queue.clearQueue(t->nm_trace, "TEST");
            A::pollOn(*t, -1);
            close(daemon_end);
            close(hub_end);
        }
    }));
}

// The explore worker's cycle where explore_req_queue fails: the scan's wait
// or copy, and the processing's wait or copy, each unable to release the
// queue's lock, end the thread with the request still queued.
TEST(QornsmdWorkerFailures, ExploreQueueFailuresEndTheExploreWorker)
{
    struct Case {
        const char* name;
        int skip; // good unlocks of the cycle before the failing one
        const char* line;
    } const cases[] = {
        {"the scan's wait", 0, "waitQueue fatal error. exit."},
        {"the scan's copy", 1, "imsg=0. Fatal error getQueue rc=-1"},
        {"the processing's wait", 2, "waitQueue fatal error. exit."},
        {"the processing's copy", 3, "imsg=0. Fatal error getQueue rc=-1"},
    };
    EXPECT_TRUE(qorntest::runInNetns([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Daemon t;
            std::map<int, DevMap> map;
            pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
            ExploreWorker w(map, mutex, t->explore_req_queue, t->out_nm_queue, t->nm_trace, "QORNSMD",
                            "QORNSMD_EXP_SW_THR");
            A::add(*t, t->explore_req_queue, message(APPL_QUERY, EXPLORE, 9, 3, 10005, SEND));
            queuelock::failNextUnlocks(EPERM, 1, c.skip);
            const bool on = w.runCycle();
            queuelock::clearFailures();
            EXPECT_FALSE(on);
            EXPECT_EQ(t.count(c.line), 1u) << t.trace();
            EXPECT_EQ(t.explores().size(), 1u) << "the request stays";
            EXPECT_TRUE(t.out().empty()) << "nothing answered";
        }
    }));
}
