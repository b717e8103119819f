// The test tool as a program (build/gorr_test/gorr_test) against the
// simulated hardware server in a private network namespace: one command text
// with -s and what ends the run, a script with -f, and interactive sessions
// driven line by line through pipes. Trip times are masked.

#include "gorr_test_util.h"

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using gorrtest::SAMPLE_FABRIC;

const std::string GORR_TEST = std::string(QORN_BINARY_DIR) + "/gorr_test/gorr_test";
const std::string DUMP_START = "DECODE HEADER : ";
const std::string TRIP = "TRIP TIME     : N usec";
const int LINE_MS = 10000;

std::string masked(const std::string& line)
{
    const std::string prefix = "TRIP TIME     : ";
    if (line.compare(0, prefix.size(), prefix) == 0)
        return TRIP;
    return line;
}

// The tool with pipes on its standard input and output; its input stays
// open until closeInput, so only its own rules end it.
class Tool {
public:
    bool start(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{GORR_TEST};
        argv.insert(argv.end(), args.begin(), args.end());
        return proc.start(argv, {}, true);
    }
    // The next line (trip time masked); "(none)" when none came in time.
    std::string line()
    {
        std::string l;
        return proc.readLine(l, LINE_MS) ? masked(l) : "(none)";
    }
    // Every line up to the end of the output.
    std::vector<std::string> rest()
    {
        std::vector<std::string> lines;
        std::string l;
        while (proc.readLine(l, LINE_MS))
            lines.push_back(masked(l));
        return lines;
    }
    // The lines of one reply's dump, which must come next: from its header
    // to its trip time and the two empty lines after it.
    std::vector<std::string> dump()
    {
        std::vector<std::string> lines;
        for (std::string l = line(); l != "(none)"; l = line()) {
            lines.push_back(l);
            if (l == TRIP)
                break;
        }
        lines.push_back(line());
        lines.push_back(line());
        return lines;
    }
    int status()
    {
        int st = 0;
        if (!proc.wait(st, LINE_MS))
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    qorntest::Proc proc;
};

// Whether lines is one well-formed dump whose header names major and minor.
void expectDump(const std::vector<std::string>& lines, const std::string& major, const std::string& minor)
{
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], DUMP_START);
    EXPECT_EQ(lines[2], "HDR->MAJOR    :       " + major);
    EXPECT_EQ(lines[3], "HDR->MINOR    :       " + minor);
    EXPECT_EQ(lines[lines.size() - 3], TRIP);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines[lines.size() - 1], "");
}

size_t count(const std::vector<std::string>& lines, const std::string& l)
{
    size_t n = 0;
    for (const auto& x : lines)
        n += x == l;
    return n;
}

// The general help page of tests/fixtures/gorr/help.golden, line by line.
std::vector<std::string> generalHelp()
{
    std::vector<std::string> lines;
    std::istringstream page(gorrtest::goldenTable("help.golden")["help"]);
    for (std::string l; std::getline(page, l);)
        lines.push_back(l);
    return lines;
}

const std::vector<std::string> OPENED = {"Socket Open.", "Socket Open for Vport list."};

// The simulator and an interactive tool that has opened both connections.
struct Session {
    qorntest::ScratchRoot scratch;
    qorntest::SimProcess sim;
    Tool tool;

    void begin()
    {
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        ASSERT_TRUE(tool.start({}));
        EXPECT_EQ(tool.line(), OPENED[0]);
        EXPECT_EQ(tool.line(), OPENED[1]);
    }
};

TEST(GorrProgram, OneTextEndsWhenNothingIsOutstanding)
{
    struct Case {
        std::string text;
        std::vector<std::string> commands;  // the lines before the first reply
        size_t replies;
        int status;
        std::vector<std::string> control;  // told to the simulator first
    };
    std::vector<std::string> help = generalHelp();
    help.push_back(">");
    // 35 connections; every fourth message, a BPA no-op, prints its bytes.
    std::vector<std::string> attack;
    for (int i = 0; i < 35; ++i) {
        attack.push_back("Socket Open.");
        if (i % 4 == 3) {
            attack.push_back("Sending Prasks BPA Command: de ca ff 0 0 0 0 1c 0 0 0 0 0 1a 8 0 0 0 0 0 80 10 0 0 ");
            attack.push_back("a 0 0 0 ");
        }
    }
    attack.push_back(">");
    const std::vector<Case> cases = {
        {"qgi", {"Sending global IP query request", ">"}, 1, 0, {}},
        // Nothing outstanding: the run ends at once.
        {"sv 101", {">"}, 0, 0, {}},
        {"aad", {"Starting Auto DCA Async Acking", ">"}, 0, 0, {}},
        {"cpcp 0", {"Invalid password selection.", ">"}, 0, 0, {}},
        {"help", help, 0, 0, {}},
        {"sa", attack, 0, 0, {}},
        // Three requests counted once: the first reply ends the run (the
        // others are held back, so they cannot come with it).
        {"sv 101 crs",
         {">", "Sending CEC READ SCRATCHPAD command",
          "Sending Prasks CEC Command: de ca ff 0 0 0 0 2c 0 0 0 0 0 5 8 0 0 0 0 0 2 4 0 0 0 0 fe d2 0 0 0 0 1 0 0 0 0 0 "
          "0 0 0 0 0 0 ",
          "Sending Prasks CEC Command: de ca ff 0 0 0 0 28 0 0 0 0 0 5 8 0 0 0 0 0 2 6 0 0 0 0 fe d2 0 0 0 0 0 0 0 0 0 0 "
          "0 80 ",
          "Sending Prasks CEC Command: de ca ff 0 0 0 0 21 0 0 0 0 0 5 8 0 0 0 0 0 2 5 0 0 0 0 fe d2 0 0 0 0 80 ", ">"},
         1, 0, {"stall mjr=0x50 mnr=0x60 op=0x0206 ms=forever"}},
        // The server closes the connection on a bad mark.
        {"bb", {"Sending Bad BOP", ">", "Server closed our socket"}, 0, 137, {}},
        // quit and exit print nothing and do not wait.
        {"exit", {}, 0, 0, {}},
        {"qgi quit", {"Sending global IP query request", ">"}, 0, 0, {}},
        // A reader that meets the end of the text ends its command.
        {"sv", {">"}, 0, 0, {}},
        {"qgi sv", {"Sending global IP query request", ">", ">"}, 1, 0, {}},
    };
    qorntest::runInNetnsResolving([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE("-s \"" + c.text + "\"");
            qorntest::ScratchRoot scratch;
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
            for (const std::string& cmd : c.control)
                ASSERT_EQ(sim.control(cmd).compare(0, 2, "ok"), 0) << cmd;
            Tool tool;
            ASSERT_TRUE(tool.start({"-s", c.text}));
            const std::vector<std::string> lines = tool.rest();
            EXPECT_EQ(tool.status(), c.status);
            std::vector<std::string> before;
            size_t at = 0;
            for (; at < lines.size() && lines[at] != DUMP_START; ++at)
                before.push_back(lines[at]);
            std::vector<std::string> expected = OPENED;
            expected.insert(expected.end(), c.commands.begin(), c.commands.end());
            EXPECT_EQ(before, expected);
            EXPECT_EQ(count(lines, DUMP_START), c.replies);
            if (c.replies > 0)
                expectDump(std::vector<std::string>(lines.begin() + static_cast<long>(at), lines.end()),
                           c.text == "sv 101 crs" ? "50" : "10", c.text == "sv 101 crs" ? "61" : "27");
        }
    }, 120);
}

TEST(GorrProgram, ScriptRunsInOrderBeforeTheWaitLoop)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        const std::string script = scratch.path() + "/commands.txt";
        qorntest::writeFile(script, "sv 101\nqgi\ncn\n");
        Tool tool;
        ASSERT_TRUE(tool.start({"-f", script}));
        const std::vector<std::string> lines = tool.rest();
        EXPECT_EQ(tool.status(), 0);
        std::vector<std::string> expected = OPENED;
        // The line end that ends the file makes one more, empty, command.
        for (const char* l : {">", "Sending global IP query request", ">", "Sending CEC NAME command",
                              "Sending Prasks CEC Command: de ca ff 0 0 0 0 18 0 0 0 0 0 5 8 0 0 0 0 0 11 4 0 0 ",
                              ">", "Unknown command - use help", ">"})
            expected.push_back(l);
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())),
                  expected);
        EXPECT_EQ(count(lines, DUMP_START), 2u) << "both replies, then the end";
        EXPECT_EQ(count(lines, TRIP), 2u);
    });
}

TEST(GorrProgram, InteractiveSessionShowsPromptsAndRepliesInTime)
{
    qorntest::runInNetnsResolving([] {
        Session s;
        ASSERT_NO_FATAL_FAILURE(s.begin());
        Tool& tool = s.tool;
        qorntest::SimProcess& sim = s.sim;
        qorntest::Proc& p = tool.proc;

        // The prompt comes before the value is typed; typed on the line, none.
        ASSERT_TRUE(p.writeLine("sv"));
        EXPECT_EQ(tool.line(), "New vport value? (hex)");
        ASSERT_TRUE(p.writeLine("101"));
        EXPECT_EQ(tool.line(), ">");

        // A reply that arrives between two commands is printed at once,
        // nothing more typed.
        const std::string CN = "Sending Prasks CEC Command: de ca ff 0 0 0 0 18 0 0 0 0 0 5 8 0 0 0 0 0 11 4 0 0 ";
        ASSERT_TRUE(p.writeLine("cn"));
        EXPECT_EQ(tool.line(), "Sending CEC NAME command");
        EXPECT_EQ(tool.line(), CN);
        EXPECT_EQ(tool.line(), ">");
        expectDump(tool.dump(), "50", "61");

        // One that arrives while a reader waits for a value comes after that
        // command has ended.
        ASSERT_TRUE(p.writeLine("cn sv"));
        EXPECT_EQ(tool.line(), "Sending CEC NAME command");
        EXPECT_EQ(tool.line(), CN);
        EXPECT_EQ(tool.line(), ">");
        EXPECT_EQ(tool.line(), "New vport value? (hex)");
        EXPECT_TRUE(sim.waitLog("SEND ", 2, LINE_MS)) << "the second reply is on its way";
        ASSERT_TRUE(p.writeLine("102"));
        EXPECT_EQ(tool.line(), ">");
        expectDump(tool.dump(), "50", "61");

        ASSERT_TRUE(p.writeLine("help"));
        std::vector<std::string> help;
        for (size_t i = 0; i < generalHelp().size() + 1; ++i)
            help.push_back(tool.line());
        std::vector<std::string> expected = generalHelp();
        expected.push_back(">");
        EXPECT_EQ(help, expected);

        // quit ends the tool with 0 and nothing more, no ">".
        ASSERT_TRUE(p.writeLine("quit"));
        EXPECT_EQ(tool.rest(), std::vector<std::string>{});
        EXPECT_EQ(tool.status(), 0);
    });
}

TEST(GorrProgram, InputEndingWhileAReaderWaits)
{
    qorntest::runInNetnsResolving([] {
        Session s;
        ASSERT_NO_FATAL_FAILURE(s.begin());
        Tool& tool = s.tool;
        qorntest::SimProcess& sim = s.sim;
        ASSERT_TRUE(tool.proc.writeLine("qgi"));
        EXPECT_EQ(tool.line(), "Sending global IP query request");
        EXPECT_EQ(tool.line(), ">");
        expectDump(tool.dump(), "10", "27");
        ASSERT_TRUE(tool.proc.writeLine("cpcp 2 old"));
        EXPECT_EQ(tool.line(), "New Password? (enter \"blank\" for empty string (string)");
        tool.proc.closeInput();
        // The command ends as a refused one; then the wait loop's own end.
        EXPECT_EQ(tool.rest(), (std::vector<std::string>{">", "Reached EOF."}));
        EXPECT_EQ(tool.status(), 0);
        EXPECT_EQ(sim.logLines("RECV ").size(), 1u) << "nothing sent for the ended command";
    });
}

// The reader of the tool's output goes away (as head -1 does) while its
// input stays open: the next output ends the tool, by SIGPIPE, or, when
// SIGPIPE is ignored, with status 141 once the write has failed.
TEST(GorrProgram, OutputReaderGoneEndsTheTool)
{
    struct Case {
        const char* what;
        void (*sigpipe)(int);
        std::string ended;
    };
    const Case cases[] = {
        {"default SIGPIPE", SIG_DFL, "signal 13"},
        {"SIGPIPE ignored", SIG_IGN, "exit 141"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qorntest::runInNetnsResolving([&] {
            qorntest::ScratchRoot scratch;
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
            int in[2], out[2];
            ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            // The disposition the tool inherits.
            signal(SIGPIPE, c.sigpipe);
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            qorntest::Proc tool;
            ASSERT_TRUE(tool.startWithStdio({GORR_TEST}, in[0], out[1], null));
            signal(SIGPIPE, SIG_IGN);
            close(in[0]);
            close(out[1]);
            close(null);
            // Its first line, then the reader is gone.
            std::string first;
            char ch = 0;
            while (read(out[0], &ch, 1) == 1 && ch != '\n')
                first += ch;
            EXPECT_EQ(first, OPENED[0]);
            close(out[0]);
            const std::string cmd = "help\n";
            ASSERT_EQ(write(in[1], cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
            int st = 0;
            EXPECT_TRUE(tool.wait(st, LINE_MS));
            EXPECT_EQ(qorntest::describeStatus(st), c.ended);
            close(in[1]);
        });
    }
}

} // namespace
