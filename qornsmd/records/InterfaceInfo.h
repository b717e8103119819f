#ifndef QORNSMD_INTERFACE_INFO_H
#define QORNSMD_INTERFACE_INFO_H

#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the interfaces table (1.3.6.1.2.1.2.2): the interface index and
// the administrative status. The base guid is not used; clean leaves it
// untouched.
class InterfaceInfo : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 10;

    InterfaceInfo();
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when both fields are set.
    eExploreState getExploreState() override;

    // One line, ended by a line break.
    std::string dumpInfo() const;
    int32_t getIfIndex() const { return ifIndex; }
    // 1, 2, 3 as ADMIN_UP, ADMIN_DOWN, ADMIN_TESTING; anything else
    // NO_PORT_ADMIN_STATE_CHANGE.
    ePortAdminStatus getAdminStatus() const;

    int32_t ifIndex;              // column 1
    int32_t ifAdminStatus;        // column 7: 1 up, 2 down, 3 testing, 0 any other value

protected:
    void clean() override;

private:
    static const columns::Column<InterfaceInfo> COLUMNS[];
};

#endif
