// The MIB record base: the value readers over net-snmp's printed forms, the
// row-protocol answers they give, and the GUID formatter.

#include "records/TableInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The base with its protected readers and fields opened for the test.
class Record : public TableInfo {
public:
    using TableInfo::first_found;
    using TableInfo::guid;
    using TableInfo::readConstPrm;
    using TableInfo::readIntPrm;
    using TableInfo::readStringPrm;
    using TableInfo::readValueInt;
    using TableInfo::readValueStr;
};

TEST(TableInfoReaders, ConvertPrintedValues)
{
    // as_int is the number after the type prefix, clamped to 32 bits: Counter64 1099511627776
    // gives 2147483647. A label such as up(1) gives 0 there, but 1 as a constant. In these cases a
    // constant is kept when it is 1, 2 or 3, and other input gives 0.
    struct IntCase {
        const char* value;
        int32_t as_int;
        int32_t as_const;
    } ints[] = {
        {"INTEGER: 5", 5, 0},
        {"INTEGER: up(1)", 0, 1},
        {"INTEGER: down(2)", 0, 2},
        {"INTEGER: testing(3)", 0, 3},
        {"3", 3, 3},
        {"INTEGER: 2", 2, 2},
        {"INTEGER: -1", -1, 0},
        {"Timeticks: (123456) 0:20:34.56", 0, 0},
        {"Counter64: 1099511627776", 2147483647, 0},
        {"-5000000000", -2147483648, 0},
        {"INTEGER: 2147483647", 2147483647, 0},
        {"INTEGER: 2147483648", 2147483647, 0},
        {"INTEGER: -2147483648", -2147483648, 0},
        {"Gauge32: 99999999999999999999999999", 2147483647, 0}, // beyond 64 bits too
        {"INTEGER:  +42 units", 42, 0},
        {"", 0, 0},
        {"STRING: \"abc\"", 0, 0},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.value);
        Record r;
        int32_t i = -1;
        // The variable must start at -1, the unset mark for integers. With another value the
        // reader would take the field as set and store nothing.
        EXPECT_EQ(r.readIntPrm(i, c.value, true), 0);
        EXPECT_EQ(i, c.as_int);
        int32_t k = -1;
        EXPECT_EQ(r.readConstPrm(k, c.value, true), 0);
        EXPECT_EQ(k, c.as_const);
        // readValueInt has no unset check, so the 7 must be overwritten, with 0 if the text holds
        // no number.
        int32_t v = 7;
        r.readValueInt(v, c.value);
        EXPECT_EQ(v, c.as_int);
    }

    // The type prefix ends at the first colon and space. STRING: "a: b" therefore keeps a: b,
    // while the same quoted text without a type loses everything up to its own colon and leaves b.
    // Quotes go, but spaces inside or at the end stay.
    struct StringCase {
        const char* value;
        const char* stored;
    } strings[] = {
        {"STRING: \"a: b\"", "a: b"},
        {"\"a: b\"", "b"},
        {"\"\"", ""},
        {"STRING: \"\"", ""},
        {"\"", ""},
        {"STRING: \"x \"", "x "},
        {"STRING: abc ", "abc "},
        {"Hex-STRING: 00 05 AD 00 00 01 02 03 ", "00 05 AD 00 00 01 02 03 "},
        {"plain", "plain"},
    };
    for (const StringCase& c : strings) {
        SCOPED_TRACE(c.value);
        Record r;
        std::string s;
        EXPECT_EQ(r.readStringPrm(s, c.value, true), 0);
        EXPECT_EQ(s, c.stored);
        std::string t = "old";
        r.readValueStr(t, c.value);
        EXPECT_EQ(t, c.stored);
        EXPECT_EQ(r.trimString(c.value), c.stored);
    }
}

TEST(TableInfoReaders, AnswerTheRowProtocol)
{
    // One record serves the whole test because first_found carries over from call to call, so the
    // order of the calls matters.
    Record r;
    int32_t i = -1;
    std::string s;
    int32_t k = -1;

    // Unset and not allowed to store: 3, nothing changes.
    EXPECT_EQ(r.readIntPrm(i, "INTEGER: 5", false), 3);
    EXPECT_EQ(r.readStringPrm(s, "STRING: \"x\"", false), 3);
    EXPECT_EQ(r.readConstPrm(k, "INTEGER: up(1)", false), 3);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(s, "");
    EXPECT_EQ(k, -1);
    EXPECT_FALSE(r.first_found);

    // A value that reads as unset leaves the field open for the next one.
    EXPECT_EQ(r.readIntPrm(i, "INTEGER: -1", true), 0);
    EXPECT_EQ(r.readStringPrm(s, "STRING: \"\"", true), 0);
    EXPECT_EQ(r.readIntPrm(i, "INTEGER: 5", true), 0);
    EXPECT_EQ(r.readStringPrm(s, "STRING: \"x\"", true), 0);
    EXPECT_EQ(r.readConstPrm(k, "INTEGER: up(1)", true), 0);

    // Set fields: 1 the first time for the record, 2 after; nothing changes.
    EXPECT_EQ(r.readIntPrm(i, "INTEGER: 6", true), 1);
    EXPECT_TRUE(r.first_found);
    EXPECT_EQ(r.readStringPrm(s, "STRING: \"y\"", false), 2);
    EXPECT_EQ(r.readConstPrm(k, "INTEGER: down(2)", true), 2);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(s, "x");
    EXPECT_EQ(k, 1);
}

TEST(TableInfoReaders, GetGuidFormatsWithoutChangingGuid)
{
    // The type prefix and the trailing space are dropped and the inner spaces become colons. Text
    // without spaces comes back as it is.
    struct Case {
        const char* guid;
        const char* formatted;
    } cases[] = {
        {"Hex-STRING: 00 05 AD 00 00 01 02 03 ", "00:05:AD:00:00:01:02:03"},
        {"00 05 AD 00 00 01 02 03 ", "00:05:AD:00:00:01:02:03"},
        {"00 05 AD 00 00 01 02 03", "00:05:AD:00:00:01:02:03"},
        {"", ""},
        {"Hex-STRING: ", ""},
        {"0005AD0000010203", "0005AD0000010203"},
    };
    for (const Case& c : cases) {
        Record r;
        r.guid = c.guid;
        EXPECT_EQ(r.getGuid(), c.formatted) << c.guid;
        // The raw text must survive, since getGuid may be called again on the same record.
        EXPECT_EQ(r.guid, c.guid);
    }
}

} // namespace
