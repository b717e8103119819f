#ifndef QORNSMD_INTERFACE_INFO_H
#define QORNSMD_INTERFACE_INFO_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the interfaces table (1.3.6.1.2.1.2.2): the interface index and
// the administrative status. The base guid is not used.
class InterfaceInfo : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 10;

    InterfaceInfo();
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;

    int32_t ifIndex;              // column 1
    int32_t ifAdminStatus;        // column 7: 1 up, 2 down, 3 testing, 0 any other value

protected:
    void clean() override;
};

#endif
