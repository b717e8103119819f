#ifndef QORNSMD_SM_NET_PARTITION_H
#define QORNSMD_SM_NET_PARTITION_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One member of a partition.
class partitionMember {
public:
    std::string getGuid() const { return guid; }
    int32_t getPortNum() const { return port_num; }
    int32_t getMemberType() const { return memberType; }
    void setGuid(const std::string& g) { guid = g; }
    void setPortNum(int32_t n) { port_num = n; }
    void setMemberType(int32_t t) { memberType = t; }

    std::string guid;       // the member port's node GUID, pairs joined by ':'
    int32_t port_num = 0;   // the ninth byte of its entry
    int32_t memberType = 0; // the tenth byte of its entry
};

// One row of the partition table (1.3.6.1.3.117.1.15), with the members
// decoded from its member vector.
class smNetPartition : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 11;

    smNetPartition();
    // Prints nothing: runs the member decoding of buildMembers.
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when the prefix, key, vector and both sizes are set.
    eExploreState getExploreState() override;

    // Appends the members decoded from the member vector's octets, without
    // emptying members first. With S the vector size and E the element size,
    // entry i begins at byte E * i: GUID bytes 0 to 7, port byte 8, type
    // byte 9. Nothing when E or S / E is not positive; decoding stops at the
    // first entry whose ten bytes are not all in the vector.
    void buildMembers();

    std::string dumpInfo() const;
    std::string getPartitionKey() const { return pKey; }
    std::vector<partitionMember> getMembers() const { return members; }

    std::string subnetPrefix;                    // column 1
    std::string pKey;                            // the partition key, from the column-2 binding's identifier
    int32_t partitionIndex = -1;                 // nothing sets it
    std::string partitionVec;                    // column 4: the member vector as printed, for the dump
    int32_t partitionVecSize;                    // column 5: its length in bytes
    int32_t partitionVecElementSize;             // column 6: the length of one entry
    std::vector<partitionMember> members;        // filled by buildMembers

protected:
    void clean() override;

private:
    static const columns::Column<smNetPartition> COLUMNS[];
    // Column 4's raw octets, stored with partitionVec: the printed form
    // breaks its lines and is cut short when long, so members are decoded
    // from these.
    std::string partitionOctets;
};

#endif
