// The tagged-payload writer against golden payloads written by hand, its
// widths by place, its refusals, and the mending of texts that would break a
// payload or forge keys, read back by the reader as a peer would.

#include "NmMsgEnums.h"
#include "TaggedPayloadReader.h"
#include "TaggedPayloadWriter.h"
#include "hexbytes.h"
#include "payloadlines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using payload::Group;
using payload::Key;
using payload::PayloadWriter;
using Result = PayloadWriter::Result;

std::string golden(const std::string& name) { return hexbytes::fixture("payload/" + name + ".hex"); }

std::string hex(const std::string& s) { return hexbytes::toHex(s); }

// Builds the item by hand and has describeItem print it, so expected lines follow the same format
// as the lines read back, including any escapes in the text.
std::string textLine(Key key, const std::string& text)
{
    payload::Item item;
    item.kind = payload::Item::Kind::TEXT;
    item.key = key;
    item.text = text;
    return payload::describeItem(item);
}

// The group is needed because the same key may have different widths by place. The width decides
// how many bytes are printed after the value: 7 under SENSORID at the top gives "SENSORID 7 (07 00
// 00 00)", while a two-byte key would show 07 00.
std::string numberLine(Key key, Group group, uint64_t value)
{
    payload::Item item;
    item.kind = payload::Item::Kind::NUMBER;
    item.key = key;
    item.number = value;
    item.width = payload::numberWidth(payload::keyForm(key, group));
    return payload::describeItem(item);
}

TEST(PayloadWriter, EmptyExploreRepliesAreFourteenBytes)
{
    // The two states differ in one value byte only, 02 or 04. Eight letters, a blank, four bytes
    // and the trailing blank make up the 14.
    for (int32_t state : {PARTIAL, BUSY}) {
        PayloadWriter w;
        ASSERT_EQ(w.putNumber(Key::EXPSTATE, state), Result::WRITTEN);
        EXPECT_EQ(hex(w.bytes()), hex(golden(state == PARTIAL ? "partial" : "busy")));
        EXPECT_EQ(w.bytes().size(), 14u);
    }
}

// Each number written alone in its place: the bytes between the key's
// blank and the trailing blank.
TEST(PayloadWriter, NumberBytesComeFromTheKeyTableByPlace)
{
    // The bytes field is hex text in payload order, low byte first. 258 is 0x0102 and begins 02
    // 01; 70000 is 0x11170, of which the two-byte PRIORITY keeps 0x1170, written 70 11.
    struct Case {
        Group group;
        Key key;
        uint64_t value;
        std::string bytes;
    } cases[] = {
        {Group::PORT, Key::INDEX, 1, "0100"},
        {Group::BACKPLANE, Key::CHASSISID, 258, "0201000000000000"},
        {Group::BOXSM, Key::PRIORITY, 70000, "7011"}, // low 16 bits, no range check
        {Group::TOP, Key::EVENTID, static_cast<uint64_t>(int64_t(-1)), "FFFFFFFF"},
        {Group::TOP, Key::EXPSTATE, 4, "04000000"},
        {Group::PORT, Key::PORTNUM, 5, "0500"},
        {Group::TOP, Key::PORTNUM, 5, "05000000"},
        {Group::FRU, Key::FRUTYPE, 3, "03000000"},
        {Group::TOP, Key::TRAPNAME, 0x20202020, "20202020"},
    };
    for (const Case& c : cases) {
        PayloadWriter w;
        if (c.group != Group::TOP) {
            ASSERT_EQ(w.openGroup(c.group), Result::WRITTEN);
        }
        // Taken after the group is opened, so the comparison below covers the one item and not the
        // opening tag.
        const size_t start = w.bytes().size();
        ASSERT_EQ(w.putNumber(c.key, c.value), Result::WRITTEN) << payload::keyName(c.key);
        const std::string name = payload::keyName(c.key);
        const std::string expected = name + " " + hexbytes::fromHex(c.bytes) + " ";
        EXPECT_EQ(hex(w.bytes().substr(start)), hex(expected)) << name;
    }

    // A signed -1 through the 32-bit overload is the same four bytes.
    PayloadWriter w;
    w.putNumber(Key::SENSORID, int32_t(-1));
    EXPECT_EQ(hex(w.bytes()), hex(std::string("SENSORID ") + "\xFF\xFF\xFF\xFF" + " "));

    // FRUTYPE is a text at the top of a switch event.
    PayloadWriter t;
    // The refused call must leave no trace: the bytes checked below hold just the text item that
    // follows it.
    EXPECT_EQ(t.putNumber(Key::FRUTYPE, 3), Result::REFUSED);
    EXPECT_EQ(t.putText(Key::FRUTYPE, "POWER"), Result::WRITTEN);
    EXPECT_EQ(t.bytes(), "FRUTYPE POWER ");
}

TEST(PayloadWriter, WritesTheGoldenPayloadsInBothStyles)
{
    // The results of most calls here are not checked one by one. A refused or omitted item would
    // be missing from the bytes, and the comparison with the golden would fail.
    PayloadWriter event;
    event.putText(Key::IP, "192.0.2.7");
    event.putNumber(Key::EVENTTYPE, SYSTEM);
    event.putNumber(Key::TRAPNAME, TRAP_LINK_DOWN);
    event.putNumber(Key::INDEX, 5);
    event.putNumber(Key::CARDNUM, 3);
    event.putNumber(Key::EVENTID, 0);
    // The golden ends at the event id the switch-event worker appends.
    EXPECT_EQ(hex(event.bytes()), hex(golden("link_down_event") + " "));

    PayloadWriter reply;
    reply.putNumber(Key::EXPSTATE, COMPLETE);
    reply.putText(Key::BOXMODEL, "120");
    reply.openGroup(Group::BACKPLANE);
    // An empty text is left out together with its key. A key written without a value would make
    // the reader take the next word, here PCASN, as the serial.
    EXPECT_EQ(reply.putText(Key::SN, ""), Result::OMITTED);
    reply.putText(Key::PCASN, "PC0001");
    reply.putText(Key::PCAASMNUM, "11A1111");
    reply.putText(Key::FRUNUM, "22B2222");
    reply.putText(Key::MACADR, "00:05:AD:00:00:01");
    // Low byte first this is 20 0A 00 20 00 00 0A 20, full of blanks, newlines and zeros. Numbers
    // must go out untouched, since the reader takes them by width and not by separators.
    reply.putNumber(Key::CHASSISID, uint64_t(0x200A000020000A20ull));
    reply.closeGroup();
    reply.putNumber(Key::IDENTIFY, LED_NON_FLASHING);
    EXPECT_EQ(hex(reply.bytes()), hex(golden("empty_serial")));

    PayloadWriter groups;
    groups.putNumber(Key::EXPSTATE, COMPLETE);
    // This name arrives with its quotes and goes out with just that one pair; the server case
    // further down passes a name without any.
    groups.putText(Key::BOXNAME, "\"sw one\"");
    groups.openGroup(Group::NODE);
    groups.putText(Key::NODEGUID, "00:05:AD:00:00:01:02:03");
    groups.putText(Key::LOCCODE, "U6193.120.AB12CD-P1-C3");
    groups.putNumber(Key::TYPE, SW);
    groups.closeGroup();
    groups.putNumber(Key::BOXSTATE, BOX_POWER_FUNCTIONAL);
    groups.openGroup(Group::PORT);
    groups.putText(Key::NODEGUID, "00:05:AD:00:00:01:02:03");
    groups.putNumber(Key::INDEX, 5);
    groups.putNumber(Key::SLOTID, 3);
    groups.putNumber(Key::PORTNUM, 32);
    groups.putNumber(Key::PORTSTATE, ACTIVE);
    groups.closeGroup();
    groups.putNumber(Key::NUMNODES, 1);
    EXPECT_EQ(hex(groups.bytes()), hex(golden("node_groups")));
    EXPECT_TRUE(groups.mends().empty());

    PayloadWriter quoted;
    // The two blanks inside the quotes are written as given. The reader joins them, which is why
    // its own test of this golden expects a single blank.
    quoted.putText(Key::BOXNAME, "\"rack one  sw1\"");
    quoted.putNumber(Key::BOXSTATE, BOX_POWER_FUNCTIONAL);
    quoted.putText(Key::DESCRIPTION, "'port 5 down'");
    quoted.putNumber(Key::SENSORID, 7);
    EXPECT_EQ(hex(quoted.bytes()), hex(golden("quoted")));

    PayloadWriter server(PayloadWriter::Style::BLANK_BEFORE);
    server.putText(Key::BOXNAME, "cec one"); // the writer adds the quotes
    server.putText(Key::BOXTYPE, "CEC");
    server.putNumber(Key::BOXSTATE, BOX_POWER_FUNCTIONAL);
    server.openGroup(Group::NODE);
    server.putText(Key::NODEGUID, "00:02:55:00:10:20:30:40");
    server.putNumber(Key::TYPE, PHCA);
    server.putText(Key::LOCCODE, "U1234.AB1.0000001-P1-C3");
    server.closeGroup();
    server.putNumber(Key::EXPSTATE, COMPLETE);
    EXPECT_EQ(hex(server.bytes()), hex(golden("blank_before")));
    // Adding the missing quotes to BOXNAME does not count as a mend, and neither does the blank
    // the writer places around items in this style.
    EXPECT_TRUE(server.mends().empty());
}

TEST(PayloadWriter, RefusesWhatDoesNotStandInItsPlace)
{
    PayloadWriter w;
    EXPECT_EQ(w.putNumber(Key::MODE, 3), Result::REFUSED);      // only in [BOXSM]
    EXPECT_EQ(w.putText(Key::SN, "X1"), Result::REFUSED);       // only in BACKPLANE
    EXPECT_EQ(w.putText(Key::EXPSTATE, "3"), Result::REFUSED);  // a number key
    EXPECT_EQ(w.putNumber(Key::BOXLOCCODE, 1), Result::REFUSED); // a text key
    // With no group open there is nothing to close, and the top level itself can't be opened as a
    // group.
    EXPECT_EQ(w.closeGroup(), Result::REFUSED);
    EXPECT_EQ(w.openGroup(Group::TOP), Result::REFUSED);
    ASSERT_EQ(w.openGroup(Group::FRU), Result::WRITTEN);
    EXPECT_EQ(w.openGroup(Group::PORT), Result::REFUSED); // groups do not nest
    EXPECT_EQ(w.putNumber(Key::EXPSTATE, 3), Result::REFUSED);
    // Five refused calls came before the opening and two after it, yet the bytes hold the opening
    // tag alone and the open group is unchanged. A caller can go on after a refusal without
    // repairing the payload.
    EXPECT_EQ(w.bytes(), "[FRU] ");
    EXPECT_EQ(w.group(), Group::FRU);
}

// Texts from a switch go out as exactly one item: what the writer changed
// is reported, and the reader finds the value and then the next key.
TEST(PayloadWriter, MendsTextsThatWouldBreakThePayload)
{
    // Without a full pair of quotes, blanks and control bytes turn into underscores and a leading
    // quote does too, so the value stays one word. Inside quotes, control bytes turn into blanks
    // and an inner quote of the enclosing kind is swapped for the other kind. In the forged
    // BOXSTATE case the four number bytes become four blanks, and the reader sees one name. Its
    // length of 20 is given because the text contains zeros.
    struct Case {
        Group group;
        Key key;
        std::string given;
        std::string written;
        // Left empty when the reader returns the written text as it is. It differs where the
        // reader joins blanks inside quotes or takes a trailing blank as a separator.
        std::string read_back; // as the reader gives it, when it differs
        bool mended;
    } cases[] = {
        {Group::BACKPLANE, Key::SN, "AB 12\tCD\nEF", "AB_12_CD_EF", "", true},
        {Group::BACKPLANE, Key::FRUNUM, "22B2222", "22B2222", "", false},
        {Group::BACKPLANE, Key::SN, "   ", "___", "", true},
        // The subnet prefix's trailing blank only adds a separator.
        {Group::BOXSM, Key::PREFIX, "FE:80:00:00:00:00:00:00 ", "FE:80:00:00:00:00:00:00 ",
         "FE:80:00:00:00:00:00:00", false},
        {Group::SWVERSION, Key::CURVER, "\"4.1", "_4.1", "", true},
        {Group::SWVERSION, Key::CURVER, "'4.1", "_4.1", "", true},
        // A name that would close its quote early and forge a BOXSTATE.
        {Group::TOP, Key::BOXNAME, std::string("\"sw1\" BOXSTATE \x04\x00\x00\x00\"", 20),
         "\"sw1' BOXSTATE     \"", "\"sw1' BOXSTATE \"", true},
        {Group::TOP, Key::BOXNAME, "\"line\tone\ntwo\"", "\"line one two\"", "", true},
        {Group::TOP, Key::BOXNAME, "sw1", "\"sw1\"", "", false},
        {Group::TOP, Key::BOXNAME, "\"  sw1\"", "\"sw1\"", "", true},
        {Group::TOP, Key::BOXNAME, "\"\"", "\"\"", "", false},
        {Group::TOP, Key::DESCRIPTION, "'it's down'", "'it\"s down'", "", true},
        {Group::TOP, Key::DESCRIPTION, "\"link  down\"", "\"link  down\"", "\"link down\"", false},
        {Group::TOP, Key::DESCRIPTION, "plain text", "plain_text", "", true},
        {Group::TOP, Key::CAUSE, "\"unterminated", "_unterminated", "", true},
        {Group::NODE, Key::LHCALPAR, "\"my lpar\"", "\"my lpar\"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        PayloadWriter w;
        if (c.group != Group::TOP) {
            ASSERT_EQ(w.openGroup(c.group), Result::WRITTEN);
        }
        const size_t start = w.bytes().size();
        const std::string name = payload::keyName(c.key);
        ASSERT_EQ(w.putText(c.key, c.given), c.mended ? Result::MENDED : Result::WRITTEN);
        EXPECT_EQ(hex(w.bytes().substr(start)), hex(name + " " + c.written + " "));
        if (c.mended) {
            // One text gives one mend however many bytes were changed: "AB 12\tCD\nEF" has three
            // replacements and a single entry, which keeps both the given and the written value.
            ASSERT_EQ(w.mends().size(), 1u);
            EXPECT_EQ(w.mends()[0].key, c.key);
            EXPECT_EQ(w.mends()[0].given, c.given);
            EXPECT_EQ(w.mends()[0].written, c.written);
        } else {
            EXPECT_TRUE(w.mends().empty());
        }

        // A sentinel number key of the same place must still read as a key.
        const Key sentinel = c.group == Group::BACKPLANE ? Key::CHASSISID
                             : c.group == Group::BOXSM   ? Key::MODE
                             : c.group == Group::NODE    ? Key::TYPE
                             : c.group == Group::TOP     ? Key::SENSORID
                                                         : Key::EXPSTATE;
        // The choice above falls back to EXPSTATE for SWVERSION, but that key is never written.
        // There the closing tag takes over the sentinel's part, as it too is recognised only if
        // the value ended in the right place.
        if (c.group != Group::SWVERSION) {
            ASSERT_EQ(w.putNumber(sentinel, 7), Result::WRITTEN);
        }
        // The group has to be closed before reading back, or the list would end in an open-group
        // fault instead of END.
        if (c.group != Group::TOP)
            w.closeGroup();

        std::vector<std::string> expected;
        if (c.group != Group::TOP)
            expected.push_back(payload::openTag(c.group));
        // The expected text is what was written, not what was given, so a mended value has to
        // survive the round trip in its mended form.
        expected.push_back(textLine(c.key, c.read_back.empty() ? c.written : c.read_back));
        if (c.group != Group::SWVERSION)
            expected.push_back(numberLine(sentinel, c.group, 7));
        if (c.group != Group::TOP)
            expected.push_back(payload::closeTag(c.group));
        expected.push_back("END");
        // The full list must match: an item forged by the text would be an extra line, and a value
        // that swallowed its neighbour would leave the sentinel out.
        EXPECT_EQ(payloadlines::lines(w.bytes()), expected);
    }
}

} // namespace
