// The box rebuild: the subnets a master's reply re-derives, the subnet
// index and subnet-manager data spread to its own and to other boxes' nodes,
// and the box record stored under its location code with the FRUs' earlier
// POST results.

#include "qorntopod_explore_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace exptest;

namespace {

const int DEV = 10006;
const std::string LOC = "U6193.120.AB12C2";
const std::string A = "02:00:1A:00:00:0C:01:00"; // the master's own chip
const std::string B1 = "02:00:1A:00:00:0B:01:00";
const std::string C = "02:00:1A:00:00:0D:01:00";
const std::string X = "02:00:1A:00:00:EE:00:01";
const std::string Y = "02:00:1A:00:00:EE:00:02";

// The reply of a master whose subnet manager sees the nodes given; its own
// chip is A.
B masterReply(const std::vector<std::string>& sm, const std::string& prefix = "fe80::1")
{
    B b = switchHead(LOC);
    b.open(G::BOXSM).text(K::SMGUID, A).text(K::SMLOCCODE, LOC).text(K::PREFIX, prefix)
        .num(K::MODE, MASTER).close();
    nodeGroup(b, A, LOC + "-P1-C1", SW);
    for (const std::string& g : sm)
        smNodeGroup(b, g);
    return b;
}

std::set<std::string> setOf(const std::map<std::string, SmDevice>& m)
{
    std::set<std::string> s;
    for (const auto& e : m)
        s.insert(e.first);
    return s;
}

using Sets = std::map<int32_t, std::set<std::string>>;

Sets sets(const TopoModel& m)
{
    Sets out;
    for (const auto& s : m.subnet_sm_nodes)
        out[s.first] = setOf(s.second);
    return out;
}

void preset(TopoModel& m, const Sets& s)
{
    for (const auto& e : s) {
        for (const std::string& g : e.second)
            m.subnet_sm_nodes[e.first][g] = smDevice(g);
        SmSubnet rec;
        rec.subnet_index = e.first;
        rec.subnet_prefix = "old:" + std::to_string(e.first);
        m.sm_subnets[e.first] = rec;
    }
}

} // namespace

TEST(ExploreRebuild, SubnetsOfAMasterReply)
{
    struct Case {
        const char* name;
        Sets before;
        std::vector<std::string> sm;
        Sets after;
        std::set<int32_t> records; // sm_subnets keys afterwards
        int32_t index;             // the master's subnet
    } const cases[] = {
        {"a first master gets subnet 1", {}, {A, B1}, {{1, {A, B1}}}, {1}, 1},
        {"the same master again keeps its index", {{1, {A, B1}}}, {A, C}, {{1, {A, C}}}, {1}, 1},
        {"a disjoint master leaves subnet 2 alone", {{1, {A, B1}}, {2, {X, Y}}}, {A, B1},
         {{1, {A, B1}}, {2, {X, Y}}}, {1, 2}, 1},
        {"an orphan goes and its subnet is reused", {{1, {A, B1, X}}}, {A, B1}, {{1, {A, B1}}}, {1}, 1},
        {"an orphan held by subnet 2 keeps subnet 1; the master takes the lowest free index",
         {{1, {A, X}}, {2, {X, Y}}}, {A}, {{1, {X}}, {2, {X, Y}}, {3, {A}}}, {1, 2, 3}, 3},
        {"of two subnets emptied in one walk the lower is reused, the higher removed",
         {{1, {A}}, {2, {B1}}, {4, {X}}}, {A, B1}, {{1, {A, B1}}, {4, {X}}}, {1, 4}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.device(DEV, LOC);
        preset(r.m, c.before);
        EXPECT_EQ(r.explore(DEV, masterReply(c.sm)), 0);
        EXPECT_EQ(sets(r.m), c.after);
        std::set<int32_t> records;
        for (const auto& s : r.m.sm_subnets)
            records.insert(s.first);
        EXPECT_EQ(records, c.records);
        // The master's record is replaced whole; the others stay.
        const SmSubnet& rec = r.m.sm_subnets.at(c.index);
        EXPECT_EQ(rec.subnet_index, c.index);
        EXPECT_EQ(rec.subnet_prefix, "fe80::1");
        EXPECT_EQ(rec.master_node_guid, A);
        for (const auto& s : r.m.sm_subnets)
            if (s.first != c.index) {
                EXPECT_EQ(s.second.subnet_prefix, "old:" + std::to_string(s.first));
            }
        EXPECT_EQ(r.box(LOC).box_nodes.at(A).sm_found_info.node_guid, A);
    }
}

// A record already under the index a new subnet takes stays as it was.
TEST(ExploreRebuild, ARecordUnderANewIndexStays)
{
    Rig r;
    r.device(DEV, LOC);
    SmSubnet stale;
    stale.subnet_index = 1;
    stale.subnet_prefix = "stale";
    r.m.sm_subnets[1] = stale;
    EXPECT_EQ(r.explore(DEV, masterReply({A})), 0);
    EXPECT_EQ(r.m.sm_subnets.at(1).subnet_prefix, "stale");
    EXPECT_EQ(setOf(r.m.subnet_sm_nodes.at(1)), std::set<std::string>{A});
    EXPECT_EQ(r.count("insert sm-nodes size=1 to new subnet-index=1"), 1u);
}

// The master's index reaches its own ports, except a logical HCA's whose
// neighbour the subnet manager does not report.
TEST(ExploreRebuild, OwnPortsTakeTheSubnet)
{
    Rig r;
    r.device(DEV, LOC);
    r.m.subnet_sm_nodes[1][X] = smDevice(X); // so the master's subnet is 2
    B b = masterReply({A, B1});
    b.open(G::NODE).text(K::NODEGUID, C).text(K::LOCCODE, LOC + "-P1-C9").num(K::TYPE, LHCA)
        .close();
    portGroup(b, C, 1, B1, 1, LSW); // faces a subnet-manager node
    portGroup(b, C, 2);             // faces none
    portGroup(b, A, 1);
    EXPECT_EQ(r.explore(DEV, b), 0);
    const TopoDevice& box = r.box(LOC);
    EXPECT_EQ(box.box_nodes.at(C).ports.at(1).subnet_index, 2);
    EXPECT_EQ(box.box_nodes.at(C).ports.at(2).subnet_index, 0);
    EXPECT_EQ(box.box_nodes.at(A).ports.at(1).subnet_index, 2);
}

TEST(ExploreRebuild, RemoteNodesTakeTheSubnetManagerData)
{
    Rig r;
    r.device(DEV, LOC);
    // B1's box is known without ports; C's with one port of its own.
    TopoDevice bb;
    bb.box_loc_code = "U6193.120.AB12C1";
    bb.box_type = "SW";
    bb.box_nodes[B1] = node(B1, PSW, "U6193.120.AB12C1-P1-C1");
    r.m.topo_devices[bb.box_loc_code] = bb;
    r.m.node_location[B1] = bb.box_loc_code;
    TopoDevice cb;
    cb.box_loc_code = "U6193.120.AB12C3";
    cb.box_type = "SW";
    NodeTopo cn = node(C, PSW, "U6193.120.AB12C3-P1-C1");
    PortTopo own = port(C, 1);
    own.port_state = DOWN;
    own.width_active = 1;
    own.port_location_code = "U6193.120.AB12C3-P1-C1-T1";
    cn.ports[1] = own;
    cb.box_nodes[C] = cn;
    r.m.topo_devices[cb.box_loc_code] = cb;
    r.m.node_location[C] = cb.box_loc_code;
    // A node noted under a box the model does not hold.
    r.m.node_location[X] = "U6193.120.GONE";

    B b = masterReply({A, B1, C, X});
    for (const std::string& g : {B1, C}) {
        for (uint16_t i : {1, 2}) {
            b.open(G::PORT).text(K::NODEGUID, g).num(K::INDEX, i).num(K::PORTSTATE, ACTIVE)
                .num(K::WIDTHACTIVE, 2).text(K::PARTITIONS, "ff:ff").close();
        }
    }
    EXPECT_EQ(r.explore(DEV, b), 0);

    const NodeTopo& nb = r.box(bb.box_loc_code).box_nodes.at(B1);
    ASSERT_EQ(nb.ports.size(), 2u);
    EXPECT_EQ(nb.ports.at(2).port_state, ACTIVE);
    EXPECT_EQ(nb.ports.at(2).subnet_index, 1);
    EXPECT_EQ(nb.sm_found_info.ports.size(), 2u);

    const NodeTopo& nc = r.box(cb.box_loc_code).box_nodes.at(C);
    ASSERT_EQ(nc.ports.size(), 1u);
    const PortTopo& p = nc.ports.at(1);
    EXPECT_EQ(p.port_state, DOWN); // kept
    EXPECT_EQ(p.width_active, 2u);
    EXPECT_EQ(p.partitions, "ff:ff");
    EXPECT_EQ(p.subnet_index, 1);
    EXPECT_EQ(nc.system_image_guid, C);
    EXPECT_EQ(r.count("remote device guid=" + X + " location=U6193.120.GONE not found."), 1u);
}

TEST(ExploreRebuild, ANameKeyedBoxMovesUnderItsLocationCode)
{
    Rig r;
    NmDevice& e = r.device(DEV);
    e.setLocationCode("\"sw-two\"");
    TopoDevice named;
    named.box_loc_code = "\"sw-two\"";
    named.box_name = "\"sw-two\"";
    FruInfo f;
    f.loc_code = LOC + "-P1-C1";
    f.post_status = ENV_POST_STATUS_FAILED;
    named.box_frus[f.loc_code] = f;
    r.m.topo_devices[named.box_loc_code] = named;

    B b = switchHead(LOC);
    b.text(K::BOXNAME, "sw-two");
    b.open(G::FRU).text(K::FRULOCCODE, LOC + "-P1-C1").num(K::POSTSTATUS, 2).close();
    EXPECT_EQ(r.explore(DEV, b), 0);
    EXPECT_EQ(r.m.topo_devices.count("\"sw-two\""), 0u);
    // No earlier POST result is carried from the name-keyed record.
    EXPECT_EQ(r.count("erase device by name=\"sw-two\" and insert device by loc-code=" + LOC + "."),
              1u);
    EXPECT_EQ(r.m.dev_list.at(DEV).getLocationCode(), LOC);
    ASSERT_EQ(r.events().size(), 1u);
}

TEST(ExploreRebuild, EarlierPostResultsByFruNumberAndType)
{
    Rig r;
    r.device(DEV, LOC);
    TopoDevice old;
    old.box_loc_code = LOC;
    old.box_type = "SW";
    for (auto fr : {std::make_pair("-P1-C1", ENV_POST_STATUS_FAILED),
                    std::make_pair("-P1-C2", ENV_POST_STATUS_PASSED)}) {
        FruInfo f;
        f.loc_code = LOC + fr.first;
        f.fru_num = "45Q2100";
        f.post_status = fr.second;
        old.box_frus[f.loc_code] = f;
    }
    r.m.topo_devices[LOC] = old;

    B b = switchHead(LOC);
    b.open(G::FRU).text(K::FRULOCCODE, LOC + "-P1-C5").text(K::FRUNUM, "45Q2100")
        .num(K::POSTSTATUS, 2).close();
    b.open(G::FRU).text(K::FRULOCCODE, LOC + "-P1-C6").text(K::FRUNUM, "45Q2100")
        .num(K::FRUTYPE, FAN_CARD).num(K::POSTSTATUS, 2).close();
    EXPECT_EQ(r.parse(DEV, b), 0);
    const auto& frus = r.box(LOC).box_frus;
    // Both earlier FRUs match the first: the later in location order wins.
    EXPECT_EQ(frus.at(LOC + "-P1-C5").last_post_status, ENV_POST_STATUS_PASSED);
    EXPECT_EQ(frus.at(LOC + "-P1-C6").last_post_status, ENV_POST_STATUS_UNKNOWN);
    EXPECT_EQ(r.count("POST: Saving current status: fru_num=45Q2100, fru_type=0, post_status=2, "
                      "last_post_status=1"),
              1u);
    EXPECT_EQ(r.count("POST: Could not find last status for fru: fru_num=45Q2100, fru_type=2, "
                      "post_status=2, last_post_status=0"),
              1u);
    EXPECT_EQ(frus.count(LOC + "-P1-C1"), 0u); // replaced whole
}

// A box that runs no master takes its nodes' data from the subnets already
// known: the first subnet holding a node gives it.
TEST(ExploreRebuild, ABoxWithoutSubnetManagerNodesTakesTheKnownSubnet)
{
    Rig r;
    r.device(DEV, LOC);
    for (int32_t s : {2, 5}) {
        SmDevice d = smDevice(A, "sysimage-" + std::to_string(s));
        PortTopo p = port(A, 1);
        p.width_active = static_cast<uint32_t>(s);
        p.partitions = "key-" + std::to_string(s);
        d.ports[1] = p;
        r.m.subnet_sm_nodes[s][A] = d;
    }
    B b = switchHead(LOC);
    nodeGroup(b, A, LOC + "-P1-C1", SW);
    nodeGroup(b, B1, LOC + "-P1-C2", SW);
    portGroup(b, A, 1);
    portGroup(b, B1, 1);
    EXPECT_EQ(r.explore(DEV, b), 0);
    const NodeTopo& n = r.box(LOC).box_nodes.at(A);
    EXPECT_EQ(n.system_image_guid, "sysimage-2");
    EXPECT_EQ(n.sm_found_info.system_image_guid, "sysimage-2");
    EXPECT_EQ(n.ports.at(1).subnet_index, 2);
    EXPECT_EQ(n.ports.at(1).width_active, 2u);
    EXPECT_EQ(n.ports.at(1).partitions, "key-2");
    // A switch node no subnet holds: subnet 0, its record untouched.
    const NodeTopo& m = r.box(LOC).box_nodes.at(B1);
    EXPECT_EQ(m.ports.at(1).subnet_index, 0);
    EXPECT_EQ(m.sm_found_info.node_guid, "");
}
