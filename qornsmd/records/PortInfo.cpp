#include "records/PortInfo.h"

#include "records/Bindings.h"

namespace {

// 1.3.6.1.3.117.1.4.1.1: the port table's entry; a column follows.
const oid PORT_ENTRY_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1};
const size_t PORT_ENTRY_LEN = sizeof PORT_ENTRY_OID / sizeof PORT_ENTRY_OID[0];
const size_t PRINT_BUF = 256;

} // namespace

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

int PortInfo::parseExploreReply(const variable_list&, bool) { return 0; }

bool PortInfo::inColumn(const variable_list& v, oid column)
{
    return v.name_length >= COLUMN_OID_LEN && bindings::hasPrefix(v, PORT_ENTRY_OID, PORT_ENTRY_LEN) &&
           v.name[PORT_ENTRY_LEN] == column;
}

void PortInfo::storeInt(const variable_list& v, oid column, int32_t& field)
{
    char buf[PRINT_BUF];
    if (inColumn(v, column))
        readValueInt(field, bindings::printValue(buf, sizeof buf, v));
}

void PortInfo::parseNodeGuid(const variable_list& v)
{
    char buf[PRINT_BUF];
    if (inColumn(v, NODE_GUID_COLUMN))
        readValueStr(guid, bindings::printValue(buf, sizeof buf, v));
}

void PortInfo::parseIfIndex(const variable_list& v) { storeInt(v, IF_INDEX_COLUMN, PortIfIndex); }

void PortInfo::parseLinkwidthEnabled(const variable_list& v)
{
    storeInt(v, LINK_WIDTH_ENABLED_COLUMN, PortLinkWidthEnabled);
}

void PortInfo::parseLinkwidthActive(const variable_list& v)
{
    storeInt(v, LINK_WIDTH_ACTIVE_COLUMN, PortLinkWidthActive);
}

void PortInfo::parseLinkwidthSupported(const variable_list& v)
{
    storeInt(v, LINK_WIDTH_SUPPORTED_COLUMN, PortLinkWidthSupported);
}

void PortInfo::parsePortState(const variable_list& v) { storeInt(v, STATE_COLUMN, PortState); }

void PortInfo::parsePortPhyState(const variable_list& v) { storeInt(v, PHY_STATE_COLUMN, PortPhyState); }
