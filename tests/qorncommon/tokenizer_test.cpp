/*
 * Drives StringTokenizer through scripted sequences of calls. Each case builds one tokenizer and
 * runs its steps in order, so a step starts from the position and end state the earlier ones left.
 * After each step the loop compares pos and isEof(), and for the token calls the returned text
 * too. Two further tests cover calls made after the end and changes to the source string.
 */
#include "StringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::string;

struct Step {
    enum Kind { TOKEN, BYLEN, BYLEN2, SUBSTR } kind;
    unsigned len;      // for BYLEN/BYLEN2
    string arg;        // for SUBSTR
    string expect;     // token expected (unused for SUBSTR)
    // Counts the characters handed out in tokens, not the offset in the text: in "  ab\tcd  " it
    // is 2 after "ab", and skipped blanks, delimiters and tags add nothing.
    int pos_after;
    // Turns true once a call runs into the end of the text. In "a,b," the comma ends "b", so eof
    // stays false until the next, empty token.
    bool eof_after;
};

struct Case {
    const char* name;
    string text;
    char delim;
    std::vector<Step> steps;
};

Step tok(string e, int pos, bool eof) { return {Step::TOKEN, 0, "", std::move(e), pos, eof}; }
Step bylen(unsigned n, string e, int pos, bool eof) { return {Step::BYLEN, n, "", std::move(e), pos, eof}; }
Step bylen2(unsigned n, string e, int pos, bool eof) { return {Step::BYLEN2, n, "", std::move(e), pos, eof}; }
Step substr(string s, int pos, bool eof) { return {Step::SUBSTR, 0, std::move(s), "", pos, eof}; }

// Builds the string byte by byte, so zero bytes are kept where a plain literal would be cut at the
// first one.
string bytes(std::initializer_list<int> b)
{
    string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

TEST(StringTokenizer, Cases)
{
    // Texts with embedded zeros pass an explicit length for the same reason. In the key case two
    // blanks follow "key": one is dropped, the other is the first of the four data bytes, and pos
    // goes from 3 to 7.
    const std::vector<Case> cases = {
        {"blank: leading, inner tab and trailing white space", "  ab\tcd  ", ' ',
         {tok("ab", 2, false), tok("cd", 4, false), tok("", 4, true)}},
        {"blank: word ending the text sets eof at once", "ab cd", ' ',
         {tok("ab", 2, false), tok("cd", 4, true), tok("", 4, true)}},
        {"zero byte delimiter", string("ab\0cd\0", 6), '\0',
         {tok("ab", 2, false), tok("cd", 4, false), tok("", 4, true)}},
        {"zero byte delimiter, none present", "abc", '\0',
         {tok("abc", 3, true), tok("", 3, true)}},
        {"comma: white space inside a field is dropped", "a b,c", ',',
         {tok("ab", 2, false), tok("c", 3, true)}},
        {"comma first gives an empty token", ",x", ',',
         {tok("", 0, false), tok("x", 1, true)}},
        {"by length after a key drops one blank and takes bytes as they stand",
         string("key ") + bytes({0x20, 0x00, 0x00, 0x01}), ' ',
         {tok("key", 3, false), bylen(4, bytes({0x20, 0x00, 0x00, 0x01}), 7, false),
          bylen(1, "", 7, true)}},
        {"by length 2 with two left returns them and hits eof", "xyab", ' ',
         {bylen2(2, "xy", 2, false), bylen2(4, "ab", 4, true)}},
        {"by length 0 still takes one character", "abc", ',',
         {bylen(0, "a", 1, false), bylen2(0, "b", 2, false)}},
        {"by length keeps white space and zero bytes", string(" a\0 b", 5), ',',
         {bylen2(5, string(" a\0 b", 5), 5, false), tok("", 5, true)}},
        {"nextSubStr moves past the tag", "[NODE] a [/NODE] rest", ' ',
         {substr("[/NODE]", 0, false), tok("rest", 4, true)}},
        {"nextSubStr without the tag reaches the end", "[NODE] a", ' ',
         {substr("[/NODE]", 0, true), tok("", 0, true)}},
        {"empty nextSubStr reads nothing", "ab", ' ',
         {substr("", 0, false), tok("ab", 2, true)}},
        {"delimited token on the last character does not set eof", "a,b,", ',',
         {tok("a", 1, false), tok("b", 2, false), tok("", 2, true)}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringTokenizer t(c.text, c.delim);
        EXPECT_EQ(t.pos, 0);
        EXPECT_FALSE(t.isEof());
        int i = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(i++));
            string got;
            switch (s.kind) {
            case Step::TOKEN: got = t.getToken(); break;
            case Step::BYLEN: got = t.getTokenByLen(s.len); break;
            case Step::BYLEN2: got = t.getTokenByLen2(s.len); break;
            case Step::SUBSTR: t.nextSubStr(s.arg); break;
            }
            // nextSubStr yields no token to compare, so its effect shows only in pos, eof and the
            // steps after it.
            if (s.kind != Step::SUBSTR) {
                EXPECT_EQ(got, s.expect);
            }
            EXPECT_EQ(t.pos, s.pos_after);
            EXPECT_EQ(t.isEof(), s.eof_after);
        }
    }
}

TEST(StringTokenizer, AfterEofEverythingIsEmpty)
{
    StringTokenizer t("ab", ' ');
    EXPECT_EQ(t.getToken(), "ab");
    // Fatal on failure, because the checks below mean something only once the end is reached.
    ASSERT_TRUE(t.isEof());
    EXPECT_EQ(t.getTokenByLen(3), "");
    EXPECT_EQ(t.getTokenByLen2(3), "");
    t.nextSubStr("x");
    EXPECT_EQ(t.getToken(), "");
    EXPECT_TRUE(t.isEof());
    EXPECT_EQ(t.pos, 2);
}

TEST(StringTokenizer, KeepsItsOwnCopyOfTheText)
{
    string text = "a b";
    StringTokenizer t(text, ' ');
    // Overwriting the source before the first token would show up below if the tokenizer still
    // referred to it.
    text = "zzz";
    EXPECT_EQ(t.getToken(), "a");
    EXPECT_EQ(t.getToken(), "b");
    // Taking tokens leaves the stored text whole.
    EXPECT_EQ(t.line, "a b");
}

} // namespace
