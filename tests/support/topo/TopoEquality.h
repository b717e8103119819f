#ifndef QORN_TEST_TOPO_EQUALITY_H
#define QORN_TEST_TOPO_EQUALITY_H

// Deep comparison of topology records and models for tests: operator== on
// every record, and the first difference as text ("" when equal), with the
// path of the field, for failure messages.

#include "TopoModel.h"

#include <map>
#include <string>

bool operator==(const PortTopo& a, const PortTopo& b);
bool operator==(const SmDevice& a, const SmDevice& b);
bool operator==(const SmSubnet& a, const SmSubnet& b);
bool operator==(const EnvInfo& a, const EnvInfo& b);
bool operator==(const FruInfo& a, const FruInfo& b);
bool operator==(const NodeTopo& a, const NodeTopo& b);
bool operator==(const TopoDevice& a, const TopoDevice& b);
inline bool operator!=(const PortTopo& a, const PortTopo& b) { return !(a == b); }
inline bool operator!=(const NodeTopo& a, const NodeTopo& b) { return !(a == b); }
inline bool operator!=(const TopoDevice& a, const TopoDevice& b) { return !(a == b); }

namespace qorntest {

std::string diffPort(const std::string& path, const PortTopo& a, const PortTopo& b);
std::string diffSmDevice(const std::string& path, const SmDevice& a, const SmDevice& b);
std::string diffNode(const std::string& path, const NodeTopo& a, const NodeTopo& b);
std::string diffBox(const std::string& path, const TopoDevice& a, const TopoDevice& b);
std::string diffDevice(const std::string& path, const NmDevice& a, const NmDevice& b);

// The parts of a model the exploration changes, copied for a later
// comparison.
struct ModelSnapshot {
    explicit ModelSnapshot(const TopoModel& m)
        : dev_list(m.dev_list), topo_devices(m.topo_devices), sm_subnets(m.sm_subnets),
          subnet_sm_nodes(m.subnet_sm_nodes), node_location(m.node_location)
    {
    }
    std::map<int, NmDevice> dev_list;
    std::map<std::string, TopoDevice> topo_devices;
    std::map<int32_t, SmSubnet> sm_subnets;
    std::map<int32_t, std::map<std::string, SmDevice>> subnet_sm_nodes;
    std::map<std::string, std::string> node_location;
};

// The first difference of the two, "" when they are deep-equal.
std::string diffModel(const ModelSnapshot& a, const ModelSnapshot& b);
inline std::string diffModel(const TopoModel& a, const TopoModel& b)
{
    return diffModel(ModelSnapshot(a), ModelSnapshot(b));
}

} // namespace qorntest

#endif
