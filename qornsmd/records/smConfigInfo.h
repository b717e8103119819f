#ifndef QORNSMD_SM_CONFIG_INFO_H
#define QORNSMD_SM_CONFIG_INFO_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the subnet-manager configuration table (1.3.6.1.3.117.1.1.1).
// The subnet manager's GUID, column 2, is held in the base guid, which clean
// leaves untouched.
class smConfigInfo : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 11;

    smConfigInfo();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when every read column but the SM key is set.
    eExploreState getExploreState() override;

    std::string dumpInfo() const;
    // The prefix as pairs joined by ':', a last blank kept.
    std::string getSubnetPrefix() const;
    int32_t getSmAdminStatus() const { return smConfigAdminStatus; }
    int32_t getSmOperStatus() const { return smConfigOperStatus; }
    int32_t getControlPriority() const { return smConfigPriority; }

    std::string smConfigSubnetPrefix;        // column 1, as printed
    std::string smConfigGUID;                // no column fills it
    int32_t smConfigPriority;                // column 3
    std::string smConfigSMKey;               // column 4
    int32_t smConfigAdminStatus;             // column 5
    int32_t smConfigOperStatus;              // column 6, an eSmMode value
    int32_t smConfigActCount;                // column 7
    bool smConfigStatus;                     // no column fills it
    int32_t smConfigSweepInterval;           // column 9
    int32_t smConfigResponseTimeout;         // column 10

protected:
    void clean() override;

private:
    static const columns::Column<smConfigInfo> COLUMNS[];
    std::string dumpLine(const char* prefix_label) const;
};

#endif
