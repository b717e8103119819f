// Server, partition and adapter events over a generated model, with events
// written as the service-processor daemon writes them (a blank before every
// item): what each branch changes in the model, what it traces, and what it
// leaves for the hub (EXPLORE requests, REFRESH_TOPO notices, in order).

#include "qorntopod_test_util.h"

#include "PayloadBuilder.h"
#include "QorntopodEventsTestAccess.h"
#include "QueueLock.h"
#include "TopoDbRig.h"
#include "TopoEquality.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace topotest;
using B = qorntest::PayloadBuilder;
using K = payload::Key;
using G = payload::Group;
using EA = QorntopodEventsTestAccess;
using qorntest::TopoFixture;

namespace {

// The generated model: switches 10000 and 10001, servers 10002 and 10003.
const int CEC = 10002;
const std::string CEC_BOX = "U1234.AB1.0000001";
const std::string OTHER_CEC = "U1234.AB1.0000002";
const std::string UNKNOWN_BOX = "U9999.ZZ9.0000009";
const int STRANGER = 19999; // a sender the device list does not hold
// Server 1's nodes: per adapter h a logical switch "...:0h:80" and logical
// HCAs "...:0h:01" (partition 1) and "...:0h:02" (partition 2).
const std::string HEAD = "02:00:2B:01:00:01:";

B spd() { return B(B::Style::BLANK_BEFORE); }

// A daemon on its own scratch root with the generated model. Trace counts, queue and database file
// add up over the life of a Rig, so a case starts with a new one.
struct Rig {
    Daemon t;
    Rig()
    {
        // Expected numbers below rest on these sizes. Two switches and two servers make the 4
        // boxes of "no of devs=4"; two adapters per server, each with one logical switch and two
        // logical HCAs, make the 6 nodes of "box_node.size=6".
        qorntest::TopoGenParams p;
        p.switches = 2;
        p.ports_per_switch = 24;
        p.servers = 2;
        p.hcas_per_server = 2;
        p.lpars_per_hca = 2;
        TopoFixture::generate(*t, p);
        // Both sides of every link, as an exploration leaves them.
        qorntest::quietly([&] { return t->updateSubnetAndNeighbor(); });
    }
    int update(int dev_id, const std::string& payload)
    {
        return qorntest::quietly([&] { return EA::update(*t, dev_id, payload); });
    }
    // The trace texts after the all-values line, up to the common ending.
    std::vector<std::string> between() { return EA::branchTraces(t.trace()); }
    std::string missing(const std::vector<std::string>& want)
    {
        // Gives the first wanted text not found in order, or an empty string when they are all
        // there. Other traces may lie between them, so tests that must rule out extra lines
        // compare between() as a whole.
        return qorntest::firstMissingInOrder(between(), want);
    }
    size_t writes() const { return t.count("target table="); }
    TopoDevice& box(const std::string& code) { return t->topo_devices.at(code); }
    std::string db() const { return qorntest::readFile(t.root.at(TopoModel::TOPO_DB_FILE)); }
};

// Every queued REFRESH_TOPO is a bare notice from source 0 to destination 0.
void expectBareRefreshes(Rig& r)
{
    for (const NmMsg& m : r.t.out()) {
        // EXPLORE requests may be queued as well and are left to the callers; the number of
        // notices is not checked here either.
        if (m.getCommand() != NM_ASYNC)
            continue;
        EXPECT_EQ(m.getSubCommand(), REFRESH_TOPO);
        EXPECT_EQ(m.getSourceId(), 0);
        EXPECT_EQ(m.getDestination(), 0);
        EXPECT_EQ(m.getDestinationState(), SEND);
        EXPECT_EQ(m.getPayloadBytes(), 0);
    }
}

// What the hub left behind: nothing, or exactly one write and one notice.
void expectUntouched(Rig& r)
{
    // Holds only on a Rig that has had no earlier rewrite: building the model queues nothing and
    // writes no database file, so anything found here came from the event.
    EXPECT_EQ(r.writes(), 0u);
    EXPECT_TRUE(EA::out(*r.t).empty());
    EXPECT_FALSE(qorntest::fileExists(r.t.root.at(TopoModel::TOPO_DB_FILE)));
}
void expectOneRewrite(Rig& r, const std::string& table)
{
    // One write in total and one of the named table. Name and state changes write "Chassis";
    // partition and port changes have an empty name, traced as "target table=.", and the closing
    // dot keeps the two from matching each other. EXPLORE requests are not checked, because a
    // state change may queue one.
    EXPECT_EQ(r.writes(), 1u);
    EXPECT_EQ(r.t.count("target table=" + table + "."), 1u);
    EXPECT_EQ(EA::out(*r.t).refreshes, 1);
    expectBareRefreshes(r);
}

// The name piece and what the adapter answers add, as the service-processor
// daemon writes a name change: the name, the event type, the box code.
std::string nameChange(const std::string& name, bool with_code)
{
    B b = spd();
    b.text(K::BOXNAME, name).text(K::BOXTYPE, "CEC").num(K::EVENTTYPE, CEC_NAME_CHANGE);
    // The adapter group has no part in the renaming, but parsing it leaves an entry in
    // node_location even when the event is then ignored. Tests that compare whole models have to
    // allow for that.
    b.open(G::NODE).num(K::STATE, FUNCTIONAL).num(K::TYPE, PHCA)
        .text(K::LOCCODE, CEC_BOX + "-P1-C1").close();
    if (with_code)
        b.text(K::BOXLOCCODE, CEC_BOX);
    return b;
}

// A state change as written from the state answer: no location code.
std::string stateChange(int state)
{
    // The event id has its top bit set, so it is traced as a negative number: 0xCB100009 is
    // 3406823433, less 4294967296 gives -888143863, the value expected for a dropped event below.
    return spd().num(K::BOXSTATE, static_cast<uint32_t>(state)).num(K::EVENTTYPE, CEC_STATE_CHANGE)
        .num(K::EVENTID, 0xCB100009u);
}

} // namespace

// A name change needs a name and a known box, whose code comes from the event or else from the
// device list. With both it stores the name, writes the table once and queues one notice; without
// one of them the boxes stay as they were and the call still returns 0.
TEST(TopoServerEvents, NameChange)
{
    {
        SCOPED_TRACE("without BOXNAME");
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.update(CEC, spd().num(K::EVENTTYPE, CEC_NAME_CHANGE).text(K::BOXLOCCODE, CEC_BOX)),
                  0);
        EXPECT_EQ(r.between(),
                  (std::vector<std::string>{
                      "***CEC_NAME_CHANGE*** EVENTTYPE=CEC_NAME_CHANGE.",
                      "CEC_NAME_CHANGE: for cec-loc-code=" + CEC_BOX +
                          " dev-id=10002 event-id=0 new-cec-name=.",
                      "CEC_NAME_CHANGE: No new value. no update."}));
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        expectUntouched(r);
    }
    // An unknown box, or no code at all: the two opening traces and nothing.
    const struct {
        const char* name;
        int sender;
        std::string payload;
    } silent[] = {
        {"unknown box", CEC,
         spd().text(K::BOXNAME, "x").num(K::EVENTTYPE, CEC_NAME_CHANGE).text(K::BOXLOCCODE,
                                                                             UNKNOWN_BOX)},
        {"no code from the event or the device list", STRANGER, nameChange("x", false)},
    };
    for (const auto& c : silent) {
        SCOPED_TRACE(c.name);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.update(c.sender, c.payload), 0);
        const std::vector<std::string> got = r.between();
        // Stops the test if there are fewer lines, since the next two are read by index. Two lines
        // in all also mean that the event is dropped without a trace that says so.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], "***CEC_NAME_CHANGE*** EVENTTYPE=CEC_NAME_CHANGE.");
        // Compares the first 31 characters, the length of the text given, because the rest of the
        // line differs between the cases in code and device id.
        EXPECT_EQ(got[1].compare(0, 31, "CEC_NAME_CHANGE: for cec-loc-co"), 0);
        qorntest::ModelSnapshot after(*r.t);
        after.node_location = before.node_location; // the group parse notes the adapter
        EXPECT_EQ(qorntest::diffModel(before, after), "");
        expectUntouched(r);
    }
    for (bool with_code : {false, true}) {
        SCOPED_TRACE(with_code ? "code from the event" : "code from the device list");
        Rig r;
        const auto others = r.t->topo_devices.at(OTHER_CEC);
        const auto nodes = r.box(CEC_BOX).box_nodes;
        EXPECT_EQ(r.update(CEC, nameChange("New name", with_code)), 0);
        // The name is kept with its double quotes, the form the database line shows. A partition's
        // name, by contrast, is kept without them.
        EXPECT_EQ(r.box(CEC_BOX).box_name, "\"New name\"");
        EXPECT_TRUE(r.box(CEC_BOX).box_nodes == nodes);
        EXPECT_TRUE(r.t->topo_devices.at(OTHER_CEC) == others);
        const std::string found = "CEC_NAME_CHANGE: found dev-id=10002 loc-code=" + CEC_BOX + ".";
        // The lookup in the device list is traced only when the event has no code. The opening
        // trace is written before that lookup, which is why it shows an empty code then.
        EXPECT_EQ(qorntest::hasTraceText(r.t.trace(), found), !with_code);
        EXPECT_EQ(r.missing({"CEC_NAME_CHANGE: for cec-loc-code=" +
                                 std::string(with_code ? CEC_BOX : "") +
                                 " dev-id=10002 event-id=0 new-cec-name=\"New name\".",
                             "CEC_NAME_CHANGE: writeTopoDB rc=0.",
                             "CEC_NAME_CHANGE: auto refresh and done."}),
                  "");
        expectOneRewrite(r, "Chassis");
        EXPECT_TRUE(EA::out(*r.t).explores.empty());
        EXPECT_NE(r.db().find(" Name: \"New name\" LocationCode: " + CEC_BOX + " "),
                  std::string::npos);
    }
}

TEST(TopoServerEvents, StateChangeByValue)
{
    // 4 is BOX_POWER_FUNCTIONAL and keeps the nodes; the other three values empty the box. 9 is
    // stored as it comes and handled like 2 and 0, so the branch singles out functional and treats
    // the rest tried here as down.
    for (int state : {4, 2, 0, 9}) {
        SCOPED_TRACE(state);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        const TopoDevice old = r.box(CEC_BOX);
        ASSERT_FALSE(old.box_nodes.empty());
        EXPECT_EQ(r.update(CEC, stateChange(state)), 0);

        const TopoDevice& now = r.box(CEC_BOX);
        EXPECT_EQ(static_cast<int>(now.box_state), state);
        EXPECT_EQ(now.box_name, old.box_name);
        EXPECT_TRUE(now.box_frus == old.box_frus);
        EXPECT_EQ(now.box_environment.size(), old.box_environment.size());
        EXPECT_EQ(r.missing({"fix box_loccode.",
                             "CEC_STATE_CHANGE: found dev-id=10002 loc-code=" + CEC_BOX + ".",
                             "box_loccode=" + CEC_BOX + ".",
                             "found box_loccode=" + CEC_BOX + " old state=4 new state=" +
                                 std::to_string(state) + ".",
                             "CEC_STATE_CHANGE: writeTopoDB rc=0.",
                             "CEC_STATE_CHANGE: auto refresh and done."}),
                  "");
        expectOneRewrite(r, "Chassis");
        const EA::OutRecord out = EA::out(*r.t);
        // For a functional box the nodes are left alone and a new exploration is asked for; its
        // EXPLORE has to be in the queue ahead of the notice.
        if (state == BOX_POWER_FUNCTIONAL) {
            EXPECT_TRUE(now.box_nodes == old.box_nodes);
            ASSERT_EQ(out.order.size(), 2u);
            EXPECT_EQ(out.order[0].kind, EA::Queued::EXPLORE_REQUEST);
            EXPECT_EQ(out.order[0].destination, CEC);
            EXPECT_EQ(out.order[1].kind, EA::Queued::REFRESH_NOTICE);
            EXPECT_EQ(r.missing({"CEC_STATE_CHANGE: set device for re-explore.",
                                 "start explore on dev-id=10002. rc=0",
                                 "CEC_STATE_CHANGE: set device for re-explore --> Succeeded."}),
                      "");
            EXPECT_NE(qorntest::dbBoxLine(r.db(), CEC_BOX).find(" State:  4"), std::string::npos);
        } else {
            EXPECT_TRUE(now.box_nodes.empty());
            EXPECT_TRUE(out.explores.empty());
            EXPECT_EQ(out.order.size(), 1u);
            EXPECT_TRUE(qorntest::hasTraceText(r.t.trace(),
                                               "CEC_STATE_CHANGE: CEC down - clean database done."));
            // Only this box's nodes went: the rest waits for the next exploration.
            qorntest::ModelSnapshot after(*r.t);
            // The box itself has been checked above, so its old record is put back and given the
            // new state on both sides. What is left to differ is the rest of the model, such as
            // the subnets and the neighbours' ports, and none of it may change.
            after.topo_devices[CEC_BOX] = old;
            after.topo_devices[CEC_BOX].box_state = static_cast<eBoxPower>(state);
            qorntest::ModelSnapshot want = before;
            want.topo_devices[CEC_BOX].box_state = static_cast<eBoxPower>(state);
            EXPECT_EQ(qorntest::diffModel(want, after), "");
            const std::string box_line = qorntest::dbBoxLine(r.db(), CEC_BOX);
            EXPECT_NE(box_line.find(" NumNodes: 0 "), std::string::npos) << box_line;
            EXPECT_NE(box_line.find(" State:  " + std::to_string(state)), std::string::npos);
        }
    }
}

TEST(TopoServerEvents, StateChangeFailures)
{
    // Three ways in which a state change ends without effect. A missing BOXSTATE shows as state 7
    // and counts as no new value. An event without a code goes through the device list ("fix
    // box_loccode.") and is dropped when the sender is not there. A code that names no box ends
    // after the lookup.
    const struct {
        const char* name;
        int sender;
        std::string payload;
        std::vector<std::string> want;
    } cases[] = {
        {"no BOXSTATE", CEC, spd().num(K::EVENTTYPE, CEC_STATE_CHANGE),
         {"***CEC_STATE_CHANGE*** EVENTTYPE=CEC_STATE_CHANGE.",
          "CEC_STATE_CHANGE: for cec-loc-code= dev-id=10002 event-id=0 new-cec-state=7.",
          "CEC_STATE_CHANGE: No new value. no update."}},
        {"no code and an unknown sender", STRANGER, stateChange(BOX_POWER_OFF),
         {"***CEC_STATE_CHANGE*** EVENTTYPE=CEC_STATE_CHANGE.",
          "CEC_STATE_CHANGE: for cec-loc-code= dev-id=19999 event-id=-888143863 new-cec-state=0.",
          "fix box_loccode.", "CEC_STATE_CHANGE: no location code dev-id=19999. Drop event."}},
        {"unknown box", CEC,
         spd().text(K::LOCCODE, UNKNOWN_BOX).num(K::BOXSTATE, BOX_POWER_OFF)
             .num(K::EVENTTYPE, CEC_STATE_CHANGE),
         {"***CEC_STATE_CHANGE*** EVENTTYPE=CEC_STATE_CHANGE.",
          "CEC_STATE_CHANGE: for cec-loc-code=" + UNKNOWN_BOX +
              " dev-id=10002 event-id=0 new-cec-state=0.",
          "box_loccode=" + UNKNOWN_BOX + ".",
          "CEC_STATE_CHANGE: location code=" + UNKNOWN_BOX + " not found. no of devs=4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.update(c.sender, c.payload), 0);
        EXPECT_EQ(r.between(), c.want);
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        expectUntouched(r);
    }
    {
        SCOPED_TRACE("functional, the sender unknown but the code known");
        Rig r;
        const auto nodes = r.box(CEC_BOX).box_nodes;
        // The generated box is functional already, so it is set to another state first; otherwise
        // the change to 4 could not be seen.
        r.box(CEC_BOX).box_state = BOX_POWER_STANDBY;
        // 19999 is not in the device list, so the exploration cannot be started and is traced as
        // failed. That does not stop the event: the box was found by its code, and its new state
        // is stored, written and announced.
        EXPECT_EQ(r.update(STRANGER, spd().text(K::LOCCODE, CEC_BOX).num(K::BOXSTATE, 4)
                                         .num(K::EVENTTYPE, CEC_STATE_CHANGE)),
                  0);
        EXPECT_EQ(r.box(CEC_BOX).box_state, BOX_POWER_FUNCTIONAL);
        EXPECT_TRUE(r.box(CEC_BOX).box_nodes == nodes);
        EXPECT_EQ(r.missing({"CEC_STATE_CHANGE: set device for re-explore.",
                             "CEC_STATE_CHANGE: set device for re-explore --> Failed.",
                             "CEC_STATE_CHANGE: writeTopoDB rc=0."}),
                  "");
        EXPECT_FALSE(qorntest::hasTraceText(r.t.trace(), "fix box_loccode."));
        expectOneRewrite(r, "Chassis");
        EXPECT_TRUE(EA::out(*r.t).explores.empty());
    }
}

// A partition change is matched by LPARID within the event's box. How it goes on depends on
// whether code and id are present: both give a rename if a node has the id, a missing id without a
// code gives an exploration, and a missing id with a code gives nothing.
TEST(TopoServerEvents, PartitionNameChange)
{
    {
        SCOPED_TRACE("an id two nodes share");
        Rig r;
        const std::string p = spd().text(K::LOCCODE, CEC_BOX).num(K::EVENTTYPE, LPAR_NAME_CHANGE)
                                  .text(K::LHCALPAR, "db-prod").num(K::LPARID, 1);
        EXPECT_EQ(r.update(CEC, p), 0);
        const TopoDevice& box = r.box(CEC_BOX);
        // Partition 1 has a logical HCA on both adapters, so both must get the new name, while
        // partition 2's nodes keep theirs.
        for (const char* h : {"01", "02"}) {
            EXPECT_EQ(box.box_nodes.at(HEAD + h + ":01").lpar_name, "db-prod");
            EXPECT_EQ(box.box_nodes.at(HEAD + h + ":01").lpar_id, 1);
            EXPECT_EQ(box.box_nodes.at(HEAD + h + ":02").lpar_name, "lpar-02");
            // The adapter number is read from the second digit of h: "01" gives -P1-C1, "02" gives
            // -P1-C2. Each renamed node must be traced once, with its old name beside the new one.
            EXPECT_EQ(r.t.count(std::string("LPAR_NAME_CHANGE: found node-loc-code=") + CEC_BOX +
                                "-P1-C" + (h[1] == '1' ? "1" : "2") + " guid=" + HEAD + h +
                                ":01 lpar-id=1 old-lpar-name=lpar-01 new-lpar-name=db-prod."),
                      1u);
        }
        EXPECT_EQ(r.t->topo_devices.at(OTHER_CEC).box_nodes.at("02:00:2B:01:00:02:01:01").lpar_name,
                  "lpar-01");
        EXPECT_EQ(r.missing({"LPAR_NAME_CHANGE: writeTopoDB rc = 0",
                             "LPAR_NAME_CHANGE: auto refresh rc=0. done."}),
                  "");
        expectOneRewrite(r, "");
        EXPECT_TRUE(EA::out(*r.t).explores.empty());
        EXPECT_NE(r.db().find("db-prod"), std::string::npos);
    }
    {
        SCOPED_TRACE("an id no node has");
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        // The server has partitions 1 and 2 only, so id 7 matches no node. With no node changed
        // there is nothing to write, and no notice goes out.
        EXPECT_EQ(r.update(CEC, spd().text(K::LOCCODE, CEC_BOX).num(K::EVENTTYPE, LPAR_NAME_CHANGE)
                                    .text(K::LHCALPAR, "x").num(K::LPARID, 7)),
                  0);
        EXPECT_EQ(r.between().back(), "LPAR_NAME_CHANGE: device-id 10002 loc-code " + CEC_BOX +
                                          " ddb not changed --> Ignore.");
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        expectUntouched(r);
    }
    {
        SCOPED_TRACE("as the service-processor daemon writes it: name and id in a node group");
        Rig r;
        const auto nodes = r.box(CEC_BOX).box_nodes;
        // Name and id sit inside the node group, while the branch looks for them at the top level.
        // The trace therefore shows an empty name and id 0, and the event is answered with an
        // exploration in place of a rename.
        const std::string p = spd().open(G::NODE).text(K::LHCALPAR, "db-prod").num(K::LPARID, 1)
                                  .close().num(K::EVENTTYPE, LPAR_NAME_CHANGE);
        EXPECT_EQ(r.update(CEC, p), 0);
        EXPECT_TRUE(r.box(CEC_BOX).box_nodes == nodes);
        EXPECT_EQ(r.between(),
                  (std::vector<std::string>{
                      "***LPAR_NAME_CHANGE*** EVENTTYPE=LPAR_NAME_CHANGE.",
                      "LPAR_NAME_CHANGE: for cec-loc-code= event-id=0 dev-id=10002 lpar-name= "
                      "lpar-id=0.",
                      "LPAR_NAME_CHANGE: dev-id=10002 cec-loc-code=" + CEC_BOX,
                      "LPAR_NAME_CHANGE: LPARID tag missing. Set device for re-explore.",
                      "LPAR_NAME_CHANGE: set device for re-explore.",
                      "start explore on dev-id=10002. rc=0",
                      "LPAR_NAME_CHANGE: set device for re-explore --> Succeeded."}));
        const EA::OutRecord out = EA::out(*r.t);
        ASSERT_EQ(out.order.size(), 1u);
        EXPECT_EQ(out.explores.at(CEC), 1);
        EXPECT_EQ(r.writes(), 0u);
    }
    // With a code the missing id asks for nothing.
    for (bool zero : {true, false}) {
        SCOPED_TRACE(zero ? "LPARID 0" : "no LPARID");
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        B b = spd();
        b.text(K::LOCCODE, CEC_BOX).num(K::EVENTTYPE, LPAR_NAME_CHANGE).text(K::LHCALPAR, "x");
        // An id of 0 is handled like an absent one: both leave the two opening traces and nothing
        // more.
        if (zero)
            b.num(K::LPARID, 0);
        EXPECT_EQ(r.update(CEC, b), 0);
        EXPECT_EQ(r.between().size(), 2u);
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        expectUntouched(r);
    }
    {
        SCOPED_TRACE("no code, an unknown sender");
        Rig r;
        EXPECT_EQ(r.update(STRANGER, spd().num(K::EVENTTYPE, LPAR_NAME_CHANGE)), 0);
        EXPECT_EQ(r.between().back(),
                  "LPAR_NAME_CHANGE: device-id=19999 NmDevice not found --> Ignore.");
        expectUntouched(r);
    }
}

namespace {

// LSW1 is the logical switch the model already has on adapter 1, and a switch port names it as its
// neighbour. NEW_LHCA and LSW2 are not in the generated box, so finding them later shows that they
// came from the event.
const std::string NEW_LHCA = HEAD + "01:0A";
const std::string LSW1 = HEAD + "01:80";
const std::string LSW2 = HEAD + "01:81";
const std::string ADAPTER = CEC_BOX + "-P1-C1";

// The adapter topology the service-processor daemon writes for an HCA
// change of server 1: one adapter whose two ports each hold a logical
// switch, and one logical HCA of a new partition on the first.
B hcaTopology(const std::string& code, int type)
{
    // Several groups may describe one node, and the daemon joins them: groups with the same GUID
    // make one node, and the adapter's groups, tied by location code, lend their values to the
    // nodes on it. An empty code leaves BOXLOCCODE out of the event.
    B b = spd();
    b.open(G::NODE).num(K::STATE, FUNCTIONAL).num(K::TYPE, PHCA).text(K::LOCCODE, ADAPTER).close();
    if (!code.empty())
        b.text(K::BOXLOCCODE, code);
    // P1CONNSTATE 2 is what the logical HCA later shows as CONNECTED_TO_IB_SWITCH. The port event
    // id is traced as a signed number: 0xCB200011 becomes -887095279.
    b.open(G::NODE).num(K::NUMLHCAS, 1).num(K::TYPE, PHCA).num(K::P1CONNSTATE, 2)
        .num(K::P2CONNSTATE, 1).num(K::P1EVENTID, 0xCB200011u).num(K::P2EVENTID, 0)
        .text(K::LOCCODE, ADAPTER).close();
    b.num(K::EVENTTYPE, static_cast<uint32_t>(type));
    b.open(G::NODE).num(K::LPARID, 10).text(K::LOCCODE, ADAPTER).num(K::TYPE, LHCA)
        .text(K::NODEGUID, NEW_LHCA).close();
    b.open(G::NODE).text(K::LOCCODE, ADAPTER).num(K::TYPE, PHCA).text(K::P1NODEGUID, LSW1).close();
    // Port 1 of the logical HCA and port 2 of LSW1, added further down, are the two ends of one
    // link: INDEX 1 with NBRINDEX 2 here, INDEX 2 with NBRINDEX 1 there. Only this end has a
    // location code.
    b.open(G::PORT).text(K::NODEGUID, NEW_LHCA).text(K::PORTGUID, HEAD + "01:2A")
        .text(K::PORTPREFIX, "FE:80:00:00:00:00:00:00").text(K::NBRPORTGUID, LSW1)
        .num(K::INDEX, 1).text(K::LOCCODE, ADAPTER + "-T1").num(K::NBRINDEX, 2)
        .num(K::PHYSSTATE, LINKUP).num(K::PORTSTATE, ACTIVE).close();
    for (const std::string& sw : {LSW1, LSW2}) {
        b.open(G::NODE).text(K::NODEPREFIX, "FE:80:00:00:00:00:00:00").text(K::LOCCODE, ADAPTER)
            .num(K::TYPE, LSW).text(K::NODEGUID, sw).close();
    }
    b.open(G::PORT).text(K::NODEGUID, LSW1).text(K::NBRPORTGUID, HEAD + "01:2A").num(K::INDEX, 2)
        .num(K::PHYSSTATE, LINKUP).num(K::PORTSTATE, ACTIVE).num(K::NBRINDEX, 1).close();
    // The partition's name comes in a group of its own. It reaches the right node by the GUID, and
    // "web" must end up on the same record as id 10.
    b.open(G::NODE).text(K::LHCALPAR, "web").text(K::NODEGUID, NEW_LHCA).num(K::TYPE, LHCA).close();
    return b;
}

} // namespace

// A port change does not merge: it removes the box's nodes with their ports and puts in those of
// the event. The box's own fields, such as name and FRUs, and the other server stay.
TEST(TopoServerEvents, PortStateChangeReplacesTheNodes)
{
    Rig r;
    const TopoDevice old = r.box(CEC_BOX);
    const size_t old_ports = [&] {
        size_t n = 0;
        for (const auto& nd : old.box_nodes)
            n += nd.second.ports.size();
        return n;
    }();
    const auto other = r.t->topo_devices.at(OTHER_CEC);
    EXPECT_EQ(r.update(CEC, hcaTopology(CEC_BOX, PORT_STATE_CHANGE)), 0);

    const TopoDevice& box = r.box(CEC_BOX);
    // Three nodes: the new logical HCA and the two logical switches. The adapter groups give state
    // and connection to these nodes but do not become nodes themselves.
    ASSERT_EQ(box.box_nodes.size(), 3u);
    for (const auto& n : box.box_nodes)
        EXPECT_NE(n.second.node_type, PHCA) << n.first;
    const NodeTopo& lhca = box.box_nodes.at(NEW_LHCA);
    EXPECT_EQ(lhca.node_type, LHCA);
    EXPECT_EQ(lhca.lpar_name, "web");
    EXPECT_EQ(lhca.lpar_id, 10);
    EXPECT_EQ(lhca.node_state, FUNCTIONAL); // from the adapter's record
    EXPECT_EQ(lhca.p1_connection_state, CONNECTED_TO_IB_SWITCH);
    ASSERT_EQ(lhca.ports.count(1), 1u);
    EXPECT_EQ(lhca.ports.at(1).port_location_code, ADAPTER + "-T1");
    const NodeTopo& sw = box.box_nodes.at(LSW1);
    EXPECT_EQ(sw.node_type, LSW);
    EXPECT_EQ(sw.p1_replacedby_nodeguid, LSW1);
    ASSERT_EQ(sw.ports.count(2), 1u);
    // The event's port group for LSW1 has no location code, so this one had to be filled in by the
    // daemon.
    EXPECT_EQ(sw.ports.at(2).port_location_code, ADAPTER + "-T1");
    // The logical switch is known to subnet 1's manager.
    EXPECT_EQ(sw.ports.at(2).subnet_index, 1);
    EXPECT_TRUE(box.box_nodes.at(LSW2).ports.empty());
    EXPECT_EQ(box.box_name, old.box_name);
    EXPECT_TRUE(box.box_frus == old.box_frus);
    EXPECT_TRUE(r.t->topo_devices.at(OTHER_CEC) == other);

    const std::vector<std::string> got = r.between();
    EXPECT_EQ(qorntest::firstMissingInOrder(
                  got, {"***PORT_STATE_CHANGE*** EVENTTYPE=PORT_STATE_CHANGE.",
                        "PORT_STATE_CHANGE: for hca-loc-code=" + CEC_BOX +
                            " dev-id=10002 p1-event-id=-887095279, p2-event-id=0.",
                        "HCA Loc code = " + CEC_BOX + ", Event ID = 0",
                        "before removing node. box_node.size=6",
                        "after removing node. box_node.size=0",
                        "before inserting node. new node_list,size=3",
                        "before inserting node. box_nodes.size=0",
                        "PORT_STATE_CHANGE: writeTopoDB rc = 0",
                        "PORT_STATE_CHANGE: auto refresh and done."}),
              "");
    // Every port's line comes before its node's, and every old port and node has one.
    size_t ports = 0, nodes = 0;
    std::string last_node_guid;
    for (const std::string& s : got) {
        // Both prefixes are 23 characters long; the GUID runs from there to the next blank.
        if (s.compare(0, 23, "Removing port nodeguid=") == 0) {
            ++ports;
            last_node_guid = s.substr(23, s.find(' ', 23) - 23);
            EXPECT_EQ(old.box_nodes.count(last_node_guid), 1u) << s;
        } else if (s.compare(0, 23, "Removing node nodeguid=") == 0) {
            ++nodes;
            const std::string g = s.substr(23, s.find(' ', 23) - 23);
            // A node that had ports must be the one whose port line came last, which proves the
            // order; a node without ports has no such line and passes. at() also throws for a GUID
            // the old box did not have.
            EXPECT_TRUE(old.box_nodes.at(g).ports.empty() || g == last_node_guid) << s;
        }
    }
    EXPECT_EQ(ports, old_ports);
    EXPECT_EQ(nodes, old.box_nodes.size());
    EXPECT_TRUE(qorntest::hasTraceText(
        r.t.trace(), "Removing port nodeguid=" + LSW1 + " portindex=1 loccode=" + ADAPTER + "-T1"));
    expectOneRewrite(r, "");
    EXPECT_TRUE(EA::out(*r.t).explores.empty());
}

// The service-processor daemon writes an adapter's interface type only into
// exploration replies: an adapter event without it must not turn a fibre
// adapter of the box into a cable one; a type the event gives still counts,
// and an adapter new to the box has the default.
TEST(TopoServerEvents, PortStateChangeKeepsTheInterfaceTypeTheEventLeavesOut)
{
    // Each case starts with a box that is all fibre. The last one shows where the kept type comes
    // from: the nodes that were at the same adapter. With those gone the default is cable,
    // although the second adapter's nodes are still fibre.
    struct Case {
        const char* name;
        bool event_gives_cable;
        bool adapter_new_to_box;
        eInterfaceType want;
    } cases[] = {
        {"not in the event", false, false, FIBER},
        {"cable in the event", true, false, CABLE},
        {"adapter new to the box", false, true, CABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        TopoDevice& before = r.box(CEC_BOX);
        size_t at_adapter = 0;
        for (auto n = before.box_nodes.begin(); n != before.box_nodes.end();) {
            n->second.interface_type = FIBER;
            if (n->second.location_code == ADAPTER) {
                ++at_adapter;
                if (c.adapter_new_to_box) {
                    // erase() invalidates the iterator but returns the next one, so the step at
                    // the end of the loop has to be skipped.
                    n = before.box_nodes.erase(n);
                    continue;
                }
            }
            ++n;
        }
        ASSERT_GT(at_adapter, 0u);
        B event = hcaTopology(CEC_BOX, PORT_STATE_CHANGE);
        if (c.event_gives_cable)
            event.open(G::NODE).num(K::TYPE, PHCA).num(K::IFTYPE, CABLE).text(K::LOCCODE, ADAPTER).close();
        EXPECT_EQ(r.update(CEC, event), 0);

        const TopoDevice& box = r.box(CEC_BOX);
        ASSERT_EQ(box.box_nodes.size(), 3u);
        for (const auto& n : box.box_nodes)
            EXPECT_EQ(n.second.interface_type, c.want) << n.first;
        const std::string db = r.db();
        EXPECT_NE(db.find("Type: PHCA LocationCode: " + ADAPTER + " State: 2 InterfaceType: " +
                          std::to_string(c.want) + " "),
                  std::string::npos)
            << db;
        expectOneRewrite(r, "");
    }
}

// The box is found from the event's code, cut back to a box, or else from the device list. Once it
// is found, an event without node groups is taken at its word and empties the box.
TEST(TopoServerEvents, PortStateChangeBoxCodes)
{
    {
        SCOPED_TRACE("an adapter's port code finds the box before its planar");
        Rig r;
        // The sender is not listed, so the code has to do. "-P1-C3-T1" is cut off to reach
        // CEC_BOX; that the generated box has no adapter C3 does not matter, and the event brings
        // no nodes to put in place of the six.
        EXPECT_EQ(r.update(STRANGER, spd().text(K::LOCCODE, CEC_BOX + "-P1-C3-T1")
                                         .num(K::EVENTTYPE, PORT_STATE_CHANGE)),
                  0);
        EXPECT_TRUE(r.box(CEC_BOX).box_nodes.empty());
        EXPECT_EQ(r.missing({"PORT_STATE_CHANGE: for hca-loc-code=" + CEC_BOX +
                                 "-P1-C3-T1 dev-id=19999 p1-event-id=0, p2-event-id=0.",
                             "HCA Loc code = " + CEC_BOX + "-P1-C3-T1, Event ID = 0",
                             "before removing node. box_node.size=6",
                             "before inserting node. new node_list,size=0"}),
                  "");
        expectOneRewrite(r, "");
    }
    {
        SCOPED_TRACE("empty groups and the code from the device list");
        Rig r;
        EXPECT_EQ(r.update(CEC, spd().num(K::EVENTTYPE, HCA_STATE_CHANGE)), 0);
        EXPECT_TRUE(r.box(CEC_BOX).box_nodes.empty());
        EXPECT_FALSE(r.t->topo_devices.at(OTHER_CEC).box_nodes.empty());
        expectOneRewrite(r, "");
    }
    {
        SCOPED_TRACE("no code at all");
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        // An empty code and an unlisted sender leave no box to work on. The branch stops at the
        // error and writes nothing, in contrast to the unknown box below, where a code was given
        // and the write still follows.
        EXPECT_EQ(r.update(STRANGER, hcaTopology("", PORT_STATE_CHANGE)), 0);
        EXPECT_EQ(r.between().back(), "ERROR: Invalid CEC Location code.");
        qorntest::ModelSnapshot after(*r.t);
        after.node_location = before.node_location; // the group parse notes the new nodes
        EXPECT_EQ(qorntest::diffModel(before, after), "");
        expectUntouched(r);
    }
    {
        SCOPED_TRACE("unknown box: the neighbours are re-evaluated all the same");
        Rig r;
        // A switch port that has forgotten the server's adapter at its end.
        PortTopo* sw_port = nullptr;
        // Finds the first switch port that leads to LSW1 and keeps a pointer into the model, to be
        // read again after the event. That works because the event leaves this switch's nodes in
        // place.
        for (auto& n : r.box("U6193.120.AB0001").box_nodes)
            for (auto& p : n.second.ports)
                if (sw_port == nullptr && p.second.nbr_node_guid == LSW1)
                    sw_port = &p.second;
        ASSERT_NE(sw_port, nullptr);
        const std::string nbr_loc = sw_port->nbr_location_code;
        ASSERT_FALSE(nbr_loc.empty());
        sw_port->nbr_location_code.clear();
        const auto cec_nodes = r.box(CEC_BOX).box_nodes;
        EXPECT_EQ(r.update(CEC, spd().text(K::LOCCODE, UNKNOWN_BOX + "-P1-C1")
                                    .num(K::EVENTTYPE, PORT_STATE_CHANGE)),
                  0);
        EXPECT_EQ(r.missing({"ERROR: Could not find CEC Location code=" + UNKNOWN_BOX + ".",
                             "PORT_STATE_CHANGE: writeTopoDB rc = 0"}),
                  "");
        EXPECT_EQ(sw_port->nbr_location_code, nbr_loc);
        EXPECT_TRUE(r.box(CEC_BOX).box_nodes == cec_nodes);
        EXPECT_EQ(r.t->topo_devices.count(UNKNOWN_BOX), 0u);
        expectOneRewrite(r, "");
    }
}

TEST(TopoServerEvents, AdapterAndPortChangesWriteTheSameDatabase)
{
    std::string db[2];
    std::vector<std::string> texts[2];
    const int types[2] = {HCA_STATE_CHANGE, PORT_STATE_CHANGE};
    for (int i = 0; i < 2; ++i) {
        // The clock is set to the same time in both rounds, so that the time of writing cannot
        // make the files differ. A new Rig per round keeps the second event from working on the
        // result of the first.
        qorntest::ScopedFakeClock clock(timeval{qorntest::TOPO_GOLDEN_TIME, 0});
        Rig r;
        EXPECT_EQ(r.update(CEC, hcaTopology(CEC_BOX, types[i])), 0);
        db[i] = r.db();
        texts[i] = r.between();
    }
    ASSERT_FALSE(db[0].empty());
    EXPECT_EQ(db[0], db[1]);
    ASSERT_FALSE(texts[0].empty());
    EXPECT_EQ(texts[0].front(),
              "***HCA_STATE_CHANGE*** HCA_STATE_CHANGE: merged with PORT_STATE_CHANGE. ");
    // The adapter change traces one line more, at the front, so line i of the port change is
    // compared with line i + 1.
    ASSERT_EQ(texts[0].size(), texts[1].size() + 1);
    // The same traces but for the scratch roots' paths.
    for (size_t i = 0; i < texts[1].size(); ++i) {
        if (texts[1][i].find("/tmp/") == std::string::npos) {
            EXPECT_EQ(texts[0][i + 1], texts[1][i]);
        }
    }
}

TEST(TopoServerEvents, FailuresLeaveTheChange)
{
    {
        SCOPED_TRACE("the database directory is missing");
        Rig r;
        std::filesystem::remove_all(r.t.root.at("/opt/ufra/data/qorn"));
        EXPECT_EQ(r.update(CEC, nameChange("New name", true)), 0);
        EXPECT_EQ(r.box(CEC_BOX).box_name, "\"New name\"");
        EXPECT_EQ(r.missing({"CEC_NAME_CHANGE: writeTopoDB rc=-1.",
                             "CEC_NAME_CHANGE: auto refresh and done."}),
                  "");
        EXPECT_EQ(EA::out(*r.t).refreshes, 1);
    }
    // The append's lock fails once: traced with its result, not tried again.
    const struct {
        const char* name;
        std::string payload;
        std::vector<std::string> want;
        std::function<bool(const TopoDevice&)> changed;
    } cases[] = {
        {"state change", spd().text(K::LOCCODE, CEC_BOX).num(K::BOXSTATE, BOX_POWER_OFF)
                             .num(K::EVENTTYPE, CEC_STATE_CHANGE),
         {"CEC_STATE_CHANGE: writeTopoDB rc=0.", "REFRESH_TOPO not queued. rc=1",
          "CEC_STATE_CHANGE: auto refresh and done."},
         [](const TopoDevice& b) { return b.box_state == BOX_POWER_OFF && b.box_nodes.empty(); }},
        {"partition name", spd().text(K::LOCCODE, CEC_BOX).num(K::EVENTTYPE, LPAR_NAME_CHANGE)
                               .text(K::LHCALPAR, "db-prod").num(K::LPARID, 2),
         {"LPAR_NAME_CHANGE: writeTopoDB rc = 0", "REFRESH_TOPO not queued. rc=1",
          "LPAR_NAME_CHANGE: auto refresh rc=1. done."},
         [](const TopoDevice& b) { return b.box_nodes.at(HEAD + "02:02").lpar_name == "db-prod"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const std::string p = c.payload;
        const int rc = qorntest::quietly([&] {
            ModelGuard g(r.t->devs_map_mutex);
            // One lock fails with EBUSY: a second try would succeed and put the notice in the
            // queue, so the empty queue checked below shows that there is none. The setting is
            // cleared before the return, so that it cannot reach a later lock.
            queuelock::failNextLocks(EBUSY, 1);
            const int u = r.t->updateDbWithAsync(CEC, p);
            queuelock::clearFailures();
            return u;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(r.missing(c.want), "");
        EXPECT_TRUE(EA::out(*r.t).empty());
        EXPECT_EQ(r.writes(), 1u);
        EXPECT_TRUE(c.changed(r.box(CEC_BOX)));
    }
}

// Removal walks the containers it erases from: run under ASan, a use after
// erase fails the test.
TEST(TopoServerEvents, RemovalIsSafe)
{
    {
        SCOPED_TRACE("a port change removes 1,000 nodes of 4 ports each");
        Rig r;
        TopoDevice& box = r.box(CEC_BOX);
        // The generated nodes are dropped first so that the counts are exact: 1000 node lines and
        // 1000 x 4 = 4000 port lines.
        box.box_nodes.clear();
        for (int n = 0; n < 1000; ++n) {
            char guid[32];
            // The number is split over two bytes to keep the GUIDs apart: node 999 gives 03 and
            // E7, as 3 x 256 + 231 = 999. Equal GUIDs would overwrite each other in the map and
            // lower the counts.
            std::snprintf(guid, sizeof guid, "02:00:2B:0F:%02X:%02X:00:00", n / 256, n % 256);
            NodeTopo node;
            node.node_guid = guid;
            node.node_type = LHCA;
            node.location_code = CEC_BOX + "-P1-C" + std::to_string(n % 8 + 1);
            for (uint16_t p = 1; p <= 4; ++p) {
                PortTopo port;
                port.index = p;
                port.node_guid = guid;
                port.port_location_code = node.location_code + "-T" + std::to_string(p);
                node.ports[p] = port;
            }
            box.box_nodes[guid] = node;
        }
        EXPECT_EQ(r.update(CEC, spd().text(K::BOXLOCCODE, CEC_BOX).num(K::EVENTTYPE, PORT_STATE_CHANGE)),
                  0);
        EXPECT_TRUE(r.box(CEC_BOX).box_nodes.empty());
        EXPECT_EQ(r.t.count("Removing port nodeguid="), 4000u);
        EXPECT_EQ(r.t.count("Removing node nodeguid="), 1000u);
        expectOneRewrite(r, "");
    }
    {
        SCOPED_TRACE("a server goes down with node groups in its event");
        Rig r;
        const auto locations = r.t->node_location;
        B b = spd();
        b.num(K::BOXSTATE, BOX_POWER_OFF).num(K::EVENTTYPE, CEC_STATE_CHANGE);
        // Two logical switches the box does not have, at an adapter the generated server does not
        // have either. A state change must not add them: the box ends up empty.
        for (const char* h : {"01", "02"})
            b.open(G::NODE).text(K::NODEGUID, HEAD + h + ":7F").num(K::TYPE, LSW)
                .text(K::LOCCODE, CEC_BOX + "-P1-C7").close();
        EXPECT_EQ(r.update(CEC, b), 0);
        EXPECT_TRUE(r.box(CEC_BOX).box_nodes.empty());
        // An event's groups belong to no box: the node-location map stays.
        EXPECT_EQ(r.t->node_location, locations);
        expectOneRewrite(r, "Chassis");
    }
}
