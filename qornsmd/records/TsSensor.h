#ifndef QORNSMD_TS_SENSOR_H
#define QORNSMD_TS_SENSOR_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One temperature sensor of the switch's sensor table
// (1.3.6.1.4.1.6203.1.2.4).
class TsSensor : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 13;

    TsSensor();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when all four fields are set.
    eExploreState getExploreState() override;

    std::string dumpInfo() const;
    int32_t getSlotId() const { return slotId; }
    int32_t getSensorId() const { return sensorId; }
    int32_t getTemperature() const { return temperature; }
    // 2 UP, 3 DOWN, 4 FAILURE, anything else UNKNOWN.
    eEnvStatus getOperStatus() const;

    int32_t slotId;             // column 1
    int32_t sensorId;           // column 2
    int32_t operStatus;         // column 3
    int32_t temperature;        // column 4

protected:
    void clean() override;

private:
    static const columns::Column<TsSensor> COLUMNS[];
};

#endif
