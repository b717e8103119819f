#ifndef QORNSMD_IF_TO_PORT_MAP_H
#define QORNSMD_IF_TO_PORT_MAP_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the switch's interface-to-port table (1.3.6.1.4.1.6203.1.4.6).
// The node GUID, column 2, is held in the base guid (getGuid formats it);
// nodeGuid is never filled.
class IfToPortMap : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 12;

    IfToPortMap();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when the interface index, GUID and port are set.
    eExploreState getExploreState() override;

    // One line, ended by a line break.
    std::string dumpInfo() const;
    int32_t getIfIndex() const { return interfaceIndex; }
    int32_t getPortId() const { return portId; }

    int32_t interfaceIndex;        // column 1: the ifIndex of the interfaces table
    std::string nodeGuid;          // nothing fills or reads it
    int32_t portId;                // column 3: the port number within the node

protected:
    void clean() override;

private:
    static const columns::Column<IfToPortMap> COLUMNS[];
};

#endif
