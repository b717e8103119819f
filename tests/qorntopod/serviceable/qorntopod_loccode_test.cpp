// Physical location codes built from what a device event says (a complete
// code, a suffix, a slot and port, or a node GUID), and the box model and
// type found from a physical location code. One fixture: device 10003 with
// its box B explored, 10004 listed with its box not explored, 10006 listed
// under a code with a card segment but no planar, 10009 not listed.

#include "TopoDbRig.h"
#include "TopoTestUtil.h"

#include "HubRig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs location-code building and box lookups against an in-memory topology and compares both the
// returned strings and the trace lines left behind. Each test starts from a rig whose constructor
// fills two containers of the object under test: the device list, which leads from a device id to
// a location code, and the explored boxes, keyed by location code and holding their nodes by GUID.
// Building a code goes through the first to reach the second, so a device can be known while its
// box is not. The trace text grows with each call on a rig, which is why it matters where a rig is
// created.
const std::string B = "U6193.120.AB12C1";
const std::string UNEXPLORED = "U6193.270.AB12C2";
const std::string CARD_NO_PLANAR = "U6193.120.AB12C3-C2";
const std::string G_PLANAR = "02:00:1A:00:00:0A:00:01"; // node at B-P1-C7
const std::string G_NO_PLANAR = "02:00:1A:00:00:0A:00:02"; // node at B-C8
const std::string G_SUFFIX = "02:00:1A:00:00:0A:00:03";    // node at -C9

struct Rig : qorntest::TopoDbRig {
    Rig()
    {
        // Three devices are listed but one box is stored below, so 10004 and 10006 have a code
        // with no matching entry in topo_devices.
        add(10003, B);
        add(10004, UNEXPLORED);
        add(10006, CARD_NO_PLANAR);
        TopoDevice box;
        box.box_loc_code = B;
        box.box_model = "120";
        box.box_type = "SW";
        node(box, G_PLANAR, B + "-P1-C7");
        node(box, G_NO_PLANAR, B + "-C8");
        node(box, G_SUFFIX, "-C9");
        // The box is stored by copy, so its nodes must be added before this assignment; later
        // changes to the local box would not reach the map.
        m.topo_devices[B] = box;
    }
    // The code is set before the emplace because the list entry is constructed from d at that
    // moment.
    void add(int id, const std::string& loc)
    {
        NmDevice d("TEST", nullptr, id, 3, DEV_IB_SW, 0);
        d.setLocationCode(loc);
        m.dev_list.emplace(id, d);
    }
    // Nodes are keyed by GUID, so adding the same GUID again replaces the earlier node.
    static void node(TopoDevice& box, const std::string& guid, const std::string& loc)
    {
        NodeTopo n;
        n.node_guid = guid;
        n.location_code = loc;
        box.box_nodes[guid] = n;
    }
    // Leaving out guid passes an empty string, which selects the slot and port path instead of the
    // node lookup.
    std::string build(const std::string& loc, int dev, int slot, int port,
                      const std::string& guid = std::string())
    {
        return m.buildLocCode(loc, dev, slot, port, guid);
    }
};

} // namespace

TEST(TopoLocCode, BuildLocCode)
{
    // In slot and port, -1 means not given.
    struct Case {
        const char* name;
        std::string loc;
        int dev, slot, port;
        std::string guid;
        std::string want;
    };
    // A node's stored code wins over the caller's slot: G_PLANAR with slot 5 and port 3 gives
    // -P1-C7-T3, not C5. A number that can't be read from the suffix falls back to the caller's
    // value, so "-Tx" with slot 2 and port 6 gives -P1-C2-T6.
    const Case cases[] = {
        {"slot and port", "", 10003, 5, 3, "", B + "-P1-C5-T3"},
        {"slot only", "", 10003, 5, -1, "", B + "-P1-C5"},
        {"no slot: the box itself, port unused", "", 10003, -1, 4, "", B},
        {"power suffix", "-E2", 10003, -1, -1, "", B + "-P1-E2"},
        {"fan suffix", "-A1", 10003, -1, -1, "", B + "-P1-A1"},
        {"port suffix with the caller's slot", "-T4", 10003, 7, -1, "", B + "-P1-C7-T4"},
        {"port suffix without slot", "-T4", 10003, -1, -1, "", B},
        {"card and port suffix: no planar added", "-C5-T3", 10003, -1, -1, "", B + "-C5-T3"},
        {"card and port suffix of an unknown device", "-C5-T3", 10009, -1, -1, "", ""},
        {"a complete code comes back unchanged", B + "-P1-C2-T1", 10009, 1, 1, "",
         B + "-P1-C2-T1"},
        {"also one without a planar", "U1.2-C4", 10003, 1, 1, "", "U1.2-C4"},
        {"no dash: the text is not used", "XYZ", 10003, -1, -1, "", B},
        {"node of the box with a port", "", 10003, 5, 3, G_PLANAR, B + "-P1-C7-T3"},
        {"node with port -1", "", 10003, 5, -1, G_PLANAR, B + "-P1-C7"},
        {"node without planar gets one", "", 10003, -1, -1, G_NO_PLANAR, B + "-P1-C8"},
        {"node code that is a card suffix gets no port", "", 10003, -1, 2, G_SUFFIX, "-C9"},
        {"unknown node: the box code", "", 10003, 5, 3, "02:00:1A:00:00:0A:00:99", B},
        {"box code with a card segment and no planar", "", 10006, -1, -1, "",
         "U6193.120.AB12C3-P1-C2"},
        {"device not listed", "", 10009, 5, 3, "", ""},
        {"box not explored: the device's code", "", 10004, 5, 3, "", UNEXPLORED},
        {"port suffix without digits keeps the port", "-Tx", 10003, 2, 6, "", B + "-P1-C2-T6"},
        {"slot too large for 31 bits keeps the slot", "-C99999999999", 10003, 4, -1, "",
         B + "-P1-C4"},
        {"power suffix without digits keeps the slot", "-E", 10003, 3, -1, "", B + "-P1-E3"},
        {"a bare dash", "-", 10003, -1, -1, "", B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps the trace to one call; several cases end in the same code,
        // so an exit line from an earlier case could otherwise satisfy a later one.
        Rig r;
        EXPECT_EQ(r.build(c.loc, c.dev, c.slot, c.port, c.guid), c.want);
        // A complete code or a card and port suffix returns before the end.
        const bool early = !c.loc.empty() && (c.want == c.loc || c.want == B + c.loc);
        // The check works in both directions: the exit line must be absent on an early return and
        // present otherwise. "-C5-T3" on 10003 yields B plus that suffix, so no exit line is
        // expected, while on 10009 it yields an empty code and the line is.
        EXPECT_EQ(qorntest::hasTraceText(r.traceText(), "exit with loc-code=" + c.want), !early)
            << r.traceText();
    }
}

TEST(TopoLocCode, TracesOfTheSteps)
{
    // One rig serves all six calls so that their traces accumulate in call order.
    Rig r;
    r.build("", 10003, 5, -1);
    r.build("-C5-T3", 10003, -1, -1);
    r.build(B + "-C1", 10003, -1, -1);
    r.build("", 10003, -1, -1, "02:00:1A:00:00:0A:00:99");
    r.build("", 10004, -1, -1);
    r.build("", 10003, -1, -1, G_PLANAR);
    // The entries follow the order of the calls above, so moving a call means moving its lines
    // too. The first three belong to the slot 5 call, and the last comes from the node whose code
    // already has its planar.
    const std::vector<std::string> want = {
        "found dev-id=10003 box-loc-code=" + B + ".",
        "insert -P1 : box-loc-code=" + B + " node_port_suffix=-C5, final loc_code=" + B + "-P1-C5",
        "exit with loc-code=" + B + "-P1-C5",
        "found dev-id=10003. box-loc-code=" + B + " rest=-C5-T3",
        "event already have good box-loc-code=" + B + "-C1",
        "find slot for node-guid=02:00:1A:00:00:0A:00:99",
        "couldn't find NodeTopo for node-guid=02:00:1A:00:00:0A:00:99 in loc-code=" + B,
        "couldn't find TopoDevice for loc-code=" + UNEXPLORED,
        "-P1 is already found in box-loc-code=" + B + "-P1-C7 ",
    };
    const std::vector<std::string> all = qorntest::traceTexts(r.traceText());
    EXPECT_EQ(qorntest::firstMissingInOrder(all, want), "");
}

TEST(TopoLocCode, BoxModelAndType)
{
    struct Case {
        std::string code;
        std::string model, type;
    };
    const Case cases[] = {
        {B + "-P1-C5-T3", "120", "SW"},
        {B, "120", "SW"},
        {B + "-P1", "", ""},            // ends at its planar: looked up whole
        {"U9999.999.NOBOX1-P1-C1", "", ""},
        {"-P1-C3", "", ""},             // "-P" at the start
        {B + "-P-C3", "", ""},          // a "-" right after "-P"
        {"", "", ""},
    };
    // Model and type are checked on the same code, since both lookups must cut it down to the same
    // box key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Rig r;
        EXPECT_EQ(r.m.getBoxModel(c.code), c.model);
        EXPECT_EQ(r.m.getBoxType(c.code), c.type);
    }
    // Codes looked up whole are traced whole.
    Rig r;
    // Indexing creates these entries under the odd codes themselves, so a hit proves the code was
    // not shortened first. Had B-P-C3 been cut to B, the model would be 120 instead of 270.
    r.m.topo_devices[B + "-P-C3"].box_model = "270";
    r.m.topo_devices["-P1-C3"].box_type = "CEC";
    EXPECT_EQ(r.m.getBoxModel(B + "-P-C3"), "270");
    EXPECT_EQ(r.m.getBoxType("-P1-C3"), "CEC");
    EXPECT_EQ(r.m.getBoxModel(B + "-P1-C5-T3"), "120");
    const std::string tr = r.traceText();
    EXPECT_TRUE(qorntest::hasTraceText(tr, "trying to find box_loc_code=" + B + "-P-C3 in topo_devices"));
    EXPECT_TRUE(qorntest::hasTraceText(tr, "found box_loc_code=" + B));
    EXPECT_TRUE(qorntest::hasTraceText(
        tr, "found box_loc_code=" + B + ", with box_model=120 in topo_devices"));
    EXPECT_TRUE(qorntest::hasTraceText(tr, "found box_loc_code=-P1-C3, with box_type=CEC in topo_devices"));
}
