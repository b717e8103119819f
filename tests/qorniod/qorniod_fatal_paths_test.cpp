// How the I/O daemon's hub-message worker and its main loop end when a
// queue's lock cannot be released: the worker's wait, copy and removals end
// the worker with their lines (the rest of the daemon goes on), and a
// statistics client whose GET_DEVICE_ID cannot be queued ends the main loop
// with -1. Each case checks what the queues still hold.

#include "FakeClock.h"
#include "HostNs.h"
#include "QorniodSeams.h"
#include "QueueLock.h"
#include "qorniod_client_rig.h"
#include "qorniod_stats_rig.h"

#include "NmMsgEnums.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

using qorntest::GuiTestClient;
using qorntest::runInNetnsResolving;
using A = QorniodTestAccess;

namespace {

const std::string LOC_X = "U1234.AB1.0000001-P1-C3-T1";

// A message as the hub link queues it: from source 7 to destination 10005.
NmMsg hubMessage(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int seq)
{
    NmMsg m;
    m.msgRefreshGui(7, REFRESH_TOPO);
    unsigned char hdr[NmMsg::HEADER_BYTES];
    m.encodeHeader(hdr);
    wire::putI32le(hdr, cmd);
    wire::putI32le(hdr + 4, scmd);
    wire::putI32le(hdr + 8, seq);
    wire::putI32le(hdr + 16, 10005);
    m.decodeHeader(hdr);
    return m;
}

struct WorkerRun {
    Qorniod* daemon = nullptr;
    std::atomic<bool> returned{false};
};

// The worker's thread body on a thread of the test's whose first queue
// unlock (its wait) fails.
void* runWaitFailing(void* arg)
{
    auto* r = static_cast<WorkerRun*>(arg);
    queuelock::failNextUnlocks(EPERM, 1);
    c_process_qornd_thr(r->daemon); // detaches this thread
    r->returned = true;
    return nullptr;
}

std::string tail(const std::vector<std::string>& lines)
{
    std::string s;
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
        s += lines[i] + "\n";
    return s;
}

} // namespace

TEST(QorniodFatalPaths, TheHubMessageWorkerEndsOnAQueueThatCannotUnlock)
{
    struct Case {
        const char* name;
        eNmMsgCommand cmd;
        eNmMsgSubCommand scmd;
        bool request_sent; // the answered request is in nm_sent_queue
        int unlocks_before; // of the pass: wait, queue dump, copy, ...
        const char* line;
        int in_left;
        int sent_left;
    };
    const Case cases[] = {
        {"wait", NM_ASYNC, REFRESH_TOPO, false, 0, "waitQueue fatal error. exit.", 1, 0},
        {"copy", NM_ASYNC, REFRESH_TOPO, false, 2, "imsg=0. Fatal error getQueue rc=-1", 1, 0},
        {"notice removal", NM_ASYNC, REFRESH_TOPO, false, 3,
         "Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue NM_ASYNC rc=-1", 0, 0},
        {"dropped removal", APPL_QUERY, IO_IDENTIFY, false, 3,
         "Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue rc=-1", 0, 0},
        // Then the look-up of the request in nm_sent_queue.
        {"reset answer removal", DEV_REPLY, RESET_STATISTICS, true, 4,
         "Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue RESET_STATISTICS rc=-1", 0, 1},
        {"reset request removal", DEV_REPLY, RESET_STATISTICS, true, 5,
         "Qorniod::process_qornd_thr: Fatal error nm_send_queue.rmQueue RESET_STATISTICS rc=-1", 0, 0},
        {"statistics answer removal", DEV_REPLY, READ_STATISTICS, true, 4,
         "Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue READ_STATISTICS rc=-1", 0, 1},
        {"statistics request removal", DEV_REPLY, READ_STATISTICS, true, 5,
         "Qorniod::process_qornd_thr: Fatal error nm_send_queue.rmQueue READ_STATISTICS rc=-1", 0, 0},
        {"device id answer removal", NM_REPLY, GET_DEVICE_ID, true, 4,
         "Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue GET_DEVICE_ID rc=-1", 0, 1},
        {"device id request removal", NM_REPLY, GET_DEVICE_ID, true, 5,
         "Qorniod::process_qornd_thr: Fatal error nm_send_queue.rmQueue GET_DEVICE_ID rc=-1", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(runInNetnsResolving([&] {
            qorntest::ScopedFakeClock clock;
            iodtest::ClientRig r;
            ASSERT_TRUE(r.start());
            A::inQueue(r.d).signalQueue();
            A::qorndStart(r.d);
            if (c.request_sent) {
                NmMsg req = hubMessage(APPL_QUERY, c.scmd, 7001);
                A::sentQueue(r.d).addQueue(req, r.d.nm_trace, "TEST");
            }
            NmMsg m = hubMessage(c.cmd, c.scmd, 7001);
            A::inQueue(r.d).addQueue(m, r.d.nm_trace, "TEST");

            queuelock::failNextUnlocks(EPERM, 1, c.unlocks_before);
            EXPECT_EQ(A::qorndPass(r.d), -1) << c.name;
            queuelock::clearFailures();
            EXPECT_EQ(r.count(c.line), 1u) << c.name << "\n" << tail(r.trace());
            EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), c.in_left) << c.name;
            EXPECT_EQ(A::queued(r.d, A::sentQueue(r.d)), c.sent_left) << c.name;
        }));
    }
}

// The thread itself returns; the main loop still serves clients.
TEST(QorniodFatalPaths, AnEndedHubMessageWorkerLeavesTheMainLoopRunning)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        iodtest::ClientRig r;
        ASSERT_TRUE(r.start());
        A::inQueue(r.d).signalQueue();
        NmMsg m = hubMessage(NM_ASYNC, REFRESH_TOPO, 7001);
        A::inQueue(r.d).addQueue(m, r.d.nm_trace, "TEST");

        WorkerRun run;
        run.daemon = &r.d;
        pthread_t thr;
        ASSERT_EQ(pthread_create(&thr, nullptr, runWaitFailing, &run), 0);
        ASSERT_TRUE(qorntest::waitUntil([&] { return run.returned.load(); }, 20000))
            << tail(r.trace());
        EXPECT_EQ(r.count("waitQueue fatal error. exit."), 1u);
        EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 1);

        GuiTestClient c;
        EXPECT_GE(r.reg(c, "REGISTER_TOPOLOGY"), 0);
    }));
}

TEST(QorniodFatalPaths, AGetDeviceIdThatCannotBeQueuedEndsTheMainLoop)
{
    struct Case {
        int unlocks_before; // of the turn: the out queue's size, then the appends
        const char* line;
        int out_left;
        int sent_left;
    };
    const Case cases[] = {
        {1, "Qorniod: Fatal error nm_out_queue.addQueue GET_DEVICE_ID rc=-1", 1, 0},
        {2, "Qorniod: Fatal error nm_sent_queue.addQueue GET_DEVICE_ID rc=-1", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(runInNetnsResolving([&] {
            iodtest::ClientRig r;
            ASSERT_TRUE(r.start());
            GuiTestClient stats;
            ASSERT_TRUE(stats.registerAs("REGISTER_STATISTICS " + LOC_X));
            queuelock::failNextUnlocks(EPERM, 1, c.unlocks_before);
            int rc = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (rc >= 0 && std::chrono::steady_clock::now() < deadline)
                rc = A::pollOnce(r.d);
            queuelock::clearFailures();
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(r.count(c.line), 1u) << tail(r.trace());
            EXPECT_EQ(A::queued(r.d, A::outQueue(r.d)), c.out_left);
            EXPECT_EQ(A::queued(r.d, A::sentQueue(r.d)), c.sent_left);
            // The location is not entered: its answer could never be matched.
            EXPECT_EQ(A::statisticalDevs(r.d).count(LOC_X), 0u);
        }));
    }
}

// The timed statistics worker's appends are not fatal: a READ_STATISTICS
// whose append to one queue cannot release its lock is traced, the other
// copy is still added and the worker goes on polling.
TEST(QorniodFatalPaths, TheTimedWorkersFailedAppendsAreTracedAndThePassGoesOn)
{
    struct Case {
        int unlocks_before; // the stale-request walk of nm_sent_queue, then the appends
        const char* line;
    };
    const Case cases[] = {
        {1, "Qorniod::process_timed_op_thr: Fatal error nm_out_queue.addQueue READ_STATISTICS rc=-1"},
        {2, "Qorniod::process_timed_op_thr: Fatal error nm_send_queue.addQueue READ_STATISTICS rc=-1"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(runInNetnsResolving([&] {
            iodtest::StatsRig r;
            ASSERT_TRUE(r.start());
            qorntest::ScopedFakeClock clock;
            ASSERT_GE(r.stats(iodtest::LOC_X), 0);
            ASSERT_TRUE(r.nameDevice(iodtest::LOC_X));
            queuelock::failNextUnlocks(EPERM, 1, c.unlocks_before);
            r.poll();
            queuelock::clearFailures();
            EXPECT_EQ(r.count(c.line), 1u) << tail(r.trace());
            // Both copies were added; the next pass polls again.
            EXPECT_EQ(r.queuedOut(READ_STATISTICS).size(), 1u);
            EXPECT_EQ(r.awaited(READ_STATISTICS).size(), 1u);
            clock.advance(std::chrono::seconds(60));
            r.poll();
            EXPECT_EQ(r.count("Qorniod::process_timed_op_thr: Read stats loc=" + iodtest::LOC_X), 2u);
        }));
    }
}

namespace {

// The next call of a lock seam fails with EPERM (an unlock still unlocks).
std::atomic<int> fail_clients_unlock{0};
int failingClientsUnlock(pthread_mutex_t* m)
{
    const int rc = pthread_mutex_unlock(m);
    if (rc == 0 && fail_clients_unlock.exchange(0) != 0)
        return EPERM;
    return rc;
}
std::atomic<int> fail_gate_lock{0};
int failingGateLock(pthread_mutex_t* m)
{
    if (fail_gate_lock.exchange(0) != 0)
        return EPERM;
    return pthread_mutex_lock(m);
}

// Turns the loop until it returns -1 or 20 s pass; its last result.
int turnUntilEnd(Qorniod& d)
{
    int rc = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rc >= 0 && std::chrono::steady_clock::now() < deadline)
        rc = A::pollOnce(d);
    return rc;
}

} // namespace

// The client tables or the statistics gate that the main loop cannot
// release or take while it registers or closes a client: the loop returns -1.
TEST(QorniodFatalPaths, ClientTablesOrGateThatCannotBeHandledEndTheMainLoop)
{
    enum Step { REGISTER_TOPOLOGY, REGISTER_FIRST_STATISTICS, CLOSE_LAST_STATISTICS };
    struct Case {
        const char* name;
        Step step;
        bool clients_unlock_fails;
        bool gate_lock_fails;
        const char* line;
    };
    const Case cases[] = {
        {"registration, tables", REGISTER_TOPOLOGY, true, false,
         "Qorniod::main: fatal error unlocking io_clients_mutex. Exit."},
        {"first statistics client, gate", REGISTER_FIRST_STATISTICS, false, true,
         "Qorniod::main: fatal error unlocking timed_op_mutex. Exit."},
        {"close, tables", CLOSE_LAST_STATISTICS, true, false,
         "Qorniod::main: fatal error unlocking io_clients_mutex. Exit."},
        {"last statistics client gone, gate", CLOSE_LAST_STATISTICS, false, true,
         "Qorniod::main: Unable to get timed operations lock, rc=1"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(runInNetnsResolving([&] {
            iodtest::StatsRig r; // the gate closed by the main thread, as init leaves it
            ASSERT_TRUE(r.start());
            qorniodSeams().clients_unlock = failingClientsUnlock;
            qorniodSeams().gate_lock = failingGateLock;
            GuiTestClient client;
            if (c.step == CLOSE_LAST_STATISTICS) {
                ASSERT_GE(r.reg(client, "REGISTER_STATISTICS " + LOC_X), 0);
                ASSERT_FALSE(A::mainHoldsGate(r.d));
                client.close();
            } else {
                ASSERT_TRUE(client.registerAs(c.step == REGISTER_TOPOLOGY ? std::string("REGISTER_TOPOLOGY")
                                                                          : "REGISTER_STATISTICS " + LOC_X));
            }
            fail_clients_unlock = c.clients_unlock_fails ? 1 : 0;
            fail_gate_lock = c.gate_lock_fails ? 1 : 0;
            EXPECT_EQ(turnUntilEnd(r.d), -1) << c.name;
            fail_clients_unlock = 0;
            fail_gate_lock = 0;
            qorniodSeams().clients_unlock = pthread_mutex_unlock;
            qorniodSeams().gate_lock = pthread_mutex_lock;
            EXPECT_EQ(r.count(c.line), 1u) << c.name << "\n" << tail(r.trace());
        }));
    }
}
