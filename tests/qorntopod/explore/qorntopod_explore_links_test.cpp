// The local topology fill (logical nodes completed from their physical HCA,
// "-T1"/"-T2" port codes, nodes and ports into the box) and the neighbour
// pass (port location codes, links on both sides, subnet indexes and the
// subnet managers' port data).

#include "qorntopod_explore_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace exptest;

namespace {

const std::string CEC = "U1234.AB1.0000001";
const std::string ADAPTER = CEC + "-P1-C8";
const std::string LSW80 = "02:00:AA:00:01:01:00:80";
const std::string LSW81 = "02:00:AA:00:01:01:00:81";
const std::string LH = "02:00:AA:00:01:01:01:00";

struct Fill {
    std::map<std::string, NodeTopo> phys, lhcas, lsws;
    TopoDevice box;
    NodePortsMap ports;
    std::map<std::string, SmDevice> sm;
    int run(Rig& r)
    {
        return quietly(
            [&] { return r.m.fillLocalTopologyInDevice(phys, lhcas, lsws, box, ports, sm); });
    }
};

NodeTopo phca(const std::string& p1 = "", const std::string& p2 = "")
{
    NodeTopo n = node("", PHCA, ADAPTER);
    n.node_state = FUNCTIONAL;
    n.p1_replacedby_nodeguid = p1;
    n.p2_replacedby_nodeguid = p2;
    n.p1_connection_state = CONNECTED_TO_IB_SWITCH;
    n.p2_connection_state = NOT_CONNECTED;
    n.interface_type = FIBER;
    return n;
}

TopoDevice box(const std::string& loc, const std::string& type)
{
    TopoDevice b;
    b.box_loc_code = loc;
    b.box_type = type;
    return b;
}

} // namespace

TEST(ExploreFill, LogicalSwitchesStandForTheHcaPorts)
{
    Rig r;
    Fill f;
    f.phys[ADAPTER] = phca();
    f.lhcas[LH] = node(LH, LHCA, ADAPTER);
    // A colon GUID not beginning with '0' is still read as it stands.
    const std::string colon80 = "A1:00:AA:00:01:01:00:80";
    f.lsws[colon80] = node(colon80, LSW, ADAPTER);
    f.lsws[LSW81] = node(LSW81, LSW, ADAPTER);
    f.lsws["X"] = node("X", LSW, ADAPTER);                       // one character
    f.lsws["02:00:AA:00:01:01:00:82"] = node("02:00:AA:00:01:01:00:82", LSW, ADAPTER); // neither
    f.ports[colon80][1] = port(colon80, 1);
    f.ports[LSW81][1] = port(LSW81, 1);
    f.ports[LSW81][2] = port(LSW81, 2);
    EXPECT_EQ(f.run(r), 0);

    for (const std::string& g : {LH, colon80, LSW81}) {
        SCOPED_TRACE(g);
        const NodeTopo& n = f.box.box_nodes.at(g);
        EXPECT_EQ(n.p1_replacedby_nodeguid, colon80);
        EXPECT_EQ(n.p2_replacedby_nodeguid, LSW81);
        EXPECT_EQ(n.node_state, FUNCTIONAL);
        EXPECT_EQ(n.p1_connection_state, CONNECTED_TO_IB_SWITCH);
        EXPECT_EQ(n.p2_connection_state, NOT_CONNECTED);
        EXPECT_EQ(n.interface_type, FIBER);
    }
    EXPECT_EQ(f.box.box_nodes.at(colon80).ports.at(1).port_location_code, ADAPTER + "-T1");
    EXPECT_EQ(f.box.box_nodes.at(LSW81).ports.at(2).port_location_code, ADAPTER + "-T2");
    EXPECT_EQ(f.box.box_nodes.at(LSW81).ports.at(2).node_location_code, ADAPTER);
    // The physical ADAPTER never enters the box.
    EXPECT_EQ(f.box.box_nodes.size(), 5u);
    EXPECT_EQ(f.box.box_nodes.count(""), 0u);
}

TEST(ExploreFill, APhysicalHcaNamingBothGuidsIsTakenAsItIs)
{
    Rig r;
    Fill f;
    f.phys[ADAPTER] = phca(LSW81, LSW80);
    f.lhcas[LH] = node(LH, LHCA, ADAPTER);
    f.lsws[LSW80] = node(LSW80, LSW, ADAPTER);
    f.ports[LSW80][1] = port(LSW80, 1);
    EXPECT_EQ(f.run(r), 0);
    EXPECT_EQ(f.box.box_nodes.at(LH).p1_replacedby_nodeguid, LSW81);
    EXPECT_EQ(f.box.box_nodes.at(LH).p2_replacedby_nodeguid, LSW80);
    EXPECT_EQ(f.box.box_nodes.at(LSW80).ports.at(1).port_location_code, ADAPTER + "-T2");
    for (const std::string& t : r.texts())
        EXPECT_EQ(t.find("same location code for lsw node="), std::string::npos);
}

TEST(ExploreFill, NodesAndPortsIntoTheBox)
{
    Rig r;
    Fill f;
    f.phys[ADAPTER] = phca();
    f.phys[ADAPTER].node_guid = "02:00:AA:00:01:01:00:00";
    NodeTopo lone = node(LH, LHCA, CEC + "-P1-C9"); // no physical ADAPTER of its location
    lone.node_state = GUARDED;
    f.lhcas[LH] = lone;
    f.lsws[LSW80] = node(LSW80, LSW, ADAPTER);
    NodeTopo kept = node(LSW80, PSW, "elsewhere");
    f.box.box_nodes[LSW80] = kept;
    // A logical switch port facing a logical ADAPTER port that the payload has,
    // and one facing a port it has not.
    PortTopo a = port(LSW80, 2);
    a.nbr_node_type = LHCA;
    a.nbr_port_guid = "02:00:AA:00:01:01:01:01";
    PortTopo b = port(LSW80, 3);
    b.nbr_node_type = LHCA;
    b.nbr_port_guid = "02:00:AA:00:01:01:01:09";
    b.nbr_node_guid = "stale";
    f.ports[LSW80][2] = a;
    f.ports[LSW80][3] = b;
    PortTopo lp = port(LH, 1);
    lp.port_guid = "02:00:AA:00:01:01:01:01";
    f.ports[LH][1] = lp;
    f.ports["02:00:AA:00:01:01:00:00"][1] = port("02:00:AA:00:01:01:00:00", 1); // the PHCA's
    f.sm[LH] = smDevice(LH);
    EXPECT_EQ(f.run(r), 0);

    EXPECT_EQ(f.box.box_nodes.at(LH).node_state, GUARDED);
    EXPECT_EQ(f.box.box_nodes.at(LH).p1_replacedby_nodeguid, "");
    // An existing GUID keeps its node, and takes the ports.
    EXPECT_EQ(f.box.box_nodes.at(LSW80).node_type, PSW);
    EXPECT_EQ(f.box.box_nodes.at(LSW80).location_code, "elsewhere");
    EXPECT_EQ(f.box.box_nodes.at(LSW80).ports.size(), 2u);
    EXPECT_EQ(f.box.box_nodes.at(LSW80).ports.at(2).nbr_node_guid, "02:00:AA:00:01:01:01:01");
    EXPECT_EQ(f.box.box_nodes.at(LSW80).ports.at(3).nbr_node_guid, "");
    EXPECT_EQ(f.sm.at(LH).ports.size(), 1u);
    EXPECT_EQ(f.box.box_nodes.count("02:00:AA:00:01:01:00:00"), 0u);
    EXPECT_EQ(f.box.box_nodes.size(), 2u);
}

TEST(ExploreLinks, PortLocationCodes)
{
    struct Case {
        const char* name;
        std::string box_type;
        std::string node_loc;
        std::string port_loc; // before
        std::string want;
    } const cases[] = {
        {"switch: up to the first -C, slot, -T, port", "SW", "U1-P1-C5", "", "U1-P1-C3-T7"},
        {"switch node without -C: no slot", "SW", "U1-P1", "", "U1-P1-T7"},
        {"another box", "CEC", "U1-P1-C5", "", "U1-P1-C5-T#"},
        {"a code once set stays", "SW", "U1-P1-C5", "U1-P1-C5-T99", "U1-P1-C5-T99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        TopoDevice b = box("U1", c.box_type);
        NodeTopo n = node("G1", PSW, c.node_loc);
        PortTopo p = port("G1", 1);
        p.slotid = 3;
        p.portnum = 7;
        p.port_location_code = c.port_loc;
        n.ports[1] = p;
        b.box_nodes["G1"] = n;
        r.m.topo_devices["U1"] = b;
        EXPECT_EQ(r.links(), 0);
        const PortTopo& q = r.box("U1").box_nodes.at("G1").ports.at(1);
        EXPECT_EQ(q.port_location_code, c.want);
        if (c.port_loc.empty() && c.box_type == "SW") {
            EXPECT_EQ(q.node_location_code, c.node_loc);
        }
    }
}

// Both ends of a link name each other: index, slot, port number, node GUID
// and location code.
TEST(ExploreLinks, APhysicalSwitchPortLinksByIdentity)
{
    Rig r;
    TopoDevice a = box("U6193.120.AB12C1", "SW");
    NodeTopo na = node("GA", PSW, "U6193.120.AB12C1-P1-C1");
    PortTopo pa = port("GA", 1);
    pa.slotid = 1;
    pa.portnum = 1;
    pa.nbr_node_guid = "GB";
    pa.nbr_port_index = 2;
    pa.nbr_port_guid = "GB-port";
    pa.nbr_node_type = SW;
    na.ports[1] = pa;
    a.box_nodes["GA"] = na;
    TopoDevice b = box("U6193.120.AB12C2", "SW");
    NodeTopo nb = node("GB", PSW, "U6193.120.AB12C2-P1-C4");
    PortTopo pb = port("GB", 2);
    pb.slotid = 4;
    pb.portnum = 6;
    pb.port_location_code = "U6193.120.AB12C2-P1-C4-T6";
    nb.ports[2] = pb;
    b.box_nodes["GB"] = nb;
    r.m.topo_devices[a.box_loc_code] = a;
    r.m.topo_devices[b.box_loc_code] = b;
    EXPECT_EQ(r.links(), 0);

    const PortTopo& x = r.box(a.box_loc_code).box_nodes.at("GA").ports.at(1);
    const PortTopo& y = r.box(b.box_loc_code).box_nodes.at("GB").ports.at(2);
    EXPECT_EQ(x.nbr_location_code, "U6193.120.AB12C2-P1-C4-T6");
    EXPECT_EQ(x.nbr_node_guid, "GB");
    EXPECT_EQ(x.nbr_port_index, 2);
    EXPECT_EQ(x.nbr_slotid, 4);
    EXPECT_EQ(x.nbr_portnum, 6);
    EXPECT_EQ(y.nbr_location_code, "U6193.120.AB12C1-P1-C1-T1");
    EXPECT_EQ(y.nbr_node_guid, "GA");
    EXPECT_EQ(y.nbr_port_index, 1);
    EXPECT_EQ(y.nbr_slotid, 1);
    EXPECT_EQ(y.nbr_portnum, 1);
    // Neighbour types and port GUIDs are not the link's.
    EXPECT_EQ(x.nbr_port_guid, "GB-port");
    EXPECT_EQ(x.nbr_node_type, SW);
    EXPECT_EQ(y.nbr_port_guid, "");
    EXPECT_EQ(r.count("found nbr-loc-code=U6193.120.AB12C2-P1-C4-T6."), 1u);
}

// A logical switch's port names nobody; the switch port that names it
// completes the link from its side.
TEST(ExploreLinks, ALogicalSwitchPortLinksByReference)
{
    Rig r;
    TopoDevice c = box(CEC, "CEC");
    NodeTopo s = node(LSW80, LSW, ADAPTER);
    PortTopo ps = port(LSW80, 1);
    ps.port_location_code = ADAPTER + "-T1";
    s.ports[1] = ps;
    c.box_nodes[LSW80] = s;
    TopoDevice w = box("U6193.120.AB12C1", "SW");
    NodeTopo n = node("GA", PSW, "U6193.120.AB12C1-P1-C2");
    PortTopo pw = port("GA", 11);
    pw.slotid = 2;
    pw.portnum = 11;
    pw.port_location_code = "U6193.120.AB12C1-P1-C2-T11";
    pw.nbr_node_guid = LSW80;
    pw.nbr_port_index = 1;
    n.ports[11] = pw;
    // Linked already: keeps every neighbour field, although it names the
    // logical switch too.
    PortTopo done = port("GA", 12);
    done.port_location_code = "U6193.120.AB12C1-P1-C2-T12";
    done.nbr_node_guid = LSW80;
    done.nbr_port_index = 1;
    done.nbr_location_code = "somewhere";
    done.nbr_slotid = 77;
    n.ports[12] = done;
    w.box_nodes["GA"] = n;
    r.m.topo_devices[CEC] = c;
    r.m.topo_devices[w.box_loc_code] = w;
    EXPECT_EQ(r.links(), 0);

    const PortTopo& x = r.box(CEC).box_nodes.at(LSW80).ports.at(1);
    EXPECT_EQ(x.nbr_location_code, "U6193.120.AB12C1-P1-C2-T11");
    EXPECT_EQ(x.nbr_node_guid, "GA");
    EXPECT_EQ(x.nbr_port_index, 11);
    const PortTopo& y = r.box(w.box_loc_code).box_nodes.at("GA").ports.at(11);
    EXPECT_EQ(y.nbr_location_code, ADAPTER + "-T1");
    const PortTopo& z = r.box(w.box_loc_code).box_nodes.at("GA").ports.at(12);
    EXPECT_EQ(qorntest::diffPort("done", z, done), "");
}

// A neighbour found without location code leaves both ports alone: here the
// port the first one names is found, location-less, before it gets its code;
// and when its turn comes it links with an earlier port that names it.
TEST(ExploreLinks, ANeighbourWithoutLocationCodeChangesNeither)
{
    Rig r;
    TopoDevice b = box("U1", "SW");
    NodeTopo n1 = node("G1", PSW, "U1-P1-C1");
    PortTopo early = port("G1", 1); // names G3/1, linked already
    early.port_location_code = "U1-P1-C1-T1";
    early.nbr_node_guid = "G3";
    early.nbr_port_index = 1;
    early.nbr_location_code = "U1-P1-C3-T1";
    n1.ports[1] = early;
    NodeTopo n2 = node("G2", PSW, "U1-P1-C2");
    PortTopo seeker = port("G2", 1); // names G3/1 too
    seeker.nbr_node_guid = "G3";
    seeker.nbr_port_index = 1;
    n2.ports[1] = seeker;
    NodeTopo n3 = node("G3", LSW, "U1-P1-C3");
    n3.ports[1] = port("G3", 1);
    b.box_nodes["G1"] = n1;
    b.box_nodes["G2"] = n2;
    b.box_nodes["G3"] = n3;
    r.m.topo_devices["U1"] = b;
    EXPECT_EQ(r.links(), 0);
    const PortTopo& s = r.box("U1").box_nodes.at("G2").ports.at(1);
    EXPECT_EQ(s.nbr_location_code, "");
    EXPECT_EQ(s.nbr_slotid, 0);
    EXPECT_EQ(r.count("findPortByGuidAndPortInDevs( nbr_node_guid=G3, nbr_port_index=1) -> found=1"),
              1u);
    const PortTopo& g3 = r.box("U1").box_nodes.at("G3").ports.at(1);
    EXPECT_EQ(g3.nbr_location_code, "U1-P1-C1-T1");
}

// Subnet indexes: a logical ADAPTER port takes the subnet of the switch it faces
// in the neighbour pass, never from the box's own subnet-manager pass; a
// port's subnet-manager data comes from its subnet's record of its node.
TEST(ExploreLinks, SubnetsAndSubnetManagerData)
{
    Rig r;
    SmDevice sw = smDevice(LSW80, "sys-80");
    PortTopo smp = port(LSW80, 1);
    smp.width_enabled = 3;
    smp.partitions = "ff:ff";
    sw.ports[1] = smp;
    r.m.subnet_sm_nodes[2][LSW80] = sw;
    TopoDevice c = box(CEC, "CEC");
    NodeTopo lh = node(LH, LHCA, ADAPTER);
    PortTopo lp = port(LH, 1);
    lp.nbr_node_guid = LSW80;
    lp.subnet_index = 9;
    lh.ports[1] = lp;
    c.box_nodes[LH] = lh;
    NodeTopo s = node(LSW80, LSW, ADAPTER);
    PortTopo p1 = port(LSW80, 1);
    PortTopo p2 = port(LSW80, 2); // the record has no port 2
    p2.width_enabled = 1;
    s.ports[1] = p1;
    s.ports[2] = p2;
    c.box_nodes[LSW80] = s;

    EXPECT_EQ(quietly([&] { return r.m.updateSmInfoInDevice(c); }), 0);
    EXPECT_EQ(c.box_nodes.at(LH).ports.at(1).subnet_index, 9);
    EXPECT_EQ(c.box_nodes.at(LSW80).ports.at(2).subnet_index, 2);
    EXPECT_EQ(c.box_nodes.at(LSW80).system_image_guid, "sys-80");

    c.box_nodes.at(LSW80).sm_found_info = SmDevice();
    r.m.topo_devices[CEC] = c;
    EXPECT_EQ(r.links(), 0);
    const TopoDevice& after = r.box(CEC);
    EXPECT_EQ(after.box_nodes.at(LH).ports.at(1).subnet_index, 2);
    EXPECT_EQ(after.box_nodes.at(LSW80).ports.at(1).width_enabled, 3u);
    EXPECT_EQ(after.box_nodes.at(LSW80).ports.at(1).partitions, "ff:ff");
    EXPECT_EQ(after.box_nodes.at(LSW80).ports.at(2).width_enabled, 1u);
    EXPECT_EQ(after.box_nodes.at(LSW80).sm_found_info.system_image_guid, "sys-80");
}

// A second pass over a model it left changes nothing but what its subnet
// stages compute from the subnets again; codes and links stay as they are.
TEST(ExploreLinks, ASecondPassRedoesOnlyTheSubnetStages)
{
    Rig r;
    // Two switches: each cabled port names its peer, as replies give them.
    qorntest::TopoGenParams p;
    p.switches = 2;
    p.ports_per_switch = 24;
    p.servers = 2;
    qorntest::TopoFixture::generate(r.m, p);
    // Drop every neighbour location code and port code, so the first pass
    // makes them.
    for (auto& b : r.m.topo_devices)
        for (auto& n : b.second.box_nodes)
            for (auto& pt : n.second.ports) {
                pt.second.nbr_location_code.clear();
                pt.second.port_location_code.clear();
            }
    EXPECT_EQ(r.links(), 0);
    size_t linked = 0;
    for (const auto& b : r.m.topo_devices)
        for (const auto& n : b.second.box_nodes)
            for (const auto& pt : n.second.ports)
                linked += pt.second.nbr_location_code.empty() ? 0 : 1;
    EXPECT_GT(linked, 20u);

    const qorntest::ModelSnapshot once(r.m);
    EXPECT_EQ(r.links(), 0);
    EXPECT_EQ(qorntest::diffModel(once, qorntest::ModelSnapshot(r.m)), "");

    // Now the subnets change, and so do node location codes: only the
    // subnet stages follow.
    auto& set = r.m.subnet_sm_nodes.at(1);
    auto sw = set.begin();
    ASSERT_FALSE(sw->second.ports.empty());
    sw->second.ports.begin()->second.width_supported = 31;
    const std::string lsw = "02:00:2B:01:00:01:01:80";
    ASSERT_EQ(set.erase(lsw), 1u);
    for (auto& b : r.m.topo_devices)
        for (auto& n : b.second.box_nodes)
            n.second.location_code += "-moved";
    EXPECT_EQ(r.links(), 0);
    int changed_width = 0, lhca_subnet0 = 0;
    for (const auto& b : r.m.topo_devices)
        for (const auto& n : b.second.box_nodes)
            for (const auto& pt : n.second.ports) {
                const PortTopo& before =
                    once.topo_devices.at(b.first).box_nodes.at(n.first).ports.at(pt.first);
                EXPECT_EQ(pt.second.port_location_code, before.port_location_code);
                EXPECT_EQ(pt.second.nbr_location_code, before.nbr_location_code);
                EXPECT_EQ(pt.second.nbr_node_guid, before.nbr_node_guid);
                changed_width += pt.second.width_supported == 31 ? 1 : 0;
                if (n.second.node_type == LHCA && pt.second.nbr_node_guid == lsw)
                    lhca_subnet0 += pt.second.subnet_index == 0 ? 1 : 0;
            }
    EXPECT_EQ(changed_width, 1);
    EXPECT_GT(lhca_subnet0, 0);
}
