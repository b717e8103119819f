#ifndef QORN_TEST_SYNTHETIC_RESULTS_H
#define QORN_TEST_SYNTHETIC_RESULTS_H

// Explore results built in-process, for the reply writer's tests and
// benchmarks: records with their GUIDs set as the records store them, a
// small master subnet and synthetic subnets of any number of ports.

#include "explore/SessionResult.h"

#include <cstdio>
#include <string>

namespace qorntest {
namespace results {

const char CHIP_GUID[] = "00:05:AD:00:00:00:0B:01";
const char HCA_GUID[] = "02:00:AA:00:01:01:01:00";
const char GHOST_GUID[] = "02:00:AA:00:09:09:09:00";

// A row with its GUID as the record stores it.
template <class R>
R withGuid(R row, const std::string& g)
{
    struct Setter : R {
        void set(const std::string& s) { this->guid = s; }
    };
    Setter s;
    static_cast<R&>(s) = row;
    s.set(g);
    return static_cast<R&>(s);
}

inline smConfigInfo smRow(int32_t status, const std::string& guid, int32_t priority)
{
    smConfigInfo sm = withGuid(smConfigInfo(), guid);
    sm.smConfigOperStatus = status;
    sm.smConfigAdminStatus = 1;
    sm.smConfigPriority = priority;
    sm.smConfigSubnetPrefix = "FE 80 00 00 00 00 00 01 ";
    return sm;
}

inline PortInfo portRow(const std::string& guid, int32_t index)
{
    PortInfo p = withGuid(PortInfo(), guid);
    p.PortIfIndex = index;
    p.PortPhyState = 5;
    p.PortState = 4;
    p.PortLinkWidthEnabled = 3;
    p.PortLinkWidthActive = 2;
    p.PortLinkWidthSupported = 3;
    return p;
}

inline LinkInfo linkRow(const std::string& local, int32_t lport, const std::string& remote, int32_t rport)
{
    LinkInfo l;
    l.LocalNodeGuid = local;
    l.LocalPortId = lport;
    l.RemoteNodeGuid = remote;
    l.RemotePortId = rport;
    return l;
}

inline partitionMember member(const std::string& guid, int32_t port, int32_t type)
{
    partitionMember m;
    m.guid = guid;
    m.port_num = port;
    m.memberType = type;
    return m;
}

inline NodeInfo nodeRow(const std::string& guid, int32_t type, int32_t ports)
{
    NodeInfo n = withGuid(NodeInfo(), guid);
    n.node_type = type;
    n.node_num_ports = ports;
    n.system_image_guid = guid;
    return n;
}

inline IfToPortMap mapRow(const std::string& guid, int32_t port, int32_t if_index)
{
    IfToPortMap m = withGuid(IfToPortMap(), guid);
    m.portId = port;
    m.interfaceIndex = if_index;
    return m;
}

// A master whose subnet holds one chip (CHIP_GUID, slot 1) and one HCA_GUID, with a
// link to a node the subnet does not list (GHOST_GUID).
inline SessionResult subnet()
{
    SessionResult r;
    r.chassis.product_name = "6193-270";
    r.chassis.serial_num = "SN";
    r.sms = {smRow(3, CHIP_GUID, 15)};
    NodeGuidToSlotMap slot;
    slot.node_guid = CHIP_GUID;
    slot.slot_id = 1;
    r.nodeguid_to_slot_map = {slot};
    r.nodes = {nodeRow(CHIP_GUID, 2, 36), nodeRow(HCA_GUID, HCA, 2)};
    // Later rows for the same key lose to the first.
    r.if_to_port_map = {mapRow(CHIP_GUID, 1, 0x85), mapRow(CHIP_GUID, 2, 0), mapRow(GHOST_GUID, 9, 0xC7),
                        mapRow(CHIP_GUID, 1, 0x99)};
    InterfaceInfo down;
    down.ifIndex = 0x85;
    down.ifAdminStatus = 2;
    InterfaceInfo up = down;
    up.ifAdminStatus = 1;
    r.interfaces = {down, up};
    r.ports = {portRow(CHIP_GUID, 1), portRow(CHIP_GUID, 2), portRow(CHIP_GUID, 3), portRow(HCA_GUID, 1)};
    r.links = {linkRow(CHIP_GUID, 1, HCA_GUID, 1), linkRow(HCA_GUID, 1, CHIP_GUID, 1),
               linkRow(CHIP_GUID, 1, GHOST_GUID, 9)};
    smNetPartition all;
    all.pKey = "7f:ff";
    all.members = {member(CHIP_GUID, 1, 1), member(CHIP_GUID, 1, 2), member(HCA_GUID, 1, 1)};
    smNetPartition other;
    other.pKey = "0x8001";
    other.members = {member(CHIP_GUID, 1, 1), member(CHIP_GUID, 1, 2)};
    r.partitions = {all, other};
    return r;
}

// A master with `ports` ports over chips of 36 ports and as many HCAs, the
// chips cabled to the HCAs and to each other, every port in a partition or
// two; shuffled enough that first-match rules matter.
inline SessionResult syntheticSubnet(int ports)
{
    SessionResult r = subnet();
    r.ports.clear();
    r.links.clear();
    r.if_to_port_map.clear();
    r.interfaces.clear();
    r.nodes.clear();
    r.partitions.clear();
    auto guidOf = [](int kind, int n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s:00:%02X:%02X:%02X", kind == 0 ? "00:05:AD:00" : "02:00:AA:00",
                      (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
        return std::string(buf);
    };
    const int chips = (ports / 2 + 35) / 36;
    smNetPartition a, b;
    a.pKey = "7f:ff";
    b.pKey = "00:05";
    for (int c = 0; c < chips; ++c)
        r.nodes.push_back(nodeRow(guidOf(0, c), 2, 36));
    for (int i = 0; i < ports / 2; ++i) {
        const std::string chip = guidOf(0, i / 36);
        const std::string hca = guidOf(1, i);
        const int cport = i % 36 + 1;
        if (i % 7 != 0)
            r.nodes.push_back(nodeRow(hca, 1, 1));
        r.ports.push_back(portRow(chip, cport));
        r.ports.push_back(portRow(hca, 1));
        if (i % 5 != 0)
            r.if_to_port_map.push_back(mapRow(chip, cport, (i / 36 + 1) * 64 + cport));
        if (i % 11 == 0)
            r.if_to_port_map.push_back(mapRow(hca, 1, 0));
        InterfaceInfo itf;
        itf.ifIndex = (i / 36 + 1) * 64 + cport;
        itf.ifAdminStatus = i % 3 + 1;
        r.interfaces.push_back(itf);
        r.links.push_back(linkRow(chip, cport, hca, 1));
        r.links.push_back(linkRow(hca, 1, chip, cport));
        if (i % 4 == 0)
            r.links.push_back(linkRow(chip, cport, guidOf(0, (i / 36 + 1) % chips), 70000 + cport));
        a.members.push_back(member(hca, 1, i % 2 + 1));
        if (i % 3 == 0) {
            b.members.push_back(member(chip, cport, 1));
            b.members.push_back(member(hca, 1, 2));
        }
    }
    r.partitions = {a, b};
    return r;
}

} // namespace results
} // namespace qorntest

#endif
