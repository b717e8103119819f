// The I/O daemon's timed statistics worker, pass by pass under a fake
// clock: the gate (no statistics client, no pass; the last client closing
// stops the passes; a close waits for a running pass), the first pass that
// finds no device yet, one request per known location in the byte order of
// the locations, and the requests a silent device never answers, given up
// after four periods.
//
// A daemon object in the test's process, clients registered through its
// loop, the device named by an answer through the hub-message worker's
// pass; a polling pass is a call here, a pause between passes a step of
// the fake clock.

#include "FakeClock.h"
#include "HostNs.h"
#include "qorniod_stats_rig.h"

#include "NmMsgEnums.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using iodtest::GUID;
using iodtest::LOC_X;
using iodtest::LOC_Y;
using iodtest::PORT;
using iodtest::PREFIX;
using iodtest::statsRequestPayload;
using iodtest::SWITCH_DEV;
using qorntest::runInNetnsResolving;
using qorntest::ScopedFakeClock;
using A = QorniodTestAccess;

namespace {

using Rig = iodtest::StatsRig;

const std::string TIMED = "Qorniod::process_timed_op_thr: ";

} // namespace

// No statistics client: the worker's own thread stays at the gate, queues
// nothing and writes nothing after its first line, also with clients of
// other kinds registered.
TEST(QorniodStatsPass, WithoutStatisticsClientsTheWorkerWaitsAtTheGate)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        qorntest::GuiTestClient topo;
        ASSERT_GE(r.reg(topo, "REGISTER_TOPOLOGY"), 0);
        ASSERT_EQ(A::startTimedWorker(r.d), 0);
        ASSERT_TRUE(qorntest::waitUntil([&] { return r.traced(TIMED + "run forever"); }, 5000));
        // What a pass would do shows within a pass's time; give it plenty.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(r.count(TIMED), 1u);
        EXPECT_TRUE(A::entries(r.d, A::outQueue(r.d)).empty());
        EXPECT_TRUE(A::gate(r.d).isClosed());
        // The daemon's end cancels the worker where it waits.
    });
}

TEST(QorniodStatsPass, FirstPassFindsNoDeviceTheNextAsksOnceInEachQueue)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        ScopedFakeClock clock;
        ASSERT_GE(r.stats(LOC_X), 0);
        ASSERT_FALSE(A::gate(r.d).isClosed());
        r.poll();
        EXPECT_TRUE(r.queuedOut(READ_STATISTICS).empty());
        EXPECT_TRUE(r.awaited(READ_STATISTICS).empty());
        EXPECT_EQ(r.count(TIMED), 0u); // an unknown device is skipped untraced

        ASSERT_TRUE(r.nameDevice(LOC_X));
        r.poll();
        const auto out = r.queuedOut(READ_STATISTICS);
        const auto sent = r.awaited(READ_STATISTICS);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(sent.size(), 1u);
        const int me = A::mySourceId(r.d);
        for (const NmMsg& m : {out[0], sent[0]}) {
            EXPECT_EQ(m.getCommand(), APPL_QUERY);
            EXPECT_EQ(m.getSourceId(), me);
            EXPECT_EQ(m.getDestination(), SWITCH_DEV);
            EXPECT_EQ(m.getSequence(), out[0].getSequence());
            EXPECT_TRUE(m.getPayload() == statsRequestPayload(LOC_X)) << m.getPayload();
        }
        EXPECT_EQ(out[0].getSequence() / 1000, me);
        EXPECT_EQ(out[0].getDestinationState(), SEND);
        EXPECT_EQ(iodtest::missingInOrder(
                      r.trace(), {TIMED + "reading statistics loc=" + LOC_X +
                                      ", dev_id=10005, port=" + PORT + ", guid=" + GUID +
                                      ", prefix=" + PREFIX,
                                  TIMED + "Read stats loc=" + LOC_X + ", dev=10005"}),
                  "");
        // Nobody answers: the next pass asks again.
        clock.advance(std::chrono::seconds(15));
        r.poll();
        EXPECT_EQ(r.queuedOut(READ_STATISTICS).size(), 2u);
        EXPECT_EQ(r.awaited(READ_STATISTICS).size(), 2u);
    });
}

TEST(QorniodStatsPass, KnownLocationsAreAskedForInTheByteOrderOfTheirTexts)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        // "-T10" sorts before "-T2", and both after the unknown "-T1".
        const std::string t10 = LOC_X + "0", t2 = LOC_Y;
        ASSERT_GE(r.stats(t2), 0);
        ASSERT_GE(r.stats(t10), 0);
        ASSERT_GE(r.stats(LOC_X), 0);
        ASSERT_TRUE(r.nameDevice(t2, 10006));
        ASSERT_TRUE(r.nameDevice(t10, SWITCH_DEV));
        for (int pass = 0; pass < 2; ++pass)
            r.poll();
        const auto out = r.queuedOut(READ_STATISTICS);
        ASSERT_EQ(out.size(), 4u);
        const std::vector<std::pair<std::string, int>> order = {
            {t10, SWITCH_DEV}, {t2, 10006}, {t10, SWITCH_DEV}, {t2, 10006}};
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_TRUE(out[i].getPayload() == statsRequestPayload(order[i].first)) << i;
            EXPECT_EQ(out[i].getDestination(), order[i].second) << i;
        }
        EXPECT_EQ(r.awaited(READ_STATISTICS).size(), 4u);
    });
}

// The last statistics client gone, a pass waits at the gate until one
// registers again; and closing the last one waits for a pass in progress.
TEST(QorniodStatsPass, GateStopsThePassesAfterTheLastClient)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int a = r.stats(LOC_X);
        ASSERT_TRUE(r.nameDevice(LOC_X));
        r.poll();
        ASSERT_EQ(r.queuedOut(READ_STATISTICS).size(), 1u);

        // Closed between passes: the next one waits.
        ASSERT_TRUE(r.closeClient(r.client(a), r.fds[a]));
        EXPECT_TRUE(A::gate(r.d).isClosed());
        std::atomic<bool> passed{false};
        std::thread pass([&] {
            r.poll();
            passed = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(passed.load());
        const int b = r.stats(LOC_Y); // opens the gate
        pass.join();
        EXPECT_TRUE(passed.load());
        EXPECT_EQ(r.queuedOut(READ_STATISTICS).size(), 1u); // X is gone, Y not known yet

        // Closed while a pass runs: a pass inside, held at the client
        // tables, keeps the close from finishing until it is through.
        ASSERT_TRUE(r.nameDevice(LOC_Y));
        pthread_mutex_lock(&A::clientsMutex(r.d));
        std::atomic<bool> pass_done{false};
        std::thread held([&] {
            r.poll();
            pass_done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            EXPECT_TRUE(r.closeClient(r.client(b), r.fds[b]));
            closed = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(closed.load());
        EXPECT_FALSE(pass_done.load());
        pthread_mutex_unlock(&A::clientsMutex(r.d));
        held.join();
        closer.join();
        EXPECT_TRUE(A::gate(r.d).isClosed());
        EXPECT_TRUE(A::mainHoldsGate(r.d));
    });
}

// A device that never answers: a pass gives up, with a trace line, every
// request that has waited four periods, so no location has more than four
// requests awaited; the device-id request of a location still unnamed keeps
// waiting.
TEST(QorniodStatsPass, UnansweredRequestsAreGivenUpAfterFourPeriods)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        ScopedFakeClock clock;
        ASSERT_GE(r.stats(LOC_X), 0);
        ASSERT_GE(r.stats(LOC_Y), 0);
        const std::string unnamed = LOC_X + "9";
        ASSERT_GE(r.stats(unnamed), 0);
        ASSERT_TRUE(r.nameDevice(LOC_X));
        ASSERT_TRUE(r.nameDevice(LOC_Y, 10006));

        std::map<std::string, std::vector<int>> asked; // sequences, pass by pass
        size_t most = 0;
        for (int pass = 0; pass < 40; ++pass) {
            r.poll();
            for (const std::string& loc : {LOC_X, LOC_Y}) {
                const auto waiting = r.awaited(READ_STATISTICS, loc);
                most = std::max(most, waiting.size());
                EXPECT_EQ(waiting.size(), static_cast<size_t>(std::min(pass + 1, 4))) << pass;
                asked[loc].push_back(waiting.back().getSequence());
            }
            clock.advance(std::chrono::seconds(Qorniod::STATS_PERIOD_S));
        }
        EXPECT_EQ(most, 4u);
        // Every request but the last four of each location was given up,
        // each with its line.
        for (const auto& loc : asked) {
            const int dev = loc.first == LOC_X ? SWITCH_DEV : 10006;
            for (size_t i = 0; i + 4 < loc.second.size(); ++i)
                EXPECT_EQ(r.count(TIMED + "remove stale READ_STATISTICS seq=" +
                                  std::to_string(loc.second[i]) + " dev=" + std::to_string(dev) +
                                  "."),
                          1u)
                    << loc.first << " " << i;
        }
        EXPECT_EQ(r.count(TIMED + "remove stale "), 2u * 36u);
        EXPECT_EQ(r.awaited(GET_DEVICE_ID, unnamed).size(), 1u);
    });
}
