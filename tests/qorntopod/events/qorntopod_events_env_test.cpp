// Switch system traps of the environment, of subnet-manager roles and of
// administrative events, as whole device events over the model of a "270",
// a "120" and a switch of another model: what each changes, traces, writes,
// queues and prints.

#include "qorntopod_envtrap_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <string>
#include <vector>

using namespace envtrap;

namespace {

// Short forms that keep the expected status lists in the case tables on one line each. They are
// plain ints because the statuses read back from the model are compared as a vector of int.
const int UP = ENV_STATUS_UP;
const int DN = ENV_STATUS_DOWN;
const int NORMAL = ENV_STATUS_NORMAL;
const int UNKNOWN_ST = ENV_STATUS_UNKNOWN;

// Each prefix ends with its colon and blank, so a test can append the rest of an expected line
// directly, and can use the prefix's size to compare just the beginning of a line.
const std::string PSD = "SYSTEM-TRAP_POWER_SUPPLY_DOWN: ";
const std::string FAN = "SYSTEM-TRAP_FAN_DOWN: ";
const std::string SNS = "SYSTEM-TRAP_SENSOR: ";
const std::string PAD = "SYSTEM-TRAP_TS_EVENTS_PORT_ADMIN_DOWN: ";

// Counts lines equal to s as a whole; a line that merely contains s doesn't count. An empty s
// therefore counts empty lines, which the power supply test relies on for its rows without an
// extraction trace.
size_t countOf(const std::vector<std::string>& lines, const std::string& s)
{
    size_t n = 0;
    for (const std::string& l : lines)
        n += l == s;
    return n;
}

// The numbers of the fan records that are down.
std::set<uint32_t> fansDown(Rig& r, const std::string& box)
{
    // A set drops duplicate numbers, so two down records with the same number would show up here
    // as one. The fan test compares the set's size with the number of rewrites, which would then
    // differ.
    std::set<uint32_t> ids;
    for (const EnvInfo& e : r.box(box).box_environment) {
        if (e.env_type == ENV_TYPE_FAN && e.env_status == ENV_STATUS_DOWN)
            ids.insert(e.env_id);
    }
    return ids;
}

} // namespace

// Sends one power-supply-down trap from the "120" per case and checks that the number after "-E"
// in the location code picks the records. All power records with that number go down, and those of
// the "270" stay as they were.
TEST(TopoEnvTraps, PowerSupplyDownMarksEveryRecordOfTheNumber)
{
    struct Case {
        const char* name;
        std::string loc;           // the event's LOCCODE
        std::vector<int> want;     // power records 0, 1, 2, 2 of the "120"
        std::string extracted;     // the extraction trace, empty for none
    };
    // A code that starts with "-" is completed with the sender's box, and the digits after "-E"
    // are read up to the first other character: "-P1-E1b" gives 1. Without digits the number is 0,
    // so record 0 goes down. A bare box code also marks record 0 but traces no extraction, while a
    // code with other segments and no "-E" marks nothing.
    const std::vector<Case> cases = {
        {"supply 2, two records", "-E2", {UP, UP, DN, DN},
         PSD + "extracted power_id_int=2 from box_loccode=" + S120 + "."},
        {"bare box code", "", {DN, UP, UP, UP}, ""},
        {"other segments, no -E", S120 + "-P1-C3", {UP, UP, UP, UP}, ""},
        {"-E without digits", S120 + "-P1-Ex", {DN, UP, UP, UP},
         PSD + "extracted power_id_int=0 from box_loccode=" + S120 + "."},
        {"digits then letters", S120 + "-P1-E1b", {UP, DN, UP, UP},
         PSD + "extracted power_id_int=1 from box_loccode=" + S120 + "."},
        {"no such supply", "-E7", {UP, UP, UP, UP},
         PSD + "extracted power_id_int=7 from box_loccode=" + S120 + "."},
        {"unknown box", "U6193.120.0009999-P1-E2", {UP, UP, UP, UP},
         PSD + "extracted power_id_int=2 from box_loccode=U6193.120.0009999."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const std::vector<int> other = r.statuses(S270, ENV_TYPE_POWER);
        EXPECT_EQ(r.event(D120, sysEvent(TRAP_POWER_SUPPLY_DOWN, c.loc)), 0);
        EXPECT_EQ(r.statuses(S120, ENV_TYPE_POWER), c.want);
        EXPECT_EQ(r.statuses(S270, ENV_TYPE_POWER), other);
        // The expected number of rewrites comes from the wanted statuses. Supply 2 has two
        // records, {UP, UP, DN, DN}, so its row expects two rewrites and two notices from a single
        // trap.
        size_t marked = 0;
        for (size_t i = 0; i < c.want.size(); ++i)
            marked += c.want[i] == DN;
        // One rewrite and one notice per record.
        EXPECT_EQ(r.writes(), marked);
        EXPECT_EQ(r.refreshes(), static_cast<int>(marked));
        EXPECT_TRUE(r.explores().empty());

        const std::vector<std::string> got = r.handled();
        ASSERT_FALSE(got.empty());
        // The 13 characters after the prefix are "trap-name=10,". The comparison stops at that
        // comma, so the rest of the opening line is left open here.
        EXPECT_EQ(got[0].compare(0, PSD.size() + 13, PSD + "trap-name=10,"), 0) << got[0];
        EXPECT_EQ(countOf(got, c.extracted), c.extracted.empty() ? 0u : 1u);
        // With an empty expected text the count above only shows that there is no empty line. This
        // loop makes the real check, that no line speaks of an extraction.
        if (c.extracted.empty()) {
            for (const std::string& l : got)
                EXPECT_EQ(l.find("extracted"), std::string::npos) << l;
        }
        // The text is only used by the row that marks record 2; for the other rows the number
        // stays blank and the string is not looked at. Two records carry the number 2, so the line
        // has to appear twice.
        const std::string found = PSD + "found power_id=" + (c.want[2] == DN ? "2" : "") +
                                  " from box_loccode=" + S120 + " in topo_devices. Set status to DOWN";
        if (c.want[2] == DN) {
            EXPECT_EQ(countOf(got, found), 2u);
        }
        EXPECT_EQ(countOf(got, PSD + "writeTopoDB rc=0."), marked);
        EXPECT_EQ(countOf(got, PSD + "auto refresh and done."), marked);
    }
}

// Checks how a fan-down trap finds its fans. Each box model accepts its own segment, "-A" for the
// "270" and "-E" for the "120", and the number n stands for the pair 2n-1 and 2n. Any other
// segment stays part of the code looked up, so no box is found and no fan goes down.
TEST(TopoEnvTraps, FanDownMarksTheFanAndItsPartnerByBoxModel)
{
    struct Case {
        const char* name;
        int dev;
        std::string loc;
        std::string box;        // whose fans are looked at
        std::set<uint32_t> down;
        int named;              // the fan the trace names
        std::string looked_up;  // the code of "trying to find"
    };
    // Worked rows: "-A2" on the "270" gives 2*2-1 = 3 and its partner 4, and the trace names fan
    // 3. Numbers other than 1 and 2 fall back to fan 0, which has no partner, so a single record
    // goes down. A bare code of another model ends at fan 0 as well.
    const std::vector<Case> cases = {
        // The switch daemon names a "270" fan by its module: fans 1 and 2
        // are module 1, fans 3 and 4 module 2, any other fan -1.
        {"270 module 1", D270, "-A1", S270, {1, 2}, 1, S270},
        {"270 module 2", D270, "-A2", S270, {3, 4}, 3, S270},
        {"270 fan 5 as decoded", D270, "-A-1", S270, {0}, 0, S270},
        {"270 module 3", D270, "-A3", S270, {0}, 0, S270},
        {"270 power segment", D270, "-E1", S270, {}, 0, S270 + "-P1-E1"},
        {"120 supply 1", D120, "-E1", S120, {1, 2}, 1, S120},
        {"120 supply 2", D120, "-E2", S120, {3, 4}, 3, S120},
        {"120 supply 3", D120, "-E3", S120, {0}, 0, S120},
        // The decoder's text for fan 5 of a "120" leaves the bare code.
        {"120 fan 5 as decoded", D120, "-E-1", S120, {0}, 0, S120},
        {"120 fan segment", D120, "-A3", S120, {}, 0, S120 + "-P1-A3"},
        {"other model, bare", DOTHER, "", SOTHER, {0}, 0, SOTHER},
        {"other model, segment", DOTHER, "-A3", SOTHER, {}, 0, SOTHER + "-P1-A3"},
        {"unknown box", D270, "U6193.270.0009999-P1-A3", S270, {}, 0,
         "U6193.270.0009999-P1-A3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        EXPECT_EQ(r.event(c.dev, sysEvent(TRAP_FAN_DOWN, c.loc)), 0);
        EXPECT_EQ(fansDown(r, c.box), c.down);
        // The fans of the case's own box were compared above; here the other boxes must have no
        // fan down at all, since a trap must not reach past the box it names.
        for (const std::string& b : {S270, S120, SOTHER}) {
            if (b != c.box) {
                EXPECT_TRUE(fansDown(r, b).empty()) << b;
            }
        }
        // One rewrite and one notice per fan marked, so a pair costs two of each. The rows that
        // find no box, or no fan, expect none.
        EXPECT_EQ(r.writes(), c.down.size());
        EXPECT_EQ(r.refreshes(), static_cast<int>(c.down.size()));

        const std::vector<std::string> got = r.handled();
        // The lookup is traced once whether it succeeds or not. The "found" line is expected only
        // when the looked-up code is the bare code of the case's box, so a leftover segment such
        // as "-P1-E1" means no match.
        EXPECT_EQ(countOf(got, FAN + "trying to find box_loccode=" + c.looked_up + "."), 1u);
        EXPECT_EQ(countOf(got, FAN + "found box_loccode=" + c.looked_up + " in topo_device."),
                  c.looked_up == c.box ? 1u : 0u);
        // The partner's record is traced with the named fan.
        EXPECT_EQ(countOf(got, FAN + "setting status for fan=" + std::to_string(c.named) +
                                   " in topo_device."),
                  c.down.size());
    }
}

// Checks which sensor traps set a sensor's status to unknown. The sensor number alone selects the
// records, the event id decides whether they change, and a slot or sensor that is not positive
// ends the handling early.
TEST(TopoEnvTraps, SensorEventsMarkEverySensorOfTheNumber)
{
    const std::string brk = SNS + "no sensor_id or box_slot. Break.";
    struct Case {
        const char* name;
        int slot, sensor;
        uint32_t event_id;
        std::vector<int> want; // sensors 3 (slot 1), 3 (slot 2), 4, 0xFFFFFFFF
        size_t found;          // "found sensor_id" lines
        bool breaks;
    };
    const std::vector<int> same = {NORMAL, NORMAL, NORMAL, NORMAL};
    const std::vector<int> both3 = {UNKNOWN_ST, UNKNOWN_ST, NORMAL, NORMAL};
    // The slot must be positive but is not matched against the record: slot 7 still marks both
    // sensors numbered 3, which sit in slots 1 and 2. Event 0xCB100004 finds the same two sensors
    // but leaves them normal, so found is 2 while no status changes.
    const std::vector<Case> cases = {
        {"event 1", 1, 3, 0xCB100001u, both3, 2, false},
        {"event 2", 2, 3, 0xCB100002u, both3, 2, false},
        {"event 3, another slot", 7, 3, 0xCB100003u, both3, 2, false},
        {"another event", 1, 3, 0xCB100004u, same, 2, false},
        {"sensor 4", 1, 4, 0xCB100001u, {NORMAL, NORMAL, UNKNOWN_ST, NORMAL}, 1, false},
        {"no such sensor", 1, 9, 0xCB100001u, same, 0, false},
        {"sensor 0", 1, 0, 0xCB100001u, same, 0, true},
        {"no slot", -1, 3, 0xCB100001u, same, 0, true},
        {"slot 0", 0, 3, 0xCB100001u, same, 0, true},
        // All ones reads as -1, never as the record numbered 0xFFFFFFFF.
        {"sensor all ones", 1, -1, 0xCB100001u, same, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        EXPECT_EQ(r.event(D120, sysEvent(TRAP_SENSOR, "", c.slot, c.sensor, c.event_id)), 0);
        EXPECT_EQ(r.statuses(S120, ENV_TYPE_SENSOR), c.want);
        EXPECT_EQ(r.statuses(S270, ENV_TYPE_SENSOR), same);
        // Derived from the wanted statuses, because the number of sensors found can be higher than
        // the number changed. Each changed record costs one rewrite and one notice.
        size_t changed = 0;
        for (size_t i = 0; i < c.want.size(); ++i)
            changed += c.want[i] == UNKNOWN_ST;
        EXPECT_EQ(r.writes(), changed);
        EXPECT_EQ(r.refreshes(), static_cast<int>(changed));

        const std::vector<std::string> got = r.handled();
        // The early end leaves just the opening line and the break line. The statuses, rewrites
        // and notices were already checked above, so the rest of the loop body can be skipped.
        if (c.breaks) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1], brk);
            continue;
        }
        // These events carry an empty LOCCODE, so the card part of the traced code comes from the
        // slot number: slot 7 gives the box code followed by "-P1-C7".
        const std::string code = S120 + "-P1-C" + std::to_string(c.slot);
        EXPECT_EQ(got.front(), SNS + "trap-name=2, dev_id=10021, loc-code=" + code + ", sensor-id=" + std::to_string(c.sensor) + ", box-slot=" +
                                   std::to_string(c.slot) + ". Update environmentals.");
        EXPECT_EQ(countOf(got, SNS + "found topo_device with box_loccode=" + S120), 1u);
        EXPECT_EQ(countOf(got, SNS + "found sensor_id=" + std::to_string(c.sensor) +
                                   " and box_slot=" + std::to_string(c.slot) + "."),
                  c.found);
        EXPECT_EQ(countOf(got, SNS + "writeTopoDB rc=0."), changed);
    }
}

// Checks that both subnet manager traps put the sender's box in standby and clear it as master of
// each subnet it held. The box is found through the sending device and not through the event's
// location code.
TEST(TopoEnvTraps, SubnetManagerStandbyDropsTheSendersMastership)
{
    struct Case {
        const char* name;
        int trap_name;
        int dev;
        bool second_subnet_too; // subnet 2 mastered by the "270" as well
        std::string loc;        // the event's code: never used to find the box
    };
    // The "another box's code" row names the "120", yet the "270" that sent the trap must lose its
    // subnet and the "120" must stay master. The last three rows send from devices that lead to no
    // box in the model, so nothing may change, even where the code names a real box.
    const std::vector<Case> cases = {
        {"terminated", TRAP_TS_EVENTS_SM_TERMINATED, D270, false, ""},
        {"master to slave", TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE, D270, false, ""},
        {"terminated, two subnets", TRAP_TS_EVENTS_SM_TERMINATED, D270, true, ""},
        {"master to slave, two subnets", TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE, D270, true, ""},
        {"another box's code", TRAP_TS_EVENTS_SM_TERMINATED, D270, false, S120 + "-P1-C1"},
        {"masters nothing", TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE, DOTHER, false, ""},
        {"unlisted device", TRAP_TS_EVENTS_SM_TERMINATED, STRANGER, false, S270},
        {"no location code", TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE, DNOLOC, false, S270},
        {"listed, not explored", TRAP_TS_EVENTS_SM_TERMINATED, DNOBOX, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        if (c.second_subnet_too) {
            r.t->sm_subnets[2].master_loc_code = S270;
            r.t->sm_subnets[2].master_node_guid = GA;
        }
        // Both copies are taken after the second subnet has been set up and before the event, so
        // that the setup itself is not mistaken for a change made by the handler.
        const std::map<int32_t, SmSubnet> before = r.t->sm_subnets;
        const qorntest::ModelSnapshot snap(*r.t);
        EXPECT_EQ(r.event(c.dev, sysEvent(c.trap_name, c.loc)), 0);

        const std::string prefix = c.trap_name == TRAP_TS_EVENTS_SM_TERMINATED
                                       ? "SYSTEM-TRAP_TS_EVENTS_SM_TERMINATED"
                                       : "SYSTEM-TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE";
        const std::vector<std::string> got = r.handled();
        ASSERT_FALSE(got.empty());
        EXPECT_NE(got[0].find(": change SM device state to SANDBY."), std::string::npos);
        EXPECT_EQ(got[0].compare(0, prefix.size() + 2, prefix + ": "), 0) << got[0];

        // Only these two devices have a box in the model. For the others the opening line must be
        // the whole trace, with the model unchanged, nothing queued and nothing written.
        const bool listed_box = c.dev == D270 || c.dev == DOTHER;
        if (!listed_box) {
            EXPECT_EQ(got.size(), 1u);
            EXPECT_EQ(qorntest::diffModel(snap, qorntest::ModelSnapshot(*r.t)), "");
            EXPECT_TRUE(r.out().empty());
            EXPECT_EQ(r.writes(), 0u);
            continue;
        }
        const std::string sender = c.dev == D270 ? S270 : SOTHER;
        // The sender must end in standby even when it masters no subnet, as for the box of DOTHER;
        // in that case no rewrite is expected. The "120" is another master and must keep its role.
        EXPECT_EQ(r.box(sender).box_sm_mode, STANDBY);
        EXPECT_EQ(r.box(S120).box_sm_mode, MASTER);
        size_t emptied = 0;
        for (const auto& s : before) {
            const SmSubnet& now = r.t->sm_subnets.at(s.first);
            if (s.second.master_loc_code == sender) {
                // A subnet that loses its master keeps its entry and its prefix; just the two
                // master fields are emptied. Subnets mastered by other boxes must keep both
                // fields.
                ++emptied;
                EXPECT_EQ(now.master_loc_code, "") << s.first;
                EXPECT_EQ(now.master_node_guid, "") << s.first;
                EXPECT_EQ(now.subnet_prefix, s.second.subnet_prefix);
            } else {
                EXPECT_EQ(now.master_loc_code, s.second.master_loc_code) << s.first;
                EXPECT_EQ(now.master_node_guid, s.second.master_node_guid) << s.first;
            }
        }
        // Fixes the count independently of the loop, which would otherwise pass even if no subnet
        // had named the sender. The "270" gives 1, or 2 with the second subnet; DOTHER gives 0.
        EXPECT_EQ(emptied, c.dev == D270 ? (c.second_subnet_too ? 2u : 1u) : 0u);
        // Rewrites and notices follow the number of subnets emptied, not the number of traps: one
        // trap over two subnets gives two of each.
        EXPECT_EQ(r.writes(), emptied);
        EXPECT_EQ(r.refreshes(), static_cast<int>(emptied));
        EXPECT_TRUE(r.explores().empty());
        EXPECT_EQ(countOf(got, prefix + ": writeTopoDB rc=0."), emptied);
        EXPECT_EQ(countOf(got, prefix + ": auto refresh and done."), emptied);
    }
}

// Checks that an admin-down trap marks each port whose location code equals the event's code, on
// whichever node or box it sits, and that the whole trap costs at most one rewrite.
TEST(TopoEnvTraps, PortAdminDownMarksOnlyTheNamedPorts)
{
    struct Case {
        const char* name;
        int dev;
        std::string loc;
        // (box, node, port index) expected ADMIN_DOWN afterwards
        std::vector<std::tuple<std::string, std::string, int>> down;
        bool ignored;      // the "no port" line
        std::string built; // the code the handler gets
    };
    // The shared code belongs to port 1 of two nodes, so both go down. The second row comes from
    // the "270" but names a port of the "120", which is marked all the same. A code without a port
    // segment is ignored with a trace line, while a port code that matches nothing gets no such
    // line and causes no write.
    const std::vector<Case> cases = {
        {"shared code on two nodes", D270, SHARED_PORT,
         {{S270, GA, 1}, {S270, GB, 1}}, false, SHARED_PORT},
        {"another box", D270, S120 + "-P1-C1-T1", {{S120, GC, 1}}, false, S120 + "-P1-C1-T1"},
        {"card without port", D270, S270 + "-P1-C1", {}, true, S270 + "-P1-C1"},
        {"bare box code", D270, "", {}, true, S270},
        {"no such port", D270, S270 + "-P1-C1-T9", {}, false, S270 + "-P1-C1-T9"},
        {"unknown box", D270, "U6193.270.0009999-P1-C1-T1", {}, false,
         "U6193.270.0009999-P1-C1-T1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        EXPECT_EQ(r.event(c.dev, sysEvent(TRAP_TS_EVENTS_PORT_ADMIN_DOWN, c.loc)), 0);
        // Walks all ports of the model, not just the expected ones, so a port marked by mistake in
        // another node or box fails the case too.
        for (const auto& b : r.t->topo_devices)
            for (const auto& n : b.second.box_nodes)
                for (const auto& p : n.second.ports) {
                    bool want_down = false;
                    for (const auto& d : c.down)
                        want_down |= std::get<0>(d) == b.first && std::get<1>(d) == n.first &&
                                     std::get<2>(d) == p.first;
                    // Ports without a code are never named.
                    EXPECT_EQ(p.second.port_admin_status, want_down ? ADMIN_DOWN : ADMIN_UP)
                        << b.first << " " << n.first << " " << p.first;
                }
        // Unlike the power supply and fan traps, this one writes once after all its ports: the
        // shared code marks two ports but still expects one rewrite and one notice.
        const size_t writes = c.down.empty() ? 0u : 1u;
        EXPECT_EQ(r.writes(), writes);
        EXPECT_EQ(r.refreshes(), static_cast<int>(writes));

        const std::vector<std::string> got = r.handled();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], PAD + "trap-name=34, dev_id=10011, loc-code=" + c.built +
                              ". Set port admin status.");
        EXPECT_EQ(countOf(got, PAD + "no port in loc-code=" + c.built + ". Ignore."),
                  c.ignored ? 1u : 0u);
        // The ignore line ends the handling, so only the opening line may stand before it.
        if (c.ignored) {
            EXPECT_EQ(got.size(), 2u);
        }
        // Compares the 19 characters of "found port-loc-code" after the prefix, so the lines are
        // counted whatever code follows. The shared code must give two.
        size_t found_ports = 0;
        for (const std::string& l : got)
            found_ports += l.compare(0, PAD.size() + 19, PAD + "found port-loc-code") == 0;
        EXPECT_EQ(found_ports, c.down.size());
        EXPECT_EQ(countOf(got, PAD + "writeTopoDB rc=0."), writes);
    }
}

// Checks the order and wording of the trace when one code matches ports on two nodes: each node's
// line comes directly before the line of its port.
TEST(TopoEnvTraps, PortAdminDownTracesTheNodeOfEachPort)
{
    Rig r;
    // Only the second node gets a partition name and id, set before the event is sent. The first
    // keeps its defaults, which is why its expected line has nothing between "LPAR =" and "LPAR ID
    // = 0".
    NodeTopo& n = r.box(S270).box_nodes.at(GB);
    n.lpar_name = "lp-7";
    n.lpar_id = 7;
    EXPECT_EQ(r.event(D270, sysEvent(TRAP_TS_EVENTS_PORT_ADMIN_DOWN, SHARED_PORT)), 0);
    const std::vector<std::string> want = {
        PAD + "trap-name=34, dev_id=10011, loc-code=" + SHARED_PORT + ". Set port admin status.",
        PAD + "found node-loc-code = " + S270 + "-P1-C1 GUID = " + GA +
            " node_type = 6 LPAR =  LPAR ID = 0.",
        PAD + "found port-loc-code = " + SHARED_PORT + " . Set Admin status to DOWN",
        PAD + "found node-loc-code = " + S270 + "-P1-C2 GUID = " + GB +
            " node_type = 6 LPAR = lp-7 LPAR ID = 7.",
        PAD + "found port-loc-code = " + SHARED_PORT + " . Set Admin status to DOWN",
        "target table=Chassis.",
    };
    // Only the beginning of the trace is compared in full. The Chassis line must follow both
    // ports, which shows that no table is written between them; the lines after it are left open
    // up to the closing one.
    const std::vector<std::string> got = r.handled();
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
    EXPECT_EQ(got.back(), PAD + "auto refresh and done.");
}

// Checks the two traps that change nothing themselves but ask for the sender to be explored again.
// A device missing from the device list gets the opening line and no request.
TEST(TopoEnvTraps, TemperatureAndNodeDeletedAskForAnExploration)
{
    struct Case {
        const char* name;
        int trap_name;
        int dev;
        std::vector<std::string> want;
    };
    const std::string tmp = "SYSTEM-TRAP_TEMPERATURE: ";
    const std::vector<Case> cases = {
        {"temperature", TRAP_TEMPERATURE, D120,
         {tmp + "trap-name=12, dev_id=10021, loc-code=" + S120 + ": Re-explore device.",
          tmp + "trap-name=12: set device=10021 for re-explore --> Succeeded."}},
        {"node deleted", TRAP_TS_EVENTS_SM_NODE_DELETED, D120,
         {"trap-name=23: Re-explore SM device id=10021.",
          "trap-name=23: set device=10021 for re-explore --> Succeeded."}},
        {"temperature, unlisted", TRAP_TEMPERATURE, STRANGER,
         {tmp + "trap-name=12, dev_id=19999, loc-code=: Re-explore device."}},
        {"node deleted, unlisted", TRAP_TS_EVENTS_SM_NODE_DELETED, STRANGER,
         {"trap-name=23: Re-explore SM device id=19999."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.event(c.dev, sysEvent(c.trap_name, "")), 0);
        // Not const, because the line that the exploration request traces itself is taken out
        // before the exact comparison. It is recognised by its first 20 characters, as the rest of
        // it does not matter here.
        std::vector<std::string> got = r.handled();
        // ReExploreNow's own line stands between the two.
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [](const std::string& s) {
                                     return s.compare(0, 20, "start explore on dev") == 0;
                                 }),
                  got.end());
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.refreshes(), 0);
        // For the unlisted device the full model is compared, and nothing may be queued or
        // printed.
        if (c.dev == STRANGER) {
            EXPECT_TRUE(r.out().empty());
            EXPECT_EQ(r.printed, "");
            EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        } else {
            // Exactly one exploration must be queued, for the sender. Of the model, just the
            // number of boxes is compared here: asking for an exploration must neither add nor
            // drop a box.
            EXPECT_EQ(r.explores(), std::vector<int>{D120});
            EXPECT_EQ(r.printed, "re-explore device=10021 Succeeded.");
            EXPECT_EQ(r.t->topo_devices.size(), before.topo_devices.size());
        }
    }
}

// Checks the traps that are traced and otherwise ignored: one line, and no change to the model, no
// message, no rewrite and nothing printed.
TEST(TopoEnvTraps, TraceOnlyTrapsWriteTheirLine)
{
    const std::vector<std::pair<int, std::string>> names = {
        {TRAP_AUTHENTICATION_FAILURE, "SYSTEM-TRAP_AUTHENTICATION_FAILURE"},
        {TRAP_TS_EVENTS_SM_PARTITION_ADDED, "SYSTEM-TRAP_TS_EVENTS_SM_PARTITION_ADDED"},
        {TRAP_TS_EVENTS_SM_PARTITION_DELETED, "SYSTEM-TRAP_TS_EVENTS_SM_PARTITION_DELETED"},
        {TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED,
         "SYSTEM-TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED"},
        {TRAP_TS_EVENTS_CARD_ADMIN_DOWN, "SYSTEM-TRAP_TS_EVENTS_CARD_ADMIN_DOWN"},
        {TRAP_TS_EVENTS_HARDWARE_ERROR, "SYSTEM-TRAP_TS_EVENTS_HARDWARE_ERROR"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.second);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.event(D270, sysEvent(n.first, "-C2")), 0);
        // The event carries just "-C2"; the trace must show it completed with the sender's box as
        // "-P1-C2". Comparing the whole list also rules out any further line from the handler.
        const std::vector<std::string> want = {n.second + ": trap-name=" +
                                               std::to_string(n.first) + ", dev_id=10011, loc-code=" +
                                               S270 + "-P1-C2. Do nothing."};
        EXPECT_EQ(r.handled(), want);
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.printed, "");
    }
}
