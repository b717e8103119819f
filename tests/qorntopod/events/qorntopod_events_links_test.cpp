// Switch system traps of links and cards over the small model of crossing
// links: a link going down or up, a card coming up or failing (a card that
// carries ports of a node, or a card that is a node), with what each
// changes, traces, queues, writes and prints.

#include "qorntopod_systrap_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace systrap;
using B = qorntest::PayloadBuilder;
using K = payload::Key;

namespace {

// Opening of the traces the link-down branch writes. The tests join it to the rest of each line,
// so a change of that wording in the daemon has to be made here too, and likewise for CD and the
// card-down branch.
const std::string LD = "SYSTEM-TRAP_LINK_DOWN: ";
const std::string CD = "SYSTEM-TRAP_CARD_DOWN: ";

// A link trap as the switch daemon writes it: slot and port of the ifIndex.
std::string linkEvent(int trap_name, int slot, int port)
{
    // The event carries slot and port as numbers and no location code, so the daemon has to build
    // the code itself: slot 1 and port 1 on DEV1 become SW1 + "-P1-C1-T1" in the first test. Tests
    // that call trap() hand over a finished code instead.
    return B().num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, static_cast<uint32_t>(trap_name))
        .num(K::INDEX, static_cast<uint32_t>(port)).num(K::CARDNUM, static_cast<uint32_t>(slot))
        .num(K::EVENTID, 0xCB10F002u);
}

// nbr is the neighbour code the port held before this trap. A first trap therefore shows the far
// end's code, and a repeated one shows "-", because the first has already dropped the link.
std::string foundDown(const std::string& port, const std::string& nbr)
{
    return LD + "found port_location_code=" + port + " with nbr_loc_code=" + nbr +
           " in topo_devices. Set status to DOWN, remove neighbor information.";
}

} // namespace

TEST(TopoLinkTraps, LinkDownMarksThePortAndDropsItsLink)
{
    Rig r;
    // A copy, not a reference: it has to keep the far end's values from before the event, or the
    // comparison further down would compare the port with itself.
    const PortTopo far_end = r.portOf(SW2, G2A, 1);
    const std::string code = SW1 + "-P1-C1-T1";
    EXPECT_EQ(r.event(DEV1, linkEvent(TRAP_LINK_DOWN, 1, 1)), 0);

    const PortTopo& p = r.portOf(SW1, G1A, 1);
    // Both states change together. DOWN and POLLING are the values the database line below prints
    // as PortState 1 and PortPhysState 2.
    EXPECT_EQ(p.port_state, DOWN);
    EXPECT_EQ(p.port_physical_state, POLLING);
    // Link down leaves the DASHED neighbour, which the database prints as "-" in all three
    // neighbour fields. Card down leaves EMPTIED instead, so the two expectations must not be
    // swapped.
    EXPECT_EQ(nbr(p), DASHED);
    EXPECT_TRUE(r.portOf(SW2, G2A, 1) == far_end);
    // Port 2 belongs to the same node G1A, so this shows that the change stays with the port named
    // by the trap and does not spread over the node.
    EXPECT_EQ(r.portOf(SW1, G1A, 2).port_state, ACTIVE);
    const std::vector<std::string> got = r.branch();
    const std::vector<std::string> head = {
        LD + "trap-name=6, dev_id=10001, loc-code=" + code + ".",
        LD + "extracted port_id_int=1 box-loc-code=" + SW1 + ".",
        foundDown(code, SW2 + "-P1-C1-T1"),
        LD + "node-guid=" + G1A + ", node-type=6 port-index=1", "target table=Chassis."};
    // The first entries and the last two are compared, while the rewrite's own traces between them
    // are left open. The assertion must come first: with fewer entries, begin() + head.size()
    // could run past the end, or the two compared parts could overlap.
    ASSERT_GE(got.size(), head.size() + 2);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + head.size()), head);
    EXPECT_EQ(got[got.size() - 2], LD + "writeTopoDB rc=0.");
    EXPECT_EQ(got.back(), LD + "auto refresh and done.");
    EXPECT_EQ(r.out().refreshes, 1);
    // One refresh and one entry in the queue order together mean that the refresh is the sole
    // message sent; no exploration goes out with it.
    EXPECT_EQ(r.out().order.size(), 1u);

    // The database shows it; the far end keeps its neighbour.
    const std::string db = r.db();
    // The blanks on both sides matter. The leading one keeps the search from matching inside
    // "NbrLocationCode:", where the far end names this same port, and the trailing one keeps "-T1"
    // from matching a longer number such as "-T10".
    size_t at = db.find(" LocationCode: " + code + " ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = db.substr(at, db.find('\n', at) - at);
    EXPECT_NE(line.find(" PortState: 1 PortPhysState: 2"), std::string::npos) << line;
    EXPECT_NE(line.find(" NbrLocationCode: - NbrNodeGuid: - NbrPortIndex: -"), std::string::npos)
        << line;
    // The link is now one-sided in the file: the far end's line still names the port that went
    // down, just as its entry in the model does.
    at = db.find(" LocationCode: " + SW2 + "-P1-C1-T1 ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(db.substr(at, db.find('\n', at) - at).find(" NbrLocationCode: " + code), std::string::npos);

    // The same trap again matches the same port and writes again.
    EXPECT_EQ(r.event(DEV1, linkEvent(TRAP_LINK_DOWN, 1, 1)), 0);
    // The count covers the whole life of the rig, so 2 means one write per trap. A trap that
    // changes nothing new still rewrites the database and sends a refresh.
    EXPECT_EQ(r.writes(), 2u);
    EXPECT_EQ(r.out().refreshes, 2);
    EXPECT_EQ(r.missing({foundDown(code, "-")}), "");
}

TEST(TopoLinkTraps, LinkDownOfAPortTwoNodesHold)
{
    Rig r;
    const std::string code = SW1 + "-P1-C2-T1";
    const std::string other = "02:00:1A:00:00:01:00:09";
    // A second node in the same box gets a port with the same location code but another index, 4
    // instead of 1, and another neighbour. The trap names a code and not a GUID, so both ports
    // must match.
    NodeTopo n = node(other, SW1 + "-P1-C2");
    addPort(n, port(other, code, 4, SW10 + "-P1-C1-T2", G10A, 2));
    r.box(SW1).box_nodes[other] = n;
    EXPECT_EQ(r.trap(TRAP_LINK_DOWN, DEV1, code), 0);
    for (const PortTopo* p : {&r.portOf(SW1, G1B, 1), &r.portOf(SW1, other, 4)}) {
        EXPECT_EQ(p->port_state, DOWN);
        EXPECT_EQ(nbr(*p), DASHED);
    }
    EXPECT_EQ(r.missing({foundDown(code, SW2 + "-P1-C1-T2"), foundDown(code, SW10 + "-P1-C1-T2")}),
              "");
    // Both ports are changed before the single rewrite. This differs from a failed card that is a
    // node, where two matching nodes cause two rewrites.
    EXPECT_EQ(r.writes(), 1u);
    EXPECT_EQ(r.out().refreshes, 1);
}

TEST(TopoLinkTraps, LinkDownThatFindsNothing)
{
    struct Case {
        const char* name;
        std::string code;
        // The traces expected after the opening line, which is the same for all cases but for the
        // code. An empty list, as for the bare box code, means that the opening line is the only
        // trace.
        std::vector<std::string> after_opening;
    };
    const Case cases[] = {
        {"a port the box does not hold", SW1 + "-P1-C1-T9",
         {LD + "extracted port_id_int=9 box-loc-code=" + SW1 + "."}},
        {"an unknown box", "U6193.120.999999-P1-C1-T1",
         {LD + "extracted port_id_int=1 box-loc-code=U6193.120.999999.",
          LD + "device box-loc-code=U6193.120.999999 not found. Ignore."}},
        // Without "-P" or "-T" the whole code is the box code.
        {"no planar segment", SW1 + "-C1-T1",
         {LD + "device box-loc-code=" + SW1 + "-C1-T1 not found. Ignore."}},
        {"no port segment", SW1 + "-P1-C1",
         {LD + "device box-loc-code=" + SW1 + "-P1-C1 not found. Ignore."}},
        {"a bare box code", SW1, {}},
        {"a port number that is no number", SW1 + "-P1-C1-Tx",
         {LD + "extracted port_id_int=0 box-loc-code=" + SW1 + "."}},
    };
    // The cases differ in how far the code is understood. "-Tx" still has a "-T" segment, so the
    // box is found, the port number reads as 0 and no port matches; a code without "-P" or "-T"
    // already fails at the box lookup.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.trap(TRAP_LINK_DOWN, DEV1, c.code), 0);
        std::vector<std::string> want = {LD + "trap-name=6, dev_id=10001, loc-code=" + c.code + "."};
        want.insert(want.end(), c.after_opening.begin(), c.after_opening.end());
        // The whole list is compared, so an extra trace fails the case as well as a missing one.
        // Together with the unchanged model and the empty queues, this pins that a trap without a
        // match returns 0 and has no effect.
        EXPECT_EQ(r.traces(), want);
        EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(*r.t)), "");
        EXPECT_TRUE(r.out().empty());
    }
}

TEST(TopoLinkTraps, LinkUpPausesThenExplores)
{
    {
        Rig r;
        const qorntest::ModelSnapshot before(*r.t);
        EXPECT_EQ(r.event(DEV1, linkEvent(TRAP_LINK_UP, 1, 1)), 0);
        // The five seconds are read from the rig's clock, which records the pauses asked for.
        // Exactly one is expected before the device is explored again.
        EXPECT_EQ(r.clock.pauses(),
                  (std::vector<std::chrono::microseconds>{std::chrono::seconds(5)}));
        EXPECT_EQ(r.explores(), (std::vector<int>{DEV1}));
        EXPECT_EQ(r.out().order.size(), 1u);
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.printed, "re-explore device=10001 Succeeded.");
        EXPECT_EQ(r.branch(),
                  (std::vector<std::string>{
                      "SYSTEM-TRAP_LINK_UP: after trap-name=5: re-explore dev_id=10001.",
                      "start explore on dev-id=10001. rc=0",
                      "trap-name=5: set device=10001 for re-explore --> Succeeded."}));
        qorntest::ModelSnapshot after(*r.t);
        // Starting an exploration may change the device's entry in the list, so the list is made
        // equal on both sides. The comparison then covers the rest of the model, which a link-up
        // trap must leave alone until the exploration's answers arrive.
        after.dev_list = before.dev_list;
        EXPECT_EQ(qorntest::diffModel(before, after), "");
    }
    {
        SCOPED_TRACE("unlisted device");
        Rig r;
        EXPECT_EQ(r.trap(TRAP_LINK_UP, STRANGER, ""), 0);
        // The pause is made even when the device is not in the list. The branch then ends after
        // its opening trace, with no message queued and nothing printed.
        EXPECT_EQ(r.clock.pauses().size(), 1u);
        EXPECT_EQ(r.traces(), (std::vector<std::string>{
                                  "SYSTEM-TRAP_LINK_UP: after trap-name=5: re-explore dev_id=19999."}));
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.printed, "");
    }
}

TEST(TopoLinkTraps, CardUpExploresAtOnce)
{
    const std::string code = SW1 + "-P1-C2";
    {
        Rig r;
        EXPECT_EQ(r.trap(TRAP_CARD_UP, DEV1, code), 0);
        // No pause here, unlike link up: the exploration is queued straight away.
        EXPECT_TRUE(r.clock.pauses().empty());
        EXPECT_EQ(r.explores(), (std::vector<int>{DEV1}));
        EXPECT_EQ(r.writes(), 0u);
        EXPECT_EQ(r.printed, "re-explore device=10001 Succeeded.");
        EXPECT_EQ(r.traces(), (std::vector<std::string>{
                                  "SYSTEM-TRAP_CARD_UP: trap-name=9, dev_id=10001, loc-code=" +
                                      code + ". re-explore device.",
                                  "start explore on dev-id=10001. rc=0",
                                  "SYSTEM-TRAP_CARD_UP: trap-name=9: set device=10001 for "
                                  "re-explore --> Succeeded."}));
    }
    {
        SCOPED_TRACE("unlisted device");
        Rig r;
        EXPECT_EQ(r.trap(TRAP_CARD_UP, STRANGER, code), 0);
        // For an unlisted device this branch says so in a trace, where the link-up branch stays
        // silent.
        EXPECT_EQ(r.traces().back(), "SYSTEM-TRAP_CARD_UP: device dev_id=19999 is not found");
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.printed, "");
    }
}

TEST(TopoLinkTraps, CardDownOfACardCarryingPorts)
{
    // A node whose ports sit on cards 3 and 13 (not its own location); far
    // ends in SW2 point at both cards.
    Rig r;
    const std::string lim = "02:00:1A:00:00:01:00:0C";
    const std::string card = SW1 + "-P1-C3";
    // The node's own location is card 9, so the failing card 3 can match through the port codes
    // alone. That selects the branch that removes ports and keeps the node.
    NodeTopo n = node(lim, SW1 + "-P1-C9");
    addPort(n, port(lim, card + "-T1", 1));
    addPort(n, port(lim, card + "-T2", 2));
    // The ports of cards 3 and 13 alternate by index, so the removal has to pass over a kept port
    // and go on: 1, 2 and 4 go, 3 and 5 stay.
    addPort(n, port(lim, SW1 + "-P1-C13-T1", 3));
    addPort(n, port(lim, card + "-T3", 4));
    addPort(n, port(lim, SW1 + "-P1-C13-T2", 5));
    r.box(SW1).box_nodes[lim] = n;
    r.portOf(SW2, G2A, 1).nbr_location_code = card + "-T1";
    r.portOf(SW2, G2A, 2).nbr_location_code = SW1 + "-P1-C13-T1";
    // Taken after the far end was pointed at card 13, so that it holds the neighbour that must
    // survive.
    const Nbr kept = nbr(r.portOf(SW2, G2A, 2));

    EXPECT_EQ(r.trap(TRAP_CARD_DOWN, DEV1, card), 0);
    std::vector<int> left;
    for (const auto& p : r.box(SW1).box_nodes.at(lim).ports)
        left.push_back(p.first);
    EXPECT_EQ(left, (std::vector<int>{3, 5}));
    // Losing ports does not change the node's state in this branch; NOT_PRESENT is for a node that
    // is itself the card.
    EXPECT_EQ(r.box(SW1).box_nodes.at(lim).node_state, FUNCTIONAL);
    // The far end that named the failed card is cleared as well, while a link-down trap leaves its
    // far end untouched.
    EXPECT_EQ(nbr(r.portOf(SW2, G2A, 1)), EMPTIED);
    EXPECT_EQ(nbr(r.portOf(SW2, G2A, 2)), kept);
    // The far ends are cleared before the ports are removed. Three ports go but only one neighbour
    // line appears, because only "-T1" was named by a port elsewhere.
    EXPECT_EQ(r.traces(),
              (std::vector<std::string>{
                  CD + "trap-name=8, dev_id=10001, loc-code=" + card +
                      ": remove ports and change nodes state.",
                  CD + "card_loccode=" + card + ". Can be a LIM or FC.",
                  CD + "remove neighbor-location=" + card + "-T1 from location=" + SW2 + "-P1-C1-T1",
                  CD + "card LIM down for port=" + card + "-T1. removing the port.",
                  CD + "card LIM down for port=" + card + "-T2. removing the port.",
                  CD + "card LIM down for port=" + card + "-T3. removing the port."}));
    // Those changes wait for the next rewrite made for another reason.
    EXPECT_EQ(r.writes(), 0u);
    EXPECT_TRUE(r.out().empty());
}

TEST(TopoLinkTraps, CardDownOfACardThatIsANode)
{
    // Card 1 of SW1 is node G1A. SW2's port 1 and SW10's port 1 name it by
    // code; SW2's port 4 and SW10's port 2 name G1A's port 3 by GUID alone
    // (no code yet), so only the first of them, SW10's, is the neighbour
    // found for it.
    for (int nodes : {1, 2}) {
        // The second round adds another node at the same card location with a GUID of its own, to
        // show that the branch handles all nodes of the card and does not stop at the first.
        SCOPED_TRACE(nodes);
        Rig r;
        const std::string card = SW1 + "-P1-C1";
        const std::string twin = "02:00:1A:00:00:01:00:0F";
        if (nodes == 2) {
            NodeTopo n = node(twin, card);
            addPort(n, port(twin, card + "-T5", 5));
            r.box(SW1).box_nodes[twin] = n;
        }
        PortTopo& by_guid = r.portOf(SW10, G10A, 2);
        // With the code emptied, the GUID and port index are all that ties this port to G1A, so it
        // can be cleared only through the lookup by GUID.
        by_guid.nbr_location_code.clear();
        by_guid.nbr_node_guid = G1A;
        by_guid.nbr_port_index = 3;
        PortTopo& by_guid_later = r.portOf(SW2, G2A, 4);
        by_guid_later.nbr_location_code.clear();
        // Saved after the code was emptied, since this port must come out of the trap exactly as
        // it went in, GUID and index included.
        const Nbr later = nbr(by_guid_later);
        const PortTopo other_card = r.portOf(SW1, G1B, 1);

        EXPECT_EQ(r.trap(TRAP_CARD_DOWN, DEV1, card), 0);
        const NodeTopo& fc = r.box(SW1).box_nodes.at(G1A);
        EXPECT_TRUE(fc.ports.empty());
        // The node stays in the box without ports and is marked as not present, so looking it up
        // with at() must still work after the trap.
        EXPECT_EQ(fc.node_state, NOT_PRESENT);
        EXPECT_EQ(nbr(r.portOf(SW2, G2A, 1)), EMPTIED);
        EXPECT_EQ(nbr(r.portOf(SW10, G10A, 1)), EMPTIED);
        EXPECT_EQ(nbr(r.portOf(SW10, G10A, 2)), EMPTIED);
        EXPECT_EQ(nbr(r.portOf(SW2, G2A, 4)), later);
        EXPECT_TRUE(r.portOf(SW1, G1B, 1) == other_card);
        EXPECT_EQ(r.missing({CD + "remove neighbor-location=" + card + "-T2 from location=" +
                                 SW10 + "-P1-C1-T1",
                             CD + "remove neighbor-location=" + card + "-T1 from location=" +
                                 SW2 + "-P1-C1-T1",
                             CD + "remove neighbor: node-guid=" + G1A + " port=3 from location=" +
                                 SW10 + "-P1-C1-T2",
                             CD + "found FC node_location_code=" + card + " node_guid=" + G1A +
                                 ". Set status to DOWN and remove its ports.",
                             "target table=Nodes.", CD + "writeTopoDB rc=0.",
                             CD + "auto refresh and done."}),
                  "");
        // One match by GUID in both rounds. The twin's port 5 adds none, and the second port that
        // names port 3 of G1A is not reached.
        EXPECT_EQ(r.t.count("remove neighbor: node-guid="), 1u);
        if (nodes == 2) {
            EXPECT_TRUE(r.box(SW1).box_nodes.at(twin).ports.empty());
            EXPECT_EQ(r.box(SW1).box_nodes.at(twin).node_state, NOT_PRESENT);
        }
        // The rewrite and the refresh are made per matching node: one of each in the first round,
        // two of each in the second.
        EXPECT_EQ(r.writes(), static_cast<size_t>(nodes));
        EXPECT_EQ(r.t.count("target table=Nodes."), static_cast<size_t>(nodes));
        EXPECT_EQ(r.out().refreshes, nodes);
        EXPECT_TRUE(r.explores().empty());
    }
}

TEST(TopoLinkTraps, CardDownOfAnUnknownBoxStillDropsTheFarEnds)
{
    Rig r;
    const std::string card = "U6193.120.999999-P1-C4";
    r.portOf(SW2, G2A, 3).nbr_location_code = card + "-T7";
    r.portOf(SW10, G10A, 1).nbr_location_code = card + "-T8";
    EXPECT_EQ(r.trap(TRAP_CARD_DOWN, DEV1, card), 0);
    EXPECT_EQ(nbr(r.portOf(SW2, G2A, 3)), EMPTIED);
    EXPECT_EQ(nbr(r.portOf(SW10, G10A, 1)), EMPTIED);
    // The box lookup comes after the far ends are cleared. An unknown box therefore ends the
    // branch with this trace, yet both neighbours above are already gone.
    EXPECT_EQ(r.traces().back(), CD + "device loc_code=U6193.120.999999 is not found");
    // The cleared neighbours are in the model but not in the database file, and no refresh
    // announces them.
    EXPECT_EQ(r.writes(), 0u);
    EXPECT_TRUE(r.out().empty());
}
