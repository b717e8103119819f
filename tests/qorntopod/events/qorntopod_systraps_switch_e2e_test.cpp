// Switch system traps on the whole road: simulated switches (real snmpd
// agents), the simulated hardware server, the hub, the switch daemon with its
// trap listener, the topology daemon, and a recording plug-in as the I/O
// daemon. Real traps from snmptrap, sent from the switches' addresses, reach
// the topology database: a warm start empties the switch's box and the links
// into it until its new exploration brings them back; a link down marks one
// port. Every rewrite is told to the I/O plug-in once.
//
// The sample fabric gets one more cable, sw1 slot 2 port 23 to sw2 slot 1
// port 23, so that a box links into the restarted one, and sw2 masters its
// own subnet, so that its explore reply carries its ports.

#include "HostNs.h"
#include "TopoDbReader.h"
#include "qorntopod_trap_road_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

namespace {

using qorntest::TopoDbReader;
using traproad::BOX1;
using traproad::BOX2;

const std::string CROSS1 = BOX1 + "-P1-C2-T23";
const std::string CROSS2 = BOX2 + "-P1-C1-T23";
const std::string DASHES = " NbrLocationCode: - NbrNodeGuid: - NbrPortIndex: -";
// The first chassis-diagnostic GET of each explore walk.
const std::string EXPLORE_GET = "GET .1.3.6.1.4.1.6203.1.9.3.1.0\n";

std::string portLine(const std::string& text, const std::string& code)
{
    for (const std::string& l : TopoDbReader(text).section("Ports"))
        if (TopoDbReader::value(l, "LocationCode") == code)
            return l;
    return std::string();
}

// The sample fabric, with sw2 the master of its own subnet (so that its
// reply carries its ports) and a cable between the two switches.
bool writeFabric(const std::string& path)
{
    std::string text = qorntest::readFile(qorntest::sampleFabric());
    const size_t sw2 = text.find("switch name=sw2 ");
    const size_t mode = sw2 == std::string::npos ? sw2 : text.find(" sm=standby ", sw2);
    if (mode == std::string::npos)
        return false;
    text.replace(mode, 12, " sm=master ");
    return qorntest::writeFile(path, text + "link a=sw1/2/23 b=sw2/1/23\n");
}

struct Road : traproad::Road {
    Road() : traproad::Road("cross.fabric", writeFabric) {}

    size_t walks(const std::string& sw) const
    {
        return qorntest::countOccurrences(qorntest::readFile(rig.switchDir(sw) + "/gets.log"), EXPLORE_GET);
    }

    // The road up, and the neighbour pass has seen both ends of the cable.
    std::string start()
    {
        const std::string why = traproad::Road::start();
        if (!why.empty())
            return why;
        if (TopoDbReader::value(portLine(db(), CROSS1), "NbrLocationCode") != CROSS2)
            return "the database never held the switches' cable:\n" + db();
        return std::string();
    }
};

} // namespace

TEST(QorntopodSystemTrapsSwitchE2e, WarmStartAndLinkDownFromRealTraps)
{
    qorntest::runInNetnsResolving(
        [] {
            Road road;
            ASSERT_EQ(road.start(), "");
            ASSERT_TRUE(road.refreshPerRewrite()) << road.refreshes() << " of " << road.writes();
            const std::string before = road.db();
            const TopoDbReader was(before);
            ASSERT_FALSE(was.nodesOf(BOX2).empty());
            ASSERT_FALSE(was.portsOf(BOX2).empty());

            // Warm start of sw2. Its agent stays stopped until the file has
            // been read, so the new explore walk cannot end before.
            const size_t walks = road.walks("sw2");
            ASSERT_TRUE(road.rig.fault("sw2", "silent"));
            const qorntest::ProgramRun warm = road.snmptrap("127.0.0.12", {"1.3.6.1.6.3.1.1.5.2"});
            ASSERT_EQ(warm.exitCode(), 0) << warm.err;
            const bool cleaned =
                road.topod.waitTrace("SYSTEM-TRAP_WARM_START: auto refresh rc=0 and done.", 20000);
            const std::string after_warm = road.db();
            ASSERT_TRUE(road.rig.fault("sw2", "resume"));
            ASSERT_TRUE(cleaned) << road.topod.trace();
            {
                const TopoDbReader now(after_warm);
                const std::string box = now.boxLine(BOX2);
                EXPECT_NE(box.find(" LocationCode: " + BOX2 + " Ip: 127.0.0.12 "), std::string::npos) << box;
                EXPECT_NE(box.find(" State:  7"), std::string::npos) << box;
                EXPECT_TRUE(now.nodesOf(BOX2).empty());
                EXPECT_TRUE(now.portsOf(BOX2).empty());
                EXPECT_TRUE(now.frusOf(BOX2).empty());
                // Every port of sw1 that linked into sw2 is dashed; the rest of sw1 stays.
                size_t into = 0;
                for (const std::string& l : was.portsOf(BOX1)) {
                    const std::string code = TopoDbReader::value(l, "LocationCode");
                    const std::string nbr = TopoDbReader::value(l, "NbrLocationCode");
                    if (nbr.compare(0, BOX2.size() + 1, BOX2 + "-") == 0) {
                        ++into;
                        EXPECT_NE(portLine(after_warm, code).find(DASHES), std::string::npos)
                            << portLine(after_warm, code);
                    } else {
                        EXPECT_EQ(portLine(after_warm, code), l);
                    }
                }
                EXPECT_EQ(into, 1u);
            }
            EXPECT_TRUE(road.refreshPerRewrite()) << road.refreshes() << " of " << road.writes();

            // The new walk, and after its reply the box's nodes and ports
            // with the links its own reply names. The cable's far end in
            // sw1 keeps its dashes until sw1 is explored again: sw2's reply
            // does not name that neighbour, and a dashed port is not
            // looked at again by the neighbour pass.
            ASSERT_TRUE(topotest::waitFor([&] { return road.walks("sw2") > walks; }, 30000));
            ASSERT_TRUE(road.topod.waitExploresWritten(3, 60000)) << road.topod.trace();
            {
                const std::string text = road.db();
                const TopoDbReader now(text);
                EXPECT_EQ(now.nodesOf(BOX2), was.nodesOf(BOX2));
                EXPECT_EQ(now.portsOf(BOX2).size(), was.portsOf(BOX2).size());
                for (const std::string& l : was.portsOf(BOX2)) {
                    const std::string code = TopoDbReader::value(l, "LocationCode");
                    if (code != CROSS2) {
                        EXPECT_EQ(portLine(text, code), l);
                    }
                }
                EXPECT_NE(portLine(text, CROSS1).find(DASHES), std::string::npos) << portLine(text, CROSS1);
                EXPECT_NE(now.boxLine(BOX2).find(" State:  4"), std::string::npos) << now.boxLine(BOX2);
            }
            EXPECT_TRUE(road.refreshPerRewrite()) << road.refreshes() << " of " << road.writes();

            // Link down of sw1's slot 1 port 24 (ifIndex 88), cabled to its
            // own slot 2 port 24: that port goes down and loses its link;
            // the far end keeps its fields.
            const std::string port = BOX1 + "-P1-C1-T24";
            const std::string far = BOX1 + "-P1-C2-T24";
            const std::string far_line = portLine(road.db(), far);
            ASSERT_EQ(TopoDbReader::value(portLine(road.db(), port), "NbrLocationCode"), far);
            ASSERT_EQ(TopoDbReader::value(far_line, "NbrLocationCode"), port);
            const size_t downs = road.writes();
            const qorntest::ProgramRun down =
                road.snmptrap("127.0.0.11", {"1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1.88", "i", "88"});
            ASSERT_EQ(down.exitCode(), 0) << down.err;
            ASSERT_TRUE(road.topod.waitTrace("SYSTEM-TRAP_LINK_DOWN: auto refresh and done.", 20000))
                << road.topod.trace();
            {
                const std::string text = road.db();
                const std::string line = portLine(text, port);
                EXPECT_NE(line.find(" PortState: 1 PortPhysState: 2 "), std::string::npos) << line;
                EXPECT_NE(line.find(DASHES), std::string::npos) << line;
                EXPECT_EQ(portLine(text, far), far_line);
            }
            EXPECT_EQ(road.writes(), downs + 1);
            EXPECT_TRUE(road.refreshPerRewrite()) << road.refreshes() << " of " << road.writes();

            road.topod.proc().signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(road.topod.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);
        },
        110);
}

namespace {

// The status of each fan record of a box's line, by fan number.
std::map<int, std::string> fanStatuses(const std::string& db, const std::string& box)
{
    std::map<int, std::string> out;
    const std::string line = TopoDbReader(db).boxLine(box);
    const std::string key = " EnvironmentalsFans: Id: ";
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        const size_t id_end = line.find(' ', at + key.size());
        const int id = std::stoi(line.substr(at + key.size(), id_end - at - key.size()));
        const size_t st = line.find(" Status: ", id_end);
        if (st == std::string::npos)
            break;
        out[id] = line.substr(st + 9, line.find(' ', st + 9) - st - 9);
    }
    return out;
}

} // namespace

// Fan traps from the switches' own addresses: the switch daemon names the
// fan's module, and the topology daemon marks that module's two fans, on
// the "270" (sw1, fans 1 to 4) as on the "120" (sw2, fans 1 and 2).
TEST(QorntopodSystemTrapsSwitchE2e, FanTrapsMarkTheFansOfTheirModule)
{
    qorntest::runInNetnsResolving(
        [] {
            Road road;
            ASSERT_EQ(road.start(), "");
            const std::map<int, std::string> up = {{1, "2"}, {2, "2"}, {3, "2"}, {4, "2"}};
            ASSERT_EQ(fanStatuses(road.db(), BOX1), up) << TopoDbReader(road.db()).boxLine(BOX1);
            const struct {
                const char* from;
                const char* fan;
                const std::string box;
                std::map<int, std::string> want; // the box's fans afterwards
            } cases[] = {
                {"127.0.0.11", "3", BOX1, {{1, "2"}, {2, "2"}, {3, "3"}, {4, "3"}}},
                {"127.0.0.11", "2", BOX1, {{1, "3"}, {2, "3"}, {3, "3"}, {4, "3"}}},
                {"127.0.0.12", "2", BOX2, {{1, "3"}, {2, "3"}}},
            };
            size_t handled = 0;
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.from) + " fan " + c.fan);
                const size_t writes = road.writes();
                const qorntest::ProgramRun trap = road.snmptrap(
                    c.from, {"1.3.6.1.4.1.6203.1.41.4", std::string("1.3.6.1.4.1.6203.1.2.2.1.1.1.") + c.fan,
                             "i", c.fan});
                ASSERT_EQ(trap.exitCode(), 0) << trap.err;
                // Two fans: two rewrites, each with its notice.
                handled += 2;
                ASSERT_TRUE(road.topod.waitTrace("SYSTEM-TRAP_FAN_DOWN: auto refresh and done.", 20000,
                                                 handled))
                    << road.topod.trace();
                EXPECT_EQ(road.writes(), writes + 2);
                EXPECT_EQ(fanStatuses(road.db(), c.box), c.want) << TopoDbReader(road.db()).boxLine(c.box);
                EXPECT_TRUE(road.refreshPerRewrite()) << road.refreshes() << " of " << road.writes();
            }
            EXPECT_EQ(fanStatuses(road.db(), BOX2).size(), 2u);
            topotest::expectTermExit(road.topod);
        },
        110);
}
