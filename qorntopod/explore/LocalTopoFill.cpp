// The local topology fill: a server's HCA arrives as a physical HCA record,
// one logical switch per HCA port and one logical HCA per partition; only
// the logical nodes enter the model. They take the physical HCA's state,
// port-to-switch assignment, connection states and interface type; the
// logical switches' ports get "-T1"/"-T2" location codes; then the logical
// nodes move into the box and every parsed port set goes to its node and to
// the subnet-manager node of the same GUID.
//
// A logical switch's GUID tells the HCA port it stands for by its last two
// characters: "80" for port 1, "81" for port 2.
#include "TopoDebug.h"
#include "TopoModel.h"

#include <string>

namespace {

bool endsWith(const std::string& s, const char* tail)
{
    const std::string t(tail);
    // The size test comes first; without it a string shorter than the tail would make the unsigned
    // start position wrap.
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

} // namespace

// Copies the physical HCA's values over the node's own, empty GUIDs included, then fills a port
// GUID still empty from the logical switches at the node's location. For a switch the search can
// find the node itself: one whose GUID ends in "80", with no P1 GUID from the HCA, can become its
// own port 1. lsw only picks the trace text.
void TopoModel::fillFromPhca(NodeTopo& node, const NodeTopo& phca,
                             const std::map<std::string, NodeTopo>& logical_sws, bool lsw)
{
    node.node_state = phca.node_state;
    node.p1_replacedby_nodeguid = phca.p1_replacedby_nodeguid;
    node.p2_replacedby_nodeguid = phca.p2_replacedby_nodeguid;
    if (node.p1_replacedby_nodeguid.empty() || node.p2_replacedby_nodeguid.empty()) {
        if (lsw)
            TOPO_TRACE("no P1NODEGUID or no P2NODEGUID -> no loc-code in ports.");
        else
            TOPO_TRACE("no P1NODEGUID or P2NODEGUID no loc-code in ports.");
        for (const auto& s : logical_sws) {
            if (s.second.location_code != node.location_code)
                continue;
            TOPO_TRACE("same location code for lsw node=%s", s.first.c_str());
            const std::string guid = s.second.getNodeGuid();
            if (guid.size() <= 1)
                continue;
            // Only a gap is filled, so a GUID from the physical HCA wins, and among several
            // matching switches the first in map order does. With P1 known and P2 empty, a switch
            // ending in "80" changes nothing and one ending in "81" supplies P2.
            if (endsWith(guid, "80") && node.p1_replacedby_nodeguid.empty())
                node.p1_replacedby_nodeguid = guid;
            if (endsWith(guid, "81") && node.p2_replacedby_nodeguid.empty())
                node.p2_replacedby_nodeguid = guid;
        }
        TOPO_TRACE("P1NODEGUID=%s P2NODEGUID=%s", node.p1_replacedby_nodeguid.c_str(),
                   node.p2_replacedby_nodeguid.c_str());
    }
    node.p1_connection_state = phca.p1_connection_state;
    node.p2_connection_state = phca.p2_connection_state;
    node.interface_type = phca.interface_type;
}

// Works in a fixed order on the maps the reader filled: neighbours, physical HCA values, port
// location codes, then copies into the box. Whatever should reach the model has to be set before
// it is copied. phys_hcas is keyed by location code, the other maps by node GUID. Returns 0 in
// every case.
int TopoModel::fillLocalTopologyInDevice(const std::map<std::string, NodeTopo>& phys_hcas,
                                         std::map<std::string, NodeTopo>& logical_hcas,
                                         std::map<std::string, NodeTopo>& logical_sws,
                                         TopoDevice& topo_dev, NodePortsMap& node_ports,
                                         std::map<std::string, SmDevice>& sm_nodes)
{
    for (auto& s : logical_sws) {
        auto ports = node_ports.find(s.first);
        if (ports == node_ports.end())
            continue;
        for (auto& p : ports->second) {
            PortTopo& port = p.second;
            if (port.nbr_node_type != LHCA)
                continue;
            // The reader left the neighbour node empty for logical HCA neighbours, since the
            // payload names them by port GUID; the parsed ports are searched for the node that
            // owns it.
            port.nbr_node_guid = findPortGuidInPorts(port.nbr_port_guid, node_ports);
            TOPO_TRACE("this is LSW port. nbr_port_guid=%s nbr_node_guid=%s.",
                       port.nbr_port_guid.c_str(), port.nbr_node_guid.c_str());
        }
    }

    TOPO_TRACE("2 fill LHCA from PHCA.");
    for (auto& h : logical_hcas) {
        NodeTopo& lhca = h.second;
        // Logical and physical HCA are matched by location code; a logical one without a match
        // keeps what its own group said.
        auto phca = phys_hcas.find(lhca.location_code);
        if (phca == phys_hcas.end())
            continue;
        const NodeTopo& ph = phca->second;
        TOPO_TRACE("fill LHCA from PHCA: node-state=%d, p1-guid=%s, p2-guid=%s, p1-conn=%d, "
                   "p2-conn=%d, if-type=%d.",
                   static_cast<int>(ph.node_state), ph.p1_replacedby_nodeguid.c_str(),
                   ph.p2_replacedby_nodeguid.c_str(), static_cast<int>(ph.p1_connection_state),
                   static_cast<int>(ph.p2_connection_state), static_cast<int>(ph.interface_type));
        fillFromPhca(lhca, ph, logical_sws, false);
    }

    TOPO_TRACE("3 fill LSW from PHCA.");
    for (auto& s : logical_sws) {
        NodeTopo& lsw = s.second;
        auto phca = phys_hcas.find(lsw.location_code);
        if (phca == phys_hcas.end())
            continue;
        const NodeTopo& ph = phca->second;
        TOPO_TRACE("fill LSW from PHCA: node-state=%d, p1-guid=%s, p2-guid=%s, p1-conn=%d, "
                   "p2-conn=%d, if-type=%d.",
                   static_cast<int>(ph.node_state), ph.p1_replacedby_nodeguid.c_str(),
                   ph.p2_replacedby_nodeguid.c_str(), static_cast<int>(ph.p1_connection_state),
                   static_cast<int>(ph.p2_connection_state), static_cast<int>(ph.interface_type));
        fillFromPhca(lsw, ph, logical_sws, true);
    }

    // Needs the GUIDs completed above. The map key is the switch's own GUID, so the test asks
    // which HCA port the switch itself stands for: at location "U1-C6" a switch equal to its P2
    // GUID gives its ports "U1-C6-T2". When neither GUID matches, the port location code read from
    // the payload stays.
    for (const auto& s : logical_sws) {
        const NodeTopo& lsw = s.second;
        auto ports = node_ports.find(s.first);
        if (ports == node_ports.end())
            continue;
        for (auto& p : ports->second) {
            PortTopo& port = p.second;
            TOPO_TRACE("p1-node-guid=%s p2-node-guid=%s my node-guid=%s.",
                       lsw.p1_replacedby_nodeguid.c_str(), lsw.p2_replacedby_nodeguid.c_str(),
                       port.node_guid.c_str());
            port.node_location_code = lsw.location_code;
            if (lsw.p1_replacedby_nodeguid == port.node_guid)
                port.port_location_code = port.node_location_code + "-T1";
            if (lsw.p2_replacedby_nodeguid == port.node_guid)
                port.port_location_code = port.node_location_code + "-T2";
            TOPO_TRACE("fix lsw port: node-loccode=%s port-loccode=%s.",
                       port.node_location_code.c_str(), port.port_location_code.c_str());
        }
    }

    TOPO_TRACE("4 put all LSW and LHCA devices into topo_dev, drop PHCA.");
    for (const auto& h : logical_hcas) {
        // emplace leaves a node already in the box under this GUID as it is.
        topo_dev.box_nodes.emplace(h.first, h.second);
        TOPO_TRACE("insert lhca node=%s.", h.first.c_str());
    }
    for (const auto& s : logical_sws) {
        topo_dev.box_nodes.emplace(s.first, s.second);
        TOPO_TRACE("insert lsw node=%s.", s.first.c_str());
    }

    TOPO_TRACE("5 put found ports (by node) info into sm_nodes (master) and into "
               "topo_dev.box_nodes.");
    // Comes after the inserts so the logical nodes are found too, and after the location codes so
    // the copies carry them. Each set replaces the node's former ports whole; ports of a GUID in
    // neither map are dropped.
    for (const auto& np : node_ports) {
        auto sm = sm_nodes.find(np.first);
        if (sm != sm_nodes.end())
            sm->second.ports = np.second;
        auto node = topo_dev.box_nodes.find(np.first);
        if (node != topo_dev.box_nodes.end())
            node->second.ports = np.second;
    }
    return 0;
}
