#include "records/IfToPortMap.h"

IfToPortMap::IfToPortMap() { clean(); }

void IfToPortMap::clean()
{
    interfaceIndex = -1;
    portId = -1;
    guid.clear();
    first_found = false;
}

int IfToPortMap::parseExploreReply(const variable_list&, bool) { return 0; }
