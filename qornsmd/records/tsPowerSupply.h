#ifndef QORNSMD_TS_POWER_SUPPLY_H
#define QORNSMD_TS_POWER_SUPPLY_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One power supply of the switch's power-supply table
// (1.3.6.1.4.1.6203.1.2.3).
class tsPowerSupply : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 13;

    tsPowerSupply();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when the id, type, voltage, status, product name, serial and
    // FRU number are set.
    eExploreState getExploreState() override;

    std::string dumpInfo() const;
    int32_t getPowerSupplyId() const { return powerSupplyId; }
    int32_t getPowerSupplyVoltage() const { return powerSupplyVoltage; }
    std::string getProductSerialNum() const { return powerSupplyProductSerialNum; }
    std::string getFruNum() const { return powerSupplyFruNum; }
    std::string getPostErrorCodes() const { return postErrorCodes; }
    std::string getFruError() const { return fruError; }
    // "unknown", "ac", "dc" for 1, 2, 3; "error" for anything else.
    std::string getPowerSupplyType() const;
    // 2 UP, 3 DOWN, 4 FAILURE, anything else UNKNOWN.
    eEnvStatus getPowerSupplyOperStatus() const;
    // 1 PASSED, 2 FAILED, anything else UNKNOWN.
    eEnvPostStatus getPostStatus() const;

    int32_t powerSupplyId;                          // column 1
    int32_t powerSupplyType;                        // column 2: 1 unknown, 2 ac, 3 dc
    int32_t powerSupplyOperStatus;                  // column 3
    std::string powerSupplyProductName;             // column 6
    std::string powerSupplyProductSerialNum;        // column 7
    std::string powerSupplyFruNum;                  // column 10
    int32_t powerSupplyVoltage;                     // column 5
    int32_t postStatus;                             // column 12
    std::string postErrorCodes;                     // column 14
    std::string fruError;                           // column 15

protected:
    void clean() override;

private:
    static const columns::Column<tsPowerSupply> COLUMNS[];
};

#endif
