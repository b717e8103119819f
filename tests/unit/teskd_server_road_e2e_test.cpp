// The server road end to end: simulated switches (real snmpd agents), the
// simulated hardware server with the sample fabric, the hub, the switch
// daemon, the service-processor daemon and the topology daemon, until the
// topology database holds a CEC box for every server of the fabric. The
// database is read by its labels and compared, item by item, with facts
// taken from the fabric file itself: servers, HCAs, partitions, logical
// HCAs and switches, and the cabling of the logical switches to the switch
// ports. A second exploration (the service-processor daemon restarted) must
// leave the database as it was, apart from its time line.

#include "HostNs.h"
#include "HubRig.h"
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

} // namespace

TEST(ServerRoad, TheDatabaseHoldsEveryServerAsTheFabricSaysAndASecondExploreKeepsIt)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot root;
            const std::string fabric = qorntest::sampleFabric();
            FabricFacts facts = readFabric(qorntest::readFile(fabric));
            // The sample's servers: 3, with 6 logical HCA records (2 of no
            // partition), 6 logical switches and 6 of their ports cabled.
            ASSERT_EQ(facts.servers.size(), 3u);
            ASSERT_EQ(facts.lhcas.size(), 6u);
            ASSERT_EQ(facts.lsws.size(), 6u);
            ASSERT_EQ(facts.links.size(), 6u);
            qorntest::SwitchRig rig(QORN_SOURCE_DIR, BIN, root.path(), fabric);
            ASSERT_TRUE(rig.ok()) << rig.error();
            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            qorntest::SmdProcess smd;
            qorntest::TeskdProcess teskd;
            qorntest::TopodProcess topod;
            std::string why;
            ASSERT_TRUE(qorntest::startSwitchDaemonStack(BIN, root.path(), fabric, SETTINGS,
                                                         "device ip_list size=2.", sim, hub, smd, why))
                << why;
            // The service-processor daemon first: the first explore pass
            // already finds the servers' owner.
            ASSERT_TRUE(teskd.start(BIN, root.path()));
            ASSERT_TRUE(teskd.waitTrace("Successfully registered with Hardware Server.", 20000))
                << teskd.trace();
            ASSERT_TRUE(topod.start(BIN, root.path()) && topod.waitRegistered(20000)) << topod.trace();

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
                    bad = mismatches(text, facts);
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
            EXPECT_TRUE(mismatches(qorntest::readFile(path), facts).empty());
        },
        300));
}
