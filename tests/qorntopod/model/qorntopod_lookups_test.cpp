// Lookups over the topology model, on one fixture: two switch boxes whose
// PSW ports share a location code and a GUID, a server with a logical switch
// and a logical HCA, subnets 1 and 2.
#include "NmTrace.h"
#include "ScratchRoot.h"
#include "TopoFixture.h"
#include "TopoModel.h"
#include "TopoTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using qorntest::ScratchRoot;
using qorntest::TopoFixture;

const std::string A = TopoFixture::SW_A;
const std::string B = TopoFixture::SW_B;
const std::string CEC = TopoFixture::CEC_1;

class TopoLookups : public ::testing::Test {
protected:
    TopoLookups() : trace(root.at("/var/ufra/qorn/NmTrace.Topod")), m(&trace)
    {
        TopoFixture::lookups(m);
    }

    std::string traceText() { return qorntest::readFile(trace.getTraceFileName()); }

    // "box/node/index" of a port of the model, "null" for none.
    std::string where(const PortTopo* p)
    {
        if (p == nullptr)
            return "null";
        for (auto& b : m.topo_devices)
            for (auto& n : b.second.box_nodes)
                for (auto& pp : n.second.ports)
                    if (&pp.second == p)
                        return b.first + "/" + n.first + "/" + std::to_string(pp.first);
        return "outside the model";
    }
    std::string where(const NodeTopo* node)
    {
        if (node == nullptr)
            return "null";
        for (auto& b : m.topo_devices)
            for (auto& n : b.second.box_nodes)
                if (&n.second == node)
                    return b.first + "/" + n.first;
        return "outside the model";
    }

    PortTopo& portAt(const std::string& box, const std::string& node, int index)
    {
        return m.topo_devices.at(box).box_nodes.at(node).ports.at(index);
    }

    ScratchRoot root;
    NmTrace trace;
    TopoModel m;
};

TEST_F(TopoLookups, TieBreaksAndMisses)
{
    const std::string ga = TopoFixture::GUID_A;
    const std::string gb = TopoFixture::GUID_B;
    const std::string lsw = TopoFixture::GUID_LSW;
    const std::string shared = TopoFixture::SHARED_PORT_LOC;
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    };
    auto byLoc = [&](const std::string& loc) {
        PortTopo* p = reinterpret_cast<PortTopo*>(1);
        NodeTopo* n = reinterpret_cast<NodeTopo*>(1);
        const bool found = m.findPortByLocCode(loc, p, n);
        return std::string(found ? "true " : "false ") + where(p) + " " + where(n);
    };
    auto byGuid = [&](const std::string& guid, int index) {
        PortTopo* p = reinterpret_cast<PortTopo*>(1);
        const int rc = m.findPortByGuidAndPortInDevs(guid, index, p);
        return std::to_string(rc) + " " + where(p);
    };
    auto byNbr = [&](const std::string& guid, int index) {
        PortTopo* p = reinterpret_cast<PortTopo*>(1);
        const int rc = m.findNeighborByGuidAndPortInDevs(guid, index, p);
        return std::to_string(rc) + " " + where(p);
    };
    auto subnet = [&](const std::string& guid) {
        SmDevice out;
        out.node_guid = "untouched";
        const int32_t s = m.findSubnetByGuidInSubnets(guid, out);
        return std::to_string(s) + " " + out.node_guid;
    };
    const std::vector<Case> cases = {
        // Last match: box B's copy, after box A's port, both traced.
        {"findPortByLocCode shared", [&] { return byLoc(shared); },
         "true " + B + "/" + gb + "/1 " + B + "/" + gb},
        // LSW rule: T1 is port 1 of the node its port 1 stands for; the
        // logical HCA at the same code and LSW port 2 at T1 do not answer.
        {"findPortByLocCode T1", [&] { return byLoc(CEC + "-P1-C3-T1"); },
         "true " + CEC + "/" + lsw + "/1 " + CEC + "/" + lsw},
        {"findPortByLocCode T2", [&] { return byLoc(CEC + "-P1-C3-T2"); },
         "true " + CEC + "/" + lsw + "/3 " + CEC + "/" + lsw},
        {"findPortByLocCode no -T", [&] { return byLoc(CEC + "-P1-C3"); }, "false null null"},
        {"findPortByLocCode unknown", [&] { return byLoc("U9999.XYZ.0000000-P1-C1-T1"); },
         "false null null"},
        // First match: box A's port, before box B's copy.
        {"findPortByGuidAndPortInDevs", [&] { return byGuid(ga, 1); }, "1 " + A + "/" + ga + "/1"},
        {"findPortByGuidAndPortInDevs other", [&] { return byGuid(gb, 5); },
         "1 " + B + "/" + gb + "/5"},
        {"findPortByGuidAndPortInDevs miss", [&] { return byGuid(ga, 9); }, "0 null"},
        {"findNeighborByGuidAndPortInDevs", [&] { return byNbr(lsw, 1); },
         "1 " + A + "/" + ga + "/1"},
        {"findNeighborByGuidAndPortInDevs link", [&] { return byNbr(gb, 2); },
         "1 " + A + "/" + ga + "/2"},
        {"findNeighborByGuidAndPortInDevs miss", [&] { return byNbr(lsw, 2); }, "0 null"},
        // Lowest subnet index; out untouched on a miss.
        {"findSubnetByGuidInSubnets both", [&] { return subnet(ga); }, "1 " + ga},
        {"findSubnetByGuidInSubnets second", [&] { return subnet(gb); }, "2 " + gb},
        {"findSubnetByGuidInSubnets miss", [&] { return subnet(TopoFixture::GUID_LHCA); },
         "0 untouched"},
        // Box part before "-C"; the first of two entries for one box.
        {"mapLocCodeToId port", [&] { return std::to_string(m.mapLocCodeToId(shared)); },
         "10000"},
        {"mapLocCodeToId box", [&] { return std::to_string(m.mapLocCodeToId(CEC)); }, "10001"},
        {"mapLocCodeToId other box", [&] { return std::to_string(m.mapLocCodeToId(B + "-P1-C3")); },
         "10003"},
        {"mapLocCodeToId miss",
         [&] { return std::to_string(m.mapLocCodeToId("U9999.XYZ.0000000-P1-C3")); }, "-1"},
        // Last match: box B's port 5 after box A's port 2.
        {"mapPortGuidToIndex",
         [&] { return std::to_string(m.mapPortGuidToIndex(7, TopoFixture::SHARED_PORT_GUID)); },
         "5"},
        {"mapPortGuidToIndex miss",
         [&] { return std::to_string(m.mapPortGuidToIndex(1, "02:00:1A:00:00:EE:EE:EE")); }, "-1"},
        {"mapPortGuidToNodeGuid",
         [&] { return m.mapPortGuidToNodeGuid(7, TopoFixture::SHARED_PORT_GUID); },
         gb + std::string(1, '\0')},
        {"mapPortGuidToNodeGuid miss",
         [&] { return m.mapPortGuidToNodeGuid(1, "02:00:1A:00:00:EE:EE:EE"); }, ""},
        {"findNodeLocCodeByGuidInDevs", [&] { return m.findNodeLocCodeByGuidInDevs(lsw); },
         CEC + "-P1-C3"},
        {"findNodeLocCodeByGuidInDevs miss",
         [&] { return m.findNodeLocCodeByGuidInDevs("02:00:1A:00:00:EE:EE:EE"); }, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.what;

    const std::string t = traceText();
    const std::string found_shared = "Found PSW node_guid=" + ga + ", loc_code=" + shared +
                                     ", port_index=1, nbr_loc_code=" + CEC + "-P1-C3-T1\n";
    size_t at = t.find(found_shared);
    ASSERT_NE(at, std::string::npos) << t;
    EXPECT_NE(t.find(found_shared, at + 1), std::string::npos) << "one line per hit";
    EXPECT_NE(t.find("Found T1 node_guid=" + lsw + ", loc_code=" + CEC +
                     "-P1-C3-T1, port_index=1, port_id=1, nbr_loc_code=" + shared + "\n"),
              std::string::npos);
    EXPECT_NE(t.find("Found T2 node_guid=" + lsw + ", loc_code=" + CEC +
                     "-P1-C3-T2, port_index=3, port_id=2, nbr_loc_code=\n"),
              std::string::npos)
        << "an empty neighbour code is traced as it stands";
    EXPECT_NE(t.find("found node-guid=" + ga + " in subnet=1."), std::string::npos);
    EXPECT_NE(t.find("found node-guid=" + gb + " in subnet=2."), std::string::npos);
}

TEST(TopoLookupsSubnets, NextAvailableIndex)
{
    struct Case {
        std::map<int32_t, int> sets; // subnet index -> number of nodes
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {{{1, 2}, {2, 1}}, 3}, {{}, 1}, {{{1, 0}}, 1}, {{{2, 1}}, 1},
        {{{1, 1}, {2, 0}, {3, 1}}, 2}, {{{1, 1}, {3, 1}}, 2},
    };
    TopoModel m(nullptr);
    for (const Case& c : cases) {
        m.subnet_sm_nodes.clear();
        std::string shown;
        for (const auto& s : c.sets) {
            auto& set = m.subnet_sm_nodes[s.first];
            for (int i = 0; i < s.second; ++i)
                set["02:00:1A:00:00:00:00:0" + std::to_string(i)] = SmDevice();
            shown += std::to_string(s.first) + ":" + std::to_string(s.second) + " ";
        }
        EXPECT_EQ(m.findNextAvailSubnetIndex(), c.expected) << "sets " << shown;
    }
}

TEST_F(TopoLookups, PortGuidInParsedPorts)
{
    std::map<std::string, std::map<int32_t, PortTopo>> parsed;
    parsed["02:00:1A:00:00:01:00:80"][1].port_guid = "02:00:1A:00:00:01:00:81";
    parsed["02:00:1A:00:00:01:00:80"][2].port_guid = "02:00:1A:00:00:01:00:82";
    EXPECT_EQ(m.findPortGuidInPorts("02:00:1A:00:00:01:00:82", parsed), "02:00:1A:00:00:01:00:82");
    EXPECT_EQ(m.findPortGuidInPorts("02:00:1A:00:00:01:00:8", parsed), "");
    EXPECT_EQ(m.findPortGuidInPorts("02:00:1A:00:00:01:00:82", {}), "");
}

// Location codes from requests, including ones no writer makes: the number
// after "-T" is read within 31 bits, never thrown over, "none" otherwise.
// The boxes sit under their enclosure part: the text before "-C" ("...-P1")
// names none, the text before "-P" does.
TEST_F(TopoLookups, NeighbourLocationCode)
{
    struct Case {
        std::string code;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // The logical HCA sorts first at that location but its neighbour is
        // in no box: the walk goes on to the logical switch.
        {CEC + "-P1-C3-T1", A + "-P1-C3-T1"},
        {A + "-P1-C3-T2", B + "-P1-C3-T2"},
        {A + "-P1-C3-T1x", CEC + "-P1-C3-T1"}, // the number at the start
        {A + "-P1-C3-T3", ""},                 // neighbour GUID no box knows
        {A + "-P1-C3-T9", ""},                 // no such port
        {A + "-P1-C3", ""},
        {A + "-P1-C3-T", ""},
        {A + "-P1-C3-T0", ""},
        {A + "-P1-C3-Tx", ""},
        {A + "-P1-C3-T99999999999", ""},
        {A + "-P1-C3-T2147483648", ""},
        {A + "-P1-C3-T-3", ""},
        {"U9999.XYZ.0000000-P1-C3-T1", ""},
        {"-C3-T1", ""},
        {"-T1", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string got = "threw";
        EXPECT_NO_THROW(got = qorntest::quietly([&] { return m.getNbrLocCode(c.code); }))
            << c.code;
        EXPECT_EQ(got, c.expected) << c.code;
    }
    const std::string t = traceText();
    EXPECT_NE(t.find("box_loc_code=" + CEC + "-P1."), std::string::npos);
    EXPECT_NE(t.find("node_loc_code=" + CEC + "-P1-C3."), std::string::npos);
    EXPECT_NE(t.find("port num=1."), std::string::npos);
    EXPECT_NE(t.find("port num=-1."), std::string::npos) << "an unreadable number is none";
}

TEST_F(TopoLookups, DiagnoseMode)
{
    const std::vector<std::string> never = {
        "-C3-T1", "-T1", A + "-P1-C3", A + "-P1-C3-T", A + "-P1-C3-T9", A + "-P1-C3-T0",
        A + "-P1-C3-Tx", A + "-P1-C3-T99999999999", A + "-P1-C3-T-3",
        "U9999.XYZ.0000000-P1-C3-T1", A + "-P1-C9-T1", "",
    };
    for (auto& b : m.topo_devices)
        for (auto& n : b.second.box_nodes)
            for (auto& p : n.second.ports)
                p.second.setToDiagnoseMode();
    for (const std::string& code : never) {
        bool got = true;
        EXPECT_NO_THROW(got = m.findPortDiagMode(code)) << code;
        EXPECT_FALSE(got) << code;
    }
    for (auto& b : m.topo_devices)
        for (auto& n : b.second.box_nodes)
            for (auto& p : n.second.ports)
                p.second.clearDiagnoseMode();

    PortTopo& sw_port = portAt(A, TopoFixture::GUID_A, 2);
    EXPECT_FALSE(m.findPortDiagMode(A + "-P1-C3-T2"));
    sw_port.setToDiagnoseMode();
    EXPECT_TRUE(m.findPortDiagMode(A + "-P1-C3-T2"));
    sw_port.clearDiagnoseMode();
    EXPECT_FALSE(m.findPortDiagMode(A + "-P1-C3-T2"));

    // Only the first node at the code's location (the logical HCA) is asked,
    // not the logical switch behind it.
    portAt(CEC, TopoFixture::GUID_LSW, 1).setToDiagnoseMode();
    EXPECT_FALSE(m.findPortDiagMode(CEC + "-P1-C3-T1"));
    portAt(CEC, TopoFixture::GUID_LHCA, 1).setToDiagnoseMode();
    EXPECT_TRUE(m.findPortDiagMode(CEC + "-P1-C3-T1"));
    // The first node lacks port 2: no answer from the switch's port 2.
    portAt(CEC, TopoFixture::GUID_LSW, 2).setToDiagnoseMode();
    EXPECT_FALSE(m.findPortDiagMode(CEC + "-P1-C3-T2"));
}

TEST(TopoPartitionLists, AddAndRemoveWholeKeys)
{
    struct Case {
        char op; // '+' add, '-' remove
        std::string list;
        std::string key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {'-', "a,b,c", "b", "a,c"},
        {'-', "b,c", "b", "c"},
        {'-', "a,b", "b", "a"},
        {'-', "b", "b", ""},
        {'-', "b,b", "b", ""},
        {'-', "a,c", "b", "a,c"},
        {'-', "", "b", ""},
        {'+', "", "b", "b"},
        {'+', "a", "b", "a,b"},
        {'+', "a,b", "b", "a,b"},
        {'+', "a,b", "", "a,b"},
        // Keys inside longer keys are other keys.
        {'+', "0x10", "0x1", "0x10,0x1"},
        {'+', "0x10,0x1", "0x1", "0x10,0x1"},
        {'-', "0x10,0x1", "0x1", "0x10"},
        {'-', "0x10", "0x1", "0x10"},
        {'-', "0x1,0x10,0x1", "0x1", "0x10"},
        {'-', "100:01,00:01", "00:01", "100:01"},
        // The form the system writes: both matchings agree.
        {'+', "7f:ff,80:01", "80:02", "7f:ff,80:01,80:02"},
        {'-', "7f:ff,80:01,80:02", "80:01", "7f:ff,80:02"},
    };
    for (const Case& c : cases) {
        const std::string got = c.op == '+' ? TopoModel::addSubStr(c.list, c.key)
                                            : TopoModel::removeSubStr(c.list, c.key);
        EXPECT_EQ(got, c.expected) << "\"" << c.list << "\" " << c.op << " \"" << c.key << "\"";
    }
}

} // namespace
