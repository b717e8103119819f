#ifndef DEV_ASYNC_EVENT_H
#define DEV_ASYNC_EVENT_H

// What one device event says, as the device-event reader leaves it for the
// handlers: the values of its top-level keys, each at its default when the
// payload lacks it, and the scratch box its [NODE] and [PORT] groups fill.

#include "NmMsgEnums.h"
#include "TopoModel.h"
#include "TopoRecords.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

struct DevAsyncValues {
    int32_t event_type = NONE;
    int32_t event_id = 0;
    std::string eventID_str;
    int32_t trap_name = TRAP_NAME_UNKNOWN;
    std::string box_loccode; // LOCCODE and BOXLOCCODE alike
    std::string box_ip_addr;
    int32_t box_slot = -1;
    int32_t box_port = -1;   // INDEX, unsigned 16-bit when given
    std::string node_guid;
    std::string subnet_prefix;
    std::string port_pkeys;
    std::string partition_type;
    std::string port_gid;
    int32_t port_num = -1;
    std::string multicast_gid;
    std::string description;
    std::string cause;
    int32_t switch_id = -1;
    int32_t sensor_id = 0;
    std::string fru_type;
    std::string chassis_guid;
    std::string cec_name;
    bool name_new_val = false;
    int32_t cec_state = BOX_POWER_UNKNOWN;
    bool state_new_val = false;
    std::string lpar_name;
    int32_t lpar_id = 0;     // LPARID, unsigned 16-bit when given
};

// The groups of the event, parsed as an explore payload's would be.
struct DevAsyncScratch {
    std::map<std::string, NodeTopo> phys_hcas;
    std::map<std::string, NodeTopo> logical_hcas;
    std::map<std::string, NodeTopo> logical_sws;
    TopoDevice topo_dev;
    NodePortsMap node_ports;
    std::map<std::string, SmDevice> sm_nodes;
    uint32_t p1_event_id = 0;
    uint32_t p2_event_id = 0;
    // The physical HCAs (by location code) whose group gave IFTYPE.
    std::set<std::string> phca_iftype;
};

#endif
