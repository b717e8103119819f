/*
 * Turns reply bindings of the interface-to-port table into a row that links an interface index to
 * a node GUID and a port. COLUMNS ties each column number to a field, parseExploreReply hands
 * bindings to readColumns with that table, and getExploreState judges from the fields' unset marks
 * whether the row is whole.
 */
#include "records/IfToPortMap.h"

#include <iostream>

namespace {

const oid IF_TO_PORT_TABLE[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6};
const oid IF_TO_PORT_ENTRY[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6, 1};
const columns::Layout LAYOUT = columns::layout(IF_TO_PORT_TABLE, IF_TO_PORT_ENTRY);
static_assert(sizeof IF_TO_PORT_ENTRY / sizeof(oid) + 1 == IfToPortMap::COLUMN_OID_LEN, "index position");

} // namespace

using columns::Source;
using C = columns::Of<IfToPortMap>;

const columns::Column<IfToPortMap> IfToPortMap::COLUMNS[] = {
    C::integer(1, &IfToPortMap::interfaceIndex),
    C::text(2, &IfToPortMap::guid, Source::OCTETS_HEX),
    C::integer(3, &IfToPortMap::portId),
};

IfToPortMap::IfToPortMap() { clean(); }

// The unset marks, -1 and empty text, must stay the ones checkSet's callers and getExploreState
// test for; an index of 0 counts as set.
void IfToPortMap::clean()
{
    interfaceIndex = -1;
    portId = -1;
    guid.clear();
    first_found = false;
}

int IfToPortMap::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState IfToPortMap::getExploreState()
{
    return interfaceIndex != -1 && !guid.empty() && portId != -1 ? COMPLETE : PARTIAL;
}

std::string IfToPortMap::dumpInfo() const
{
    return "ifindex =" + std::to_string(interfaceIndex) + ", node_guid=" + guid +
           ", port_id=" + std::to_string(portId) + "\n";
}

void IfToPortMap::dumpValues() { std::cout << dumpInfo(); }
