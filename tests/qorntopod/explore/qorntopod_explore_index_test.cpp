// The neighbour pass through its link index against the same pass through
// the plain walks of the model's lookups: on generated models full of what
// makes an index go wrong (one node GUID and index in several boxes, ports
// naming themselves, ports whose location code or link an earlier port's
// stages make before a later port looks it up), both give deep-equal models
// and the same trace lines.

#include "hexbytes.h"
#include "qorntopod_explore_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace exptest;

namespace {

class Lcg {
public:
    explicit Lcg(uint32_t seed) : s(seed * 2654435761u + 7u) {}
    uint32_t below(uint32_t n)
    {
        s = s * 1103515245u + 12345u;
        return ((s >> 8) & 0xFFFFFu) % n;
    }
    bool chance(uint32_t in) { return below(in) == 0; }

private:
    uint32_t s;
};

// A small pool of GUIDs and indexes, so that keys repeat across boxes.
std::string guid(Lcg& g) { return "02:00:1A:00:00:00:00:0" + std::to_string(g.below(6)); }

void generate(TopoModel& m, uint32_t seed)
{
    Lcg g(seed);
    const eNodeType types[] = {PSW, PSW, LSW, LHCA, SW, UNKNOWN};
    const int boxes = 2 + static_cast<int>(g.below(4));
    for (int b = 0; b < boxes; ++b) {
        TopoDevice box;
        box.box_loc_code = "U6193.120.AB000" + std::to_string(b);
        box.box_type = g.chance(3) ? "CEC" : "SW";
        const int nodes = 1 + static_cast<int>(g.below(3));
        for (int n = 0; n < nodes; ++n) {
            NodeTopo nd = node(guid(g), types[g.below(6)], box.box_loc_code + "-P1-C" +
                                                               std::to_string(n + 1));
            if (g.chance(5))
                nd.location_code = box.box_loc_code; // no "-C"
            const int ports = 1 + static_cast<int>(g.below(6));
            for (int p = 0; p < ports; ++p) {
                // A port's own GUID is mostly its node's, sometimes another
                // from the pool.
                PortTopo pt = port(g.chance(4) ? guid(g) : nd.node_guid,
                                   static_cast<uint16_t>(1 + g.below(3)));
                pt.slotid = static_cast<uint16_t>(g.below(4));
                pt.portnum = static_cast<uint16_t>(g.below(8));
                if (g.chance(3))
                    pt.port_location_code = nd.location_code + "-T" + std::to_string(p);
                const uint32_t nb = g.below(5);
                if (nb == 0) {
                    // Names itself.
                    pt.nbr_node_guid = pt.node_guid;
                    pt.nbr_port_index = pt.index;
                } else if (nb < 4) {
                    pt.nbr_node_guid = guid(g);
                    pt.nbr_port_index = static_cast<uint16_t>(1 + g.below(3));
                }
                if (g.chance(6))
                    pt.nbr_location_code = "linked-before";
                pt.subnet_index = static_cast<int32_t>(g.below(3));
                nd.ports[static_cast<int32_t>(p + 1)] = pt;
            }
            box.box_nodes[nd.node_guid] = nd;
        }
        m.topo_devices[box.box_loc_code] = box;
    }
    // Subnets holding some of the pool's GUIDs, with port data.
    for (int32_t s = 1; s <= 2; ++s)
        for (int k = 0; k < 3; ++k) {
            SmDevice d = smDevice(guid(g), "sys-" + std::to_string(s));
            PortTopo p = port(d.node_guid, static_cast<uint16_t>(1 + g.below(3)));
            p.width_active = static_cast<uint32_t>(s * 10 + k);
            p.partitions = "ff:0" + std::to_string(k);
            d.ports[p.index] = p;
            m.subnet_sm_nodes[s][d.node_guid] = d;
        }
}

// The trace lines of the pass without their time stamps.
std::vector<std::string> passLines(const Rig& r)
{
    std::vector<std::string> out;
    for (const auto& l : qorntest::traceLines(r.traceText()))
        out.push_back(l.method + " " + l.file + ":" + std::to_string(l.line) + " " + l.text);
    return out;
}

size_t links(const TopoModel& m)
{
    size_t n = 0;
    for (const auto& b : m.topo_devices)
        for (const auto& nd : b.second.box_nodes)
            for (const auto& p : nd.second.ports)
                n += p.second.nbr_location_code.empty() ||
                             p.second.nbr_location_code == "linked-before"
                         ? 0
                         : 1;
    return n;
}

} // namespace

TEST(ExploreLinkIndex, GivesWhatThePlainWalksGive)
{
    size_t total_links = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rig indexed;
        Rig plain;
        generate(indexed.m, seed);
        generate(plain.m, seed);
        indexed.m.use_link_index = true;
        plain.m.use_link_index = false;
        EXPECT_EQ(indexed.links(), 0);
        EXPECT_EQ(plain.links(), 0);
        ASSERT_EQ(qorntest::diffModel(indexed.m, plain.m), "");
        ASSERT_EQ(passLines(indexed), passLines(plain));
        total_links += links(plain.m);
    }
    // The models do link: the comparison is not between two untouched ones.
    EXPECT_GT(total_links, 400u);
}

// A whole explore road the same: the index is only ever a faster walk.
TEST(ExploreLinkIndex, ExploreRepliesGiveTheSameModel)
{
    Rig indexed;
    Rig plain;
    plain.m.use_link_index = false;
    for (Rig* r : {&indexed, &plain}) {
        r->device(10005);
        r->device(10006);
        EXPECT_EQ(r->explore(10005, hexbytes::fixture("explore/switch_standby.hex")), 0);
        EXPECT_EQ(r->explore(10006, hexbytes::fixture("explore/switch_master.hex")), 0);
        EXPECT_EQ(r->explore(10005, hexbytes::fixture("explore/switch_standby.hex")), 0);
    }
    EXPECT_EQ(qorntest::diffModel(indexed.m, plain.m), "");
    EXPECT_EQ(passLines(indexed), passLines(plain));
}

namespace {

// One box of the model changed as a reply or an event changes it: its ports
// dropped, added, or their neighbour fields and link reset; or the box
// removed, or a new one added.
// With only_removals, it only takes away: a box, ports, or links.
std::string changeABox(TopoModel& m, Lcg& g, int round, bool only_removals = false)
{
    auto it = m.topo_devices.begin();
    std::advance(it, g.below(static_cast<uint32_t>(m.topo_devices.size())));
    const std::string key = it->first;
    TopoDevice& box = it->second;
    switch (only_removals ? 2 * g.below(2) : g.below(5)) {
    case 0:
        if (m.topo_devices.size() > 1) {
            m.topo_devices.erase(it);
            return key;
        }
        break;
    case 1: {
        TopoDevice fresh;
        fresh.box_loc_code = "U6193.120.AB01" + std::to_string(round);
        fresh.box_type = "SW";
        NodeTopo nd = node(guid(g), PSW, fresh.box_loc_code + "-P1-C1");
        for (uint16_t p = 1; p <= 3; ++p) {
            PortTopo pt = port(nd.node_guid, p);
            pt.nbr_node_guid = guid(g);
            pt.nbr_port_index = static_cast<uint16_t>(1 + g.below(3));
            nd.ports[p] = pt;
        }
        fresh.box_nodes[nd.node_guid] = nd;
        m.topo_devices[fresh.box_loc_code] = fresh;
        return fresh.box_loc_code;
    }
    default:
        break;
    }
    for (auto& n : box.box_nodes) {
        auto& ports = n.second.ports;
        if (!ports.empty() && g.chance(3))
            ports.erase(ports.begin());
        for (auto& p : ports) {
            if (only_removals && g.chance(2)) {
                p.second.nbr_location_code.clear();
                p.second.nbr_node_guid.clear();
                p.second.nbr_port_index = 0;
            } else if (!only_removals && g.chance(2)) {
                p.second.nbr_location_code.clear();
                p.second.nbr_node_guid = g.chance(4) ? std::string() : guid(g);
                p.second.nbr_port_index = static_cast<uint16_t>(1 + g.below(3));
            }
        }
        if (!only_removals && g.chance(3)) {
            PortTopo pt = port(n.second.node_guid, static_cast<uint16_t>(4 + g.below(3)));
            pt.nbr_node_guid = guid(g);
            pt.nbr_port_index = static_cast<uint16_t>(1 + g.below(3));
            ports[pt.index] = pt;
        }
    }
    return key;
}

} // namespace

// The index kept from pass to pass, with the changed box named before each
// pass over it, answers what the plain walks answer: round after round of
// changed, removed and added boxes.
TEST(ExploreLinkIndex, AKeptIndexFollowsTheNamedBoxes)
{
    size_t total_links = 0;
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rig kept;
        Rig plain;
        generate(kept.m, seed);
        generate(plain.m, seed);
        plain.m.use_link_index = false;
        EXPECT_EQ(kept.links(), 0);
        EXPECT_EQ(plain.links(), 0);
        Lcg gk(seed + 1000);
        Lcg gp(seed + 1000);
        for (int round = 0; round < 8; ++round) {
            const std::string key = changeABox(kept.m, gk, round);
            ASSERT_EQ(changeABox(plain.m, gp, round), key);
            kept.m.linksChanged(key);
            quietly([&] { return kept.m.updateSubnetAndNeighbor(key); });
            quietly([&] { return plain.m.updateSubnetAndNeighbor(key); });
            ASSERT_EQ(qorntest::diffModel(kept.m, plain.m), "") << "round " << round;
        }
        ASSERT_EQ(passLines(kept), passLines(plain));
        total_links += links(plain.m);
    }
    EXPECT_GT(total_links, 200u);
}

// A box that lost a port, a link or itself without being named: the index
// never answers what is gone or no longer holds the key (each entry is
// checked against the model before it is answered), so a pass over another
// box gives what the plain walks give.
TEST(ExploreLinkIndex, AnUnnamedRemovalGivesNoStaleAnswer)
{
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rig kept;
        Rig plain;
        generate(kept.m, seed);
        generate(plain.m, seed);
        plain.m.use_link_index = false;
        kept.links();
        plain.links();
        Lcg gk(seed + 2000);
        Lcg gp(seed + 2000);
        for (int round = 0; round < 6; ++round) {
            const std::string changed = changeABox(kept.m, gk, round, true);
            ASSERT_EQ(changeABox(plain.m, gp, round, true), changed);
            // Every box but the changed one gets a pass.
            for (const auto& b : plain.m.topo_devices) {
                if (b.first == changed)
                    continue;
                quietly([&] { return kept.m.updateSubnetAndNeighbor(b.first); });
                quietly([&] { return plain.m.updateSubnetAndNeighbor(b.first); });
            }
            ASSERT_EQ(qorntest::diffModel(kept.m, plain.m), "") << "round " << round;
        }
    }
}
