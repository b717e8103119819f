// The topology model's records: the explore form of a port, the reuse of a
// node, clearing subnets, the widths of the values payloads carry, and the
// GUID text forms. (The enumeration values the payloads and the database
// file carry are checked byte for byte by the readers' and the writer's
// tests.)
#include "TopoEquality.h"
#include "TopoModel.h"
#include "TopoTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {


// The explore reader's form of a port: every value given lands in its own
// field (the order of the arguments is easy to get wrong), no subnet yet,
// and the diagnose mode set and cleared again.
TEST(TopoRecords, TheExploreFormOfAPortKeepsEachValueInItsField)
{
    PortTopo e("02:00:1A:00:00:10:00:00", "U6193.120.AB12C1-P1-C3-T4", 4,
               "02:00:1A:00:00:10:00:04", "0x7fff", LINKUP, ACTIVE, 2,
               "U1234.AB1.0000001-P1-C3-T1", "02:00:1A:00:00:01:00:80", LSW);
    EXPECT_EQ(e.subnet_index, -1);
    EXPECT_EQ(e.node_guid, "02:00:1A:00:00:10:00:00");
    EXPECT_EQ(e.port_location_code, "U6193.120.AB12C1-P1-C3-T4");
    EXPECT_EQ(e.index, 4);
    EXPECT_EQ(e.port_guid, "02:00:1A:00:00:10:00:04");
    EXPECT_EQ(e.partitions, "0x7fff");
    EXPECT_EQ(e.port_physical_state, LINKUP);
    EXPECT_EQ(e.port_state, ACTIVE);
    EXPECT_EQ(e.nbr_port_index, 2);
    EXPECT_EQ(e.nbr_location_code, "U1234.AB1.0000001-P1-C3-T1");
    EXPECT_EQ(e.nbr_node_guid, "02:00:1A:00:00:01:00:80");
    EXPECT_EQ(e.nbr_node_type, LSW);
    // Apart from the subnet, what was not given is as in a new port.
    PortTopo rest = e;
    rest.subnet_index = 0;
    rest.node_guid = rest.port_location_code = rest.port_guid = rest.partitions = "";
    rest.nbr_location_code = rest.nbr_node_guid = "";
    rest.index = 0;
    rest.nbr_port_index = 0;
    rest.port_physical_state = NO_PHYSICAL_STATE_CHANGE;
    rest.port_state = NO_PORT_STATE_CHANGE;
    rest.nbr_node_type = UNKNOWN;
    EXPECT_TRUE(rest == PortTopo());

    e.setToDiagnoseMode();
    EXPECT_TRUE(e.diag_mode);
    e.clearDiagnoseMode();
    EXPECT_FALSE(e.diag_mode);
}

// A node record is reused by the readers: clean() leaves nothing of its
// last use, every field included.
TEST(TopoRecords, CleanLeavesNothingOfAUsedNode)
{
    NodeTopo n;
    n.node_guid = "02:00:1A:00:00:01:00:80";
    n.system_image_guid = "02:00:1A:00:00:01:00:80";
    n.location_code = "U1234.AB1.0000001-P1-C8";
    n.node_type = LSW;
    n.node_state = FUNCTIONAL;
    n.node_num_ports = 3;
    n.lpar_name = "lpar-alpha";
    n.lpar_id = 7;
    n.interface_type = FIBER;
    n.p1_connection_state = PORT_LOOPBACK;
    n.p2_connection_state = PORT_TO_PORT;
    n.sm_found_info.node_guid = "02:00:1A:00:00:01:00:80";
    n.sm_found_info.type = LSW;
    n.ports[1] = PortTopo();
    n.connectedto_nodeguid.push_back("x");
    ASSERT_FALSE(n == NodeTopo());
    n.clean();
    EXPECT_TRUE(n == NodeTopo());
}

TEST(TopoRecords, ClearEmptiesSubnetAndSubnetManagerNode)
{
    SmDevice d;
    d.node_guid = "02:00:1A:00:00:10:00:00";
    d.system_image_guid = "02:00:1A:00:00:10:00:00";
    d.type = PSW;
    d.num_ports = 1;
    d.ports[1] = PortTopo();
    d.clear();
    EXPECT_TRUE(d.node_guid.empty() && d.system_image_guid.empty() && d.ports.empty());
    EXPECT_EQ(d.type, ERR);

    SmSubnet s;
    s.subnet_index = 4;
    s.master_loc_code = "U6193.120.AB12C1";
    s.master_node_guid = "02:00:1A:00:00:10:00:00";
    s.subnet_prefix = "fe80:0000:0000:0000";
    s.partitions = "0x7fff";
    s.clear();
    EXPECT_EQ(s.subnet_index, -1);
    EXPECT_TRUE(s.master_loc_code.empty() && s.master_node_guid.empty() &&
                s.subnet_prefix.empty() && s.partitions.empty());
}

// Any 32-bit value a payload carries is a value of the type.
static_assert(std::is_same<std::underlying_type<eNodeType>::type, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type<eEnvStatus>::type, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type<eChassisLedState>::type, int32_t>::value, "");
static_assert(sizeof(eBoxPower) == 4 && sizeof(ePortState) == 4 && sizeof(eSmMode) == 4, "");

TEST(TopoRecords, GuidTextForms)
{
    struct Case {
        std::string text;
        std::string node_guid;         // getNodeGuid
        std::string system_image_guid; // getSystemImageGuid
    };
    const std::vector<Case> cases = {
        // Texts beginning with '0' are colon text already; the image GUID
        // has no such test and is always cut.
        {"02:00:1A:00:00:01:00:00", "02:00:1A:00:00:01:00:00", "1A:00:00:01:00:0"},
        {"0", "0", "0"},
        // The service processors' form: head and tail cut, blanks to ':'.
        {"GUID: 02 00 1A 00 01 00 AB CD ", "02:00:1A:00:01:00:AB:CD", "02:00:1A:00:01:00:AB:CD"},
        {"GUID: 02001A000100ABCD ", "02001A000100ABCD", "02001A000100ABCD"},
        // A colon GUID of letters comes back whole from getNodeGuid.
        {"A1:B2:C3:00:00:01:02:80", "A1:B2:C3:00:00:01:02:80", "C3:00:00:01:02:8"},
        {"a1:b2:c3:00:00:01:02:80", "a1:b2:c3:00:00:01:02:80", "c3:00:00:01:02:8"},
        // Not eight hexadecimal pairs: the cut rule.
        {"G1:B2:C3:00:00:01:02:80", "C3:00:00:01:02:8", "C3:00:00:01:02:8"},
        {"A1:B2:C3:00:00:01:02:8", "C3:00:00:01:02:", "C3:00:00:01:02:"},
        // Seven characters leave nothing between head and tail; six are too
        // short for getNodeGuid's cut, and exactly what getSystemImageGuid
        // takes away; shorter texts come back as they are.
        {"GUID: X", "", ""},
        {"GUID: ", "GUID: ", ""},
        {"ABCDE", "ABCDE", "ABCDE"},
        {"A", "A", "A"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        NodeTopo n;
        n.node_guid = c.text;
        n.system_image_guid = c.text;
        std::string node_guid, image_guid;
        EXPECT_NO_THROW(node_guid = qorntest::quietly([&] { return n.getNodeGuid(); })) << c.text;
        EXPECT_NO_THROW(image_guid = n.getSystemImageGuid()) << c.text;
        EXPECT_EQ(node_guid, c.node_guid) << "getNodeGuid(\"" << c.text << "\")";
        EXPECT_EQ(image_guid, c.system_image_guid) << "getSystemImageGuid(\"" << c.text << "\")";
        EXPECT_EQ(n.node_guid, c.text) << "the stored text stays";
    }
}

} // namespace

// A link down or a restart leaves "-" where the neighbour's code was; it
// names no place, as an uncabled port's empty code names none.
TEST(TopoRecords, ANeighbourCodeNamesAPlaceUnlessEmptyOrTheLinkDownDash)
{
    struct Case {
        const char* code;
        bool names;
    };
    const Case cases[] = {{"", false}, {"-", false}, {"U6193.120.000001-P1-T1", true}, {"-P1", true}};
    for (const Case& c : cases) {
        PortTopo p;
        p.nbr_location_code = c.code;
        EXPECT_EQ(p.namesNeighbour(), c.names) << '"' << c.code << '"';
    }
    EXPECT_STREQ(PortTopo::NO_NEIGHBOUR, "-");
}
