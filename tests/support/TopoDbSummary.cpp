/*
 * Loads the facts files of simulated switches and compares a topology database with them, giving a
 * readable report and a list of mismatches. loadFacts comes first: it reads the files and makes
 * sure there is one box line in each, which summarizeTopoDb relies on. The summary indexes the
 * database's nodes and ports by upper-case GUID, gathers what the facts promise, and then goes
 * through devices, links, subnets and totals in turn. The report lines show what the database
 * says; the facts appear in the mismatches. Most comparisons run in both directions, so missing
 * and surplus entries are both found.
 */
#include "TopoDbSummary.h"

#include "ScratchRoot.h"
#include "SwitchRig.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace qorntest {

// Returns copies in file order. at() relies on "kind" being set, which factWords does for any
// line.
std::vector<std::map<std::string, std::string>> SwitchFacts::of(const std::string& kind) const
{
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& w : lines)
        if (w.at("kind") == kind)
            out.push_back(w);
    return out;
}

namespace {

bool readFacts(const std::string& path, SwitchFacts& f, std::string& why)
{
    std::ifstream in(path);
    if (!in) {
        why = path + ": cannot be read";
        return false;
    }
    // f is filled before the box check below, so after a failure it may hold lines; loadFacts
    // drops it in that case.
    f.path = path;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        f.lines.push_back(factWords(line));
    }
    // summarizeTopoDb takes front() of the box lines without a test, so a file with none must be
    // refused here. With two, it would be unclear which box the chips belong to.
    if (f.of("box").size() != 1) {
        why = path + ": not one box line";
        return false;
    }
    return true;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A missing key gives an empty string, which then fails the comparison with a database value that
// is not empty.
std::string get(const std::map<std::string, std::string>& w, const std::string& key)
{
    auto it = w.find(key);
    return it == w.end() ? std::string() : it->second;
}

// "GUID/PORT" split.
bool splitEnd(const std::string& end, std::string& guid, std::string& port)
{
    // Splits at the last slash: "ab12/3" gives guid "AB12" and port "3". Without a slash the
    // outputs are left untouched and the result is false.
    const size_t slash = end.rfind('/');
    if (slash == std::string::npos)
        return false;
    guid = upper(end.substr(0, slash));
    port = end.substr(slash + 1);
    return true;
}

// One line of the "Ports" section taken apart. Both GUIDs are held in upper case so they can be
// compared with keys made by portKey.
struct DbPort {
    std::string line;
    std::string guid, port, state, phys, admin, nbr_guid, nbr_port;
};

// Makes the key shared by database and facts: "ab12" and "3" give "AB12/3". Both sides have to use
// it, since they may write GUIDs in different case.
std::string portKey(const std::string& guid, const std::string& port) { return upper(guid) + "/" + port; }

} // namespace

// Each argument is a facts file or a directory whose subdirectories hold facts.txt. It stops at
// the first one that cannot be used and puts the reason in why; out then still holds the files
// read before it.
bool loadFacts(const std::vector<std::string>& args, std::vector<SwitchFacts>& out, std::string& why)
{
    out.clear();
    for (const std::string& a : args) {
        struct stat st {};
        if (stat(a.c_str(), &st) != 0) {
            why = a + ": cannot be read";
            return false;
        }
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            DIR* d = opendir(a.c_str());
            if (d == nullptr) {
                why = a + ": cannot be read";
                return false;
            }
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                const std::string f = a + "/" + name + "/facts.txt";
                // An entry without a facts.txt is no switch directory and is passed over silently.
                if (fileExists(f))
                    files.push_back(f);
            }
            closedir(d);
            // readdir promises no order, so the paths are sorted to give the same report on each
            // run.
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(a);
        }
        for (const std::string& f : files) {
            SwitchFacts sf;
            if (!readFacts(f, sf, why))
                return false;
            out.push_back(std::move(sf));
        }
    }
    // Reached with nothing loaded when args is empty or the directories hold no facts; without
    // this test such a call would pass as a success with nothing to compare.
    if (out.empty()) {
        why = "no facts.txt found";
        return false;
    }
    return true;
}

// Builds the report and mismatches in one pass per topic. The order matters: the maps made first
// are used by the devices part, and the counters gathered there and under links are compared at
// the end.
TopoDbSummary summarizeTopoDb(const TopoDbReader& db, const std::vector<SwitchFacts>& facts)
{
    TopoDbSummary s;
    auto mismatch = [&s](const std::string& item, const std::string& want, const std::string& got) {
        s.mismatches.push_back("MISMATCH " + item + ": want " + want + " got " + got);
    };
    using R = TopoDbReader;

    // The database's nodes (GUID -> location code) and ports.
    std::map<std::string, std::string> node_loc;
    for (const std::string& l : db.section("Nodes"))
        node_loc[upper(R::value(l, "NodeGuid"))] = R::value(l, "LocationCode");
    std::map<std::string, DbPort> db_ports; // by GUID/PORT
    // db_ports sorts by key, so the order of the file is kept here for the report.
    std::vector<std::string> port_order;
    for (const std::string& l : db.section("Ports")) {
        DbPort p;
        p.line = l;
        p.guid = upper(R::value(l, "NodeGuid"));
        p.port = R::value(l, "Port");
        p.state = R::value(l, "PortState");
        p.phys = R::value(l, "PortPhysState");
        p.admin = R::value(l, "PortAdmin");
        p.nbr_guid = upper(R::value(l, "NbrNodeGuid"));
        p.nbr_port = R::value(l, "NbrPortIndex");
        const std::string key = portKey(p.guid, p.port);
        // A repeated port is reported and keeps its single place in port_order, while the data of
        // the later line replaces the earlier in db_ports.
        if (db_ports.count(key) != 0)
            mismatch("port " + key, "one line", "more");
        else
            port_order.push_back(key);
        db_ports[key] = p;
    }
    // Gives the location code of the node itself, such as "U1-P1-C2", and an empty string for a
    // GUID the "Nodes" section does not list.
    auto nodeBox = [&](const std::string& guid) {
        auto it = node_loc.find(upper(guid));
        return it == node_loc.end() ? std::string() : it->second;
    };

    // What the facts say: every chip (GUID -> box location and slot), the
    // chips a master's subnet lists (their ports are in the database), the
    // links, the subnets.
    std::map<std::string, std::string> chip_loc;
    std::set<std::string> subnet_nodes;
    std::vector<std::map<std::string, std::string>> links, subnets;
    for (const SwitchFacts& f : facts) {
        const auto box = f.of("box").front();
        // The chip's location is built from its box and slot: loccode "U1" with slot "2" gives
        // "U1-P1-C2", the form expected in the "Nodes" section.
        for (const auto& c : f.of("chip"))
            chip_loc[upper(get(c, "guid"))] = get(box, "loccode") + "-P1-C" + get(c, "slot");
        // Node, link and subnet lines are taken from master boxes alone; the same kinds in another
        // box's file are ignored.
        if (get(box, "sm") == "master") {
            for (const auto& n : f.of("node"))
                subnet_nodes.insert(upper(get(n, "guid")));
            for (const auto& l : f.of("link"))
                links.push_back(l);
            for (const auto& sn : f.of("subnet"))
                subnets.push_back(sn);
        }
    }

    // ---- devices
    s.lines.push_back("devices");
    size_t want_nodes = 0, want_ports = 0, got_nodes = 0, got_ports = 0, got_linked = 0;
    std::set<std::string> fact_ips;
    for (const SwitchFacts& f : facts) {
        const auto box = f.of("box").front();
        const std::string ip = get(box, "ip");
        const std::string loc = get(box, "loccode");
        // Added before the box is looked up, so the reverse check after this loop knows the
        // address whatever the outcome here.
        fact_ips.insert(ip);
        std::vector<std::string> box_lines;
        for (const std::string& l : db.section("Chassis"))
            if (R::value(l, "Ip") == ip)
                box_lines.push_back(l);
        const std::string item = "device " + ip;
        // With no box line there is nothing to compare, so the device's nodes and ports are left
        // out of the totals on both sides. With several, the mismatch is noted and the first line
        // is used.
        if (box_lines.size() != 1) {
            mismatch(item, "one box line", std::to_string(box_lines.size()));
            if (box_lines.empty())
                continue;
        }
        const std::string& line = box_lines.front();
        const auto chips = f.of("chip");
        want_nodes += chips.size();
        const std::string type = R::value(line, "Type");
        if (type != "SW")
            mismatch(item + " type", "SW", type);
        if (R::value(line, "LocationCode") != loc)
            mismatch(item + " location code", loc, R::value(line, "LocationCode"));
        if (R::value(line, "Model") != get(box, "model"))
            mismatch(item + " model", get(box, "model"), R::value(line, "Model"));
        if (R::value(line, "NumNodes") != std::to_string(chips.size()))
            mismatch(item + " nodes", std::to_string(chips.size()), R::value(line, "NumNodes"));
        for (const auto& c : chips) {
            const std::string g = upper(get(c, "guid"));
            const std::string want = loc + "-P1-C" + get(c, "slot");
            // Catches a missing node as well as one in the wrong place; the empty location of a
            // missing one is shown as "none".
            if (nodeBox(g) != want)
                mismatch("node " + g, want, nodeBox(g).empty() ? "none" : nodeBox(g));
        }

        // Its ports: those of its chips that a master's subnet lists. A
        // port's administrative status comes only from its own switch's
        // interfaces table, which only a master's explore reply carries: the
        // master's port groups of another switch's chips have no interface
        // row to take it from, and a switch that runs no master subnet
        // manager sends no port groups. Its ports stay at 0 (no status
        // known) in the database, whatever its table says.
        const bool own_admin = get(box, "sm") == "master";
        // State "4" counts as up and any other value as down, by the same rule for the facts here
        // and for the database below.
        size_t want_up = 0, want_down = 0;
        std::set<std::string> wanted;
        for (const auto& p : f.of("port")) {
            const std::string g = upper(get(p, "guid"));
            // Ports of a chip that no master's subnet lists are not expected; as they stay out of
            // wanted, a database line for one is reported further down.
            if (subnet_nodes.count(g) == 0)
                continue;
            const std::string key = portKey(g, get(p, "port"));
            wanted.insert(key);
            (get(p, "state") == "4" ? want_up : want_down)++;
            auto it = db_ports.find(key);
            if (it == db_ports.end()) {
                mismatch("port " + key, "a port line", "none");
                // The port has already been counted as wanted, so its absence also shows in the up
                // or down count and in the totals.
                continue;
            }
            const DbPort& d = it->second;
            if (d.state != get(p, "state"))
                mismatch("port " + key + " state", get(p, "state"), d.state);
            if (d.phys != get(p, "phys"))
                mismatch("port " + key + " physical state", get(p, "phys"), d.phys);
            const std::string admin = own_admin ? get(p, "admin") : std::string("0");
            if (d.admin != admin)
                mismatch("port " + key + " admin status", admin, d.admin);
        }
        want_ports += wanted.size();
        size_t up = 0, down = 0, nodes = 0;
        for (const std::string& l : db.section("Nodes")) {
            const std::string nl = R::value(l, "LocationCode");
            // Accepts the box location itself or that location and a dash, so box "U1" does not
            // take in nodes of "U11".
            if (nl == loc || nl.compare(0, loc.size() + 1, loc + "-") == 0)
                ++nodes;
        }
        for (const std::string& key : port_order) {
            // Keys in port_order were all stored in db_ports, so operator[] finds an entry and
            // adds none.
            const DbPort& d = db_ports[key];
            const std::string nl = nodeBox(d.guid);
            if (nl != loc && nl.compare(0, loc.size() + 1, loc + "-") != 0)
                continue;
            (d.state == "4" ? up : down)++;
            // A "-" or an empty neighbour GUID means the port has no neighbour; the links part
            // below uses the same test.
            if (d.nbr_guid != "-" && !d.nbr_guid.empty())
                ++got_linked;
            // The reverse of the check above: the database has a port in this box that the facts
            // do not expect.
            if (wanted.count(key) == 0)
                mismatch("port " + key, "no port line", "one");
        }
        got_nodes += nodes;
        got_ports += up + down;
        if (up != want_up)
            mismatch(item + " ports up", std::to_string(want_up), std::to_string(up));
        if (down != want_down)
            mismatch(item + " ports down", std::to_string(want_down), std::to_string(down));
        s.lines.push_back("  " + type + " " + ip + " " + R::value(line, "LocationCode") + " model " +
                          R::value(line, "Model") + " nodes " + R::value(line, "NumNodes") + " ports up " +
                          std::to_string(up) + " down " + std::to_string(down));
    }
    size_t got_devices = 0;
    for (const std::string& l : db.section("Chassis"))
        if (R::value(l, "Type") == "SW") {
            ++got_devices;
            if (fact_ips.count(R::value(l, "Ip")) == 0)
                mismatch("device " + R::value(l, "Ip"), "no box line", "one");
        }

    // ---- links: each cable of a master's subnet, on both ends when both
    // are switch ports.
    s.lines.push_back("links");
    std::set<std::string> want_ends; // "GUID/PORT>GUID/PORT"
    size_t want_linked = 0;
    for (const auto& l : links) {
        std::string ag, ap, bg, bp;
        // An end without a slash names no port, so no neighbour can be expected for such a link.
        if (!splitEnd(get(l, "a"), ag, ap) || !splitEnd(get(l, "b"), bg, bp))
            continue;
        want_ends.insert(portKey(ag, ap) + ">" + portKey(bg, bp));
        // A cable from S1/1 to S2/3 is wanted as "S1/1>S2/3" and, if S2 is a chip of the facts, as
        // "S2/3>S1/1" too. When b is not such a chip, just the first direction is wanted.
        if (chip_loc.count(bg) != 0)
            want_ends.insert(portKey(bg, bp) + ">" + portKey(ag, ap));
    }
    for (const std::string& e : want_ends) {
        const std::string from = e.substr(0, e.find('>'));
        const std::string to = e.substr(e.find('>') + 1);
        // Counts ends that lie on chips of the facts, to match got_linked, which counts ports
        // inside the switches' boxes.
        if (chip_loc.count(from.substr(0, from.rfind('/'))) != 0)
            ++want_linked;
        auto it = db_ports.find(from);
        const std::string got = it == db_ports.end() ? std::string("no port line")
                                                     : it->second.nbr_guid + "/" + it->second.nbr_port;
        if (got != to)
            mismatch("link " + from, "neighbour " + to, got);
    }
    auto endText = [&](const std::string& guid, const std::string& port) {
        const std::string loc = nodeBox(guid);
        // A node without a known location is printed by its GUID, as an HCA.
        return (loc.empty() ? "HCA " + guid : loc) + " port " + port;
    };
    std::set<std::string> printed;
    size_t got_links = 0;
    for (const std::string& key : port_order) {
        const DbPort& d = db_ports[key];
        if (d.nbr_guid.empty() || d.nbr_guid == "-")
            continue;
        const std::string back = portKey(d.nbr_guid, d.nbr_port);
        // When port A names B, "A>B" is stored; on reaching B, which names A, the same text is
        // built and found, so the cable is listed and counted once. If B does not name A back, the
        // two entries are counted separately.
        if (printed.count(back + ">" + key) != 0)
            continue; // its other end is listed already
        printed.insert(key + ">" + back);
        ++got_links;
        s.lines.push_back("  " + endText(d.guid, d.port) + " -- " + endText(d.nbr_guid, d.nbr_port));
        if (want_ends.count(key + ">" + back) == 0)
            mismatch("link " + key, "no neighbour", back);
    }

    // ---- subnets
    s.lines.push_back("subnet");
    const std::vector<std::string> db_subnets = db.section("ClusterNetwork");
    // Lists the database's subnets whether or not the facts know them; the comparison follows
    // separately.
    for (const std::string& l : db_subnets)
        s.lines.push_back("  index " + R::value(l, "Index") + " prefix " + R::value(l, "SubnetPrefix") + " master " +
                          R::value(l, "SmNodeGuid") + " at " + R::value(l, "SmLocationCode") + " pkeys " +
                          R::value(l, "Pkeys"));
    for (const auto& sn : subnets) {
        const std::string prefix = upper(get(sn, "prefix"));
        std::string line;
        // Prefixes are compared without regard to case. The loop does not stop at a match, so with
        // several matching lines the last one is checked.
        for (const std::string& l : db_subnets)
            if (upper(R::value(l, "SubnetPrefix")) == prefix)
                line = l;
        const std::string item = "subnet " + prefix;
        if (line.empty()) {
            mismatch(item, "a subnet line", "none");
            continue;
        }
        // The GUID is compared without regard to case, while the location and the partition keys
        // must match exactly.
        if (upper(R::value(line, "SmNodeGuid")) != upper(get(sn, "master-guid")))
            mismatch(item + " master", get(sn, "master-guid"), R::value(line, "SmNodeGuid"));
        if (R::value(line, "SmLocationCode") != get(sn, "master-loccode"))
            mismatch(item + " master location", get(sn, "master-loccode"), R::value(line, "SmLocationCode"));
        if (R::value(line, "Pkeys") != get(sn, "pkeys"))
            mismatch(item + " partition keys", get(sn, "pkeys"), R::value(line, "Pkeys"));
    }
    // The loop above starts from the facts and cannot see a surplus subnet in the database; the
    // counts show it.
    if (db_subnets.size() != subnets.size())
        mismatch("subnets", std::to_string(subnets.size()), std::to_string(db_subnets.size()));

    // ---- totals
    const size_t want_links = links.size();
    // The printed totals are those found in the database; the wanted numbers appear in a mismatch
    // if they differ.
    s.lines.push_back("totals: devices " + std::to_string(got_devices) + " nodes " + std::to_string(got_nodes) +
                      " ports " + std::to_string(got_ports) + " linked ports " + std::to_string(got_linked) +
                      " links " + std::to_string(got_links));
    // Each inner pair holds the wanted number first and the found one second, the order in which
    // mismatch takes them.
    const std::pair<const char*, std::pair<size_t, size_t>> totals[] = {
        {"devices", {facts.size(), got_devices}},  {"nodes", {want_nodes, got_nodes}},
        {"ports", {want_ports, got_ports}},        {"linked ports", {want_linked, got_linked}},
        {"links", {want_links, got_links}}};
    // A total can differ although no single item was reported, so these lines come in addition to
    // the detailed ones.
    for (const auto& t : totals)
        if (t.second.first != t.second.second)
            mismatch(std::string("totals ") + t.first, std::to_string(t.second.first),
                     std::to_string(t.second.second));
    return s;
}

} // namespace qorntest
