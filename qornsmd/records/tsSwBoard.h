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

    using TableInfo::parseExploreReply;
    // Reads the whole binding list of its walk step; the last matching binding wins.
    int parseExploreReply(const std::vector<variable_list>& explore_reply_vars);

    std::string product_name;            // .1
    std::string serial_num;              // .2
    std::string pca_serial_num;          // .3: backplane assembly serial number
    std::string pca_assembly_num;        // .4: backplane assembly part number
    std::string fru_num;                 // .5
    uint64_t chassis_id;                 // .6
    std::string base_mac_addr;           // .7: blank-separated hexadecimal bytes as read
    uint64_t chassis_guid;               // .8

protected:
    void clean() override;
};

#endif
