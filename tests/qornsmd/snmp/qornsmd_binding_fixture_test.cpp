// The binding fixture reader over real net-snmp types, and the printed forms
// the library set-up pins: hexadecimal strings broken after every sixteenth
// byte, printable octets as STRING, 64-bit counters above 2^32, time-ticks
// with their number, identifiers in the module form, the exception types.

#include "BindingFixture.h"
#include "SnmpLibraryForTests.h"
#include "records/ValueText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qorntest::FixtureBindings;

// The printed forms compared below hold only once the library's output options are set, so the
// set-up comes before the first test.
class BindingFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qorntest::setUpSnmpLibraryOnce(); }
};

TEST_F(BindingFixture, ReadsEveryTypeAsTheSwitchesServeIt)
{
    // The rows pair a fixture line with the type it must build and the text it must print. A
    // string without quotes runs to the end of the line, colons and blanks included; within quotes
    // a backslash protects a quote or another backslash. Octets may be quoted, spaced or run
    // together, as long as they form pairs. An empty string prints as two quotes with no type
    // word, so parsers cannot count on finding "STRING: ".
    struct Case {
        const char* line;
        u_char type;
        const char* printed;
    } cases[] = {
        {"1.3.6.1.2.1.2.2.1.7.1 integer -5", ASN_INTEGER, "INTEGER: -5"},
        {"1.3.6.1.2.1.2.2.1.7.1 integer 2147483647", ASN_INTEGER, "INTEGER: 2147483647"},
        {"1.3.6.1.2.1.1.5.0 string \"sw 1\"", ASN_OCTET_STR, "STRING: \"sw 1\""},
        {"1.3.6.1.2.1.1.5.0 string rack: sw 1", ASN_OCTET_STR, "STRING: \"rack: sw 1\""},
        {"1.3.6.1.2.1.1.5.0 string \"a \\\"b\\\" \\\\\"", ASN_OCTET_STR, "STRING: \"a \\\"b\\\" \\\\\""},
        {"1.3.6.1.2.1.1.5.0 string \"\"", ASN_OCTET_STR, "\"\""},
        {"1.3.6.1.2.1.1.5.0 string", ASN_OCTET_STR, "\"\""},
        {".1.3.6.1.3.117.1.2.1.1.2.1 octet \"00 02 c9 00 01 00 ab cd\"", ASN_OCTET_STR,
         "Hex-STRING: 00 02 C9 00 01 00 AB CD "},
        {"1.3.6.1.3.117.1.2.1.1.2.1 octet 0002C90001 00ABCD", ASN_OCTET_STR, "Hex-STRING: 00 02 C9 00 01 00 AB CD "},
        {"1.3.6.1.3.117.1.2.1.1.2.1 octet 41 42 43 44 45 46 47 48", ASN_OCTET_STR, "STRING: \"ABCDEFGH\""},
        {"1.3.6.1.3.117.1.15.1.1.4.0.1.1 octet 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13",
         ASN_OCTET_STR,
         "Hex-STRING: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n10 11 12 13 "},
        {"1.3.6.1.4.1.6203.1.17.1.2.1.5.1 counter 4294967295", ASN_COUNTER, "Counter32: 4294967295"},
        {"1.3.6.1.4.1.6203.1.17.1.2.1.5.1 gauge 7", ASN_GAUGE, "Gauge32: 7"},
        {"1.3.6.1.4.1.6203.1.17.1.2.1.17.1 counter64 4294967301", ASN_COUNTER64, "Counter64: 4294967301"},
        {"1.3.6.1.4.1.6203.1.17.1.2.1.17.1 counter64 18446744073709551615", ASN_COUNTER64,
         "Counter64: 18446744073709551615"},
        {"1.3.6.1.2.1.1.3.0 timeticks 123", ASN_TIMETICKS, "Timeticks: (123) 0:00:01.23"},
        {"1.3.6.1.2.1.1.2.0 objectid .1.3.6.1.4.1.6203.6.1", ASN_OBJECT_ID, "OID: iso.3.6.1.4.1.6203.6.1"},
        {"1.3.6.1.2.1.1.2.0 noSuchObject", SNMP_NOSUCHOBJECT, "No Such Object available on this agent at this OID"},
        {"1.3.6.1.2.1.1.2.0 noSuchInstance", SNMP_NOSUCHINSTANCE,
         "No Such Instance currently exists at this OID"},
        {"1.3.6.1.2.1.1.2.0 endOfMibView", SNMP_ENDOFMIBVIEW,
         "No more variables left in this MIB View (It is past the end of the MIB tree)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FixtureBindings b(c.line);
        // The assertion guards the two uses of index 0 below.
        ASSERT_EQ(b.vars.size(), 1u);
        // The type is checked as well as the print because "string" and "octet" build the same
        // type: the bytes alone decide between the STRING and Hex-STRING forms.
        EXPECT_EQ(b.vars[0].type, c.type);
        EXPECT_EQ(valuetext::printed(b.vars[0]), c.printed);
    }
}

TEST_F(BindingFixture, KeepsOrderAndSkipsCommentsAndBlankLines)
{
    // The text mixes a comment, an empty line, leading blanks and a carriage return before the
    // line end. None of these may add a binding or become part of a value.
    FixtureBindings b("# a comment\n\n  1.3.6.1.2.1.1.3.0 timeticks 5\r\n1.3.6.1.2.1.1.5.0   string   sw1  \n");
    ASSERT_EQ(b.vars.size(), 2u);
    EXPECT_EQ(b.vars[0].name_length, 9u);
    // The first name has nine sub-identifiers, and the eighth, at index 7, is the 3. This shows
    // that the time-ticks line stayed first.
    EXPECT_EQ(b.vars[0].name[7], 3u);
    // Blanks between the type and an unquoted value are skipped, but those after the value belong
    // to it: "sw1" keeps both of its trailing blanks.
    EXPECT_EQ(valuetext::printed(b.vars[1]), "STRING: \"sw1  \"");
}

TEST_F(BindingFixture, RejectsBadLinesWithTheirNumber)
{
    // Lines count from 1, and the first row has a good line in front to show that the number moves
    // on. Limits are tested one past the end: 4294967296 does not fit a sub-identifier, nor
    // 2147483648 a signed integer. A negative counter is refused and does not wrap round. A name
    // needs more than one sub-identifier, and a missing number is reported with an empty text
    // after the colon.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"1.3.6.1 integer 1\n1.3..6 integer 1", "2: bad OID"},
        {"1.3.6.x integer 1", "1: bad OID"},
        {"1.3.6.1.4294967296 integer 1", "1: bad OID"},
        {"1 integer 1", "1: bad OID"},
        {"1.3.6.1", "1: no type"},
        {"1.3.6.1 float 1.5", "1: unknown type float"},
        {"1.3.6.1 integer 2147483648", "1: not a 32-bit integer: 2147483648"},
        {"1.3.6.1 integer", "1: not a 32-bit integer: "},
        {"1.3.6.1 counter -1", "1: not an unsigned 32-bit number: -1"},
        {"1.3.6.1 counter64 18446744073709551616", "1: not an unsigned 64-bit number: 18446744073709551616"},
        {"1.3.6.1 octet 0a b", "1: an odd hexadecimal digit"},
        {"1.3.6.1 octet 0g", "1: not a hexadecimal pair"},
        {"1.3.6.1 octet \"0a 0b", "1: no closing quote"},
        {"1.3.6.1 string \"open", "1: no closing quote"},
        {"1.3.6.1 string \"a\" b\"", "1: a quote inside the value"},
        {"1.3.6.1 objectid 1.3.", "1: bad OID value"},
        {"1.3.6.1 endOfMibView 5", "1: endOfMibView takes no value"},
    };
    for (const Case& c : cases) {
        // Each row starts with an empty set and an empty message, so neither can be left over from
        // the row before.
        qorntest::ScratchBindings pdu;
        std::string error;
        EXPECT_FALSE(qorntest::readBindingLines(c.text, pdu, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // A bad line keeps the bindings before it.
    qorntest::ScratchBindings pdu;
    std::string error;
    EXPECT_FALSE(qorntest::readBindingLines("1.3.6.1 integer 1\n1.3.6.1 integer x\n", pdu, error));
    // The first line was added before the second failed. A caller that gets false must therefore
    // not take the set for unchanged.
    EXPECT_EQ(pdu.vars().size(), 1u);

    // A file that cannot be opened has no line to name, so its message begins with the path.
    EXPECT_FALSE(qorntest::readBindingFile("/nonexistent/fixture.txt", pdu, error));
    EXPECT_EQ(error, "/nonexistent/fixture.txt: cannot read");
    // A constructor has no result to return, so FixtureBindings reports a bad line by an
    // exception. A test with a mistyped fixture then fails at once and does not run on with fewer
    // bindings.
    EXPECT_THROW(FixtureBindings("1.3.6.1 bogus"), std::invalid_argument);
}

} // namespace
