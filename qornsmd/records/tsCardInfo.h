#ifndef QORNSMD_TS_CARD_INFO_H
#define QORNSMD_TS_CARD_INFO_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One card slot of the switch's card table (1.3.6.1.4.1.6203.1.2.5). Its GUID
// is a field of its own; the base guid stays empty.
class tsCardInfo : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 13;

    tsCardInfo();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when the slot, both types, the GUID and the FRU number are set.
    eExploreState getExploreState() override;

    std::string dumpInfo() const;
    int32_t getSlotId() const { return slotId; }
    std::string getProductSerialNum() const { return productSerialNum; }
    std::string getFruNum() const { return fruNum; }
    std::string getPostErrorCodes() const { return postErrorCodes; }
    std::string getFruError() const { return fruError; }
    // 1 PASSED, 2 FAILED, anything else UNKNOWN.
    eEnvPostStatus getPostStatus() const;

    int32_t slotId;                      // column 1
    int32_t adminType;                   // column 2: configured card type
    int32_t operType;                    // column 3: detected card type
    std::string guid;                    // column 9
    int32_t bootStatus;                  // column 16
    std::string productName;             // column 10
    std::string productSerialNum;        // column 11
    std::string fruNum;                  // column 14
    int32_t postStatus;                  // column 17: power-on self-test result as read
    std::string postErrorCodes;          // column 19
    std::string fruError;                // column 20

protected:
    void clean() override;

private:
    static const columns::Column<tsCardInfo> COLUMNS[];
};

#endif
