#include "records/smConfigInfo.h"

smConfigInfo::smConfigInfo() { clean(); }

void smConfigInfo::clean()
{
    smConfigSubnetPrefix.clear();
    smConfigGUID.clear();
    smConfigPriority = -1;
    smConfigSMKey.clear();
    smConfigAdminStatus = -1;
    smConfigOperStatus = -1;
    smConfigActCount = -1;
    smConfigStatus = false;
    smConfigSweepInterval = -1;
    smConfigResponseTimeout = -1;
    first_found = false;
}

int smConfigInfo::parseExploreReply(const variable_list&, bool) { return 0; }
