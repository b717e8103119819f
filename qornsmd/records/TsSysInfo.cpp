#include "records/TsSysInfo.h"

TsSysInfo::TsSysInfo() { clean(); }

void TsSysInfo::clean()
{
    sysUpTime = -1;
    sysName.clear();
    first_found = false;
}

int TsSysInfo::parseExploreReply(const std::vector<variable_list>&) { return 0; }
