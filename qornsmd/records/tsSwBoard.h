#ifndef QORNSMD_TS_SW_BOARD_H
#define QORNSMD_TS_SW_BOARD_H

#include "records/TableInfo.h"

#include <cstdint>
#include <string>
#include <vector>

// The chassis backplane scalars (1.3.6.1.4.1.6203.1.2.13).
class tsSwBoard : public TableInfo {
public:
    tsSwBoard();
    void dumpValues() override;
    using TableInfo::parseExploreReply;
    // COMPLETE when the serial number, product name and FRU number are set.
    eExploreState getExploreState() override;

    // Reads the whole binding list of its walk step; the last matching
    // binding wins. Returns 0.
    int parseExploreReply(const std::vector<variable_list>& explore_reply_vars);

    std::string dumpInfo() const;
    std::string getProductName() const { return product_name; }
    std::string getSerialNum() const { return serial_num; }
    std::string getPcaSerialNum() const { return pca_serial_num; }
    std::string getPcaAssemblyNum() const { return pca_assembly_num; }
    std::string getFruNum() const { return fru_num; }
    uint64_t getChassisId() const { return chassis_id; }
    // The MAC's bytes joined by ':', nothing after the last.
    std::string getBaseMacAddr() const;

    std::string product_name;            // .1
    std::string serial_num;              // .2
    std::string pca_serial_num;          // .3: backplane assembly serial number
    std::string pca_assembly_num;        // .4: backplane assembly part number
    std::string fru_num;                 // .5
    // .6, read as hexadecimal from its decimal Counter64 text ("10" is 16):
    // the topology database keeps it as the chassis's identifier, so it stays
    // as it has always been read.
    uint64_t chassis_id;
    std::string base_mac_addr;           // .7: blank-separated hexadecimal bytes as read
    uint64_t chassis_guid;               // .8: decimal from the printed text's first character

protected:
    void clean() override;
};

#endif
