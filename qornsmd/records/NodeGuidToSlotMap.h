#ifndef QORNSMD_NODE_GUID_TO_SLOT_MAP_H
#define QORNSMD_NODE_GUID_TO_SLOT_MAP_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the switch's node-to-slot table (1.3.6.1.4.1.6203.1.4.4). The
// base guid is not used; clean leaves it untouched.
class NodeGuidToSlotMap : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 12;

    NodeGuidToSlotMap();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when the GUID, slot and type are set.
    eExploreState getExploreState() override;

    // One line, ended by a line break.
    std::string dumpInfo() const;
    std::string getNodeGuid() const;
    int32_t getSlotId() const { return slot_id; }
    // Always SW: the nodes of a switch's slots are its switch chips.
    eNodeType getType() const { return SW; }

    std::string node_guid;        // column 1, as printed
    int32_t slot_id;              // column 2: the slot that holds the node
    int32_t type;                 // column 3

protected:
    void clean() override;

private:
    static const columns::Column<NodeGuidToSlotMap> COLUMNS[];
};

#endif
