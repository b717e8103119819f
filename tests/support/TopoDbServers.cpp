/*
 * Compares the server part of a topology database with the fact lines of a fabric and collects the
 * differences as text. readServerFacts turns the fact text into maps, and serverMismatches hands
 * them to a Check, which indexes the port lines by node and port before it looks at any fact. Its
 * run method then goes through the facts once, sending them by kind to the server and port checks,
 * and ends with a count that finds port lines no fact explains. Differences gather in one list,
 * and a failed comparison does not stop the rest.
 */
#include "TopoDbServers.h"

#include "SwitchRig.h"
#include "TopoDbReader.h"

#include <set>
#include <sstream>

namespace qorntest {

std::vector<FactLine> readServerFacts(const std::string& text)
{
    std::vector<FactLine> out;
    std::istringstream in(text);
    // Blank lines and lines starting with '#' carry no fact. The rest go through factWords, which
    // sets "kind" each time, so the at("kind") calls further down find their key.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out.push_back(factWords(line));
    return out;
}

namespace {

// A missing key reads as an empty string, as a missing label does in TopoDbReader::value, so a
// field absent on both sides compares equal.
std::string get(const FactLine& w, const std::string& key)
{
    const auto it = w.find(key);
    return it == w.end() ? std::string() : it->second;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Holds the state of one comparison. box_of and bad grow during run and are not cleared, so an
// object serves for a single run.
class Check {
public:
    explicit Check(const std::string& db_text) : db(db_text)
    {
        for (const std::string& l : db.section("Ports")) {
            const std::string node = TopoDbReader::value(l, "NodeGuid");
            // When two lines share node and port, the later one replaces the earlier in ports, but
            // both are counted in ports_of_node, so the duplicate shows up as a wrong port count.
            // GUIDs are used as written, with no change of case.
            ports[node + "/" + TopoDbReader::value(l, "Port")] = l;
            ++ports_of_node[node];
        }
    }

    std::vector<std::string> run(const std::vector<FactLine>& facts);

private:
    void same(const std::string& got, const std::string& want, const std::string& what)
    {
        if (got != want)
            bad.push_back(what + ": got \"" + got + "\", want \"" + want + "\"");
    }
    // An empty result means there is no such line; a stored line cannot be empty, because the
    // reader drops empty ones.
    std::string port(const std::string& node, const std::string& num) const
    {
        const auto it = ports.find(node + "/" + num);
        return it == ports.end() ? std::string() : it->second;
    }
    void server(const FactLine& f, const std::vector<FactLine>& facts);
    void lhcaPort(const FactLine& f);
    void lswPort(const FactLine& f);

    TopoDbReader db;
    std::map<std::string, std::string> ports; // "node GUID/port" -> line
    std::map<std::string, size_t> ports_of_node;
    std::map<std::string, std::string> box_of;  // server name -> box location code
    std::vector<std::string> bad;
};

// Checks one server's box line, then its physical HCAs and partitions. Those facts are found by
// their "server" key in the whole list, so their place relative to the server line does not
// matter.
void Check::server(const FactLine& f, const std::vector<FactLine>& facts)
{
    const std::string name = get(f, "name"), loc = get(f, "box");
    // Recorded before the box is looked up, so the closing count in run also covers a server whose
    // box line is missing.
    box_of[name] = loc;
    const std::string box = db.boxLine(loc);
    if (box.empty()) {
        bad.push_back(name + ": no box line at " + loc);
        return;
    }
    same(TopoDbReader::value(box, "Type"), "CEC", name + " type");
    // The reader leaves quotes in a value, so the wanted text is given them too: server p1 must
    // read "p1" with its quotes.
    same(TopoDbReader::value(box, "Name"), "\"" + name + "\"", name + " name");
    same(TopoDbReader::value(box, "State"), get(f, "state"), name + " state");
    same(TopoDbReader::value(box, "NumNodes"), get(f, "nodes"), name + " nodes");

    // Multisets keep repeats, so two cards at one location need two node lines. The sets are
    // compared by location while the message gives sizes; equal numbers in it mean the locations
    // differ.
    std::multiset<std::string> want_phcas, got_phcas;
    std::map<std::string, std::string> want_lpars, got_lpars; // id -> name ("?" when the fabric gives none)
    for (const FactLine& o : facts) {
        if (get(o, "server") != name)
            continue;
        if (o.at("kind") == "phca")
            want_phcas.insert(get(o, "loc"));
        else if (o.at("kind") == "lpar")
            want_lpars[get(o, "id")] = o.count("name") ? get(o, "name") : "?";
    }
    for (const std::string& n : db.section("Nodes"))
        if (TopoDbReader::value(n, "Type") == "PHCA" && startsWith(TopoDbReader::value(n, "LocationCode"), loc + "-"))
            got_phcas.insert(TopoDbReader::value(n, "LocationCode"));
    if (got_phcas != want_phcas)
        bad.push_back(name + ": " + std::to_string(got_phcas.size()) + " physical HCAs, want " +
                      std::to_string(want_phcas.size()));
    for (const std::string& l : db.section("LPAR"))
        if (TopoDbReader::value(l, "LocationCode") == loc) {
            const std::string id = TopoDbReader::value(l, "LparID");
            // Where the facts give no name, both sides get "?", so just the partition's id is
            // compared. The count test comes first so that operator[] does not add an unknown id
            // to the wanted map.
            got_lpars[id] = want_lpars.count(id) && want_lpars[id] == "?" ? "?" : TopoDbReader::value(l, "Name");
        }
    if (got_lpars != want_lpars) {
        std::string got, want;
        for (const auto& p : got_lpars)
            got += " " + p.first + ":" + p.second;
        for (const auto& p : want_lpars)
            want += " " + p.first + ":" + p.second;
        bad.push_back(name + " partitions: got" + got + ", want" + want);
    }
}

// Checks a logical HCA port from its own line alone; unlike lswPort it does not look at the
// neighbour's line.
void Check::lhcaPort(const FactLine& f)
{
    const std::string what = "logical HCA " + get(f, "node") + " port " + get(f, "port");
    const std::string line = port(get(f, "node"), get(f, "port"));
    if (line.empty()) {
        bad.push_back(what + ": no line");
        return;
    }
    same(TopoDbReader::value(line, "PortGuid"), get(f, "guid"), what + " GUID");
    same(TopoDbReader::value(line, "LocationCode"), get(f, "loc"), what + " location");
    same(TopoDbReader::value(line, "NbrNodeGuid"), get(f, "nbr"), what + " neighbour");
    same(TopoDbReader::value(line, "NbrPortIndex"), get(f, "nbr-port"), what + " neighbour port");
}

void Check::lswPort(const FactLine& f)
{
    const std::string node = get(f, "node"), num = get(f, "port");
    const std::string what = "logical switch " + node + " port " + num;
    const std::string line = port(node, num);
    if (line.empty()) {
        bad.push_back(what + ": no line");
        return;
    }
    const std::string loc = TopoDbReader::value(line, "LocationCode");
    // The port may have any number on the right adapter: hca "U1-C1" accepts "U1-C1-T1" and
    // "U1-C1-T2".
    if (!startsWith(loc, get(f, "hca") + "-T"))
        bad.push_back(what + ": location " + loc + " not on " + get(f, "hca"));
    same(TopoDbReader::value(line, "NbrNodeGuid"), get(f, "nbr"), what + " neighbour");
    same(TopoDbReader::value(line, "NbrPortIndex"), get(f, "nbr-port"), what + " neighbour port");
    // For a port not marked as seen, the neighbour's location and the line of the far end are left
    // unchecked.
    if (get(f, "seen") != "yes")
        return;
    // Both ends name each other.
    same(TopoDbReader::value(line, "NbrLocationCode"), get(f, "nbr-loc"), what + " neighbour location");
    // The far line is looked up by the neighbour the facts name, not the one the database gives,
    // so a wrong neighbour above does not lead this check to another port.
    const std::string far = port(get(f, "nbr"), get(f, "nbr-port"));
    if (far.empty()) {
        bad.push_back(what + ": no line of the switch port " + get(f, "nbr-loc"));
        return;
    }
    // The far line must point back: if port 2 of node N is cabled to port 5 of S, the line of S/5
    // has to name N, port 2 and N's location.
    same(TopoDbReader::value(far, "NbrNodeGuid"), node, what + " seen from the switch");
    same(TopoDbReader::value(far, "NbrPortIndex"), num, what + " port seen from the switch");
    same(TopoDbReader::value(far, "NbrLocationCode"), loc, what + " location seen from the switch");
}

std::vector<std::string> Check::run(const std::vector<FactLine>& facts)
{
    size_t lhca_ports = 0;
    for (const FactLine& f : facts) {
        const std::string& kind = f.at("kind");
        // Kinds with no branch here, such as "phca" and "lpar", are passed over; server() reads
        // them for the server they belong to.
        if (kind == "server") {
            server(f, facts);
        } else if (kind == "lhca-port") {
            ++lhca_ports;
            lhcaPort(f);
        } else if (kind == "lsw-port") {
            lswPort(f);
        } else if (kind == "lsw" || kind == "lhca") {
            const std::string guid = get(f, "guid");
            // operator[] gives 0 for a node without port lines, which is then reported against the
            // wanted number.
            same(std::to_string(ports_of_node[guid]), get(f, "ports"), kind + " " + guid + " ports");
        }
    }
    // Nothing for the records of no partition: every port line with a port
    // GUID inside the servers' boxes is one of the facts.
    size_t with_guid = 0;
    // Runs after the loop because box_of must hold all the servers. lhcaPort finds missing lines;
    // this finds surplus ones: four such lines against three lhca-port facts give got "4", want
    // "3".
    for (const auto& p : ports) {
        if (TopoDbReader::value(p.second, "PortGuid") == "-")
            continue;
        const std::string loc = TopoDbReader::value(p.second, "LocationCode");
        for (const auto& b : box_of)
            if (startsWith(loc, b.second + "-")) {
                ++with_guid;
                // Stops at the first matching box, so a line is counted once at most.
                break;
            }
    }
    same(std::to_string(with_guid), std::to_string(lhca_ports), "logical HCA port lines");
    return bad;
}

} // namespace

std::vector<std::string> serverMismatches(const std::string& db_text, const std::vector<FactLine>& facts)
{
    // A fresh Check per call keeps the results of separate calls apart.
    return Check(db_text).run(facts);
}

} // namespace qorntest
