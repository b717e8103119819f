#include "records/LinkInfo.h"

LinkInfo::LinkInfo() { clean(); }

void LinkInfo::clean()
{
    SubnetPrefix.clear();
    LocalNodeGuid.clear();
    LocalPortId = -1;
    LocalNodeType = -1;
    RemoteNodeGuid.clear();
    RemotePortId = -1;
    RemoteNodeType = -1;
    LinkState = -1;
    LinkWidthActive = -1;
    first_found = false;
}

int LinkInfo::parseExploreReply(const variable_list&, bool) { return 0; }
