#ifndef QORNSMD_LINK_INFO_H
#define QORNSMD_LINK_INFO_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the switch's link table (1.3.6.1.4.1.6203.1.4.7). The base guid
// is not used; clean leaves it untouched.
class LinkInfo : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 12;

    LinkInfo();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when all nine fields are set.
    eExploreState getExploreState() override;

    // One line, ended by a line break.
    std::string dumpInfo() const;
    std::string getLocalNodeGuid() const;
    std::string getRemoteNodeGuid() const;
    int32_t getLocalPortId() const { return LocalPortId; }
    int32_t getRemotePortId() const { return RemotePortId; }

    std::string SubnetPrefix;          // column 1
    std::string LocalNodeGuid;         // column 2: the node at the link's local end
    int32_t LocalPortId;               // column 3
    int32_t LocalNodeType;             // column 4
    std::string RemoteNodeGuid;        // column 5: the node at the link's remote end
    int32_t RemotePortId;              // column 6
    int32_t RemoteNodeType;            // column 7
    int32_t LinkState;                 // column 8
    int32_t LinkWidthActive;           // column 9

protected:
    void clean() override;

private:
    static const columns::Column<LinkInfo> COLUMNS[];
};

#endif
