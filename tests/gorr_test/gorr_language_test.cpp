// The test tool's command language in process: the phrase list, the
// assembly of a command line and the choice of its command, the interpreter's
// ">" and "Unknown command" lines, the value readers with their prompts and
// refusals, the section readers, the give-back input and the help pages
// (goldens in tests/fixtures/gorr/help.golden).

#include "gorr_test_util.h"

#include "GorrCommandTable.h"
#include "GorrHelp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using gorrtest::InterpreterRig;
using gorrtest::unread;

// The phrases of the language, in the order the interpreter tries them.
const std::vector<std::string> PHRASES = {
    "help", "HELP", "help query", "help bpa", "help cec", "help tesk commands", "help tesk connections",
    "help registers", "help vserial connections", "help misc", "help all",
    "set vport", "sv", "set ip", "si", "set mask", "sm", "set time", "st",
    "query local bpas", "qlb", "query local csps", "qlc", "query global bpas", "qgb", "query global csps", "qgc",
    "query remote csps", "qrc", "query remote bpas", "qrb", "query global ips", "qgi", "query kelm mtms", "qkm",
    "query local lpar bpas", "qllb", "query local net bpas", "qlnb", "query local lpar cecs", "qllc",
    "query local net cecs", "qlnc", "query prk cec data", "qpcd", "query prk bpa data", "qpbd",
    "query IB Switch List", "qibl", "add IB Switch", "aibs", "rm IB Switch", "ribs",
    "reg gorr", "rq", "reg el", "re", "reg mask", "rm", "reg prasks cec async", "rpca", "reg prasks bpa async",
    "rpba", "reg brontel rpc", "rbr", "reg voskcim clientd", "rvc", "auto ack dca", "aad",
    "bpa nop", "bn", "bpa set frame", "bsf", "prasks bpa set frame", "pbsf", "bpa get frame", "bgf",
    "bpa set mtms", "bsm", "change prk cec password", "cpcp", "change prk bpa password", "cpbp",
    "change prk cec pold password", "cpcpp", "change prk bpa pold password", "cpbpp",
    "reset/remove prk cec connection", "rpcc", "reset/remove prk bpa connection", "rpbc", "add prk lpar cec", "aplc",
    "add prk net cec", "apnc", "add prk lpar bpa", "aplb", "add prk net bpa", "apnb", "bpa get mtms", "bgm",
    "bpa debug", "bd",
    "cec debug", "cd", "cec get name", "cn", "get prk cec mask", "gpcm", "set prk cec mask", "spcm",
    "get prk bpa mask", "gpbm", "set prk bpa mask", "spbm", "cec get mtms", "cm", "cec set frame", "csf",
    "cec get frame", "cgf", "cec get cage", "cgc", "csp dump trace", "cdt", "prk cec dump trace", "pcdt",
    "csp open update window", "couw", "csp close update window", "ccuw", "csp open read table", "cort",
    "csp open write table", "cowt", "csp read table", "crt", "csp write table", "cwt", "csp close write table",
    "ccwt", "csp close read table", "ccrt", "prasks cec open read table", "pcort", "prasks cec open write table",
    "pcowt", "prasks cec read table", "pcrt", "prasks cec write table", "pcwt", "prasks cec close read table",
    "pccrt", "prasks cec close write table", "pccwt", "cec clear scratchpad", "ccs", "cec read scratchpad", "crs",
    "sma topology state", "smat", "scom read", "sr", "scom write", "sw", "scom mask", "swm", "jtag read", "jr",
    "jtag write", "jw", "list virtual serial connections", "lvsc", "open virtual serial connection", "ovsc",
    "close virtual serial connection", "cvsc", "write virtual serial connection", "wvsc",
    "bad bop", "bb", "socket attack", "sa", "quit", "exit",
};

// The vector comparison is sensitive to order as well as content. A set drops duplicates, so its
// equal size shows that no phrase occurs twice.
TEST(GorrLanguage, PhraseListHoldsEveryPhraseOnceInOrder)
{
    InterpreterRig rig;
    EXPECT_EQ(PHRASES.size(), 185u);
    EXPECT_EQ(command_list(), PHRASES);
    EXPECT_EQ(std::set<std::string>(PHRASES.begin(), PHRASES.end()).size(), PHRASES.size());
}

// Tries each phrase as a whole line against the whole command table. Phrases that begin other
// phrases are the hard part: for the line "smat", "sm" must be turned down although the line
// begins with it, and for "help query" so must "help".
TEST(GorrLanguage, EveryPhraseAloneSelectsExactlyItsOwnCommand)
{
    InterpreterRig rig;
    for (const std::string& typed : PHRASES) {
        SCOPED_TRACE(typed);
        // One input serves all the checks of a phrase, so a rest wrongly given back by one of them
        // still shows up in `unread` after the loops.
        GorrTextInput in("");
        std::vector<std::string> accepted;
        for (const GorrCommand& c : gorrCommandTable())
            for (const std::string& phrase : c.phrases)
                if (commandCheck(in, typed, phrase))
                    accepted.push_back(phrase);
        // Exactly one entry also proves that the table holds the phrase, and holds it once: a
        // missing phrase would give an empty list, a repeated one two entries.
        EXPECT_EQ(accepted, std::vector<std::string>{typed});
        EXPECT_EQ(unread(in), "") << "nothing to give back";
    }
    EXPECT_EQ(rig.out.str(), "") << "never \"This is not a valid command: \"";
}

TEST(GorrLanguage, PhraseMissingFromTheListIsReported)
{
    InterpreterRig rig;
    GorrTextInput in("");
    // The line begins with "frob", so the check gets as far as looking the phrase up in the list,
    // where it is not found.
    EXPECT_FALSE(commandCheck(in, "frobnicate", "frob"));
    EXPECT_EQ(rig.out.str(), "This is not a valid command: frob\n");
    // A line that does not begin with the phrase is no question to the list.
    EXPECT_FALSE(commandCheck(in, "qlb", "frob"));
    // The rig's output accumulates, so the same text as before means that the second call printed
    // nothing.
    EXPECT_EQ(rig.out.str(), "This is not a valid command: frob\n");
}

// The line typed, the command chosen (its first phrase; "" when none) and
// what is left unread for the command's readers and the next command.
TEST(GorrLanguage, LineSelectsTheCommandOfItsLongestPhrase)
{
    struct Case {
        const char* typed;
        const char* command;
        const char* left;
    };
    // For "reg" the longest phrase that fits is "re", so "reg el" is chosen and the "g" is left
    // over. "rm IB" falls back to "rm" in the same way and leaves " IB". A run of blanks and tabs
    // counts as one blank, both in matching ("set \t  vport") and in what is given back ("0a\t00"
    // returns as "0a 00").
    const std::vector<Case> cases = {
        {"set \t  vport 1f\n", "set vport", " 1f\n"},
        {"set vport\n", "set vport", "\n"},
        {"help query\n", "help query", "\n"},
        {"help foo\n", "help", " foo\n"},
        {"HELP\n", "help", "\n"},
        {"help vserial connections\n", "help vserial connections", "\n"},
        {"rm\n", "reg mask", "\n"},
        {"rm IB Switch\n", "rm IB Switch", "\n"},
        {"rm IB\n", "reg mask", " IB\n"},
        {"re\n", "reg el", "\n"},
        {"reg\n", "reg el", "g\n"},
        {"rbr\n", "reg brontel rpc", "\n"},
        {"reset/remove prk cec connection\n", "reset/remove prk cec connection", "\n"},
        {"cd\n", "cec debug", "\n"},
        {"cdt\n", "csp dump trace", "\n"},
        {"sm\n", "set mask", "\n"},
        {"smat\n", "sma topology state", "\n"},
        {"sma topology state\n", "sma topology state", "\n"},
        {"sw\n", "scom write", "\n"},
        {"swm\n", "scom mask", "\n"},
        {"cpcp\n", "change prk cec password", "\n"},
        {"cpcpp\n", "change prk cec pold password", "\n"},
        {"cpbp\n", "change prk bpa password", "\n"},
        {"cpbpp\n", "change prk bpa pold password", "\n"},
        {"cec get name\n", "cec get name", "\n"},
        {"cn\n", "cec get name", "\n"},
        {"exit\n", "quit", "\n"},
        // Case matters.
        {"REG GORR\n", "", "\n"},
        {"Help\n", "", "\n"},
        {"query ib switch list\n", "", "\n"},
        {"QLB\n", "", "\n"},
        // No blank is needed after a phrase; the rest of the line comes back
        // ahead of its line end, and the rest of the stream after it.
        {"sv10\n", "set vport", "10\n"},
        {"qlb qlc\nqgi\n", "query local bpas", " qlc\nqgi\n"},
        {"bd 0a\t00\n", "bpa debug", " 0a 00\n"},
        // The line end the previous command left is skipped; a second one
        // ends an empty line.
        {"\nqgi\n", "query global ips", "\n"},
        {"\n\n", "", "\n"},
        {"\n  \t \n", "", "\n"},
        {"", "", ""},
        {"qgi", "query global ips", ""},
    };
    InterpreterRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        GorrTextInput in(c.typed);
        // The line is read completely before a command is looked for; the search then gives back
        // what lies beyond the phrase. Both steps need the same input object, or the rest would be
        // lost to the command's readers.
        const GorrCommand* found = findCommand(in, readCommandLine(in));
        // A null result stands for no match and is compared as an empty string. Abbreviations are
        // expected under the command's first phrase, so "cd" must yield "cec debug".
        EXPECT_EQ(found != nullptr ? found->phrases.front() : std::string(), c.command);
        // An unknown line is used up except for its line end: "Help\n" leaves just "\n", and its
        // word is not tried again.
        EXPECT_EQ(unread(in), c.left);
    }
}

TEST(GorrLanguage, InterpreterEndsEveryCommandWithItsLine)
{
    struct Case {
        const char* what;
        const char* typed;
        std::vector<std::string> printed;  // per call of the interpreter
    };
    const std::string GENERAL_FIRST = "For help, please choose a topic below:\n";
    // In "qlb qlc\n" the first call takes "qlb" and gives " qlc\n" back, the second takes "qlc"
    // and leaves "\n". The third skips that line end, meets the end of the input and reports an
    // empty command, which makes three entries. "qgi" without a line end already meets the end in
    // its first call, so it has one.
    const std::vector<Case> cases = {
        // Each then leaves its line end, and the input ends after it.
        {"an empty line", "\n\n", {"Unknown command - use help\n>\n", "Unknown command - use help\n>\n"}},
        {"a line of blanks", "\n \t \n", {"Unknown command - use help\n>\n", "Unknown command - use help\n>\n"}},
        {"an unknown word", "frob\n", {"Unknown command - use help\n>\n", "Unknown command - use help\n>\n"}},
        {"words after a phrase are the next command line", "qlb qlc\n",
         {"Sending local BPA query request\n>\n", "Sending local CSP query request\n>\n",
          "Unknown command - use help\n>\n"}},
        {"the end of the input after a line end is one more, empty, command", "qgi\n",
         {"Sending global IP query request\n>\n", "Unknown command - use help\n>\n"}},
        {"the end of the input ends the line", "qgi", {"Sending global IP query request\n>\n"}},
        {"a refusal ends with the prompt line too", "cpcp 4",
         {"Invalid password selection.\n>\n"}},
        {"quit prints nothing", "quit\nqgi\n", {""}},
        {"exit prints nothing", "exit", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, because the status set by "quit" would keep the loop below from
        // running for the cases after it.
        InterpreterRig rig;
        GorrTextInput in(c.typed);
        std::vector<std::string> printed;
        // Stops when a read has met the end of the input or when a command has changed the status.
        // That is why "quit\nqgi\n" gives one entry and the "qgi" is never run.
        while (in.good() && rig.status == GorrHooks::KEEP_RUNNING)
            printed.push_back(rig.command(in));
        EXPECT_EQ(printed, c.printed);
    }
    // quit and exit end the process with status 0; "help foo" prints the
    // topic list and reads "foo" as the next command.
    for (const char* q : {"quit", "exit"}) {
        InterpreterRig rig;
        rig.commands(q);
        EXPECT_EQ(rig.status, 0) << q;
    }
    InterpreterRig rig;
    const std::string printed = rig.commands("help foo\n");
    // Compares just the beginning, since the help page that follows is checked against the goldens
    // elsewhere.
    EXPECT_EQ(printed.compare(0, GENERAL_FIRST.size(), GENERAL_FIRST), 0) << printed;
    // The first ">" closes the help page, then "foo" is unknown, and the line end left behind
    // makes one more empty command at the end of the input.
    const std::string tail = ">\nUnknown command - use help\n>\nUnknown command - use help\n>\n";
    // Must come before the `substr` below: with shorter output the unsigned subtraction would wrap
    // around and `substr` would throw.
    ASSERT_GE(printed.size(), tail.size());
    EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
}

// ---- Readers ------------------------------------------------------------------------

enum class Kind { Hex, Dec, Bool, Word, Bytes };

// One reader on a typed text: what it printed, the value it took (bytes as
// hex pairs), what it left unread.
struct ReaderRun {
    std::string printed;
    std::string value;
    std::string left;
    bool ended = false;  // it met the end of the input
};

// Runs one reader on its own input with the fixed prompt "P?", so the expected texts differ just
// in the suffix the reader adds. The value is turned into text to let one table cover readers of
// different result types.
ReaderRun runReader(Kind kind, const std::string& typed)
{
    std::ostringstream out;
    // Output is collected in `out` while this object lives, so it has to stay in scope across the
    // reader's call.
    GorrOutputTo to(out);
    GorrTextInput in(typed);
    ReaderRun r;
    try {
        switch (kind) {
        case Kind::Hex:
            r.value = std::to_string(getHexInput(in, "P?"));
            break;
        case Kind::Dec:
            r.value = std::to_string(getDecInput(in, "P?"));
            break;
        case Kind::Bool:
            r.value = getBoolInput(in, "P?") ? "true" : "false";
            break;
        case Kind::Word:
            r.value = getStringInput(in, "P?");
            break;
        case Kind::Bytes: {
            GorrPayload buf;
            const int n = getHexByteArrayInput(in, "P?", buf);
            // The length comes from the reader's count, not from a terminator, because a zero byte
            // is a valid entry: "100" is stored as 00.
            r.value = gorrtest::hex(std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n)));
            break;
        }
        }
    } catch (const GorrInputEnded&) {
        // The readers report the end of the input by throwing. The assignment to `value` is then
        // never reached, so it stays empty.
        r.ended = true;
    }
    // A stream that has met its end refuses further reads. Clearing the state lets `unread` fetch
    // what is left, and it is needed even after success, as a value may stand right at the end.
    in.clear();
    r.left = unread(in);
    r.printed = out.str();
    return r;
}

TEST(GorrReaders, PromptsRefusalsAndValues)
{
    struct Case {
        const char* what;
        Kind kind;
        std::string typed;
        std::string printed;
        std::string value;
        std::string left;
    };
    const std::string HEX = "P? (hex)\n", DEC = "P? (decimal)\n", BOOL = "P? (bool)\n", STR = "P? (string)\n";
    // A prompt appears when a line end comes next and again after a refusal, so "\n12ab 99\n7\n"
    // prints two; the 99 goes with the refused line. Empty lines after the first prompt are
    // skipped silently, but one after a refusal prompts again: "\n\n\n1f\n" prints one prompt, "
    // x\n\n4\n" two. Hex ABcdEF01 is 2882400001 in decimal.
    const std::vector<Case> cases = {
        {"typed after the phrase: no prompt", Kind::Hex, " 1f\n", "", "31", "\n"},
        {"a line end next: the prompt", Kind::Hex, "\n1f\n", HEX, "31", "\n"},
        {"an empty answer line is skipped without a new prompt", Kind::Hex, "\n\n\n1f\n", HEX, "31", "\n"},
        {"hex digits of either case", Kind::Hex, " ABcdEF01\n", "", "2882400001", "\n"},
        {"the largest number", Kind::Hex, " ffffffffffffffff\n", "", "18446744073709551615", "\n"},
        {"a letter after the digits is refused, the line dropped", Kind::Dec, "\n12ab 99\n7\n", DEC + DEC, "7", "\n"},
        {"a number above 64 bits is refused", Kind::Dec, "\n18446744073709551616\n5\n", DEC + DEC, "5", "\n"},
        {"the same in hex", Kind::Hex, " 10000000000000000\n5\n", HEX, "5", "\n"},
        {"a sign is refused", Kind::Dec, " -1\n3\n", DEC, "3", "\n"},
        {"no digits at all", Kind::Dec, " x\n\n4\n", DEC + DEC, "4", "\n"},
        {"the first of two values", Kind::Dec, " 10 20\n", "", "10", " 20\n"},
        {"a blank or tab after the value is white space", Kind::Dec, " 10\t\n", "", "10", "\t\n"},
        {"yes", Kind::Bool, " yes\n", "", "true", "\n"},
        {"YES", Kind::Bool, " YES\n", "", "true", "\n"},
        {"y", Kind::Bool, " y\n", "", "true", "\n"},
        {"1", Kind::Bool, " 1\n", "", "true", "\n"},
        {"T", Kind::Bool, " T\n", "", "true", "\n"},
        {"NO", Kind::Bool, " NO\n", "", "false", "\n"},
        {"f", Kind::Bool, " f\n", "", "false", "\n"},
        {"0", Kind::Bool, " 0\n", "", "false", "\n"},
        {"Yes is refused", Kind::Bool, "\nYes\nno\n", BOOL + BOOL, "false", "\n"},
        {"a word", Kind::Word, "\nsecret\n", STR, "secret", "\n"},
        {"the first of two words", Kind::Word, " two words\n", "", "two", " words\n"},
        {"bytes keep their low 8 bits", Kind::Bytes, " 0a 100 ff\n", "", "0a 00 ff", "\n"},
        {"a malformed entry drops the whole string", Kind::Bytes, " 0a zz\n01\n", HEX, "01", "\n"},
        {"a blank before the line end goes on to the next line", Kind::Bytes, " 0a \n0b\n", "", "0a 0b", "\n"},
        {"a first empty answer line is skipped", Kind::Bytes, "\n\n0c\n", HEX, "0c", "\n"},
        {"an empty line after a refusal prompts again", Kind::Bytes, "\nzz\n\n0d\n", HEX + HEX + HEX, "0d", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReaderRun r = runReader(c.kind, c.typed);
        EXPECT_FALSE(r.ended);
        EXPECT_EQ(r.printed, c.printed);
        EXPECT_EQ(r.value, c.value);
        // A reader leaves the character that ended its value. The line end must stay in the
        // stream, because the interpreter expects to skip one before the next command.
        EXPECT_EQ(r.left, c.left);
    }
}

TEST(GorrReaders, EndOfInputEndsTheReader)
{
    struct Case {
        const char* what;
        Kind kind;
        std::string typed;
        bool ended;
        std::string value;
    };
    // The end of the input counts as an end just when no value was completed. After " 12ab" the
    // refused text is gone and nothing follows, so the reader throws; " 101" is complete when the
    // end is met and is returned as usual.
    const std::vector<Case> cases = {
        {"nothing at all", Kind::Hex, "", true, ""},
        {"blanks and line ends only", Kind::Dec, " \n \n", true, ""},
        {"a refused value and nothing after", Kind::Dec, " 12ab", true, ""},
        {"a refused value, its line end and nothing after", Kind::Hex, " zz\n", true, ""},
        {"a refused word", Kind::Bool, " Yes", true, ""},
        {"a word needs one", Kind::Word, "   ", true, ""},
        {"bytes need one", Kind::Bytes, "\n", true, ""},
        {"a malformed byte string at the end", Kind::Bytes, " 0a zz", true, ""},
        // A value right at the end of the input is a value.
        {"a number ends the input", Kind::Dec, " 101", false, "101"},
        {"a byte string ends the input", Kind::Bytes, " 0a 0b", false, "0a 0b"},
        {"a byte string and blanks end the input", Kind::Bytes, " 0a  ", false, "0a"},
        {"a word ends the input", Kind::Word, " abc", false, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReaderRun r = runReader(c.kind, c.typed);
        EXPECT_EQ(r.ended, c.ended);
        EXPECT_EQ(r.value, c.value);
    }
}

TEST(GorrReaders, ByteStringHoldsAtMostTheCommandBuffer)
{
    std::string full;
    // Builds exactly as many entries as the payload buffer holds, each a blank and one digit, so
    // that a single further entry crosses the limit.
    for (size_t i = 0; i < GORR_PAYLOAD_SIZE; ++i)
        full += " " + std::to_string(i % 10);

    ReaderRun r = runReader(Kind::Bytes, full + "\n");
    EXPECT_EQ(r.printed, "");
    // In hex form a byte takes two digits and a blank, with no blank after the last one: 4000 * 3
    // - 1 = 11999 characters.
    EXPECT_EQ(r.value.size(), GORR_PAYLOAD_SIZE * 3 - 1) << "4000 bytes are taken";

    // One more is refused whole and asked again.
    r = runReader(Kind::Bytes, full + " 7 8 9\n01 02\n");
    EXPECT_EQ(r.printed, "Too many bytes: at most 4000.\nP? (hex)\n");
    EXPECT_EQ(r.value, "01 02");
    EXPECT_EQ(r.left, "\n");

    r = runReader(Kind::Bytes, full + " 7");
    EXPECT_TRUE(r.ended);
    // The message comes before the reader looks for another line. As there is none, it ends
    // without printing the prompt again.
    EXPECT_EQ(r.printed, "Too many bytes: at most 4000.\n");
}

TEST(GorrReaders, StreamIsBackInBaseTenAfterEveryReader)
{
    std::ostringstream out;
    GorrOutputTo to(out);
    // The text "10" recurs because it shows the base: 16 when read as hex, 10 when read as
    // decimal. A hex setting left behind by one reader would turn a later decimal 10 into 16. The
    // "zz" brings in the refusal path, which has to restore the base too.
    GorrTextInput in(" 1f 10 zz\n10 10 0a 20\n10 yes 10");
    GorrPayload buf;
    EXPECT_EQ(getHexInput(in, "h"), 0x1Fu);
    EXPECT_EQ(getDecInput(in, "d"), 10u);
    EXPECT_EQ(getHexInput(in, "h"), 0x10u) << "after a refusal";
    EXPECT_EQ(getDecInput(in, "d"), 10u);
    EXPECT_EQ(getHexByteArrayInput(in, "b", buf), 2);
    EXPECT_EQ(buf[1], 0x20);
    EXPECT_EQ(getDecInput(in, "d"), 10u);
    EXPECT_TRUE(getBoolInput(in, "b"));
    int plain = 0;
    in >> plain;
    // The plain extraction uses the stream's own base without help from a reader, so it checks the
    // state that was left behind directly.
    EXPECT_EQ(plain, 10);
    // The hex prompt stems from the refused "zz", the decimal one from the line end left after the
    // byte string. The other values stand ready on their line and need no prompt.
    EXPECT_EQ(out.str(), "h (hex)\nd (decimal)\n");
}

// ---- Section readers ----------------------------------------------------------------

void fillSections(const char* text)
{
    // Clearing the buffer first supplies the terminator, because the copy below leaves it out. The
    // text must be shorter than the buffer, as nothing here limits the copy.
    resetSectionBuffer();
    std::memset(extra_command_string, 0, sizeof extra_command_string);
    std::memcpy(extra_command_string, text, std::strlen(text));
}

TEST(GorrSections, ReadersOfTheArgumentBuffer)
{
    // At start the buffer offers no section: every value comes from the stream.
    resetSectionBuffer();
    // The leading blank is neither a hex digit nor a bool character, so a command that looks at
    // the first character finds no section and turns to the stream.
    EXPECT_EQ(extra_command_string[0], ' ');
    EXPECT_FALSE(isValid(extra_command_string[0]));
    EXPECT_FALSE(isBoolValid(extra_command_string[0]));
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(extra_command_string[i], '\0');

    for (char c : std::string("0123456789abcdefABCDEF"))
        EXPECT_TRUE(isValid(c)) << c;
    for (char c : std::string("gGxX -tTyYnN"))
        EXPECT_FALSE(isValid(c)) << c;
    for (char c : std::string("01FNTYfnty"))
        EXPECT_TRUE(isBoolValid(c)) << c;
    for (char c : std::string("2aAeE -"))
        EXPECT_FALSE(isBoolValid(c)) << c;

    // A section and the character after it leave the buffer.
    fillSections("1f,20 yes");
    // Moves "1f" to `temp_extra_string`, drops the comma and shifts "20 yes" to the front, so
    // repeated calls walk through the buffer. The section is padded with blanks to 100 characters
    // and has no terminator, hence the explicit lengths in the checks.
    firstSection(extra_command_string);
    EXPECT_EQ(std::string(temp_extra_string, 3), "1f ");
    EXPECT_EQ(std::string(temp_extra_string, 100), "1f" + std::string(98, ' '));
    EXPECT_EQ(std::string(extra_command_string), "20 yes");
    EXPECT_EQ(getHexInput2(temp_extra_string), 0x1Fu);
    // This reader accepts hex digits and weighs them by tens: 1 * 10 + 15 = 25.
    EXPECT_EQ(getDecInput2(temp_extra_string), 25u) << "1 and f (15) as decimal places";
    firstSection(extra_command_string);
    EXPECT_EQ(getDecInput2(temp_extra_string), 20u);
    firstSection(extra_command_string);
    EXPECT_TRUE(getBoolInput2(temp_extra_string));
    EXPECT_EQ(std::string(extra_command_string), "") << "y and e are section characters, s went after them";

    // Sixteen hex digits at most; a full buffer of section characters.
    fillSections("123456789abcdef012");
    firstSection(extra_command_string);
    // The text has 18 digits, and the last two are left out of the value instead of pushing the
    // first ones out.
    EXPECT_EQ(getHexInput2(temp_extra_string), 0x123456789abcdef0ULL);
    // Fills the buffer to its last byte with no terminator or separator, so the section has to end
    // at the buffer's size. Afterwards the whole buffer must be zero.
    std::memset(extra_command_string, 'a', sizeof extra_command_string);
    firstSection(extra_command_string);
    EXPECT_EQ(std::string(temp_extra_string, 100), std::string(100, 'a'));
    for (char c : extra_command_string)
        ASSERT_EQ(c, '\0');

    // The blank stands for a missing section, which reads as false just like the explicit letters
    // and 0.
    for (const char* f : {"0", "f", "F", "n", "N", " "}) {
        fillSections(f);
        firstSection(extra_command_string);
        EXPECT_FALSE(getBoolInput2(temp_extra_string)) << f;
    }

    GorrPayload buf;
    fillSections("0a 100 ff");
    // No `firstSection` call comes before this one: the reader splits the whole buffer itself and
    // returns the number of bytes. As in the stream reader, 100 keeps its low 8 bits and becomes
    // 00.
    EXPECT_EQ(getHexByteArrayInput2(temp_extra_string, buf), 3);
    EXPECT_EQ(gorrtest::hex(std::string(reinterpret_cast<const char*>(buf), 3)), "0a 00 ff");

    fillSections("1234-ab1 rest");
    // The "-" is the separator after the first section and is dropped with it; the reader puts one
    // back between the two parts. In "12 -ab" the blank is the separator, so the second part still
    // begins with "-", which must go or the result would hold two.
    EXPECT_EQ(getMtmsInput2(), "1234-ab1");
    fillSections("12 -ab");
    EXPECT_EQ(getMtmsInput2(), "12-ab") << "a \"-\" that begins the buffer is dropped";
}

TEST(GorrSections, CommandTakesItsValuesFromTheBufferWhenItHoldsOne)
{
    InterpreterRig rig;
    fillSections("1f");
    GorrTextInput in("sv 55\n");
    // The buffer wins over the typed 55. That text stays in the stream, where it would be read as
    // the next command.
    EXPECT_EQ(rig.command(in), ">\n");
    EXPECT_EQ(gorrSettings().vport, 0x1Fu) << "from the buffer, no prompt";
    EXPECT_EQ(unread(in), " 55\n") << "the stream is not read";
    // The buffer is global, so its start state is restored here to keep later tests in the same
    // process from finding a section.
    resetSectionBuffer();
}

// ---- Give-back input ----------------------------------------------------------------

TEST(GorrInput, GivenBackCharactersComeFirstInOrder)
{
    std::stringbuf source("abc\ndef");
    GorrInputBuf buf(&source);
    std::istream in(&buf);
    EXPECT_EQ(in.get(), 'a');
    buf.giveBack(" xy\tz");
    // A later give-back goes in front of an earlier one, while each keeps its own order. After "a"
    // is read, " xy\tz" lands before "bc" and "1" before that.
    buf.giveBack("1");
    std::string all = unread(in);
    EXPECT_EQ(all, "1 xy\tzbc\ndef");

    // A long give-back after the source is spent, then the source's end.
    in.clear();
    // The read above ran to the end of the source, so the stream state had to be cleared first.
    // These characters can come from the give-back store alone.
    buf.giveBack(std::string(10000, 'q'));
    EXPECT_EQ(unread(in), std::string(10000, 'q'));
    EXPECT_TRUE(in.eof());

    // The stream's own put-back of any character.
    std::stringbuf s2("kl");
    GorrInputBuf b2(&s2);
    std::istream i2(&b2);
    EXPECT_EQ(i2.get(), 'k');
    // "Z" is not the character that was read, so stepping back in the source would not do and the
    // buffer has to store it. The last character put back is read first, which gives "YZ" before
    // the "l".
    i2.putback('Z');
    i2.putback('Y');
    EXPECT_EQ(unread(i2), "YZl");
}

TEST(GorrInput, HeldCommandIsAnythingButTheLineEndLeftBehind)
{
    struct Case {
        const char* held;
        bool command;
    };
    // `held` is what remains after the "q" is read. A single "\n" is the line end of the previous
    // command and does not count. With "\n\n" the second one ends an empty line, which the
    // interpreter treats as a command, and a lone blank counts too.
    const std::vector<Case> cases = {
        {"", false}, {"\n", false}, {" ", true}, {"x", true}, {"\n\n", true}, {" qlc\n", true}, {"\nqgi\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("held \"") + c.held + "\"");
        // Held by the source, and held here after a read.
        std::stringbuf source(std::string("q") + c.held);
        GorrInputBuf buf(&source);
        std::istream in(&buf);
        EXPECT_EQ(buf.holdsCommand(), true) << "the source holds \"q\" too";
        EXPECT_EQ(in.get(), 'q');
        EXPECT_EQ(buf.holdsCommand(), c.command);
    }
    std::stringbuf empty;
    GorrInputBuf buf(&empty);
    // With an empty source the answer depends on given-back text alone. The "a" added next goes in
    // front of the line end, so the buffer then holds "a\n".
    buf.giveBack("\n");
    EXPECT_FALSE(buf.holdsCommand());
    buf.giveBack("a");
    EXPECT_TRUE(buf.holdsCommand());
}

// ---- Help pages -----------------------------------------------------------------------

std::string printedBy(const std::function<void()>& page)
{
    std::ostringstream out;
    // The page has to run while this object is in scope, or its text would not reach `out`.
    GorrOutputTo to(out);
    page();
    return out.str();
}

TEST(GorrHelp, PagesAsWritten)
{
    // Maps a page's name to its exact text. The names are the phrases themselves, except for
    // "tips", which is looked up for the direct call at the end.
    const std::map<std::string, std::string> golden = gorrtest::goldenTable("help.golden");
    const std::vector<std::string> topics = {"help query", "help bpa", "help cec", "help tesk commands",
                                             "help tesk connections", "help registers", "help vserial connections",
                                             "help misc"};
    std::string all;
    for (const std::string& t : topics) {
        // Checked before `at`, so a missing page is reported by its topic instead of by an
        // exception that does not name it.
        ASSERT_EQ(golden.count(t), 1u) << t;
        // "help all" is expected to be the topic pages joined in the order of `topics`, with
        // nothing between them and without the general page.
        all += golden.at(t);
    }
    // Through the interpreter: each page, then ">".
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"help", golden.at("help")}, {"HELP", golden.at("help")}, {"help all", all},
        {"help query", golden.at("help query")}, {"help bpa", golden.at("help bpa")},
        {"help cec", golden.at("help cec")}, {"help tesk commands", golden.at("help tesk commands")},
        {"help tesk connections", golden.at("help tesk connections")},
        {"help registers", golden.at("help registers")},
        {"help vserial connections", golden.at("help vserial connections")},
        {"help misc", golden.at("help misc")},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.first);
        InterpreterRig rig;
        EXPECT_EQ(rig.commands(p.first), p.second + ">\n");
        EXPECT_EQ(rig.outstanding, 0);
    }
    const std::string tesk = golden.at("help tesk connections");
    // Looks at the last two characters: the page may end with one line end but not with two.
    EXPECT_NE(tesk.substr(tesk.size() - 2), "\n\n") << "no empty last line";
    EXPECT_EQ(golden.at("help").find("vserial"), std::string::npos);
    EXPECT_EQ(all.find("For help, please choose"), std::string::npos);

    // This page is called directly instead of through a phrase, so no ">" line follows its text.
    EXPECT_EQ(printedBy(displayTips), golden.at("tips"));
}

} // namespace
