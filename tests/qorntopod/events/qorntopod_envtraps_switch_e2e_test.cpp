// Environment and subnet-manager traps on the whole road: simulated
// switches (real snmpd agents), the simulated hardware server, the hub, the
// switch daemon with its trap listener, the topology daemon, and a
// recording plug-in as the I/O daemon. Real traps from snmptrap, sent from
// the switches' addresses: the master giving up its role, a power supply
// failing, and a node the subnet manager adds. Each rewrite of the database
// reaches the I/O plug-in as one REFRESH_TOPO.
//
// The sample fabric's second power supply of sw2 starts out working here,
// so that only the trap can mark it down.

#include "HostNs.h"
#include "TopoDbReader.h"
#include "qorntopod_trap_road_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

using qorntest::TopoDbReader;
using traproad::BOX1;
using traproad::BOX2;

// A node no subnet manager has reported.
const std::string NEW_GUID = "0002C9030FEDCBA9";

// The sample fabric with sw2's second power supply working.
bool writeFabric(const std::string& path)
{
    std::string text = qorntest::readFile(qorntest::sampleFabric());
    const size_t psu = text.find("psu switch=sw2 id=2 ");
    const size_t end = psu == std::string::npos ? psu : text.find('\n', psu);
    if (end == std::string::npos)
        return false;
    text.replace(psu, end - psu, "psu switch=sw2 id=2 product=PS-A1 serial=EF56A4 fru=12B3456");
    return qorntest::writeFile(path, text);
}

// The ClusterNetwork lines whose master is the box.
std::vector<std::string> mastered(const std::string& db, const std::string& box)
{
    std::vector<std::string> out;
    for (const std::string& l : TopoDbReader(db).section("ClusterNetwork"))
        if (TopoDbReader::value(l, "SmLocationCode") == box)
            out.push_back(l);
    return out;
}

struct Road : traproad::Road {
    Road() : traproad::Road("env.fabric", writeFabric) {}

    bool refreshesReach(size_t n) const
    {
        return topotest::waitFor([&] { return refreshes() >= n; }, 20000);
    }
    // The switches' vendor event trap: category, type and, when given, the
    // information items.
    qorntest::ProgramRun vendorEvent(const std::string& from, int category, int type,
                                     const std::string& info = std::string()) const
    {
        std::vector<std::string> v{"1.3.6.1.4.1.6203.1.41.8",
                                   "1.3.6.1.4.1.6203.1.42.2.0", "i", std::to_string(category),
                                   "1.3.6.1.4.1.6203.1.42.3.0", "i", std::to_string(type),
                                   "1.3.6.1.4.1.6203.1.42.5.0", "i", "0"};
        if (!info.empty())
            v.insert(v.end(), {"1.3.6.1.4.1.6203.1.42.4.0", "s", info});
        return snmptrap(from, v);
    }
};

} // namespace

TEST(QorntopodEnvTrapsSwitchE2e, MasterToSlavePowerDownAndNodeAdded)
{
    qorntest::runInNetnsResolving(
        [] {
            Road road;
            ASSERT_EQ(road.start(), "");
            ASSERT_TRUE(road.refreshPerRewrite()) << road.refreshes() << " of " << road.writes();

            // Master to slave from sw1: its box on standby, its subnets
            // without a master, one rewrite and one notice per subnet.
            const std::string before = road.db();
            const std::vector<std::string> own = mastered(before, BOX1);
            ASSERT_FALSE(own.empty()) << before;
            ASSERT_NE(TopoDbReader(before).boxLine(BOX1).find(" SwSmMode: 3"), std::string::npos);
            size_t writes = road.writes();
            size_t notices = road.refreshes();
            const qorntest::ProgramRun m2s = road.vendorEvent("127.0.0.11", 6, 5);
            ASSERT_EQ(m2s.exitCode(), 0) << m2s.err;
            ASSERT_TRUE(road.topod.waitTrace("SYSTEM-TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE: auto refresh and done.",
                                             20000, static_cast<int>(own.size())))
                << road.topod.trace();
            {
                const std::string text = road.db();
                EXPECT_NE(TopoDbReader(text).boxLine(BOX1).find(" SwSmMode: 2"), std::string::npos)
                    << TopoDbReader(text).boxLine(BOX1);
                EXPECT_TRUE(mastered(text, BOX1).empty()) << text;
                for (const std::string& l : own) {
                    const std::string index = TopoDbReader::value(l, "Index");
                    bool seen = false;
                    for (const std::string& now : TopoDbReader(text).section("ClusterNetwork"))
                        if (TopoDbReader::value(now, "Index") == index) {
                            seen = true;
                            EXPECT_EQ(TopoDbReader::value(now, "SmNodeGuid"), "-") << now;
                            EXPECT_EQ(TopoDbReader::value(now, "SmLocationCode"), "-") << now;
                        }
                    EXPECT_TRUE(seen) << index;
                }
            }
            EXPECT_EQ(road.writes(), writes + own.size());
            EXPECT_TRUE(road.refreshesReach(notices + own.size()));
            EXPECT_EQ(road.refreshes(), notices + own.size());

            // Power supply 2 of sw2 down: its record, one rewrite, one notice.
            ASSERT_EQ(TopoDbReader(road.db()).boxLine(BOX2).find(" EnvironmentalsPower: Id: 2 Status: 3"),
                      std::string::npos);
            writes = road.writes();
            notices = road.refreshes();
            const qorntest::ProgramRun psu = road.snmptrap(
                "127.0.0.12", {"1.3.6.1.4.1.6203.1.41.3", "1.3.6.1.4.1.6203.1.2.3.1.1.1.2", "i", "2"});
            ASSERT_EQ(psu.exitCode(), 0) << psu.err;
            ASSERT_TRUE(road.topod.waitTrace("SYSTEM-TRAP_POWER_SUPPLY_DOWN: auto refresh and done.", 20000))
                << road.topod.trace();
            const std::string box2 = TopoDbReader(road.db()).boxLine(BOX2);
            EXPECT_NE(box2.find(" EnvironmentalsPower: Id: 2 Status: 3"), std::string::npos) << box2;
            EXPECT_NE(box2.find(" EnvironmentalsPower: Id: 1 Status: 2"), std::string::npos) << box2;
            EXPECT_EQ(road.writes(), writes + 1);
            EXPECT_TRUE(road.refreshesReach(notices + 1));
            EXPECT_EQ(road.refreshes(), notices + 1);

            // A node the first subnet's set lacks, added by sw1's manager.
            writes = road.writes();
            notices = road.refreshes();
            const qorntest::ProgramRun added =
                road.vendorEvent("127.0.0.11", 2, 6, "node-guid=" + NEW_GUID);
            ASSERT_EQ(added.exitCode(), 0) << added.err;
            ASSERT_TRUE(road.topod.waitTrace("IBSM-TRAP_TS_EVENTS_SM_NODE_ADDED: auto refresh and done.", 20000))
                << road.topod.trace();
            EXPECT_NE(road.topod.trace().find("IBSM-TRAP_TS_EVENTS_SM_NODE_ADDED: node-guid=" + NEW_GUID +
                                              " not found. Add it, reeval subnets, update TopoDB and refresh GUI."),
                      std::string::npos);
            EXPECT_EQ(road.writes(), writes + 1);
            EXPECT_TRUE(road.refreshesReach(notices + 1));
            EXPECT_EQ(road.refreshes(), notices + 1);

            road.topod.proc().signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(road.topod.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);
        },
        110);
}
