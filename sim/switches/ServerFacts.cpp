/*
 * Turns the servers of a fabric into text lines that describe them, their HCAs, partitions and
 * logical switches. One collector runs over the servers in fabric order: it writes a server's own
 * line, then its adapters and partitions, then each logical HCA and logical switch with its ports.
 * The neighbour of a logical switch port is looked up in a map of logical HCA ports, so that map
 * must be filled for the whole server before the first switch port is written.
 */
#include "ServerFacts.h"

#include "SwitchTables.h"

#include <map>
#include <set>

namespace simswitches {

using namespace poldsim;

namespace {

// A logical HCA with this owner gets no line, and its ports stay out of the neighbour map.
const uint16_t NO_PARTITION = 0xFFFF;
const uint16_t NO_NEIGHBOUR_NUMBER = 0x00FF;
const uint8_t POWER_ON = 1;
const uint8_t RUN_STANDBY_DONE = 15;  // powered on and running: the CEC's state 4
const int CEC_FUNCTIONAL = 4;
const int CEC_OFF = 0;

// Whether the switch side holds a master for that subnet: only then does the
// database list that subnet's switch ports (a master reports its subnet).
bool subnetHasMaster(const SwitchSide& side, uint64_t subnet)
{
    for (const SwitchBox& b : side.boxes)
        if (b.sm == SmRole::MASTER && b.subnet == subnet)
            return true;
    return false;
}

// The order of calls is the order of the lines in out. The port map is kept from one server to the
// next.
struct Facts {
    const Fabric& fab;
    std::vector<std::string> out;
    std::map<uint64_t, uint64_t> lhca_of_port;  // logical HCA port GUID -> its node GUID

    void server(const Server& s);
    void lswPort(const Lsw& w, const LswPort& p, const std::string& hca);
};

// The first match decides: a neighbour that is a known logical HCA port, then a cable to a switch
// chip, then the uncabled form.
void Facts::lswPort(const Lsw& w, const LswPort& p, const std::string& hca)
{
    std::string line = "lsw-port node=" + guidText(w.guid) + " port=" + std::to_string(p.num) + " hca=" + quoted(hca);
    const auto inside = lhca_of_port.find(p.nbr);
    if (inside != lhca_of_port.end()) {
        out.push_back(line + " nbr=" + guidText(inside->second) + " nbr-port=" + std::to_string(p.nbrnum));
        return;
    }
    const SwitchSide& side = fab.switch_side;
    for (const SwLink& l : side.links) {
        // The a end of a link is a switch chip. The b end counts here only when it is off the
        // chips and names this very port.
        if (l.b.on_chip || l.b.guid != w.guid || l.b.port != p.num)
            continue;
        const SwChip& chip = side.chips[l.a.chip];
        const SwitchBox& box = side.boxes[chip.box];
        line += " switch=" + box.name;
        // With a master, the neighbour is the chip's own GUID and the switch's port number.
        // Without one, it is the GUID derived for that port and the number the logical port itself
        // holds.
        if (subnetHasMaster(side, box.subnet))
            line += " nbr=" + guidText(chip.guid) + " nbr-port=" + std::to_string(l.a.port) +
                    " nbr-loc=" + quoted(boxLocation(box) + "-P1-C" + std::to_string(chip.slot) + "-T" +
                                         std::to_string(l.a.port)) +
                    " seen=yes";
        else  // no master reports the switch's port: the logical side keeps its GUID
            line += " nbr=" + guidText(chip.nbrGuid(l.a.port)) + " nbr-port=" + std::to_string(p.nbrnum) + " seen=no";
        out.push_back(line);
        return;
    }
    // Not cabled: neighbour number 0x00FF stands for none.
    const std::string nbr_port = p.nbrnum == NO_NEIGHBOUR_NUMBER ? "-" : std::to_string(p.nbrnum);
    out.push_back(line + " nbr=" + (p.nbr == 0 ? "-" : guidText(p.nbr)) + " nbr-port=" + nbr_port + " cabled=no");
}

void Facts::server(const Server& s)
{
    const bool functional = s.power == POWER_ON && s.run == RUN_STANDBY_DONE;
    // The box is named by its HCAs' unit; a server without them (or off) by its name.
    std::string box = "\"" + s.name + "\"";
    // The location of the last HCA in sphcas is cut before "-P": U1.2.X-P1-C3 gives U1.2.X. The
    // fallback name carries its own quotes, so quoted() escapes them: p1 comes out as "\"p1\"".
    if (functional && !s.sphcas.empty())
        box = s.sphcas.back().loc.substr(0, s.sphcas.back().loc.find("-P"));
    out.push_back("server name=" + quoted(s.name) + " state=" + std::to_string(functional ? CEC_FUNCTIONAL : CEC_OFF) +
                  " box=" + quoted(box) + " nodes=" + std::to_string(functional ? s.sphcas.size() : 0));
    // A server that is off or not yet running gives just its server line, with nodes=0.
    if (!functional)
        return;
    std::map<uint32_t, std::string> loc_of_drc;
    for (const Hca& h : s.hcas) {
        loc_of_drc[h.drc] = h.loc;
        out.push_back("phca server=" + quoted(s.name) + " loc=" + quoted(h.loc));
    }
    // This pass covers all HCAs before any port line is written. The set lists a partition once,
    // in id order, even if it owns logical HCAs on several adapters.
    std::set<uint16_t> owning;
    for (const Hca& h : s.hcas)
        for (const Lhca& l : h.lhcas)
            if (l.lpar != NO_PARTITION) {
                owning.insert(l.lpar);
                for (const LhcaPort& p : l.ports)
                    lhca_of_port[p.guid] = l.guid;
            }
    for (uint16_t id : owning) {
        // A partition that owns a logical HCA but has no entry in lpars is still listed, without a
        // name.
        std::string line = "lpar server=" + quoted(s.name) + " id=" + std::to_string(id);
        for (const auto& named : s.lpars)
            if (named.first == id)
                line += " name=" + quoted(lparNameInDatabase(named.second));
        out.push_back(line);
    }
    for (const Hca& h : s.hcas) {
        for (const Lhca& l : h.lhcas) {
            if (l.lpar == NO_PARTITION)
                continue;
            out.push_back("lhca server=" + quoted(s.name) + " guid=" + guidText(l.guid) + " lpar=" +
                          std::to_string(l.lpar) + " hca=" + quoted(h.loc) +
                          " ports=" + std::to_string(l.ports.size()));
            for (const LhcaPort& p : l.ports)
                out.push_back("lhca-port node=" + guidText(l.guid) + " port=" + std::to_string(p.num) + " guid=" +
                              guidText(p.guid) + " loc=" + quoted(h.loc + (p.num == 1 ? "-T1" : "-T2")) + " nbr=" +
                              guidText(p.nbr) + " nbr-port=" + std::to_string(p.nbrnum));
        }
        for (const Lsw& w : h.lsws) {
            out.push_back("lsw server=" + quoted(s.name) + " guid=" + guidText(w.guid) + " hca=" + quoted(h.loc) +
                          " ports=" + std::to_string(w.ports.size()));
            for (const LswPort& p : w.ports)
                lswPort(w, p, h.loc);
        }
    }
}

} // namespace

// For example, "web 1 with its leading quote becomes _web. A name without a space is kept whole,
// and one that starts with a space becomes empty.
std::string lparNameInDatabase(const std::string& name)
{
    std::string w = name.substr(0, name.find(' '));
    if (!w.empty() && (w[0] == '"' || w[0] == '\''))
        w[0] = '_';
    return w;
}

std::vector<std::string> buildServerFacts(const Fabric& fab)
{
    Facts f{fab, {}, {}};
    for (const Server& s : fab.servers) {
        // expand() changes the server it is given, so it works on a copy and the const fabric
        // stays as loaded.
        Server copy = s;
        fab.expand(copy);  // a generated server is built as the hardware server answers it
        f.server(copy);
    }
    return f.out;
}

} // namespace simswitches
