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
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;

    int32_t slotId;             // column 1
    int32_t sensorId;           // column 2
    int32_t operStatus;         // column 3
    int32_t temperature;        // column 4

protected:
    void clean() override;
};

#endif
