// The topology model's records: their defaults, the enumeration values the
// payloads and the database file carry, and the GUID text forms.
#include "TopoModel.h"
#include "TopoTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {


// Pins the values other code relies on: what a new record holds, what clean() and clear() leave,
// the number behind each enumerator and the text the two GUID getters return. The records are
// plain data, so the tests build them directly, fill fields by hand and read them back, with no
// daemon or file involved. A reset need not equal a new record: NodeTopo::clean() returns to the
// defaults, whereas the clear() of SmDevice and SmSubnet leaves ERR and -1 where new ones hold
// UNKNOWN and 0.
TEST(TopoRecords, NewRecordsCarryTheirDefaults)
{
    const PortTopo p;
    EXPECT_EQ(p.index, 0);
    EXPECT_EQ(p.slotid, 0);
    EXPECT_EQ(p.portnum, 0);
    EXPECT_EQ(p.width_enabled, 0u);
    EXPECT_EQ(p.width_active, 0u);
    EXPECT_EQ(p.width_supported, 0u);
    EXPECT_EQ(p.port_physical_state, NO_PHYSICAL_STATE_CHANGE);
    EXPECT_EQ(p.port_state, NO_PORT_STATE_CHANGE);
    EXPECT_EQ(p.port_admin_status, NO_PORT_ADMIN_STATE_CHANGE);
    EXPECT_EQ(p.subnet_index, 0);
    EXPECT_EQ(p.nbr_port_index, 0);
    EXPECT_EQ(p.nbr_slotid, 0);
    EXPECT_EQ(p.nbr_portnum, 0);
    EXPECT_EQ(p.nbr_node_type, UNKNOWN);
    EXPECT_TRUE(p.node_guid.empty() && p.port_location_code.empty() &&
                p.node_location_code.empty() && p.port_guid.empty() && p.partitions.empty() &&
                p.subnet_prefix.empty() && p.nbr_port_guid.empty() && p.nbr_node_guid.empty() &&
                p.nbr_location_code.empty());
    EXPECT_FALSE(p.diag_mode);

    // The explore reader's form: no subnet yet, admin 0, the rest as given.
    PortTopo e("02:00:1A:00:00:10:00:00", "U6193.120.AB12C1-P1-C3-T4", 4,
               "02:00:1A:00:00:10:00:04", "0x7fff", LINKUP, ACTIVE, 2,
               "U1234.AB1.0000001-P1-C3-T1", "02:00:1A:00:00:01:00:80", LSW);
    // Differs from the default constructor, which leaves 0 here: -1 keeps a port without a subnet
    // apart from one in subnet 0.
    EXPECT_EQ(e.subnet_index, -1);
    EXPECT_EQ(e.port_admin_status, NO_PORT_ADMIN_STATE_CHANGE);
    // The constructor takes several strings in a row, so swapped arguments would still compile.
    // The three GUIDs and two location codes all differ, which makes a mix-up show in these
    // checks.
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
    // Members the constructor has no argument for keep the defaults of an empty port.
    EXPECT_EQ(e.slotid, 0);
    EXPECT_TRUE(e.node_location_code.empty() && e.nbr_port_guid.empty());
    EXPECT_FALSE(e.diag_mode);
    e.setToDiagnoseMode();
    EXPECT_TRUE(e.diag_mode);
    e.clearDiagnoseMode();
    EXPECT_FALSE(e.diag_mode);

    NodeTopo n;
    // -1 stands for a port count not yet known, unlike SmDevice::num_ports, which starts at 0.
    // Several other defaults here are not zero either, such as CABLE (1), ERR (4) and
    // UNDETERMINED_CONNECTION (6), so zero-filling a node would not give a new one.
    EXPECT_EQ(n.node_num_ports, -1);
    EXPECT_EQ(n.p1_connection_state, UNDETERMINED_CONNECTION);
    EXPECT_EQ(n.p2_connection_state, UNDETERMINED_CONNECTION);
    EXPECT_EQ(n.interface_type, CABLE);
    EXPECT_EQ(n.sm_found_info.type, ERR);
    EXPECT_EQ(n.node_type, UNKNOWN);
    EXPECT_EQ(n.node_state, NOT_PRESENT);
    EXPECT_EQ(n.lpar_id, 0);
    EXPECT_TRUE(n.ports.empty() && n.connectedto_nodeguid.empty());
    // clean() takes a used node back to the same state.
    n.node_guid = "02:00:1A:00:00:01:00:80";
    n.node_type = LSW;
    n.node_num_ports = 3;
    n.lpar_name = "lpar-alpha";
    n.lpar_id = 7;
    n.interface_type = FIBER;
    n.p1_connection_state = PORT_LOOPBACK;
    n.sm_found_info.node_guid = "02:00:1A:00:00:01:00:80";
    n.sm_found_info.type = LSW;
    n.ports[1] = PortTopo();
    n.connectedto_nodeguid.push_back("x");
    // Each field set above was given a value other than its default, so one that clean() forgot
    // would fail below. A field added to the record needs a line in both places.
    n.clean();
    EXPECT_TRUE(n.node_guid.empty() && n.lpar_name.empty() && n.ports.empty() &&
                n.connectedto_nodeguid.empty() && n.sm_found_info.node_guid.empty());
    EXPECT_EQ(n.node_type, UNKNOWN);
    EXPECT_EQ(n.node_num_ports, -1);
    EXPECT_EQ(n.lpar_id, 0);
    EXPECT_EQ(n.interface_type, CABLE);
    EXPECT_EQ(n.p1_connection_state, UNDETERMINED_CONNECTION);
    EXPECT_EQ(n.sm_found_info.type, ERR);

    const FruInfo f;
    EXPECT_EQ(f.post_status, ENV_POST_STATUS_UNKNOWN);
    EXPECT_EQ(f.last_post_status, ENV_POST_STATUS_UNKNOWN);
    EXPECT_EQ(f.fru_type, UNKNOWN_TYPE);
    EXPECT_EQ(f.ccin, 0);

    const TopoDevice b;
    EXPECT_EQ(b.exp_state, NO_EXP);
    // BOX_POWER_UNKNOWN is 7, not 0: a box record merely zeroed would claim BOX_POWER_OFF.
    EXPECT_EQ(b.box_state, BOX_POWER_UNKNOWN);
    EXPECT_EQ(b.box_sm_mode, NOT_ACTIVE);
    EXPECT_EQ(b.box_sm_admin, SM_ADMIN_NOT_SET);
    EXPECT_EQ(b.box_identify_led, LED_STATE_UNAVAILABLE);
    // One sum checks six counters at once. Opposite values would cancel out, so a counter that
    // gets a default other than 0 needs a check of its own.
    EXPECT_EQ(b.box_sm_priority + b.box_frame + b.ela_frame + b.box_cage + b.box_num_nodes +
                  b.box_num_frus,
              0);
    EXPECT_EQ(b.backplane_chassis_id, 0u);
    EXPECT_EQ(b.dev_id, 0);
    EXPECT_TRUE(b.box_environment.empty() && b.box_frus.empty() && b.box_nodes.empty());

    // Counts nobody has filled in yet start at 0.
    const SmDevice d;
    EXPECT_EQ(d.type, UNKNOWN);
    EXPECT_EQ(d.num_ports, 0);
    const SmSubnet s;
    EXPECT_EQ(s.subnet_index, 0);
    const EnvInfo env;
    EXPECT_EQ(env.env_id + env.pwr_voltage + env.fan_speed + env.sensor_slot_id +
                  env.sensor_temperature,
              0u);
    // Compared as numbers because 0 has no name among the values listed for these two types
    // further down; both lists start at 1. A new entry is thus neither a known type nor
    // ENV_STATUS_UNKNOWN.
    EXPECT_EQ(static_cast<int>(env.env_type) + static_cast<int>(env.env_status), 0);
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
    // ERR (4), not the UNKNOWN (0) of a new SmDevice, so code that looks for an unused entry has
    // to allow for both.
    EXPECT_EQ(d.type, ERR);

    SmSubnet s;
    s.subnet_index = 4;
    s.master_loc_code = "U6193.120.AB12C1";
    s.master_node_guid = "02:00:1A:00:00:10:00:00";
    s.subnet_prefix = "fe80:0000:0000:0000";
    s.partitions = "0x7fff";
    s.clear();
    // A cleared subnet has index -1 while a new one has 0; only the cleared one can be told from a
    // real subnet 0 by its index.
    EXPECT_EQ(s.subnet_index, -1);
    EXPECT_TRUE(s.master_loc_code.empty() && s.master_node_guid.empty() &&
                s.subnet_prefix.empty() && s.partitions.empty());
}

// Any 32-bit value a payload carries is a value of the type.
static_assert(std::is_same<std::underlying_type<eNodeType>::type, int32_t>::value, "");
// With a fixed underlying type, casting any int32_t to the enumeration is well defined. Without
// one, a number beyond the range of the enumerators would be undefined behaviour as soon as it was
// cast.
static_assert(std::is_same<std::underlying_type<eEnvStatus>::type, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type<eChassisLedState>::type, int32_t>::value, "");
// Checks the width alone: these must fill exactly the four bytes of a 32-bit field, with nothing
// said about signedness.
static_assert(sizeof(eBoxPower) == 4 && sizeof(ePortState) == 4 && sizeof(eSmMode) == 4, "");

// The numbers are written out by hand, not taken from the header, so reordering or inserting
// enumerators there fails here. If LSW became 8, for example, the row expecting 7 would report it
// by name.
TEST(TopoRecords, EnumeratorValues)
{
    struct Case {
        const char* name;
        int value;
        int expected;
    };
// Turns E(LSW, 7) into {"LSW", static_cast<int>(LSW), 7}, so the name in a failure message cannot
// drift from the enumerator tested. It is undefined right after the table to keep so short a name
// from leaking.
#define E(x, v) {#x, static_cast<int>(x), v}
    const std::vector<Case> cases = {
        E(UNKNOWN, 0), E(HCA, 1), E(SW, 2), E(ROUTER, 3), E(ERR, 4), E(PHCA, 5), E(PSW, 6),
        E(LSW, 7), E(LHCA, 8),
        E(NOT_PRESENT, 0), E(GUARDED, 1), E(FUNCTIONAL, 2),
        E(NOT_CONNECTED, 1), E(CONNECTED_TO_IB_SWITCH, 2), E(CONNECTED_TO_LOOP_STRING, 3),
        E(PORT_LOOPBACK, 4), E(PORT_TO_PORT, 5), E(UNDETERMINED_CONNECTION, 6),
        E(CABLE, 1), E(FIBER, 2),
        E(NO_PHYSICAL_STATE_CHANGE, 0), E(SLEEP, 1), E(POLLING, 2), E(DISABLED, 3),
        E(PORT_CONFIGURATION_TRAINING, 4), E(LINKUP, 5), E(LINK_ERROR_RECOVERY, 6),
        E(RESERVED_PHYSICAL_STATE, 7),
        E(NO_PORT_STATE_CHANGE, 0), E(DOWN, 1), E(INITIALIZED, 2), E(ARMED, 3), E(ACTIVE, 4),
        E(ACTIVE_DEFER, 5), E(RESERVED_PORT_STATE, 6),
        E(NO_PORT_ADMIN_STATE_CHANGE, 0), E(ADMIN_UP, 1), E(ADMIN_DOWN, 2), E(ADMIN_TESTING, 3),
        E(UNKNOWN_TYPE, 0), E(POWER_CARD, 1), E(FAN_CARD, 2), E(DEVICE_SW_CARD, 3),
        E(OTHER_CARD, 4),
        E(ENV_POST_STATUS_UNKNOWN, 0), E(ENV_POST_STATUS_PASSED, 1), E(ENV_POST_STATUS_FAILED, 2),
        E(ENV_TYPE_POWER, 1), E(ENV_TYPE_FAN, 2), E(ENV_TYPE_SENSOR, 3),
        E(ENV_STATUS_UNKNOWN, 1), E(ENV_STATUS_UP, 2), E(ENV_STATUS_DOWN, 3),
        E(ENV_STATUS_FAILURE, 4), E(ENV_STATUS_NORMAL, 5), E(ENV_STATUS_CRITICAL_TEMP, 6),
        E(ENV_STATUS_WARNING_TEMP, 7), E(ENV_STATUS_VOLT_ALERT, 8), E(ENV_STATUS_CUR_ALERT, 9),
        E(NO_EXP, 0), E(IGNORE, 1), E(PARTIAL, 2), E(COMPLETE, 3), E(BUSY, 4),
        E(BOX_POWER_OFF, 0), E(BOX_POWER_TRANSITION, 1), E(BOX_POWER_STANDBY, 2),
        E(BOX_POWER_IPL_TRANSITION, 3), E(BOX_POWER_FUNCTIONAL, 4), E(BOX_POWER_DUMP, 5),
        E(BOX_POWER_TERMINATION, 6), E(BOX_POWER_UNKNOWN, 7),
        E(NOT_ACTIVE, 0), E(DISCOVERING, 1), E(STANDBY, 2), E(MASTER, 3), E(RESERVED, 4),
        E(SM_ADMIN_NOT_SET, 0), E(SM_ADMIN_ENABLE, 1), E(SM_ADMIN_DISABLE, 2),
        E(LED_STATE_UNAVAILABLE, 0), E(LED_FLASHING, 1), E(LED_NON_FLASHING, 2),
    };
#undef E
    // EXPECT_EQ carries on after a mismatch, so one run lists every enumerator that moved.
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
}

// The cut drops six characters in front and one at the end. For "A1:B2:C3:00:00:01:02:80" that
// removes "A1:B2:" and the final "0", leaving "C3:00:00:01:02:8". getNodeGuid first returns texts
// starting with '0' and full eight-pair GUIDs untouched; getSystemImageGuid cuts those as well.
TEST(TopoRecords, GuidTextForms)
{
    struct Case {
        std::string text;
        std::string node_guid;         // getNodeGuid
        std::string system_image_guid; // getSystemImageGuid
    };
    // The short rows mark the limits: getSystemImageGuid cuts from six characters on, getNodeGuid
    // only from seven. Changing either limit alters the result for "GUID: ".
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
        // Both getters get the same text, so each row shows directly where their rules part.
        n.node_guid = c.text;
        n.system_image_guid = c.text;
        std::string node_guid, image_guid;
        // An exception would leave the result string empty, which is just what some short rows
        // expect, so the comparison alone could not notice it. Short texts are the risk:
        // std::string::substr throws when its start lies beyond the end.
        EXPECT_NO_THROW(node_guid = qorntest::quietly([&] { return n.getNodeGuid(); })) << c.text;
        EXPECT_NO_THROW(image_guid = n.getSystemImageGuid()) << c.text;
        EXPECT_EQ(node_guid, c.node_guid) << "getNodeGuid(\"" << c.text << "\")";
        EXPECT_EQ(image_guid, c.system_image_guid) << "getSystemImageGuid(\"" << c.text << "\")";
        // The getters must work on a copy: a second call on a text already cut would cut it again.
        EXPECT_EQ(n.node_guid, c.text) << "the stored text stays";
    }
}

} // namespace
