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
//
// Then a server's notices, pushed one at a time through the hardware
// server's control socket, with a recording plug-in as the I/O daemon: power
// off, power on, a new name, an adapter port change and a partition rename.
// Each changes the server's box as stated and nothing else of the database,
// and each rewrite reaches the I/O plug-in as exactly one REFRESH_TOPO; the
// empty event of each notice's acknowledgement changes nothing.

#include "HostNs.h"
#include "HubRig.h"
#include "NmMsgEnums.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"
#include "TopoDbReader.h"
#include "TopoDbServers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qorntest::FactLine;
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

size_t switchBoxes(const std::string& text)
{
    size_t n = 0;
    for (const std::string& l : TopoDbReader(text).section("Chassis"))
        if (TopoDbReader::value(l, "Type") == "SW")
            ++n;
    return n;
}

// The road of the sample fabric in the namespace of the test, with the
// servers' facts the generator wrote beside the simulated switches.
struct Road {
    qorntest::ScratchRoot root;
    std::string fabric = qorntest::sampleFabric();
    qorntest::SwitchRig rig{QORN_SOURCE_DIR, BIN, root.path(), fabric};
    std::vector<FactLine> facts = qorntest::readServerFacts(qorntest::readFile(rig.dir() + "/servers.txt"));
    qorntest::ServerRoad up;

    std::string db() const { return qorntest::readFile(root.at(TOPODB)); }

    // Every program of the road started, until the database holds every
    // server as the facts say and both switches. Empty, or what failed.
    std::string start(const qorntest::ServerRoad::Options& options = qorntest::ServerRoad::Options())
    {
        if (!rig.ok())
            return rig.error();
        if (facts.empty())
            return "no server facts in " + rig.dir() + "/servers.txt";
        std::string why;
        if (!up.start(BIN, root.path(), fabric, SETTINGS, why, options))
            return why;
        // The servers as the facts say, and both switches explored too
        // (under a sanitizer the switch walks can end after the servers).
        std::vector<std::string> bad;
        qorntest::waitUntil(
            [&] {
                const std::string text = db();
                bad = qorntest::serverMismatches(text, facts);
                return bad.empty() && switchBoxes(text) == 2;
            },
            90000);
        if (!bad.empty())
            return joined(bad) + db();
        if (switchBoxes(db()) != 2)
            return "the database does not hold both switches:\n" + db();
        return std::string();
    }
};

} // namespace

TEST(ServerRoad, TheDatabaseHoldsEveryServerAsTheFabricSaysAndASecondExploreKeepsIt)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            Road road;
            ASSERT_TRUE(road.rig.ok()) << road.rig.error();
            const std::vector<FactLine>& facts = road.facts;
            // The sample's servers: 3, with 4 logical HCAs of a partition (the
            // 2 records of none are not facts), 6 logical switches and 6 of
            // their ports cabled, 3 of them to the master's subnet.
            const auto count = [&](const std::string& kind, const std::string& key = "", const std::string& v = "") {
                size_t n = 0;
                for (const FactLine& f : facts)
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
            ASSERT_EQ(road.start(), "");
            qorntest::TopodProcess& topod = road.up.topod;
            const std::string path = road.root.at(TOPODB);
            EXPECT_EQ(qorntest::countOccurrences(topod.trace(), "DEV_TIMED_OUT"), 0u);
            // Let the last rewrite of this pass settle: every explore of the
            // pass (switches and servers) has written the database.
            const size_t reads_before = qorntest::countOccurrences(topod.trace(), "EXPLORE: updateDbWithExplore rc=");
            const std::string first = qorntest::readFile(path);

            // A restarted service-processor daemon makes the hub ask for a
            // new exploration of its servers.
            road.up.teskd.proc().signal(SIGTERM);
            int status = -1;
            ASSERT_TRUE(road.up.teskd.proc().wait(status, 10000));
            qorntest::TeskdProcess again;
            ASSERT_TRUE(again.start(BIN, road.root.path()));
            ASSERT_TRUE(again.waitTrace("Successfully registered with Hardware Server.", 20000))
                << again.trace();
            ASSERT_TRUE(topod.waitExploresWritten(reads_before + 3, 90000)) << topod.trace();
            EXPECT_EQ(withoutTimes(qorntest::readFile(path)), withoutTimes(first));
            EXPECT_EQ(qorntest::countOccurrences(topod.trace(), "DEV_TIMED_OUT"), 0u);
            EXPECT_EQ(joined(qorntest::serverMismatches(qorntest::readFile(path), facts)), "");
        },
        300));
}

namespace {

// ---- Server notices on the road ------------------------------------------------

const std::string ALPHA = "U1234.AB1.0000001"; // the box of the sample's first server

bool ofBox(const std::string& line, const std::string& loc)
{
    for (const char* label : {"LocationCode", "FruLocationCode"}) {
        const std::string v = TopoDbReader::value(line, label);
        if (!v.empty())
            return v == loc || v.compare(0, loc.size() + 1, loc + "-") == 0;
    }
    return false;
}

// The database's lines, without its time line and its time stamps, split by
// whether they describe the box loc (its own code or one inside it) or not.
struct BoxSplit {
    std::vector<std::string> box, rest;
};
BoxSplit splitByBox(const std::string& db_text, const std::string& loc)
{
    BoxSplit s;
    std::istringstream in(withoutTimes(db_text));
    for (std::string l; std::getline(in, l);)
        (ofBox(l, loc) ? s.box : s.rest).push_back(l);
    return s;
}

std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}

// The port line of a node's port, or "".
std::string portLine(const TopoDbReader& db, const std::string& node_guid, int port)
{
    for (const std::string& l : db.section("Ports"))
        if (TopoDbReader::value(l, "NodeGuid") == node_guid && TopoDbReader::value(l, "Port") == std::to_string(port))
            return l;
    return std::string();
}

bool has(const FactLine& f, const std::string& key, const std::string& value)
{
    const auto it = f.find(key);
    return it != f.end() && it->second == value;
}

// The facts after a server's rename: its own line and the lines of its
// parts. False when no server had that name.
bool renameServer(std::vector<FactLine>& facts, const std::string& from, const std::string& to)
{
    bool found = false;
    for (FactLine& f : facts) {
        if (has(f, "kind", "server") && has(f, "name", from)) {
            f["name"] = to;
            found = true;
        }
        if (has(f, "server", from))
            f["server"] = to;
    }
    return found;
}

// The facts after a partition's rename. False when the server has no such
// partition among its facts.
bool renamePartition(std::vector<FactLine>& facts, const std::string& server, const std::string& id,
                     const std::string& name)
{
    for (FactLine& f : facts)
        if (has(f, "kind", "lpar") && has(f, "server", server) && has(f, "id", id)) {
            f["name"] = name;
            return true;
        }
    return false;
}

// What the road has done so far, by the topology daemon's trace and the
// I/O plug-in's record file.
struct Marks {
    size_t writes = 0;     // rewrites of the database, whatever the handler
    size_t refreshes = 0;  // REFRESH_TOPO notices at the I/O plug-in
    size_t empties = 0;    // empty device events
    size_t explores = 0;   // rewrites after an exploration
};

Marks marksOf(Road& road)
{
    const std::string t = road.up.topod.trace();
    Marks m;
    m.writes = qorntest::countOccurrences(t, "writeTopoDB rc");
    m.empties = qorntest::countOccurrences(t, "default: unrecognized event type = 1");
    m.explores = qorntest::countOccurrences(t, "EXPLORE: writeTopoDB rc=0.");
    for (const qorntest::RecordedFrame& f : road.up.eiod.frames())
        if (f.cmd == NM_ASYNC && f.scmd == REFRESH_TOPO)
            ++m.refreshes;
    return m;
}

// Every REFRESH_TOPO the I/O plug-in got has the notice's form: from the
// hub (source 0) to the plug-in, written (SENT), no payload.
std::vector<std::string> oddRefreshes(Road& road)
{
    std::vector<std::string> bad;
    for (const qorntest::RecordedFrame& f : road.up.eiod.frames())
        if (f.cmd == NM_ASYNC && f.scmd == REFRESH_TOPO &&
            (f.src != 0 || f.dest != road.up.eiod.id() || f.state != SENT || f.len != 0))
            bad.push_back("seq=" + std::to_string(f.seq) + " src=" + std::to_string(f.src) +
                          " dest=" + std::to_string(f.dest) + " state=" + std::to_string(f.state) +
                          " len=" + std::to_string(f.len));
    return bad;
}

} // namespace

TEST(ServerRoad, PowerNameAndAdapterNoticesOfAServerChangeItsBoxWithOneRefreshPerRewrite)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            Road road;
            qorntest::ServerRoad::Options options;
            options.io_plugin = true;
            ASSERT_EQ(road.start(options), "");
            qorntest::TopodProcess& topod = road.up.topod;
            // The first pass settled: every rewrite so far has reached the
            // I/O plug-in as its one notice.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    const Marks m = marksOf(road);
                    return m.writes > 0 && m.refreshes == m.writes;
                },
                20000))
                << topod.trace() << qorntest::readFile(road.up.eiod.recordPath());
            const std::string explored = road.db();
            const BoxSplit first = splitByBox(explored, ALPHA);
            ASSERT_EQ(withPrefix(first.box, "Type: CEC").size(), 1u) << explored;
            ASSERT_FALSE(withPrefix(first.box, "NodeGuid: NA Type: PHCA").empty()) << explored;
            ASSERT_FALSE(withPrefix(first.box, "Name: ").empty()) << explored; // its LPAR lines
            ASSERT_FALSE(withPrefix(first.box, "FruLocationCode: ").empty()) << explored;

            // One notice through the simulator's control socket; then its
            // event's closing trace, the acknowledgement's empty event, and
            // one notice at the I/O plug-in per rewrite. False when one of
            // them did not come.
            auto notice = [&](const std::string& command, const std::string& answer,
                              const std::string& done, size_t rewrites, Marks& before) {
                before = marksOf(road);
                const size_t done_before = qorntest::countOccurrences(topod.trace(), done);
                const std::string got = road.up.sim.control(command);
                EXPECT_EQ(got, answer);
                if (got != answer)
                    return false;
                if (!topod.waitTrace(done, 30000, done_before + 1)) {
                    ADD_FAILURE() << "no \"" << done << "\" after " << command << "\n"
                                  << topod.trace() << road.up.teskd.trace();
                    return false;
                }
                const bool all = qorntest::waitUntil(
                    [&] {
                        const Marks m = marksOf(road);
                        return m.empties >= before.empties + 1 && m.writes >= before.writes + rewrites &&
                               m.refreshes >= m.writes;
                    },
                    60000);
                const Marks after = marksOf(road);
                EXPECT_TRUE(all) << topod.trace();
                EXPECT_EQ(after.writes, before.writes + rewrites) << topod.trace();
                EXPECT_EQ(after.refreshes, after.writes) << qorntest::readFile(road.up.eiod.recordPath());
                EXPECT_EQ(after.empties, before.empties + 1) << topod.trace();
                return all;
            };
            Marks before;

            // Power off: the box stays with its FRUs, without nodes, ports
            // and partitions; everything outside it stays, the switch ports
            // that linked to it included.
            ASSERT_TRUE(notice("set server=\"Alpha one\" power=0 notify", "ok changed=power sent=1",
                               "CEC_STATE_CHANGE: auto refresh and done.", 1, before));
            {
                const std::string text = road.db();
                const BoxSplit off = splitByBox(text, ALPHA);
                const std::string box = TopoDbReader(text).boxLine(ALPHA);
                EXPECT_NE(box.find(" State:  0"), std::string::npos) << box;
                EXPECT_EQ(TopoDbReader::value(box, "NumNodes"), "0") << box;
                EXPECT_EQ(joined(withPrefix(off.box, "FruLocationCode: ")),
                          joined(withPrefix(first.box, "FruLocationCode: ")));
                EXPECT_EQ(off.box.size(), 1 + withPrefix(first.box, "FruLocationCode: ").size())
                    << joined(off.box);
                EXPECT_EQ(joined(off.rest), joined(first.rest));
            }

            // Power on: the service-processor daemon explores the server
            // again, and its nodes come back as the fabric says.
            const size_t sim_lines = qorntest::fileLines(road.up.sim.logPath()).size();
            ASSERT_TRUE(notice("set server=\"Alpha one\" power=1 run=15 notify", "ok changed=power,run sent=1",
                               "CEC_STATE_CHANGE: auto refresh and done.", 2, before));
            {
                EXPECT_GE(marksOf(road).explores, before.explores + 1);
                const std::string text = road.db();
                EXPECT_NE(TopoDbReader(text).boxLine(ALPHA).find(" State:  4"), std::string::npos) << text;
                EXPECT_EQ(joined(qorntest::serverMismatches(text, road.facts)), "");
                EXPECT_EQ(withoutTimes(text), withoutTimes(explored));
                // The exploration's requests for the server's service
                // processor, which a state notice alone does not send: the
                // event mask, the name, and the topology of both HCAs.
                const std::vector<std::string> log = qorntest::fileLines(road.up.sim.logPath());
                std::map<std::string, size_t> asked;
                static const std::regex ask("^RECV .* vport=0x00000101 .* op=(0x[0-9a-f]{4}) ", std::regex::icase);
                std::smatch m;
                for (size_t i = sim_lines; i < log.size(); ++i)
                    if (std::regex_search(log[i], m, ask))
                        ++asked[m[1].str()];
                const std::string since = joined(std::vector<std::string>(log.begin() + sim_lines, log.end()));
                EXPECT_GE(asked["0x0103"], 1u) << since;
                EXPECT_GE(asked["0x1104"], 1u) << since;
                EXPECT_GE(asked["0x0c04"], 2u) << since;
            }

            // Name change: the box line's name, in its quotes; nothing else.
            const BoxSplit on = splitByBox(road.db(), ALPHA);
            ASSERT_TRUE(notice("set server=\"Alpha one\" name=\"Alpha prime\" notify", "ok changed=name sent=1",
                               "CEC_NAME_CHANGE: auto refresh and done.", 1, before));
            {
                const BoxSplit renamed = splitByBox(road.db(), ALPHA);
                std::vector<std::string> want = on.box;
                for (std::string& l : want)
                    if (l.compare(0, 10, "Type: CEC ") == 0)
                        l = std::regex_replace(l, std::regex(" Name: \"Alpha one\" "), " Name: \"Alpha prime\" ");
                EXPECT_EQ(joined(renamed.box), joined(want));
                EXPECT_EQ(joined(renamed.rest), joined(on.rest));
                ASSERT_TRUE(renameServer(road.facts, "Alpha one", "Alpha prime"));
                EXPECT_EQ(joined(qorntest::serverMismatches(road.db(), road.facts)), "");
            }

            // Adapter change: the logical switch port that leads to sw1's
            // port 12 goes down. The box's nodes and ports are the notice's
            // topology, and the links to the switches are set again: both
            // ends name each other (the facts' check looks at both).
            const BoxSplit named = splitByBox(road.db(), ALPHA);
            ASSERT_TRUE(notice("set port server=\"Alpha prime\" drc=0x21010002 node=0x0200AA0001020080 num=1 "
                               "phys=3 state=1 notify",
                               "ok changed=phys,state sent=1", "PORT_STATE_CHANGE: auto refresh and done.", 1,
                               before));
            {
                const std::string text = road.db();
                const BoxSplit changed = splitByBox(text, ALPHA);
                EXPECT_EQ(joined(qorntest::serverMismatches(text, road.facts)), "");
                const std::string port = portLine(TopoDbReader(text), "02:00:AA:00:01:02:00:80", 1);
                EXPECT_EQ(TopoDbReader::value(port, "PortState"), "1") << port;
                EXPECT_EQ(TopoDbReader::value(port, "PortPhysState"), "3") << port;
                // Apart from that port, the box is as explored.
                std::vector<std::string> want = named.box;
                for (std::string& l : want)
                    if (TopoDbReader::value(l, "NodeGuid") == "02:00:AA:00:01:02:00:80" &&
                        TopoDbReader::value(l, "Port") == "1")
                        l = port;
                EXPECT_EQ(joined(changed.box), joined(want));
                EXPECT_EQ(joined(changed.rest), joined(named.rest));
            }

            // Partition rename: the event names the partition inside a node
            // group, so the server is explored again, and the new name comes
            // with the exploration.
            const BoxSplit adapted = splitByBox(road.db(), ALPHA);
            ASSERT_TRUE(notice("set lpar server=\"Alpha prime\" id=2 name=db2 notify", "ok changed=name sent=1",
                               "LPAR_NAME_CHANGE: set device for re-explore --> Succeeded.", 1, before));
            {
                EXPECT_TRUE(qorntest::hasTraceText(topod.trace(),
                                                   "LPAR_NAME_CHANGE: LPARID tag missing. Set device for re-explore."));
                EXPECT_EQ(marksOf(road).explores, before.explores + 1);
                const std::string text = road.db();
                ASSERT_TRUE(renamePartition(road.facts, "Alpha prime", "2", "db2"));
                EXPECT_EQ(joined(qorntest::serverMismatches(text, road.facts)), "");
                std::vector<std::string> want = adapted.box;
                for (std::string& l : want)
                    if (TopoDbReader::value(l, "LparID") == "2")
                        l = std::regex_replace(l, std::regex("\\bdb1\\b"), "db2");
                const BoxSplit renamed = splitByBox(text, ALPHA);
                EXPECT_EQ(joined(renamed.box), joined(want));
                EXPECT_EQ(joined(renamed.rest), joined(adapted.rest));
            }

            EXPECT_EQ(joined(oddRefreshes(road)), "");
            EXPECT_EQ(qorntest::countOccurrences(topod.trace(), "DEV_TIMED_OUT"), 0u);
        },
        300));
}
