/*
 * Holds an interface's index and administrative status as read from the interfaces table, and
 * turns the raw status number into an enumerator on request. Bindings enter through
 * parseExploreReply; clean puts both fields back to -1 before the object can take another row.
 */
#include "records/InterfaceInfo.h"

#include <iostream>

namespace {

const oid IF_TABLE[] = {1, 3, 6, 1, 2, 1, 2, 2};
const oid IF_ENTRY[] = {1, 3, 6, 1, 2, 1, 2, 2, 1};
const columns::Layout LAYOUT = columns::layout(IF_TABLE, IF_ENTRY);
// The entry has 9 sub-identifiers and the column is the tenth, so the row index starts at position
// 10.
static_assert(sizeof IF_ENTRY / sizeof(oid) + 1 == InterfaceInfo::COLUMN_OID_LEN, "index position");

} // namespace

using columns::Reader;
using C = columns::Of<InterfaceInfo>;

const columns::Column<InterfaceInfo> InterfaceInfo::COLUMNS[] = {
    C::integer(1, &InterfaceInfo::ifIndex),
    C::integer(7, &InterfaceInfo::ifAdminStatus, Reader::CONST),
};

InterfaceInfo::InterfaceInfo() { clean(); }

void InterfaceInfo::clean()
{
    ifIndex = -1;
    ifAdminStatus = -1;
    first_found = false;
}

int InterfaceInfo::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState InterfaceInfo::getExploreState()
{
    return ifIndex != -1 && ifAdminStatus != -1 ? COMPLETE : PARTIAL;
}

ePortAdminStatus InterfaceInfo::getAdminStatus() const
{
    // The range test guards the cast: 2 becomes ADMIN_DOWN, while 7 or the unset -1 gives
    // NO_PORT_ADMIN_STATE_CHANGE.
    return ifAdminStatus >= ADMIN_UP && ifAdminStatus <= ADMIN_TESTING ? static_cast<ePortAdminStatus>(ifAdminStatus)
                                                                       : NO_PORT_ADMIN_STATE_CHANGE;
}

std::string InterfaceInfo::dumpInfo() const
{
    return "ifindex =" + std::to_string(ifIndex) + ", ifAdminStatus=" + std::to_string(ifAdminStatus) + "\n";
}

void InterfaceInfo::dumpValues() { std::cout << dumpInfo(); }
