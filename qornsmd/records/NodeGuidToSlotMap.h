#ifndef QORNSMD_NODE_GUID_TO_SLOT_MAP_H
#define QORNSMD_NODE_GUID_TO_SLOT_MAP_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the switch's node-to-slot table (1.3.6.1.4.1.6203.1.4.4). The
// base guid is not used.
class NodeGuidToSlotMap : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 12;

    NodeGuidToSlotMap();
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;

    std::string node_guid;        // column 1, as printed
    int32_t slot_id;              // column 2: the slot that holds the node
    int32_t type;                 // column 3

protected:
    void clean() override;
};

#endif
