// A switch leaving and coming back, through the real programs: the simulated
// hardware server and the hub with the sample fabric, a plug-in standing in
// for the switch daemon (it answers the switch's EXPLORE with a fixture
// reply), a recording plug-in as the I/O daemon, and the topology daemon.
// The hub's device-map notices must clean the switch's box, rewrite the
// database and tell the clients once, and have it explored again at once
// when it is back.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "TopoDbReader.h"
#include "TopoTestUtil.h"
#include "UfraPath.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::RecordedFrame;
using qorntest::SimProcess;
using qorntest::TopoDbReader;
using qorntest::TopodProcess;
using topotest::countFrames;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int SWITCH = 10005;                   // the switch at 127.0.0.11
const std::string BOX = "U6193.120.AB12C1"; // its box in the fixture reply

} // namespace

TEST(QorntopodDevMapE2e, SwitchRemovedCleansItsBoxAndAddedExploresItAtOnce)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            SimProcess sim;
            HubProcess hub;
            FakePlugin smd;
            ASSERT_EQ(topotest::startSwitchHubRig(root, sim, hub, smd), "");
            FakePlugin eiod;
            ASSERT_TRUE(eiod.start(BIN, {"--type", "5"}, root.path() + "/eiod.rec"))
                << eiod.firstAnswer();
            ASSERT_EQ(topotest::answerExploreWith(smd, SWITCH, "explore/switch_standby.hex"),
                      "ok rules=1");

            topotest::installSampleTopoEvents(root);
            TopodProcess topod;
            ASSERT_TRUE(topod.start(BIN, root.path()));
            ASSERT_TRUE(topod.waitTrace("EXPLORE: writeTopoDB rc=0.", 30000)) << topod.trace();
            const std::string db_path = ufraPath(Qorntopod::TOPO_DB_FILE);
            {
                const TopoDbReader db(qorntest::readFile(db_path));
                ASSERT_FALSE(db.boxLine(BOX).empty());
                ASSERT_FALSE(db.nodesOf(BOX).empty());
            }
            const size_t frus = TopoDbReader(qorntest::readFile(db_path)).frusOf(BOX).size();
            // The explore's own refresh notice reached the I/O plug-in first.
            ASSERT_TRUE(eiod.waitFrames(1, 20000));
            const size_t refreshes = countFrames(eiod.frames(), NM_ASYNC, REFRESH_TOPO);

            ASSERT_EQ(sim.control("notify switch-removed ip=127.0.0.11").compare(0, 2, "ok"), 0);
            ASSERT_TRUE(topod.waitTrace("UPDATE_DEV_MAP: writeTopoDB rc=", 20000)) << topod.trace();
            const std::string box_code = std::string("clean dev-loc-code=") + BOX + ".";
            EXPECT_EQ(qorntest::firstMissingTextInOrder(topod.trace(),
                                     {"UPDATE_DEV_MAP: dev=10005 going down - " + box_code,
                                      "UPDATE_DEV_MAP: dev is down. set all environmental status "
                                      "to UNKNOWN",
                                      "UPDATE_DEV_MAP: dev=10005 (" + BOX +
                                          ") going down - device-state to down and clean "
                                          "database done.",
                                      "UPDATE_DEV_MAP: writeTopoDB rc=0."}),
                      "")
                << topod.trace();
            {
                const TopoDbReader db(qorntest::readFile(db_path));
                const std::string line = db.boxLine(BOX);
                EXPECT_NE(line.find(" NumNodes: 0 "), std::string::npos) << line;
                EXPECT_NE(line.find(" State:  7"), std::string::npos) << line;
                const auto statuses = TopoDbReader::values(line, "Status");
                EXPECT_FALSE(statuses.empty()) << line;
                for (const std::string& s : statuses)
                    EXPECT_EQ(s, "1") << line;
                EXPECT_TRUE(db.nodesOf(BOX).empty());
                EXPECT_TRUE(db.portsOf(BOX).empty());
                EXPECT_EQ(db.frusOf(BOX).size(), frus);
            }
            // REFRESH_TOPO from source 0 to the I/O plug-in.
            ASSERT_TRUE(topotest::waitFor(
                [&] { return countFrames(eiod.frames(), NM_ASYNC, REFRESH_TOPO) > refreshes; },
                20000));
            for (const RecordedFrame& f : eiod.frames()) {
                if (f.cmd != NM_ASYNC || f.scmd != REFRESH_TOPO)
                    continue;
                EXPECT_EQ(f.src, 0);
                EXPECT_EQ(f.dest, eiod.id());
                EXPECT_EQ(f.state, SENT);
                EXPECT_EQ(f.len, 0u);
            }
            // The switch-down event, recorded at the box code as sent, with
            // the chassis the emptied box still names.
            ASSERT_TRUE(topod.waitTrace("complete calling Torvel for event-id=0xcb10f001.", 20000))
                << topod.trace();
            // (The explore reply's failed power supply gave a POST event first.)
            const auto switchDowns = [&root] {
                std::vector<TorvelRecord> out;
                for (const TorvelRecord& r : topotest::serviceableEvents(root))
                    if (r.get("errorID") == "-4095")
                        out.push_back(r);
                return out;
            };
            {
                const auto events = switchDowns();
                ASSERT_EQ(events.size(), 1u);
                EXPECT_EQ(events[0].get("logType"), "0x10");
                EXPECT_EQ(events[0].get("errorID"), "-4095");
                EXPECT_EQ(events[0].get("eventName"), "SwitchLost");
                EXPECT_NE(events[0].get("refCodeExt").find("," + BOX + ","), std::string::npos)
                    << events[0].get("refCodeExt");
            }

            // Another map push with the switch still down: nothing again.
            const size_t pushes = qorntest::countOccurrences(topod.trace(), "UPDATE_DEV_MAP: new dev-list");
            ASSERT_EQ(sim.control("notify vport=0x101 sp-down").compare(0, 2, "ok"), 0);
            ASSERT_TRUE(topod.waitTrace("UPDATE_DEV_MAP: new dev-list", 20000, pushes + 1))
                << topod.trace();
            ASSERT_TRUE(topod.waitTrace("UPDATE_DEV_MAP: dev=10005 still down - box already clean.",
                                        20000))
                << topod.trace();
            EXPECT_EQ(qorntest::countOccurrences(topod.trace(), "UPDATE_DEV_MAP: writeTopoDB rc="), 1u);
            EXPECT_EQ(qorntest::countOccurrences(topod.trace(), "************ asyn id: -1"), 1u);
            EXPECT_EQ(switchDowns().size(), 1u);

            // Back: explored at once, not at the next pass.
            const size_t explores = countFrames(smd.frames(), APPL_QUERY, EXPLORE, SWITCH);
            ASSERT_EQ(sim.control("notify switch-added ip=127.0.0.11").compare(0, 2, "ok"), 0);
            ASSERT_TRUE(topod.waitTrace("UPDATE_DEV_MAP: dev=10005 (" + BOX +
                                            ") going up - re-explore.",
                                        20000))
                << topod.trace();
            EXPECT_TRUE(topotest::waitFor(
                [&] { return countFrames(smd.frames(), APPL_QUERY, EXPLORE, SWITCH) > explores; },
                20000));

            topotest::expectTermExit(topod);
        },
        120);
}
