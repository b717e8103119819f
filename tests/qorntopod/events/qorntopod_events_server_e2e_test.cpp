// A server's power, name and adapter events through the real programs: the
// simulated hardware server and the hub with the sample fabric, the
// topology daemon, a scripted plug-in registered as the service-processor
// daemon (it answers server 10000's EXPLORE with a fixture reply and then
// sends the server events in that daemon's byte form), and one registered
// as the I/O daemon, recording the refresh notices it receives. The
// database's box line shows each change, and each rewrite reaches the I/O
// plug-in as exactly one REFRESH_TOPO.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "PayloadBuilder.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "TopoTestUtil.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::SimProcess;
using qorntest::TopodProcess;
using B = qorntest::PayloadBuilder;
using K = payload::Key;
using G = payload::Group;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int CEC = 10000;                       // the sample fabric's first server
const std::string CEC_BOX = "U1234.AB1.0000001"; // its box in the fixture reply

std::string boxLine(const std::string& db) { return qorntest::dbBoxLine(db, CEC_BOX); }

int refreshes(const FakePlugin& iod)
{
    int n = 0;
    for (const auto& f : iod.frames())
        if (f.cmd == NM_ASYNC && f.scmd == REFRESH_TOPO && f.src == 0 && f.len == 0)
            ++n;
    return n;
}

} // namespace

TEST(QorntopodServerEventsE2e, PowerNameAndAdapterChangesReachTheDatabase)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            SimProcess sim;
            HubProcess hub;
            FakePlugin smd;
            ASSERT_EQ(topotest::startSwitchHubRig(root, sim, hub, smd), "");
            FakePlugin tesk;
            ASSERT_TRUE(tesk.start(BIN, {"--type", "3"}, root.path() + "/tesk.rec"))
                << tesk.firstAnswer();
            ASSERT_EQ(topotest::answerExploreWith(tesk, CEC, "explore/server_hca.hex"),
                      "ok rules=1");
            FakePlugin iod;
            ASSERT_TRUE(iod.start(BIN, {"--type", "5"}, root.path() + "/iod.rec"))
                << iod.firstAnswer();

            TopodProcess topod;
            ASSERT_TRUE(topod.start(BIN, root.path()));
            const std::string db_path = root.at("/opt/ufra/data/qorn/TopoDB");
            ASSERT_TRUE(topotest::waitFor(
                [&] { return boxLine(qorntest::readFile(db_path)).find(" NumNodes: 1 ") !=
                             std::string::npos; },
                30000))
                << topod.trace();
            // The exploration's own notice first, so that each event's is counted alone.
            ASSERT_TRUE(topotest::waitFor([&] { return refreshes(iod) >= 1; }, 20000));
            ASSERT_EQ(refreshes(iod), 1);

            // One event after the other: each ends in its closing trace, one
            // more notice at the I/O plug-in, and its mark in the box line.
            int events = 0;
            auto send = [&](const std::string& payload, const std::string& done) {
                const int before = refreshes(iod);
                const std::string sent =
                    tesk.cmd("send cmd=DEV_ASYNC scmd=ASYNC src=" + std::to_string(CEC) +
                             " dest=0 state=3" +
                             (payload.empty() ? "" : " hex=" + hexbytes::toPlainHex(payload)));
                ASSERT_EQ(sent.compare(0, 9, "ok sent=1"), 0) << sent;
                ++events;
                ASSERT_TRUE(topod.waitTrace("updateDbWithAsync rc=0", 20000, events))
                    << topod.trace();
                if (done.empty())
                    return;
                ASSERT_TRUE(qorntest::hasTraceText(topod.trace(), done)) << topod.trace();
                ASSERT_TRUE(topotest::waitFor([&] { return refreshes(iod) >= before + 1; }, 20000));
                EXPECT_EQ(refreshes(iod), before + 1);
            };

            // Power off: the state answer, no location code.
            send(B(B::Style::BLANK_BEFORE).num(K::BOXSTATE, BOX_POWER_OFF)
                     .num(K::EVENTTYPE, CEC_STATE_CHANGE).num(K::EVENTID, 0xCB100001u),
                 "CEC_STATE_CHANGE: auto refresh and done.");
            std::string line = boxLine(qorntest::readFile(db_path));
            EXPECT_NE(line.find(" State:  0"), std::string::npos) << line;
            EXPECT_NE(line.find(" NumNodes: 0 "), std::string::npos) << line;

            // Name change, with the code the adapter list adds.
            send(B(B::Style::BLANK_BEFORE).text(K::BOXNAME, "New name").text(K::BOXTYPE, "CEC")
                     .num(K::EVENTTYPE, CEC_NAME_CHANGE).text(K::BOXLOCCODE, CEC_BOX),
                 "CEC_NAME_CHANGE: auto refresh and done.");
            line = boxLine(qorntest::readFile(db_path));
            EXPECT_NE(line.find(" Name: \"New name\" "), std::string::npos) << line;

            // The empty event an acknowledgement's late answer becomes.
            const int before_ack = refreshes(iod);
            send(std::string(), "");
            EXPECT_TRUE(qorntest::hasTraceText(topod.trace(),
                                               "default: unrecognized event type = 1"));

            // An adapter change carries the server's adapter topology.
            const std::string adapter = CEC_BOX + "-P1-C8";
            B hca(B::Style::BLANK_BEFORE);
            hca.open(G::NODE).num(K::STATE, FUNCTIONAL).num(K::TYPE, PHCA)
                .text(K::LOCCODE, adapter).close();
            hca.text(K::BOXLOCCODE, CEC_BOX).num(K::EVENTTYPE, PORT_STATE_CHANGE);
            hca.open(G::NODE).num(K::LPARID, 3).text(K::LOCCODE, adapter).num(K::TYPE, LHCA)
                .text(K::NODEGUID, "02:00:AA:00:01:01:03:00").close();
            hca.open(G::NODE).text(K::LOCCODE, adapter).num(K::TYPE, PHCA)
                .text(K::P1NODEGUID, "02:00:AA:00:01:01:00:80").close();
            hca.open(G::NODE).text(K::NODEPREFIX, "FE:80:00:00:00:00:00:01").text(K::LOCCODE, adapter)
                .num(K::TYPE, LSW).text(K::NODEGUID, "02:00:AA:00:01:01:00:80").close();
            send(hca, "PORT_STATE_CHANGE: auto refresh and done.");
            line = boxLine(qorntest::readFile(db_path));
            EXPECT_NE(line.find(" NumNodes: 1 "), std::string::npos) << line;
            // The new partition's line replaced the explored one's.
            const std::string db = qorntest::readFile(db_path);
            EXPECT_NE(db.find("LocationCode: " + CEC_BOX + " LparID: 3"), std::string::npos) << db;
            EXPECT_EQ(db.find("web server"), std::string::npos) << db;
            // The acknowledgement's event added no notice of its own.
            EXPECT_EQ(refreshes(iod), before_ack + 1) << qorntest::readFile(iod.recordPath());
            EXPECT_EQ(refreshes(iod), 4); // the exploration's and one per rewrite

            topotest::expectTermExit(topod);
        },
        120);
}
