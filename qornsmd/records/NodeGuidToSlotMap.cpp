#include "records/NodeGuidToSlotMap.h"

NodeGuidToSlotMap::NodeGuidToSlotMap() { clean(); }

void NodeGuidToSlotMap::clean()
{
    node_guid.clear();
    slot_id = -1;
    type = -1;
    first_found = false;
}

int NodeGuidToSlotMap::parseExploreReply(const variable_list&, bool) { return 0; }
