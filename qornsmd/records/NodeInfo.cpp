/*
 * Gathers the description of one node: its subnet prefix, GUID, type, port count and descriptive
 * texts. parseExploreReply fills the fields through COLUMNS, and the getters format or range-check
 * the stored values only when asked. The control priority does not come from the table and lives
 * outside this cycle of cleaning and filling.
 */
#include "records/NodeInfo.h"

#include "records/ValueText.h"

#include <iostream>

namespace {

const oid NODE_TABLE[] = {1, 3, 6, 1, 3, 117, 1, 2};
const oid NODE_ENTRY[] = {1, 3, 6, 1, 3, 117, 1, 2, 1, 1};
const columns::Layout LAYOUT = columns::layout(NODE_TABLE, NODE_ENTRY);
static_assert(sizeof NODE_ENTRY / sizeof(oid) + 1 == NodeInfo::COLUMN_OID_LEN, "index position");

} // namespace

using columns::Source;
using C = columns::Of<NodeInfo>;

// The numbers are the table's column numbers, not positions in this list, so gaps such as 2 to 5
// are columns that are not read.
const columns::Column<NodeInfo> NodeInfo::COLUMNS[] = {
    C::text(1, &NodeInfo::node_subnet_prefix, Source::OCTETS_HEX),
    C::text(2, &NodeInfo::guid, Source::OCTETS_HEX),
    C::integer(5, &NodeInfo::node_type),
    C::integer(6, &NodeInfo::node_num_ports),
    C::text(9, &NodeInfo::node_device_id),
    C::text(13, &NodeInfo::node_description),
    C::text(14, &NodeInfo::system_image_guid, Source::OCTETS_HEX),
};

NodeInfo::NodeInfo() { clean(); }

// control_priority is left alone, so a priority given through setNewPriority survives the reuse of
// the object for another row.
void NodeInfo::clean()
{
    node_subnet_prefix.clear();
    node_type = -1;
    node_num_ports = -1;
    node_device_id.clear();
    node_description.clear();
    system_image_guid.clear();
    guid.clear();
    first_found = false;
}

int NodeInfo::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState NodeInfo::getExploreState()
{
    // The device id, description and system image GUID are not tested, so a COMPLETE row may still
    // have them empty.
    const bool complete = !node_subnet_prefix.empty() && !guid.empty() && node_type != -1 && node_num_ports != -1;
    return complete ? COMPLETE : PARTIAL;
}

std::string NodeInfo::getSubnetPrefix() const { return valuetext::prefixText(node_subnet_prefix); }

std::string NodeInfo::getSystemImageGuid() const { return valuetext::guidText(system_image_guid); }

eNodeType NodeInfo::getNodeType() const
{
    return node_type >= HCA && node_type <= ERR ? static_cast<eNodeType>(node_type) : UNKNOWN;
}

std::string NodeInfo::dumpInfo() const
{
    return "subnet_prefix=" + node_subnet_prefix + ", node_guid=" + guid + ", node_type=" +
           std::to_string(node_type) + ", node_num_ports=" + std::to_string(node_num_ports) +
           ", node_device_id=" + node_device_id + ", node_description=" + node_description +
           ", system_image_guid=" + system_image_guid + "\n";
}

void NodeInfo::dumpValues() { std::cout << dumpInfo(); }
