// Explore replies of generated fabrics into the topology database, in every
// order they may arrive: the switch daemon's reply writer over each
// simulated switch's objects (the generator's mib.txt, filled in walk order
// as from the agent), then the model's explore path. Every order gives one
// database, and the database agrees with the generator's facts: a standby
// switch explored before or after its master has its ports.

#include "BindingFixture.h"
#include "ExploreFill.h"
#include "Proc.h"
#include "SnmpLibraryForTests.h"
#include "TopoDbReader.h"
#include "TopoDbSummary.h"
#include "explore/ExploreReply.h"
#include "hexbytes.h"
#include "qorntopod_explore_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace exptest;

namespace {

const std::string BIN = QORN_BINARY_DIR;

struct Switch {
    std::string ip;
    std::string payload;
};

struct Fabric {
    qorntest::ScratchRoot dir;
    std::vector<Switch> switches; // sw1 (the master) first
    std::vector<qorntest::SwitchFacts> facts;
};

// fabric_gen synth and tables for n switches, and each switch's reply.
void makeFabric(unsigned n, Fabric& f)
{
    const std::string fabric = f.dir.path() + "/synth.fabric";
    const qorntest::ProgramRun synth = qorntest::runProgram(
        {BIN + "/sim/fabric_gen", "synth", "--switches", std::to_string(n), "--chips", "2", "--ports", "8",
         "--servers", std::to_string(2 * n)});
    ASSERT_EQ(synth.exitCode(), 0);
    qorntest::writeFile(fabric, synth.out);
    const std::string out = f.dir.path() + "/switches";
    ASSERT_EQ(qorntest::runProgram({BIN + "/sim/fabric_gen", "tables", fabric, out}).exitCode(), 0);
    std::string why;
    ASSERT_TRUE(qorntest::loadFacts({out}, f.facts, why)) << why;

    qorntest::setUpSnmpLibraryOnce();
    NmTrace trace(f.dir.path() + "/NmTrace.Explore");
    const std::string appl = "EXPLORE_ORDER";
    for (unsigned s = 1; s <= n; ++s) {
        Switch sw;
        sw.ip = "127.0.1." + std::to_string(s);
        qorntest::ScratchBindings pdu;
        ASSERT_TRUE(qorntest::readBindingFile(out + "/sw" + std::to_string(s) + "/mib.txt", pdu, why)) << why;
        SessionResult result;
        qorntest::fillSessionResult(result, pdu.vars());
        result.led_state = LED_NON_FLASHING;
        sw.payload = buildExploreReply(result, FruTranslation(), ExploreReplyTrace{trace, appl, sw.ip});
        ASSERT_FALSE(sw.payload.empty());
        f.switches.push_back(sw);
    }
}

// The error-log frame numbers of boxes without frame number are handed out
// in the order the boxes come (and stay theirs): every other value of the
// database is compared.
std::string withoutElaFrames(std::string db)
{
    const std::string label = " ElaFrame: ";
    for (size_t at = db.find(label); at != std::string::npos; at = db.find(label, at + label.size())) {
        const size_t end = db.find(' ', at + label.size());
        db.replace(at + label.size(), end - at - label.size(), "#");
    }
    return db;
}

// The database after the replies in that order, without its time line;
// with whole, every reply is followed by the neighbour pass over the whole
// model.
std::string exploredDb(const Fabric& f, const std::vector<size_t>& order, bool whole = false)
{
    Rig r;
    r.m.scoped_neighbour_pass = !whole;
    for (size_t i = 0; i < f.switches.size(); ++i)
        r.device(static_cast<int>(10001 + i)).setIpAddr(f.switches[i].ip);
    for (size_t i : order)
        EXPECT_EQ(r.explore(static_cast<int>(10001 + i), f.switches[i].payload), 0);
    EXPECT_EQ(r.write(), 0);
    return qorntest::withoutTimeLine(r.dbText());
}

// The summary's mismatches: a standby switch's ports are there, with what
// the master's tables say of them (no administrative status: 0).
std::vector<std::string> mismatches(const Fabric& f, const std::string& db)
{
    return qorntest::summarizeTopoDb(qorntest::TopoDbReader(db), f.facts).mismatches;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (size_t i = 0; i < lines.size() && i < 12; ++i)
        s += lines[i] + "\n";
    if (lines.size() > 12)
        s += "... " + std::to_string(lines.size()) + " in all\n";
    return s;
}

// Every switch chip port whose location code is not its chip's followed by
// "-T" and its port number, one line each.
std::vector<std::string> misplacedSwitchPorts(const std::string& db)
{
    using R = qorntest::TopoDbReader;
    const R reader(db);
    std::map<std::string, std::string> chip_loc;
    for (const std::string& l : reader.section("Nodes"))
        if (R::value(l, "Type") == "PSW")
            chip_loc[R::value(l, "NodeGuid")] = R::value(l, "LocationCode");
    std::vector<std::string> out;
    for (const std::string& l : reader.section("Ports")) {
        auto chip = chip_loc.find(R::value(l, "NodeGuid"));
        if (chip != chip_loc.end() && R::value(l, "LocationCode") != chip->second + "-T" + R::value(l, "Port"))
            out.push_back(l);
    }
    return out;
}

TEST(ExploreOrder, EveryOrderOfFourSwitchesGivesOneDatabase)
{
    Fabric f;
    ASSERT_NO_FATAL_FAILURE(makeFabric(4, f));
    std::vector<size_t> order = {0, 1, 2, 3};
    const std::string first = exploredDb(f, order);
    EXPECT_EQ(joined(mismatches(f, first)), "");
    size_t orders = 1;
    while (std::next_permutation(order.begin(), order.end())) {
        ++orders;
        const std::string db = exploredDb(f, order);
        EXPECT_EQ(withoutElaFrames(db), withoutElaFrames(first)) << "order " << order[0] << order[1] << order[2] << order[3];
        if (withoutElaFrames(db) != withoutElaFrames(first))
            break;
    }
    EXPECT_EQ(orders, 24u);
}

TEST(ExploreOrder, StandbySwitchesHaveTheirPortsAfterTheMaster)
{
    for (unsigned n : {3u, 8u, 32u}) {
        SCOPED_TRACE(std::to_string(n) + " switches");
        Fabric f;
        ASSERT_NO_FATAL_FAILURE(makeFabric(n, f));
        std::vector<size_t> master_first, master_last;
        for (size_t i = 0; i < n; ++i)
            master_first.push_back(i);
        master_last = master_first;
        std::rotate(master_last.begin(), master_last.begin() + 1, master_last.end());
        const std::string db = exploredDb(f, master_first);
        EXPECT_EQ(joined(mismatches(f, db)), "");
        EXPECT_EQ(joined(misplacedSwitchPorts(db)), "");
        EXPECT_EQ(withoutElaFrames(exploredDb(f, master_last)), withoutElaFrames(db));
    }
}

// The pass over the explored box (and the boxes whose links wait for a far
// end), after a reply that changes no subnet, leaves the model the pass
// over the whole model leaves: for every order of the generated fabric's
// replies, and of the sample switches' and a server's replies (whose links
// between its own ports wait for the next pass).
TEST(ExploreOrder, TheOneBoxPassGivesTheWholePassDatabase)
{
    Fabric f;
    ASSERT_NO_FATAL_FAILURE(makeFabric(4, f));
    std::vector<size_t> order = {0, 1, 2, 3};
    do {
        ASSERT_EQ(exploredDb(f, order), exploredDb(f, order, true))
            << "order " << order[0] << order[1] << order[2] << order[3];
    } while (std::next_permutation(order.begin(), order.end()));

    const std::vector<std::pair<int, std::string>> replies = {
        {10005, "explore/switch_standby.hex"}, {10006, "explore/switch_master.hex"}, {10007, "explore/server_hca.hex"}};
    std::vector<size_t> mix = {0, 1, 2};
    do {
        std::string dbs[2];
        for (int whole = 0; whole < 2; ++whole) {
            Rig r;
            r.m.scoped_neighbour_pass = whole == 0;
            r.device(10005);
            r.device(10006);
            r.device(10007, std::string(), DEV_CEC_TESK);
            for (size_t i : mix)
                r.explore(replies[i].first, hexbytes::fixture(replies[i].second));
            EXPECT_EQ(r.write(), 0);
            dbs[whole] = qorntest::withoutTimeLine(r.dbText());
        }
        EXPECT_EQ(dbs[0], dbs[1]) << "order " << mix[0] << mix[1] << mix[2];
    } while (std::next_permutation(mix.begin(), mix.end()));
}

} // namespace
