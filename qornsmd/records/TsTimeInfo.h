#ifndef QORNSMD_TS_TIME_INFO_H
#define QORNSMD_TS_TIME_INFO_H

#include "records/TableInfo.h"

#include <cstdint>
#include <string>
#include <vector>

// The switch clock scalars (1.3.6.1.4.1.6203.1.1.4).
class TsTimeInfo : public TableInfo {
public:
    TsTimeInfo();
    void dumpValues() override;
    using TableInfo::parseExploreReply;
    // COMPLETE when the date and the time are set.
    eExploreState getExploreState() override;

    // Reads the whole binding list of its walk step; the last matching
    // binding wins. Returns 0.
    int parseExploreReply(const std::vector<variable_list>& explore_reply_vars);

    std::string dumpInfo() const;
    std::string getNtpDate() const { return sysNtpDate; }
    std::string getNtpTime() const { return sysNtpTime; }

    std::string sysNtpDate;        // .1
    std::string sysNtpTime;        // .2
    int32_t sysUpTime = -1;        // nothing fills or reads it; clean keeps it

protected:
    void clean() override;
};

#endif
