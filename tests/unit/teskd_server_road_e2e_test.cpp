// The server road end to end: simulated switches (real snmpd agents), the
// simulated hardware server with the sample fabric, the hub, the switch
// daemon, the service-processor daemon and the topology daemon, until the
// topology database holds a CEC box for every server of the fabric. The
// database is read by its labels and compared, item by item, with the facts
// the fabric generator wrote for the servers (servers.txt beside the
// simulated switches): servers, HCAs, partitions, logical HCAs and switches,
// and the cabling of the logical switches to the switch ports. A second
// exploration (the service-processor daemon restarted) must leave the
// database as it was, apart from its time line.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"
#include "TopoDbReader.h"
#include "TopoDbServers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using qorntest::TopoDbReader;

const std::string BIN = QORN_BINARY_DIR;
const char SETTINGS[] = "read_community=public\nwrite_community=private\n";
const std::string TOPODB = "/opt/ufra/data/qorn/TopoDB";

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& l : v)
        s += l + "\n";
    return s;
}

// The database without its time stamps: the rewrite time and the peer
// consoles' up times.
std::string withoutTimes(const std::string& db_text)
{
    std::string t = db_text.substr(db_text.find('\n'));
    return std::regex_replace(t, std::regex("Uptime: [0-9:/]+"), "Uptime: T");
}

} // namespace

TEST(ServerRoad, TheDatabaseHoldsEveryServerAsTheFabricSaysAndASecondExploreKeepsIt)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot root;
            const std::string fabric = qorntest::sampleFabric();
            qorntest::SwitchRig rig(QORN_SOURCE_DIR, BIN, root.path(), fabric);
            ASSERT_TRUE(rig.ok()) << rig.error();
            const std::vector<qorntest::FactLine> facts =
                qorntest::readServerFacts(qorntest::readFile(rig.dir() + "/servers.txt"));
            // The sample's servers: 3, with 4 logical HCAs of a partition (the
            // 2 records of none are not facts), 6 logical switches and 6 of
            // their ports cabled, 3 of them to the master's subnet.
            const auto count = [&](const std::string& kind, const std::string& key = "", const std::string& v = "") {
                size_t n = 0;
                for (const qorntest::FactLine& f : facts)
                    if (f.at("kind") == kind && (key.empty() || (f.count(key) && f.at(key) == v)))
                        ++n;
                return n;
            };
            ASSERT_EQ(count("server"), 3u);
            ASSERT_EQ(count("lhca"), 4u);
            ASSERT_EQ(count("lsw"), 6u);
            ASSERT_EQ(count("lsw-port", "seen", "yes"), 3u);
            ASSERT_EQ(count("lsw-port", "seen", "no"), 3u);
            // The service-processor daemon first: the first explore pass
            // already finds the servers' owner.
            qorntest::ServerRoad road;
            std::string why;
            ASSERT_TRUE(road.start(BIN, root.path(), fabric, SETTINGS, why)) << why;
            qorntest::TeskdProcess& teskd = road.teskd;
            qorntest::TopodProcess& topod = road.topod;

            const std::string path = root.at(TOPODB);
            std::vector<std::string> bad;
            // The servers as the fabric says, and both switches explored too
            // (under a sanitizer the switch walks can end after the servers).
            const auto switchBoxes = [](const std::string& text) {
                size_t n = 0;
                for (const std::string& l : TopoDbReader(text).section("Chassis"))
                    if (TopoDbReader::value(l, "Type") == "SW")
                        ++n;
                return n;
            };
            qorntest::waitUntil(
                [&] {
                    const std::string text = qorntest::readFile(path);
                    bad = qorntest::serverMismatches(text, facts);
                    return bad.empty() && switchBoxes(text) == 2;
                },
                90000);
            ASSERT_TRUE(bad.empty()) << joined(bad) << qorntest::readFile(path);
            ASSERT_EQ(switchBoxes(qorntest::readFile(path)), 2u) << qorntest::readFile(path);
            EXPECT_EQ(qorntest::countOccurrences(topod.trace(), "DEV_TIMED_OUT"), 0u);
            // Let the last rewrite of this pass settle: every explore of the
            // pass (switches and servers) has written the database.
            const size_t writes_before = qorntest::countOccurrences(topod.trace(), "EXPLORE: writeTopoDB rc=0.");
            const std::string first = qorntest::readFile(path);

            // A restarted service-processor daemon makes the hub ask for a
            // new exploration of its servers.
            teskd.proc().signal(SIGTERM);
            int status = -1;
            ASSERT_TRUE(teskd.proc().wait(status, 10000));
            qorntest::TeskdProcess again;
            ASSERT_TRUE(again.start(BIN, root.path()));
            ASSERT_TRUE(again.waitTrace("Successfully registered with Hardware Server.", 20000))
                << again.trace();
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    return qorntest::countOccurrences(topod.trace(), "EXPLORE: writeTopoDB rc=0.") >=
                           writes_before + 3;
                },
                90000))
                << topod.trace();
            EXPECT_EQ(withoutTimes(qorntest::readFile(path)), withoutTimes(first));
            EXPECT_EQ(qorntest::countOccurrences(topod.trace(), "DEV_TIMED_OUT"), 0u);
            EXPECT_EQ(joined(qorntest::serverMismatches(qorntest::readFile(path), facts)), "");
        },
        300));
}
