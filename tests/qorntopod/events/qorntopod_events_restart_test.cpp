// Switch system traps: the dispatch by trap name, the restart of a switch
// (cold and warm start) and its hardware reboot, over the small model of
// crossing links: what each traces, changes, queues, writes and prints.

#include "qorntopod_systrap_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace systrap;

namespace {

const char* const IGNORED = "No trap-name -> ignore it.";

// The trace-only names and their one line, with trap-name, dev_id, code.
std::string traceOnlyLine(int trap_name, const std::string& code)
{
    const char* head = nullptr;
    switch (trap_name) {
    case 13: head = "SYSTEM-TRAP_CARD_INSERT"; break;
    case 14: head = "SYSTEM-TRAP_CARD_REMOVE"; break;
    case 42: head = "SYSTEM-TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT"; break;
    case 43: head = "SYSTEM-TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT"; break;
    // An empty result is the sign for "not a trace-only name"; the dispatch test then expects the
    // IGNORED line instead.
    default: return std::string();
    }
    return std::string(head) + ": trap-name=" + std::to_string(trap_name) +
           ", dev_id=10001, loc-code=" + code + ". Do Nothing.";
}

// The names the environment, role and administrative handler takes.
const std::set<int> ENV_SM = {2, 7, 10, 11, 12, 19, 21, 23, 28, 29, 31, 33, 34, 41};
// The names whose branches act (their own tests below and beside).
const std::set<int> ACTING = {3, 4, 5, 6, 8, 9, 44};

} // namespace

// Runs the names that should do nothing but trace, each on a fresh Rig so that traces, queue and
// writes belong to one trap. A name that is given a branch of its own must be added to ACTING or
// ENV_SM, or it fails here.
TEST(TopoSystemTraps, DispatchByTrapName)
{
    const std::string code = SW1 + "-P1-C1-T1";
    std::vector<int> names = {-1, 1000};
    for (int n = 0; n <= 50; ++n)
        names.push_back(n);
    int ignored = 0;
    for (int n : names) {
        // Acting branches, and the group handed on, have their own tests.
        if (ACTING.count(n) != 0 || ENV_SM.count(n) != 0)
            continue;
        SCOPED_TRACE(n);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.trap(n, DEV1, code), 0);
        std::vector<std::string> want;
        if (!traceOnlyLine(n, code).empty())
            want = {traceOnlyLine(n, code)};
        else {
            want = {IGNORED};
            ++ignored;
        }
        EXPECT_EQ(r.traces(), want);
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.printed, "");
    }
    // 0, 1, 15-18, 20, 22, 24-27, 30, 32, 35-40, 45-50, -1 and 1000.
    EXPECT_EQ(ignored, 28);
}

// Cold start traces one line of its own and then runs the warm start branch, so both cases share
// the rest of the expectations. The steps come in this order: explore request, subnet clean-up,
// emptying the box, dashing the links that led to it, database write, refresh notice.
TEST(TopoSystemTraps, RestartEmptiesTheBoxAndItsLinks)
{
    struct Case {
        const char* name;
        int trap_name;
        std::string code; // as the event gives it
    };
    // The second case has no code in its event, so the box must come from the device list's entry
    // for 10001; the trace "device loc-code=" shows SW1 in both cases.
    const Case cases[] = {
        {"cold start with the box code", 3, SW1},
        {"warm start without a code", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const TopoDevice old = r.box(SW1);
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.trap(c.trap_name, DEV1, c.code), 0);

        std::vector<std::string> want;
        if (c.trap_name == 3)
            want.push_back("SYSTEM-TRAP_COLD_START: after trap-name=3 dev_id=10001 dev_loc_code=" +
                           SW1 + ". Same as WORM_START.");
        const std::string tn = std::to_string(c.trap_name);
        want.insert(want.end(),
                    {"SYSTEM-TRAP_WARM_START: trap-name=" + tn + ", dev_id=10001, loc-code=" +
                         c.code + ".",
                     "SYSTEM-TRAP_WARM_START: device loc-code=" + SW1,
                     "start explore on dev-id=10001. rc=0",
                     "SYSTEM-TRAP_WARM_START: set device=10001 for re-explore --> Succeeded.",
                     "SYSTEM-TRAP_WARM_START: Device is SM-master: Clean SM information.",
                     "SYSTEM-TRAP_WARM_START: found subnet by loc-code=" + SW1 + " subnet=2",
                     "SYSTEM-TRAP_WARM_START: found subnet_sm_nodes subnet=2 -> remove it.",
                     "SYSTEM-TRAP_WARM_START: Clean Switch device information."});
        // Boxes in key order: SW1 (now empty), SW10, SW2.
        for (const auto& p : {std::make_pair(SW10 + "-P1-C1-T1", SW1 + "-P1-C1-T2"),
                              std::make_pair(SW2 + "-P1-C1-T1", SW1 + "-P1-C1-T1"),
                              std::make_pair(SW2 + "-P1-C1-T2", SW1 + "-P1-C2-T1"),
                              std::make_pair(SW2 + "-P1-C1-T4", SW1)})
            want.push_back("SYSTEM-TRAP_WARM_START: found port_location_code=" + p.first +
                           " with nbr_loc_code=" + p.second +
                           " in topo_devices. Remove neighbor information.");
        want.insert(want.end(), {"target table=Chassis.", "SYSTEM-TRAP_WARM_START: writeTopoDB rc=0.",
                                 "SYSTEM-TRAP_WARM_START: auto refresh rc=0 and done."});
        EXPECT_EQ(r.missing(want), "");
        // One link from SW10 and three from SW2. The exact count matters, since the list above
        // would not notice a fifth link being cut by mistake.
        EXPECT_EQ(r.t.count("Remove neighbor information."), 4u);

        // The box: emptied, power unknown, the rest of the record kept.
        const TopoDevice& now = r.box(SW1);
        EXPECT_TRUE(now.box_nodes.empty());
        EXPECT_TRUE(now.box_frus.empty());
        EXPECT_TRUE(now.box_environment.empty());
        EXPECT_EQ(now.box_state, BOX_POWER_UNKNOWN);
        TopoDevice kept = old;
        kept.box_nodes.clear();
        kept.box_frus.clear();
        kept.box_environment.clear();
        kept.box_state = BOX_POWER_UNKNOWN;
        EXPECT_EQ(qorntest::diffBox(SW1, kept, now), "");

        // One subnet of the two it masters goes, with its node set.
        EXPECT_EQ(r.t->sm_subnets.count(2), 0u);
        EXPECT_EQ(r.t->subnet_sm_nodes.count(2), 0u);
        EXPECT_EQ(r.t->sm_subnets.count(5), 1u);
        EXPECT_EQ(r.t->subnet_sm_nodes.count(5), 1u);
        EXPECT_EQ(r.t->sm_subnets.count(1), 1u);

        // Links into the box are dashed; a link into SW10, whose code
        // begins with SW1's, stays.
        EXPECT_EQ(nbr(r.portOf(SW2, G2A, 1)), DASHED);
        EXPECT_EQ(nbr(r.portOf(SW2, G2A, 2)), DASHED);
        EXPECT_EQ(nbr(r.portOf(SW2, G2A, 4)), DASHED);
        EXPECT_EQ(nbr(r.portOf(SW10, G10A, 1)), DASHED);
        EXPECT_EQ(nbr(r.portOf(SW2, G2A, 3)), nbr(before.topo_devices.at(SW2).box_nodes.at(G2A).ports.at(3)));
        EXPECT_EQ(nbr(r.portOf(SW10, G10A, 2)),
                  nbr(before.topo_devices.at(SW10).box_nodes.at(G10A).ports.at(2)));

        // The EXPLORE before the one notice; one write of the chassis table.
        const EA::OutRecord out = r.out();
        ASSERT_EQ(out.order.size(), 2u);
        EXPECT_EQ(out.order[0].kind, EA::Queued::EXPLORE_REQUEST);
        EXPECT_EQ(out.order[0].destination, DEV1);
        EXPECT_EQ(out.order[1].kind, EA::Queued::REFRESH_NOTICE);
        EXPECT_EQ(r.writes(), 1u);
        EXPECT_EQ(r.printed.find("re-explore device="), std::string::npos);

        const std::string db = r.db();
        const std::string box_line = qorntest::dbBoxLine(db, SW1);
        EXPECT_NE(box_line.find(" State:  7"), std::string::npos) << box_line;
        EXPECT_NE(db.find(" NbrLocationCode: - NbrNodeGuid: - NbrPortIndex: -"),
                  std::string::npos);
    }
}

// box_sm_mode decides whether the subnet clean-up runs. On a standby switch the clean-up is
// skipped as a whole, yet the box is still emptied and the table written once, because those steps
// do not depend on the mode.
TEST(TopoSystemTraps, RestartOfAStandbySwitchKeepsEverySubnet)
{
    Rig r;
    r.box(SW1).box_sm_mode = STANDBY;
    const auto subnets = r.t->sm_subnets;
    const auto nodes = r.t->subnet_sm_nodes;
    EXPECT_EQ(r.trap(4, DEV1, SW1), 0);
    EXPECT_TRUE(r.t->sm_subnets == subnets);
    EXPECT_TRUE(r.t->subnet_sm_nodes == nodes);
    EXPECT_FALSE(qorntest::hasTraceText(
        r.t.trace(), "SYSTEM-TRAP_WARM_START: Device is SM-master: Clean SM information."));
    EXPECT_TRUE(r.box(SW1).box_nodes.empty());
    EXPECT_EQ(r.writes(), 1u);
}

// Exploring and cleaning are decided apart: the first needs the sender in the device list, the
// second a code that names a box. None of these events reaches the cleaning, so nothing is written
// and no notice is queued, but the call still returns 0.
TEST(TopoSystemTraps, RestartThatNamesNoBox)
{
    struct Case {
        const char* name;
        int dev_id;
        std::string code;
        std::vector<std::string> want;
        std::vector<int> explores;
    };
    // In the first case 10001 is listed and is explored, but the code ends in a card segment. It
    // is not cut back to SW1, so no box matches and SW1 keeps its nodes.
    const Case cases[] = {
        {"a card segment", DEV1, SW1 + "-P1-C3",
         {"SYSTEM-TRAP_WARM_START: trap-name=4, dev_id=10001, loc-code=" + SW1 + "-P1-C3.",
          "SYSTEM-TRAP_WARM_START: device loc-code=" + SW1 + "-P1-C3",
          "start explore on dev-id=10001. rc=0",
          "SYSTEM-TRAP_WARM_START: set device=10001 for re-explore --> Succeeded."},
         {DEV1}},
        {"an unlisted device without a code", STRANGER, "",
         {"SYSTEM-TRAP_WARM_START: trap-name=4, dev_id=19999, loc-code=."},
         {}},
        {"an unlisted device with an unknown code", STRANGER, "U6193.120.999999",
         {"SYSTEM-TRAP_WARM_START: trap-name=4, dev_id=19999, loc-code=U6193.120.999999."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.trap(4, c.dev_id, c.code), 0);
        EXPECT_EQ(r.traces(), c.want);
        EXPECT_EQ(r.explores(), c.explores);
        EXPECT_EQ(r.out().refreshes, 0);
        EXPECT_EQ(r.writes(), 0u);
        // Only the exploring mark of the device list changes.
        qorntest::ModelSnapshot after(*r.t);
        after.dev_list = before.dev_list;
        EXPECT_EQ(qorntest::diffModel(before, after), "");
    }
}

// The counterpart of a listed device whose code names no box: 19999 cannot be explored, but the
// event's code finds SW1, so the box is emptied, its links are dashed and one notice is queued.
TEST(TopoSystemTraps, RestartOfAnUnlistedDeviceStillCleansItsBox)
{
    Rig r;
    EXPECT_EQ(r.trap(3, STRANGER, SW1), 0);
    EXPECT_TRUE(r.explores().empty());
    EXPECT_TRUE(r.box(SW1).box_nodes.empty());
    EXPECT_EQ(nbr(r.portOf(SW2, G2A, 1)), DASHED);
    EXPECT_EQ(r.out().refreshes, 1);
    EXPECT_FALSE(qorntest::hasTraceText(r.t.trace(), "SYSTEM-TRAP_WARM_START: device loc-code=" + SW1));
}

TEST(TopoSystemTraps, RestartWhoseWriteFailsStillRefreshes)
{
    Rig r;
    // Replaces the rename in the database write. Like the real call it sets errno and returns -1,
    // which makes writeTopoDB return -1; the model is already changed by then and is not rolled
    // back, and the notice goes out all the same.
    TopoModelTestAccess::setRename(*r.t, [](const char*, const char*) {
        errno = EACCES;
        return -1;
    });
    EXPECT_EQ(r.trap(4, DEV1, SW1), 0);
    EXPECT_EQ(r.missing({"SYSTEM-TRAP_WARM_START: writeTopoDB rc=-1.",
                         "SYSTEM-TRAP_WARM_START: auto refresh rc=0 and done."}),
              "");
    EXPECT_EQ(r.out().refreshes, 1);
    EXPECT_TRUE(r.box(SW1).box_nodes.empty());
}

// After the device itself, the branch looks up the subnets of the box's ports and explores the
// listed devices that carry a master's location code. It changes no topology, so there is no
// database write and no notice.
TEST(TopoSystemTraps, HardwareRebootExploresTheSwitchAndItsMasters)
{
    const std::string H = "SYSTEM-TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT: ";
    // SW1's ports lie in subnets 1 (mastered by SW2, listed twice) and 3
    // (unknown); SW2's code is also listed under a second device id.
    const int DEV2_AGAIN = 10020;
    auto prepare = [&](Rig& r, const std::string& master_of_1) {
        r.t->dev_list.emplace(DEV2_AGAIN, topotest::device(DEV2_AGAIN, DEV_IB_SW, 0x7F00000E, true, SW2));
        r.t->sm_subnets[1].master_loc_code = master_of_1;
        // k runs on across the nodes, so ports alternate between the two subnets: the first and
        // third get 1, the second and fourth get 3. Where several ports share subnet 1, its master
        // is still explored once, not once per port.
        int k = 0;
        for (auto& n : r.box(SW1).box_nodes)
            for (auto& p : n.second.ports)
                p.second.subnet_index = k++ % 2 == 0 ? 1 : 3;
    };
    {
        SCOPED_TRACE("master is another switch");
        Rig r;
        prepare(r, SW2);
        const qorntest::ModelSnapshot before(*r.t);
        // The code in the event names a card, which does not matter here: the box is found through
        // the location code in the device list.
        EXPECT_EQ(r.trap(44, DEV1, SW1 + "-P1-C2"), 0);
        EXPECT_EQ(r.explores(), (std::vector<int>{DEV1, DEV2, DEV2_AGAIN}));
        EXPECT_EQ(r.out().refreshes, 0);
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.printed, "re-explore device=10001 Succeeded.");
        const std::string m = H + "trap-name=44: master loc-code=" + SW2 +
                              ", subnet_prefix=fe80:0000:0000:0001 re-explore.";
        EXPECT_EQ(r.traces(),
                  (std::vector<std::string>{
                      H + "trap-name=44, dev_id=10001, loc-code=" + SW1 +
                          "-P1-C2: Re-explore device id=10001 and it's SM.",
                      "start explore on dev-id=10001. rc=0",
                      H + "trap-name=44: set device=10001 for re-explore --> Succeeded.",
                      H + "master loc-code=" + SW2 + ", subnet_prefix=fe80:0000:0000:0001",
                      "start explore on dev-id=10002. rc=0", m,
                      "start explore on dev-id=10020. rc=0", m}));
        qorntest::ModelSnapshot after(*r.t);
        after.dev_list = before.dev_list;
        EXPECT_EQ(qorntest::diffModel(before, after), "");
    }
    {
        SCOPED_TRACE("master is the switch itself");
        Rig r;
        prepare(r, SW1);
        EXPECT_EQ(r.trap(44, DEV1, SW1), 0);
        // SW1 is queued once as the sender and again as master of subnet 1: the second step does
        // not check for a request already made.
        EXPECT_EQ(r.explores(), (std::vector<int>{DEV1, DEV1}));
        EXPECT_EQ(r.writes(), 0u);
    }
    {
        SCOPED_TRACE("unlisted device");
        Rig r;
        // Although the event carries SW1's code, an unlisted sender ends the branch: unlike a
        // restart, the reboot does not fall back on that code.
        EXPECT_EQ(r.trap(44, STRANGER, SW1), 0);
        EXPECT_EQ(r.traces(),
                  (std::vector<std::string>{
                      H + "trap-name=44, dev_id=19999, loc-code=" + SW1 +
                          ": Re-explore device id=19999 and it's SM.",
                      H + "trap-name=44: device=19999 location-code not found."}));
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.printed, "");
    }
    {
        SCOPED_TRACE("listed device whose box is not explored");
        Rig r;
        // The explore request and its printed line come before the box lookup, so they stay even
        // when the box is gone; only the search for masters is dropped.
        r.t->topo_devices.erase(SW1);
        EXPECT_EQ(r.trap(44, DEV1, SW1), 0);
        EXPECT_EQ(r.traces().back(),
                  H + "trap-name=44: location-code=" + SW1 + " device not found.");
        EXPECT_EQ(r.explores(), (std::vector<int>{DEV1}));
        EXPECT_EQ(r.printed, "re-explore device=10001 Succeeded.");
    }
}
