#ifndef QORNSMD_TS_BOOT_CONFIG_INFO_H
#define QORNSMD_TS_BOOT_CONFIG_INFO_H

#include "records/TableInfo.h"

#include <string>
#include <vector>

// The boot configuration (1.3.6.1.4.1.6203.1.3).
class TsBootConfigInfo : public TableInfo {
public:
    TsBootConfigInfo();

    using TableInfo::parseExploreReply;
    // Reads the whole binding list of its walk step; the last matching binding wins.
    int parseExploreReply(const std::vector<variable_list>& explore_reply_vars);

    std::string bootConfigSwVer;                  // running software version
    std::string bootConfigLastImageSource;       

protected:
    void clean() override;
};

#endif
