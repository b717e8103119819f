// Switch explore replies into the topology database, through the real
// programs: the simulated hardware server and the hub with the sample
// fabric, a scripted plug-in standing in for the switch daemon that answers
// each switch's EXPLORE with its reply from tests/fixtures/explore, another
// standing in for the I/O daemon, and the topology daemon.

#include "FakeHub.h"
#include "HubRig.h"
#include "HostNs.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::SimProcess;
using qorntest::TopodProcess;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int SW_STANDBY = 10005; // the switch at 127.0.0.11
const int SW_MASTER = 10006;  // the switch at 127.0.0.12

// The device list the fake hub answers with: both switches, standby first.
std::string twoSwitchList()
{
    std::map<int, NmDevice> devs;
    devs.emplace(SW_STANDBY, topotest::device(SW_STANDBY, DEV_IB_SW, 0x7F00000B));
    devs.emplace(SW_MASTER, topotest::device(SW_MASTER, DEV_IB_SW, 0x7F00000C));
    return topotest::listPayload(devs);
}

size_t refreshes(const FakePlugin& p)
{
    size_t n = 0;
    for (const auto& f : p.frames())
        n += f.cmd == 8 && f.scmd == 24 ? 1 : 0;
    return n;
}

std::vector<std::string> section(const std::string& db, const std::string& name)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : qorntest::fileLines(db)) {
        if (line == name + ":") {
            in = true;
            continue;
        }
        if (in && line.empty())
            break;
        if (in)
            out.push_back(line);
    }
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& a, const std::string& b = "")
{
    for (const std::string& l : lines)
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(QorntopodSwitchReplies, TwoSwitchesCabledPortToPort)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            SimProcess sim;
            HubProcess hub;
            FakePlugin smd;
            const std::string rig = topotest::startSwitchHubRig(root, sim, hub, smd);
            ASSERT_EQ(rig, "");
            // The standby answers first (its EXPLORE goes first), so the
            // master's reply finds its box and hands it its ports.
            ASSERT_EQ(topotest::answerExploreWith(smd, SW_STANDBY, "explore/switch_standby.hex"),
                      "ok rules=1");
            ASSERT_EQ(topotest::answerExploreWith(smd, SW_MASTER, "explore/switch_master.hex"),
                      "ok rules=2");
            FakePlugin eiod;
            ASSERT_TRUE(eiod.start(BIN, {"--type", "5"}, root.path() + "/eiod.rec"))
                << eiod.firstAnswer();
            topotest::installSampleTopoEvents(root);

            TopodProcess topod;
            ASSERT_TRUE(topod.start(BIN, root.path()));
            ASSERT_TRUE(topod.waitExploresWritten(2, 30000)) << topod.trace();
            // One REFRESH_TOPO per rewrite (replies while another is
            // awaited share the last one's).
            const size_t explored = qorntest::countOccurrences(topod.trace(), "EXPLORE: writeTopoDB rc=0.");
            ASSERT_GE(explored, 1u);
            ASSERT_TRUE(qorntest::waitUntil([&] { return refreshes(eiod) >= explored; }, 10000));

            const std::string db = root.at("/opt/ufra/data/qorn/TopoDB");
            const auto chassis = section(db, "Chassis");
            EXPECT_EQ(chassis.size(), 2u);
            EXPECT_TRUE(has(chassis, "Type: SW Name: \"sw-one\" LocationCode: U6193.120.AB12C1 "
                                     "Ip: 127.0.0.11"));
            EXPECT_TRUE(has(chassis, "Type: SW Name: \"sw-two\" LocationCode: U6193.120.AB12C2 "
                                     "Ip: 127.0.0.12"));
            EXPECT_TRUE(has(section(db, "ClusterNetwork"),
                            "Index: 1 SubnetPrefix: fe80:0000:0000:0000 SmNodeGuid: "
                            "02:00:1A:00:00:0C:01:00 SmLocationCode: U6193.120.AB12C2"));
            const auto frus = section(db, "Frus");
            EXPECT_EQ(frus.size(), 4u);
            EXPECT_TRUE(has(frus, "FruLocationCode: U6193.120.AB12C1-P1-E1 FruNumber: 45Q2001"));
            const auto nodes = section(db, "Nodes");
            EXPECT_EQ(nodes.size(), 2u);
            EXPECT_TRUE(has(nodes, "NodeGuid: 02:00:1A:00:00:0B:01:00 Type: PSW"));
            const auto ports = section(db, "Ports");
            EXPECT_EQ(ports.size(), 4u);
            // The cabled ports name each other.
            EXPECT_TRUE(has(ports, "LocationCode: U6193.120.AB12C1-P1-C1-T1 Port: 1",
                            "NbrLocationCode: U6193.120.AB12C2-P1-C1-T1 NbrNodeGuid: "
                            "02:00:1A:00:00:0C:01:00 NbrPortIndex: 1"));
            EXPECT_TRUE(has(ports, "LocationCode: U6193.120.AB12C2-P1-C1-T1 Port: 1",
                            "NbrLocationCode: U6193.120.AB12C1-P1-C1-T1 NbrNodeGuid: "
                            "02:00:1A:00:00:0B:01:00 NbrPortIndex: 1"));

            // One refresh per rewrite (the first reply, with the second
            // still awaited, shares the second's), and one POST event: the
            // standby's failed power supply.
            EXPECT_EQ(refreshes(eiod), explored);
            const std::string tr = topod.trace();
            EXPECT_EQ(qorntest::countOccurrences(tr, "************ asyn id: "), 1u) << tr;
            EXPECT_EQ(qorntest::countOccurrences(tr, "************ asyn id: 10005"), 1u) << tr;
            const auto events = topotest::serviceableEvents(root);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].get("logType"), "0x10");
            EXPECT_EQ(events[0].get("errorID"), "-240");
            EXPECT_EQ(events[0].get("eventName"), "SwitchPost");
            EXPECT_NE(events[0].get("refCodeExt").find(",U6193.120.AB12C1-P1-E1,45Q2001,"),
                      std::string::npos)
                << events[0].get("refCodeExt");

            topotest::expectTermExit(topod);
        },
        90);
}

// Replies read while the in worker handles an earlier one are handled in
// turn, with no later message to wake the worker: nothing else comes here.
TEST(QorntopodSwitchReplies, RepliesReadDuringAPassAreHandled)
{
    for (int run = 0; run < 5; ++run) {
        qorntest::runInNetnsResolving([&] {
            qorntest::ScratchRoot root;
            qorntest::FakeHub hub;
                        const std::string master = hexbytes::fixture("explore/switch_master.hex");
            const std::string standby = hexbytes::fixture("explore/switch_standby.hex");
            hub.addPlan({qorntest::FakeHub::readFrame(),
                         qorntest::FakeHub::ack(3, twoSwitchList()),
                         qorntest::FakeHub::send(qorntest::HubFrame::make(
                             DEV_REPLY, EXPLORE, 900, 3, SW_STANDBY, REPLIED, standby)),
                         qorntest::FakeHub::pause(run * 3),
                         qorntest::FakeHub::send(qorntest::HubFrame::make(
                             DEV_REPLY, EXPLORE, 901, 3, SW_MASTER, REPLIED, master)),
                         qorntest::FakeHub::hold()});
            ASSERT_TRUE(hub.start());
            TopodProcess topod;
            ASSERT_TRUE(topod.start(BIN, root.path()));
            EXPECT_TRUE(topod.waitExploresWritten(2, 10000))
                << "run " << run << "\n" << topod.trace();
            topod.proc().signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(topod.proc().wait(status, 10000));
        });
    }
}

// A reply while another switch's is still awaited owes its rewrite; with
// no further message and the other reply never coming, the in worker's
// wait ends at the bound and writes it.
TEST(QorntopodSwitchReplies, AnOwedRewriteIsWrittenAtTheBoundWhenNoReplyFollows)
{
    qorntest::runInNetnsResolving([&] {
        qorntest::ScratchRoot root;
        qorntest::FakeHub hub;
        hub.addPlan({qorntest::FakeHub::readFrame(), qorntest::FakeHub::ack(3, twoSwitchList()),
                     qorntest::FakeHub::send(qorntest::HubFrame::make(
                         DEV_REPLY, EXPLORE, 900, 3, SW_STANDBY, REPLIED,
                         hexbytes::fixture("explore/switch_standby.hex"))),
                     qorntest::FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        TopodProcess topod;
        ASSERT_TRUE(topod.start(BIN, root.path()));
        ASSERT_TRUE(topod.waitExploresWritten(1, 30000)) << topod.trace();
        const std::string tr = topod.trace();
        EXPECT_EQ(qorntest::countOccurrences(tr, "EXPLORE: updateDbWithExplore rc="), 1u);
        EXPECT_EQ(qorntest::countOccurrences(tr, "EXPLORE: writeTopoDB rc=0."), 1u);
        EXPECT_NE(qorntest::readFile(root.at("/opt/ufra/data/qorn/TopoDB")).find("U6193.120.AB12C1"),
                  std::string::npos);
        topotest::expectTermExit(topod);
    });
}
