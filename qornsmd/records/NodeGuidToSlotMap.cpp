/*
 * Records which slot holds a given node, from the switch's node-to-slot table. Bindings pass from
 * parseExploreReply to readColumns, which is given COLUMNS to match numbers with fields; the GUID
 * stays as converted text until getNodeGuid formats it.
 */
#include "records/NodeGuidToSlotMap.h"

#include "records/ValueText.h"

#include <iostream>

namespace {

const oid NODE_TO_SLOT_TABLE[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4};
const oid NODE_TO_SLOT_ENTRY[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4, 1};
const columns::Layout LAYOUT = columns::layout(NODE_TO_SLOT_TABLE, NODE_TO_SLOT_ENTRY);
static_assert(sizeof NODE_TO_SLOT_ENTRY / sizeof(oid) + 1 == NodeGuidToSlotMap::COLUMN_OID_LEN,
              "index position");

} // namespace

using columns::Source;
using C = columns::Of<NodeGuidToSlotMap>;

const columns::Column<NodeGuidToSlotMap> NodeGuidToSlotMap::COLUMNS[] = {
    C::text(1, &NodeGuidToSlotMap::node_guid, Source::OCTETS_HEX),
    C::integer(2, &NodeGuidToSlotMap::slot_id),
    C::integer(3, &NodeGuidToSlotMap::type),
};

NodeGuidToSlotMap::NodeGuidToSlotMap() { clean(); }

// Resetting first_found belongs with clearing the fields: left true, it would make checkSet answer
// 2 instead of 1 for the first set field of the next row.
void NodeGuidToSlotMap::clean()
{
    node_guid.clear();
    slot_id = -1;
    type = -1;
    first_found = false;
}

int NodeGuidToSlotMap::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState NodeGuidToSlotMap::getExploreState()
{
    // A slot or type of 0 counts as set; only -1 and an empty GUID keep the row PARTIAL.
    return !node_guid.empty() && slot_id != -1 && type != -1 ? COMPLETE : PARTIAL;
}

std::string NodeGuidToSlotMap::getNodeGuid() const { return valuetext::guidText(node_guid); }

std::string NodeGuidToSlotMap::dumpInfo() const
{
    return "node_guid=" + node_guid + ", slot_id=" + std::to_string(slot_id) + ", type=" + std::to_string(type) +
           "\n";
}

void NodeGuidToSlotMap::dumpValues() { std::cout << dumpInfo(); }
