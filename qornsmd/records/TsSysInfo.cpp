/*
 * Reads the switch's up-time and name from the bindings of one walk step, through a table of two
 * scalars that scalars::readGroup works by.
 */
#include "records/TsSysInfo.h"

#include "records/Scalars.h"

#include <iostream>

namespace {

const oid SYSTEM_GROUP_OID[] = {1, 3, 6, 1, 2, 1, 1};
// Scalars have no entry level below the group, so the same identifier serves as both table and
// entry.
const columns::Layout LAYOUT = columns::layout(SYSTEM_GROUP_OID, SYSTEM_GROUP_OID);

using scalars::Kind;
using S = scalars::Of<TsSysInfo>;

const scalars::Scalar<TsSysInfo> SCALARS[] = {
    S::integer(3, &TsSysInfo::sysUpTime, Kind::UP_TIME),
    S::text(5, &TsSysInfo::sysName, Kind::NAME),
};

} // namespace

TsSysInfo::TsSysInfo() { clean(); }

void TsSysInfo::clean()
{
    sysUpTime = -1;
    sysName.clear();
    first_found = false;
}

int TsSysInfo::parseExploreReply(const std::vector<variable_list>& vars)
{
    return scalars::readGroup(*this, LAYOUT, SCALARS, vars);
}

// An empty name that was read is stored as two quotes, so it counts as set.
eExploreState TsSysInfo::getExploreState() { return sysUpTime != -1 && !sysName.empty() ? COMPLETE : PARTIAL; }

std::string TsSysInfo::dumpInfo() const { return "sysUpTime=" + std::to_string(sysUpTime) + " sysName = " + sysName; }

void TsSysInfo::dumpValues() { std::cout << dumpInfo() << '\n'; }
