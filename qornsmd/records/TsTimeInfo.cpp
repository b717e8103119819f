/*
 * Reads the switch's clock date and time as two texts from the bindings of one walk step;
 * scalars::readGroup fills them by the scalar table, and the record is COMPLETE once neither is
 * empty.
 */
#include "records/TsTimeInfo.h"

#include "records/Scalars.h"

#include <iostream>

namespace {

const oid sysNtp_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4};
// The scalars lie directly under the group, so it stands for the entry as well.
const columns::Layout LAYOUT = columns::layout(sysNtp_oid, sysNtp_oid);

using S = scalars::Of<TsTimeInfo>;

const scalars::Scalar<TsTimeInfo> SCALARS[] = {
    S::text(1, &TsTimeInfo::sysNtpDate),
    S::text(2, &TsTimeInfo::sysNtpTime),
};

} // namespace

TsTimeInfo::TsTimeInfo() { clean(); }

void TsTimeInfo::clean()
{
    sysNtpDate.clear();
    sysNtpTime.clear();
    first_found = false;
}

int TsTimeInfo::parseExploreReply(const std::vector<variable_list>& vars)
{
    return scalars::readGroup(*this, LAYOUT, SCALARS, vars);
}

eExploreState TsTimeInfo::getExploreState()
{
    // With nothing read the answer is PARTIAL too, not NO_EXP.
    return !sysNtpDate.empty() && !sysNtpTime.empty() ? COMPLETE : PARTIAL;
}

std::string TsTimeInfo::dumpInfo() const { return "ntpDate=" + sysNtpDate + ", ntpTime=" + sysNtpTime; }

void TsTimeInfo::dumpValues() { std::cout << dumpInfo() << '\n'; }
