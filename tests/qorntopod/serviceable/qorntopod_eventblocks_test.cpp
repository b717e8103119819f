// The serviceable-event data blocks: their text byte for byte, the 1280-byte
// limit of the primary block with its shortening, and the machine
// type-model-serial values.

#include "EventBlocks.h"

#include "NmTrace.h"
#include "HubRig.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qorntest;
using namespace serviceable;

namespace {

// The golden files are compared byte for byte, so even a line feed added at the end of one by an
// editor makes its test fail.
std::string fixture(const std::string& name)
{
    return readFile(std::string(QORN_FIXTURE_DIR) + "/eventlog/" + name);
}

int count(const std::string& text, const std::string& what)
{
    return static_cast<int>(countOccurrences(text, what));
}

// The trace of one test, in a scratch root.
class BlocksTrace {
public:
    BlocksTrace() : trace(std::make_unique<NmTrace>(root.at("/var/ufra/qorn/NmTrace.Topod"))) {}
    // The returned sink holds a plain pointer into this object, so it must not be used after the
    // BlocksTrace is gone.
    EventTrace sink() { return EventTrace{trace.get(), "QORNTOPOD"}; }
    // Reads the whole file each time: the text covers every message since construction, so counts
    // add up over several calls made with one BlocksTrace.
    std::string text() { return readFile(root.at("/var/ufra/qorn/NmTrace.Topod")); }

private:
    // Must stay declared before trace: members are initialised in declaration order, and the
    // constructor takes the trace's path from root. It is also destroyed after trace, so the
    // directory outlives the open trace.
    ScratchRoot root;
    std::unique_ptr<NmTrace> trace;
};

// An end-point entry of exactly len bytes, "(" and ")" included.
std::string entry(char fill, size_t len) { return "(" + std::string(len - 2, fill) + ")"; }

// Everything but the end-point list is fixed, so the block's size changes only with the length of
// that list. overhead() and the size limit test rely on this.
PrimaryBlockInputs inputs(const std::string& endpoints)
{
    PrimaryBlockInputs in;
    in.endpoints = endpoints;
    in.power_controlling_mtms = "6193.120.0000001";
    in.enclosure_mtms = "6193.120.0000001";
    in.eed_location = "";
    in.call_home = "TRUE";
    in.customer_notify = "TRUE";
    return in;
}

// Bytes of the block besides the end-point list.
size_t overhead() { return composePrimaryBlock(inputs("")).size(); }

} // namespace

TEST(PrimaryBlockTest, ComposesTheSixItemsByteForByte)
{
    PrimaryBlockInputs in;
    in.endpoints = "(U6193.270.0000011-P1-C2-T4,00A1B2C3D4E5F601,FRU1234,SN00001,2a3b),"
                   "(U1234.AB1.0000001-P1-C3-T1,00A1B2C3D4E5F602,NA,NA,1b2c)";
    in.power_controlling_mtms = "6193.270.0000011";
    in.enclosure_mtms = "6193.270.0000011";
    in.eed_location = "/var/ufra/qorn/vorpex.10.1.2.3.07_03_2007_14_05_09";
    in.call_home = "TRUE";
    in.customer_notify = "FALSE";
    EXPECT_EQ(composePrimaryBlock(in), fixture("primary_block.golden"));
    BlocksTrace t;
    // This block is under the limit, so building it must give the composed text and hand the
    // end-point list back unchanged.
    const PrimaryBlock b = buildPrimaryBlock(in, t.sink());
    EXPECT_EQ(b.block, fixture("primary_block.golden"));
    EXPECT_EQ(b.endpoints, in.endpoints);
    EXPECT_EQ(count(t.text(), "primaryDataBlks=refcodeExt_endptDevs=(U6193"), 1);

    // Empty values leave each key followed directly by its separator.
    PrimaryBlockInputs empty;
    // Only the call-home value is set; the other items keep their defaults and must still appear
    // as keys.
    empty.call_home = "FALSE";
    EXPECT_EQ(composePrimaryBlock(empty), fixture("primary_block_empty.golden"));
}

TEST(PrimaryBlockTest, LimitIs1279BytesKeptAnd1280Shortened)
{
    struct Case {
        size_t block_size;
        bool shortened;
    };
    for (const Case c : {Case{1278, false}, Case{1279, false}, Case{1280, true}, Case{1281, true}}) {
        // Two entries, so one round of shortening can bring it under.
        const size_t list = c.block_size - overhead();
        const std::string first = entry('a', 40);
        // The second entry fills what is left after the first entry and the comma: 40 + 1 + (list
        // - 41) = list bytes.
        const std::string list_text = first + "," + entry('b', list - first.size() - 1);
        // Checks the arithmetic above first, since a block one byte off would test the wrong side
        // of the limit.
        ASSERT_EQ(composePrimaryBlock(inputs(list_text)).size(), c.block_size);
        // A fresh trace for each size, so the counts below see only this size's messages.
        BlocksTrace t;
        const PrimaryBlock b = buildPrimaryBlock(inputs(list_text), t.sink());
        if (c.shortened) {
            // Shortening drops the whole second entry with its comma, not just the one or two
            // bytes in excess.
            EXPECT_EQ(b.endpoints, first) << c.block_size;
            EXPECT_EQ(b.block, composePrimaryBlock(inputs(first))) << c.block_size;
            EXPECT_EQ(count(t.text(), "exceeded limit of 1280 bytes"), 1) << c.block_size;
        } else {
            EXPECT_EQ(b.endpoints, list_text) << c.block_size;
            EXPECT_EQ(b.block.size(), c.block_size);
            EXPECT_EQ(count(t.text(), "exceeded limit"), 0) << c.block_size;
        }
    }
}

// The list starts at 3 * 600 + 2 = 1802 bytes. The first round leaves 1201, which with the other
// items is still too long; the second leaves 600, which fits.
TEST(PrimaryBlockTest, ThreeEntriesLoseTheirLastOnePerRoundUntilItFits)
{
    const std::string a = entry('a', 600), b = entry('b', 600), c = entry('c', 600);
    BlocksTrace t;
    const PrimaryBlock out = buildPrimaryBlock(inputs(a + "," + b + "," + c), t.sink());
    EXPECT_EQ(out.endpoints, a);
    EXPECT_EQ(out.block, composePrimaryBlock(inputs(a)));
    EXPECT_LT(out.block.size(), PRIMARY_BLOCK_LIMIT);
    const std::string tr = t.text();
    EXPECT_EQ(count(tr, "exceeded limit of 1280 bytes. Reducing its size by removing last FRU"), 2);
    EXPECT_EQ(count(tr, "before removing last FRU, refcodeExt_endptDevs string=" + a + "," + b + "," +
                            c + " "),
              1);
    // The blank after the list matters: it marks where the list ends, so a longer list that begins
    // with the same entries does not match.
    EXPECT_EQ(count(tr, "after removing last FRU, refcodeExt_endptDevs string=" + a + "," + b + " "), 1);
    EXPECT_EQ(count(tr, "after removing last FRU, refcodeExt_endptDevs string=" + a + " "), 1);
    EXPECT_EQ(count(tr, "After removing last FRU in refcodeExt_endptDevs=" + a + " with size=600. "),
              1);
    EXPECT_EQ(count(tr, "Set it to empty"), 0);
}

// An entry is removed only where a "),(" has another entry in front of it. Without such a place
// the whole list is dropped, while the other items stay in the block.
TEST(PrimaryBlockTest, AnEntryThatCannotBeCutEmptiesTheListButKeepsTheCallHomeSettings)
{
    struct Case {
        const char* what;
        std::string endpoints;
    };
    const std::vector<Case> cases = {
        {"one long entry", entry('x', 1300)},
        {"a boundary at position 0", "),(" + std::string(1300, 'y') + ")"},
    };
    for (const Case& c : cases) {
        BlocksTrace t;
        const PrimaryBlock out = buildPrimaryBlock(inputs(c.endpoints), t.sink());
        EXPECT_EQ(out.endpoints, "") << c.what;
        EXPECT_EQ(out.block, composePrimaryBlock(inputs(""))) << c.what;
        EXPECT_NE(out.block.find("callHome=TRUE\ncustomerNotify=TRUE"), std::string::npos);
        const std::string tr = t.text();
        // No removal round may be traced here, as there is no last entry to take off; the list is
        // emptied in one step.
        EXPECT_EQ(count(tr, "before removing last FRU"), 0) << c.what;
        EXPECT_EQ(count(tr, "Set refcodeExt_endptDevs="), 1) << c.what;
        EXPECT_EQ(count(tr, "Set it to empty"), 0) << c.what;
    }

    // Two entries cut down to one that still does not fit: the same.
    BlocksTrace t;
    // The list is 1300 + 1 + 20 bytes. One round removes the short last entry, but the first alone
    // is over the limit and has no boundary left, so the list ends up empty.
    const PrimaryBlock out =
        buildPrimaryBlock(inputs(entry('p', 1300) + "," + entry('q', 20)), t.sink());
    EXPECT_EQ(out.endpoints, "");
    EXPECT_EQ(out.block, composePrimaryBlock(inputs("")));
    EXPECT_EQ(count(t.text(), "before removing last FRU"), 1);
}

TEST(PrimaryBlockTest, ABlockTooLongWithoutEndPointsIsRecordedEmpty)
{
    PrimaryBlockInputs in = inputs(entry('e', 50) + "," + entry('f', 50));
    // This value alone is longer than the limit, so no shortening of the end-point list can help.
    // One entry is removed, then the list is emptied, and at last the block itself becomes empty.
    in.eed_location = std::string(1300, 'z');
    BlocksTrace t;
    const PrimaryBlock out = buildPrimaryBlock(in, t.sink());
    EXPECT_EQ(out.block, "");
    EXPECT_EQ(out.endpoints, "");
    const std::string tr = t.text();
    EXPECT_EQ(count(tr, "before removing last FRU"), 1);
    EXPECT_EQ(count(tr, "still exceeds limit 1280. Set it to empty. "), 1);
    // The line feed right after the equals sign proves that the recorded block is empty, not
    // merely shorter.
    EXPECT_EQ(count(tr, "primaryDataBlks=\n"), 1);
}

TEST(SecondaryBlockTest, NamesTheOriginalEventWithLineFeedCommaSeparators)
{
    BlocksTrace t;
    const std::string b = buildSecondaryBlock(0xCBFF00FF, "0xCB10E006", "SWITCH_PORT",
                                              "SWITCH_PORT NEIGHBOR_PORT", t.sink());
    EXPECT_EQ(b, fixture("secondary_block.golden"));
    // The last key is written without an equals sign, unlike the two before it; the expected text
    // below ends the same way.
    EXPECT_EQ(b.find("refcodeExtEP="), std::string::npos);
    EXPECT_EQ(buildSecondaryBlock(0xCBFF00FF, "", "", "", t.sink()),
              "Original EventID=\n,Original refcodeExt=\n,Original refcodeExtEP");
    // Both calls above wrote to the same trace, hence two. The event number given as first
    // argument shows up here in hexadecimal without "0x"; with empty texts it is not in the block.
    EXPECT_EQ(count(t.text(), "building secondaryDataBlks for eventID=CBFF00FF"), 2);
}

TEST(MtmsTest, ValuesByBoxTypeAndLocationCode)
{
    // The two previous values differ, so a result that swaps them or copies one into both is
    // noticed.
    const MtmsValues prev{"1111.AAA.0000009", "2222.BBB.0000008"};
    struct Case {
        const char* box_type;
        const char* loc;
        const char* expected; // nullptr: the previous values come back
        bool traced;
    };
    // A value is the location code without its "U" and without the part from "-P" on. An empty
    // expected text is a result that replaces the previous values, whereas nullptr leaves them.
    // For "SW" the rows with 6193 give a value and those with 6194 or 1234 do not. For "CEC",
    // 935E.001 and 935F.001 give empty values but 935F.002 its own. "U12" is just long enough to
    // give "12"; "U1" is too short. Codes without "-P" are not traced even when they give a value.
    const std::vector<Case> cases = {
        {"SW", "U6193.120.0000001-P1-C3-T5", "6193.120.0000001", true},
        {"SW", "U6193.270.0000002", "6193.270.0000002", false},
        {"SW", "U6194.120.0000001-P1-C3", nullptr, false},
        {"SW", "U1234.AB1.0000001-P1", nullptr, false},
        {"CEC", "U935E.001.0000003-P1", "", true},
        {"CEC", "U935F.001.0000004-P1-C2", "", true},
        {"CEC", "U935F.002.0000004-P1", "935F.002.0000004", true},
        {"CEC", "U1234.AB1.0000001-P1-C3", "1234.AB1.0000001", true},
        {"CEC", "U12", "12", false},
        {"CEC", "U1", nullptr, false},
        {"CEC", "X1234.AB1.0000001", nullptr, false},
        {"CEC", "-P1-C3", "", true},
        {"BPC", "U1234.AB1.0000001-P1", nullptr, false},
        {"", "U6193.120.0000001-P1", nullptr, false},
    };
    for (const Case& c : cases) {
        BlocksTrace t;
        const MtmsValues v = machineTypeModelSerial(c.box_type, c.loc, prev, t.sink());
        // In the nullptr rows each field must keep its own previous value.
        const std::string want_pc = c.expected ? c.expected : prev.power_controlling;
        const std::string want_enc = c.expected ? c.expected : prev.enclosure;
        EXPECT_EQ(v.power_controlling, want_pc) << c.box_type << " " << c.loc;
        EXPECT_EQ(v.enclosure, want_enc) << c.box_type << " " << c.loc;
        // The blank after the type ends the match, so the row with an empty type looks for
        // "box_type= " and not for any type at all.
        EXPECT_EQ(count(t.text(), "box_type=" + std::string(c.box_type) + " "), c.traced ? 1 : 0)
            << c.box_type << " " << c.loc;
    }
    // The table only counts trace lines by box type; this checks the full wording for a switch,
    // with the same value in both fields.
    BlocksTrace t;
    machineTypeModelSerial("SW", "U6193.120.0000001-P1-C3-T5", prev, t.sink());
    EXPECT_EQ(count(t.text(), "box_type=SW Lorvane switch: powerControllingMTMS=6193.120.0000001, "
                              "enclosureMTMS=6193.120.0000001"),
              1);
}
