// The explore result's row dispatch and ports by position, over real
// net-snmp bindings built on scratch PDUs. Rows are keyed by their index, so
// unset values and sparse columns never move a value into another row, and
// exception bindings never become rows.

#include "explore/RowDispatch.h"
#include "explore/SessionResult.h"
#include "records/Bindings.h"
#include "records/TableInfo.h"

#include "SnmpBindings.h"
#include "SnmpLibraryForTests.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using qorntest::ScratchBindings;

// A made-up table whose entry is 1.3.6.1.3.117.1.99.1: column 1 an integer,
// 2 a text, 3 an integer, each read with the row-protocol readers from the
// raw value, so nothing here depends on printed forms; column 4 is not read.
const std::vector<oid> ENTRY = {1, 3, 6, 1, 3, 117, 1, 99, 1};

class ThreeColumns : public TableInfo {
public:
    // Nine sub-identifiers of ENTRY plus the column. A name of exactly this length has a column
    // but no index.
    static const size_t COLUMN_OID_LEN = 10;

    // Inside a constructor the virtual call runs this class's own clean(), so a new row starts as
    // -1, "", -1.
    ThreeColumns() { clean(); }

    // Returns 0 for a name outside ENTRY, one too short to hold a column, or a column other than 1
    // to 3. Otherwise the result is the reader's, and doit is handed on to it unchanged.
    int parseExploreReply(const variable_list& v, bool doit) override
    {
        // The length test also guards the switch below: name[ENTRY.size()] is the tenth
        // sub-identifier and exists only when name_length is at least 10.
        if (!bindings::hasPrefix(v, ENTRY.data(), ENTRY.size()) || v.name_length < COLUMN_OID_LEN)
            return 0;
        // An exception binding would be printed as its message, as a real
        // record prints it.
        const bool exception = bindings::isException(v);
        // An exception binding carries no value, so the cases below must take this text instead of
        // dereferencing v.val.
        const std::string text = exception ? "No more variables left in this MIB View" : "";
        switch (v.name[ENTRY.size()]) {
        case 1:
            // The temporary from std::to_string lives until the end of the full expression, so its
            // c_str() stays valid for the whole call.
            return readIntPrm(a, exception ? text.c_str() : std::to_string(*v.val.integer).c_str(), doit);
        case 2:
            // An octet string has a length and no guaranteed terminator, so val_len bounds the
            // copy. A zero byte inside the value would still end the text at c_str().
            return readStringPrm(
                b,
                exception ? text.c_str()
                          : std::string(reinterpret_cast<const char*>(v.val.string), v.val_len).c_str(),
                doit);
        case 3:
            return readIntPrm(c, exception ? text.c_str() : std::to_string(*v.val.integer).c_str(), doit);
        default:
            return 0;
        }
    }

    int32_t a;
    std::string b;
    int32_t c;

protected:
    void clean() override
    {
        // -1 and "" are what the expected rows show for a column that brought no value. A
        // delivered -1 or empty text looks the same, so tests must tell them apart by the values
        // in the neighbouring rows.
        a = -1;
        b.clear();
        c = -1;
        first_found = false;
    }
};

using Row = std::tuple<int32_t, std::string, int32_t>;

// One binding: column, index sub-identifiers, and a value (text for column
// 2), or an exception type.
struct B {
    oid column;
    std::vector<oid> index;
    long number;
    // Read for column 2 only; dispatch() takes number for every other column.
    std::string text;
    // 0 marks an ordinary value; anything else is added as the exception type and number and text
    // are ignored.
    u_char exception;
};

B num(oid column, std::vector<oid> index, long v) { return {column, std::move(index), v, "", 0}; }
B str(std::vector<oid> index, std::string v) { return {2, std::move(index), 0, std::move(v), 0}; }
B exc(oid column, std::vector<oid> index, u_char type) { return {column, std::move(index), 0, "", type}; }

// Builds one PDU from bs in the given order, cuts it into rows and returns them as tuples, which
// compare whole with ==. The return code goes to rc unless rc is null.
std::vector<Row> dispatch(const std::vector<B>& bs, int* rc = nullptr)
{
    ScratchBindings pdu;
    for (const B& b : bs) {
        // The full name is entry, column, index: num(3, {2}, 23) becomes 1.3.6.1.3.117.1.99.1.3.2
        // with the value 23.
        std::vector<oid> n = ENTRY;
        n.push_back(b.column);
        n.insert(n.end(), b.index.begin(), b.index.end());
        // The exception test comes first, because exc(2, ...) names the text column and would
        // otherwise be added as an empty string.
        if (b.exception != 0)
            pdu.addException(n, b.exception);
        else if (b.column == 2)
            pdu.addString(n, b.text);
        else
            pdu.addInt(n, b.number);
    }
    std::vector<ThreeColumns> rows;
    const int r = dispatchRows(rows, pdu.vars());
    if (rc != nullptr)
        *rc = r;
    std::vector<Row> out;
    for (const ThreeColumns& t : rows)
        out.emplace_back(t.a, t.b, t.c);
    return out;
}

TEST(RowDispatch, CutsBindingsIntoRowsByIndex)
{
    // Each value spells its place, index first and column second: 21 is row 2, column 1. A value
    // that slips into another row is visible at once.
    const std::vector<B> by_column = {
        num(1, {1}, 11), num(1, {2}, 21), num(1, {3}, 31), str({1}, "r1"), str({2}, "r2"),
        str({3}, "r3"),  num(3, {1}, 13), num(3, {2}, 23), num(3, {3}, 33)};
    const std::vector<Row> three = {{11, "r1", 13}, {21, "r2", 23}, {31, "r3", 33}};
    // With an empty index the name is 10 sub-identifiers long, which passes the record's own
    // length check. The case using it expects no row from such a binding.
    const std::vector<oid> none;

    struct Case {
        const char* what;
        // Given in PDU order, which matters: the first of two bindings with the same name wins, so
        // 11 then 99 for column 1, index 1 leaves 11.
        std::vector<B> bindings;
        // Rows stand in the order their indexes first appear, not sorted: 10.1, 2.5, 2 stays that
        // way. A vector with bindings but no usable value (column 4 only, or one exception) still
        // gives one unset row, while an empty vector gives none. Beside real values, such bindings
        // add nothing.
        std::vector<Row> rows;
    } cases[] = {
        {"column after column", by_column, three},
        {"row after row",
         {num(1, {1}, 11), str({1}, "r1"), num(3, {1}, 13), num(1, {2}, 21), str({2}, "r2"), num(3, {2}, 23),
          num(1, {3}, 31), str({3}, "r3"), num(3, {3}, 33)},
         three},
        {"empty text and -1 in row 1 stay in row 1",
         {num(1, {1}, 11), num(1, {2}, 21), num(1, {3}, 31), str({1}, ""), str({2}, "r2"), str({3}, "r3"),
          num(3, {1}, -1), num(3, {2}, 23), num(3, {3}, 33)},
         {{11, "", -1}, {21, "r2", 23}, {31, "r3", 33}}},
        {"a short column leaves the last rows unset",
         {num(1, {1}, 11), num(1, {2}, 21), num(1, {3}, 31), str({1}, "r1"), str({2}, "r2"), num(3, {1}, 13)},
         {{11, "r1", 13}, {21, "r2", -1}, {31, "", -1}}},
        {"a sparse column fills only its rows",
         {num(1, {1}, 11), num(1, {2}, 21), num(1, {3}, 31), str({2}, "r2"), num(3, {1}, 13), num(3, {3}, 33)},
         {{11, "", 13}, {21, "r2", -1}, {31, "", 33}}},
        {"a longer column appends rows",
         {num(1, {1}, 11), num(1, {2}, 21), str({1}, "r1"), str({2}, "r2"), str({3}, "r3"), str({4}, "r4")},
         {{11, "r1", -1}, {21, "r2", -1}, {-1, "r3", -1}, {-1, "r4", -1}}},
        {"empty vector", {}, {}},
        {"no binding of a read column", {num(4, {1}, 1), num(4, {2}, 2)}, {{-1, "", -1}}},
        {"an unread column makes no row",
         {num(1, {1}, 11), num(4, {2}, 2), num(3, {1}, 13)},
         {{11, "", 13}}},
        {"endOfMibView after the last row",
         {num(1, {1}, 11), num(1, {2}, 21), str({1}, "r1"), str({2}, ""), exc(2, {2}, SNMP_ENDOFMIBVIEW)},
         {{11, "r1", -1}, {21, "", -1}}},
        {"exceptions with new indexes",
         {num(1, {1}, 11), exc(1, {9}, SNMP_NOSUCHINSTANCE), exc(3, {8}, SNMP_NOSUCHOBJECT)},
         {{11, "", -1}}},
        {"only an exception", {exc(1, {1}, SNMP_ENDOFMIBVIEW)}, {{-1, "", -1}}},
        {"a duplicate keeps the first value",
         {num(1, {1}, 11), num(1, {1}, 99), num(1, {2}, 21), num(1, {2}, 98)},
         {{11, "", -1}, {21, "", -1}}},
        {"indexes of several sub-identifiers, in first-seen order",
         {num(1, {10, 1}, 101), num(1, {2, 5}, 25), num(3, {2, 5}, 52), num(3, {10, 1}, 110),
          num(1, {2}, 2)},
         {{101, "", 110}, {25, "", 52}, {2, "", -1}}},
        {"a binding with no index", {num(1, none, 5), num(1, {1}, 11)}, {{11, "", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no case expects, so the check for 0 below proves that dispatch()
        // stored a result.
        int rc = -9;
        EXPECT_EQ(dispatch(c.bindings, &rc), c.rows);
        EXPECT_EQ(rc, 0);
    }
}

// The port table's seven column vectors (columns 2, 3, 11, 13, 12, 15, 16).
class PortColumns {
public:
    // The order is that of parsePortInfo's arguments and of COLUMNS, and all three must change
    // together. ACTIVE stands before SUPPORTED although its column number, 13, is the higher. GUID
    // is 0, so a loop from 1 covers all the other columns.
    enum { GUID, IFINDEX, ENABLED, ACTIVE, SUPPORTED, STATE, PHY, COUNT };

    // Appends one binding to the PDU of column vec. Indexes are not checked, so tests can leave
    // gaps, repeat an index or use one that has no GUID.
    void add(int vec, std::vector<oid> index, long value)
    {
        std::vector<oid> n = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, COLUMNS[vec]};
        n.insert(n.end(), index.begin(), index.end());
        // A GUID is sent as eight raw bytes and value becomes the last one, so it must fit in a
        // byte: 3 gives 00:05:AD:00:00:01:02:03.
        if (vec == GUID) {
            const unsigned char g[8] = {0x00, 0x05, 0xAD, 0x00, 0x00, 0x01, 0x02,
                                        static_cast<unsigned char>(value)};
            // The length is explicit because the first byte is zero; building from the pointer
            // alone would give an empty string.
            pdus[vec].addString(n, std::string(reinterpret_cast<const char*>(g), 8));
        } else {
            pdus[vec].addInt(n, value);
        }
    }
    void addException(int vec, std::vector<oid> index, u_char type)
    {
        std::vector<oid> n = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, COLUMNS[vec]};
        n.insert(n.end(), index.begin(), index.end());
        pdus[vec].addException(n, type);
    }
    // Every index 1..rows in every column: GUID pairs ending in the index,
    // the other columns 10 * column + index.
    void dense(int rows)
    {
        for (int vec = 0; vec < COUNT; ++vec)
            for (int i = 1; i <= rows; ++i)
                add(vec, {oid(i)}, vec == GUID ? i : 10 * vec + i);
    }
    int parse(SessionResult& r) const
    {
        // A column to which nothing was added still takes its place in the call, which is how a
        // test plays an agent without that column.
        return r.parsePortInfo(pdus[GUID].vars(), pdus[IFINDEX].vars(), pdus[ENABLED].vars(),
                               pdus[ACTIVE].vars(), pdus[SUPPORTED].vars(), pdus[STATE].vars(),
                               pdus[PHY].vars());
    }

private:
    static constexpr oid COLUMNS[COUNT] = {2, 3, 11, 13, 12, 15, 16};
    ScratchBindings pdus[COUNT];
};

// Before C++17 a static constexpr array indexed at run time also needs this definition outside the
// class, or linking can fail.
constexpr oid PortColumns::COLUMNS[];

// Collects one field from all ports in row order, so a single comparison shows both wrong values
// and values in the wrong row.
std::vector<int32_t> field(const std::vector<PortInfo>& ports, int32_t PortInfo::*f)
{
    std::vector<int32_t> out;
    for (const PortInfo& p : ports)
        out.push_back(p.*f);
    return out;
}

TEST(PortsByPosition, OneRowPerNodeGuidIndex)
{
    qorntest::setUpSnmpLibraryOnce(); // the port record prints its values
    // 3, 3, 3, 2, 3, 3, 3 bindings: the active width of the third port is missing.
    PortColumns cols;
    // Values are 10 * vec + i, with vec the enum position and not the column number: IFINDEX is 1,
    // so its rows hold 11, 12, 13.
    for (int vec = 0; vec < PortColumns::COUNT; ++vec)
        for (int i = 1; i <= 3; ++i)
            if (!(vec == PortColumns::ACTIVE && i == 3))
                cols.add(vec, {oid(i)}, vec == PortColumns::GUID ? i : 10 * vec + i);
    SessionResult r;
    ASSERT_EQ(cols.parse(r), 0);
    // Fatal on purpose: ports[2] below must exist.
    ASSERT_EQ(r.ports.size(), 3u);
    EXPECT_EQ(r.ports[2].getGuid(), "00:05:AD:00:00:01:02:03");
    EXPECT_EQ(field(r.ports, &PortInfo::PortIfIndex), (std::vector<int32_t>{11, 12, 13}));
    EXPECT_EQ(field(r.ports, &PortInfo::PortLinkWidthEnabled), (std::vector<int32_t>{21, 22, 23}));
    EXPECT_EQ(field(r.ports, &PortInfo::PortLinkWidthActive), (std::vector<int32_t>{31, 32, -1}));
    EXPECT_EQ(field(r.ports, &PortInfo::PortLinkWidthSupported), (std::vector<int32_t>{41, 42, 43}));
    EXPECT_EQ(field(r.ports, &PortInfo::PortState), (std::vector<int32_t>{51, 52, 53}));
    EXPECT_EQ(field(r.ports, &PortInfo::PortPhyState), (std::vector<int32_t>{61, 62, 63}));
    // The subnet prefix is not among the seven columns read, so it keeps its initial value.
    EXPECT_TRUE(r.ports[0].PortSubnetPrefix.empty());
}

TEST(PortsByPosition, SparseAndMissingColumnsStayInTheirRows)
{
    qorntest::setUpSnmpLibraryOnce();
    {
        // No GUID column: no ports, whatever the others hold.
        PortColumns cols;
        // Starting at 1 skips GUID, the column whose indexes make the rows.
        for (int vec = 1; vec < PortColumns::COUNT; ++vec)
            cols.add(vec, {1}, 5);
        SessionResult r;
        EXPECT_EQ(cols.parse(r), 0);
        EXPECT_TRUE(r.ports.empty());
    }
    {
        // One column the agent lacks: that field is unset in every row.
        PortColumns cols;
        for (int vec = 0; vec < PortColumns::COUNT; ++vec)
            if (vec != PortColumns::STATE)
                for (int i = 1; i <= 3; ++i)
                    cols.add(vec, {oid(i)}, i);
        SessionResult r;
        cols.parse(r);
        ASSERT_EQ(r.ports.size(), 3u);
        EXPECT_EQ(field(r.ports, &PortInfo::PortState), (std::vector<int32_t>{-1, -1, -1}));
        // PHY follows the missing STATE in the argument list; its values still being 1, 2, 3 shows
        // that the gap shifted nothing.
        EXPECT_EQ(field(r.ports, &PortInfo::PortPhyState), (std::vector<int32_t>{1, 2, 3}));
    }
    {
        // A sparse column, a binding with no GUID row, a duplicate and
        // exception bindings at the ends of the columns.
        PortColumns cols;
        // Two sub-identifiers per index, 1.7 to 3.7, so rows must be matched on more than a single
        // number.
        for (int i : {1, 2, 3})
            cols.add(PortColumns::GUID, {oid(i), 7}, i);
        cols.add(PortColumns::GUID, {2, 7}, 9); // duplicate index: the first GUID stays
        cols.addException(PortColumns::GUID, {3, 7}, SNMP_ENDOFMIBVIEW);
        cols.add(PortColumns::IFINDEX, {2, 7}, 22);
        cols.add(PortColumns::IFINDEX, {3, 7}, 33);
        cols.add(PortColumns::IFINDEX, {4, 7}, 44); // no such port
        cols.add(PortColumns::IFINDEX, {3, 7}, 99); // duplicate: the first stays
        cols.addException(PortColumns::IFINDEX, {4, 7}, SNMP_ENDOFMIBVIEW);
        cols.addException(PortColumns::STATE, {1, 7}, SNMP_NOSUCHINSTANCE);
        SessionResult r;
        cols.parse(r);
        ASSERT_EQ(r.ports.size(), 3u);
        EXPECT_EQ(r.ports[1].getGuid(), "00:05:AD:00:00:01:02:02");
        // Index 1.7 has no binding and stays -1, 2.7 takes 22, 3.7 keeps 33 over the later 99, and
        // 44 at 4.7 has no GUID row to go to.
        EXPECT_EQ(field(r.ports, &PortInfo::PortIfIndex), (std::vector<int32_t>{-1, 22, 33}));
        EXPECT_EQ(field(r.ports, &PortInfo::PortState), (std::vector<int32_t>{-1, -1, -1}));
    }
}

TEST(SessionResult, StartsEmptyAndScalarGroupsSeeNoExceptions)
{
    SessionResult r;
    EXPECT_TRUE(r.nodes.empty() && r.interfaces.empty() && r.if_to_port_map.empty() && r.links.empty() &&
                r.sms.empty() && r.cards.empty() && r.powers.empty() && r.partitions.empty() &&
                r.ports.empty() && r.fans.empty() && r.sensors.empty() && r.diags.empty() &&
                r.nodeguid_to_slot_map.empty());
    EXPECT_TRUE(r.chassis.product_name.empty());
    EXPECT_EQ(r.chassis.chassis_id, 0u);
    EXPECT_EQ(r.sysInfo.sysUpTime, -1);
    // An empty reply counts as success and adds no node.
    EXPECT_EQ(r.parseNodeInfo({}), 0);
    EXPECT_TRUE(r.nodes.empty());

    ScratchBindings pdu;
    // Each value is followed by an exception under the same name, so a parser that let the later
    // binding win would lose the value.
    pdu.addString({1, 3, 6, 1, 2, 1, 1, 5, 0}, "sw1");
    pdu.addException({1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_NOSUCHOBJECT);
    pdu.addInt({1, 3, 6, 1, 2, 1, 1, 3, 0}, 100, ASN_TIMETICKS);
    pdu.addException({1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_ENDOFMIBVIEW);
    const std::vector<variable_list> kept = bindings::withoutExceptions(pdu.vars());
    // Two of the four bindings remain, in their original order: the text first, then the ticks.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].type, ASN_OCTET_STR);
    EXPECT_EQ(kept[1].type, ASN_TIMETICKS);
    // The exception bindings after the values take nothing from them.
    r.parseSysInfo(pdu.vars());
    EXPECT_EQ(r.sysInfo.getSysName(), "\"sw1\""); // kept as printed, quotes and all
    EXPECT_EQ(r.sysInfo.getSysUpTime(), 100);
    EXPECT_EQ(r.sysInfo.getExploreState(), COMPLETE);

    // Exceptions alone leave the group unset.
    ScratchBindings only;
    only.addException({1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_NOSUCHOBJECT);
    only.addException({1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_NOSUCHINSTANCE);
    // A new result is needed, since r already holds the values parsed above and would hide a group
    // left unset.
    SessionResult fresh;
    fresh.parseSysInfo(only.vars());
    EXPECT_EQ(fresh.sysInfo.getSysName(), "");
    EXPECT_EQ(fresh.sysInfo.getSysUpTime(), -1);
    EXPECT_EQ(fresh.sysInfo.getExploreState(), PARTIAL);
}

} // namespace
