// Switch system traps through the real programs: the simulated hardware
// server and the hub with the sample fabric, a plug-in standing in for the
// switch daemon (it answers both switches' EXPLOREs with fixture replies and
// sends the traps as the switch daemon writes them), a recording plug-in as
// the I/O daemon, and the topology daemon. What the database file shows after
// a warm start, a link down and a cold start with link downs after it, one
// REFRESH_TOPO per rewrite, and the pause before a link-up's exploration.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "TopoDbReader.h"
#include "UfraPath.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::SimProcess;
using qorntest::TopoDbReader;
using qorntest::TopodProcess;
using topotest::countFrames;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int SW1 = 10005; // 127.0.0.11, a standby subnet manager
const int SW2 = 10006; // 127.0.0.12, the master
const std::string BOX1 = "U6193.120.AB12C1";
const std::string BOX2 = "U6193.120.AB12C2";
const std::string DASHES = " NbrLocationCode: - NbrNodeGuid: - NbrPortIndex: -";

std::string le(uint32_t v, unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A trap as the switch daemon sends it: its address, the decoder's payload
// (a link trap with the ifIndex's port and card), the event id.
std::string trapEvent(const std::string& ip, int trap_name, int if_index = -1)
{
    std::string p = "IP " + ip + " EVENTTYPE " + le(6, 4) + " TRAPNAME " + le(trap_name, 4) + " ";
    if (if_index >= 0)
        p += "INDEX " + le(if_index & 63, 2) + " CARDNUM " + le((if_index & 0x7C0) >> 6, 4);
    return p + " EVENTID " + le(0xCB10F000u + trap_name, 4);
}

std::string db() { return qorntest::readFile(ufraPath(Qorntopod::TOPO_DB_FILE)); }

// The port line of that location code, or "".
std::string portLine(const std::string& text, const std::string& code)
{
    for (const std::string& l : TopoDbReader(text).section("Ports"))
        if (TopoDbReader::value(l, "LocationCode") == code)
            return l;
    return std::string();
}

struct Road {
    qorntest::ScratchRoot root;
    SimProcess sim;
    HubProcess hub;
    FakePlugin smd;
    FakePlugin eiod;
    TopodProcess topod;

    std::string start()
    {
        std::string why = topotest::startSwitchHubRig(root, sim, hub, smd);
        if (!why.empty())
            return why;
        if (!eiod.start(BIN, {"--type", "5"}, root.path() + "/eiod.rec"))
            return "I/O plug-in: " + eiod.firstAnswer();
        for (const auto& r : {std::make_pair(SW1, "explore/switch_standby.hex"),
                              std::make_pair(SW2, "explore/switch_master.hex")}) {
            const std::string a = topotest::answerExploreWith(smd, r.first, r.second);
            if (a.compare(0, 9, "ok rules=") != 0)
                return "answer rule: " + a;
        }
        if (!topod.start(BIN, root.path()))
            return "topology daemon did not start";
        if (!topod.waitExploresWritten(2, 30000))
            return "both switches not explored:\n" + topod.trace();
        return std::string();
    }
    bool send(int dev, const std::string& event)
    {
        const std::string a = smd.cmd("send cmd=DEV_ASYNC scmd=ASYNC src=" + std::to_string(dev) +
                                      " dest=0 state=3 hex=" + hexbytes::toPlainHex(event));
        return a.compare(0, 9, "ok sent=1") == 0;
    }
    size_t refreshes() const { return countFrames(eiod.frames(), NM_ASYNC, REFRESH_TOPO); }
    size_t explores(int dev) const { return countFrames(smd.frames(), APPL_QUERY, EXPLORE, dev); }
    size_t traced(const std::string& text) const
    {
        return qorntest::countOccurrences(topod.trace(), text);
    }
    // Every rewrite reaches the I/O plug-in as one REFRESH_TOPO.
    bool refreshesCatchUp(size_t want) const
    {
        return topotest::waitFor([&] { return refreshes() >= want; }, 20000) && refreshes() == want;
    }
};

} // namespace

TEST(QorntopodSystemTrapsE2e, WarmStartLinkDownAndColdStart)
{
    qorntest::runInNetnsResolving(
        [] {
            Road r;
            ASSERT_EQ(r.start(), "");
            // One REFRESH_TOPO per rewrite of the explores (replies while
            // another is awaited share the last one's).
            const size_t explored =
                qorntest::countOccurrences(r.topod.trace(), "EXPLORE: writeTopoDB rc=0.");
            ASSERT_GE(explored, 1u);
            ASSERT_TRUE(topotest::waitFor([&] { return r.refreshes() >= explored; }, 20000));
            const std::string before = db();
            const TopoDbReader was(before);
            ASSERT_FALSE(was.nodesOf(BOX2).empty()) << before;
            // Ports elsewhere that link into the master's box.
            std::vector<std::string> into;
            for (const std::string& l : was.section("Ports"))
                if (TopoDbReader::value(l, "NbrLocationCode").compare(0, BOX2.size() + 1, BOX2 + "-") == 0 &&
                    TopoDbReader::value(l, "LocationCode").compare(0, BOX2.size(), BOX2) != 0)
                    into.push_back(TopoDbReader::value(l, "LocationCode"));
            ASSERT_FALSE(into.empty()) << before;

            // Warm start of the master; its EXPLORE waits while the plug-in
            // reads nothing, so the file shows the box emptied.
            size_t rewrites = r.refreshes();
            const size_t explores = r.explores(SW2);
            ASSERT_EQ(r.smd.cmd("stop-reading"), "ok");
            ASSERT_TRUE(r.send(SW2, trapEvent("127.0.0.12", TRAP_WARM_START)));
            ASSERT_TRUE(r.topod.waitTrace("SYSTEM-TRAP_WARM_START: auto refresh rc=0 and done.", 20000))
                << r.topod.trace();
            {
                const std::string text = db();
                const TopoDbReader now(text);
                EXPECT_NE(now.boxLine(BOX2).find(" State:  7"), std::string::npos)
                    << now.boxLine(BOX2);
                EXPECT_TRUE(now.nodesOf(BOX2).empty());
                EXPECT_TRUE(now.portsOf(BOX2).empty());
                EXPECT_TRUE(now.frusOf(BOX2).empty());
                for (const std::string& code : into)
                    EXPECT_NE(portLine(text, code).find(DASHES), std::string::npos) << portLine(text, code);
            }
            EXPECT_TRUE(r.refreshesCatchUp(++rewrites));
            ASSERT_EQ(r.smd.cmd("resume-reading"), "ok");
            ASSERT_TRUE(topotest::waitFor([&] { return r.explores(SW2) > explores; }, 20000));
            ASSERT_TRUE(r.topod.waitExploresWritten(3, 20000));
            {
                const TopoDbReader now(db());
                EXPECT_EQ(now.nodesOf(BOX2).size(), was.nodesOf(BOX2).size());
                EXPECT_EQ(now.portsOf(BOX2).size(), was.portsOf(BOX2).size());
                for (const std::string& code : into)
                    EXPECT_EQ(portLine(db(), code), portLine(before, code));
            }
            EXPECT_TRUE(r.refreshesCatchUp(++rewrites));

            // Link down of ifIndex 65 (card 1, port 1) of the standby: the
            // port is down, its link gone; the far end keeps its fields.
            const std::string port = BOX1 + "-P1-C1-T1";
            const std::string far = TopoDbReader::value(portLine(db(), port), "NbrLocationCode");
            ASSERT_FALSE(far.empty());
            const std::string far_line = portLine(db(), far);
            ASSERT_NE(far_line.find(" NbrLocationCode: " + port + " "), std::string::npos) << far_line;
            ASSERT_TRUE(r.send(SW1, trapEvent("127.0.0.11", TRAP_LINK_DOWN, 65)));
            ASSERT_TRUE(r.topod.waitTrace("SYSTEM-TRAP_LINK_DOWN: auto refresh and done.", 20000))
                << r.topod.trace();
            {
                const std::string line = portLine(db(), port);
                EXPECT_NE(line.find(" PortState: 1 PortPhysState: 2 "), std::string::npos) << line;
                EXPECT_NE(line.find(DASHES), std::string::npos) << line;
                EXPECT_EQ(portLine(db(), far), far_line);
            }
            EXPECT_TRUE(r.refreshesCatchUp(++rewrites));

            // A cold start, and once the switch is back five link downs:
            // every link down applied in trap order, the rewrites after the
            // cold start's in order, each told once. Link downs already
            // queued behind another share its rewrite: at least one, at
            // most one each, the last after the last link down.
            const size_t mark = r.topod.trace().size();
            ASSERT_TRUE(r.send(SW2, trapEvent("127.0.0.12", TRAP_COLD_START)));
            ASSERT_TRUE(r.topod.waitExploresWritten(4, 20000));
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE(r.send(SW2, trapEvent("127.0.0.12", TRAP_LINK_DOWN, 65 + i % 2)));
            const std::string opening = "SYSTEM-TRAP_LINK_DOWN: trap-name=6,";
            const std::string done = "SYSTEM-TRAP_LINK_DOWN: auto refresh and done.";
            ASSERT_TRUE(topotest::waitFor(
                [&] {
                    const std::string t = r.topod.trace().substr(mark);
                    const size_t last = t.rfind(opening);
                    return qorntest::countOccurrences(t, opening) == 5 &&
                           t.find(done, last) != std::string::npos;
                },
                20000))
                << r.topod.trace();
            const std::string after = r.topod.trace().substr(mark);
            std::vector<std::string> order;
            for (const std::string& t : qorntest::traceTexts(after))
                if (t.find(": writeTopoDB rc=") != std::string::npos)
                    order.push_back(t);
            ASSERT_GE(order.size(), 3u);
            ASSERT_LE(order.size(), 7u);
            EXPECT_EQ(order[0], "SYSTEM-TRAP_WARM_START: writeTopoDB rc=0.");
            EXPECT_EQ(order[1], "EXPLORE: writeTopoDB rc=0.");
            for (size_t i = 2; i < order.size(); ++i)
                EXPECT_EQ(order[i], "SYSTEM-TRAP_LINK_DOWN: writeTopoDB rc=0.");
            EXPECT_EQ(qorntest::countOccurrences(after, "SYSTEM-TRAP_LINK_DOWN: found port_location_code="), 5u);
            EXPECT_TRUE(r.refreshesCatchUp(rewrites + order.size()));

            topotest::expectTermExit(r.topod);
        },
        120);
}

TEST(QorntopodSystemTrapsE2e, LinkUpExploresNoSoonerThanFiveSecondsLater)
{
    qorntest::runInNetnsResolving(
        [] {
            Road r;
            ASSERT_EQ(r.start(), "");
            const size_t explores = r.explores(SW1);
            const auto sent = std::chrono::steady_clock::now();
            ASSERT_TRUE(r.send(SW1, trapEvent("127.0.0.11", TRAP_LINK_UP, 65)));
            ASSERT_TRUE(topotest::waitFor([&] { return r.explores(SW1) > explores; }, 30000));
            EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
            EXPECT_EQ(r.traced("trap-name=5: set device=10005 for re-explore --> Succeeded."), 1u);
            EXPECT_EQ(r.traced("SYSTEM-TRAP_LINK"), 1u); // its opening line; nothing written
        },
        90);
}
