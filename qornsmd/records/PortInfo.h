#ifndef QORNSMD_PORT_INFO_H
#define QORNSMD_PORT_INFO_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the port table (1.3.6.1.3.117.1.4). The GUID of the port's
// node, column 2, is held in the base guid. An explore fills port rows by
// index through the per-column operations, which store without the row
// protocol; so an explored port's PortSubnetPrefix stays empty.
class PortInfo : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 11;

    PortInfo();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when all eight read columns are set.
    eExploreState getExploreState() override;

    // Per-column operations: each stores a binding of its own column only,
    // overwriting the field.
    void parseNodeGuid(const variable_list& v);
    void parseIfIndex(const variable_list& v);
    void parseLinkwidthEnabled(const variable_list& v);
    void parseLinkwidthActive(const variable_list& v);
    void parseLinkwidthSupported(const variable_list& v);
    void parsePortState(const variable_list& v);
    void parsePortPhyState(const variable_list& v);

    // True for a binding of that column of the port table.
    static bool inColumn(const variable_list& v, oid column);
    static const oid NODE_GUID_COLUMN = 2;
    static const oid IF_INDEX_COLUMN = 3;
    static const oid LINK_WIDTH_ENABLED_COLUMN = 11;
    static const oid LINK_WIDTH_SUPPORTED_COLUMN = 12;
    static const oid LINK_WIDTH_ACTIVE_COLUMN = 13;
    static const oid STATE_COLUMN = 15;
    static const oid PHY_STATE_COLUMN = 16;

    std::string dumpInfo() const;
    // 1 to 4 as they are, 5 RESERVED_PORT_STATE; anything else NO_PORT_STATE_CHANGE.
    ePortState getPortState() const;
    // 1 to 7 as they are; anything else NO_PHYSICAL_STATE_CHANGE.
    ePortPhysicalState getPortPhyState() const;
    int32_t getIfIndex() const { return PortIfIndex; }
    int32_t getPortIfIndex() const { return PortIfIndex; }
    int32_t getLinkWidthSupported() const { return PortLinkWidthSupported; }
    int32_t getLinkWidthActive() const { return PortLinkWidthActive; }
    int32_t getLinkWidthEnabled() const { return PortLinkWidthEnabled; }

    std::string PortSubnetPrefix;          // column 1, read only by parseExploreReply
    int32_t PortIfIndex;                   // column 3: the port's index within its node
    int32_t PortState;                     // column 15
    int32_t PortPhyState;                  // column 16
    int32_t PortLinkWidthSupported;        // column 12
    int32_t PortLinkWidthActive;           // column 13
    int32_t PortLinkWidthEnabled;          // column 11

protected:
    void clean() override;

private:
    static const columns::Column<PortInfo> COLUMNS[];
    // Stores a binding of that column, whatever the field holds.
    void storeColumn(const variable_list& v, oid column);
};

#endif
