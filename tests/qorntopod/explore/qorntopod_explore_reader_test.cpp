// The explore reply reader: the exploration state's effect on the device
// entry and the model, the top-level key loop and its groups, the box
// location code, and replies no writer produces.

#include "qorntopod_explore_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace exptest;

namespace {

// The expected trace lines below spell the id out as 10005, so changing DEV means changing those
// texts too.
const int DEV = 10005;
const std::string LOC = "U6193.120.AB12C1";
const std::string GA = "02:00:1A:00:00:0A:00:01";

// A model holding the switch's box from an earlier explore, with one node.
void knownBox(Rig& r)
{
    // Puts LOC in the device entry as well, so a reply without BOXLOCCODE still resolves to this
    // box.
    r.device(DEV, LOC);
    TopoDevice b;
    b.box_loc_code = LOC;
    b.dev_id = DEV;
    b.box_type = "SW";
    // A value that no reply in these tests carries. PartialEmptiesTheKnownBox relies on it to show
    // that the frame survives both the emptying and the rebuild.
    b.ela_frame = 4;
    b.box_nodes[GA] = node(GA, PSW, LOC + "-P1-C1");
    r.m.topo_devices[LOC] = b;
}

} // namespace

TEST(ExploreReader, ExploreStateDecidesTheDeviceEntry)
{
    // One row for each EXPSTATE value tried. Rig::device() leaves the entry down and EXPLORING, so
    // a row that expects EXPLORING and not up says that the reply left the entry's state alone:
    // BUSY, the unlisted value 7, and no EXPSTATE at all.
    struct Case {
        int value; // -1: no EXPSTATE
        int rc;
        eExploreProcess state;
        bool up;
        const char* meaning; // null: no meaning line
        const char* line;    // the state's own trace line, null for none
    } const cases[] = {
        {0, 0, EXPLORED_EMPTY, false, "PARTIAL or NO_EXP",
         "EXPLORE: EXPSTATE=0 PARTIAL or NO_EXP. Reexplore device id=10005 in 3 min."},
        {1, 0, EXPLORED_IGNORE, false, "IGNORE", "EXPLORE: EXPSTATE=1 IGNORE. Ignore device id=10005"},
        {2, 0, EXPLORED_EMPTY, false, "PARTIAL or NO_EXP",
         "EXPLORE: EXPSTATE=2 PARTIAL or NO_EXP. Reexplore device id=10005 in 3 min."},
        {3, 0, EXPLORED, true, "COMPLETE", "EXPLORE: EXPSTATE=3 COMPLETE. Done device id=10005"},
        {4, 1, EXPLORING, false, nullptr,
         "EXPLORE: EXPSTATE=4 BUSY to device id=10005. Drop this reply."},
        {7, 0, EXPLORING, false, "not found", nullptr},
        {-1, 0, EXPLORING, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("EXPSTATE " + std::to_string(c.value));
        Rig r;
        knownBox(r);
        // Taken after knownBox and before the parse, so the BUSY case can show that the earlier
        // box, node included, came through unchanged.
        const qorntest::ModelSnapshot before(r.m);
        B b;
        if (c.value >= 0)
            b.num(K::EXPSTATE, static_cast<uint32_t>(c.value));
        // A complete box follows, which BUSY must not reach.
        b.text(K::BOXTYPE, "SW").text(K::BOXMODEL, "120");
        // Uses another GUID and another slot than the node knownBox stored. With the same GUID, a
        // merge into the old box would look just like a rebuild.
        nodeGroup(b, "02:00:1A:00:00:0A:00:02", LOC + "-P1-C2", SW);
        EXPECT_EQ(r.parse(DEV, b), c.rc);

        const NmDevice& e = r.m.dev_list.at(DEV);
        EXPECT_EQ(e.getExploreState(), c.state);
        EXPECT_EQ(e.isUp(), c.up);
        EXPECT_EQ(e.getClientId(), CLIENT);
        // Rig::count compares whole message texts, so the line must match to the last character
        // and appear exactly once. For 7 there is no such line, just the meaning line checked
        // next.
        if (c.line != nullptr) {
            EXPECT_EQ(r.count(c.line), 1u);
        }
        if (c.meaning != nullptr) {
            EXPECT_EQ(r.count("EXPLORE: EXPSTATE=" + std::to_string(c.value) +
                              " meaning=" + c.meaning),
                      1u);
        } else {
            // With no meaning expected, every trace line is searched for the fragment, since an
            // exact match could miss a line with some other wording.
            for (const std::string& t : r.texts())
                EXPECT_EQ(t.find(" meaning="), std::string::npos) << t;
        }
        if (c.value == 4) {
            EXPECT_EQ(qorntest::diffModel(before, qorntest::ModelSnapshot(r.m)), "");
            continue;
        }
        const TopoDevice& box = r.box(LOC);
        // The box keeps the number as it was sent, even 7, which has no meaning of its own.
        // Without the key it holds the default 0.
        EXPECT_EQ(static_cast<int>(box.exp_state), c.value < 0 ? 0 : c.value);
        EXPECT_EQ(box.box_model, "120");
        // The box is rebuilt whole: the old node is gone, the new one in.
        EXPECT_EQ(box.box_nodes.size(), 1u);
        EXPECT_EQ(box.box_nodes.count(GA), 0u);
    }
}

// PARTIAL from a known device empties its box at once; the rebuild then
// stores a box of defaults.
TEST(ExploreReader, PartialEmptiesTheKnownBox)
{
    // The reply carries nothing but EXPSTATE, so the box is found through the location code in the
    // device entry, and whatever the box holds afterwards was either kept or defaulted.
    Rig r;
    knownBox(r);
    EXPECT_EQ(r.parse(DEV, B().num(K::EXPSTATE, PARTIAL)), 0);
    // Rig::find returns -1 for a line that is not there. A missing clean line therefore fails the
    // first comparison below, as -1 is greater than neither an index nor another -1.
    const int clean = r.find("EXPLORE: device id=10005 clean device loc-code=" + LOC +
                             " database for this device.");
    EXPECT_GT(clean, r.find("EXPLORE: EXPSTATE=2 PARTIAL or NO_EXP. Reexplore device id=10005 in "
                            "3 min."));
    // The box is emptied before the local topology is read.
    EXPECT_LT(clean, r.find("parsing explore done for: location-code=" + LOC +
                            " name=. Found ports for 0 nodes."));
    // Starts from defaults and sets just what should remain. The earlier box_type "SW" and the
    // node GA are left out on purpose: the comparison fails if either is still in the box.
    TopoDevice expect;
    expect.box_loc_code = LOC;
    expect.dev_id = DEV;
    expect.exp_state = PARTIAL;
    expect.ela_frame = 4; // the box's error-log frame stays its own
    EXPECT_EQ(qorntest::diffBox("box", r.box(LOC), expect), "");
}

TEST(ExploreReader, KeyLoopAndGroups)
{
    // Each row gets a fresh Rig, and check runs after its payload has been parsed with rc 0.
    // Payloads that use nodeGroup or portGroup are built in a lambda called on the spot, because
    // those helpers need a named builder to bind to.
    struct Case {
        const char* name;
        std::string payload;
        std::function<void(Rig&)> check;
    };
    const Case cases[] = {
        {"an unknown top-level key ends the keys; node and port groups after it are still read",
         [] {
             B b = switchHead(LOC);
             // COLOUR stands before BOXMODEL, so the model stays empty although its key is well
             // formed. The groups after it still arrive, which shows that they do not depend on
             // the key loop reaching them.
             b.raw("COLOUR ").text(K::BOXMODEL, "120");
             nodeGroup(b, GA, LOC + "-P1-C1", SW);
             portGroup(b, GA, 3);
             return b.bytes();
         }(),
         [](Rig& r) {
             EXPECT_EQ(r.box(LOC).box_model, "");
             EXPECT_EQ(r.box(LOC).box_nodes.at(GA).ports.count(3), 1u);
             EXPECT_EQ(r.count("EXPLORE: unrecognized tag len=6, val=COLOUR"), 1u);
         }},
        {"an unknown key inside a group skips its own token; its number's bytes are words",
         [] {
             B b = switchHead(LOC);
             // After WEIGHT is skipped, its value 07 00 00 00 is taken as a word of four bytes,
             // giving a second trace line with len=4 whose text stops at the first zero byte. The
             // free function raw() keeps those zeros, where a plain conversion from the literal
             // would end at the first.
             b.open(G::BOXSM).raw("WEIGHT " + raw("\x07\x00\x00\x00 "))
                 .num(K::MODE, MASTER).close().text(K::BOXMODEL, "120");
             return b.bytes();
         }(),
         [](Rig& r) {
             EXPECT_EQ(r.box(LOC).box_sm_mode, MASTER);
             // BOXMODEL comes after the closing tag, so reading it shows that the unknown words
             // did not throw the loop out of step with the group's end.
             EXPECT_EQ(r.box(LOC).box_model, "120");
             EXPECT_EQ(r.count("BOXSM: unrecognized tag len=6, val=WEIGHT"), 1u);
             EXPECT_EQ(r.count("BOXSM: unrecognized tag len=4, val=\x07"), 1u);
         }},
        {"BOXNAME over two tokens joins them with one blank, quotes kept; a key met twice "
         "overwrites",
         switchHead(LOC).text(K::BOXMODEL, "100").raw("BOXNAME \"rack   one\" ")
             .text(K::BOXMODEL, "120"),
         [](Rig& r) {
             EXPECT_EQ(r.box(LOC).box_name, "\"rack one\"");
             EXPECT_EQ(r.box(LOC).box_model, "120");
         }},
        {"a lone quote is a whole name",
         switchHead(LOC).raw("BOXNAME \" ").text(K::BOXMODEL, "120"),
         [](Rig& r) {
             // The quote counts as both start and end of the name, so BOXMODEL is still read.
             // Compare the quote with text after it in CutReplies, which swallows the rest.
             EXPECT_EQ(r.box(LOC).box_name, "\"");
             EXPECT_EQ(r.box(LOC).box_model, "120");
         }},
        {"FRUs: none without location; two of one location merge the keys carried; FRUPN never "
         "kept",
         [] {
             B b = switchHead(LOC);
             // Has no FRULOCCODE, the key the FRU map is ordered by, so it must leave no entry;
             // the size of 1 checked below counts on that.
             b.open(G::FRU).text(K::FRUNUM, "45Q0000").num(K::POSTSTATUS, 2).close();
             b.open(G::FRU).text(K::FRULOCCODE, LOC + "-P1-C1").text(K::FRUNUM, "45Q2100")
                 .text(K::FRUSN, "LC01").num(K::FRUTYPE, DEVICE_SW_CARD).num(K::POSTSTATUS, 2)
                 .text(K::FRUPN, "45Q2101").close();
             // Repeats the location with two keys only. CCIN is added and POSTSTATUS goes from 2
             // to 1, while number, serial and type stay as the group before set them.
             b.open(G::FRU).text(K::FRULOCCODE, LOC + "-P1-C1").num(K::FRUCCIN, 0x2B12)
                 .num(K::POSTSTATUS, 1).close();
             return b.bytes();
         }(),
         [](Rig& r) {
             const auto& frus = r.box(LOC).box_frus;
             ASSERT_EQ(frus.size(), 1u);
             const FruInfo& f = frus.at(LOC + "-P1-C1");
             EXPECT_EQ(f.fru_num, "45Q2100");
             EXPECT_EQ(f.fru_sn, "LC01");
             EXPECT_EQ(f.fru_type, DEVICE_SW_CARD);
             EXPECT_EQ(f.ccin, 0x2B12);
             EXPECT_EQ(f.post_status, ENV_POST_STATUS_PASSED);
             EXPECT_EQ(f.fru_pn, "");
         }},
        {"the first [SMNODE] of a GUID wins; an empty [ENVIRON] is still a record",
         [] {
             B b = switchHead(LOC);
             b.open(G::ENVIRON).num(K::ENVTYPE, ENV_TYPE_FAN).num(K::FANSPEED, 9000).close();
             // Has no key to be merged by, so it is appended as a second record, and the fan speed
             // of the first must stay at index 0.
             b.open(G::ENVIRON).close();
             b.open(G::SMNODE).text(K::NODEGUID, GA).text(K::SYSIMAGEGUID, "first")
                 .num(K::NUMPORTS, 0xFFFF).close();
             b.open(G::SMNODE).text(K::NODEGUID, GA).text(K::SYSIMAGEGUID, "second").close();
             return b.bytes();
         }(),
         [](Rig& r) {
             const auto& env = r.box(LOC).box_environment;
             ASSERT_EQ(env.size(), 2u);
             EXPECT_EQ(env[0].fan_speed, 9000u);
             // The model starts without subnets, so the nodes of this reply land under index 1.
             const SmDevice& d = r.m.subnet_sm_nodes.at(1).at(GA);
             EXPECT_EQ(d.system_image_guid, "first");
             EXPECT_EQ(d.num_ports, 65535); // zero-extended
         }},
        {"numbers: one blank skipped, then the bytes whatever they are",
         [] {
             B b = switchHead(LOC);
             // The first value byte is itself a blank. Skipping one blank reads 20 00 00 00, which
             // is 32; skipping every blank would read 00 00 00 20, which is 0x20000000.
             b.raw("BOXSTATE " + raw("\x20\x00\x00\x00 "));
             // SN follows the eight-byte number directly, so it is found only if the reader moves
             // on by the full width. 258 needs two bytes, 02 01, which also fixes the byte order.
             b.open(G::BACKPLANE).num(K::CHASSISID, 258).text(K::SN, "AB12C1").close();
             // Both bytes, 0A and 20, are whitespace. Splitting the value into words would lose
             // it; read as bytes, low one first, it is 0x200A.
             b.open(G::BOXSM).raw("PRIORITY " + raw("\x0A\x20 ")).close();
             return b.bytes();
         }(),
         [](Rig& r) {
             EXPECT_EQ(r.box(LOC).box_state, 32);
             EXPECT_EQ(r.box(LOC).backplane_chassis_id, 258u);
             EXPECT_EQ(r.box(LOC).backplane_sn, "AB12C1");
             EXPECT_EQ(r.box(LOC).box_sm_priority, 0x200A);
         }},
        {"the chassis id is traced in full",
         switchHead(LOC).open(G::BACKPLANE).num(K::CHASSISID, 0xFFFFFFFFFFFFFFFFull).close(),
         [](Rig& r) {
             // The value has all 64 bits set: a signed format would print -1, and a 32-bit one
             // 4294967295.
             EXPECT_EQ(r.count("BACKPLANE: SN= PCASN= PCAASMNUM= FRUNUM= MACADR= "
                               "CHASSISID=18446744073709551615"),
                       1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.device(DEV);
        EXPECT_EQ(r.parse(DEV, c.payload), 0);
        c.check(r);
    }
}

TEST(ExploreReader, BoxLocationCode)
{
    // The rows follow the order of precedence: BOXLOCCODE, then the entry's code, then BOXNAME. An
    // entry that already has a code ignores the name. The name fallback needs an entry, so an
    // unknown device that sends a name alone is refused.
    struct Case {
        const char* name;
        bool entry;
        std::string entry_loc;
        std::string payload;
        int rc;
        std::string box;       // where the box is stored, "" for nowhere
        std::string entry_now; // the entry's location code afterwards
        std::string line;
    } const cases[] = {
        {"BOXLOCCODE names the box and the entry", true, "U6193.120.OLD",
         B().num(K::EXPSTATE, COMPLETE).text(K::BOXLOCCODE, LOC).text(K::BOXNAME, "sw-one"), 0, LOC,
         LOC, "insert device loc-code=" + LOC + "."},
        {"without it the entry's code", true, LOC, B().num(K::EXPSTATE, COMPLETE).text(K::BOXNAME, "sw"),
         0, LOC, LOC, "insert device loc-code=" + LOC + "."},
        {"then the box name, which becomes the entry's code", true, "",
         B().num(K::EXPSTATE, COMPLETE).text(K::BOXNAME, "sw one"), 0, "\"sw one\"", "\"sw one\"",
         "dev-id=10005 don't have location-code. Use device name as location-code=\"sw one\""},
        {"with neither, 1", true, "", B().num(K::EXPSTATE, COMPLETE).text(K::BOXTYPE, "SW"), 1, "", "",
         "explore don't have location-code or name. quit rc=1."},
        {"an unknown device without BOXLOCCODE, 1", false, "",
         B().num(K::EXPSTATE, COMPLETE).text(K::BOXNAME, "sw"), 1, "", "",
         "explore don't have location-code, dev-id not found. quit rc=1."},
        {"an unknown device with BOXLOCCODE is still rebuilt", false, "",
         B().num(K::EXPSTATE, COMPLETE).text(K::BOXLOCCODE, LOC), 0, LOC, "",
         "insert device loc-code=" + LOC + "."},
        {"a BOXLOCCODE cut by the end leaves the entry's code", true, LOC,
         B().num(K::EXPSTATE, COMPLETE).raw("BOXLOCCODE "), 0, LOC, LOC,
         "insert device loc-code=" + LOC + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        if (c.entry)
            r.device(DEV, c.entry_loc);
        // The node group first, so that a payload can end in its last key.
        B b;
        nodeGroup(b, GA, LOC + "-P1-C1", SW);
        b.raw(c.payload);
        EXPECT_EQ(r.parse(DEV, b), c.rc);
        EXPECT_EQ(r.count(c.line), 1u);
        if (c.entry) {
            EXPECT_EQ(r.m.dev_list.at(DEV).getLocationCode(), c.entry_now);
        }
        // A refused reply must leave neither a box nor a subnet behind, even though its node group
        // is well formed.
        if (c.box.empty()) {
            EXPECT_TRUE(r.m.topo_devices.empty());
            EXPECT_TRUE(r.m.sm_subnets.empty());
            // The explore state still took effect.
            if (c.entry) {
                EXPECT_EQ(r.m.dev_list.at(DEV).getExploreState(), EXPLORED);
            }
        } else {
            // Exactly one box, whose own code equals its key; a second one would mean that it was
            // also stored under the entry's old code or the name.
            ASSERT_EQ(r.m.topo_devices.size(), 1u);
            EXPECT_EQ(r.box(c.box).box_loc_code, c.box);
            EXPECT_EQ(r.box(c.box).box_nodes.count(GA), 1u);
        }
    }
}

// Replies no writer produces end the reading where they end; what was read
// before stays. Under ASan a read past the payload fails the test.
TEST(ExploreReader, CutReplies)
{
    struct Case {
        const char* name;
        std::string payload;
        std::function<void(Rig&)> check;
    };
    // Cut numbers are filled up with zeros at the high end: 0x104 cut to two bytes leaves 04 01,
    // which still reads as 0x104.
    const Case cases[] = {
        {"a group cut by the end is still stored, and ends the key loop",
         switchHead(LOC).open(G::FRU).text(K::FRULOCCODE, LOC + "-E1").num(K::POSTSTATUS, 2),
         [](Rig& r) {
             EXPECT_EQ(r.box(LOC).box_frus.at(LOC + "-E1").post_status, ENV_POST_STATUS_FAILED);
             EXPECT_EQ(r.count("End Of Packets -> break."), 1u);
         }},
        {"a number with fewer bytes left than its width",
         switchHead(LOC).cutNum(K::BOXSTATE, 0x00000104, 2),
         [](Rig& r) { EXPECT_EQ(r.box(LOC).box_state, 0x104); }},
        {"a cut 8-byte number inside its group",
         switchHead(LOC).open(G::BACKPLANE).cutNum(K::CHASSISID, 0x0102, 2),
         [](Rig& r) { EXPECT_EQ(r.box(LOC).backplane_chassis_id, 0x0102u); }},
        {"an unterminated BOXNAME quote takes the rest",
         switchHead(LOC).raw("BOXNAME \"sw one ").text(K::BOXMODEL, "120"),
         [](Rig& r) {
             // The search for the closing quote runs over the next key and its value, so BOXMODEL
             // 120 becomes part of the name and the model stays empty.
             EXPECT_EQ(r.box(LOC).box_name, "\"sw one BOXMODEL 120");
             EXPECT_EQ(r.box(LOC).box_model, "");
         }},
        {"a [NODE] without its closing tag: the skip ends at the end, the node is still read",
         switchHead(LOC).open(G::NODE).text(K::NODEGUID, GA).num(K::TYPE, SW)
             .text(K::LOCCODE, LOC + "-P1-C1"),
         [](Rig& r) {
             EXPECT_EQ(r.box(LOC).box_nodes.at(GA).location_code, LOC + "-P1-C1");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.device(DEV);
        // A new string is allocated for its own length, without the spare room a grown buffer can
        // have, so a read past the payload is more likely to hit memory that ASan guards.
        const std::string copy(c.payload.begin(), c.payload.end());
        // A cut reply is not refused: the result is 0 as for a whole one.
        EXPECT_EQ(r.parse(DEV, copy), 0);
        c.check(r);
    }
}
