// The node reader meets every device payload: whatever the bytes, it stays
// inside the payload, files only what its rules allow (no port without index
// or node GUID, no logical node without GUID, physical HCAs never in the
// box), and the fill and the subnet-manager pass that follow it on a
// scratch box keep those rules.

#include "TopoFuzz.h"
#include "TopoModel.h"

#include <cstdint>
#include <string>

using topofuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    topofuzz::quietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string p(reinterpret_cast<const char*>(data), size);
    TopoModel m(nullptr);
    std::map<std::string, NodeTopo> phys, lhcas, lsws;
    NodePortsMap ports;
    std::map<std::string, SmDevice> sm_nodes;
    uint32_t p1 = 0, p2 = 0;

    // A scratch box without location code, as the event handlers pass:
    // nothing may be noted in node_location.
    TopoDevice scratch;
    check(m.parseLocalTopologyPayload(p, phys, lhcas, lsws, scratch, ports, p1, p2) == 0);
    check(m.node_location.empty());

    TopoDevice box;
    box.box_loc_code = "U6193.120.AB12C1";
    box.box_type = "SW";
    phys.clear();
    lhcas.clear();
    lsws.clear();
    ports.clear();
    check(m.parseLocalTopologyPayload(p, phys, lhcas, lsws, box, ports, p1, p2) == 0);
    for (const auto& np : ports) {
        check(!np.first.empty());
        for (const auto& pt : np.second)
            check(pt.first != 0 && pt.second.index == pt.first && pt.second.node_guid == np.first);
    }
    for (const auto& n : lhcas)
        check(!n.first.empty() && n.second.node_type == LHCA);
    for (const auto& n : lsws)
        check(!n.first.empty() && n.second.node_type == LSW);
    for (const auto& n : phys)
        check(n.second.node_type == PHCA);
    for (const auto& n : box.box_nodes)
        check(n.second.node_type != PHCA && n.second.node_type != LHCA &&
              n.second.node_type != LSW && n.second.node_type != SW);
    for (const auto& nl : m.node_location)
        check(nl.second == box.box_loc_code);

    for (const auto& np : ports)
        sm_nodes[np.first].node_guid = np.first;
    check(m.fillLocalTopologyInDevice(phys, lhcas, lsws, box, ports, sm_nodes) == 0);
    for (const auto& n : box.box_nodes)
        check(n.second.node_type != PHCA);
    for (const auto& s : sm_nodes) {
        auto np = ports.find(s.first);
        check(np != ports.end() && s.second.ports.size() == np->second.size());
    }
    check(m.updateSmInfoInDevice(box) == 0);
    m.topo_devices[box.box_loc_code] = box;
    check(m.updateSubnetAndNeighbor() == 0);
    return 0;
}
