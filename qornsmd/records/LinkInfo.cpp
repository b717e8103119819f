/*
 * Collects one link of the switch's link table, with the node, port and type at both ends, the
 * link's state and its active width. parseExploreReply fills the fields through COLUMNS, and
 * getExploreState reports the row whole once no field holds its unset mark. The GUIDs are stored
 * as converted text and formatted only when a getter asks for them.
 */
#include "records/LinkInfo.h"

#include "records/ValueText.h"

#include <iostream>

namespace {

const oid LINK_TABLE[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7};
const oid LINK_ENTRY[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1};
const columns::Layout LAYOUT = columns::layout(LINK_TABLE, LINK_ENTRY);
static_assert(sizeof LINK_ENTRY / sizeof(oid) + 1 == LinkInfo::COLUMN_OID_LEN, "index position");

} // namespace

using columns::Source;
using C = columns::Of<LinkInfo>;

// The prefix and both GUIDs are read from the raw octets in hexadecimal; the other columns go
// through the integer reader.
const columns::Column<LinkInfo> LinkInfo::COLUMNS[] = {
    C::text(1, &LinkInfo::SubnetPrefix, Source::OCTETS_HEX),
    C::text(2, &LinkInfo::LocalNodeGuid, Source::OCTETS_HEX),
    C::integer(3, &LinkInfo::LocalPortId),
    C::integer(4, &LinkInfo::LocalNodeType),
    C::text(5, &LinkInfo::RemoteNodeGuid, Source::OCTETS_HEX),
    C::integer(6, &LinkInfo::RemotePortId),
    C::integer(7, &LinkInfo::RemoteNodeType),
    C::integer(8, &LinkInfo::LinkState),
    C::integer(9, &LinkInfo::LinkWidthActive),
};

LinkInfo::LinkInfo() { clean(); }

// Also runs from the constructor, where the virtual call resolves to this class's own version, so
// a new row starts with every field unset.
void LinkInfo::clean()
{
    SubnetPrefix.clear();
    LocalNodeGuid.clear();
    LocalPortId = -1;
    LocalNodeType = -1;
    RemoteNodeGuid.clear();
    RemotePortId = -1;
    RemoteNodeType = -1;
    LinkState = -1;
    LinkWidthActive = -1;
    first_found = false;
}

int LinkInfo::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState LinkInfo::getExploreState()
{
    // A new column needs its unset mark in clean and its test here, or a row would count as
    // COMPLETE without it.
    const bool complete = !SubnetPrefix.empty() && !LocalNodeGuid.empty() && LocalPortId != -1 &&
                          LocalNodeType != -1 && !RemoteNodeGuid.empty() && RemotePortId != -1 &&
                          RemoteNodeType != -1 && LinkState != -1 && LinkWidthActive != -1;
    return complete ? COMPLETE : PARTIAL;
}

std::string LinkInfo::getLocalNodeGuid() const { return valuetext::guidText(LocalNodeGuid); }

std::string LinkInfo::getRemoteNodeGuid() const { return valuetext::guidText(RemoteNodeGuid); }

std::string LinkInfo::dumpInfo() const
{
    // Prints the GUIDs as stored, not in the form getLocalNodeGuid and getRemoteNodeGuid return.
    return "subnet_prefix=" + SubnetPrefix + ", local node GUID =" + LocalNodeGuid +
           ", LocalPortId=" + std::to_string(LocalPortId) + ",LocalNodeType =" + std::to_string(LocalNodeType) +
           ", RemoteNodeGuid=" + RemoteNodeGuid + ", RemotePortId=" + std::to_string(RemotePortId) +
           ", RemoteNodeType=" + std::to_string(RemoteNodeType) + ", LinkState=" + std::to_string(LinkState) +
           ", LinkWidthActive=" + std::to_string(LinkWidthActive) + "\n";
}

void LinkInfo::dumpValues() { std::cout << dumpInfo(); }
