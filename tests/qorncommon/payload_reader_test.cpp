// The tagged-payload reader over golden payloads written by hand: the
// reading rules, the three reading modes, and payload faults, which end the
// reading with their kind and offset and keep what was read before them.

#include "TaggedPayloadReader.h"
#include "hexbytes.h"
#include "payloadlines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using payload::Item;
using payload::Key;
using Mode = payload::PayloadReader::Mode;

std::string golden(const std::string& name) { return hexbytes::fixture("payload/" + name + ".hex"); }

using payloadlines::lines;

using Lines = std::vector<std::string>;

// A literal with its zero bytes.
template <size_t N>
std::string raw(const char (&s)[N])
{
    // N counts the terminating zero of the literal, so N - 1 keeps exactly the written bytes.
    // "\x03\x00\x00\x00" has N = 5 and gives 4 bytes, where building a string from the bare
    // pointer would stop at the first zero and give 1.
    return std::string(s, N - 1);
}

// Numbers are read low byte first, and the bytes in brackets are in payload order: 0A 20 is
// 0x200A, which is 8202. The blank_values row uses bytes equal to blanks and newlines on purpose,
// since a reader that looked for separators inside a number would cut it short or lose its place
// for the keys that follow.
TEST(PayloadReader, ReadsTheGoldenPayloads)
{
    struct Case {
        const char* golden;
        Mode mode;
        // One line for each item in reading order, closed by the terminal line, END or FAULT.
        // Leaving that last line out makes a case fail even if the items are right.
        Lines expected;
    } cases[] = {
        {"partial", Mode::ALL, {"EXPSTATE 2 (02 00 00 00)", "END"}},
        {"busy", Mode::ALL, {"EXPSTATE 4 (04 00 00 00)", "END"}},
        // One blank after a key is stepped over; every byte after it is a value byte.
        {"blank_values",
         Mode::ALL,
         {"IP 192.0.2.7", "EVENTTYPE 32 (20 00 00 00)", "SWITCHID 538976288 (20 20 20 20)",
          "SENSORID 655370 (0A 00 0A 00)", "INDEX 8202 (0A 20)", "CARDNUM 0 (00 00 00 00)",
          "EVENTID 2099712 (00 0A 20 00)", "END"}},
        {"quoted",
         Mode::ALL,
         {"BOXNAME \"rack one sw1\"", "BOXSTATE 4 (04 00 00 00)", "DESCRIPTION 'port 5 down'",
          "SENSORID 7 (07 00 00 00)", "END"}},
        // SN is absent, so the word after BACKPLANE is PCASN, read as a key.
        {"empty_serial",
         Mode::ALL,
         {"EXPSTATE 3 (03 00 00 00)", "BOXMODEL 120", "BACKPLANE", "PCASN PC0001",
          "PCAASMNUM 11A1111", "FRUNUM 22B2222", "MACADR 00:05:AD:00:00:01",
          "CHASSISID 2308657759517674016 (20 0A 00 20 00 00 0A 20)", "/BACKPLANE",
          "IDENTIFY 2 (02 00 00 00)", "END"}},
        {"eventid_two_blanks",
         Mode::ALL,
         {"IP 192.0.2.7", "EVENTTYPE 6 (06 00 00 00)", "TRAPNAME 3 (03 00 00 00)",
          "EVENTID 42 (2A 00 00 00)", "END"}},
        {"link_down_event",
         Mode::SKIP_NODE_GROUPS,
         {"IP 192.0.2.7", "EVENTTYPE 6 (06 00 00 00)", "TRAPNAME 6 (06 00 00 00)", "INDEX 5 (05 00)",
          "CARDNUM 3 (03 00 00 00)", "EVENTID 0 (00 00 00 00)", "END"}},
        {"node_groups",
         Mode::ALL,
         {"EXPSTATE 3 (03 00 00 00)", "BOXNAME \"sw one\"", "[NODE]",
          "NODEGUID 00:05:AD:00:00:01:02:03", "LOCCODE U6193.120.AB12CD-P1-C3",
          "TYPE 2 (02 00 00 00)", "[/NODE]", "BOXSTATE 4 (04 00 00 00)", "[PORT]",
          "NODEGUID 00:05:AD:00:00:01:02:03", "INDEX 5 (05 00)", "SLOTID 3 (03 00)",
          "PORTNUM 32 (20 00)", "PORTSTATE 4 (04 00 00 00)", "[/PORT]", "NUMNODES 1 (01 00)", "END"}},
        // The explore-style read skips the groups wherever they stand...
        {"node_groups",
         Mode::SKIP_NODE_GROUPS,
         {"EXPSTATE 3 (03 00 00 00)", "BOXNAME \"sw one\"", "BOXSTATE 4 (04 00 00 00)",
          "NUMNODES 1 (01 00)", "END"}},
        // ...and the node-style read takes only them, top-level number bytes
        // passed over as words.
        {"node_groups",
         Mode::NODE_GROUPS_ONLY,
         {"[NODE]", "NODEGUID 00:05:AD:00:00:01:02:03", "LOCCODE U6193.120.AB12CD-P1-C3",
          "TYPE 2 (02 00 00 00)", "[/NODE]", "[PORT]", "NODEGUID 00:05:AD:00:00:01:02:03",
          "INDEX 5 (05 00)", "SLOTID 3 (03 00)", "PORTNUM 32 (20 00)", "PORTSTATE 4 (04 00 00 00)",
          "[/PORT]", "END"}},
        {"blank_before",
         Mode::ALL,
         {"BOXNAME \"cec one\"", "BOXTYPE CEC", "BOXSTATE 4 (04 00 00 00)", "[NODE]",
          "NODEGUID 00:02:55:00:10:20:30:40", "TYPE 5 (05 00 00 00)", "LOCCODE U1234.AB1.0000001-P1-C3",
          "[/NODE]", "EXPSTATE 3 (03 00 00 00)", "END"}},
        {"blank_before",
         Mode::NODE_GROUPS_ONLY,
         {"[NODE]", "NODEGUID 00:02:55:00:10:20:30:40", "TYPE 5 (05 00 00 00)",
          "LOCCODE U1234.AB1.0000001-P1-C3", "[/NODE]", "END"}},
        // Faults keep what came before and name the item's first byte.
        {"fault_cut_number", Mode::ALL, {"EXPSTATE 3 (03 00 00 00)", "FAULT offset=14 kind=cut-value"}},
        {"fault_open_quote", Mode::ALL, {"EXPSTATE 3 (03 00 00 00)", "FAULT offset=14 kind=open-quote"}},
        {"fault_open_group",
         Mode::ALL,
         {"EXPSTATE 3 (03 00 00 00)", "[BOXSM]", "MODE 3 (03 00 00 00)", "PRIORITY 1 (01 00)",
          "FAULT offset=14 kind=open-group"}},
        {"fault_unknown_key",
         Mode::ALL,
         {"EXPSTATE 3 (03 00 00 00)", "FAULT offset=14 kind=unknown-key"}},
    };
    for (const Case& c : cases) {
        // The trace gives the golden's name but not the mode. node_groups stands in the table
        // three times and blank_before twice, so the differing lines have to tell which mode
        // failed.
        SCOPED_TRACE(c.golden);
        EXPECT_EQ(lines(golden(c.golden), c.mode), c.expected);
    }
    // The sizes pin down the fixtures themselves. The event's last item is EVENTID, a blank and
    // four bytes, with no blank after it: 13 + 15 + 14 + 9 + 13 + 12 = 76. So a number may end
    // exactly where the payload ends.
    EXPECT_EQ(golden("link_down_event").size(), 76u);
    EXPECT_EQ(golden("partial").size(), 14u);
}

// Faults in small payloads, in the places and modes the goldens do not show.
TEST(PayloadReader, FaultsEndTheReadingCleanly)
{
    // The number 3 as four bytes, low byte first. It goes through raw() because three of them are
    // zero and must stay in the payload.
    const std::string n4 = raw("\x03\x00\x00\x00");
    // An offset in these cases is that of the first byte of the item at fault, not of the place
    // where the trouble was noticed. A cut value is named by its key, and an unclosed group by its
    // opening tag, even when a second opening tag revealed it. In the COLOR case, BOXNAME "a" with
    // its blank takes 12 bytes and [NODE] with its blank 7, so the unknown key is at 19.
    struct Case {
        const char* what;
        std::string payload;
        Mode mode;
        // Items read before a fault stay in the list, and the fault is the last line: nothing
        // after it in the payload may show up.
        Lines expected;
    } cases[] = {
        {"skipped group without its closing tag", "EXPSTATE " + n4 + " [NODE] NODEGUID X ",
         Mode::SKIP_NODE_GROUPS, {"EXPSTATE 3 (03 00 00 00)", "FAULT offset=14 kind=open-group"}},
        {"node group without its closing tag", raw("[PORT] INDEX \x01\x00 "), Mode::NODE_GROUPS_ONLY,
         {"[PORT]", "INDEX 1 (01 00)", "FAULT offset=0 kind=open-group"}},
        {"group opened inside a group", "[FRU] FRUNUM A1 [ENVIRON] ", Mode::ALL,
         {"[FRU]", "FRUNUM A1", "FAULT offset=0 kind=open-group"}},
        {"closing tag at the top", "/BACKPLANE SN X ", Mode::ALL, {"FAULT offset=0 kind=unknown-key"}},
        {"closing tag of another group", "[FRU] [/ENVIRON] ", Mode::ALL,
         {"[FRU]", "FAULT offset=6 kind=unknown-key"}},
        {"key outside its place", "EXPSTATE " + n4 + " MODE " + n4, Mode::ALL,
         {"EXPSTATE 3 (03 00 00 00)", "FAULT offset=14 kind=unknown-key"}},
        {"key in another case", "expstate " + n4, Mode::ALL, {"FAULT offset=0 kind=unknown-key"}},
        {"unknown key inside a node group", "BOXNAME \"a\" [NODE] COLOR red [/NODE] ",
         Mode::NODE_GROUPS_ONLY, {"[NODE]", "FAULT offset=19 kind=unknown-key"}},
        {"text key at the end", "BOXTYPE SW BOXLOCCODE ", Mode::ALL,
         {"BOXTYPE SW", "FAULT offset=11 kind=cut-value"}},
        {"number key at the very end", "EXPSTATE", Mode::ALL, {"FAULT offset=0 kind=cut-value"}},
        {"chassis id one byte short", "BACKPLANE CHASSISID 1234567", Mode::ALL,
         {"BACKPLANE", "FAULT offset=10 kind=cut-value"}},
        {"single quote not closed", "DESCRIPTION 'port down SENSORID " + n4, Mode::ALL,
         {"FAULT offset=0 kind=open-quote"}},
        // A lone quote is a whole value; a BOXNAME need not be quoted.
        {"lone quote", "BOXNAME \" BOXTYPE SW ", Mode::ALL, {"BOXNAME \"", "BOXTYPE SW", "END"}},
        {"unquoted name", "BOXNAME sw1 BOXTYPE SW ", Mode::ALL, {"BOXNAME sw1", "BOXTYPE SW", "END"}},
        // Only the quoted keys open a quote.
        {"quote in a text key", "BOXLOCCODE \"U1 BOXTYPE SW\" ", Mode::ALL,
         {"BOXLOCCODE \"U1", "BOXTYPE SW\"", "END"}},
        {"empty payload", "", Mode::ALL, {"END"}},
        {"blanks only", " \t\n ", Mode::ALL, {"END"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing whole lists also catches a reader that goes on after a fault, since its
        // further items would be extra lines.
        EXPECT_EQ(lines(c.payload, c.mode), c.expected);
    }
}

// Values that spell tags, as a peer may send them: a skipped group ends
// only at its closing tag where a key would stand, and the node reader
// opens a group only there.
TEST(PayloadReader, ValuesThatSpellTagsNeverEndOrOpenAGroup)
{
    // Four value bytes for TYPE, the number 2 low byte first.
    const std::string sw = raw("\x02\x00\x00\x00");
    // What must remain when the node group in front is skipped correctly. The [SMNODE] group is
    // not one of the skipped kinds and serves as a marker: if the skip ended at a tag spelled
    // inside a value, the rest of that value would be read as keys and the list would change
    // before [SMNODE].
    const Lines smnode = {"[SMNODE]", "NODEGUID G", "[/SMNODE]", "END"};
    // The result when only the last, real group is taken. The false groups carry other contents or
    // none, so opening one of them gives different lines or a fault.
    const Lines node = {"[NODE]", "NODEGUID G", "[/NODE]", "END"};
    // A tag counts only where a key could stand, so the reader has to step over each value by its
    // own form: a text up to the next blank, a quoted text up to its closing quote, a number by
    // its width. In the chassis id case the eight bytes are "[PORT] Z", six for the tag, a blank
    // and the Z, and /BACKPLANE follows them. The last case shows that the node mode finds a
    // [PORT] within another group, whose own tags and items it leaves out.
    struct Case {
        const char* what;
        std::string payload;
        Mode mode;
        Lines expected;
    } cases[] = {
        {"closing tag inside a serial", "[NODE] LOCCODE U6193.270.AB[/NODE]C1-P1 TYPE " + sw +
                                            " [/NODE] [SMNODE] NODEGUID G [/SMNODE] ",
         Mode::SKIP_NODE_GROUPS, smnode},
        {"closing tag as a whole value", "[PORT] LOCCODE [/PORT] INDEX " + raw("\x01\x00") +
                                             " [/PORT] [SMNODE] NODEGUID G [/SMNODE] ",
         Mode::SKIP_NODE_GROUPS, smnode},
        {"closing tag in a quoted partition name", "[NODE] LHCALPAR \"a [/NODE] b\" [/NODE] "
                                                   "[SMNODE] NODEGUID G [/SMNODE] ",
         Mode::SKIP_NODE_GROUPS, smnode},
        {"node group inside a quoted name", "BOXNAME \"core [NODE] NODEGUID X [/NODE] one\" "
                                            "[NODE] NODEGUID G [/NODE] ",
         Mode::NODE_GROUPS_ONLY, node},
        {"node group inside a quoted description", "DESCRIPTION 'x [NODE] P1EVENTID WXYZ [/NODE] y' "
                                                   "[NODE] NODEGUID G [/NODE] ",
         Mode::NODE_GROUPS_ONLY, node},
        {"opening tag as a text value", "BOXMODEL [PORT] [NODE] NODEGUID G [/NODE] ",
         Mode::NODE_GROUPS_ONLY, node},
        {"opening tag in a chassis id's bytes", "BACKPLANE CHASSISID [PORT] Z /BACKPLANE "
                                                "[NODE] NODEGUID G [/NODE] ",
         Mode::NODE_GROUPS_ONLY, node},
        {"port group inside another group is still read",
         "[SMNODE] NODEGUID X [PORT] INDEX " + raw("\x01\x00") + " [/PORT] [/SMNODE] ",
         Mode::NODE_GROUPS_ONLY, {"[PORT]", "INDEX 1 (01 00)", "[/PORT]", "END"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines(c.payload, c.mode), c.expected);
    }
}

// Looks at the item fields directly, where the other tests see only the printed lines. The width
// and the offset are what a caller needs to handle or report an item without parsing it again.
TEST(PayloadReader, KeepsItsTerminalItemAndReportsWidths)
{
    const std::string p = hexbytes::fixture("payload/fault_cut_number.hex");
    payload::PayloadReader r(p);
    Item item;
    ASSERT_TRUE(r.next(item));
    EXPECT_EQ(item.kind, Item::Kind::NUMBER);
    EXPECT_EQ(item.key, Key::EXPSTATE);
    EXPECT_EQ(item.width, 4u);
    EXPECT_EQ(item.offset, 0u);
    // Once the reading has ended, next() keeps returning false and fills in the same fault each
    // time. A caller may therefore ask again without getting a different answer or running past
    // the end. The offset stays 14, the first byte of the second key.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(r.next(item));
        EXPECT_EQ(item.kind, Item::Kind::FAULT);
        EXPECT_EQ(item.fault, payload::Fault::CUT_VALUE);
        EXPECT_EQ(item.offset, 14u);
    }

    // The same key is 2 bytes in a port group and 4 at the top.
    const std::string both = raw("PORTNUM \x05\x00\x00\x00 [PORT] PORTNUM \x05\x00 [/PORT] ");
    // Here the place decides the width: reading four bytes for the inner PORTNUM would swallow the
    // blank and the start of [/PORT], and reading two for the outer one would leave zero bytes
    // where a key should stand.
    payload::PayloadReader q(both);
    std::vector<unsigned> widths;
    // The call that returns false still fills in the item, so after the loop it holds the terminal
    // item and not the last number.
    while (q.next(item))
        if (item.kind == Item::Kind::NUMBER)
            widths.push_back(item.width);
    EXPECT_EQ(widths, (std::vector<unsigned>{4, 2}));
    // The widths alone would also match a payload that faulted after the second number; END shows
    // that the reading reached its proper close.
    EXPECT_EQ(item.kind, Item::Kind::END);
}

// Every key's text finds that key again, and every tag its group: the table
// is in the order of its enumeration.
TEST(PayloadKeyTable, NamesAndTagsFindThemselves)
{
    // Walks the keys by their position, which relies on the enumeration running from 0 without
    // gaps up to KEY_COUNT. A table row out of order would give a name that finds another key.
    for (size_t i = 0; i < payload::KEY_COUNT; ++i) {
        const Key k = static_cast<Key>(i);
        Key found = Key::EXPSTATE;
        ASSERT_TRUE(payload::findKey(payload::keyName(k), found)) << payload::keyName(k);
        EXPECT_EQ(found, k) << payload::keyName(k);
        // A key needs a form other than NONE in at least one group. One with none could stand
        // nowhere, so it could be neither written nor read.
        bool somewhere = false;
        for (size_t g = 0; g < payload::GROUP_COUNT; ++g)
            somewhere = somewhere || payload::keyForm(k, static_cast<payload::Group>(g)) != payload::Form::NONE;
        EXPECT_TRUE(somewhere) << payload::keyName(k);
    }
    // Starts at 1 because the top level is not a tagged group. The opening and closing tags are
    // looked up separately, and both must lead back to the same group number.
    for (size_t g = 1; g < payload::GROUP_COUNT; ++g) {
        payload::Group found = payload::Group::TOP;
        ASSERT_TRUE(payload::findOpenTag(payload::openTag(static_cast<payload::Group>(g)), found));
        EXPECT_EQ(static_cast<size_t>(found), g);
        ASSERT_TRUE(payload::findCloseTag(payload::closeTag(static_cast<payload::Group>(g)), found));
        EXPECT_EQ(static_cast<size_t>(found), g);
    }
    Key k = Key::EXPSTATE;
    // Key lookup is exact about case, so a differently spelled EXPSTATE is an unknown key and not
    // a variant of it.
    EXPECT_FALSE(payload::findKey("Expstate", k));
}

} // namespace
