#ifndef QORNSMD_TS_BOOT_CONFIG_INFO_H
#define QORNSMD_TS_BOOT_CONFIG_INFO_H

#include "records/TableInfo.h"

#include <string>
#include <vector>

// The boot configuration (1.3.6.1.4.1.6203.1.3).
class TsBootConfigInfo : public TableInfo {
public:
    TsBootConfigInfo();
    void dumpValues() override;
    using TableInfo::parseExploreReply;
    // COMPLETE when both texts are set, NO_EXP when neither is, else PARTIAL.
    eExploreState getExploreState() override;

    // Reads the whole binding list of its walk step; the last matching
    // binding wins, so of two rows the second one's texts stay. Returns 0.
    int parseExploreReply(const std::vector<variable_list>& explore_reply_vars);

    std::string dumpInfo() const;
    std::string getBootConfigSwVer() const { return bootConfigSwVer; }
    std::string getBootConfigLastImageSource() const { return bootConfigLastImageSource; }

    std::string bootConfigSwVer;                  // column 2: the running software version
    std::string bootConfigLastImageSource;        // column 3

protected:
    void clean() override;
};

#endif
