// The box rebuild after an explore reply, the second half of
// parseExplorePayload: the box's nodes completed (steps 1 to 5); when the box
// runs the master subnet manager of a subnet, its subnet-manager nodes taken
// out of every known subnet, emptied subnets dropped or reused, and the
// box's subnet stored with its index spread to its own ports and to the
// nodes of other boxes it sees (steps 6 to 10); otherwise the box's nodes
// take what the known subnets say of them (step 11); then the box record
// added or replaced whole (step 12) and the neighbour pass over the whole
// model (step 13). The progress traces carry the step numbers.
#include "ExploreWork.h"
#include "TopoDebug.h"

#include <string>

int TopoModel::rebuildExploredBox(ExploreWork& w)
{
    TopoDevice& dev = w.topo_dev;
    TOPO_TRACE("1 update LSW port neighbor-node-guid if needed.");
    int ret_val = fillLocalTopologyInDevice(w.phys_hcas, w.logical_hcas, w.logical_sws, dev,
                                            w.node_ports, w.sm_nodes);

    if (!w.sm_nodes.empty()) {
        TOPO_TRACE("this device runs SM. sm_nodes.size=%d.", static_cast<int>(w.sm_nodes.size()));
        int32_t use_subnet_index = -1;
        leaveKnownSubnets(w, use_subnet_index);

        if (use_subnet_index == -1) {
            use_subnet_index = findNextAvailSubnetIndex();
            TOPO_TRACE("insert sm-nodes size=%d to new subnet-index=%d",
                       static_cast<int>(w.sm_nodes.size()), use_subnet_index);
            subnet_sm_nodes[use_subnet_index] = w.sm_nodes;
            w.dev_subnet.subnet_index = use_subnet_index;
            // A record already under the index stays as it is.
            sm_subnets.emplace(use_subnet_index, w.dev_subnet);
        } else {
            TOPO_TRACE("replace sm-nodes size=%d to subnet-index=%d",
                       static_cast<int>(w.sm_nodes.size()), use_subnet_index);
            subnet_sm_nodes[use_subnet_index] = w.sm_nodes;
            w.dev_subnet.subnet_index = use_subnet_index;
            sm_subnets[use_subnet_index] = w.dev_subnet;
        }
        TOPO_TRACE("7 create / update subnet: %d.", use_subnet_index);

        TOPO_TRACE("8 set subnet index=%d into ports of device loc-code=%s.", use_subnet_index,
                   dev.box_loc_code.c_str());
        for (auto& n : dev.box_nodes) {
            NodeTopo& node = n.second;
            for (auto& p : node.ports) {
                PortTopo& port = p.second;
                if (node.getNodeType() == LHCA) {
                    TOPO_TRACE("LHCA loop ports if nbr_node_guid=%s in sm_nodes, port subnet is "
                               "assigned to=%d.",
                               port.nbr_node_guid.c_str(), use_subnet_index);
                    if (w.sm_nodes.count(port.nbr_node_guid) != 0)
                        port.subnet_index = use_subnet_index;
                } else {
                    port.subnet_index = use_subnet_index;
                }
            }
            auto sm = w.sm_nodes.find(n.first);
            if (sm != w.sm_nodes.end())
                node.sm_found_info = sm->second;
        }

        updateRemoteSmNodes(w, use_subnet_index);
        TOPO_TRACE("10 subnet-index=%d done for sm-nodes of device loc-code=%s.", use_subnet_index,
                   dev.box_loc_code.c_str());
    } else {
        takeSubnetPorts(dev);
        ret_val = updateSmInfoInDevice(dev);
    }

    storeExploredBox(w);
    // A new box, or one whose record came back without a number, is
    // numbered before its POST events and the database write.
    assignElaFrame();

    TOPO_TRACE("13 fill neighbor location-code if empty.");
    // A reply that changed no subnet changes no other box but at the far
    // ends of this box's links: the pass visits this box's ports only.
    if (w.sm_nodes.empty() && scoped_neighbour_pass)
        ret_val = updateSubnetAndNeighbor(dev.box_loc_code);
    else
        ret_val = updateSubnetAndNeighbor();
    TOPO_TRACE("************************* EXPLORE DONE");
    return ret_val;
}

void TopoModel::leaveKnownSubnets(ExploreWork& w, int32_t& use_subnet_index)
{
    TOPO_TRACE("6 remove sm-nodes of this device from the known subnets.");
    for (auto it = subnet_sm_nodes.begin(); it != subnet_sm_nodes.end();) {
        const int32_t i = it->first;
        std::map<std::string, SmDevice>& set = it->second;
        bool shared = false;
        for (const auto& g : w.sm_nodes)
            if (set.erase(g.first) != 0)
                shared = true;
        if (shared && !set.empty()) {
            TOPO_TRACE("find and clean orphans. our subnet=%d. n-left=%d", i,
                       static_cast<int>(set.size()));
            for (auto n = set.begin(); n != set.end();) {
                bool held = false;
                for (const auto& other : subnet_sm_nodes)
                    if (other.first != i && other.second.count(n->first) != 0) {
                        held = true;
                        break;
                    }
                if (held)
                    ++n;
                else
                    n = set.erase(n);
            }
        }
        if (!set.empty()) {
            ++it;
        } else if (use_subnet_index == -1) {
            use_subnet_index = i;
            ++it;
        } else {
            sm_subnets.erase(i);
            it = subnet_sm_nodes.erase(it);
        }
    }
}

void TopoModel::updateRemoteSmNodes(ExploreWork& w, int32_t use_subnet_index)
{
    TOPO_TRACE("9 update sm-nodes of other devices.");
    for (const auto& s : w.sm_nodes) {
        const std::string& guid = s.first;
        const SmDevice& d = s.second;
        if (w.topo_dev.box_nodes.count(guid) != 0)
            continue;
        TOPO_TRACE("sm-node=%s is remote. find it's location.", guid.c_str());
        auto loc = node_location.find(guid);
        if (loc == node_location.end())
            continue;
        TOPO_TRACE("sm-node=%s is remote. location=%s.", guid.c_str(), loc->second.c_str());
        auto box = topo_devices.find(loc->second);
        if (box == topo_devices.end()) {
            TOPO_TRACE("remote device guid=%s location=%s not found.", guid.c_str(),
                       loc->second.c_str());
            continue;
        }
        TOPO_TRACE("remote device found. nodeguid=%s loccode=%s.", guid.c_str(),
                   loc->second.c_str());
        auto n = box->second.box_nodes.find(guid);
        if (n == box->second.box_nodes.end())
            continue;
        TOPO_TRACE("remote node found.");
        NodeTopo& node = n->second;
        if (node.getNodeType() == PSW && node.ports.empty()) {
            TOPO_TRACE("remote node has no ports. copy them from sm_nodes. ports.size()=%d",
                       static_cast<int>(d.ports.size()));
            node.ports = d.ports;
            placeCopiedPorts(node);
            linksChanged(box->first);
        }
        for (auto& p : node.ports) {
            PortTopo& port = p.second;
            if (node.getNodeType() == LHCA) {
                if (w.sm_nodes.count(port.nbr_node_guid) != 0)
                    port.subnet_index = use_subnet_index;
            } else {
                port.subnet_index = use_subnet_index;
            }
            auto sp = d.ports.find(p.first);
            if (sp == d.ports.end())
                continue;
            TOPO_TRACE("update remote port with SM found: width_enabled=%d width_active=%d "
                       "width_supported=%d partitions=%s.",
                       static_cast<int>(sp->second.width_enabled),
                       static_cast<int>(sp->second.width_active),
                       static_cast<int>(sp->second.width_supported),
                       sp->second.partitions.c_str());
            port.width_enabled = sp->second.width_enabled;
            port.width_active = sp->second.width_active;
            port.width_supported = sp->second.width_supported;
            port.partitions = sp->second.partitions;
        }
        node.sm_found_info = d;
        node.system_image_guid = d.system_image_guid;
    }
}

// A switch's reply lists its chips without ports when the switch runs no
// master subnet manager: the ports are those the master reported for the
// chip. Step 9 copies them when the master's reply comes after the box; a
// box whose reply comes after the master's (or again) takes them here from
// the subnet-manager node set that holds the chip, so the model does not
// depend on the order of the replies. The widths, partitions and subnet
// index then follow from step 11 as for any port.
void TopoModel::takeSubnetPorts(TopoDevice& dev)
{
    for (auto& n : dev.box_nodes) {
        NodeTopo& node = n.second;
        if (node.getNodeType() != PSW || !node.ports.empty())
            continue;
        SmDevice found;
        const int32_t subnet = findSubnetByGuidInSubnets(n.first, found);
        if (subnet == 0 || found.ports.empty())
            continue;
        TOPO_TRACE("node=%s has no ports. copy them from subnet=%d. ports.size()=%d", n.first.c_str(),
                   subnet, static_cast<int>(found.ports.size()));
        node.ports = found.ports;
        placeCopiedPorts(node);
    }
}

// The master's reply names another switch's chip ports by node GUID and
// port index only: its port map does not hold them. Such a port sits in
// the slot the chip's location code names ("...-C<slot>") under its own
// index as port number, so the neighbour pass gives it the location code
// the switch's own map would (not "-C0-T0").
void TopoModel::placeCopiedPorts(NodeTopo& node)
{
    const size_t c = node.location_code.rfind("-C");
    if (c == std::string::npos)
        return;
    const std::string digits = node.location_code.substr(c + 2);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
        return;
    const unsigned long slot = std::stoul(digits);
    for (auto& p : node.ports) {
        PortTopo& port = p.second;
        if (port.slotid != 0 || port.portnum != 0 || port.index == 0)
            continue;
        port.slotid = static_cast<uint16_t>(slot);
        port.portnum = port.index;
    }
}

void TopoModel::storeExploredBox(ExploreWork& w)
{
    TopoDevice& dev = w.topo_dev;
    linksChanged(dev.box_loc_code);
    TOPO_TRACE("12 add or modify device loc-code=%s.", dev.box_loc_code.c_str());
    auto it = topo_devices.find(dev.box_loc_code);
    if (it == topo_devices.end()) {
        if (!dev.box_name.empty()) {
            auto named = topo_devices.find(dev.box_name);
            if (named != topo_devices.end()) {
                TOPO_TRACE("erase device by name=%s and insert device by loc-code=%s.",
                           dev.box_name.c_str(), dev.box_loc_code.c_str());
                topo_devices.erase(named);
                linksChanged(dev.box_name);
            }
        }
        TOPO_TRACE("insert device loc-code=%s.", dev.box_loc_code.c_str());
        topo_devices.emplace(dev.box_loc_code, dev);
        return;
    }

    TOPO_TRACE("modify device loc-code=%s.", dev.box_loc_code.c_str());
    const TopoDevice& old = it->second;
    for (auto& f : dev.box_frus) {
        FruInfo& fru = f.second;
        bool matched = false;
        for (const auto& g : old.box_frus) {
            if (g.second.fru_num != fru.fru_num || g.second.fru_type != fru.fru_type)
                continue;
            fru.last_post_status = g.second.post_status;
            matched = true;
            TOPO_TRACE("POST: Saving current status: fru_num=%s, fru_type=%d, post_status=%d, "
                       "last_post_status=%d",
                       fru.fru_num.c_str(), static_cast<int>(fru.fru_type),
                       static_cast<int>(fru.post_status), static_cast<int>(fru.last_post_status));
        }
        if (!matched)
            TOPO_TRACE("POST: Could not find last status for fru: fru_num=%s, fru_type=%d, "
                       "post_status=%d, last_post_status=%d",
                       fru.fru_num.c_str(), static_cast<int>(fru.fru_type),
                       static_cast<int>(fru.post_status), static_cast<int>(fru.last_post_status));
    }
    // The error-log frame a box without frame number was given stays its
    // own: its FRU identifiers must not change with every explore.
    if (dev.box_frame == 0)
        dev.ela_frame = old.ela_frame;
    it->second = dev;
}
