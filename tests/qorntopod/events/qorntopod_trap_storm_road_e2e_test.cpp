// A burst of link-down traps through the real programs: the sample fabric's
// simulated switches (real snmpd agents), the hardware server, the hub, the
// switch daemon and the topology daemon. The traps come from several senders
// at once, one per port of sw1 that the database holds, so that they queue
// up behind each other's rewrites on every daemon of the road. None is lost:
// each is handled once as an event, and the database ends with every one of
// those ports down.

#include "qorntopod_trap_road_util.h"

#include "HostNs.h"
#include "TopoDbReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

using qorntest::TopoDbReader;

namespace {

const char LINK_DOWN_DONE[] = "SYSTEM-TRAP_LINK_DOWN: auto refresh and done.";

struct Road : traproad::LinkDownRoad {
    // The ports of sw1 that the database holds: location code by ifIndex.
    std::map<std::string, std::string> sw1Ports() const
    {
        std::map<std::string, std::string> out;
        for (const auto& p : sw1HeldPorts())
            out[p.first] = p.second;
        return out;
    }
};

std::string portLine(const std::string& text, const std::string& code)
{
    for (const std::string& l : TopoDbReader(text).section("Ports"))
        if (TopoDbReader::value(l, "LocationCode") == code)
            return l;
    return std::string();
}

} // namespace

TEST(TrapStormRoad, ABurstOfLinkDownsFromManySendersLosesNone)
{
    qorntest::runInNetnsResolving(
        [] {
            Road road;
            ASSERT_TRUE(road.tables_ok);
            ASSERT_EQ(road.start(), "");
            const std::map<std::string, std::string> ports = road.sw1Ports();
            ASSERT_GE(ports.size(), 8u) << road.db();
            std::vector<std::string> ifindexes;
            for (const auto& p : ports)
                ifindexes.push_back(p.first);

            const size_t before = road.handled();
            const size_t done_before = qorntest::countOccurrences(road.topod.trace(), LINK_DOWN_DONE);
            const size_t SENDERS = 8;
            std::atomic<int> failed{0};
            std::vector<std::thread> senders;
            for (size_t s = 0; s < SENDERS; ++s)
                senders.emplace_back([&, s] {
                    for (size_t k = s; k < ifindexes.size(); k += SENDERS) {
                        const std::string& i = ifindexes[k];
                        const qorntest::ProgramRun trap =
                            road.snmptrap("127.0.0.11", {"1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1." + i, "i", i});
                        if (trap.exitCode() != 0)
                            ++failed;
                    }
                });
            for (std::thread& t : senders)
                t.join();
            ASSERT_EQ(failed, 0);

            // Every trap handled once, and the rewrite the last one owes written.
            const size_t burst = ifindexes.size();
            ASSERT_TRUE(topotest::waitFor([&] { return road.handled() >= before + burst; }, 60000))
                << road.handled() - before << " of " << burst << " handled\n"
                << road.smd.trace();
            ASSERT_TRUE(road.topod.waitTrace(LINK_DOWN_DONE, 20000, done_before + 1));
            ASSERT_TRUE(topotest::waitFor(
                [&] {
                    const std::string text = road.db();
                    for (const auto& p : ports)
                        if (portLine(text, p.second).find(" PortState: 1 PortPhysState: 2 ") == std::string::npos)
                            return false;
                    return true;
                },
                20000));
            EXPECT_EQ(road.handled(), before + burst);
            const std::string text = road.db();
            for (const auto& p : ports) {
                const std::string line = portLine(text, p.second);
                EXPECT_NE(line.find(" PortState: 1 PortPhysState: 2 "), std::string::npos) << line;
            }
            // One notice to the I/O plug-in for each rewrite.
            EXPECT_TRUE(road.refreshPerRewrite()) << road.refreshes() << " of " << road.writes();
            topotest::expectTermExit(road.topod);
        },
        240);
}
