// The server road end to end: simulated switches (real snmpd agents), the
// simulated hardware server with the sample fabric, the hub, the switch
// daemon, the service-processor daemon and the topology daemon, until the
// topology database holds a CEC box for every server of the fabric. The
// database is read by its labels and compared, item by item, with facts
// taken from the fabric file itself: servers, HCAs, partitions, logical
// HCAs and switches, and the cabling of the logical switches to the switch
// ports. A second exploration (the service-processor daemon restarted) must
// leave the database as it was, apart from its time line.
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

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qorntest::TopoDbReader;

const std::string BIN = QORN_BINARY_DIR;
const char SETTINGS[] = "read_community=public\nwrite_community=private\n";
const std::string TOPODB = "/opt/ufra/data/qorn/TopoDB";

// ---- Facts of the fabric file ----------------------------------------------

// The key=value words of one fabric line (values may be quoted).
std::map<std::string, std::string> words(const std::string& line)
{
    std::map<std::string, std::string> out;
    static const std::regex w("([a-z0-9-]+)=(\"((\\\\.|[^\"])*)\"|[^ ]*)");
    const std::string body = line.substr(0, line.find(" #"));
    for (std::sregex_iterator it(body.begin(), body.end(), w), end; it != end; ++it)
        out[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
    return out;
}

std::string guidText(const std::string& hex)
{
    unsigned long long v = std::stoull(hex, nullptr, 16);
    char b[32];
    std::snprintf(b, sizeof b, "%016llX", v);
    std::string s(b), out;
    for (size_t i = 0; i < 16; i += 2)
        out += (i ? ":" : "") + s.substr(i, 2);
    return out;
}

struct LPortFact {
    int num, nbrnum;
    std::string guid, nbr;
};
struct LhcaFact {
    std::string server, drc, guid;
    int lpar;
    std::vector<LPortFact> ports;
};
struct LswFact {
    std::string server, drc, guid;
    std::vector<LPortFact> ports;
};
struct ServerFacts {
    std::string name;
    bool functional = false;
    std::vector<std::string> hca_locs;   // of the service processor's list
    std::map<std::string, std::string> loc_of_drc;
    std::map<int, std::string> lpars;    // id -> name as the fabric gives it
};
struct FabricFacts {
    std::vector<ServerFacts> servers;
    std::vector<LhcaFact> lhcas;
    std::vector<LswFact> lsws;
    // "0xGUID/port" of a logical switch port -> switch name, slot, port
    std::map<std::string, std::vector<std::string>> links;
    std::map<std::string, std::string> switch_loc;          // name -> box code
    std::map<std::string, std::string> chip_guid;           // "sw/slot" -> GUID text
    ServerFacts* server(const std::string& n)
    {
        for (ServerFacts& s : servers)
            if (s.name == n)
                return &s;
        return nullptr;
    }
};

FabricFacts readFabric(const std::string& text)
{
    FabricFacts f;
    std::istringstream in(text);
    std::string line;
    LhcaFact* lhca = nullptr;
    LswFact* lsw = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const bool port = line.compare(0, 7, "  port ") == 0;
        std::map<std::string, std::string> w = words(line);
        if (!port) {
            lhca = nullptr;
            lsw = nullptr;
        }
        const std::string kind = line.substr(0, line.find(' '));
        if (port && (lhca || lsw)) {
            LPortFact p;
            p.num = std::stoi(w["num"]);
            p.nbrnum = std::stoi(w["nbrnum"], nullptr, 0);
            p.guid = w.count("guid") ? w["guid"] : "";
            p.nbr = w["nbr"];
            (lhca ? lhca->ports : lsw->ports).push_back(p);
        } else if (kind == "server") {
            ServerFacts s;
            s.name = w["name"];
            s.functional = w["power"] == "1" && w["run"] == "15";
            f.servers.push_back(s);
        } else if (kind == "sphca") {
            f.server(w["server"])->hca_locs.push_back(w["loc"]);
        } else if (kind == "hca") {
            f.server(w["server"])->loc_of_drc[w["drc"]] = w["loc"];
        } else if (kind == "lpar") {
            f.server(w["server"])->lpars[std::stoi(w["id"])] = w["name"];
        } else if (kind == "lhca") {
            f.lhcas.push_back({w["server"], w["drc"], w.count("guid") ? w["guid"] : "",
                               std::stoi(w["lpar"], nullptr, 0), {}});
            lhca = &f.lhcas.back();
        } else if (kind == "lsw") {
            f.lsws.push_back({w["server"], w["drc"], w["guid"], {}});
            lsw = &f.lsws.back();
        } else if (kind == "switch") {
            const std::string product = w["product"];
            f.switch_loc[w["name"]] = "U" + product.substr(0, 4) + "." + product.substr(5) + "." + w["serial"];
        } else if (kind == "chip") {
            f.chip_guid[w["switch"] + "/" + w["slot"]] = guidText(w["guid"]);
        } else if (kind == "link") {
            const std::string a = w["a"], b = w["b"];
            if (b.compare(0, 2, "0x") == 0) {
                std::vector<std::string> sw;
                std::istringstream parts(a);
                for (std::string p; std::getline(parts, p, '/');)
                    sw.push_back(p);
                f.links[b] = sw;
            }
        }
    }
    return f;
}

std::string firstWord(const std::string& s) { return s.substr(0, s.find(' ')); }

std::string boxLoc(const ServerFacts& s)
{
    if (s.hca_locs.empty() || !s.functional)
        return "\"" + s.name + "\"";
    return s.hca_locs.back().substr(0, s.hca_locs.back().find("-P"));
}

// ---- The comparison ----------------------------------------------------------

std::vector<std::string> portLines(const TopoDbReader& db, const std::string& node_guid)
{
    std::vector<std::string> out;
    for (const std::string& l : db.section("Ports"))
        if (TopoDbReader::value(l, "NodeGuid") == node_guid)
            out.push_back(l);
    return out;
}
std::string portLine(const TopoDbReader& db, const std::string& node_guid, int port)
{
    for (const std::string& l : portLines(db, node_guid))
        if (TopoDbReader::value(l, "Port") == std::to_string(port))
            return l;
    return std::string();
}

// Every difference between the database and the fabric's servers, one line
// each; empty when they agree.
std::vector<std::string> mismatches(const std::string& db_text, FabricFacts& f)
{
    std::vector<std::string> bad;
    const TopoDbReader db(db_text);
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            bad.push_back(what);
    };
    auto same = [&](const std::string& got, const std::string& want, const std::string& what) {
        expect(got == want, what + ": got \"" + got + "\", want \"" + want + "\"");
    };

    std::map<std::string, std::string> guid_of_port; // LHCA port GUID -> LHCA GUID
    for (const LhcaFact& l : f.lhcas)
        for (const LPortFact& p : l.ports)
            guid_of_port[guidText(p.guid)] = guidText(l.guid);

    size_t lhca_port_lines = 0;
    for (const ServerFacts& s : f.servers) {
        const std::string loc = boxLoc(s);
        const std::string box = db.boxLine(loc);
        expect(!box.empty(), s.name + ": no box line at " + loc);
        if (box.empty())
            continue;
        same(TopoDbReader::value(box, "Type"), "CEC", s.name + " type");
        same(TopoDbReader::value(box, "Name"), "\"" + s.name + "\"", s.name + " name");
        same(TopoDbReader::value(box, "State"), s.functional ? "4" : "0", s.name + " state");
        same(TopoDbReader::value(box, "NumNodes"), std::to_string(s.functional ? s.hca_locs.size() : 0),
             s.name + " nodes");
        // One physical HCA per HCA of the hypervisor's list.
        size_t phcas = 0;
        for (const std::string& n : db.section("Nodes"))
            if (TopoDbReader::value(n, "Type") == "PHCA" &&
                TopoDbReader::value(n, "LocationCode").compare(0, loc.size() + 1, loc + "-") == 0)
                ++phcas;
        same(std::to_string(phcas), std::to_string(s.functional ? s.loc_of_drc.size() : 0),
             s.name + " physical HCAs");
        // Partition lines: those that own a logical HCA, by their first word.
        std::set<int> owning;
        for (const LhcaFact& l : f.lhcas)
            if (l.server == s.name && l.lpar != 0xFFFF && s.functional)
                owning.insert(l.lpar);
        size_t lpar_lines = 0;
        for (const std::string& l : db.section("LPAR")) {
            if (TopoDbReader::value(l, "LocationCode") != loc)
                continue;
            ++lpar_lines;
            const int id = std::stoi(TopoDbReader::value(l, "LparID"));
            expect(owning.count(id) == 1, s.name + ": an LPAR line of no logical HCA: " + l);
            if (s.lpars.count(id))
                same(TopoDbReader::value(l, "Name"), firstWord(s.lpars.at(id)), s.name + " LPAR name");
        }
        same(std::to_string(lpar_lines), std::to_string(owning.size()), s.name + " LPAR lines");
    }

    for (const LhcaFact& l : f.lhcas) {
        const ServerFacts& s = *f.server(l.server);
        if (l.lpar == 0xFFFF || !s.functional)
            continue;
        const std::string hca = s.loc_of_drc.at(l.drc);
        for (const LPortFact& p : l.ports) {
            const std::string what = l.server + " logical HCA " + guidText(l.guid) + " port " + std::to_string(p.num);
            const std::string line = portLine(db, guidText(l.guid), p.num);
            expect(!line.empty(), what + ": no line");
            if (line.empty())
                continue;
            ++lhca_port_lines;
            same(TopoDbReader::value(line, "PortGuid"), guidText(p.guid), what + " GUID");
            same(TopoDbReader::value(line, "LocationCode"), hca + (p.num == 1 ? "-T1" : "-T2"), what + " location");
            same(TopoDbReader::value(line, "NbrNodeGuid"), guidText(p.nbr), what + " neighbour");
            same(TopoDbReader::value(line, "NbrPortIndex"), std::to_string(p.nbrnum), what + " neighbour port");
        }
    }
    // Nothing for the records of no partition: every port line with a port
    // GUID inside the servers' boxes is one of the facts.
    size_t with_guid = 0;
    for (const std::string& l : db.section("Ports"))
        if (TopoDbReader::value(l, "PortGuid") != "-" && TopoDbReader::value(l, "LocationCode").compare(0, 5, "U1234") == 0)
            ++with_guid;
    same(std::to_string(with_guid), std::to_string(lhca_port_lines), "logical HCA port lines");

    for (const LswFact& w : f.lsws) {
        const ServerFacts& s = *f.server(w.server);
        if (!s.functional)
            continue;
        const std::string hca = s.loc_of_drc.at(w.drc);
        const std::string sw = guidText(w.guid);
        same(std::to_string(portLines(db, sw).size()), std::to_string(w.ports.size()), w.server + " switch " + sw + " ports");
        for (const LPortFact& p : w.ports) {
            const std::string what = w.server + " logical switch " + sw + " port " + std::to_string(p.num);
            const std::string line = portLine(db, sw, p.num);
            expect(!line.empty(), what + ": no line");
            if (line.empty())
                continue;
            expect(TopoDbReader::value(line, "LocationCode").compare(0, hca.size() + 2, hca + "-T") == 0,
                   what + " location " + line);
            const std::string nbr = guidText(p.nbr);
            if (guid_of_port.count(nbr)) {
                same(TopoDbReader::value(line, "NbrNodeGuid"), guid_of_port[nbr], what + " neighbour HCA");
                same(TopoDbReader::value(line, "NbrPortIndex"), std::to_string(p.nbrnum), what + " neighbour port");
                continue;
            }
            const auto link = f.links.find(w.guid + "/" + std::to_string(p.num));
            expect(link != f.links.end(), what + ": no link in the fabric");
            if (link == f.links.end())
                continue;
            const std::vector<std::string>& at = link->second; // switch, slot, port
            const std::string chip = f.chip_guid[at[0] + "/" + at[1]];
            const std::string far = portLine(db, chip, std::stoi(at[2]));
            if (far.empty()) {
                // A switch whose subnet has no master reports no ports: the
                // logical side still names the neighbour's port GUID.
                same(TopoDbReader::value(line, "NbrNodeGuid"), nbr, what + " neighbour port GUID");
                continue;
            }
            // Both ends name each other.
            same(TopoDbReader::value(line, "NbrNodeGuid"), chip, what + " neighbour switch");
            same(TopoDbReader::value(line, "NbrLocationCode"),
                 f.switch_loc[at[0]] + "-P1-C" + at[1] + "-T" + at[2], what + " neighbour location");
            same(TopoDbReader::value(line, "NbrPortIndex"), at[2], what + " neighbour port");
            same(TopoDbReader::value(far, "NbrNodeGuid"), sw, what + " seen from the switch");
            same(TopoDbReader::value(far, "NbrPortIndex"), std::to_string(p.num), what + " port seen from the switch");
            same(TopoDbReader::value(far, "NbrLocationCode"), TopoDbReader::value(line, "LocationCode"),
                 what + " location seen from the switch");
        }
    }
    return bad;
}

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

// ---- The road ------------------------------------------------------------------

size_t switchBoxes(const std::string& text)
{
    size_t n = 0;
    for (const std::string& l : TopoDbReader(text).section("Chassis"))
        if (TopoDbReader::value(l, "Type") == "SW")
            ++n;
    return n;
}

// Every program of the road, started in the namespace of the test.
struct Road {
    qorntest::ScratchRoot root;
    std::string fabric = qorntest::sampleFabric();
    FabricFacts facts = readFabric(qorntest::readFile(fabric));
    qorntest::SwitchRig rig{QORN_SOURCE_DIR, BIN, root.path(), fabric};
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::SmdProcess smd;
    qorntest::TeskdProcess teskd;
    qorntest::FakePlugin eiod; // started only when asked for
    qorntest::TopodProcess topod;

    std::string db() const { return qorntest::readFile(root.at(TOPODB)); }

    // The switches, the hardware server, the hub, the switch daemon, the
    // service-processor daemon, (the I/O plug-in,) and the topology daemon,
    // until the database holds every server as the fabric says and both
    // switches. Empty, or what failed.
    std::string start(bool with_io_plugin)
    {
        if (!rig.ok())
            return rig.error();
        std::string why;
        if (!qorntest::startSwitchDaemonStack(BIN, root.path(), fabric, SETTINGS, "device ip_list size=2.", sim,
                                              hub, smd, why))
            return why;
        // The service-processor daemon first: the first explore pass
        // already finds the servers' owner.
        if (!teskd.start(BIN, root.path()) || !teskd.waitTrace("Successfully registered with Hardware Server.", 20000))
            return "the service-processor daemon did not register:\n" + teskd.trace();
        // The I/O plug-in before the topology daemon, so that it sees every notice.
        if (with_io_plugin && !eiod.start(BIN, {"--type", "5"}, root.path() + "/eiod.rec"))
            return "I/O plug-in: " + eiod.firstAnswer();
        if (!topod.start(BIN, root.path()) || !topod.waitRegistered(20000))
            return "the topology daemon did not register:\n" + topod.trace();
        // The servers as the fabric says, and both switches explored too
        // (under a sanitizer the switch walks can end after the servers).
        std::vector<std::string> bad;
        qorntest::waitUntil(
            [&] {
                const std::string text = db();
                bad = mismatches(text, facts);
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
            // The sample's servers: 3, with 6 logical HCA records (2 of no
            // partition), 6 logical switches and 6 of their ports cabled.
            FabricFacts& facts = road.facts;
            ASSERT_EQ(facts.servers.size(), 3u);
            ASSERT_EQ(facts.lhcas.size(), 6u);
            ASSERT_EQ(facts.lsws.size(), 6u);
            ASSERT_EQ(facts.links.size(), 6u);
            ASSERT_EQ(road.start(false), "");
            qorntest::TopodProcess& topod = road.topod;
            const std::string path = road.root.at(TOPODB);
            EXPECT_EQ(qorntest::countOccurrences(topod.trace(), "DEV_TIMED_OUT"), 0u);
            // Let the last rewrite of this pass settle: every explore of the
            // pass (switches and servers) has written the database.
            const size_t writes_before = qorntest::countOccurrences(topod.trace(), "EXPLORE: writeTopoDB rc=0.");
            const std::string first = qorntest::readFile(path);

            // A restarted service-processor daemon makes the hub ask for a
            // new exploration of its servers.
            road.teskd.proc().signal(SIGTERM);
            int status = -1;
            ASSERT_TRUE(road.teskd.proc().wait(status, 10000));
            qorntest::TeskdProcess again;
            ASSERT_TRUE(again.start(BIN, road.root.path()));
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
            EXPECT_TRUE(mismatches(qorntest::readFile(path), facts).empty());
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

// The fabric's facts after a server's rename.
void renameServer(FabricFacts& f, const std::string& from, const std::string& to)
{
    f.server(from)->name = to;
    for (LhcaFact& l : f.lhcas)
        if (l.server == from)
            l.server = to;
    for (LswFact& w : f.lsws)
        if (w.server == from)
            w.server = to;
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
    const std::string t = road.topod.trace();
    Marks m;
    m.writes = qorntest::countOccurrences(t, "writeTopoDB rc");
    m.empties = qorntest::countOccurrences(t, "default: unrecognized event type = 1");
    m.explores = qorntest::countOccurrences(t, "EXPLORE: writeTopoDB rc=0.");
    for (const qorntest::RecordedFrame& f : road.eiod.frames())
        if (f.cmd == NM_ASYNC && f.scmd == REFRESH_TOPO)
            ++m.refreshes;
    return m;
}

// Every REFRESH_TOPO the I/O plug-in got has the notice's form: from the
// hub (source 0) to the plug-in, written (SENT), no payload.
std::vector<std::string> oddRefreshes(Road& road)
{
    std::vector<std::string> bad;
    for (const qorntest::RecordedFrame& f : road.eiod.frames())
        if (f.cmd == NM_ASYNC && f.scmd == REFRESH_TOPO &&
            (f.src != 0 || f.dest != road.eiod.id() || f.state != SENT || f.len != 0))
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
            ASSERT_EQ(road.start(true), "");
            qorntest::TopodProcess& topod = road.topod;
            // The first pass settled: every rewrite so far has reached the
            // I/O plug-in as its one notice.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    const Marks m = marksOf(road);
                    return m.writes > 0 && m.refreshes == m.writes;
                },
                20000))
                << topod.trace() << qorntest::readFile(road.eiod.recordPath());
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
                const std::string got = road.sim.control(command);
                EXPECT_EQ(got, answer);
                if (got != answer)
                    return false;
                if (!topod.waitTrace(done, 30000, done_before + 1)) {
                    ADD_FAILURE() << "no \"" << done << "\" after " << command << "\n"
                                  << topod.trace() << road.teskd.trace();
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
                EXPECT_EQ(after.refreshes, after.writes) << qorntest::readFile(road.eiod.recordPath());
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
            const size_t sim_lines = qorntest::fileLines(road.sim.logPath()).size();
            ASSERT_TRUE(notice("set server=\"Alpha one\" power=1 run=15 notify", "ok changed=power,run sent=1",
                               "CEC_STATE_CHANGE: auto refresh and done.", 2, before));
            {
                EXPECT_GE(marksOf(road).explores, before.explores + 1);
                const std::string text = road.db();
                EXPECT_NE(TopoDbReader(text).boxLine(ALPHA).find(" State:  4"), std::string::npos) << text;
                EXPECT_EQ(joined(mismatches(text, road.facts)), "");
                EXPECT_EQ(withoutTimes(text), withoutTimes(explored));
                // The exploration's requests for the server's service
                // processor, which a state notice alone does not send: the
                // event mask, the name, and the topology of both HCAs.
                const std::vector<std::string> log = qorntest::fileLines(road.sim.logPath());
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
                renameServer(road.facts, "Alpha one", "Alpha prime");
            }

            // Adapter change: the logical switch port that leads to sw1's
            // port 12 goes down. The box's nodes and ports are the notice's
            // topology, and the links to the switches are set again: both
            // ends name each other (mismatches looks at both).
            const BoxSplit named = splitByBox(road.db(), ALPHA);
            ASSERT_TRUE(notice("set port server=\"Alpha prime\" drc=0x21010002 node=0x0200AA0001020080 num=1 "
                               "phys=3 state=1 notify",
                               "ok changed=phys,state sent=1", "PORT_STATE_CHANGE: auto refresh and done.", 1,
                               before));
            {
                const std::string text = road.db();
                const BoxSplit changed = splitByBox(text, ALPHA);
                EXPECT_EQ(joined(mismatches(text, road.facts)), "");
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
                road.facts.server("Alpha prime")->lpars[2] = "db2";
                EXPECT_EQ(joined(mismatches(text, road.facts)), "");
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
