#include "records/NodeInfo.h"

NodeInfo::NodeInfo() { clean(); }

void NodeInfo::clean()
{
    node_subnet_prefix.clear();
    node_type = -1;
    node_num_ports = -1;
    node_device_id.clear();
    node_description.clear();
    system_image_guid.clear();
    guid.clear();
    first_found = false;
}

int NodeInfo::parseExploreReply(const variable_list&, bool) { return 0; }
