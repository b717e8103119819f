#include "records/InterfaceInfo.h"

InterfaceInfo::InterfaceInfo() { clean(); }

void InterfaceInfo::clean()
{
    ifIndex = -1;
    ifAdminStatus = -1;
    first_found = false;
}

int InterfaceInfo::parseExploreReply(const variable_list&, bool) { return 0; }
