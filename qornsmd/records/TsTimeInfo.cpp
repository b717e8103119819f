#include "records/TsTimeInfo.h"

TsTimeInfo::TsTimeInfo() { clean(); }

void TsTimeInfo::clean()
{
    sysNtpDate.clear();
    sysNtpTime.clear();
    first_found = false;
}

int TsTimeInfo::parseExploreReply(const std::vector<variable_list>&) { return 0; }
