/*
 * Holds the state and link widths of one port and can be filled in two ways. parseExploreReply
 * follows the row protocol, in which a set field is not overwritten; the per-column methods go
 * through storeColumn, which overwrites the field and leaves first_found as it was. Both use the
 * COLUMNS table, so a column is read and converted alike on either path.
 */
#include "records/PortInfo.h"

#include <iostream>

namespace {

const oid PORT_TABLE[] = {1, 3, 6, 1, 3, 117, 1, 4};
const oid PORT_ENTRY[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1};
const size_t PORT_ENTRY_LEN = sizeof PORT_ENTRY / sizeof PORT_ENTRY[0];
const columns::Layout LAYOUT = columns::layout(PORT_TABLE, PORT_ENTRY);
static_assert(PORT_ENTRY_LEN + 1 == PortInfo::COLUMN_OID_LEN, "index position");

} // namespace

using columns::Source;
using C = columns::Of<PortInfo>;

// The named columns are also what the per-column methods search for; removing one of these entries
// would make its method store nothing, without any error.
const columns::Column<PortInfo> PortInfo::COLUMNS[] = {
    C::text(1, &PortInfo::PortSubnetPrefix, Source::OCTETS_HEX),
    C::text(NODE_GUID_COLUMN, &PortInfo::guid, Source::OCTETS_HEX),
    C::integer(IF_INDEX_COLUMN, &PortInfo::PortIfIndex),
    C::integer(LINK_WIDTH_ENABLED_COLUMN, &PortInfo::PortLinkWidthEnabled),
    C::integer(LINK_WIDTH_SUPPORTED_COLUMN, &PortInfo::PortLinkWidthSupported),
    C::integer(LINK_WIDTH_ACTIVE_COLUMN, &PortInfo::PortLinkWidthActive),
    C::integer(STATE_COLUMN, &PortInfo::PortState),
    C::integer(PHY_STATE_COLUMN, &PortInfo::PortPhyState),
};

PortInfo::PortInfo() { clean(); }

void PortInfo::clean()
{
    PortSubnetPrefix.clear();
    PortIfIndex = -1;
    PortState = -1;
    PortPhyState = -1;
    PortLinkWidthSupported = -1;
    PortLinkWidthActive = -1;
    PortLinkWidthEnabled = -1;
    guid.clear();
    first_found = false;
}

int PortInfo::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState PortInfo::getExploreState()
{
    // No per-column method stores the prefix, so a port filled only through those methods stays
    // PARTIAL even when its other seven fields are set.
    const bool complete = !PortSubnetPrefix.empty() && !guid.empty() && PortIfIndex != -1 && PortState != -1 &&
                          PortPhyState != -1 && PortLinkWidthEnabled != -1 && PortLinkWidthSupported != -1 &&
                          PortLinkWidthActive != -1;
    return complete ? COMPLETE : PARTIAL;
}

bool PortInfo::inColumn(const variable_list& v, oid column)
{
    // The length test must come first: with a 10-number entry the column is name[10], which exists
    // only if the name has at least 11 sub-identifiers. A binding of the bare entry is therefore
    // refused.
    return v.name_length >= COLUMN_OID_LEN && bindings::hasPrefix(v, PORT_ENTRY, PORT_ENTRY_LEN) &&
           v.name[PORT_ENTRY_LEN] == column;
}

void PortInfo::storeColumn(const variable_list& v, oid column)
{
    // A binding of another column or table is dropped silently, so a caller can offer a binding
    // without checking it first.
    if (!inColumn(v, column))
        return;
    for (const columns::Column<PortInfo>& c : COLUMNS)
        if (c.number == column) {
            // storeField is called directly instead of readField, so a later reply replaces an
            // earlier value; an exception binding still leaves the field unchanged.
            storeField(columns::field(*this, c), v);
            return;
        }
}

void PortInfo::parseNodeGuid(const variable_list& v) { storeColumn(v, NODE_GUID_COLUMN); }

void PortInfo::parseIfIndex(const variable_list& v) { storeColumn(v, IF_INDEX_COLUMN); }

void PortInfo::parseLinkwidthEnabled(const variable_list& v) { storeColumn(v, LINK_WIDTH_ENABLED_COLUMN); }

void PortInfo::parseLinkwidthActive(const variable_list& v) { storeColumn(v, LINK_WIDTH_ACTIVE_COLUMN); }

void PortInfo::parseLinkwidthSupported(const variable_list& v) { storeColumn(v, LINK_WIDTH_SUPPORTED_COLUMN); }

void PortInfo::parsePortState(const variable_list& v) { storeColumn(v, STATE_COLUMN); }

void PortInfo::parsePortPhyState(const variable_list& v) { storeColumn(v, PHY_STATE_COLUMN); }

ePortState PortInfo::getPortState() const
{
    if (PortState >= DOWN && PortState <= ACTIVE)
        return static_cast<ePortState>(PortState);
    // 5 goes out as RESERVED_PORT_STATE, not ACTIVE_DEFER, as explore
    // replies have always carried it.
    return PortState == 5 ? RESERVED_PORT_STATE : NO_PORT_STATE_CHANGE;
}

ePortPhysicalState PortInfo::getPortPhyState() const
{
    // The unset -1 falls outside the range and gives NO_PHYSICAL_STATE_CHANGE, the same answer as
    // for an unknown number.
    return PortPhyState >= SLEEP && PortPhyState <= RESERVED_PHYSICAL_STATE
               ? static_cast<ePortPhysicalState>(PortPhyState)
               : NO_PHYSICAL_STATE_CHANGE;
}

std::string PortInfo::dumpInfo() const
{
    // Unlike the dumps of the other rows, this text has no line break at its end; dumpValues adds
    // it. The link widths are not printed.
    return "port subnet_prefix=" + PortSubnetPrefix + ", port_guid=" + guid + ", port_if_index=" +
           std::to_string(PortIfIndex) + ", port state=" + std::to_string(PortState) +
           ", port physical state=" + std::to_string(PortPhyState);
}

void PortInfo::dumpValues() { std::cout << dumpInfo() << '\n'; }
