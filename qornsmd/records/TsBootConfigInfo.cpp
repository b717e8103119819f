#include "records/TsBootConfigInfo.h"

TsBootConfigInfo::TsBootConfigInfo() { clean(); }

void TsBootConfigInfo::clean()
{
    bootConfigSwVer.clear();
    bootConfigLastImageSource.clear();
    first_found = false;
}

int TsBootConfigInfo::parseExploreReply(const std::vector<variable_list>&) { return 0; }
