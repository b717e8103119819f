#ifndef EXPLORE_WORK_H
#define EXPLORE_WORK_H

// The working records of one explore reply, shared by the reader
// (ExploreReader.cpp) and the box rebuild (BoxRebuild.cpp): made empty for
// every call and dropped at its end; the model keeps copies.

#include "TopoModel.h"

#include <cstdint>
#include <map>
#include <string>

struct TopoModel::ExploreWork {
    int dev_id = 0;
    // The device-list entry of dev_id, or null.
    NmDevice* entry = nullptr;
    TopoDevice topo_dev;
    SmSubnet dev_subnet;
    std::map<std::string, SmDevice> sm_nodes;
    std::map<std::string, NodeTopo> phys_hcas;
    std::map<std::string, NodeTopo> logical_hcas;
    std::map<std::string, NodeTopo> logical_sws;
    NodePortsMap node_ports;
    uint32_t p1_event_id = 0;
    uint32_t p2_event_id = 0;
};

#endif
