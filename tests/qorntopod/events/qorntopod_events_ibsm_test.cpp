// Subnet-manager traps of the switches, as whole device events over the
// model of a "270", a "120" and three subnets: a new master, a new node, a
// deleted node, a new partition member, the trace-only and the silent trap
// names, with what each changes, traces, writes, queues and prints.

#include "qorntopod_envtrap_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace envtrap;

namespace {

using EA = QorntopodEventsTestAccess;

// The tests compare whole trace lines, so these prefixes include the colon and the trailing space
// that come before the text.
const std::string S2M = "IBSM-TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER: ";
const std::string NADD = "IBSM-TRAP_TS_EVENTS_SM_NODE_ADDED: ";
const std::string NDEL = "IBSM-TRAP_TS_EVENTS_SM_NODE_DELETED: ";
const std::string PMA = "IBSM-TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED: ";

// What the handler traced, without ReExploreNow's own line.
std::vector<std::string> handledOwn(const Rig& r)
{
    // The list is a local copy, so dropping lines here leaves the rig's own record intact for
    // later calls.
    std::vector<std::string> got = r.handled();
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::string& s) {
                                 // The length 20 is exactly that of "start explore on dev", so the
                                 // device number after it doesn't matter. A line shorter than that
                                 // compares unequal and is kept.
                                 return s.compare(0, 20, "start explore on dev") == 0;
                             }),
              got.end());
    return got;
}

// Reduces the queue to its kinds in queue order. Tests use it to pin which request comes first,
// which separate counts of explores and refreshes can't show.
std::vector<EA::Queued::Kind> kinds(Rig& r)
{
    std::vector<EA::Queued::Kind> k;
    for (const EA::Queued& q : r.out().order)
        k.push_back(q.kind);
    return k;
}

} // namespace

// Runs the same trap twice on fresh rigs, from a listed switch and from an unlisted one. The
// listed sender is queued for exploration, with nothing written or refreshed. The unlisted one
// leaves a single trace line and no other effect.
TEST(TopoIbsmTraps, SmStartedExploresTheSender)
{
    {
        Rig r;
        EXPECT_EQ(r.event(D270, ibsmEvent(TRAP_TS_EVENTS_SM_STARTED)), 0);
        const std::vector<std::string> want = {
            "IBSM-TRAP_TS_EVENTS_SM_STARTED: trap-name=18, dev_id=10011, loc-code=: Re-explore SM "
            "device.",
            "IBSM-TRAP_TS_EVENTS_SM_STARTED: trap-name=18: set device=10011 for re-explore --> "
            "Succeeded."};
        EXPECT_EQ(handledOwn(r), want);
        // The exploration is queued for the sending device itself, once.
        EXPECT_EQ(r.explores(), std::vector<int>{D270});
        EXPECT_EQ(r.refreshes(), 0);
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.printed, "re-explore device=10011 Succeeded.");
    }
    {
        Rig r;
        // The snapshot is taken before the event. An empty diff afterwards shows that the model is
        // unchanged, beyond the fields a test would name one by one.
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.event(STRANGER, ibsmEvent(TRAP_TS_EVENTS_SM_STARTED)), 0);
        EXPECT_EQ(r.handled().size(), 1u);
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.printed, "");
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
    }
}

// The sender becomes master of the subnets that have no master GUID, and one that already has a
// master keeps it. Afterwards subnets 1 and 3 carry GC and S120, while subnet 2 is as before.
TEST(TopoIbsmTraps, SlaveToMasterTakesOnlyMasterlessSubnets)
{
    Rig r;
    // The switch's code is the device list's, not the event's.
    r.t->sm_subnets[1].master_node_guid.clear(); // a subnet with a code but no GUID
    // Copied after subnet 1 is cleared, so it holds the state the handler really meets. A full
    // copy is needed because the event changes the map in place.
    const std::map<int32_t, SmSubnet> before = r.t->sm_subnets;
    Ibsm f;
    f.guid = GC;
    EXPECT_EQ(r.event(D120, ibsmEvent(TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER, f)), 0);

    // The exploration has to be queued ahead of the refresh notice. Comparing the whole list also
    // rules out any further queue entries.
    EXPECT_EQ(kinds(r), (std::vector<EA::Queued::Kind>{EA::Queued::EXPLORE_REQUEST,
                                                       EA::Queued::REFRESH_NOTICE}));
    EXPECT_EQ(r.explores(), std::vector<int>{D120});
    // The sender's box is marked master without demoting the other one, so two boxes are in master
    // mode at once.
    EXPECT_EQ(r.box(S120).box_sm_mode, MASTER);
    EXPECT_EQ(r.box(S270).box_sm_mode, MASTER); // not the sender: untouched
    // An empty master GUID is what makes a subnet masterless.
    for (int index : {1, 3}) {
        EXPECT_EQ(r.t->sm_subnets.at(index).master_node_guid, GC) << index;
        // Subnet 1 still had a location code when its GUID was cleared. Expecting S120 here shows
        // that the old code is overwritten along with the GUID and doesn't protect the subnet from
        // being taken.
        EXPECT_EQ(r.t->sm_subnets.at(index).master_loc_code, S120) << index;
    }
    EXPECT_EQ(r.t->sm_subnets.at(2).master_node_guid, before.at(2).master_node_guid);
    EXPECT_EQ(r.t->sm_subnets.at(2).master_loc_code, before.at(2).master_loc_code);
    // Two subnets are taken over, yet there is one database write, and it names the Chassis table.
    EXPECT_EQ(r.writes(), 1u);
    EXPECT_EQ(r.t.count("target table=Chassis."), 1u);
    // Only the database writer's own lines.
    EXPECT_EQ(r.printed.find("re-explore"), std::string::npos);
    // The trace shows an empty loc-code although S120 was stored above: the trace prints the
    // event's field, the model gets the code from the device list.
    EXPECT_EQ(r.missing({S2M + "trap-name=20, dev_id=10021, loc-code=: Explore SM device.",
                         S2M + "trap-name=20: set device=10021 for re-explore --> Succeeded.",
                         "target table=Chassis.", S2M + "writeTopoDB rc=0.",
                         S2M + "auto refresh and done."}),
              "");
}

// Without a box to promote, the handler stops after the exploration request: no subnet gets a new
// master, and there is no write or refresh. An unlisted sender isn't explored either.
TEST(TopoIbsmTraps, SlaveToMasterWithoutABoxOnlyExplores)
{
    for (int dev : {DNOBOX, DNOLOC, STRANGER}) {
        SCOPED_TRACE(dev);
        Rig r;
        const std::map<int32_t, SmSubnet> before = r.t->sm_subnets;
        Ibsm f;
        f.guid = GC;
        EXPECT_EQ(r.event(dev, ibsmEvent(TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER, f)), 0);
        EXPECT_EQ(r.explores(), dev == STRANGER ? std::vector<int>{} : std::vector<int>{dev});
        EXPECT_EQ(r.refreshes(), 0);
        EXPECT_EQ(r.writes(), 0u);
        // Compares every subnet, so one with an empty master GUID has to stay empty even though
        // the event carries GC.
        for (const auto& s : before) {
            EXPECT_EQ(r.t->sm_subnets.at(s.first).master_node_guid, s.second.master_node_guid);
        }
        // A listed device gives two lines, the announcement and the result of the exploration
        // request. For the unlisted one the request's line is absent, which leaves one.
        EXPECT_EQ(handledOwn(r).size(), dev == STRANGER ? 1u : 2u);
    }
}

// Membership is decided by the first node set alone. A GUID found there changes nothing, and one
// known only to a later set is still added to the first. With no sets at all the handler falls
// back to exploring the sender.
TEST(TopoIbsmTraps, NodeAddedGoesToTheFirstNodeSet)
{
    struct Case {
        const char* name;
        std::string guid;
        bool no_sets;
        // True when the first set should grow by one record, with the write and refresh that
        // follow from it.
        bool added;
    };
    const std::vector<Case> cases = {
        {"in the first set", GA, false, false},
        {"in a later set only", GX, false, true},
        {"new", "02:00:2B:00:00:88:00:01", false, true},
        {"no set at all", GA, true, false},
        {"no node GUID", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        if (c.no_sets)
            r.t->subnet_sm_nodes.clear();
        const auto sets_before = r.t->subnet_sm_nodes;
        Ibsm f;
        f.guid = c.guid;
        f.prefix = "fe80:0000:0000:0002"; // names the second subnet; not looked at
        EXPECT_EQ(r.event(D270, ibsmEvent(TRAP_TS_EVENTS_SM_NODE_ADDED, f)), 0);

        const std::vector<std::string> got = handledOwn(r);
        // The checks below index the first two lines and take iterators past them, so a shorter
        // trace has to end the test here.
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], NADD + "trap-name=22, dev_id=10011, loc-code=. Add node to sm-nodes "
                                 "and reevaluate subnet.");
        // The count follows the node sets, not the subnets: 2 as the rig builds them and 0 once
        // they are cleared.
        EXPECT_EQ(got[1], NADD + "prefix=fe80:0000:0000:0002, node-guid=" + c.guid +
                              ". num-networks=" + (c.no_sets ? "0" : "2"));
        if (c.no_sets) {
            EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
                      (std::vector<std::string>{
                          NADD + "dev-id=10011 is master without updating NORV-NM. Re-explore now.",
                          NADD + "re-explore dev-id=10011 --> Succeeded."}));
            EXPECT_EQ(r.explores(), std::vector<int>{D270});
            EXPECT_EQ(r.writes(), 0u);
            // The fallback must not create a set for the new node; the map stays empty.
            EXPECT_TRUE(r.t->subnet_sm_nodes.empty());
            continue;
        }
        EXPECT_TRUE(r.explores().empty());
        // Holds for every case with sets, although the event's prefix names this second subnet.
        EXPECT_EQ(r.t->subnet_sm_nodes.at(2).size(), sets_before.at(2).size());
        if (!c.added) {
            EXPECT_EQ(r.t->subnet_sm_nodes.at(1).size(), sets_before.at(1).size());
            EXPECT_EQ(r.writes(), 0u);
            EXPECT_TRUE(r.out().empty());
            // An empty GUID is also left out of the set, but the "found" line isn't expected for
            // it.
            if (!c.guid.empty()) {
                EXPECT_EQ(got.back(), NADD + "node-guid=" + c.guid + " found. Do nothing.");
            }
            continue;
        }
        const std::map<std::string, SmDevice>& first = r.t->subnet_sm_nodes.at(1);
        // Stops before the lookup below, since at() throws when the node wasn't added.
        ASSERT_EQ(first.size(), sets_before.at(1).size() + 1);
        // The new record holds just the GUID from the trap; system image GUID and ports stay
        // empty.
        const SmDevice& d = first.at(c.guid);
        EXPECT_EQ(d.node_guid, c.guid);
        EXPECT_EQ(d.system_image_guid, "");
        EXPECT_TRUE(d.ports.empty());
        // The later set keeps its own record.
        if (c.guid == GX) {
            EXPECT_EQ(r.t->subnet_sm_nodes.at(2).at(GX).system_image_guid, GX);
        }
        EXPECT_EQ(r.writes(), 1u);
        // The traced write carries no table name, unlike the takeover of masterless subnets, which
        // names Chassis.
        EXPECT_EQ(r.t.count("target table=."), 1u);
        EXPECT_EQ(r.refreshes(), 1);
        // The neighbour pass traces its own lines between these.
        EXPECT_EQ(got[2], NADD + "node-guid=" + c.guid +
                              " not found. Add it, reeval subnets, update TopoDB and refresh GUI.");
        EXPECT_EQ(r.missing({got[2], NADD + "updateSubnetAndNeighbor rc = 0", "target table=.",
                             NADD + "writeTopoDB rc = 0", NADD + "auto refresh and done."}),
                  "");
        EXPECT_EQ(got.back(), NADD + "auto refresh and done.");
    }
}

// With node sets present the trap is traced and nothing else happens. Without them the sender is
// explored, as for an added node.
TEST(TopoIbsmTraps, NodeDeletedExploresOnlyWithoutNodeSets)
{
    for (bool sets : {true, false}) {
        SCOPED_TRACE(sets);
        Rig r;
        if (!sets)
            r.t->subnet_sm_nodes.clear();
        Ibsm f;
        f.guid = GB;
        EXPECT_EQ(r.event(D270, ibsmEvent(TRAP_TS_EVENTS_SM_NODE_DELETED, f)), 0);
        // One line is expected with sets and three without; the two extra lines report the
        // fallback and its result.
        std::vector<std::string> want = {NDEL + "trap-name=23: SM device id=10011."};
        if (!sets) {
            want.push_back(NDEL + "dev-id=10011 is master without updating NORV-NM. Re-explore now.");
            want.push_back(NDEL + "re-explore dev-id=10011 --> Succeeded.");
        }
        EXPECT_EQ(handledOwn(r), want);
        EXPECT_EQ(r.explores(), sets ? std::vector<int>{} : std::vector<int>{D270});
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.refreshes(), 0);
        EXPECT_EQ(r.printed, "");
        // The node stays until the exploration.
        EXPECT_EQ(r.box(S270).box_nodes.count(GB), 1u);
    }
}

// Each case sets GA port 1's list, sends one trap and compares the list. The failing cases differ
// in how far the lookup gets: device, box, node, then port.
TEST(TopoIbsmTraps, PartitionMemberAddedJoinsThePortsList)
{
    struct Case {
        const char* name;
        int dev;
        std::string guid;
        int port;
        // An empty "after" means the list must stay as "before" had it.
        std::string before, pkeys, after; // GA port 1's list
        // Empty when the handler gives up right after its two opening lines, as it does for a
        // sender without a location code or an unlisted one.
        std::string last;                 // the last trace line
    };
    const std::vector<Case> cases = {
        {"empty list", D270, GA, 1, "", "0x8001", "0x8001",
         PMA + "port 1 found. new partitions=0x8001"},
        {"appended", D270, GA, 1, "0x7fff", "0x8001", "0x7fff,0x8001",
         PMA + "port 1 found. new partitions=0x7fff,0x8001"},
        {"already listed", D270, GA, 1, "0x7fff,0x8001", "0x8001", "0x7fff,0x8001",
         PMA + "port 1 found. new partitions=0x7fff,0x8001"},
        // Keys are compared whole.
        {"inside a longer key", D270, GA, 1, "0x80011", "0x8001", "0x80011,0x8001",
         PMA + "port 1 found. new partitions=0x80011,0x8001"},
        {"node of another box", D270, GC, 1, "", "0x8001", "", PMA + "node " + GC + " not found."},
        {"no such port", D270, GA, 9, "", "0x8001", "", PMA + "port 9 not found."},
        {"box not explored", DNOBOX, GA, 1, "", "0x8001", "",
         PMA + "dev " + SNOBOX + " not found."},
        {"no location code", DNOLOC, GA, 1, "", "0x8001", "", ""},
        {"unlisted", STRANGER, GA, 1, "", "0x8001", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // Set in every case, also when another device sends the trap, so a key stored on the wrong
        // port would show up.
        r.portOf(S270, GA, 1).partitions = c.before;
        const std::string gc_before = r.portOf(S120, GC, 1).partitions;
        Ibsm f;
        f.guid = c.guid;
        f.pkeys = c.pkeys;
        f.ptype = "full";
        f.port = c.port;
        EXPECT_EQ(r.event(c.dev, ibsmEvent(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, f)), 0);
        EXPECT_EQ(r.portOf(S270, GA, 1).partitions, c.after.empty() ? c.before : c.after);
        // Applies to the "empty list" case: the first trap gives "0x8001", and the second must not
        // turn it into "0x8001,0x8001".
        if (c.before.empty() && !c.after.empty()) {
            // The same trap again leaves the list as the first made it.
            EXPECT_EQ(r.event(c.dev, ibsmEvent(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, f)), 0);
            EXPECT_EQ(r.portOf(S270, GA, 1).partitions, c.after);
        }
        // GC's port is checked too, because one case names GC while the sender is the other
        // switch. The node is looked up in the sender's own box, so GC's list must not change.
        EXPECT_EQ(r.portOf(S120, GC, 1).partitions, gc_before);
        // Shown with the next rewrite only.
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_TRUE(r.out().empty());

        // The unfiltered trace will do here, since the empty queue above shows that no exploration
        // was requested.
        const std::vector<std::string> got = r.handled();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[1], PMA + "prefix=fe80:0000:0000:0001, node-guid=" + c.guid +
                              ", partition=" + c.pkeys + ", prt-type=full port-num=" +
                              std::to_string(c.port) + ".");
        if (c.last.empty()) {
            EXPECT_EQ(got.size(), 2u);
        }
        else
            EXPECT_EQ(got.back(), c.last);
    }
}

// Both groups must leave the model, queue, database and printed output untouched. They differ in
// whether one line is traced or none.
TEST(TopoIbsmTraps, TraceOnlyAndSilentTrapNames)
{
    // The texts are matched exactly, and they aren't uniform: 28, 29 and 31 have a full stop after
    // loc-code and a lower-case "nothing", the others a colon and "Nothing".
    const std::vector<std::pair<int, std::string>> traced = {
        {24, "IBSM-TRAP_TS_EVENTS_SM_MULTICAST_GROUP_ADDED: trap-name=24, dev_id=10011, "
             "loc-code=: Do Nothing."},
        {25, "IBSM-TRAP_TS_EVENTS_SM_MULTICAST_GROUP_DELETED: trap-name=25, dev_id=10011, "
             "loc-code=: Do Nothing."},
        {26, "IBSM-TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_ADDED: trap-name=26, dev_id=10011, "
             "loc-code=: Do Nothing."},
        {27, "IBSM-TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_DELETED: trap-name=27, dev_id=10011, "
             "loc-code=: Do Nothing."},
        {28, "IBSM-TRAP_TS_EVENTS_SM_PARTITION_ADDED: trap-name=28, dev_id=10011, loc-code=. Do "
             "nothing."},
        {29, "IBSM-TRAP_TS_EVENTS_SM_PARTITION_DELETED: trap-name=29, dev_id=10011, loc-code=. "
             "Do nothing."},
        {31, "IBSM-TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED: trap-name=31, dev_id=10011, "
             "loc-code=. Do nothing."},
        {37, "IBSM-TRAP_TS_EVENTS_SM_DB_SYNC_NO_STANDBY: trap-name=37, dev_id=10011, loc-code=: "
             "Do Nothing."},
    };
    // The silent numbers join the same table with an empty text, which the loop reads as "no trace
    // line expected".
    std::vector<std::pair<int, std::string>> all = traced;
    for (int n : {1, 2, 10, 17, 19, 21, 32, 33, 34, 35, 36, 38, 41, 49, 1000})
        all.emplace_back(n, "");
    for (const auto& t : all) {
        SCOPED_TRACE(t.first);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        // The event carries a node, port and key that the partition member trap would accept, so a
        // number routed to that handler by mistake would alter the model and fail the diff.
        Ibsm f;
        f.guid = GA;
        f.port = 1;
        f.pkeys = "0x8001";
        EXPECT_EQ(r.event(D270, ibsmEvent(t.first, f)), 0);
        EXPECT_EQ(r.handled(),
                  t.second.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.second});
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.printed, "");
    }
}
