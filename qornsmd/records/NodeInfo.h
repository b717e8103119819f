#ifndef QORNSMD_NODE_INFO_H
#define QORNSMD_NODE_INFO_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the node table (1.3.6.1.3.117.1.2). The node GUID, column 2,
// is held in the base guid.
class NodeInfo : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 11;

    NodeInfo();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when the prefix, GUID, type and port count are set.
    eExploreState getExploreState() override;

    // One line, ended by a line break.
    std::string dumpInfo() const;
    // The prefix as pairs joined by ':', a last blank kept.
    std::string getSubnetPrefix() const;
    std::string getSystemImageGuid() const;
    // 1 to 4 as they are; anything else UNKNOWN.
    eNodeType getNodeType() const;
    int32_t getNodeNumPorts() const { return node_num_ports; }
    int32_t getControlPriority() const { return control_priority; }
    void setNewPriority(int32_t priority) { control_priority = priority; }

    std::string node_subnet_prefix;        // column 1
    int32_t node_type;                     // column 5, eNodeType numbering
    int32_t node_num_ports;                // column 6
    std::string node_device_id;            // column 9
    std::string node_description;          // column 13
    std::string system_image_guid;         // column 14
    int32_t control_priority = -1;         // set only by setNewPriority
    int32_t subnet_index = -1;             // nothing sets it

protected:
    void clean() override;

private:
    static const columns::Column<NodeInfo> COLUMNS[];
};

#endif
