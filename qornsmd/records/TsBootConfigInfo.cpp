/*
 * Reads the switch's two boot configuration texts from the bindings of one walk step and tells how
 * much of them has arrived. The scalar table pairs each column number with a field,
 * scalars::readGroup fills the fields through it, and getExploreState judges by which of them are
 * still empty.
 */
#include "records/TsBootConfigInfo.h"

#include "records/Scalars.h"

#include <iostream>

namespace {

const oid bootConfig_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 3};
const oid bootConfigEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 3, 1, 1};
const columns::Layout LAYOUT = columns::layout(bootConfig_oid, bootConfigEntry_oid);

using S = scalars::Of<TsBootConfigInfo>;

const scalars::Scalar<TsBootConfigInfo> SCALARS[] = {
    S::text(2, &TsBootConfigInfo::bootConfigSwVer),
    S::text(3, &TsBootConfigInfo::bootConfigLastImageSource),
};

} // namespace

TsBootConfigInfo::TsBootConfigInfo() { clean(); }

void TsBootConfigInfo::clean()
{
    bootConfigSwVer.clear();
    bootConfigLastImageSource.clear();
    first_found = false;
}

int TsBootConfigInfo::parseExploreReply(const std::vector<variable_list>& vars)
{
    return scalars::readGroup(*this, LAYOUT, SCALARS, vars);
}

eExploreState TsBootConfigInfo::getExploreState()
{
    if (bootConfigSwVer.empty() && bootConfigLastImageSource.empty())
        return NO_EXP;
    // At least one text is set by now, so a version without an image source gives PARTIAL.
    return !bootConfigSwVer.empty() && !bootConfigLastImageSource.empty() ? COMPLETE : PARTIAL;
}

std::string TsBootConfigInfo::dumpInfo() const
{
    return "bootConfigSwVer=" + bootConfigSwVer + " bootConfigLastImageSource=" + bootConfigLastImageSource;
}

void TsBootConfigInfo::dumpValues() { std::cout << dumpInfo() << '\n'; }
