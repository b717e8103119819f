#ifndef QORNSMD_TS_SYS_INFO_H
#define QORNSMD_TS_SYS_INFO_H

#include "records/TableInfo.h"

#include <cstdint>
#include <string>
#include <vector>

// The system group's up-time and name (1.3.6.1.2.1.1).
class TsSysInfo : public TableInfo {
public:
    TsSysInfo();

    using TableInfo::parseExploreReply;
    // Reads the whole binding list of its walk step; the last matching binding wins.
    int parseExploreReply(const std::vector<variable_list>& explore_reply_vars);

    int32_t sysUpTime;          // hundredths of a second
    std::string sysName;        // kept enclosed in double quotes

protected:
    void clean() override;
};

#endif
