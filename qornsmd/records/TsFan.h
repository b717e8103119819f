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
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;

    int32_t fanId;                       // column 1
    int32_t moduleId = -1;               // not read from the switch: the reply writer sets it
    int32_t operStatus;                  // column 2
    std::string fruNum;                  // column 7
    std::string productSerialNum;        // column 4
    int32_t fanSpeed;                    // column 9
    int32_t postStatus;                  // column 10
    std::string postErrorCodes;          // column 12
    std::string fruError;                // column 13

protected:
    void clean() override;
};

#endif
