// The topology daemon's workers where their queues fail, one case per way
// out: a queue lock that cannot be released ends the worker's pass (and so
// the worker) with its trace line; a lock that cannot be taken only ends the
// walk; the main loop's append to the in queue that cannot unlock ends the
// loop with -1. In every case the messages stay where they were.

#include "qorntopod_test_util.h"

#include "FakeHub.h"
#include "Netns.h"
#include "QueueLock.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

using namespace topotest;

namespace {

// The daemon's own id in these cases: adoptSocket gets it with the socket, and the queued requests
// carry it as source or destination.
const int ME = 5;

// One row of the table. The runner calls fill, arms one lock or unlock failure, runs pass, then
// checks its result, the trace and what after looks at.
struct Case {
    const char* name;
    // Queued before the pass, in the queue the case names.
    std::function<void(Daemon&)> fill;
    // The injected failure: lock or unlock, after skip good calls of the
    // pass (the test access's count of the queue comes before them).
    bool unlock;
    // Counts from 0: 0 fails the pass's first such call, the walk's getQueue, and 1 fails the one
    // after it, such as a removal.
    int skip;
    // The pass under test; its result.
    std::function<bool(Daemon&)> pass;
    // Expected result of pass: true when the worker carries on despite the failure, false when it
    // must end.
    bool goes_on;
    // A null line means the trace is not checked.
    const char* line; // traced, exactly once
    std::function<void(Daemon&)> after;
    // Defaults to false so that only the main loop's row has to set it.
    bool main_loop = false;
};

NmMsg notice() { return message(NM_ASYNC, REFRESH_TOPO, 11, 0, 0, SEND); }
NmMsg sentExplore()
{
    // Sequences here are the source id times 1000 plus a counter: 5 * 1000 + 1 = 5001, like 3002
    // from source 3 below.
    NmMsg m = message(APPL_QUERY, EXPLORE, ME * 1000 + 1, ME, 10005, SENT);
    m.msgSent(Qorntopod::SENT_TIMEOUT_S);
    return m;
}

} // namespace

TEST(QorntopodWorkerFailures, QueueFailuresEndTheWorkerThatMeetsThem)
{
    // Still -1 while the table is built. The rows capture both by reference, so they see the
    // descriptors tcpPair stores before each fill.
    int link_daemon = -1, link_hub = -1;
    const Case cases[] = {
        {"in walk: getQueue cannot unlock", [](Daemon& t) { A::add(*t, t->in_nm_queue, notice()); }, true, 0,
         [](Daemon& t) { return A::inPass(*t); }, false, "imsg=0. Fatal error getQueue rc=-1",
         [](Daemon& t) { EXPECT_EQ(t.in().size(), 1u); }},
        {"in walk: getQueue cannot lock", [](Daemon& t) { A::add(*t, t->in_nm_queue, notice()); }, false, 0,
         [](Daemon& t) { return A::inPass(*t); }, true, nullptr,
         [](Daemon& t) { EXPECT_EQ(t.in().size(), 1u) << "the walk ended, nothing handled"; }},
        {"in walk: removal of a dropped message cannot unlock",
         [](Daemon& t) {
             // Two messages, because one could not show that the walk goes on. Only the first
             // removal's unlock fails, so the failure is traced once but the drop twice.
             A::add(*t, t->in_nm_queue, message(NEW_PLUGIN, QUERY_RPM, 3002, 3, ME, SEND));
             A::add(*t, t->in_nm_queue, message(NEW_PLUGIN, QUERY_RPM, 3003, 3, ME, SEND));
         },
         true, 1, [](Daemon& t) { return A::inPass(*t); }, true, "Failed unlock in-nm-queue. exit.",
         [](Daemon& t) {
             EXPECT_TRUE(t.in().empty()) << "the walk goes on";
             EXPECT_EQ(t.count("got unsupported sub-command=" + std::to_string(QUERY_RPM) + ". Drop it."), 2u);
         }},
        {"out walk: getQueue cannot unlock", [](Daemon& t) { A::add(*t, t->out_nm_queue, notice()); }, true, 0,
         [](Daemon& t) { return A::outPass(*t); }, false, "imsg=0. Fatal error on out_nm_queue.getQueue -> exit",
         [](Daemon& t) {
             EXPECT_EQ(t.out().size(), 1u);
             EXPECT_TRUE(t.sent().empty());
         }},
        {"out walk: the written message cannot go to the sent queue",
         [&](Daemon& t) {
             A::adoptSocket(*t, link_daemon, ME);
             A::add(*t, t->out_nm_queue, notice());
         },
         true, 1, [](Daemon& t) { return A::outPass(*t); }, false, "Fatal error on sent_nm_queue.addQueue -> exit",
         [&](Daemon& t) {
             qorntest::HubFrame f;
             // Reading the frame at the hub's end shows that the write came before the failed
             // append to the sent queue.
             EXPECT_TRUE(qorntest::readFrame(link_hub, f, 5000)) << "written before the failure";
             EXPECT_EQ(t.out().size(), 1u) << "not removed from the out queue";
         }},
        {"sent walk: getQueue cannot unlock", [](Daemon& t) { A::add(*t, t->sent_nm_queue, sentExplore()); }, true,
         0, [](Daemon& t) { return A::sentPass(*t); }, false,
         "Fatal error on getQueue - unlock sent_nm_queue -> exit.",
         [](Daemon& t) { EXPECT_EQ(t.sent().size(), 1u); }},
        {"sent walk: removal cannot unlock", [](Daemon& t) { A::add(*t, t->sent_nm_queue, notice()); }, true, 1,
         [](Daemon& t) { return A::sentPass(*t); }, false,
         "fatal error on rmQueue - unlock sent_nm_queue -> exit.", [](Daemon&) {}},
        {"pending walk: getQueue cannot unlock",
         [](Daemon& t) {
             NmMsg req = message(APPL_QUERY, IO_IDENTIFY, 3007, 3, ME, SEND);
             req.msgSent(Qorntopod::PENDING_TIMEOUT_S);
             A::add(*t, t->pending_nm_queue, req);
         },
         true, 0, [](Daemon& t) { return A::pendingPass(*t); }, false,
         "imsg=0. Fatal error on out_nm_queue.getQueue rc=-1 -> exit",
         [](Daemon& t) {
             EXPECT_EQ(t.pending().size(), 1u);
             EXPECT_TRUE(t.out().empty()) << "no answer";
         }},
        {"main loop: the append to the in queue cannot unlock",
         [&](Daemon& t) {
             A::adoptSocket(*t, link_daemon, ME);
             // Written before the pass, so the whole frame is already waiting on the socket when
             // the main loop looks.
             const std::string frame = qorntest::HubFrame::make(NM_ASYNC, REFRESH_TOPO, 12, 0, ME, SEND).encode();
             ASSERT_EQ(write(link_hub, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
         },
         true, 0,
         [](Daemon& t) {
             int ret = 0;
             const bool on = A::mainPass(*t, ret, 5000);
             // Two results are checked: ret is the status the loop would leave with, while the
             // returned flag is compared with goes_on.
             EXPECT_EQ(ret, -1);
             return on;
         },
         false, "Failed to unlock in_nm_queue. exit.", [](Daemon&) {}, true},
    };
    qorntest::runInNetns([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            qorntest::ScopedFakeClock clock;
            // Built anew for each case, so no queue or trace line carries over and each count
            // starts from nothing. Declared after the clock, it is destroyed while the fake clock
            // is still in place.
            Daemon t;
            ASSERT_TRUE(qorntest::tcpPair(link_daemon, link_hub));
            // Runs before the failure is armed, so the queue calls made while filling cannot use
            // it up.
            c.fill(t);
            // One more good call to let through for workers' passes. With skip 1 the count's
            // unlock and getQueue's succeed and the third fails; the main loop's row adds nothing,
            // so its first unlock fails.
            const int counted = c.main_loop ? 0 : 1;
            if (c.unlock)
                queuelock::failNextUnlocks(EPERM, 1, c.skip + counted);
            else
                queuelock::failNextLocks(EPERM, 1, c.skip + counted);
            const bool on = c.pass(t);
            // Disarmed before the checks, since they go through the same queues and a failure left
            // over would hit them instead.
            queuelock::clearFailures();
            EXPECT_EQ(on, c.goes_on) << t.trace();
            if (c.line != nullptr) {
                EXPECT_EQ(t.count(c.line), 1u) << t.trace();
            }
            c.after(t);
            // Takes the descriptor away from the daemon before it is closed here, as t outlives
            // the close.
            A::adoptSocket(*t, -1, ME);
            close(link_daemon);
            close(link_hub);
        }
    });
}
