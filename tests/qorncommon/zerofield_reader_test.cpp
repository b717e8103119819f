// The zero-field reader: texts kept as they stand (blanks, empty texts), and
// every field cut off by the end of the payload reported as incomplete,
// never read past.

#include "ZeroFieldReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each text ends at its zero byte: the 15 bytes hold 9+1, then a lone zero, then 3+1. The length
// is passed explicitly because a string built from the bare literal would stop at the first zero.
TEST(ZeroFieldReader, TextsKeepBlanksAndEmptyFields)
{
    const std::string p("core sw 1\0\0 x \0", 15);
    ZeroFieldReader r(p);
    std::string t;
    EXPECT_TRUE(r.text(t));
    EXPECT_EQ(t, "core sw 1");
    EXPECT_TRUE(r.text(t));
    EXPECT_EQ(t, "");
    EXPECT_TRUE(r.text(t));
    EXPECT_EQ(t, " x ");
    EXPECT_TRUE(r.atEnd());
    // Reading at the end fails and also empties t, which still held " x " from the read before.
    EXPECT_FALSE(r.text(t));
    EXPECT_EQ(t, "");
}

TEST(ZeroFieldReader, FieldsCutByTheEndAreIncomplete)
{
    struct Row {
        std::string payload;
        int field; // 0 text, 1 int32, 2 byte, 3 bytes(3)
        bool whole;
        std::string got;
        int32_t value;
    };
    // A cut text or byte run still hands over what was there ("abc", "ab"), while a cut number
    // yields 0. Whole numbers are signed with the lowest byte first, so 0f 00 00 00 is 15.
    const std::vector<Row> rows = {
        {"abc", 0, false, "abc", 0},
        {std::string("\x01\x02\x03", 3), 1, false, "", 0},
        {std::string("\xff\xff\xff\xff", 4), 1, true, "", -1},
        {std::string("\x0f\x00\x00\x00", 4), 1, true, "", 15},
        {"", 2, false, "", 0},
        {"ab", 3, false, "ab", 0},
        {"abcd", 3, true, "abc", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.payload.size());
        ZeroFieldReader r(row.payload);
        std::string t;
        // Starting at 7 shows that a failed read stores 0 instead of leaving the variable alone.
        int32_t v = 7;
        unsigned char b = 7;
        bool whole = false;
        switch (row.field) {
        case 0:
            whole = r.text(t);
            break;
        case 1:
            whole = r.int32(v);
            EXPECT_EQ(v, row.value);
            break;
        case 2:
            whole = r.byte(b);
            EXPECT_EQ(b, 0);
            break;
        default:
            whole = r.bytes(3, t);
        }
        EXPECT_EQ(whole, row.whole);
        if (row.field == 0 || row.field == 3) {
            EXPECT_EQ(t, row.got);
        }
    }
}

} // namespace
