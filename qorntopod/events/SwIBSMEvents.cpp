// Subnet-manager traps of the switches. A trap either changes the subnet
// picture at once (a new master, a new node, a new partition member), asks
// for the sending switch to be explored again so that its reply rebuilds
// the model, or is only traced. Terminated and master-to-slave traps come
// as system traps and are silent here.
#include "Qorntopod.h"

#include <cstdio>
#include <string>

namespace {

const char* const IBSM_REVISION = "1.21";

// The traps that are only traced, with the text after their name.
const char* traceOnlyHead(int trap_name, const char*& tail)
{
    tail = ": Do Nothing.";
    switch (trap_name) {
    case TRAP_TS_EVENTS_SM_MULTICAST_GROUP_ADDED:
        return "IBSM-TRAP_TS_EVENTS_SM_MULTICAST_GROUP_ADDED";
    case TRAP_TS_EVENTS_SM_MULTICAST_GROUP_DELETED:
        return "IBSM-TRAP_TS_EVENTS_SM_MULTICAST_GROUP_DELETED";
    case TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_ADDED:
        return "IBSM-TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_ADDED";
    case TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_DELETED:
        return "IBSM-TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_DELETED";
    case TRAP_TS_EVENTS_SM_DB_SYNC_NO_STANDBY:
        return "IBSM-TRAP_TS_EVENTS_SM_DB_SYNC_NO_STANDBY";
    default:
        break;
    }
    tail = ". Do nothing.";
    switch (trap_name) {
    case TRAP_TS_EVENTS_SM_PARTITION_ADDED: return "IBSM-TRAP_TS_EVENTS_SM_PARTITION_ADDED";
    case TRAP_TS_EVENTS_SM_PARTITION_DELETED: return "IBSM-TRAP_TS_EVENTS_SM_PARTITION_DELETED";
    case TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED:
        return "IBSM-TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED";
    default: return nullptr;
    }
}

} // namespace

#define IBSM_TRACE(...)                                                                            \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, IBSM_REVISION,       \
                   __VA_ARGS__)

#define S2M "IBSM-TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER: "
#define NADD "IBSM-TRAP_TS_EVENTS_SM_NODE_ADDED: "
#define NDEL "IBSM-TRAP_TS_EVENTS_SM_NODE_DELETED: "
#define PMA "IBSM-TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED: "

int Qorntopod::processIBSMTraps(int trap_name, int dev_id, std::string box_loccode,
                                std::string subnet_prefix, std::string node_guid,
                                std::string port_pkeys, std::string partition_type, int port_num)
{
    switch (trap_name) {
    case TRAP_TS_EVENTS_SM_STARTED:
        IBSM_TRACE("IBSM-TRAP_TS_EVENTS_SM_STARTED: trap-name=%d, dev_id=%d, loc-code=%s: "
                   "Re-explore SM device.",
                   trap_name, dev_id, box_loccode.c_str());
        reExploreStep(trap_name, dev_id, "IBSM-TRAP_TS_EVENTS_SM_STARTED: ");
        break;
    case TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER:
        ibsmSlaveToMaster(trap_name, dev_id, box_loccode, node_guid);
        break;
    case TRAP_TS_EVENTS_SM_NODE_ADDED:
        ibsmNodeAdded(trap_name, dev_id, box_loccode, subnet_prefix, node_guid);
        break;
    case TRAP_TS_EVENTS_SM_NODE_DELETED: {
        IBSM_TRACE(NDEL "trap-name=%d: SM device id=%d.", trap_name, dev_id);
        // The node stays until the next exploration; only a fabric without
        // any subnet-manager picture needs one now.
        if (!subnet_sm_nodes.empty())
            break;
        IBSM_TRACE(NDEL "dev-id=%d is master without updating NORV-NM. Re-explore now.", dev_id);
        auto entry = dev_list.find(dev_id);
        if (entry != dev_list.end()) {
            ReExploreNow(entry);
            IBSM_TRACE(NDEL "re-explore dev-id=%d --> Succeeded.", dev_id);
        }
        break;
    }
    case TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED:
        ibsmPartitionMemberAdded(trap_name, dev_id, box_loccode, subnet_prefix, node_guid,
                                 port_pkeys, partition_type, port_num);
        break;
    default: {
        // Terminated, master to slave and the card, port and database-sync
        // traps other than no-standby are handled elsewhere or not at all.
        const char* tail = nullptr;
        if (const char* head = traceOnlyHead(trap_name, tail))
            IBSM_TRACE("%s: trap-name=%d, dev_id=%d, loc-code=%s%s", head, trap_name, dev_id,
                       box_loccode.c_str(), tail);
        break;
    }
    }
    return 0;
}

void Qorntopod::ibsmSlaveToMaster(int trap_name, int dev_id, const std::string& box_loccode,
                                  const std::string& node_guid)
{
    IBSM_TRACE(S2M "trap-name=%d, dev_id=%d, loc-code=%s: Explore SM device.", trap_name, dev_id,
               box_loccode.c_str());
    // The EXPLORE goes out first; its reply, read later on this thread,
    // confirms what is set here.
    auto entry = dev_list.find(dev_id);
    if (entry == dev_list.end())
        return;
    const std::string dev_loc_code = entry->second.getLocationCode();
    ReExploreNow(entry);
    IBSM_TRACE(S2M "trap-name=%d: set device=%d for re-explore --> Succeeded.", trap_name, dev_id);
    if (dev_loc_code.empty())
        return;
    auto box = topo_devices.find(dev_loc_code);
    if (box == topo_devices.end())
        return;
    box->second.box_sm_mode = MASTER;
    // Subnets that have a master keep it.
    for (auto& s : sm_subnets) {
        if (!s.second.master_node_guid.empty())
            continue;
        s.second.master_node_guid = node_guid;
        s.second.master_loc_code = dev_loc_code;
    }
    writeAndRefresh({TABLE_CHASSIS, S2M "writeTopoDB rc=%d.", S2M "auto refresh and done."});
}

void Qorntopod::ibsmNodeAdded(int trap_name, int dev_id, const std::string& box_loccode,
                              const std::string& subnet_prefix, const std::string& node_guid)
{
    IBSM_TRACE(NADD "trap-name=%d, dev_id=%d, loc-code=%s. Add node to sm-nodes and reevaluate "
                    "subnet.",
               trap_name, dev_id, box_loccode.c_str());
    const int num_networks = static_cast<int>(subnet_sm_nodes.size());
    IBSM_TRACE(NADD "prefix=%s, node-guid=%s. num-networks=%d", subnet_prefix.c_str(),
               node_guid.c_str(), num_networks);
    if (num_networks == 0) {
        IBSM_TRACE(NADD "dev-id=%d is master without updating NORV-NM. Re-explore now.", dev_id);
        auto entry = dev_list.find(dev_id);
        if (entry != dev_list.end()) {
            ReExploreNow(entry);
            IBSM_TRACE(NADD "re-explore dev-id=%d --> Succeeded.", dev_id);
        }
        return;
    }
    // A trap without a node names nothing to add; a node without a GUID
    // would match every node whose GUID is not known.
    if (node_guid.empty()) {
        IBSM_TRACE(NADD "no node-guid. Ignore.");
        return;
    }
    // The first subnet's set, whatever the trap's prefix: the next
    // exploration puts the node into its own subnet.
    std::map<std::string, SmDevice>& sm_nodes = subnet_sm_nodes.begin()->second;
    if (sm_nodes.count(node_guid) != 0) {
        IBSM_TRACE(NADD "node-guid=%s found. Do nothing.", node_guid.c_str());
        return;
    }
    IBSM_TRACE(NADD "node-guid=%s not found. Add it, reeval subnets, update TopoDB and refresh "
                    "GUI.",
               node_guid.c_str());
    SmDevice added;
    added.node_guid = node_guid;
    sm_nodes.emplace(node_guid, added);
    const int rc = updateSubnetAndNeighbor();
    IBSM_TRACE(NADD "updateSubnetAndNeighbor rc = %d", rc);
    writeAndRefresh({"", NADD "writeTopoDB rc = %d", NADD "auto refresh and done."});
}

void Qorntopod::ibsmPartitionMemberAdded(int trap_name, int dev_id, const std::string& box_loccode,
                                         const std::string& subnet_prefix,
                                         const std::string& node_guid,
                                         const std::string& port_pkeys,
                                         const std::string& partition_type, int port_num)
{
    IBSM_TRACE(PMA "trap-name=%d, dev_id=%d, loc-code=%s. Find port, if HCA add the partition.",
               trap_name, dev_id, box_loccode.c_str());
    IBSM_TRACE(PMA "prefix=%s, node-guid=%s, partition=%s, prt-type=%s port-num=%d.",
               subnet_prefix.c_str(), node_guid.c_str(), port_pkeys.c_str(),
               partition_type.c_str(), port_num);
    auto entry = dev_list.find(dev_id);
    if (entry == dev_list.end())
        return;
    const std::string dev_loc_code = entry->second.getLocationCode();
    if (dev_loc_code.empty())
        return;
    auto box = topo_devices.find(dev_loc_code);
    if (box == topo_devices.end()) {
        IBSM_TRACE(PMA "dev %s not found.", dev_loc_code.c_str());
        return;
    }
    auto node = box->second.box_nodes.find(node_guid);
    if (node == box->second.box_nodes.end()) {
        IBSM_TRACE(PMA "node %s not found.", node_guid.c_str());
        return;
    }
    auto port = node->second.ports.find(port_num);
    if (port == node->second.ports.end()) {
        IBSM_TRACE(PMA "port %d not found.", port_num);
        return;
    }
    // Shows with the next rewrite made for another reason.
    std::string& partitions = port->second.partitions;
    partitions = addSubStr(partitions, port_pkeys);
    IBSM_TRACE(PMA "port %d found. new partitions=%s", port_num, partitions.c_str());
}
