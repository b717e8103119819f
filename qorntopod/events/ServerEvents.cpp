// Server, partition and adapter events: a server's new name, power state,
// partition name, or adapter topology, as the service-processor daemon
// relays them. Each finds the server's box, changes it, rewrites the
// database and refreshes the clients, or asks for a new exploration where
// the event says too little. No answer goes to the sender.
#include "Qorntopod.h"

#include <map>
#include <set>
#include <string>

namespace {
const char* const SERVER_REVISION = "1.12";
}

#define SRV_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, SERVER_REVISION,     \
                   __VA_ARGS__)

std::string Qorntopod::serverBoxCode(int dev_id, const std::string& event_code,
                                     bool& from_list) const
{
    from_list = false;
    if (!event_code.empty())
        return event_code;
    auto it = dev_list.find(dev_id);
    if (it == dev_list.end())
        return std::string();
    from_list = true;
    return it->second.getLocationCode();
}

void Qorntopod::processCecNameChange(int dev_id, const DevAsyncValues& v)
{
    SRV_TRACE("***CEC_NAME_CHANGE*** EVENTTYPE=CEC_NAME_CHANGE.");
    SRV_TRACE("CEC_NAME_CHANGE: for cec-loc-code=%s dev-id=%d event-id=%d new-cec-name=%s.",
              v.box_loccode.c_str(), dev_id, v.event_id, v.cec_name.c_str());
    if (!v.name_new_val) {
        SRV_TRACE("CEC_NAME_CHANGE: No new value. no update.");
        return;
    }
    bool from_list = false;
    const std::string code = serverBoxCode(dev_id, v.box_loccode, from_list);
    if (from_list)
        SRV_TRACE("CEC_NAME_CHANGE: found dev-id=%d loc-code=%s.", dev_id, code.c_str());
    if (code.empty())
        return;
    auto box = topo_devices.find(code);
    if (box == topo_devices.end())
        return;
    box->second.box_name = v.cec_name;
    writeAndRefresh({TABLE_CHASSIS, "CEC_NAME_CHANGE: writeTopoDB rc=%d.",
                     "CEC_NAME_CHANGE: auto refresh and done."});
}

void Qorntopod::processCecStateChange(int dev_id, const DevAsyncValues& v)
{
    SRV_TRACE("***CEC_STATE_CHANGE*** EVENTTYPE=CEC_STATE_CHANGE.");
    SRV_TRACE("CEC_STATE_CHANGE: for cec-loc-code=%s dev-id=%d event-id=%d new-cec-state=%d.",
              v.box_loccode.c_str(), dev_id, v.event_id, v.cec_state);
    if (!v.state_new_val) {
        SRV_TRACE("CEC_STATE_CHANGE: No new value. no update.");
        return;
    }
    if (v.box_loccode.empty())
        SRV_TRACE("fix box_loccode.");
    bool from_list = false;
    const std::string code = serverBoxCode(dev_id, v.box_loccode, from_list);
    if (from_list)
        SRV_TRACE("CEC_STATE_CHANGE: found dev-id=%d loc-code=%s.", dev_id, code.c_str());
    if (code.empty()) {
        SRV_TRACE("CEC_STATE_CHANGE: no location code dev-id=%d. Drop event.", dev_id);
        return;
    }
    SRV_TRACE("box_loccode=%s.", code.c_str());
    auto box = topo_devices.find(code);
    if (box == topo_devices.end()) {
        SRV_TRACE("CEC_STATE_CHANGE: location code=%s not found. no of devs=%d", code.c_str(),
                  static_cast<int>(topo_devices.size()));
        return;
    }
    TopoDevice& dev = box->second;
    SRV_TRACE("found box_loccode=%s old state=%d new state=%d.", code.c_str(),
              static_cast<int>(dev.box_state), v.cec_state);
    // Any value is stored: one outside the known states counts as down.
    dev.box_state = static_cast<eBoxPower>(v.cec_state);
    if (v.cec_state == BOX_POWER_FUNCTIONAL) {
        // The nodes stay until the exploration's reply rebuilds them.
        SRV_TRACE("CEC_STATE_CHANGE: set device for re-explore.");
        auto entry = dev_list.find(dev_id);
        if (entry != dev_list.end()) {
            ReExploreNow(entry);
            SRV_TRACE("CEC_STATE_CHANGE: set device for re-explore --> Succeeded.");
        } else {
            SRV_TRACE("CEC_STATE_CHANGE: set device for re-explore --> Failed.");
        }
    } else {
        // Only the nodes and ports go: subnets, the node-location map and
        // other boxes' neighbour fields wait for the next exploration.
        for (auto& node : dev.box_nodes)
            node.second.ports.clear();
        dev.box_nodes.clear();
        SRV_TRACE("CEC_STATE_CHANGE: CEC down - clean database done.");
    }
    writeAndRefresh({TABLE_CHASSIS, "CEC_STATE_CHANGE: writeTopoDB rc=%d.",
                     "CEC_STATE_CHANGE: auto refresh and done."});
}

void Qorntopod::processLparNameChange(int dev_id, const DevAsyncValues& v)
{
    SRV_TRACE("***LPAR_NAME_CHANGE*** EVENTTYPE=LPAR_NAME_CHANGE.");
    SRV_TRACE("LPAR_NAME_CHANGE: for cec-loc-code=%s event-id=%d dev-id=%d lpar-name=%s "
              "lpar-id=%d.",
              v.box_loccode.c_str(), v.event_id, dev_id, v.lpar_name.c_str(), v.lpar_id);
    std::string code = v.box_loccode;
    if (code.empty()) {
        auto entry = dev_list.find(dev_id);
        if (entry == dev_list.end()) {
            SRV_TRACE("LPAR_NAME_CHANGE: device-id=%d NmDevice not found --> Ignore.", dev_id);
        } else {
            code = entry->second.getLocationCode();
            if (code.empty())
                SRV_TRACE("LPAR_NAME_CHANGE: device-loc-code %s not found --> Ignore.",
                          code.c_str());
            SRV_TRACE("LPAR_NAME_CHANGE: dev-id=%d cec-loc-code=%s", dev_id, code.c_str());
            // The service-processor daemon writes the id inside a node
            // group, where this reader does not look: explore the server.
            if (v.lpar_id == 0) {
                SRV_TRACE("LPAR_NAME_CHANGE: LPARID tag missing. Set device for re-explore.");
                SRV_TRACE("LPAR_NAME_CHANGE: set device for re-explore.");
                ReExploreNow(entry);
                SRV_TRACE("LPAR_NAME_CHANGE: set device for re-explore --> Succeeded.");
            }
        }
    }
    if (code.empty() || v.lpar_id == 0)
        return;
    auto box = topo_devices.find(code);
    if (box == topo_devices.end()) {
        SRV_TRACE("LPAR_NAME_CHANGE: device-loc-code %s TopoDevice not found --> Ignore.",
                  code.c_str());
        return;
    }
    bool changed = false;
    for (auto& n : box->second.box_nodes) {
        NodeTopo& node = n.second;
        if (node.lpar_id != v.lpar_id)
            continue;
        SRV_TRACE("LPAR_NAME_CHANGE: found node-loc-code=%s guid=%s lpar-id=%d old-lpar-name=%s "
                  "new-lpar-name=%s.",
                  node.location_code.c_str(), n.first.c_str(), v.lpar_id, node.lpar_name.c_str(),
                  v.lpar_name.c_str());
        node.lpar_name = v.lpar_name;
        changed = true;
    }
    if (!changed) {
        SRV_TRACE("LPAR_NAME_CHANGE: device-id %d loc-code %s ddb not changed --> Ignore.", dev_id,
                  code.c_str());
        return;
    }
    writeAndRefresh({"", "LPAR_NAME_CHANGE: writeTopoDB rc = %d",
                     "LPAR_NAME_CHANGE: auto refresh rc=%d. done."});
}

void Qorntopod::removeBoxNodes(TopoDevice& box)
{
    for (auto n = box.box_nodes.begin(); n != box.box_nodes.end();) {
        NodeTopo& node = n->second;
        for (auto p = node.ports.begin(); p != node.ports.end();) {
            const PortTopo& port = p->second;
            SRV_TRACE("Removing port nodeguid=%s portindex=%d loccode=%s", port.node_guid.c_str(),
                      static_cast<int>(port.index), port.port_location_code.c_str());
            p = node.ports.erase(p);
        }
        SRV_TRACE("Removing node nodeguid=%s loccode=%s", node.node_guid.c_str(),
                  node.location_code.c_str());
        n = box.box_nodes.erase(n);
    }
}

namespace {

// The service-processor daemon writes an adapter's interface type into
// exploration replies only: an HCA the event gives without one keeps the
// type its nodes had in the box, instead of falling back to the default.
void keepInterfaceTypes(const TopoDevice& box, TopoDevice& fresh, const std::set<std::string>& given)
{
    std::map<std::string, eInterfaceType> had;
    for (const auto& n : box.box_nodes)
        had.emplace(n.second.location_code, n.second.interface_type);
    for (auto& n : fresh.box_nodes) {
        NodeTopo& node = n.second;
        if (node.location_code.empty())
            continue;
        auto old = had.find(node.location_code);
        if (old != had.end() && given.count(node.location_code) == 0)
            node.interface_type = old->second;
    }
}

} // namespace

void Qorntopod::processPortStateChange(int dev_id, const DevAsyncValues& v, DevAsyncScratch& s)
{
    SRV_TRACE("***PORT_STATE_CHANGE*** EVENTTYPE=PORT_STATE_CHANGE.");
    bool from_list = false;
    std::string code = serverBoxCode(dev_id, v.box_loccode, from_list);
    SRV_TRACE("PORT_STATE_CHANGE: for hca-loc-code=%s dev-id=%d p1-event-id=%d, p2-event-id=%d.",
              code.c_str(), dev_id, static_cast<int>(s.p1_event_id),
              static_cast<int>(s.p2_event_id));
    // The event carries the server's whole adapter topology: it becomes the
    // box's node set.
    fillLocalTopologyInDevice(s.phys_hcas, s.logical_hcas, s.logical_sws, s.topo_dev, s.node_ports,
                              s.sm_nodes);
    updateSmInfoInDevice(s.topo_dev);
    SRV_TRACE("HCA Loc code = %s, Event ID = %#x", code.c_str(),
              static_cast<unsigned>(v.event_id));
    // An adapter's code names the server's enclosure before its planar.
    const size_t planar = code.find("-P");
    if (planar != std::string::npos && planar > 0)
        code.erase(planar);
    if (code.empty()) {
        SRV_TRACE("ERROR: Invalid CEC Location code.");
        return;
    }
    auto box = topo_devices.find(code);
    const bool found = box != topo_devices.end();
    if (found) {
        TopoDevice& dev = box->second;
        keepInterfaceTypes(dev, s.topo_dev, s.phca_iftype);
        SRV_TRACE("before removing node. box_node.size=%d", static_cast<int>(dev.box_nodes.size()));
        removeBoxNodes(dev);
        SRV_TRACE("after removing node. box_node.size=%d", static_cast<int>(dev.box_nodes.size()));
        SRV_TRACE("before inserting node. new node_list,size=%d",
                  static_cast<int>(s.topo_dev.box_nodes.size()));
        SRV_TRACE("before inserting node. box_nodes.size=%d",
                  static_cast<int>(dev.box_nodes.size()));
        dev.box_nodes = s.topo_dev.box_nodes;
        linksChanged(code);
    } else {
        SRV_TRACE("ERROR: Could not find CEC Location code=%s.", code.c_str());
    }
    // Only the server's nodes changed, and no subnet: the pass visits its
    // ports (and the far ends of their links), as after its explore reply.
    // A box not found changed nothing; the whole model is looked at again.
    if (scoped_neighbour_pass && found)
        updateSubnetAndNeighbor(code);
    else
        updateSubnetAndNeighbor();
    writeAndRefresh({"", "PORT_STATE_CHANGE: writeTopoDB rc = %d",
                     "PORT_STATE_CHANGE: auto refresh and done."});
}
