// The local topology reader: the filing rules of node and port groups, one
// payload per case, the reading rules of numbers and words, and payloads
// cut anywhere (run under ASan, a read past the end fails the test).

#include "qorntopod_explore_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace exptest;

namespace {

// The location code read() gives the box unless a test passes another one. Node locations are
// noted with it, so the tests compare node_location and the trace lines against this value.
const std::string BOX = "U6193.120.AB12C1";
const std::string LOC = "U1234.AB1.0000001-P1-C8";
const std::string GA = "02:00:1A:00:00:0A:00:01";
const std::string GB = "02:00:1A:00:00:0B:00:01";

// All the outputs of one parser call, by value, so the checks can run after the parse. rc starts
// at -1: the 0 the tests expect can only come from the parser's own return.
struct Parsed {
    std::map<std::string, NodeTopo> phys, lhcas, lsws;
    TopoDevice box;
    NodePortsMap ports;
    uint32_t p1 = 0, p2 = 0;
    int rc = -1;
};

Parsed read(Rig& r, const std::string& p, const std::string& box_loc = BOX)
{
    Parsed out;
    // Set before the call, because the parser notes this code as the location of the nodes it
    // reads. An empty box_loc stands for a box whose location is unknown.
    out.box.box_loc_code = box_loc;
    out.rc = quietly([&] {
        return r.m.parseLocalTopologyPayload(p, out.phys, out.lhcas, out.lsws, out.box, out.ports,
                                             out.p1, out.p2);
    });
    return out;
}

} // namespace

// Physical HCAs are filed by location code, logical switches and logical HCAs by GUID, and the
// remaining types in the box's own nodes, also by GUID. The key decides which groups count as the
// same node, and what a repeated group may change differs by type.
TEST(ExploreLocalTopo, FilesNodeGroupsByType)
{
    struct Case {
        const char* name;
        std::string payload;
        std::function<void(const Parsed&)> check;
    };
    const Case cases[] = {
        {"two physical HCA groups of one location merge only the keys each carries",
         B().open(G::NODE).num(K::TYPE, PHCA).text(K::LOCCODE, LOC).text(K::NODEGUID, GA)
             .num(K::STATE, FUNCTIONAL).text(K::P1NODEGUID, GB).num(K::P1CONNSTATE, 2).close()
             .open(G::NODE).num(K::TYPE, PHCA).text(K::LOCCODE, LOC).text(K::P2NODEGUID, GA)
             .num(K::IFTYPE, FIBER).text(K::NODEPREFIX, "FE:80").close(),
         [](const Parsed& p) {
             // The map must hold exactly one entry before at() is used. A failed ASSERT leaves
             // only this lambda, and at() would throw on a missing key.
             ASSERT_EQ(p.phys.size(), 1u);
             const NodeTopo& n = p.phys.at(LOC);
             EXPECT_EQ(n.node_guid, GA);
             // The second group carries neither STATE nor NODEGUID, so the values of the first
             // must survive the merge.
             EXPECT_EQ(n.node_state, FUNCTIONAL);
             EXPECT_EQ(n.p1_replacedby_nodeguid, GB);
             EXPECT_EQ(n.p2_replacedby_nodeguid, GA);
             EXPECT_EQ(n.p1_connection_state, CONNECTED_TO_IB_SWITCH);
             // Neither group carries a connection state for port 2, so the merge must not invent
             // one from the P2NODEGUID it does find.
             EXPECT_EQ(n.p2_connection_state, UNDETERMINED_CONNECTION);
             EXPECT_EQ(n.interface_type, FIBER);
             EXPECT_EQ(n.lsw_subnet_prefix, ""); // not taken over by a merge
             EXPECT_TRUE(p.box.box_nodes.empty());
         }},
        {"a second logical-switch or other group of one GUID changes nothing",
         [] {
             // The lambda is called on the spot, so payload holds finished bytes. The repeated
             // groups differ from the first ones in each value checked below, so a value wrongly
             // taken over would show.
             B b;
             b.open(G::NODE).text(K::NODEGUID, GA).num(K::TYPE, LSW).text(K::LOCCODE, LOC)
                 .num(K::STATE, FUNCTIONAL).close();
             b.open(G::NODE).text(K::NODEGUID, GA).num(K::TYPE, LSW).text(K::LOCCODE, "X")
                 .num(K::STATE, GUARDED).close();
             b.open(G::NODE).text(K::NODEGUID, GB).num(K::TYPE, SW).text(K::LOCCODE, LOC).close();
             b.open(G::NODE).text(K::NODEGUID, GB).num(K::TYPE, ROUTER).text(K::LOCCODE, "X").close();
             return b.bytes();
         }(),
         [](const Parsed& p) {
             EXPECT_EQ(p.lsws.at(GA).location_code, LOC);
             EXPECT_EQ(p.lsws.at(GA).node_state, FUNCTIONAL);
             EXPECT_EQ(p.box.box_nodes.at(GB).node_type, PSW);
             EXPECT_EQ(p.box.box_nodes.at(GB).location_code, LOC);
         }},
        {"a second logical-HCA group changes only the partition name, and only with LHCALPAR",
         [] {
             B b;
             b.open(G::NODE).text(K::NODEGUID, GA).text(K::LOCCODE, LOC).text(K::LHCALPAR, "one")
                 .num(K::LPARID, 1).close();
             // Without LHCALPAR the whole repeat is dropped: neither partition id 2 nor location
             // "X" may reach the node.
             b.open(G::NODE).text(K::NODEGUID, GA).num(K::TYPE, LHCA).num(K::LPARID, 2)
                 .text(K::LOCCODE, "X").close();
             // This repeat has no TYPE, yet LHCALPAR marks it as a logical HCA. Its name replaces
             // "one", while its STATE is ignored.
             b.open(G::NODE).text(K::NODEGUID, GA).text(K::LHCALPAR, "two").num(K::STATE, 2).close();
             return b.bytes();
         }(),
         [](const Parsed& p) {
             const NodeTopo& n = p.lhcas.at(GA);
             EXPECT_EQ(n.lpar_name, "two");
             EXPECT_EQ(n.lpar_id, 1);
             EXPECT_EQ(n.location_code, LOC);
             // The first group had no STATE, so the node keeps the state it began with, in spite
             // of the 2 in the third group.
             EXPECT_EQ(n.node_state, NOT_PRESENT);
         }},
        {"types: SW filed as PSW; TYPE after LHCALPAR overrides it; LHCALPAR alone is an LHCA",
         [] {
             B b;
             b.open(G::NODE).text(K::NODEGUID, GA).num(K::TYPE, SW).close();
             // Two blanks stand inside the quotes. The reader joins the quoted words with one
             // blank and keeps the quotes, which gives 1 + 2 + 1 + 4 + 1 = 9 characters.
             b.open(G::NODE).text(K::NODEGUID, GB).text(K::LHCALPAR, "\"my  lpar\"").close();
             // The order matters: TYPE comes last and decides where the node is filed, but the
             // partition name already read stays in it.
             b.open(G::NODE).text(K::NODEGUID, "G3").text(K::LHCALPAR, "p3").num(K::TYPE, ROUTER)
                 .close();
             b.open(G::NODE).text(K::LOCCODE, LOC).num(K::TYPE, ROUTER).close();
             b.open(G::NODE).text(K::LOCCODE, LOC).num(K::TYPE, LSW).close();
             b.open(G::NODE).text(K::LOCCODE, LOC).num(K::TYPE, LHCA).close();
             return b.bytes();
         }(),
         [](const Parsed& p) {
             EXPECT_EQ(p.box.box_nodes.at(GA).node_type, PSW);
             const NodeTopo& l = p.lhcas.at(GB);
             EXPECT_EQ(l.lpar_name, "\"my lpar\"");
             EXPECT_EQ(l.lpar_name.size(), 9u);
             EXPECT_EQ(p.box.box_nodes.at("G3").node_type, ROUTER);
             EXPECT_EQ(p.box.box_nodes.at("G3").lpar_name, "p3");
             // Without NODEGUID: another type under the empty GUID, logical
             // nodes not at all.
             EXPECT_EQ(p.box.box_nodes.at("").node_type, ROUTER);
             // The one entry is GB's. The LHCA group without NODEGUID must not add a second one
             // under the empty GUID.
             EXPECT_EQ(p.lhcas.size(), 1u);
             EXPECT_TRUE(p.lsws.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, since node locations and recorded trace lines stay in the
        // Rig from one read to the next.
        Rig r;
        const Parsed p = read(r, c.payload);
        EXPECT_EQ(p.rc, 0);
        c.check(p);
    }
}

TEST(ExploreLocalTopo, FilesPortGroups)
{
    Rig r;
    B b;
    b.open(G::PORT).text(K::NODEGUID, GA).num(K::SLOTID, 1).close();           // no INDEX
    b.open(G::PORT).text(K::NODEGUID, GA).num(K::INDEX, 0).close();            // INDEX 0
    b.open(G::PORT).num(K::INDEX, 3).num(K::PORTSTATE, ACTIVE).close();        // no NODEGUID
    b.open(G::PORT).text(K::NODEGUID, GA).num(K::INDEX, 1).num(K::NBRTYPE, LHCA)
        .text(K::NBRPORTGUID, GB).num(K::NBRINDEX, 4).close();
    // Same GUID and index as the group before. Unlike repeated physical HCA groups, ports are not
    // merged, so DOWN must not appear in the stored port.
    b.open(G::PORT).text(K::NODEGUID, GA).num(K::INDEX, 1).num(K::PORTSTATE, DOWN).close();
    b.open(G::SMNODE).text(K::NODEGUID, GB);
    // A port group inside a still open SMNODE group is filed like any other. The explicit lengths
    // keep the zero bytes, at which a plain literal would end: the index is 02 00, low byte first,
    // so 2.
    b.raw("[PORT] NODEGUID " + GB + " INDEX " + std::string("\x02\x00", 2) +
          " NBRTYPE " + std::string("\x02\x00\x00\x00", 4) + " NBRPORTGUID " + GA + " [/PORT] ");
    b.close();
    const Parsed p = read(r, b.bytes());
    // GA and GB only: the group without NODEGUID must not create an entry under the empty GUID.
    ASSERT_EQ(p.ports.size(), 2u);
    // Index 1 is GA's only port, so neither the missing INDEX nor INDEX 0 has left an entry.
    ASSERT_EQ(p.ports.at(GA).size(), 1u);
    const PortTopo& a = p.ports.at(GA).at(1);
    EXPECT_EQ(a.nbr_port_guid, GB);
    EXPECT_EQ(a.nbr_node_guid, "");     // a logical HCA's: the fill names it
    EXPECT_EQ(a.nbr_port_index, 4);
    EXPECT_EQ(a.port_state, NO_PORT_STATE_CHANGE); // the first group of the index wins
    const PortTopo& s = p.ports.at(GB).at(2);
    // For a switch neighbour the GUID sent as NBRPORTGUID also becomes the node GUID, which stays
    // empty for the logical HCA above.
    EXPECT_EQ(s.nbr_node_guid, GA);
    // The neighbour's type stays SW as sent, whereas a node group's SW is filed as PSW.
    EXPECT_EQ(s.nbr_node_type, SW);
    // Only GA's groups have index 1. One line is for the GUID's first port and one for the repeat,
    // which is traced although it changes nothing.
    EXPECT_EQ(r.count("insert port into new node-guid. index==1"), 1u);
    EXPECT_EQ(r.count("add port. index==1"), 1u);
}

TEST(ExploreLocalTopo, EventIdsAndNodeLocations)
{
    Rig r;
    // A location known beforehand, so GB goes through the update and GA, not known yet, through
    // the insert. The two trace lines below tell them apart.
    r.m.node_location[GB] = "U6193.120.OLD";
    B b;
    b.open(G::NODE).text(K::NODEGUID, GA).num(K::TYPE, LSW).num(K::P1EVENTID, 0x11)
        .num(K::P2EVENTID, 0x21).num(K::NUMLHCAS, 9).close();
    b.open(G::NODE).text(K::NODEGUID, GB).num(K::TYPE, PHCA).num(K::P1EVENTID, 0x12).close();
    const Parsed p = read(r, b.bytes());
    // The last group that carries an event id sets it: 0x12 replaces 0x11. The second group has no
    // P2EVENTID, so 0x21 from the first one stays.
    EXPECT_EQ(p.p1, 0x12u);
    EXPECT_EQ(p.p2, 0x21u);
    // NUMLHCAS is only traced: the node is as if it had not been there.
    NodeTopo expect = node(GA, LSW, "");
    EXPECT_EQ(qorntest::diffNode("lsw", p.lsws.at(GA), expect), "");
    EXPECT_EQ(r.count("NUMLHCAS=9"), 1u);
    // Physical HCAs are noted too.
    EXPECT_EQ(r.m.node_location.at(GA), BOX);
    EXPECT_EQ(r.m.node_location.at(GB), BOX);
    EXPECT_EQ(r.count("insert node guid=" + GA + " location=" + BOX + "."), 1u);
    EXPECT_EQ(r.count("update node guid=" + GB + " location=" + BOX + "."), 1u);

    // A box without location code (an event's scratch box) notes nothing
    // and never hides a known location.
    Rig e;
    e.m.node_location[GA] = BOX;
    const Parsed q = read(e, B().open(G::NODE).text(K::NODEGUID, GA).text(K::NODEGUID, GB).close()
                                 .open(G::NODE).text(K::NODEGUID, "G9").close(),
                          "");
    // Neither GB nor G9 was added: with an empty box location, new GUIDs are left out just as
    // known ones are left alone.
    EXPECT_EQ(e.m.node_location.size(), 1u);
    EXPECT_EQ(e.m.node_location.at(GA), BOX);
    EXPECT_EQ(q.box.box_nodes.count(GB), 1u); // the later NODEGUID of one group wins
}

// Numbers are raw bytes after one blank, whatever they hold; words are runs
// of bytes between white space, zero bytes included.
TEST(ExploreLocalTopo, ReadingRules)
{
    Rig r;
    // Each kind of white space separates words here. INDEX is 0A 20, two bytes that are white
    // space themselves; taken raw, low byte first, they give 0x200A. A reader that skipped more
    // than one blank before a number would lose them.
    const std::string p = raw("[NODE]\tNODEGUID\nG\0A\vTYPE \x02\x00\x00\x00\fLOCCODE\rL1 [/NODE] "
                              "[PORT] NODEGUID G1 INDEX \x0A\x20 WIDTHACTIVE \x00\x00\x00\x20 "
                              "PORTNUM \x20\x00 NBRTYPE \x20\x00\x00\x00 [/PORT]");
    const Parsed q = read(r, p);
    ASSERT_EQ(q.box.box_nodes.size(), 1u);
    // The only node is taken by position, because its GUID holds a zero byte; the size check above
    // makes begin() valid.
    const NodeTopo& n = q.box.box_nodes.begin()->second;
    // The length is needed, or the string would end at the zero byte and be just "G".
    EXPECT_EQ(n.node_guid, std::string("G\0A", 3));
    EXPECT_EQ(n.node_type, PSW);
    EXPECT_EQ(n.location_code, "L1");
    const PortTopo& port = q.ports.at("G1").at(0x200A);
    EXPECT_EQ(port.index, 0x200A);
    EXPECT_EQ(port.width_active, 0x20000000u);
    EXPECT_EQ(port.portnum, 32);
    // A neighbour type of 32 is kept as read, without being mapped to another type.
    EXPECT_EQ(port.nbr_node_type, 32);
}

// Payloads no writer produces: each is read up to its end and no further.
TEST(ExploreLocalTopo, CutAndStrayBytes)
{
    struct Case {
        const char* name;
        std::string payload;
        std::function<void(const Rig&, const Parsed&)> check;
    };
    // Payloads without close() end inside an open group. For cut numbers, the bytes that are left
    // count from the low end: 0x0305 cut to one byte is 5, and 0x01000007 cut to three bytes is 7,
    // which is filed as a logical switch.
    const Case cases[] = {
        {"a node group cut by the end is filed",
         B().open(G::NODE).text(K::NODEGUID, GA).num(K::TYPE, LSW),
         [](const Rig& r, const Parsed& p) {
             EXPECT_EQ(p.lsws.count(GA), 1u);
             EXPECT_EQ(r.count("End Of Packets -> break."), 1u);
         }},
        {"a number cut by the end keeps the bytes there are as its low bytes",
         B().open(G::PORT).text(K::NODEGUID, GA).cutNum(K::INDEX, 0x0305, 1),
         [](const Rig&, const Parsed& p) { EXPECT_EQ(p.ports.at(GA).begin()->first, 5); }},
        {"a 4-byte number cut after three bytes",
         B().open(G::NODE).text(K::NODEGUID, GA).cutNum(K::TYPE, 0x01000007, 3),
         [](const Rig&, const Parsed& p) { EXPECT_EQ(p.lsws.count(GA), 1u); }},
        {"[NODE] inside an open node group: the keys after it fill the same node",
         B().open(G::NODE).text(K::NODEGUID, GA).raw("[NODE] ").num(K::TYPE, LSW)
             .text(K::LOCCODE, LOC).close(),
         [](const Rig& r, const Parsed& p) {
             EXPECT_EQ(p.lsws.at(GA).location_code, LOC);
             // The inner tag is only an unknown word of six characters to the open group. It
             // neither closes that group nor starts another, so one close() is enough.
             EXPECT_EQ(r.count("NODE: unrecognized tag len=6, val=[NODE]"), 1u);
         }},
        {"an unterminated LHCALPAR quote takes the rest of the payload",
         B().open(G::NODE).text(K::NODEGUID, GA)
             .raw("LHCALPAR \"my lpar [/NODE] [PORT] NODEGUID " + GA + " INDEX " + raw("\x01\x00 ")),
         [](const Rig&, const Parsed& p) {
             // The opening quote, "my", a blank, "lpar" and a blank make nine characters; with no
             // closing quote the name runs on past them.
             EXPECT_EQ(p.lhcas.at(GA).lpar_name.substr(0, 9), "\"my lpar ");
             EXPECT_NE(p.lhcas.at(GA).lpar_name.find("INDEX"), std::string::npos);
             // The port group's tag and keys were swallowed as part of the name, so no port may
             // come of them.
             EXPECT_TRUE(p.ports.empty());
         }},
        {"a value missing before the end: the key is the last word",
         B().open(G::PORT).num(K::INDEX, 2).raw("NODEGUID"),
         [](const Rig&, const Parsed& p) { EXPECT_TRUE(p.ports.empty()); }},
        {"a text key takes the next word as its value, even a key",
         B().open(G::PORT).raw("NODEGUID ").num(K::INDEX, 2).close(),
         [](const Rig&, const Parsed& p) {
             // INDEX became the GUID; its number bytes are unknown words.
             EXPECT_TRUE(p.ports.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // An exact copy on the heap, so a read past the end is caught.
        const std::string copy(c.payload.begin(), c.payload.end());
        const Parsed p = read(r, copy);
        // Cut or stray input is not an error to the parser: it returns 0 and keeps what it could
        // read.
        EXPECT_EQ(p.rc, 0);
        c.check(r, p);
    }
}
