// The statistics gate between the I/O daemon's main thread and its timed
// statistics worker, and the end of the daemon's workers: a pass waits while
// the gate is closed, closing waits for a running pass, a worker cancelled at
// the gate leaves it usable, and the daemon's destruction waits until its
// cancelled workers have left everything it destroys.

#include "QorniodTestAccess.h"
#include "ScratchRoot.h"

#include "NmMsgEnums.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using A = QorniodTestAccess;

namespace {

bool eventually(const std::function<bool()>& pred, int timeout_ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(QorniodGate, PassWaitsWhileClosed)
{
    StatsGate gate;
    ASSERT_EQ(gate.close(), 0);
    std::atomic<int> passes{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(gate.enterPass(), 0);
            passes.fetch_add(1);
            ASSERT_EQ(gate.leavePass(), 0);
        }
    });
    // Closed: the worker cannot begin. Nothing to wait for but time here;
    // the check is that the count stays 0 while the gate is shut.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(passes.load(), 0);
    ASSERT_EQ(gate.open(), 0);
    worker.join();
    EXPECT_EQ(passes.load(), 3);
}

TEST(QorniodGate, ClosingWaitsForTheRunningPass)
{
    StatsGate gate;
    std::atomic<bool> in_pass{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
    std::thread worker([&] {
        ASSERT_EQ(gate.enterPass(), 0);
        in_pass = true;
        while (!release.load())
            std::this_thread::yield();
        left = true;
        ASSERT_EQ(gate.leavePass(), 0);
    });
    ASSERT_TRUE(eventually([&] { return in_pass.load(); }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        ASSERT_EQ(gate.close(), 0);
        // Closed only after the pass has ended.
        EXPECT_TRUE(left.load());
        closed = true;
    });
    release = true;
    worker.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_TRUE(gate.isClosed());
}

TEST(QorniodGate, WorkerCancelledAtTheGateLeavesItFree)
{
    StatsGate gate;
    ASSERT_EQ(gate.close(), 0);
    std::atomic<bool> waiting{false};
    struct Arg {
        StatsGate* gate;
        std::atomic<bool>* waiting;
    } arg{&gate, &waiting};
    pthread_t t{};
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void* p) -> void* {
                      auto* a = static_cast<Arg*>(p);
                      a->waiting->store(true);
                      a->gate->enterPass(); // waits: the gate is closed
                      return nullptr;
                  },
                  &arg),
              0);
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    pthread_cancel(t);
    void* res = nullptr;
    pthread_join(t, &res);
    EXPECT_EQ(res, PTHREAD_CANCELED);
    // The gate's lock was given back as the worker unwound.
    EXPECT_EQ(gate.open(), 0);
    EXPECT_EQ(gate.enterPass(), 0);
    EXPECT_EQ(gate.leavePass(), 0);
    EXPECT_EQ(gate.close(), 0);
}

TEST(QorniodGate, DestructionWaitsForTheCancelledWorkers)
{
    qorntest::ScratchRoot root;
    std::string trace_path;
    {
        Qorniod d;
        trace_path = A::tracePath(d);
        ASSERT_EQ(A::gate(d).close(), 0);
        A::inQueue(d).signalQueue();
        ASSERT_EQ(A::startWorkers(d), 0);
        ASSERT_EQ(A::liveWorkers(d), 3);
        // The hub-message worker takes a notice and opens a refresh window.
        NmMsg notice;
        notice.msgRefreshGui(7, REFRESH_TOPO);
        ASSERT_EQ(A::inQueue(d).addQueue(notice, d.nm_trace, "T"), 0);
        ASSERT_TRUE(eventually([&] { return A::queued(d, A::inQueue(d)) == 0; }));
        // Then all three are cancelled where they wait: in the window's
        // pause, at the gate and in a pause.
    }
    const std::string trace = qorntest::readFile(trace_path);
    EXPECT_NE(trace.find("Qorniod::process_qornd_thr: request NM_ASYNC removed from queue."),
              std::string::npos);
    EXPECT_EQ(trace.find("worker threads still running"), std::string::npos) << trace;
}
