// How the topology daemon's process ends: the exit status of each way out of
// its entry, with the trace lines that say why. Each case runs the entry in
// a death-test child (its start-up changes the process's working directory
// and standard streams) under the fake clock, so every pause is instant.

#include "qorntopod_test_util.h"

#include "HostNs.h"
#include "QueueLock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>

using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::runInNetnsResolving;
using namespace topotest;

namespace {

std::string traceOf(const qorntest::ScratchRoot& root)
{
    return qorntest::readFile(root.at(Qorntopod::NM_TOPO_TRACE_FILE));
}

// Lines whose text is exactly what end() traces (the destructor's
// "all threads closed" is another line).
size_t endLines(const std::string& trace)
{
    size_t n = 0;
    for (const auto& l : qorntest::traceLines(trace))
        if (l.text.compare(0, 18, "threads closed rc=") == 0)
            ++n;
    return n;
}

std::atomic<int> create_calls{0};
std::atomic<int> fail_at{0};

int failingCreate(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg)
{
    if (++create_calls == fail_at)
        return EAGAIN;
    return pthread_create(t, a, fn, arg);
}

std::atomic<int> poll_errno{0};

int failingPoll(pollfd*, nfds_t, int)
{
    errno = poll_errno;
    return -1;
}

} // namespace

TEST(QorntopodStartupDeathTest, NoHubEndsWithSixteenAfterFourAttemptsAndNoEnd)
{
    runInNetnsResolving([] {
        qorntest::ScratchRoot root;
        qorntest::ScopedFakeClock clock;
        const std::string pauses = root.at("/pauses");
        EXPECT_EXIT(
            {
                const int rc = qorntopodRun();
                std::ofstream f(pauses);
                // The registration's pauses (the workers' 30 s ones aside).
                for (auto p : clock.pauses())
                    if (p != std::chrono::microseconds(30s))
                        f << p.count() / 1000000 << "\n";
                f.close();
                _exit(rc);
            },
            ::testing::ExitedWithCode(16), "");
        EXPECT_EQ(qorntest::readFile(pauses), "60\n60\n60\n60\n");
        const std::string tr = traceOf(root);
        EXPECT_EQ(qorntest::countOccurrences(tr, "Failed clientConnect. rc=16."), 1u) << tr;
        EXPECT_EQ(qorntest::countOccurrences(tr, "done. rc=16."), 1u);
        EXPECT_EQ(qorntest::countOccurrences(tr, "All threads created."), 1u);
        EXPECT_EQ(endLines(tr), 0u);
        EXPECT_EQ(qorntest::countOccurrences(tr, "all threads closed rc=0."), 1u);
    });
}

TEST(QorntopodStartupDeathTest, AWorkerThatCannotBeStartedEndsWithTen)
{
    // Call 1 starts the SIGTERM watcher; the workers follow in order.
    const std::pair<int, const char*> cases[] = {
        {2, "Could not create thread handling incoming nm requests. rc=11."},
        {3, "Could not create thread handling outgoing messages for NM. rc=11."},
        {4, "Could not create thread handling sent messages to NM. rc=11."},
        {5, "Could not create thread handling incoming pending messages from NM. rc=11."},
    };
    for (const auto& c : cases) {
        runInNetnsResolving([&] {
            qorntest::ScratchRoot root;
            qorntest::ScopedFakeClock clock;
            EXPECT_EXIT(
                {
                    create_calls = 0;
                    fail_at = c.first;
                    qorntopodSeams().thread_create = failingCreate;
                    _exit(qorntopodRun());
                },
                ::testing::ExitedWithCode(10), "");
            const std::string tr = traceOf(root);
            EXPECT_EQ(qorntest::countOccurrences(tr, c.second), 1u) << c.first << tr;
            EXPECT_EQ(qorntest::countOccurrences(tr, "All threads created."), 0u);
            EXPECT_EQ(qorntest::countOccurrences(tr, "connecting to qornd."), 0u);
            EXPECT_EQ(qorntest::countOccurrences(tr, "done. rc=10."), 1u);
        });
    }
}

// A poll that fails for good is a failure, not a clean stop: status 255.
TEST(QorntopodStartupDeathTest, AFatalPollEndsWith255WithoutEnd)
{
    for (int err : {ENOMEM, EFAULT}) {
        runInNetnsResolving([&] {
            qorntest::ScratchRoot root;
            qorntest::ScopedFakeClock clock;
            // In a process of its own: the death test forks this one.
            qorntest::FakeHubProcess hub;
            ASSERT_TRUE(hub.start());
            EXPECT_EXIT(
                {
                    poll_errno = err;
                    qorntopodSeams().poll_call = failingPoll;
                    _exit(qorntopodRun());
                },
                ::testing::ExitedWithCode(255), "");
            const std::string tr = traceOf(root);
            EXPECT_EQ(qorntest::countOccurrences(tr, err == ENOMEM ? "poll fatal error ENOMEM -> exit."
                                                                   : "poll fatal error EFAULT -> exit."),
                      1u)
                << tr;
            EXPECT_EQ(qorntest::countOccurrences(tr, "poll fatal error exit."), 1u);
            EXPECT_EQ(qorntest::countOccurrences(tr, "done. rc=4294967295."), 1u);
            EXPECT_EQ(endLines(tr), 0u);
            EXPECT_EQ(qorntest::countOccurrences(tr, "all threads closed rc=0."), 1u);
        });
    }
}

// An exploration pass whose append cannot release the out queue's lock.
TEST(QorntopodStartupDeathTest, AFailedExplorationPassLeavesTheLoopWithMinusOne)
{
    runInNetnsResolving([] {
        qorntest::ScratchRoot root;
        qorntest::ScopedFakeClock clock;
        std::map<int, NmDevice> devs;
        devs.emplace(10005, device(10005, DEV_IB_SW, 0x7F00000B));
        // In a process of its own: the death test forks this one.
        qorntest::FakeHubProcess hub;
        ASSERT_TRUE(
            hub.start({{FakeHub::readFrame(), FakeHub::ack(4, listPayload(devs)), FakeHub::hold()}}));
        EXPECT_EXIT(
            {
                Qorntopod d;
                if (d.init() != 0)
                    _exit(1);
                queuelock::failNextUnlocks(EPERM, 1); // this thread's next unlock
                _exit(d.main() == -1 ? 3 : 2);
            },
            ::testing::ExitedWithCode(3), "");
        const std::string tr = traceOf(root);
        EXPECT_EQ(qorntest::countOccurrences(tr, "exploreDevices fatal err -> exit."), 1u) << tr;
        EXPECT_EQ(qorntest::countOccurrences(tr, "Failed to unlock out_nm_queue. return -1."), 1u);
    });
}

TEST(QorntopodStartupDeathTest, AConstructorThatThrowsEndsWith255BeforeAnyStartUp)
{
    runInNetnsResolving([] {
        qorntest::ScratchRoot root;
        EXPECT_EXIT(
            {
                queuelock::failNextInits(1);
                _exit(qorntopodRun());
            },
            ::testing::ExitedWithCode(255), "");
        const std::string tr = traceOf(root);
        EXPECT_EQ(qorntest::countOccurrences(tr, "FATAL ERROR: Could not construct Qorntopod. exit."),
                  1u)
            << tr;
        EXPECT_EQ(qorntest::countOccurrences(tr, "NM_DAEMON_START"), 0u);
        EXPECT_EQ(qorntest::countOccurrences(tr, "done. rc="), 0u);
    });
}
