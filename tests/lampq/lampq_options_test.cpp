// The LED tool's value readers, run in process: the hexadecimal port
// reader, the prefix matches of -C, -S and -t, the cage and ring reader at
// and past the int range, and how a location code fills its 30 elements.

#include "LampqOptions.h"
#include "LampqSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(LampqReaders, PortDigitsAndTheirEnd)
{
    const struct {
        const char* text;
        unsigned long port;
    } cases[] = {
        {"1f", 31},
        {"1F", 31},
        {"aB", 0xAB},
        {"12:", 298},       // ':' is 0x3A: its low bits are 10
        {"*", 10},          // 0x2A, the lowest that counts
        {"/", 15},          // 0x2F
        {"?", 15},          // 0x3F, the highest that counts
        {")", 0},           // 0x29 ends the number
        {"@1", 0},          // 0x40 ends it too
        {"123456789", 0x12345678}, // eight characters at most
        {"FFFFFFFF", 0xFFFFFFFFul},
        {"ffffffffff", 0xFFFFFFFFul},
        {"1g2", 1},         // the first other character ends it
        {"0x1f", 0},        // 'x' is no digit
        {"0", 0},
        {"g", 0},
        {"", 0},
        {"\xff" "1", 0},    // a byte above 0x7F is no digit, whatever char's sign
        {" 1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(axtoi(c.text), c.port) << '"' << c.text << '"';
}

TEST(LampqReaders, CommandStateAndTypePrefixes)
{
    const struct {
        const char* text;
        int command;
    } commands[] = {
        {"IsSystemAttentionSupported", 0}, {"GetSystemAttentionList", 1},
        {"SetSystemAttentionState", 2},    {"GetSystemAttentionState", 3},
        {"IsIdentifySupported", 4},        {"GetIdentifyList", 5},
        {"SetIdentifyState", 6},           {"GetIdentifyState", 7},
        {"GetIdentifyListX", 5},           {"GetSystemAttentionStateNow", 3},
        {"GetIdentify", -1},               {"getIdentifyList", -1},
        {"", -1},                          {" GetIdentifyList", -1},
    };
    for (const auto& c : commands)
        EXPECT_EQ(commandIndex(c.text), c.command) << '"' << c.text << '"';

    const struct {
        const char* text;
        int value;
    } states[] = {
        {"on", 1}, {"onward", 1}, {"off", 0}, {"offline", 0},
        {"of", -1}, {"o", -1}, {"ON", -1}, {"", -1}, {"1", -1},
    };
    for (const auto& c : states)
        EXPECT_EQ(stateWord(c.text), c.value) << "state \"" << c.text << '"';

    const struct {
        const char* text;
        int value;
    } types[] = {
        {"prasks", 1}, {"prasksX", 1}, {"fennow", 0}, {"fennowX", 0},
        {"prask", -1}, {"fenno", -1},  {"other", -1}, {"", -1},
    };
    for (const auto& c : types)
        EXPECT_EQ(systemTypeWord(c.text), c.value) << "type \"" << c.text << '"';
}

TEST(LampqReaders, DecimalNumbersClampToTheIntRange)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"37", 37},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"-1", -1},
        {"+5", 5},
        {"12abc", 12},
        {"0x10", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999", INT_MAX},
        {"999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
        {"-999999999999999999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leadingDecimal(c.text), c.value) << '"' << c.text << '"';
}

// The elements a code of this text gives: one character each, then the
// zero character.
void expectLocCode(const LampqSettings& s, const std::string& code)
{
    for (int i = 0; i < LOC_CODE_ELEMENTS; ++i) {
        std::string want(1, i < static_cast<int>(code.size()) ? code[i] : '\0');
        EXPECT_EQ(s.loc_code[i], want) << "element " << i << " of \"" << code << '"';
    }
}

TEST(LampqReaders, LocationCodeElements)
{
    LampqSettings fresh;
    EXPECT_EQ(fresh.loc_code[0], "%");
    EXPECT_FALSE(fresh.locCodeGiven());

    const std::string c30 = "U1234.AB1.0000001-P1-C3-T1-L12";
    ASSERT_EQ(c30.size(), 30u);
    const struct {
        std::string code;
        std::string stored; // the characters kept
        bool given;
    } cases[] = {
        {"U1", "U1", true},
        {"", "", true},                       // element 0 is the zero character, not "%"
        {"%U1", "%U1", false},
        {"%", "%", false},
        {"P1-C3", "P1-C3", true},
        {c30, c30, true},
        {c30 + "X", c30, true},
        {std::string(200, 'Q'), std::string(30, 'Q'), true},
    };
    for (const auto& c : cases) {
        LampqSettings s;
        setLocCode(s.loc_code, c.code.c_str());
        expectLocCode(s, c.stored);
        EXPECT_EQ(s.locCodeGiven(), c.given) << '"' << c.code << '"';
    }

    // A shorter code replaces every element of a longer one.
    LampqSettings s;
    setLocCode(s.loc_code, c30.c_str());
    setLocCode(s.loc_code, "U1");
    expectLocCode(s, "U1");
}

} // namespace
