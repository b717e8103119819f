// What the MIB records make of the values they store: the getters the
// explore reply writer reads, the GUID and prefix text rules, partition keys
// and members, the scalar groups, and values that do not fit the printer's
// usual forms (long texts, printable GUIDs, long member vectors).

#include "BindingFixture.h"
#include "SnmpLibraryForTests.h"
#include "explore/SessionResult.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qorntest::FixtureBindings;

// The expected texts in this suite depend on how the library prints values, so its set-up runs in
// SetUpTestSuite, before the first test body and before any binding is printed.
class RecordValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qorntest::setUpSnmpLibraryOnce(); }
};

TEST_F(RecordValues, EnumeratedAndStatusGetters)
{
    // One stored integer goes through every enumerated getter, so a row shows where each range
    // ends. Phy states pass through from 1 to 7, node types and operational states from 1 to 4,
    // post states 1 and 2. Outside its range a getter falls back: 0 for most, 1 for the
    // operational states. Port states are not a plain copy: a stored 5 comes out as 6. Only 1, 2
    // and 3 name a supply type; the rest give "error".
    struct Case {
        int32_t stored;
        int port_state, phy_state, node_type, post_status, oper_status;
        const char* supply_type;
    } cases[] = {
        // stored  port phy node post oper  supply
        {-1, 0, 0, 0, 0, 1, "error"},
        {0, 0, 0, 0, 0, 1, "error"},
        {1, 1, 1, 1, 1, 1, "unknown"},
        {2, 2, 2, 2, 2, 2, "ac"},
        {3, 3, 3, 3, 0, 3, "dc"},
        {4, 4, 4, 4, 0, 4, "error"},
        {5, 6, 5, 0, 0, 1, "error"},
        {6, 0, 6, 0, 0, 1, "error"},
        {7, 0, 7, 0, 0, 1, "error"},
        {8, 0, 0, 0, 0, 1, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        PortInfo port;
        port.PortState = c.stored;
        port.PortPhyState = c.stored;
        EXPECT_EQ(port.getPortState(), c.port_state);
        EXPECT_EQ(port.getPortPhyState(), c.phy_state);
        NodeInfo node;
        node.node_type = c.stored;
        EXPECT_EQ(node.getNodeType(), c.node_type);
        NodeGuidToSlotMap slot;
        slot.type = c.stored;
        // The slot type does not depend on the stored number: each row, -1 and 8 included, must
        // give SW.
        EXPECT_EQ(slot.getType(), SW);

        tsCardInfo card;
        tsPowerSupply power;
        TsFan fan;
        TsSensor sensor;
        // The same number goes into the fields of several records, so getters that share a column
        // of the table must also agree with each other.
        card.postStatus = power.postStatus = fan.postStatus = c.stored;
        power.powerSupplyOperStatus = fan.operStatus = sensor.operStatus = c.stored;
        power.powerSupplyType = c.stored;
        EXPECT_EQ(card.getPostStatus(), c.post_status);
        EXPECT_EQ(power.getPostStatus(), c.post_status);
        EXPECT_EQ(fan.getPostStatus(), c.post_status);
        EXPECT_EQ(power.getPowerSupplyOperStatus(), c.oper_status);
        EXPECT_EQ(fan.getOperStatus(), c.oper_status);
        EXPECT_EQ(sensor.getOperStatus(), c.oper_status);
        EXPECT_EQ(power.getPowerSupplyType(), c.supply_type);
    }
    // Unset records.
    EXPECT_EQ(tsCardInfo().getPostStatus(), ENV_POST_STATUS_UNKNOWN);
    // A record that was never filled gives the same text as a stored number out of range, so
    // callers cannot tell the two apart by this getter.
    EXPECT_EQ(tsPowerSupply().getPowerSupplyType(), "error");
}

TEST_F(RecordValues, AdministrativeStatusFromItsPrintedForms)
{
    // Printed with a label, or as a bare number: only 1 to 3 count.
    const std::string column = "1.3.6.1.2.1.2.2.1.7.133 integer ";
    // Values out of range are not kept as they came: 7 is stored as 0, and the getter turns 0 into
    // NO_PORT_ADMIN_STATE_CHANGE. The stored field and the getter are checked separately because
    // either could change alone.
    struct Case {
        const char* value;
        int32_t stored;
        ePortAdminStatus status;
    } cases[] = {{"1", 1, ADMIN_UP}, {"2", 2, ADMIN_DOWN}, {"3", 3, ADMIN_TESTING},
                 {"7", 0, NO_PORT_ADMIN_STATE_CHANGE}, {"0", 0, NO_PORT_ADMIN_STATE_CHANGE}};
    for (const Case& c : cases) {
        FixtureBindings b(column + c.value);
        InterfaceInfo i;
        // The return value is 0 for the rejected numbers too, so a caller learns of them only from
        // the stored 0.
        EXPECT_EQ(i.parseExploreReply(b.vars[0], true), 0);
        EXPECT_EQ(i.ifAdminStatus, c.stored) << c.value;
        EXPECT_EQ(i.getAdminStatus(), c.status) << c.value;
    }
    // The label form a MIB-aware printer would give.
    struct Labelled : InterfaceInfo {
        // This local type feeds text straight to readConstPrm, because a binding read by the
        // fixture prints its integer as a bare number and cannot produce a label.
        int read(const char* text) { return readConstPrm(ifAdminStatus, text, true); }
    } l;
    EXPECT_EQ(l.read("INTEGER: down(2)"), 0);
    // The number comes from inside the parentheses: "down(2)" stores 2, just as the bare form "2"
    // does.
    EXPECT_EQ(l.ifAdminStatus, 2);
    EXPECT_EQ(l.getAdminStatus(), ADMIN_DOWN);
    EXPECT_EQ(InterfaceInfo().getAdminStatus(), NO_PORT_ADMIN_STATE_CHANGE);
}

TEST_F(RecordValues, GuidPrefixAndMacTextRules)
{
    NodeInfo n;
    // This is the form left from a hexadecimal print, where each byte is followed by a blank, the
    // last one too. The GUID getter replaces the inner blanks with colons and drops the last.
    n.system_image_guid = "00 02 C9 00 01 00 AB CD ";
    n.node_subnet_prefix = "FE 80 00 00 00 00 00 00 ";
    EXPECT_EQ(n.getSystemImageGuid(), "00:02:C9:00:01:00:AB:CD");
    // This prefix getter keeps the closing blank, unlike the GUID getter above and the
    // smConfigInfo getter below, so texts from the two records differ by one character.
    EXPECT_EQ(n.getSubnetPrefix(), "FE:80:00:00:00:00:00:00 ");
    smConfigInfo s;
    EXPECT_EQ(s.getSubnetPrefix(), "");
    // Here the stored text still carries the printer's type word, and the getter has to remove it
    // as well as the closing blank.
    s.smConfigSubnetPrefix = "Hex-STRING: FE 80 00 00 00 00 00 00 ";
    EXPECT_EQ(s.getSubnetPrefix(), "FE:80:00:00:00:00:00:00");
    LinkInfo l;
    l.LocalNodeGuid = "00 05 AD 00 00 01 02 03 ";
    // The remote GUID is stored without a closing blank. A getter that cut the last character
    // blindly would lose the D of "CD".
    l.RemoteNodeGuid = "00 02 C9 00 01 00 AB CD";
    EXPECT_EQ(l.getLocalNodeGuid(), "00:05:AD:00:00:01:02:03");
    EXPECT_EQ(l.getRemoteNodeGuid(), "00:02:C9:00:01:00:AB:CD");
    NodeGuidToSlotMap m;
    // An empty text must stay empty and must not be cut or indexed.
    EXPECT_EQ(m.getNodeGuid(), "");
    m.node_guid = "00 05 AD 00 00 01 02 03 ";
    EXPECT_EQ(m.getNodeGuid(), "00:05:AD:00:00:01:02:03");

    tsSwBoard b;
    // The address getter must give one text for three stored forms: with a closing blank, without
    // it, and with the type word in front.
    b.base_mac_addr = "00 05 AD 0A 0B 0C ";
    EXPECT_EQ(b.getBaseMacAddr(), "00:05:AD:0A:0B:0C");
    b.base_mac_addr = "00 05 AD 0A 0B 0C";
    EXPECT_EQ(b.getBaseMacAddr(), "00:05:AD:0A:0B:0C");
    b.base_mac_addr = "Hex-STRING: 00 05 AD 0A 0B 0C ";
    EXPECT_EQ(b.getBaseMacAddr(), "00:05:AD:0A:0B:0C");
}

TEST_F(RecordValues, GuidColumnsReadTheRawOctets)
{
    // Eight printable bytes print as STRING: "ABCDEFGH"; the records keep
    // the hexadecimal form every other GUID has, so texts compare equal.
    FixtureBindings b("1.3.6.1.3.117.1.2.1.1.2.1 octet 41 42 43 44 45 46 47 48\n"
                      "1.3.6.1.3.117.1.2.1.1.14.1 string ABCDEFGH\n"
                      "1.3.6.1.4.1.6203.1.4.6.1.2.1 string ABCDEFGH\n"
                      "1.3.6.1.4.1.6203.1.2.13.7.0 string ABCDEF\n");
    SessionResult r;
    // Both bindings end in index 1, so they fill two columns of one node and the list must hold a
    // single record.
    r.parseNodeInfo({b.vars[0], b.vars[1]});
    r.parseIfIndexToDevMapInfo({b.vars[2]});
    r.parseBackPlaneInfo({b.vars[3]});
    ASSERT_EQ(r.nodes.size(), 1u);
    EXPECT_EQ(r.nodes[0].getGuid(), "41:42:43:44:45:46:47:48");
    EXPECT_EQ(r.nodes[0].getSystemImageGuid(), "41:42:43:44:45:46:47:48");
    // The same GUID arrives through two different tables. Equal texts are what lets a record of
    // one table be matched with a record of the other.
    EXPECT_EQ(r.if_to_port_map[0].getGuid(), r.nodes[0].getGuid());
    // The base address follows the same rule with six bytes: "ABCDEF" becomes 41:42:43:44:45:46.
    EXPECT_EQ(r.chassis.getBaseMacAddr(), "41:42:43:44:45:46");
    // The description, a plain text column, is printed as the printer gives it.
    FixtureBindings d("1.3.6.1.3.117.1.2.1.1.13.1 octet 41 42 43\n");
    NodeInfo n;
    n.parseExploreReply(d.vars[0], true);
    // For a text column the type word and the quotes are gone: the print STRING: "ABC" is stored
    // as ABC and not as 41:42:43.
    EXPECT_EQ(n.node_description, "ABC");
}

TEST_F(RecordValues, PartitionKeysFromTheIndex)
{
    // The key is made from the third and second sub-identifiers counted from the end, each in
    // hexadecimal with at least two digits: 127.255.1 gives 7f and ff. Counting from the end is
    // why the extra leading 9 in the last row changes nothing. A sub-identifier above 255 is not
    // cut to a byte, so 256 gives "100".
    struct Case {
        const char* index;
        const char* key;
    } cases[] = {{"127.255.1", "7f:ff"}, {"0.1.1", "00:01"}, {"128.1.1", "80:01"},
                 {"256.1.1", "100:01"}, {"9.127.255.3", "7f:ff"}};
    for (const Case& c : cases) {
        // The value has a colon and a blank of its own, to show that no part of the key comes from
        // it.
        FixtureBindings b(std::string("1.3.6.1.3.117.1.15.1.1.2.") + c.index + " string \"ignored: x\"");
        smNetPartition p;
        EXPECT_EQ(p.parseExploreReply(b.vars[0], true), 0);
        EXPECT_EQ(p.getPartitionKey(), c.key) << c.index;
    }
}

// A partition row from its member vector (hex pairs), size and element size.
std::vector<partitionMember> members(const std::string& vector_hex, const std::string& size,
                                     const std::string& element_size)
{
    // The three columns, 4 for the vector, 5 for its size and 6 for the element size, share the
    // index 127.255.1, so parsePartitionInfo gathers them into one partition.
    const std::string row = "1.3.6.1.3.117.1.15.1.1.";
    std::string lines = row + "4.127.255.1 octet " + vector_hex + "\n";
    // An empty argument leaves the binding out altogether. That is a different case from a column
    // that was read and holds 0.
    if (!size.empty())
        lines += row + "5.127.255.1 integer " + size + "\n";
    if (!element_size.empty())
        lines += row + "6.127.255.1 integer " + element_size + "\n";
    FixtureBindings b(lines);
    SessionResult r;
    r.parsePartitionInfo(b.vars);
    EXPECT_EQ(r.partitions.size(), 1u);
    // The size check above does not stop the function, so an empty list has to be handled here
    // before index 0 is used. The result is returned by value because r ends with this call.
    return r.partitions.empty() ? std::vector<partitionMember>() : r.partitions[0].getMembers();
}

// One line for each member puts count, order and all three fields into a single comparison, and a
// failed check prints both lists in readable form.
std::string describe(const std::vector<partitionMember>& ms)
{
    std::string out;
    for (const partitionMember& m : ms)
        out += m.getGuid() + " port " + std::to_string(m.getPortNum()) + " type " +
               std::to_string(m.getMemberType()) + "\n";
    return out;
}

TEST_F(RecordValues, PartitionMembersFromTheVectorOctets)
{
    // Twenty bytes: the printer breaks its line after the sixteenth, which
    // shifted every later member when members were cut from the print.
    const std::string two = "00 02 C9 02 00 00 12 34 0A 02 00 05 AD 00 00 01 02 03 05 01";
    // An entry is eight GUID bytes, one port byte and one type byte: "0A 02" is port 10, type 2.
    // The number of entries is limited both by the size column and by the bytes that really came.
    // Size 9 with element size 10 gives none, although 20 bytes are there. Size 30 over 23 bytes
    // gives two, and 15 bytes give one, since a partial entry is dropped. With element size 12 the
    // second entry starts at byte 12, and the two extra bytes of each entry are passed over.
    struct Case {
        const char* what;
        std::string vector, size, element;
        std::string members;
    } cases[] = {
        {"two members across the line break", two, "20", "10",
         "00:02:C9:02:00:00:12:34 port 10 type 2\n00:05:AD:00:00:01:02:03 port 5 type 1\n"},
        {"one entry of ten bytes", "00 02 C9 00 01 00 AB CD 01 01", "10", "10",
         "00:02:C9:00:01:00:AB:CD port 1 type 1\n"},
        {"element size 0", two, "20", "0", ""},
        {"element size never read", two, "20", "", ""},
        {"size smaller than one element", two, "9", "10", ""},
        {"a vector shorter than its size column", two + " 00 02 C9", "30", "10",
         "00:02:C9:02:00:00:12:34 port 10 type 2\n00:05:AD:00:00:01:02:03 port 5 type 1\n"},
        {"a vector that ends inside its second entry", two.substr(0, 3 * 15), "20", "10",
         "00:02:C9:02:00:00:12:34 port 10 type 2\n"},
        {"entries longer than ten bytes", "00 02 C9 02 00 00 12 34 0A 02 FF FF 00 05 AD 00 00 01 02 03 05 01 FF FF",
         "24", "12", "00:02:C9:02:00:00:12:34 port 10 type 2\n00:05:AD:00:00:01:02:03 port 5 type 1\n"},
    };
    // The vector is compared as text from describe, and the row's name is added to the message
    // because all rows share this one check.
    for (const Case& c : cases)
        EXPECT_EQ(describe(members(c.vector, c.size, c.element)), c.members) << c.what;
}

TEST_F(RecordValues, LargeMemberVectorsKeepEveryMember)
{
    // 3 000 bytes print to more than the 8 191 characters of the dump text;
    // the members come from the octets all the same.
    std::string octets;
    // Each entry can be told from the others by its GUID, whose last two bytes are the counter.
    // Entry 299 is hexadecimal 12B, so it ends in 01:2B. Ports run from 1 to 36 and types
    // alternate between 1 and 2.
    for (int i = 0; i < 300; ++i) {
        const unsigned char entry[10] = {0x00, 0x02, 0xC9, 0x02, 0x00, 0x00, static_cast<unsigned char>(i >> 8),
                                         static_cast<unsigned char>(i), static_cast<unsigned char>(i % 36 + 1),
                                         static_cast<unsigned char>(i % 2 + 1)};
        // The length is passed explicitly because the entries contain zero bytes. Appended as a C
        // string, each would end at its first byte.
        octets.append(reinterpret_cast<const char*>(entry), 10);
    }
    // The bindings are added through ScratchBindings, which takes the raw octets and needs no
    // hexadecimal line to be written out and read back.
    qorntest::ScratchBindings pdu;
    pdu.addString({1, 3, 6, 1, 3, 117, 1, 15, 1, 1, 4, 127, 255, 1}, octets);
    pdu.addInt({1, 3, 6, 1, 3, 117, 1, 15, 1, 1, 5, 127, 255, 1}, 3000);
    pdu.addInt({1, 3, 6, 1, 3, 117, 1, 15, 1, 1, 6, 127, 255, 1}, 10);
    SessionResult r;
    r.parsePartitionInfo(pdu.vars());
    // These assertions stop the test before an index is used on a list that turned out too short.
    ASSERT_EQ(r.partitions.size(), 1u);
    const smNetPartition& p = r.partitions[0];
    const std::vector<partitionMember> ms = p.getMembers();
    ASSERT_EQ(ms.size(), 300u);
    EXPECT_EQ(ms[299].getGuid(), "00:02:C9:02:00:00:01:2B");
    // 299 is 8 times 36 plus 11, so the port is 12.
    EXPECT_EQ(ms[299].getPortNum(), 299 % 36 + 1);
    EXPECT_EQ(ms[299].getMemberType(), 2);
    // The dump text keeps what the printer wrote before it stopped.
    EXPECT_FALSE(p.partitionVec.empty());
    // Complete, the print would take 3000 times three characters, 9000 before any line break, so
    // the dump text is certain to be cut. The limit leaves one byte of an 8192-byte buffer for the
    // closing zero.
    EXPECT_LE(p.partitionVec.size(), 8191u);
    // The first sixteen bytes fill exactly 48 characters: the ten bytes of entry 0 and the first
    // six of entry 1. The printer's line break therefore sits at position 48. The type word is not
    // part of the dump text.
    EXPECT_EQ(p.partitionVec.substr(0, 48), "00 02 C9 02 00 00 00 00 01 01 00 02 C9 02 00 00 ");
    EXPECT_EQ(p.partitionVec[48], '\n');
}

TEST_F(RecordValues, BuildMembersAppends)
{
    FixtureBindings b("1.3.6.1.3.117.1.15.1.1.4.0.1.1 octet 00 02 C9 00 01 00 AB CD 01 01\n"
                      "1.3.6.1.3.117.1.15.1.1.5.0.1.1 integer 10\n"
                      "1.3.6.1.3.117.1.15.1.1.6.0.1.1 integer 10\n");
    SessionResult r;
    r.parsePartitionInfo(b.vars);
    // The test works on its own copy, so the calls below do not change the record held in r.
    smNetPartition p = r.partitions.at(0);
    EXPECT_EQ(p.getMembers().size(), 1u);
    // Parsing has already built the list once. buildMembers does not clear it first, so each
    // further call adds the same entries again: 1, then 2, then 3 on the copy. Code that calls it
    // for a second time has to expect duplicates.
    p.buildMembers();
    EXPECT_EQ(p.getMembers().size(), 2u);
    EXPECT_EQ(p.getMembers()[1].getGuid(), p.getMembers()[0].getGuid());
    // The copied record can still build members, so it needs nothing from the record it was copied
    // from except what the copy carried over.
    smNetPartition copy = p; // a copy keeps the octets
    copy.buildMembers();
    EXPECT_EQ(copy.getMembers().size(), 3u);
}

TEST_F(RecordValues, ScalarGroups)
{
    // The last matching binding wins; bindings of other numbers are skipped.
    FixtureBindings board("1.3.6.1.4.1.6203.1.2.13.1.0 string \"6193-120\"\n"
                          "1.3.6.1.4.1.6203.1.2.13.1.0 string \"6193-270\"\n"
                          "1.3.6.1.4.1.6203.1.2.13.2.0 string \"AB12CD\"\n"
                          "1.3.6.1.4.1.6203.1.2.13.6.0 counter64 10\n"
                          "1.3.6.1.4.1.6203.1.2.13.8.0 counter64 5\n"
                          "1.3.6.1.4.1.6203.1.2.13.9.0 string \"unread\"\n"
                          "1.3.6.1.4.1.6203.1.2.14.2.0 string \"another group\"\n"
                          "1.3.6.1.4.1.6203.1.2 string \"short\"\n");
    tsSwBoard b;
    // Bindings of another group, of an unread column, or with a name too short to hold a column do
    // not count as failures; the result is still 0.
    EXPECT_EQ(b.parseExploreReply(board.vars), 0);
    EXPECT_EQ(b.getProductName(), "6193-270");
    EXPECT_EQ(b.getSerialNum(), "AB12CD");
    EXPECT_EQ(b.getChassisId(), 16u);   // "Counter64: 10" read as hexadecimal
    EXPECT_EQ(b.chassis_guid, 0u);      // decimal from the type word's first character

    struct IdCase {
        const char* line;
        uint64_t chassis_id;
    } ids[] = {
        {"counter64 18446744073709551615", UINT64_MAX}, // more hexadecimal digits than 64 bits hold
        {"counter64 4294967301", 0x4294967301ULL},
        {"integer 10", 0},                               // no Counter64 tag: "INTEGER: 10" has no leading digit
        {"string \"7f\"", 0},
    };
    for (const IdCase& c : ids) {
        FixtureBindings f(std::string("1.3.6.1.4.1.6203.1.2.13.6.0 ") + c.line);
        // A new record for each line keeps an identifier from an earlier row from being taken for
        // this row's result.
        tsSwBoard one;
        one.parseExploreReply(f.vars);
        EXPECT_EQ(one.chassis_id, c.chassis_id) << c.line;
    }
    FixtureBindings guid("1.3.6.1.4.1.6203.1.2.13.8.0 string 12345\n");
    tsSwBoard g;
    g.parseExploreReply(guid.vars);
    EXPECT_EQ(g.chassis_guid, 0u); // STRING: "12345" begins with a letter

    FixtureBindings boot("1.3.6.1.4.1.6203.1.3.1.1.2.1 string \"4.1.7\"\n"
                         "1.3.6.1.4.1.6203.1.3.1.1.2.2 string \"4.2.0\"\n"
                         "1.3.6.1.4.1.6203.1.3.1.1.3.1 string \"slot1:image-b\"\n"
                         "1.3.6.1.4.1.6203.1.3.1.2.2.1 string \"other entry\"\n");
    TsBootConfigInfo c;
    c.parseExploreReply(boot.vars);
    // Column 2 comes twice, with index 1 and index 2, and the later binding replaces the earlier.
    // The binding under the other entry also has a 2 in the column place, but its prefix does not
    // match, so its text must not show up here.
    EXPECT_EQ(c.getBootConfigSwVer(), "4.2.0");
    EXPECT_EQ(c.getBootConfigLastImageSource(), "slot1:image-b");

    FixtureBindings clock("1.3.6.1.4.1.6203.1.1.4.1.0 string \"12/26/2025\"\n"
                          "1.3.6.1.4.1.6203.1.1.4.2.0 string \"18:09:06\"\n");
    TsTimeInfo t;
    t.parseExploreReply(clock.vars);
    EXPECT_EQ(t.getNtpDate(), "12/26/2025");
    EXPECT_EQ(t.getNtpTime(), "18:09:06");
    // No binding of the clock group feeds the up time, so it keeps its unset value of -1.
    EXPECT_EQ(t.sysUpTime, -1);
}

TEST_F(RecordValues, SystemNameAndUpTime)
{
    // If the value contains ": ", the part up to and including the first one is dropped, so "sw 1:
    // a: b" leaves "a: b". What remains is put in quotes unless it already begins with one. That
    // is why the fifth name has an opening quote but no closing one.
    struct NameCase {
        const char* value;
        const char* name;
    } names[] = {
        {"sw1", "\"sw1\""},
        {"rack: sw1", "\"sw1\""},
        {"", "\"\""},
        {"\"already quoted", "\"already quoted"},
        {"sw 1: a: b", "\"a: b\""},
    };
    for (const NameCase& c : names) {
        // The raw value is added directly, because the line reader gives quotes a meaning of their
        // own and would refuse a value that opens with a quote and does not close it.
        qorntest::ScratchBindings pdu;
        pdu.addString({1, 3, 6, 1, 2, 1, 1, 5, 0}, c.value);
        TsSysInfo s;
        s.parseExploreReply(pdu.vars());
        EXPECT_EQ(s.getSysName(), c.name) << c.value;
        // Even an empty name comes out as two quote characters, so a test for an empty text cannot
        // detect a switch without a name.
        EXPECT_FALSE(s.getSysName().empty());
    }

    // Only a print that begins with "Timeticks: (" is accepted, and the number is read from the
    // parentheses. A number too large for the signed 32-bit field is held at 2147483647 and does
    // not wrap to a negative one. All other prints leave the field at -1, which keeps "not read"
    // apart from a real up time of 0.
    struct UpTimeCase {
        const char* line;
        int32_t up_time;
    } times[] = {
        {"timeticks 123456", 123456},               // Timeticks: (123456) 0:20:34.56
        {"timeticks 0", 0},
        {"timeticks 4294967295", 2147483647},
        {"integer 5", -1},                           // INTEGER: 5, shorter than the tag
        {"string \"Timeticks: (\"", -1},             // not the printer's form
        {"gauge 123456", -1},
    };
    for (const UpTimeCase& c : times) {
        FixtureBindings f(std::string("1.3.6.1.2.1.1.3.0 ") + c.line);
        TsSysInfo s;
        s.parseExploreReply(f.vars);
        EXPECT_EQ(s.getSysUpTime(), c.up_time) << c.line;
    }
}

TEST_F(RecordValues, LongTextsAreKeptWhole)
{
    // Fan serial and FRU numbers of 30 characters, then the next fan's.
    FixtureBindings b("1.3.6.1.4.1.6203.1.2.2.1.1.1.1 integer 1\n"
                      "1.3.6.1.4.1.6203.1.2.2.1.1.1.2 integer 2\n"
                      "1.3.6.1.4.1.6203.1.2.2.1.1.4.1 string \"SN-0123456789-ABCDEFGHIJKLMNOP\"\n"
                      "1.3.6.1.4.1.6203.1.2.2.1.1.4.2 string \"0000A02\"\n"
                      "1.3.6.1.4.1.6203.1.2.2.1.1.7.1 string \"FRU-0123456789-ABCDEFGHIJKLMNO\"\n"
                      "1.3.6.1.4.1.6203.1.2.2.1.1.7.2 string \"FRU4001\"\n");
    SessionResult r;
    // The two id bindings create the fans; the serial and FRU columns are then matched to them by
    // index. Each long text of fan 1 is followed directly by fan 2's short one, so a text that was
    // cut or spilled over would show in one of the two.
    r.parseFanInfo(b.vars);
    ASSERT_EQ(r.fans.size(), 2u);
    EXPECT_EQ(r.fans[0].getProductSerialNum(), "SN-0123456789-ABCDEFGHIJKLMNOP");
    EXPECT_EQ(r.fans[0].getFruNum(), "FRU-0123456789-ABCDEFGHIJKLMNO");
    EXPECT_EQ(r.fans[1].getFanId(), 2);
    EXPECT_EQ(r.fans[1].getProductSerialNum(), "0000A02");
    EXPECT_EQ(r.fans[1].getFruNum(), "FRU4001");

    // A text beyond the 256-byte buffer keeps what the printer wrote before
    // it stopped: "STRING: \"" and the first 246 characters.
    qorntest::ScratchBindings pdu;
    // The quoted print of 300 characters does not fit the buffer, so the printer stops before it
    // writes the closing quote.
    pdu.addString({1, 3, 6, 1, 4, 1, 6203, 1, 2, 5, 1, 1, 20, 1}, std::string(300, 'x'));
    tsCardInfo card;
    // A text that was cut short is still accepted: the result is 0, and the caller gets no sign of
    // the loss.
    EXPECT_EQ(card.parseExploreReply(pdu.vars()[0], true), 0);
    // The buffer holds 255 characters and a closing zero, and the type word, blank and opening
    // quote take nine of them: 255 less 9 is 246. The opening quote stays in the stored text
    // because the print has no closing one to pair it with.
    EXPECT_EQ(card.getFruError(), "\"" + std::string(246, 'x'));
}

} // namespace
