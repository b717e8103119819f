// The MIB records' column recognition, over real net-snmp bindings read from
// fixture lines: every read column of every row record stores its value
// through its reader and answers the row protocol; bindings of other
// tables, of unread columns, shorter than the table's identifiers or of the
// exception types change nothing.

#include "BindingFixture.h"
#include "SnmpLibraryForTests.h"
#include "records/IfToPortMap.h"
#include "records/InterfaceInfo.h"
#include "records/LinkInfo.h"
#include "records/NodeGuidToSlotMap.h"
#include "records/NodeInfo.h"
#include "records/PortInfo.h"
#include "records/TsDiag.h"
#include "records/TsFan.h"
#include "records/TsSensor.h"
#include "records/smConfigInfo.h"
#include "records/smNetPartition.h"
#include "records/tsCardInfo.h"
#include "records/tsPowerSupply.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using qorntest::FixtureBindings;

class Records : public ::testing::Test {
protected:
    // gtest runs this once before the first test of the suite, so the library is ready before a
    // fixture builds its bindings.
    static void SetUpTestSuite() { qorntest::setUpSnmpLibraryOnce(); }
};

// A record with the base's protected guid readable.
template <class R>
struct Open : R {
    // The qualified name matters: tsCardInfo has a guid member of its own, which would hide the
    // base's one. The this-> is needed because the base class depends on the template parameter.
    std::string baseGuid() const { return this->TableInfo::guid; }
};

// Reads one field of a record as text, so that integer and string columns fit in the same table of
// cases.
template <class R>
using Field = std::function<std::string(const Open<R>&)>;

template <class R>
Field<R> text(std::string R::*f)
{
    return [f](const Open<R>& r) { return r.*f; };
}
// An unset integer reads as the text -1, which lets expectColumns compare it before and after like
// a string.
template <class R>
Field<R> number(int32_t R::*f)
{
    return [f](const Open<R>& r) { return std::to_string(r.*f); };
}
// No argument lets the compiler deduce R here, so callers name it, as in baseGuid<S>().
template <class R>
Field<R> baseGuid()
{
    return [](const Open<R>& r) { return r.baseGuid(); };
}

// One fixture line, the field it should fill and the text expected there. Write stored in the form
// the reader leaves, not in the form of the fixture line.
template <class R>
struct ColumnCase {
    const char* line;
    Field<R> field;
    const char* stored;
};

// Each column: unset with doit false answers 3 and stores nothing; doit true
// stores and answers 0; a second value answers 1, a third 2, and neither
// changes the field.
template <class R>
void expectColumns(const std::vector<ColumnCase<R>>& cases)
{
    for (const ColumnCase<R>& c : cases) {
        SCOPED_TRACE(c.line);
        FixtureBindings b(c.line);
        // The next line uses vars[0], so a bad fixture line must stop here. ASSERT returns from
        // expectColumns, so the later cases of that table are then not run.
        ASSERT_EQ(b.vars.size(), 1u);
        const variable_list& v = b.vars[0];
        // A new record for each column, because the answers 1 and 2 depend on first_found, which
        // the whole record shares.
        Open<R> r;
        const std::string unset = c.field(r);
        EXPECT_EQ(r.parseExploreReply(v, false), 3);
        EXPECT_EQ(c.field(r), unset);
        EXPECT_EQ(r.parseExploreReply(v, true), 0);
        EXPECT_EQ(c.field(r), c.stored);
        EXPECT_EQ(r.parseExploreReply(v, true), 1);
        // A set field outranks doit: false now answers 2, where it answered 3 while the field was
        // unset.
        EXPECT_EQ(r.parseExploreReply(v, false), 2);
        EXPECT_EQ(r.parseExploreReply(v, true), 2);
        EXPECT_EQ(c.field(r), c.stored);
    }
}

// Octets are stored as net-snmp prints them, in upper-case hex with a space after each byte, the
// last one included. Dropping the trailing space makes the comparisons fail.
const char* const PREFIX = "FE 80 00 00 00 00 00 00 ";
const char* const GUID = "00 02 C9 00 01 00 AB CD ";

TEST_F(Records, InfiniBandTableColumns)
{
    using S = smConfigInfo;
    // The last number of an identifier is the row and the one before it the column, so
    // 1.3.6.1.3.117.1.1.1.1.3.1 is column 3 of row 1. Column 8 is left out here because it is not
    // read; it is offered as an ignored binding further down.
    expectColumns<S>({
        {"1.3.6.1.3.117.1.1.1.1.1.1 octet fe 80 00 00 00 00 00 00", text(&S::smConfigSubnetPrefix), PREFIX},
        {"1.3.6.1.3.117.1.1.1.1.2.1 octet 00 02 c9 00 01 00 ab cd", baseGuid<S>(), GUID},
        {"1.3.6.1.3.117.1.1.1.1.3.1 integer 15", number(&S::smConfigPriority), "15"},
        {"1.3.6.1.3.117.1.1.1.1.4.1 octet 00 00 00 00 00 00 00 01", text(&S::smConfigSMKey),
         "00 00 00 00 00 00 00 01 "},
        {"1.3.6.1.3.117.1.1.1.1.5.1 integer 1", number(&S::smConfigAdminStatus), "1"},
        {"1.3.6.1.3.117.1.1.1.1.6.1 integer 3", number(&S::smConfigOperStatus), "3"},
        {"1.3.6.1.3.117.1.1.1.1.7.1 integer 1201", number(&S::smConfigActCount), "1201"},
        {"1.3.6.1.3.117.1.1.1.1.9.1 integer 10", number(&S::smConfigSweepInterval), "10"},
        {"1.3.6.1.3.117.1.1.1.1.10.1 integer 200", number(&S::smConfigResponseTimeout), "200"},
    });
    using N = NodeInfo;
    // The description "chip: 1" contains a colon and a space of its own. It stays whole because
    // the reader cuts at the first one, which belongs to the type prefix that net-snmp prints.
    expectColumns<N>({
        {"1.3.6.1.3.117.1.2.1.1.1.7 octet fe 80 00 00 00 00 00 00", text(&N::node_subnet_prefix), PREFIX},
        {"1.3.6.1.3.117.1.2.1.1.2.7 octet 00 02 c9 00 01 00 ab cd", baseGuid<N>(), GUID},
        {"1.3.6.1.3.117.1.2.1.1.5.7 integer 2", number(&N::node_type), "2"},
        {"1.3.6.1.3.117.1.2.1.1.6.7 integer 24", number(&N::node_num_ports), "24"},
        {"1.3.6.1.3.117.1.2.1.1.9.7 string \"0x5a31\"", text(&N::node_device_id), "0x5a31"},
        {"1.3.6.1.3.117.1.2.1.1.13.7 string \"chip: 1\"", text(&N::node_description), "chip: 1"},
        {"1.3.6.1.3.117.1.2.1.1.14.7 octet 00 02 c9 00 01 00 ab c0", text(&N::system_image_guid),
         "00 02 C9 00 01 00 AB C0 "},
    });
    using P = PortInfo;
    // Rows here have an index of two numbers, so in 1.3.6.1.3.117.1.4.1.1.15.3.1 the column is 15
    // and the row is 3.1. The column must be found by its place after the entry and not by
    // counting from the end.
    expectColumns<P>({
        {"1.3.6.1.3.117.1.4.1.1.1.3.1 octet fe 80 00 00 00 00 00 00", text(&P::PortSubnetPrefix), PREFIX},
        {"1.3.6.1.3.117.1.4.1.1.2.3.1 octet 00 02 c9 00 01 00 ab cd", baseGuid<P>(), GUID},
        {"1.3.6.1.3.117.1.4.1.1.3.3.1 integer 1", number(&P::PortIfIndex), "1"},
        {"1.3.6.1.3.117.1.4.1.1.11.3.1 integer 3", number(&P::PortLinkWidthEnabled), "3"},
        {"1.3.6.1.3.117.1.4.1.1.12.3.1 integer 11", number(&P::PortLinkWidthSupported), "11"},
        {"1.3.6.1.3.117.1.4.1.1.13.3.1 integer 2", number(&P::PortLinkWidthActive), "2"},
        {"1.3.6.1.3.117.1.4.1.1.15.3.1 integer 4", number(&P::PortState), "4"},
        {"1.3.6.1.3.117.1.4.1.1.16.3.1 integer 5", number(&P::PortPhyState), "5"},
    });
    using K = smNetPartition;
    // pKey comes from the identifier and not from the value: the index starts with 127.255, which
    // is 7f and ff in hex and gives 7f:ff, while the bound integer 1 is not stored.
    expectColumns<K>({
        {"1.3.6.1.3.117.1.15.1.1.1.127.255.1 octet fe 80 00 00 00 00 00 00", text(&K::subnetPrefix), PREFIX},
        {"1.3.6.1.3.117.1.15.1.1.2.127.255.1 integer 1", text(&K::pKey), "7f:ff"},
        {"1.3.6.1.3.117.1.15.1.1.4.127.255.1 octet 00 02 c9 00 01 00 ab cd 01 01", text(&K::partitionVec),
         "00 02 C9 00 01 00 AB CD 01 01 "},
        {"1.3.6.1.3.117.1.15.1.1.5.127.255.1 integer 10", number(&K::partitionVecSize), "10"},
        {"1.3.6.1.3.117.1.15.1.1.6.127.255.1 integer 10", number(&K::partitionVecElementSize), "10"},
    });
}

TEST_F(Records, LinkAndInterfaceTableColumns)
{
    using L = LinkInfo;
    // A link has a GUID at both ends, and both are kept in fields of LinkInfo itself. The two
    // lines carry different GUIDs, so mixing up the ends would show.
    expectColumns<L>({
        {"1.3.6.1.4.1.6203.1.4.7.1.1.4 octet fe 80 00 00 00 00 00 00", text(&L::SubnetPrefix), PREFIX},
        {"1.3.6.1.4.1.6203.1.4.7.1.2.4 octet 00 02 c9 00 01 00 ab cd", text(&L::LocalNodeGuid), GUID},
        {"1.3.6.1.4.1.6203.1.4.7.1.3.4 integer 7", number(&L::LocalPortId), "7"},
        {"1.3.6.1.4.1.6203.1.4.7.1.4.4 integer 2", number(&L::LocalNodeType), "2"},
        {"1.3.6.1.4.1.6203.1.4.7.1.5.4 octet 00 05 ad 00 00 01 02 03", text(&L::RemoteNodeGuid),
         "00 05 AD 00 00 01 02 03 "},
        {"1.3.6.1.4.1.6203.1.4.7.1.6.4 integer 9", number(&L::RemotePortId), "9"},
        {"1.3.6.1.4.1.6203.1.4.7.1.7.4 integer 1", number(&L::RemoteNodeType), "1"},
        {"1.3.6.1.4.1.6203.1.4.7.1.8.4 integer 4", number(&L::LinkState), "4"},
        {"1.3.6.1.4.1.6203.1.4.7.1.9.4 integer 2", number(&L::LinkWidthActive), "2"},
    });
    using M = IfToPortMap;
    expectColumns<M>({
        {"1.3.6.1.4.1.6203.1.4.6.1.1.2 integer 133", number(&M::interfaceIndex), "133"},
        {"1.3.6.1.4.1.6203.1.4.6.1.2.2 octet 00 02 c9 00 01 00 ab cd", baseGuid<M>(), GUID},
        {"1.3.6.1.4.1.6203.1.4.6.1.3.2 integer 5", number(&M::portId), "5"},
    });
    using G = NodeGuidToSlotMap;
    // The GUID goes to this record's own node_guid, unlike in IfToPortMap above, where it goes to
    // the base's guid.
    expectColumns<G>({
        {"1.3.6.1.4.1.6203.1.4.4.1.1.3 octet 00 02 c9 00 01 00 ab cd", text(&G::node_guid), GUID},
        {"1.3.6.1.4.1.6203.1.4.4.1.2.3 integer 2", number(&G::slot_id), "2"},
        {"1.3.6.1.4.1.6203.1.4.4.1.3.3 integer 5", number(&G::type), "5"},
    });
    using I = InterfaceInfo;
    // These are ifIndex and ifAdminStatus of the standard interface table. Its neighbours in
    // columns 2 and 8 are not read and are tested as ignored below.
    expectColumns<I>({
        {"1.3.6.1.2.1.2.2.1.1.133 integer 133", number(&I::ifIndex), "133"},
        {"1.3.6.1.2.1.2.2.1.7.133 integer 2", number(&I::ifAdminStatus), "2"},
    });
}

TEST_F(Records, ChassisAndEnvironmentTableColumns)
{
    using C = tsCardInfo;
    // adminType and operType get different numbers, 21 and 22, so that swapped columns fail. The
    // guid here is tsCardInfo's own member and not the base's.
    expectColumns<C>({
        {"1.3.6.1.4.1.6203.1.2.5.1.1.1.3 integer 3", number(&C::slotId), "3"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.2.3 integer 21", number(&C::adminType), "21"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.3.3 integer 22", number(&C::operType), "22"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.9.3 octet 00 05 ad 00 00 01 02 03", text(&C::guid),
         "00 05 AD 00 00 01 02 03 "},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.10.3 string \"LC-24X\"", text(&C::productName), "LC-24X"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.11.3 string \"0000C01\"", text(&C::productSerialNum), "0000C01"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.14.3 string \"FRU1001\"", text(&C::fruNum), "FRU1001"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.16.3 integer 1", number(&C::bootStatus), "1"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.17.3 integer 2", number(&C::postStatus), "2"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.19.3 string \"E12 E13\"", text(&C::postErrorCodes), "E12 E13"},
        {"1.3.6.1.4.1.6203.1.2.5.1.1.20.3 string \"none\"", text(&C::fruError), "none"},
    });
    using W = tsPowerSupply;
    expectColumns<W>({
        {"1.3.6.1.4.1.6203.1.2.3.1.1.1.2 integer 2", number(&W::powerSupplyId), "2"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.2.2 integer 3", number(&W::powerSupplyType), "3"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.3.2 integer 2", number(&W::powerSupplyOperStatus), "2"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.5.2 integer 48", number(&W::powerSupplyVoltage), "48"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.6.2 string \"PSU-DC\"", text(&W::powerSupplyProductName), "PSU-DC"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.7.2 string \"0000E02\"", text(&W::powerSupplyProductSerialNum), "0000E02"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.10.2 string \"FRU3002\"", text(&W::powerSupplyFruNum), "FRU3002"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.12.2 integer 1", number(&W::postStatus), "1"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.14.2 string \"E40\"", text(&W::postErrorCodes), "E40"},
        {"1.3.6.1.4.1.6203.1.2.3.1.1.15.2 string \"none\"", text(&W::fruError), "none"},
    });
    using F = TsFan;
    // The text "fan stalled" has a space inside, which must survive; only the quotes and the type
    // prefix are removed.
    expectColumns<F>({
        {"1.3.6.1.4.1.6203.1.2.2.1.1.1.4 integer 4", number(&F::fanId), "4"},
        {"1.3.6.1.4.1.6203.1.2.2.1.1.2.4 integer 2", number(&F::operStatus), "2"},
        {"1.3.6.1.4.1.6203.1.2.2.1.1.4.4 string \"0000A04\"", text(&F::productSerialNum), "0000A04"},
        {"1.3.6.1.4.1.6203.1.2.2.1.1.7.4 string \"FRU4001\"", text(&F::fruNum), "FRU4001"},
        {"1.3.6.1.4.1.6203.1.2.2.1.1.9.4 integer 9000", number(&F::fanSpeed), "9000"},
        {"1.3.6.1.4.1.6203.1.2.2.1.1.10.4 integer 1", number(&F::postStatus), "1"},
        {"1.3.6.1.4.1.6203.1.2.2.1.1.12.4 string \"F07\"", text(&F::postErrorCodes), "F07"},
        {"1.3.6.1.4.1.6203.1.2.2.1.1.13.4 string \"fan stalled\"", text(&F::fruError), "fan stalled"},
    });
    using T = TsSensor;
    // The slot is 3 while the row number is 5, which shows that the field is filled from the bound
    // value and not from the identifier.
    expectColumns<T>({
        {"1.3.6.1.4.1.6203.1.2.4.1.1.1.5 integer 3", number(&T::slotId), "3"},
        {"1.3.6.1.4.1.6203.1.2.4.1.1.2.5 integer 5", number(&T::sensorId), "5"},
        {"1.3.6.1.4.1.6203.1.2.4.1.1.3.5 integer 4", number(&T::operStatus), "4"},
        {"1.3.6.1.4.1.6203.1.2.4.1.1.4.5 integer 77", number(&T::temperature), "77"},
    });
}

// A binding whose identifier is a heap array of exactly its length, so a
// compare that read past it would be caught by AddressSanitizer.
struct ExactName {
    // net-snmp usually keeps a short identifier in a larger buffer inside the binding, where a
    // read past its end goes unnoticed. The copy gets its own array instead. Its value storage is
    // still shared with from, which must therefore outlive it.
    explicit ExactName(const variable_list& from)
        : v(from), name(new oid[from.name_length])
    {
        std::copy(from.name, from.name + from.name_length, name.get());
        v.name = name.get();
    }
    variable_list v;
    // Owns the array that v.name points to. Being a unique_ptr, it also keeps the struct from
    // being copied, which would leave v.name pointing into another object's array.
    std::unique_ptr<oid[]> name;
};

// Offers every binding with doit true and false to a fresh record: each
// answers 0 and the record's dump stays the cleaned one.
template <class R>
void expectIgnored(const std::string& lines)
{
    FixtureBindings b(lines);
    // The dump of a record that was offered nothing is the reference, so a change in a dumped
    // field is caught without naming the fields one by one.
    const std::string clean = R().dumpInfo();
    for (const variable_list& from : b.vars) {
        ExactName exact(from);
        R r;
        // With doit false a read column would answer 3, so 0 here means that the binding was not
        // recognised. With doit true 0 is also the answer for a stored value, and there the dump
        // has to tell the difference.
        EXPECT_EQ(r.parseExploreReply(exact.v, false), 0) << lines;
        EXPECT_EQ(r.parseExploreReply(exact.v, true), 0) << lines;
        EXPECT_EQ(r.dumpInfo(), clean) << lines;
    }
}

// For NodeInfo, whose entry is 1.3.6.1.3.117.1.2.1.1, column 3 is unread, 117.1.3 is another
// table, and 117.1.2.2.1.5 has a read column's number under a different branch. The last line ends
// after three numbers, so the compare must check the length first.
TEST_F(Records, BindingsOfNoReadColumnChangeNothing)
{
    // Unread columns, other tables, identifiers as short as or shorter than
    // the table prefix, the entry, and an entry with no column.
    expectIgnored<NodeInfo>("1.3.6.1.3.117.1.2.1.1.3.1 integer 5\n"
                            "1.3.6.1.3.117.1.3.1.1.2.1 octet 00 02 c9 00 01 00 ab cd\n"
                            "1.3.6.1.3.117.1.2 integer 5\n"
                            "1.3.6.1.3.117.1.2.1.1 integer 5\n"
                            "1.3.6.1.3.117.1.2.2.1.5.1 integer 5\n"
                            "1.3.6 integer 5\n");
    expectIgnored<smConfigInfo>("1.3.6.1.3.117.1.1.1.1.8.1 integer 1\n"
                                "1.3.6.1.3.117.1.1.2.1.3.1 integer 1\n"
                                "1.3.6.1.3.117 integer 1\n");
    // The second line differs from a PortInfo column only in the entry number, 2 instead of 1, and
    // the third stops at the entry, where there is no column number to read.
    expectIgnored<PortInfo>("1.3.6.1.3.117.1.4.1.1.4.1 integer 1\n"
                            "1.3.6.1.3.117.1.4.1.2.3.1 integer 1\n"
                            "1.3.6.1.3.117.1.4.1.1 integer 1\n");
    // Column 3 comes with a complete partition index, so the index alone must not cause a pKey to
    // be stored.
    expectIgnored<smNetPartition>("1.3.6.1.3.117.1.15.1.1.3.0.1.1 integer 1\n"
                                  "1.3.6.1.3.117.1.15.1.1 integer 1\n");
    expectIgnored<InterfaceInfo>("1.3.6.1.2.1.2.2.1.2.133 string \"port 2/5\"\n"
                                 "1.3.6.1.2.1.2.2.1.8.133 integer 1\n"
                                 "1.3.6.1.2.1.2.3.1.1.133 integer 133\n"
                                 "1.3.6.1.2.1.2 integer 1\n");
    // Column 10 begins with the same digit as column 1, which is read, so columns have to be
    // compared as numbers and not as text.
    expectIgnored<LinkInfo>("1.3.6.1.4.1.6203.1.4.7.1.10.1 integer 1\n"
                            "1.3.6.1.4.1.6203.1.4.7.2.3.1 integer 1\n"
                            "1.3.6.1.4.1.6203.1.4.7 integer 1\n"
                            "1.3.6.1.4.1.6203.1.4 integer 1\n");
    // The second line is column 1 of the table that LinkInfo reads; the two tables differ only in
    // 6 against 7.
    expectIgnored<IfToPortMap>("1.3.6.1.4.1.6203.1.4.6.1.4.1 integer 1\n"
                               "1.3.6.1.4.1.6203.1.4.7.1.1.1 integer 1\n");
    expectIgnored<NodeGuidToSlotMap>("1.3.6.1.4.1.6203.1.4.4.1.4.1 integer 1\n"
                                     "1.3.6.1.4.1.6203.1.4.4.1 integer 1\n");
    // The ten- and thirteen-component compares of the vendor's tables.
    expectIgnored<tsCardInfo>("1.3.6.1.4.1.6203.1.2.5.1.1.4.1 integer 7\n"
                              "1.3.6.1.4.1.6203.1.2.3.1.1.1.1 integer 1\n"
                              "1.3.6.1.4.1.6203.1.2.5.1.2.1.1 integer 1\n"
                              "1.3.6.1.4.1.6203.1.2.5.1.1 integer 1\n"
                              "1.3.6.1.4.1.6203.1.2.5 integer 1\n"
                              "1.3.6.1.4.1.6203.1.2 integer 1\n"
                              "1.3.6 integer 1\n");
    // The second line is the slot column of tsCardInfo, which has the same length and the same
    // ending as a power supply column and differs only in the table number.
    expectIgnored<tsPowerSupply>("1.3.6.1.4.1.6203.1.2.3.1.1.4.1 integer 1\n"
                                 "1.3.6.1.4.1.6203.1.2.5.1.1.1.1 integer 1\n");
    expectIgnored<TsFan>("1.3.6.1.4.1.6203.1.2.2.1.1.3.1 integer 1\n"
                         "1.3.6.1.4.1.6203.1.2.2.1.1 integer 1\n");
    expectIgnored<TsSensor>("1.3.6.1.4.1.6203.1.2.4.1.1.5.1 integer 1\n"
                            "1.3.6.1.4.1.6203.1.2.4 integer 1\n");
}

TEST_F(Records, ExceptionBindingsStoreNothing)
{
    // The walk may end on one, with the identifier of a real column.
    expectIgnored<NodeInfo>("1.3.6.1.3.117.1.2.1.1.5.1 endOfMibView\n"
                            "1.3.6.1.3.117.1.2.1.1.13.1 noSuchInstance\n");
    expectIgnored<tsCardInfo>("1.3.6.1.4.1.6203.1.2.5.1.1.11.1 noSuchObject\n");
    // The most telling case: pKey is built from the identifier, so without a check of the value
    // type this binding would store 7f:ff although it carries no value.
    expectIgnored<smNetPartition>("1.3.6.1.3.117.1.15.1.1.2.127.255.1 endOfMibView\n");

    // The single-column operations are called without looking at an answer, so the fields must
    // show that nothing was stored: an empty GUID and a port state of -1.
    FixtureBindings b("1.3.6.1.3.117.1.4.1.1.2.1 endOfMibView\n1.3.6.1.3.117.1.4.1.1.15.1 noSuchInstance\n");
    PortInfo p;
    p.parseNodeGuid(b.vars[0]);
    p.parsePortState(b.vars[1]);
    EXPECT_EQ(p.getGuid(), "");
    EXPECT_EQ(p.PortState, -1);
}

TEST_F(Records, PortColumnOperationsStoreOnlyTheirColumn)
{
    // The eight bytes 41 to 48 are the letters A to H, which net-snmp would by default print as
    // text. The GUID must still come out in hex, as checked below.
    FixtureBindings b("1.3.6.1.3.117.1.4.1.1.2.1 octet 41 42 43 44 45 46 47 48\n"
                      "1.3.6.1.3.117.1.4.1.1.3.1 integer 7\n"
                      "1.3.6.1.3.117.1.4.1.1.15.1 integer 4\n"
                      "1.3.6.1.3.117.1.4.1.1.15.2 integer 1\n");
    PortInfo p;
    p.parseIfIndex(b.vars[0]); // a GUID binding: not its column
    EXPECT_EQ(p.PortIfIndex, -1);
    p.parseNodeGuid(b.vars[0]);
    p.parseIfIndex(b.vars[1]);
    p.parsePortState(b.vars[2]);
    // The state goes from 4 to 1. parseExploreReply would have kept the 4, since it leaves a set
    // field alone.
    p.parsePortState(b.vars[3]); // overwrites, with no row protocol
    EXPECT_EQ(p.getGuid(), "41:42:43:44:45:46:47:48");
    EXPECT_EQ(p.PortIfIndex, 7);
    EXPECT_EQ(p.PortState, 1);
    // The answer is 1 and not 2 because the single-column operations, even the overwriting one,
    // have not used up the record's first repeat.
    EXPECT_EQ(p.parseExploreReply(b.vars[2], true), 1); // set by position: the protocol sees it set
}

} // namespace
