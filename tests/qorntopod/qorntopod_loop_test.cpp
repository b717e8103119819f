// The topology daemon's registration and main loop, one pass at a time, in
// the test's process: which devices an exploration pass takes, the poll and
// its failures, a hang-up, and losing the real hub and registering again.

#include "qorntopod_test_util.h"

#include "HostNs.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::runInNetnsResolving;
using namespace topotest;

namespace {

const std::string BIN = QORN_BINARY_DIR;

// A daemon registered with a fake hub that acknowledges with payload under
// the given client id and then records what it gets.
struct Registered {
    qorntest::ScopedFakeClock clock;
    Daemon t;
    FakeHub hub;
    explicit Registered(const std::string& ack_payload, int id = 7)
    {
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(id, ack_payload), FakeHub::hold()});
        EXPECT_TRUE(hub.start());
        EXPECT_EQ(A::startLoop(*t), 0) << t.trace();
    }
    bool pass(int timeout_ms = 0)
    {
        int ret = 0;
        return A::mainPass(*t, ret, timeout_ms);
    }
    std::vector<int> exploreTargets()
    {
        std::vector<int> ids;
        for (const NmMsg& m : t.out())
            if (m.getCommand() == APPL_QUERY && m.getSubCommand() == EXPLORE)
                ids.push_back(m.getDestination());
        return ids;
    }
};

std::atomic<int> poll_calls{0};
std::atomic<int> last_poll_timeout{-2};
std::atomic<int> poll_errno{0};
std::atomic<short> poll_revents{0};

int recordingPoll(pollfd* fds, nfds_t n, int timeout)
{
    (void)fds;
    (void)n;
    ++poll_calls;
    last_poll_timeout = timeout;
    return 0;
}

int failingPoll(pollfd*, nfds_t, int)
{
    errno = poll_errno;
    return -1;
}

// Reports the given events once, then behaves as the real poll.
int eventsOncePoll(pollfd* fds, nfds_t n, int timeout)
{
    const short ev = poll_revents.exchange(0);
    if (ev != 0) {
        fds[0].revents = ev;
        return 1;
    }
    return ::poll(fds, n, timeout);
}

} // namespace

TEST(QorntopodLoop, ExploresOnlySwitchesAndServersInIdOrderAndOnlyOnce)
{
    runInNetnsResolving([] {
        auto devs = mixedList();
        devs.at(10004).setMtms("%n%s%n"); // a text from the hub, never a format
        Registered r(listPayload(devs, oneConsole()));
        EXPECT_EQ(r.t->my_source_id, 7);
        EXPECT_EQ(r.t.count("qornd connection done. socket=" +
                            std::to_string(r.t->qornd_fd.load()) +
                            " my_source_id=7 device_list size=4 sibling_kelms size=1."),
                  1u)
            << r.t.trace();
        EXPECT_EQ(r.t.count("\t id=10004, mtms=%n%s%n, ip=127.0.0.21"), 1u);
        EXPECT_EQ(r.t.count("register to qornd acknowledged. my-src-id=0x7, device_list size=4, "
                            "kelm_list size=1"),
                  1u);

        ASSERT_TRUE(r.pass());
        EXPECT_EQ(r.exploreTargets(), (std::vector<int>{10000, 10005}));
        for (const NmMsg& m : r.t.out()) {
            EXPECT_EQ(m.getSourceId(), 7);
            EXPECT_EQ(m.getDestinationState(), SEND);
            EXPECT_EQ(m.getPayloadBytes(), 0);
            EXPECT_EQ(m.getSequence() / 1000, 7);
        }
        EXPECT_EQ(r.t.state(10000), EXPLORING);
        EXPECT_EQ(r.t.state(10005), EXPLORING);
        EXPECT_EQ(r.t.state(10004), NOT_EXPLORED);
        EXPECT_EQ(r.t.state(10007), NOT_EXPLORED);
        EXPECT_EQ(r.t.count("start explore on dev-id=10000. rc=0"), 1u);

        // Nothing is answered: a second pass sends nothing.
        ASSERT_TRUE(r.pass());
        EXPECT_EQ(r.exploreTargets().size(), 2u);
    });
}

TEST(QorntopodLoop, AnEmptyExploreResultIsTakenAgainOnlyAfterMoreThanItsInterval)
{
    runInNetnsResolving([] {
        std::map<int, NmDevice> devs;
        devs.emplace(10005, device(10005, DEV_IB_SW, 0x7F00000B));
        Registered r(listPayload(devs));
        {
            ModelGuard g(r.t->devs_map_mutex);
            NmDevice& d = r.t->dev_list.at(10005);
            d.needsReExplore();
            d.setExploreTimer(120);
        }
        r.clock.advance(120s);
        ASSERT_TRUE(r.pass());
        EXPECT_TRUE(r.exploreTargets().empty());
        EXPECT_EQ(r.t.state(10005), EXPLORED_EMPTY);
        r.clock.advance(1s);
        ASSERT_TRUE(r.pass());
        EXPECT_EQ(r.exploreTargets(), std::vector<int>{10005});
    });
}

TEST(QorntopodLoop, AnEmptyAcknowledgementExploresNothingAndPollsFortySeconds)
{
    runInNetnsResolving([] {
        Registered r("");
        EXPECT_EQ(r.t.count("device_list size=0 sibling_kelms size=0."), 1u) << r.t.trace();
        ScopedPoll seam(recordingPoll);
        poll_calls = 0;
        int ret = 0;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(A::mainPass(*r.t, ret));
        EXPECT_EQ(poll_calls, 3);
        EXPECT_EQ(last_poll_timeout, 40000);
        EXPECT_TRUE(r.t.out().empty());
    });
}

TEST(QorntopodLoop, ReExploreNowSendsToAnExploredSwitchAndNothingToAConsole)
{
    runInNetnsResolving([] {
        Registered r(listPayload(mixedList()));
        {
            ModelGuard g(r.t->devs_map_mutex);
            r.t->dev_list.at(10005).explored();
            r.t->ReExploreNow(r.t->dev_list.find(10005));
            r.t->ReExploreNow(r.t->dev_list.find(10007));
            r.t->ReExploreNow(r.t->dev_list.find(10004));
        }
        EXPECT_EQ(r.exploreTargets(), std::vector<int>{10005});
        EXPECT_EQ(r.t.state(10005), EXPLORING);
        EXPECT_EQ(r.t.state(10007), NOT_EXPLORED);
        EXPECT_EQ(r.t.state(10004), NOT_EXPLORED);
    });
}

// What one failed poll does to the loop.
TEST(QorntopodLoop, PollFailures)
{
    struct Case {
        int err;
        bool goes_on;
        const char* line;
        bool registers_again;
    } const cases[] = {
        {EINTR, true, "poll error EINTR. continue.", false},
        {EAGAIN, true, "poll error. errno=11.", false},
        {EBADF, true, "poll error EBADF. close qornd socket=", true},
        {ENOMEM, false, "poll fatal error ENOMEM -> exit.", false},
        {EFAULT, false, "poll fatal error EFAULT -> exit.", false},
    };
    for (const Case& c : cases) {
        runInNetnsResolving([&] {
            Registered r("");
            r.hub.addPlan({FakeHub::readFrame(), FakeHub::ack(9), FakeHub::hold()});
            int ret = 0;
            bool goes_on;
            {
                ScopedPoll seam(failingPoll);
                poll_errno = c.err;
                goes_on = A::mainPass(*r.t, ret);
            }
            EXPECT_EQ(goes_on, c.goes_on) << c.err;
            EXPECT_EQ(ret, c.goes_on ? 0 : -1) << c.err;
            EXPECT_EQ(r.t.count(c.line), 1u) << c.err << r.t.trace();
            if (!c.goes_on) {
                EXPECT_EQ(r.t.count("poll fatal error exit."), 1u);
            }
            EXPECT_EQ(r.t->my_source_id, c.registers_again ? 9 : 7) << c.err;
            if (c.registers_again) {
                EXPECT_EQ(r.t.count("connection reopen fd="), 1u);
            }
        });
    }
}

// A hang-up reported with readable data: nothing is read, the daemon
// registers again and polls the new socket.
TEST(QorntopodLoop, HangUpWithReadableDataReadsNothingAndRegistersAgain)
{
    runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(3),
                     FakeHub::send(qorntest::HubFrame::make(NM_ASYNC, REFRESH_TOPO, 3001, 0, 3, SEND)),
                     FakeHub::hold()});
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(4), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        ASSERT_EQ(A::startLoop(*t), 0);
        const int old_fd = t->qornd_fd;
        // Wait until the frame is there to read.
        pollfd p{old_fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);

        ScopedPoll seam(eventsOncePoll);
        poll_revents = POLLIN | POLLHUP;
        int ret = 0;
        ASSERT_TRUE(A::mainPass(*t, ret));
        EXPECT_TRUE(t.in().empty());
        EXPECT_EQ(t.count("socket " + std::to_string(old_fd) + " closed -> reopen."), 1u) << t.trace();
        EXPECT_EQ(t->my_source_id, 4);
        EXPECT_EQ(A::pollRecord(*t).fd, t->qornd_fd.load());
        EXPECT_EQ(t.count("socket " + std::to_string(t->qornd_fd.load()) + " reopened."), 1u);
        EXPECT_EQ(clock.pauses(), std::vector<std::chrono::microseconds>{30s});
        EXPECT_EQ(hub.connections(), 2);
    });
}

// The real hub goes away and comes back: the daemon registers every 30 s
// until it gets through, under a new client id, and explores everything again.
TEST(QorntopodLoop, LosingTheRealHubRegistersAgainAndExploresEverything)
{
    runInNetnsResolving(
        [] {
            // The killed hub's connections would hold its port in TIME_WAIT
            // for a minute; in this namespace none are kept.
            ASSERT_TRUE(qorntest::writeFile("/proc/sys/net/ipv4/tcp_max_tw_buckets", "0\n"));
            PacedClock clock;
            Daemon t;
            const std::string sample = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(BIN, t.root.path(), sample));
            auto hub = std::make_unique<qorntest::HubProcess>();
            ASSERT_TRUE(hub->start(BIN, t.root.path()));
            ASSERT_TRUE(hub->waitTrace("QORND_STATE_POLD_STEADY", 20000)) << hub->trace();
            qorntest::FakePlugin first;
            ASSERT_TRUE(first.start(BIN, {"--type", "QORN_SMD"}, t.root.at("/smd.rec")));
            ASSERT_EQ(A::startLoop(*t), 0) << t.trace();
            const int first_id = t->my_source_id;
            EXPECT_EQ(first_id, first.id() + 1);
            const int old_fd = t->qornd_fd;

            hub->proc().signal(SIGKILL);
            int status = 0;
            ASSERT_TRUE(hub->proc().wait(status, 10000));
            first.proc().signal(SIGKILL);
            // A request built during the outage, under the old client id.
            NmMsg stale;
            stale.msgExplore(first_id, 10005);
            ASSERT_EQ(A::add(*t, t->out_nm_queue, stale), 0);

            int ret = 0;
            bool goes_on = false;
            // Passes until the daemon has registered again (a message still
            // on its way may be read first).
            const unsigned gen = A::generation(*t);
            std::thread loop([&] {
                do
                    goes_on = A::mainPass(*t, ret, 1000);
                while (goes_on && A::generation(*t) == gen);
            });
            qorntest::PacedJoin joiner{loop, clock};
            // Let one whole registration fail, then hold the pauses while the
            // hub starts again and completes its device map.
            ASSERT_TRUE(waitFor([&] { return clock.count(60s) >= 4; }, 20000));
            clock.hold(true);
            hub = std::make_unique<qorntest::HubProcess>();
            ASSERT_TRUE(hub->start(BIN, t.root.path()));
            // The same trace file: the first hub's line is in it already.
            ASSERT_TRUE(hub->waitTrace("QORND_STATE_POLD_STEADY", 20000, 2)) << hub->trace();
            clock.hold(false);
            loop.join();
            ASSERT_TRUE(goes_on);

            const std::string tr = t.trace();
            EXPECT_EQ(qorntest::countOccurrences(
                          tr, "socket " + std::to_string(old_fd) + ": caught read exception er_no=-1"),
                      1u)
                << tr;
            // Each registration comes 30 s after the last try of the one before.
            const auto pauses = clock.pauses();
            ASSERT_GE(pauses.size(), 6u);
            EXPECT_EQ(pauses[0], 30s);
            for (size_t i = 1; i < 5; ++i)
                EXPECT_EQ(pauses[i], 60s) << i;
            EXPECT_EQ(pauses[5], 30s);
            EXPECT_EQ(qorntest::countOccurrences(tr, "connecting to qornd."), clock.count(30s) + 1);
            EXPECT_EQ(qorntest::countOccurrences(tr, "Failed clientConnect. rc=16."),
                      clock.count(30s) - 1);
            EXPECT_EQ(qorntest::countOccurrences(
                          tr, "connection reopen fd=" + std::to_string(t->qornd_fd.load())),
                      1u);
            EXPECT_NE(t->my_source_id, first_id);

            // Every switch and server of the new list is explored again, by
            // the new client id.
            ASSERT_TRUE(A::mainPass(*t, ret, 0));
            std::vector<int> targets;
            for (const NmMsg& m : t.out())
                if (m.getSubCommand() == EXPLORE && m.getSourceId() == t->my_source_id)
                    targets.push_back(m.getDestination());
            EXPECT_EQ(targets, (std::vector<int>{10000, 10001, 10003, 10005, 10006}));
            // Nothing queued for the old connection is left to be written.
            for (const NmMsg& m : t.out())
                EXPECT_NE(m.getSourceId(), first_id) << m.getSequence();
        },
        90);
}

// A worker that holds the model (the in worker rewriting the database for a
// device event) does not stop the main loop from reading what the hub has
// sent: the exploration pass is left until nothing waits to be read, and
// then waits for the model and explores as always.
TEST(QorntopodLoop, AHeldModelLeavesTheExplorationUntilTheWaitingMessagesAreRead)
{
    runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        FakeHub hub;
        std::map<int, NmDevice> devs;
        devs.emplace(10005, device(10005, DEV_IB_SW, 0x7F00000B));
        const int BURST = 20;
        FakeHub::Plan plan{FakeHub::readFrame(), FakeHub::ack(7, listPayload(devs))};
        size_t burst_bytes = 0;
        for (int i = 0; i < BURST; ++i) {
            const qorntest::HubFrame f =
                qorntest::HubFrame::make(DEV_ASYNC, 0, 5001 + i, 10005, 7, SEND, "IP 127.0.0.11 linkDown");
            burst_bytes += f.encode().size();
            plan.push_back(FakeHub::send(f));
        }
        plan.push_back(FakeHub::hold());
        hub.addPlan(plan);
        ASSERT_TRUE(hub.start());
        ASSERT_EQ(A::startLoop(*t), 0) << t.trace();
        // Every frame of the burst is there to read before the first pass.
        ASSERT_TRUE(waitFor(
            [&] {
                int queued = 0;
                return ioctl(t->qornd_fd, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= burst_bytes;
            },
            10000));

        // Another thread holds the model until the test lets it go.
        std::mutex m;
        std::condition_variable cv;
        bool held = false, release = false;
        std::thread holder([&] {
            ModelGuard g(t->devs_map_mutex);
            std::unique_lock<std::mutex> l(m);
            held = true;
            cv.notify_all();
            cv.wait(l, [&] { return release; });
        });
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return held; });
        }
        std::atomic<int> passes{0};
        std::thread loop([&] {
            int ret = 0;
            // One pass per message, then one that finds nothing to read.
            for (int i = 0; i <= BURST; ++i) {
                if (!A::mainPass(*t, ret, 0))
                    break;
                ++passes;
            }
        });
        waitFor([&] { return t.in().size() == static_cast<size_t>(BURST); }, 20000);
        const size_t read_while_held = t.in().size();
        // The last pass waits for the model: nothing explored yet.
        const size_t explores_while_held = t.out().size();
        {
            std::lock_guard<std::mutex> l(m);
            release = true;
        }
        cv.notify_all();
        holder.join();
        loop.join();
        EXPECT_EQ(read_while_held, static_cast<size_t>(BURST)) << "read while the model was held";
        EXPECT_EQ(explores_while_held, 0u);
        EXPECT_EQ(passes, BURST + 1);
        const std::vector<NmMsg> in = t.in();
        ASSERT_EQ(in.size(), static_cast<size_t>(BURST));
        for (int i = 0; i < BURST; ++i)
            EXPECT_EQ(in[i].getSequence(), 5001 + i);
        const std::vector<NmMsg> out = t.out();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getSubCommand(), EXPLORE);
        EXPECT_EQ(out[0].getDestination(), 10005);
        EXPECT_EQ(t.count("start explore on dev-id=10005. rc=0"), 1u);
    });
}
