// The LED tool run as a program with our LED library stand-in, whose log
// shows whether and how the library was called: the argument-count and
// usage exits, every option's values and messages, which of -S, -R and -L
// each command takes, the exit status the library's result gives, and long
// arguments (the ASan build runs these too).

#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string LAMPQ = std::string(QORN_BINARY_DIR) + "/lampq/lampq";

// Refusals are expected to print this text after their message, so the tests append it to the
// expected output. A change of the tool's usage text needs the golden file changed with it.
std::string usageText()
{
    return qorntest::readFile(std::string(QORN_FIXTURE_DIR) + "/lampq/usage.golden");
}

// What one run left behind. The status of -1 stands until run fills it in; it cannot be mistaken
// for an exit status, which lies between 0 and 255.
struct LampqRun {
    std::string out, err, log;
    int rc = -1;
    bool logged = false; // the log file exists
};

struct Env {
    std::string rc;   // TOLVCMD_RC
    std::string data; // TOLVCMD_DATA
};

class LampqTool : public ::testing::Test {
protected:
    // Must stay declared before log: members are initialised in declaration order, and log's
    // initialiser calls root.path().
    qorntest::ScratchRoot root;
    const std::string log = root.path() + "/calls.txt";

    // Runs the tool once and gathers its output, status and log. The log is read only after
    // runProgram has returned the finished run.
    LampqRun run(const std::vector<std::string>& args, const Env& env = {})
    {
        // A test calls run many times on the same path. Without this removal, a refused case would
        // find the log of an earlier accepted one and look as if it had called the library. On the
        // first run there is no file, and the failure is ignored.
        unlink(log.c_str());
        std::vector<std::string> argv{LAMPQ};
        argv.insert(argv.end(), args.begin(), args.end());
        qorntest::ProgramRun p = qorntest::runProgram(
            argv, {"TOLVCMD_LOG=" + log, "TOLVCMD_RC=" + env.rc, "TOLVCMD_DATA=" + env.data}, "", 20000);
        LampqRun r;
        r.out = p.out;
        r.err = p.err;
        r.rc = p.exitCode();
        r.logged = qorntest::fileExists(log);
        r.log = qorntest::readFile(log);
        return r;
    }
};

// Arguments as one line for SCOPED_TRACE. The quotes keep an argument with blanks in one piece and
// make an empty one visible: -p and 1f become '-p' '1f'.
std::string words(const std::vector<std::string>& args)
{
    std::string s;
    // The inner parentheses build a std::string first; without them two character pointers would
    // be added, which does not compile.
    for (const std::string& a : args)
        s += (s.empty() ? "" : " ") + ("'" + a + "'");
    return s;
}

TEST_F(LampqTool, IdentifyListCallIsTheExitStatus)
{
    // The port is read as hexadecimal, so 1f is echoed and logged as 31. The result 3 shows up
    // twice, before the colon in the output and as the exit status.
    LampqRun r = run({"-C", "GetIdentifyList", "-p", "1f", "-c", "2", "-R", "1"}, {"3", ""});
    EXPECT_EQ(r.out, "PORT WAS = 31\n3:\n");
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.log, "GetIdentifyList port=31 cage=2 ring=1 type=fennow\n");
}

// Fewer than two arguments end the tool silently with status 2, even for a lone -h or a command
// joined to its option. From two on the options are parsed, and -h or a parse error gives the
// usage text and 255. The last case shows that options are acted on as they are read: the port is
// echoed before -x is rejected.
TEST_F(LampqTool, ArgumentCountHelpAndUnknownOptions)
{
    const std::string usage = usageText();
    // With an empty usage text the cases below would accept a tool that prints no usage at all, so
    // the test stops here.
    ASSERT_FALSE(usage.empty());
    const struct {
        std::vector<std::string> args;
        std::string out;
        int rc;
        bool diagnostic; // the option parser's own line on standard error
    } cases[] = {
        {{}, "", 2, false},
        {{"-h"}, "", 2, false},
        {{"-CGetIdentifyList"}, "", 2, false},
        {{"-h", "-h"}, usage, 255, false},
        {{"-x", "1"}, usage, 255, true},
        {{"-h", "-C", "IsIdentifySupported"}, usage, 255, false},
        {{"-C", "IsIdentifySupported", "-h"}, usage, 255, false},
        {{"-C", "GetIdentifyList", "-R"}, usage, 255, true},
        {{"-p", "1f", "-x"}, "PORT WAS = 31\n" + usage, 255, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.args));
        LampqRun r = run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.rc, c.rc);
        // Compares presence only: the wording of this line belongs to the option parser, not to
        // the tool.
        EXPECT_EQ(!r.err.empty(), c.diagnostic) << r.err;
        EXPECT_FALSE(r.logged) << r.log;
    }
}

TEST_F(LampqTool, OptionValuesAndTheirMessages)
{
    const std::string usage = usageText();
    const std::string cageHigh = "Cage number given excceds the max allowed\n";
    const std::string cageNegative = "Negative cage number, please try again with a supported LED command\n";
    const std::string noPort = "No port specified, please provide a port next time\n";
    const std::string badCommand = "Invalid Command, please try again with a supported LED command\n";
    const std::string unfit = "Ring, State, and/or Location Code do not go with this command";
    // This command takes none of -S, -R and -L, so the cases built on it depend only on the option
    // they add.
    const std::vector<std::string> IIS{"-C", "IsIdentifySupported"};
    // head is taken by value, so appending to it leaves IIS unchanged for the next case.
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Port values worth tracing: ':' and '*' each count as a digit of value 10, so "12:" is 1*256
    // + 2*16 + 10 = 298, while "g" gives 0. Only eight digits are used: "123456789" becomes
    // 0x12345678 = 305419896. A port of 0 is refused when given, yet the library gets port=0 when
    // -p is absent; a cage not given arrives as -1. A ring too large for an int is held at
    // 2147483647.
    const struct {
        std::vector<std::string> args;
        std::string out; // before the library's "0:" line, or with the usage text
        std::string call; // the logged call; empty: none, and the usage text follows
    } cases[] = {
        // -p: hexadecimal, echoed as it is read.
        {with(IIS, {"-p", "1f"}), "PORT WAS = 31\n", "IsIdentifySupported port=31 cage=-1 type=fennow"},
        {with(IIS, {"-p", "12:"}), "PORT WAS = 298\n", "IsIdentifySupported port=298 cage=-1 type=fennow"},
        {with(IIS, {"-p", "123456789"}), "PORT WAS = 305419896\n",
         "IsIdentifySupported port=305419896 cage=-1 type=fennow"},
        {with(IIS, {"-p", "*"}), "PORT WAS = 10\n", "IsIdentifySupported port=10 cage=-1 type=fennow"},
        {with(IIS, {"-p", "0"}), "PORT WAS = 0\n" + noPort, ""},
        {with(IIS, {"-p", "g"}), "PORT WAS = 0\n" + noPort, ""},
        {with(IIS, {"-p", "7", "-p", "0"}), "PORT WAS = 7\nPORT WAS = 0\n" + noPort, ""},
        // -C: the first name the argument begins with.
        {{"-C", "GetIdentifyListX", "-R", "2"}, "", "GetIdentifyList port=0 cage=-1 ring=2 type=fennow"},
        {{"-C", "GetIdentify", "-R", "2"}, badCommand, ""},
        {{"-C", "IsIdentifySupported", "-C", "GetSystemAttentionList"}, "",
         "GetSystemAttentionList port=0 cage=-1 type=fennow"},
        // -c: 0 to 37, leading digits.
        {with(IIS, {"-c", "37"}), "", "IsIdentifySupported port=0 cage=37 type=fennow"},
        {with(IIS, {"-c", "0"}), "", "IsIdentifySupported port=0 cage=0 type=fennow"},
        {with(IIS, {"-c", "abc"}), "", "IsIdentifySupported port=0 cage=0 type=fennow"},
        {with(IIS, {"-c", "12x"}), "", "IsIdentifySupported port=0 cage=12 type=fennow"},
        {with(IIS, {"-c", "5", "-c", "7"}), "", "IsIdentifySupported port=0 cage=7 type=fennow"},
        {with(IIS, {"-c", "38"}), cageHigh, ""},
        {with(IIS, {"-c", "99999999999"}), cageHigh, ""},
        {with(IIS, {"-c", "4294967298"}), cageHigh, ""}, // would wrap to 2 if narrowed
        {with(IIS, {"-c", "-1"}), cageNegative, ""},
        {with(IIS, {"-c", "-99999999999"}), cageNegative, ""},
        // -S: "on" tried before "off".
        {{"-C", "SetSystemAttentionState", "-S", "onward"}, "",
         "SetSystemAttentionState port=0 cage=-1 state=1 type=fennow"},
        {{"-C", "SetSystemAttentionState", "-S", "off"}, "",
         "SetSystemAttentionState port=0 cage=-1 state=0 type=fennow"},
        {{"-C", "SetSystemAttentionState", "-S", "off", "-S", "on"}, "",
         "SetSystemAttentionState port=0 cage=-1 state=1 type=fennow"},
        {{"-C", "SetSystemAttentionState", "-S", "of"}, "state specified but invalid type\n", ""},
        // -R: no range check; -1 is "not given".
        {{"-C", "GetIdentifyList", "-R", "99999999999"}, "",
         "GetIdentifyList port=0 cage=-1 ring=2147483647 type=fennow"},
        {{"-C", "GetIdentifyList", "-R", "-5"}, "", "GetIdentifyList port=0 cage=-1 ring=-5 type=fennow"},
        {{"-C", "GetIdentifyList", "-R", "-1"}, unfit + " or not specified\n", ""},
        // -t: prefixes of the two names; the later one holds.
        {with(IIS, {"-t", "prasksX"}), "", "IsIdentifySupported port=0 cage=-1 type=prasks"},
        {with(IIS, {"-t", "prasks", "-t", "fennow"}), "", "IsIdentifySupported port=0 cage=-1 type=fennow"},
        {with(IIS, {"-t", "other"}), "Invalid system type specified\n", ""},
        // -L: a code starting with "%" is none.
        {{"-C", "GetIdentifyState", "-L", "U1"}, "", "GetIdentifyState port=0 cage=-1 loc_code=U1 type=fennow"},
        {{"-C", "GetIdentifyState", "-L", "U1234.AB1.0000001-P1-C3", "-L", "P1"}, "",
         "GetIdentifyState port=0 cage=-1 loc_code=P1 type=fennow"},
        {{"-C", "GetIdentifyState", "-L", "%U1"}, unfit + " or not specified\n", ""},
        {{"-C", "GetIdentifyState", "-L", "U1", "-L", "%"}, unfit + " or not specified\n", ""},
        {with(IIS, {"-L", "%U1"}), "", "IsIdentifySupported port=0 cage=-1 type=fennow"},
        // The first error ends parsing; the port is echoed as it comes.
        {{"-c", "38", "-C", "Bogus"}, cageHigh, ""},
        {{"-p", "1f", "-C", "GetIdentify", "-p", "2"}, "PORT WAS = 31\n" + badCommand, ""},
        {{"-C", "GetIdentify", "-p", "1f"}, badCommand, ""},
        {{"-p", "1f", "-c", "38", "-p", "0"}, "PORT WAS = 31\n" + cageHigh, ""},
        {{"-p", "2", "-C", "GetIdentifyList", "-S", "on"}, "PORT WAS = 2\n" + unfit + " or not specified\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.args));
        LampqRun r = run(c.args);
        // An empty call marks a refused case: the usage text follows the message, the status is
        // 255 and no log may exist.
        if (c.call.empty()) {
            EXPECT_EQ(r.out, c.out + usage);
            EXPECT_EQ(r.rc, 255);
            EXPECT_FALSE(r.logged) << r.log;
        } else {
            EXPECT_EQ(r.out, c.out + "0:\n");
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.log, c.call + "\n");
        }
    }
}

TEST_F(LampqTool, WhichOfStateRingAndLocationEachCommandTakes)
{
    const std::string usage = usageText();
    // One bit for each option, so a set of options is a number from 0 to 7 that can be compared
    // with takes directly.
    enum { S = 1, R = 2, L = 4 };
    const struct {
        const char* name;
        int takes;
        const char* call; // the call the fitting options give
    } commands[] = {
        {"IsSystemAttentionSupported", 0, "IsSystemAttentionSupported port=0 cage=-1 type=fennow"},
        {"GetSystemAttentionList", 0, "GetSystemAttentionList port=0 cage=-1 type=fennow"},
        {"SetSystemAttentionState", S, "SetSystemAttentionState port=0 cage=-1 state=1 type=fennow"},
        {"GetSystemAttentionState", 0, "GetSystemAttentionState port=0 cage=-1 type=fennow"},
        {"IsIdentifySupported", 0, "IsIdentifySupported port=0 cage=-1 type=fennow"},
        {"GetIdentifyList", R, "GetIdentifyList port=0 cage=-1 ring=3 type=fennow"},
        {"SetIdentifyState", S | L, "SetIdentifyState port=0 cage=-1 loc_code=P1-C3-T2 state=1 type=fennow"},
        {"GetIdentifyState", L, "GetIdentifyState port=0 cage=-1 loc_code=P1-C3-T2 type=fennow"},
    };
    for (const auto& c : commands) {
        // Tries all eight subsets for each of the eight commands, 64 runs in all, of which one for
        // each command is accepted.
        for (int given = 0; given < 8; ++given) {
            std::vector<std::string> args{"-C", c.name};
            if (given & S)
                args.insert(args.end(), {"-S", "on"});
            if (given & R)
                args.insert(args.end(), {"-R", "3"});
            if (given & L)
                args.insert(args.end(), {"-L", "P1-C3-T2"});
            SCOPED_TRACE(words(args));
            LampqRun r = run(args);
            // Equality, not a mask test: a missing option and a surplus one are both refused.
            // SetIdentifyState takes S | L = 5, so 1 (no location) and 7 (a ring too) both fail.
            if (given == c.takes) {
                EXPECT_EQ(r.out, "0:\n");
                EXPECT_EQ(r.rc, 0);
                EXPECT_EQ(r.log, std::string(c.call) + "\n");
            } else {
                std::string message = "Ring, State, and/or Location Code do not go with this command";
                // A command that takes no options cannot lack one, so its message has no such
                // ending. The others print the longer text whether an option is missing or
                // surplus.
                if (c.takes != 0)
                    message += " or not specified";
                EXPECT_EQ(r.out, message + "\n" + usage);
                EXPECT_EQ(r.rc, 255);
                EXPECT_FALSE(r.logged) << r.log;
            }
        }
    }
}

TEST_F(LampqTool, ExitStatusIsTheLibraryResult)
{
    const std::vector<std::string> args{"-C", "SetSystemAttentionState", "-p", "1", "-c", "3", "-S", "off",
                                        "-t", "prasks"};
    const std::string call = "SetSystemAttentionState port=1 cage=3 state=0 type=prasks\n";
    const struct {
        Env env;
        std::string printed;
        int rc;
    } cases[] = {
        {{"", ""}, "0:", 0},
        {{"0", ""}, "0:", 0},
        {{"3", "ON"}, "3:ON", 3},
        {{"-1", ""}, "-1:", 255},
        {{"7", "a:b c"}, "7:a:b c", 7},
    };
    // The printed result keeps its sign while the exit status keeps only the low eight bits, so -1
    // is printed as -1 but exits with 255. The data follows the colon unchanged, even when it
    // holds a colon or a blank itself.
    for (const auto& c : cases) {
        SCOPED_TRACE("TOLVCMD_RC=" + c.env.rc + " TOLVCMD_DATA=" + c.env.data);
        LampqRun r = run(args, c.env);
        EXPECT_EQ(r.out, "PORT WAS = 1\n" + c.printed + "\n");
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.log, call);
    }
}

TEST_F(LampqTool, WithoutACommandNothingIsDoneAndTheStatusSaysSo)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-p", "1f", "-c", "2"}, "PORT WAS = 31\n"},
        {{"-S", "on", "-R", "1"}, ""},
        {{"-L", "U1", "-t", "prasks"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.args));
        LampqRun r = run(c.args, {"0", ""});
        // An exact match: apart from the port's echo nothing is printed, neither the usage text
        // nor a complaint about -S, -R or -L, which are judged only against a command.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.rc, 255);
        EXPECT_FALSE(r.logged) << r.log;
    }
}

TEST_F(LampqTool, LongLocationCodesAndPorts)
{
    const std::string usage = usageText();
    // The readable part is 30 characters long and the padding 170, so any Z in the log would mean
    // that more than 30 characters were kept.
    const std::string code200 = "U1234.AB1.0000001-P1-C3-T1-L12" + std::string(170, 'Z');
    // 30 and 31 lie on either side of the length that is kept; 0 shows that an empty code still
    // counts as given, unlike one starting with "%".
    for (size_t len : {0u, 1u, 30u, 31u, 200u}) {
        const std::string code = code200.substr(0, len);
        SCOPED_TRACE("location code of " + std::to_string(len));
        LampqRun r = run({"-C", "GetIdentifyState", "-L", code});
        EXPECT_EQ(r.out, "0:\n");
        EXPECT_EQ(r.log, "GetIdentifyState port=0 cage=-1 loc_code=" + code.substr(0, 30) + " type=fennow\n");
    }
    // Eight hexadecimal ones are 0x11111111 = 286331153, and further digits change nothing, so the
    // three longer ports give the same number.
    const struct {
        size_t len;
        std::string echoed;
    } ports[] = {{1, "1"}, {30, "286331153"}, {31, "286331153"}, {200, "286331153"}};
    for (const auto& p : ports) {
        SCOPED_TRACE("port of " + std::to_string(p.len));
        LampqRun r = run({"-C", "IsIdentifySupported", "-p", std::string(p.len, '1')});
        EXPECT_EQ(r.out, "PORT WAS = " + p.echoed + "\n0:\n");
        EXPECT_EQ(r.log, "IsIdentifySupported port=" + p.echoed + " cage=-1 type=fennow\n");
    }
    LampqRun empty = run({"-C", "IsIdentifySupported", "-p", ""});
    EXPECT_EQ(empty.out, "PORT WAS = 0\nNo port specified, please provide a port next time\n" + usage);
    EXPECT_EQ(empty.rc, 255);

    // Long words of the prefix options still match their names.
    LampqRun words200 = run({"-C", "GetIdentifyList" + std::string(185, 'X'), "-R", "1", "-t",
                        "prasks" + std::string(194, 'X')});
    // Both words are 200 characters long (15 + 185 and 6 + 194), and the log shows the plain
    // names, not the words as typed.
    EXPECT_EQ(words200.log, "GetIdentifyList port=0 cage=-1 ring=1 type=prasks\n");
}

TEST_F(LampqTool, LibraryStandInFailures)
{
    const std::vector<std::string> args{"-C", "IsIdentifySupported"};
    LampqRun bad = run(args, {"three", ""});
    EXPECT_EQ(bad.out, "-1:\n");
    EXPECT_EQ(bad.rc, 255);
    EXPECT_NE(bad.err.find("TOLVCMD_RC"), std::string::npos) << bad.err;

    // This is 2 to the 32nd, which cut to 32 bits would be 0 and look like success; it must come
    // out as -1 instead.
    LampqRun big = run(args, {"4294967296", ""});
    EXPECT_EQ(big.out, "-1:\n");
    EXPECT_EQ(big.rc, 255);

    std::vector<std::string> argv{LAMPQ, "-C", "IsIdentifySupported"};
    // The log's directory does not exist, so it cannot be opened. The result asked for is 0, which
    // leaves the failed log as the only source of the -1. This matters to the other tests: they
    // take a missing log to mean that the library was not called, so a call that could not be
    // logged must not pass as a success.
    qorntest::ProgramRun p =
        qorntest::runProgram(argv, {"TOLVCMD_LOG=" + root.path() + "/no/such/dir/calls.txt", "TOLVCMD_RC=0"});
    EXPECT_EQ(p.out, "-1:\n");
    EXPECT_EQ(p.exitCode(), 255);
    EXPECT_NE(p.err.find("cannot write the log"), std::string::npos) << p.err;
}

} // namespace
