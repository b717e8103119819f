#include "records/smNetPartition.h"

smNetPartition::smNetPartition() { clean(); }

void smNetPartition::clean()
{
    subnetPrefix.clear();
    pKey.clear();
    partitionVec.clear();
    partitionVecSize = -1;
    partitionVecElementSize = -1;
    members.clear();
    first_found = false;
}

int smNetPartition::parseExploreReply(const variable_list&, bool) { return 0; }

void smNetPartition::buildMembers() {}
