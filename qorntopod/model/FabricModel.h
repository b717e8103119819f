#ifndef FABRIC_MODEL_H
#define FABRIC_MODEL_H

// The model itself: the hub's device and peer-console lists and the boxes,
// subnets and subnet-manager nodes of the fabric, each by its key. The
// model's lookups, readers and writer work on these containers; nothing here
// locks (every caller holds the daemon's model lock). A base of TopoModel,
// so these stay its members.

#include "KelmInfo.h"
#include "NmDevice.h"
#include "TopoRecords.h"

#include <cstdint>
#include <map>
#include <string>

struct FabricModel {
    std::map<int, NmDevice> dev_list;                                   // by hub device id
    std::map<int, KelmInfo> sibling_kelms;                              // by console id
    std::map<std::string, TopoDevice> topo_devices;                     // by box location code
    std::map<int32_t, SmSubnet> sm_subnets;                             // by subnet index
    std::map<int32_t, std::map<std::string, SmDevice>> subnet_sm_nodes; // index -> GUID -> node
    std::map<std::string, std::string> node_location;                   // node GUID -> location
};

#endif
