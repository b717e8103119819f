#ifndef QORNSMD_TS_FAN_H
#define QORNSMD_TS_FAN_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One fan of the switch's fan table (1.3.6.1.4.1.6203.1.2.2).
class TsFan : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 13;

    TsFan();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when the id, status and speed are set.
    eExploreState getExploreState() override;

    std::string dumpInfo() const;
    int32_t getFanId() const { return fanId; }
    int32_t getFanSpeed() const { return fanSpeed; }
    std::string getProductSerialNum() const { return productSerialNum; }
    std::string getFruNum() const { return fruNum; }
    std::string getPostErrorCodes() const { return postErrorCodes; }
    std::string getFruError() const { return fruError; }
    int32_t getModuleId() const { return moduleId; }
    void setModuleId(int32_t id) { moduleId = id; }
    // 2 UP, 3 DOWN, 4 FAILURE, anything else UNKNOWN.
    eEnvStatus getOperStatus() const;
    // 1 PASSED, 2 FAILED, anything else UNKNOWN.
    eEnvPostStatus getPostStatus() const;

    int32_t fanId;                       // column 1
    int32_t moduleId = -1;               // not read from the switch: the reply writer sets it; clean keeps it
    int32_t operStatus;                  // column 2
    std::string fruNum;                  // column 7
    std::string productSerialNum;        // column 4
    int32_t fanSpeed;                    // column 9
    int32_t postStatus;                  // column 10
    std::string postErrorCodes;          // column 12
    std::string fruError;                // column 13

protected:
    void clean() override;

private:
    static const columns::Column<TsFan> COLUMNS[];
};

#endif
