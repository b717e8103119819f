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
    void dumpValues() override;
    using TableInfo::parseExploreReply;
    // COMPLETE when the up-time and the name are set.
    eExploreState getExploreState() override;

    // Reads the whole binding list of its walk step; the last matching
    // binding wins. Returns 0.
    int parseExploreReply(const std::vector<variable_list>& explore_reply_vars);

    std::string dumpInfo() const;
    std::string getSysName() const { return sysName; }
    int32_t getSysUpTime() const { return sysUpTime; }

    int32_t sysUpTime;          // hundredths of a second
    // From the raw octets, after a first ": " when there is one, and kept
    // between double quotes (added unless it begins with one), so a name with
    // blanks travels as one value; an empty name is "\"\"".
    std::string sysName;

protected:
    void clean() override;
};

#endif
