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
