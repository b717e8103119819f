// Subnet-manager information and neighbour links: what the subnet managers
// report goes into the nodes and ports, and ports of different boxes are
// joined into links on both sides.
//
// The neighbour pass visits boxes by location code, nodes by GUID and ports
// by index, and every port goes through its four stages before the next
// one; its lookups see the model as it stands at that moment, so results
// depend on that order. The neighbour lookups go through an index kept from
// pass to pass (LinkIndex.h), or, with use_link_index off, through the plain
// walks of the model's lookups; both give the same model and traces.
#include "LinkIndex.h"
#include "TopoDebug.h"
#include "TopoModel.h"

#include <memory>
#include <set>
#include <string>

namespace {

// Both ends of a link name each other: this port takes the neighbour's
// five identity values, the neighbour this port's.
void completeLink(PortTopo& port, PortTopo& nbr)
{
    port.nbr_port_index = nbr.index;
    port.nbr_slotid = nbr.slotid;
    port.nbr_portnum = nbr.portnum;
    port.nbr_node_guid = nbr.node_guid;
    port.nbr_location_code = nbr.port_location_code;
    nbr.nbr_port_index = port.index;
    nbr.nbr_slotid = port.slotid;
    nbr.nbr_portnum = port.portnum;
    nbr.nbr_node_guid = port.node_guid;
    nbr.nbr_location_code = port.port_location_code;
}

} // namespace

int TopoModel::updateSmInfoInDevice(TopoDevice& topo_dev)
{
    TOPO_TRACE("11 if node found in subnet - update it.");
    for (auto& n : topo_dev.box_nodes) {
        NodeTopo& node = n.second;
        SmDevice found;
        const int32_t subnet = findSubnetByGuidInSubnets(node.node_guid, found);
        if (subnet != 0) {
            node.sm_found_info = found;
            node.system_image_guid = found.system_image_guid;
            TOPO_TRACE("found node=%s in subnet=%d.", node.node_guid.c_str(), subnet);
            for (const auto& sp : found.ports) {
                auto own = node.ports.find(sp.first);
                if (own == node.ports.end())
                    continue;
                own->second.width_enabled = sp.second.width_enabled;
                own->second.width_active = sp.second.width_active;
                own->second.width_supported = sp.second.width_supported;
                own->second.partitions = sp.second.partitions;
                TOPO_TRACE("update port with SM found: width_enabled=%d, width_active=%d, "
                           "width_supported=%d, partitions=%s.",
                           static_cast<int>(sp.second.width_enabled),
                           static_cast<int>(sp.second.width_active),
                           static_cast<int>(sp.second.width_supported),
                           sp.second.partitions.c_str());
            }
        }
        // A logical HCA's ports take the subnet of the switch they face, in
        // the neighbour pass.
        if (node.node_type == LHCA)
            continue;
        for (auto& p : node.ports) {
            p.second.subnet_index = subnet;
            TOPO_TRACE("Nodetype not LHCA. Set port %s to subnet index=%d ",
                       p.second.port_location_code.c_str(), subnet);
        }
    }
    return 0;
}

int TopoModel::updateSubnetAndNeighbor() { return neighbourPass(nullptr); }

int TopoModel::updateSubnetAndNeighbor(const std::string& box_loc_code)
{
    return neighbourPass(&box_loc_code);
}

void TopoModel::linksChanged(const std::string& box_loc_code)
{
    if (!all_links_changed)
        links_changed.insert(box_loc_code);
}

void TopoModel::allLinksChanged()
{
    all_links_changed = true;
    links_changed.clear();
}

int TopoModel::neighbourPass(const std::string* only)
{
    explore::LinkIndex* index = nullptr;
    if (use_link_index) {
        // The pass over the whole model visits every port anyway: it files
        // them all anew. A pass over one box refiles what changed since.
        if (!link_index)
            link_index = std::make_shared<NeighbourLinkIndex>();
        if (only == nullptr || all_links_changed || !keep_link_index)
            link_index->rebuild(topo_devices);
        else
            for (const std::string& key : links_changed)
                link_index->reindex(topo_devices, key);
        all_links_changed = false;
        links_changed.clear();
        index = link_index.get();
    } else {
        // The plain walks change the model behind the index.
        allLinksChanged();
    }
    auto byIdentity = [&](const std::string& guid, int idx) -> PortTopo* {
        if (index == nullptr) {
            PortTopo* p = nullptr;
            findPortByGuidAndPortInDevs(guid, idx, p);
            return p;
        }
        return index->byIdentity(topo_devices, guid, idx);
    };
    auto byReference = [&](const std::string& guid, int idx) -> PortTopo* {
        if (index == nullptr) {
            PortTopo* p = nullptr;
            findNeighborByGuidAndPortInDevs(guid, idx, p);
            return p;
        }
        return index->byReference(topo_devices, guid, idx);
    };
    auto link = [&](const std::string& box_key, PortTopo& port, PortTopo& nbr) {
        if (index == nullptr)
            completeLink(port, nbr);
        else
            index->relink(topo_devices, box_key, port, nbr, [&] { completeLink(port, nbr); });
    };

    // One visit of a box's ports. A box with a port whose neighbour was
    // found without a location code yet is kept as waiting for a link.
    auto visit = [&](const std::string& key, TopoDevice& box) {
        bool waiting = false;
        for (auto& n : box.box_nodes) {
            NodeTopo& node = n.second;
            // The subnet-manager record the node ends with: the one its last
            // port in a subnet found. Nothing in the pass reads it, so it is
            // copied once per node rather than once per port.
            const SmDevice* sm_found = nullptr;
            for (auto& pp : node.ports) {
                PortTopo& port = pp.second;

                // Stage 1: a logical HCA port is in the subnet of the switch
                // it faces.
                if (node.node_type == LHCA && !port.nbr_node_guid.empty()) {
                    SmDevice ignored;
                    port.subnet_index = findSubnetByGuidInSubnets(port.nbr_node_guid, ignored);
                    TOPO_TRACE("found index=%d port_loc_code=%s  nbr-node=%s nbr_loc_code=%s in "
                               "subnet=%d.",
                               port.index, port.port_location_code.c_str(),
                               port.nbr_node_guid.c_str(), port.nbr_location_code.c_str(),
                               port.subnet_index);
                }

                // Stage 2: a port without location code gets one from its node.
                if (port.port_location_code.empty()) {
                    if (box.box_type == "SW") {
                        if (port.node_location_code.empty())
                            port.node_location_code = node.location_code;
                        const size_t c = node.location_code.find("-C");
                        if (c != std::string::npos)
                            port.port_location_code = node.location_code.substr(0, c + 2) +
                                                      std::to_string(port.slotid) + "-T" +
                                                      std::to_string(port.portnum);
                        else
                            port.port_location_code =
                                node.location_code + "-T" + std::to_string(port.portnum);
                    } else {
                        port.port_location_code = node.location_code + "-T#";
                    }
                    TOPO_TRACE("box_type=%s port-loc-code empty. put=%s.", box.box_type.c_str(),
                               port.port_location_code.c_str());
                }

                // Stage 3: a port without neighbour location code looks for
                // its neighbour; a link found is completed on both sides.
                if (port.nbr_location_code.empty()) {
                    TOPO_TRACE("no nbr-loc-code nbr-node-guid=%s.", port.nbr_node_guid.c_str());
                    PortTopo* nbr = nullptr;
                    bool by_identity = false;
                    if (!port.nbr_node_guid.empty() && node.node_type == PSW) {
                        nbr = byIdentity(port.nbr_node_guid, port.nbr_port_index);
                        by_identity = true;
                        TOPO_TRACE("findPortByGuidAndPortInDevs( nbr_node_guid=%s, "
                                   "nbr_port_index=%d) -> found=%d",
                                   port.nbr_node_guid.c_str(), port.nbr_port_index,
                                   nbr != nullptr ? 1 : 0);
                    } else if (!port.node_guid.empty()) {
                        TOPO_TRACE("not psw with nbr-node-guid defined -> node-guid=%s.",
                                   port.node_guid.c_str());
                        nbr = byReference(port.node_guid, port.index);
                        TOPO_TRACE("findNeighborByGuidAndPortInDevs( node_guid=%s, "
                                   "port_index=%d) -> found=%d",
                                   port.node_guid.c_str(), port.index, nbr != nullptr ? 1 : 0);
                    }
                    if (nbr != nullptr && nbr->port_location_code.empty())
                        waiting = true;
                    if (nbr != nullptr && !nbr->port_location_code.empty()) {
                        if (by_identity) {
                            TOPO_TRACE("found nbr-loc-code=%s.", nbr->port_location_code.c_str());
                        } else {
                            TOPO_TRACE("found neighbor port. its index=%d, slotid=%d, portnum=%d, "
                                       "node_guid=%s, location_code=%s",
                                       nbr->index, nbr->slotid, nbr->portnum,
                                       nbr->node_guid.c_str(), nbr->port_location_code.c_str());
                            TOPO_TRACE("neighbor before: nbr_port_index=%d nbr_slotid=%d "
                                       "nbr_portnum=%d nbr_node_guid=%s nbr_location_code=%s",
                                       nbr->nbr_port_index, nbr->nbr_slotid, nbr->nbr_portnum,
                                       nbr->nbr_node_guid.c_str(),
                                       nbr->nbr_location_code.c_str());
                        }
                        link(key, port, *nbr);
                        if (!by_identity)
                            TOPO_TRACE("neighbor after: nbr_port_index=%d nbr_slotid=%d "
                                       "nbr_portnum=%d nbr_node_guid=%s nbr_location_code=%s",
                                       nbr->nbr_port_index, nbr->nbr_slotid, nbr->nbr_portnum,
                                       nbr->nbr_node_guid.c_str(),
                                       nbr->nbr_location_code.c_str());
                        TOPO_TRACE("port: index=%d location_code=%s nbr_port_index=%d "
                                   "nbr_slotid=%d nbr_portnum=%d nbr_node_guid=%s "
                                   "nbr_location_code=%s",
                                   port.index, port.port_location_code.c_str(),
                                   port.nbr_port_index, port.nbr_slotid, port.nbr_portnum,
                                   port.nbr_node_guid.c_str(), port.nbr_location_code.c_str());
                        TOPO_TRACE("nbr port: index=%d location_code=%s nbr_port_index=%d "
                                   "nbr_slotid=%d nbr_portnum=%d nbr_node_guid=%s "
                                   "nbr_location_code=%s",
                                   nbr->index, nbr->port_location_code.c_str(),
                                   nbr->nbr_port_index, nbr->nbr_slotid, nbr->nbr_portnum,
                                   nbr->nbr_node_guid.c_str(), nbr->nbr_location_code.c_str());
                    }
                }

                // Stage 4: the subnet manager's data of this port.
                TOPO_TRACE("find SmDevice info by port: subnet=%d, node-guid=%s and "
                           "port-index=%d",
                           port.subnet_index, port.node_guid.c_str(), port.index);
                auto set = subnet_sm_nodes.find(port.subnet_index);
                if (set == subnet_sm_nodes.end())
                    continue;
                TOPO_TRACE("found port subnet=%d in subnet_sm_nodes.", port.subnet_index);
                auto smn = set->second.find(port.node_guid);
                if (smn == set->second.end())
                    continue;
                TOPO_TRACE("found port node-guid=%s in subnet_sm_nodes.", port.node_guid.c_str());
                auto smp = smn->second.ports.find(port.index);
                if (smp != smn->second.ports.end()) {
                    port.width_enabled = smp->second.width_enabled;
                    port.width_active = smp->second.width_active;
                    port.width_supported = smp->second.width_supported;
                    port.partitions = smp->second.partitions;
                    TOPO_TRACE("found port index=%d in subnet_sm_nodes -> update SM info into "
                               "port: partitions=%s",
                               port.index, port.partitions.c_str());
                }
                sm_found = &smn->second;
            }
            if (sm_found != nullptr)
                node.sm_found_info = *sm_found;
        }
        if (waiting)
            links_waiting.insert(key);
        else
            links_waiting.erase(key);
    };
    if (only == nullptr) {
        for (auto& b : topo_devices)
            visit(b.first, b.second);
        return 0;
    }
    // The box alone, then the boxes whose links were waiting for a far end
    // with a location code, which the pass over the whole model would
    // visit again.
    auto box = topo_devices.find(*only);
    if (box != topo_devices.end())
        visit(box->first, box->second);
    const std::set<std::string> waiting(links_waiting);
    for (const std::string& key : waiting) {
        auto other = topo_devices.find(key);
        if (other == topo_devices.end())
            links_waiting.erase(key);
        else if (key != *only)
            visit(other->first, other->second);
    }
    return 0;
}
