// A silent switch against the traps of the others, through the real
// programs: the sample fabric's simulated switches (real snmpd agents), the
// hardware server, the hub, the switch daemon and the topology daemon. A fan
// trap from a switch whose agent has gone silent makes the switch daemon
// ask that switch for its model, which takes the session's time-out and
// retries (four minutes); meanwhile a burst of link-down traps of the other
// switch reaches the topology database, every one of them.

#include "qorntopod_trap_road_util.h"

#include "HostNs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Road : traproad::LinkDownRoad {
    // The ifIndex of a port of sw1 that the database holds.
    std::string sw1IfIndex() const
    {
        const auto held = sw1HeldPorts();
        return held.empty() ? std::string() : held.front().first;
    }
};

} // namespace

TEST(TrapLanesRoad, ASilentSwitchHoldsUpNoTrapOfTheOthers)
{
    qorntest::runInNetnsResolving(
        [] {
            Road road;
            ASSERT_TRUE(road.tables_ok);
            ASSERT_EQ(road.start(), "");
            const std::string ifindex = road.sw1IfIndex();
            ASSERT_FALSE(ifindex.empty()) << road.db();

            // sw2 stays in the map but answers nothing; its fan trap asks it
            // for its model.
            ASSERT_TRUE(road.rig.fault("sw2", "silent"));
            qorntest::ProgramRun trap = road.snmptrap(
                "127.0.0.12", {"1.3.6.1.4.1.6203.1.41.4", "1.3.6.1.4.1.6203.1.2.2.1.1.1.1", "i", "1"});
            ASSERT_EQ(trap.exitCode(), 0) << trap.err;
            ASSERT_TRUE(road.smd.waitTrace("got fanDown trap.", 20000)) << road.smd.trace();

            const size_t before = road.handled();
            const int BURST = 100;
            const auto first = std::chrono::steady_clock::now();
            for (int i = 0; i < BURST; ++i) {
                trap = road.snmptrap("127.0.0.11", {"1.3.6.1.6.3.1.1.5.3",
                                                    "1.3.6.1.2.1.2.2.1.1." + ifindex, "i", ifindex});
                ASSERT_EQ(trap.exitCode(), 0) << trap.err;
            }
            const auto last = std::chrono::steady_clock::now();
            // Well inside the silent switch's four minutes.
            ASSERT_TRUE(topotest::waitFor([&] { return road.handled() >= before + BURST; }, 60000))
                << road.handled() - before << " of " << BURST << " written\n"
                << road.smd.trace();
            const auto done = std::chrono::steady_clock::now();
            EXPECT_EQ(qorntest::countOccurrences(road.smd.trace(), "got fanDown trap - sw model"), 0u)
                << "the link downs waited for the silent switch";
            auto ms = [](std::chrono::steady_clock::duration d) {
                return static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
            };
            std::printf("%d link downs sent in %lld ms, all in the database %lld ms after the last\n",
                        BURST, ms(last - first), ms(done - last));
            EXPECT_EQ(road.handled(), before + BURST);
            topotest::expectTermExit(road.topod);
        },
        240);
}
