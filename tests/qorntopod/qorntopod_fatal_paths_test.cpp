// How the topology daemon's threads end when a queue's lock cannot be
// released: the main loop's in-queue append ends the process with -1, each
// worker's wait or queue operation ends that worker with its own line, and
// the entries the queues hold stay where they were.

#include "qorntopod_test_util.h"

#include "HostNs.h"
#include "Netns.h"
#include "QueueLock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::runInNetnsResolving;
using namespace topotest;

namespace {

// A poll that, once the hub socket has something to read, makes this
// thread's next queue unlock fail: the in-queue append of what is read next.
int pollThenFailUnlock(pollfd* p, nfds_t n, int timeout)
{
    const int r = ::poll(p, n, timeout);
    if (r > 0 && (p[0].revents & POLLIN) != 0)
        queuelock::failNextUnlocks(EPERM, 1);
    return r;
}

// One worker's thread body run on a thread of the test's, whose first queue
// unlock fails.
struct WorkerRun {
    Qorntopod* daemon = nullptr;
    void* (*entry)(void*) = nullptr;
    std::atomic<bool> returned{false};
};

void* runFailingFirstUnlock(void* arg)
{
    auto* r = static_cast<WorkerRun*>(arg);
    queuelock::failNextUnlocks(EPERM, 1);
    r->entry(r->daemon); // detaches this thread
    r->returned = true;
    return nullptr;
}

std::string tail(const std::string& s) { return s.size() > 3000 ? s.substr(s.size() - 3000) : s; }

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    return s;
}

} // namespace

TEST(QorntopodFatalPathsDeathTest, AnInQueueAppendThatCannotUnlockEndsTheProcessWithMinusOne)
{
    runInNetnsResolving([] {
        qorntest::ScratchRoot root;
        qorntest::ScopedFakeClock clock;
        const HubFrame notice = HubFrame::make(NM_ASYNC, REFRESH_TOPO, 4711, 0, 0, SEND, "abc");
        // In a process of its own: the death test forks this one.
        qorntest::FakeHubProcess hub;
        ASSERT_TRUE(hub.start({{FakeHub::readFrame(), FakeHub::ack(4), FakeHub::send(notice),
                                FakeHub::hold()}}));
        EXPECT_EXIT(
            {
                qorntopodSeams().poll_call = pollThenFailUnlock;
                _exit(qorntopodRun());
            },
            ::testing::ExitedWithCode(255), "");
        const std::string tr =
            qorntest::readFile(root.at(Qorntopod::NM_TOPO_TRACE_FILE));
        EXPECT_EQ(qorntest::countOccurrences(tr, "Failed to unlock in_nm_queue. exit."), 1u)
            << tail(tr);
        EXPECT_EQ(qorntest::countOccurrences(tr, "done. rc=4294967295."), 1u) << tail(tr);
        // end does not run; the teardown still cancels the workers.
        size_t ends = 0;
        for (const auto& l : qorntest::traceLines(tr))
            if (l.text.compare(0, 18, "threads closed rc=") == 0)
                ++ends;
        EXPECT_EQ(ends, 0u);
        EXPECT_EQ(qorntest::countOccurrences(tr, "all threads closed rc="), 1u);
    });
}

TEST(QorntopodFatalPaths, AWaitThatCannotUnlockEndsEachWorkerAndKeepsItsQueue)
{
    struct Case {
        const char* worker;
        void* (*entry)(void*);
        NmQueue Qorntopod::*queue;
        const char* line;
    };
    const Case cases[] = {
        {"in", c_process_in_nm_queue_thr, &Qorntopod::in_nm_queue, "waitQueue fatal error. exit."},
        {"out", c_process_out_nm_queue_thr, &Qorntopod::out_nm_queue,
         "waitQueue fatal error rc=-1. exit."},
        {"sent", c_process_sent_nm_queue_thr, &Qorntopod::sent_nm_queue,
         "Fatal error on waitQueue - unlock sent_nm_queue -> exit."},
        {"pending", c_process_pending_nm_queue_thr, &Qorntopod::pending_nm_queue,
         "waitQueue fatal error rc=-1. Exit."},
    };
    for (const Case& c : cases) {
        qorntest::runInNetns([&] {
            qorntest::ScopedFakeClock clock;
            Daemon t;
            NmQueue& q = (*t).*c.queue;
            q.signalQueue();
            A::add(*t, q, message(APPL_QUERY, IO_IDENTIFY, 6001, 9, 10005, SEND));

            WorkerRun run;
            run.daemon = t.d.get();
            run.entry = c.entry;
            pthread_t thr;
            ASSERT_EQ(pthread_create(&thr, nullptr, runFailingFirstUnlock, &run), 0);
            if (!waitFor([&] { return run.returned.load(); }, 20000)) {
                ADD_FAILURE() << c.worker << " worker still running\n" << tail(t.trace());
                t.d.release(); // the thread still uses it
                return;
            }
            EXPECT_EQ(t.count(c.line), 1u) << c.worker << "\n" << tail(t.trace());
            // The worker ended before its pass: the entry is still there.
            const auto left = A::entries(*t, q);
            ASSERT_EQ(left.size(), 1u) << c.worker;
            EXPECT_EQ(left[0].getSequence(), 6001);
        });
    }
}

TEST(QorntopodFatalPaths, AQueueOperationThatCannotUnlockEndsTheWorkersPass)
{
    struct Sizes {
        size_t out, sent, pending;
    };
    struct Case {
        const char* name;
        // Fills the queues; returns the daemon end of the hub link, or -1.
        std::function<void(Daemon&, qorntest::ScopedFakeClock&)> setup;
        bool needs_link;
        std::function<bool(Daemon&)> pass;
        int unlocks_before; // the queue unlocks of the pass that go through first
        const char* line;
        Sizes after;
    };
    auto outPass = [](Daemon& t) { return A::outPass(*t); };
    auto sentPass = [](Daemon& t) { return A::sentPass(*t); };
    auto pendingPass = [](Daemon& t) { return A::pendingPass(*t); };
    auto inPass = [](Daemon& t) { return A::inPass(*t); };
    auto oneOut = [](Daemon& t, qorntest::ScopedFakeClock&) {
        A::add(*t, t->out_nm_queue, message(APPL_QUERY, EXPLORE, 5001, 5, 10005, SEND));
    };
    const Case cases[] = {
        {"out getQueue", oneOut, false, outPass, 0,
         "imsg=0. Fatal error on out_nm_queue.getQueue -> exit", {1, 0, 0}},
        // Written; the copy reached the sent queue, the entry stays in the out queue.
        {"out sent addQueue", oneOut, true, outPass, 1,
         "Fatal error on sent_nm_queue.addQueue -> exit", {1, 1, 0}},
        {"out modifyQueue",
         [](Daemon& t, qorntest::ScopedFakeClock&) {
             A::add(*t, t->out_nm_queue,
                    message(APPL_QUERY, IO_IDENTIFY, 5002, 5, 10005, SEND, pattern(2 * 1024 * 1024)));
         },
         true, outPass, 1, "Fatal error on out_nm_queue.modifyQueue -> exit", {1, 0, 0}},
        {"sent getQueue",
         [](Daemon& t, qorntest::ScopedFakeClock&) {
             A::add(*t, t->sent_nm_queue, message(NM_ASYNC, REFRESH_TOPO, 5003, 0, 0, SENT));
         },
         false, sentPass, 0, "Fatal error on getQueue - unlock sent_nm_queue -> exit.", {0, 1, 0}},
        // The removal itself went through before its unlock failed.
        {"sent rmQueue",
         [](Daemon& t, qorntest::ScopedFakeClock&) {
             A::add(*t, t->sent_nm_queue, message(NM_ASYNC, REFRESH_TOPO, 5003, 0, 0, SENT));
         },
         false, sentPass, 1, "fatal error on rmQueue - unlock sent_nm_queue -> exit.", {0, 0, 0}},
        {"pending getQueue",
         [](Daemon& t, qorntest::ScopedFakeClock&) {
             A::add(*t, t->pending_nm_queue, message(APPL_QUERY, IO_IDENTIFY, 6001, 9, 10005, SEND));
         },
         false, pendingPass, 0, "imsg=0. Fatal error on out_nm_queue.getQueue rc=-1 -> exit",
         {0, 0, 1}},
        // A timed-out request: the copy, the look-ups in the pending, out and
        // sent queues go through; the time-out reply's append fails, and the
        // request stays parked.
        {"pending out addQueue",
         [](Daemon& t, qorntest::ScopedFakeClock& clock) {
             NmMsg m = message(APPL_QUERY, IO_IDENTIFY, 6001, 9, 10005, SEND);
             m.msgSent(180);
             A::add(*t, t->pending_nm_queue, m);
             clock.advance(181s);
         },
         false, pendingPass, 5, "msg timed out. Fatal error in out_nm_queue.addQueue rc=-1",
         {1, 0, 1}},
        {"in getQueue",
         [](Daemon& t, qorntest::ScopedFakeClock&) {
             A::add(*t, t->in_nm_queue, message(NM_ASYNC, REFRESH_TOPO, 5004, 0, 0, SEND));
         },
         false, inPass, 0, "imsg=0. Fatal error getQueue rc=-1", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        qorntest::runInNetns([&] {
            qorntest::ScopedFakeClock clock;
            Daemon t;
            int daemon_end = -1;
            int hub_end = -1;
            if (c.needs_link) {
                ASSERT_TRUE(qorntest::tcpPair(daemon_end, hub_end));
                qorntest::setSocketBuffers(daemon_end, 4096, 0);
                qorntest::setSocketBuffers(hub_end, 0, 4096);
                A::adoptSocket(*t, daemon_end, 5);
            }
            c.setup(t, clock);
            // The pass's entry count is taken first (one more unlock).
            queuelock::failNextUnlocks(EPERM, 1, 1 + c.unlocks_before);
            EXPECT_FALSE(c.pass(t)) << c.name;
            queuelock::clearFailures();
            EXPECT_EQ(t.count(c.line), 1u) << c.name << "\n" << tail(t.trace());
            EXPECT_EQ(t.out().size(), c.after.out) << c.name;
            EXPECT_EQ(t.sent().size(), c.after.sent) << c.name;
            EXPECT_EQ(t.pending().size(), c.after.pending) << c.name;
            if (hub_end >= 0)
                close(hub_end);
        });
    }
}

// The in worker's drop of a message it has no handler for: a removal that
// cannot unlock is traced and the walk goes on with the next message.
TEST(QorntopodFatalPaths, ADroppedMessageWhoseRemovalCannotUnlockLeavesTheWalkGoing)
{
    qorntest::runInNetns([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        const auto unknown = static_cast<eNmMsgCommand>(99);
        A::add(*t, t->in_nm_queue, message(unknown, IO_IDENTIFY, 7001, 9, 10005, SEND));
        A::add(*t, t->in_nm_queue, message(unknown, IO_IDENTIFY, 7002, 9, 10005, SEND));
        // The entry count and the copy go through; the first removal fails.
        queuelock::failNextUnlocks(EPERM, 1, 2);
        EXPECT_TRUE(A::inPass(*t));
        queuelock::clearFailures();
        EXPECT_EQ(t.count("Failed unlock in-nm-queue. exit."), 1u) << tail(t.trace());
        EXPECT_EQ(t.count("got unsupported sub-command=12. Drop it."), 2u);
        EXPECT_TRUE(t.in().empty());
    });
}
