// The change-switch wrapper's command line and exit status, run by root
// with a scratch UFRA_ROOT (no raised privileges, so the root is honoured)
// and the stand-in script, which records how it was started.

#include "chswqorn_rig.h"

#include "Netns.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string join(const std::vector<std::string>& args)
{
    std::string s = "chswqorn";
    for (const auto& a : args)
        s += " [" + a + "]";
    return s;
}

qorntest::ProgramRun runWrapper(const qorntest::ScratchRoot& root, const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv{chswtest::wrapper()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> all{"UFRA_ROOT=" + root.path()};
    all.insert(all.end(), env.begin(), env.end());
    return qorntest::runProgram(argv, all);
}

struct OptionCase {
    std::vector<std::string> args;
    std::string err; // standard error exactly; "PROG" stands for argv[0]
    char letter;     // of the one line that ran
    int exit_code;   // the script itself ends with 0
};

} // namespace

// Each command line runs the script exactly once with exactly one of the six
// option letters; standard error is compared byte for byte.
TEST(ChswqornOptions, EachCommandLineRunsOneFixedLine)
{
    const std::string unknown_x = "PROG: invalid option -- 'x'\nInvalid Option\n";
    const std::vector<OptionCase> cases = {
        {{}, "Invalid Command Line Option\n", 'h', 2},
        {{"-o"}, "", 'o', 0},
        {{"-c"}, "", 'c', 0},
        {{"-q"}, "", 'q', 0},
        {{"-a"}, "", 'a', 0},
        {{"-d"}, "", 'd', 0},
        {{"-h"}, "", 'h', 0},
        // The last of o/c/q/a/d wins, combined or not.
        {{"-a", "-c"}, "", 'c', 0},
        {{"-ac"}, "", 'c', 0},
        {{"-d", "-q", "-o"}, "", 'o', 0},
        // h stops the scan.
        {{"-a", "-h", "-c"}, "", 'h', 0},
        {{"-ahc"}, "", 'h', 0},
        // An unknown letter: the parser's message, then the wrapper's.
        {{"-x"}, unknown_x, 'h', 2},
        {{"-ax"}, unknown_x, 'h', 2},
        {{"-a", "-x", "-c"}, unknown_x, 'h', 2},
        // No option letter at all.
        {{"foo"}, "Invalid Command Format\n", 'h', 2},
        {{"foo", "bar"}, "Invalid Command Format\n", 'h', 2},
        {{"--"}, "Invalid Command Format\n", 'h', 2},
        // Plain words beside an option have no meaning.
        {{"-a", "foo"}, "", 'a', 0},
        // Nothing of an argument reaches the shell line.
        {{"-a;id"}, "PROG: invalid option -- ';'\nInvalid Option\n", 'h', 2},
        {{"-a", "; touch /tmp/chswqorn-injected"}, "", 'a', 0},
    };
    qorntest::runInNetns([&] {
        qorntest::ScratchRoot root;
        const std::string bin = root.at("/opt/ufra/bin");
        for (const OptionCase& c : cases) {
            SCOPED_TRACE(join(c.args));
            ASSERT_TRUE(chswtest::installStandIn(bin));
            const qorntest::ProgramRun run = runWrapper(root, c.args);
            std::string err = c.err;
            const size_t at = err.find("PROG");
            if (at != std::string::npos)
                err.replace(at, 4, chswtest::wrapper());
            EXPECT_EQ(run.err, err);
            EXPECT_EQ(run.exitCode(), c.exit_code);
            const std::string line = std::string("-") + c.letter;
            // The script's output reaches the wrapper's standard output.
            EXPECT_EQ(run.out, "chswqorn.bash: option " + line + "\n");
            const std::vector<chswtest::ScriptRun> runs = chswtest::readRuns(chswtest::recordIn(bin));
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].argc, 1);
            EXPECT_EQ(runs[0].args, line);
        }
        EXPECT_FALSE(qorntest::fileExists("/tmp/chswqorn-injected"));
    });
}

namespace {

struct StatusCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> behaviour;
    enum Script { PRESENT, MISSING, NOT_EXECUTABLE } script;
    int exit_code;
    const char* err_part; // what standard error holds ("" for nothing at all)
};

} // namespace

// The wrapper's exit status: the script's, 128 + N for a script ended by
// signal N, the shell's 127 and 126 for a script that is missing or cannot
// be executed, 2 for a command-line error once the -h line has run.
TEST(ChswqornOptions, ExitStatusFollowsTheScript)
{
    const std::vector<StatusCase> cases = {
        {"script exits 0", {"-a"}, {"exit 0"}, StatusCase::PRESENT, 0, ""},
        {"script exits 3", {"-a"}, {"exit 3"}, StatusCase::PRESENT, 3, ""},
        {"script killed by 9", {"-q"}, {"signal 9"}, StatusCase::PRESENT, 137, "Killed"},
        {"script missing", {"-a"}, {}, StatusCase::MISSING, 127, "not found"},
        {"script not executable", {"-a"}, {}, StatusCase::NOT_EXECUTABLE, 126, "Permission denied"},
        {"-h passes its status on", {"-h"}, {"exit 3"}, StatusCase::PRESENT, 3, ""},
        {"no argument", {}, {"exit 3"}, StatusCase::PRESENT, 2, "Invalid Command Line Option\n"},
        {"unknown letter", {"-x"}, {"exit 0"}, StatusCase::PRESENT, 2, "Invalid Option\n"},
        {"no option letter", {"foo"}, {"exit 0"}, StatusCase::PRESENT, 2, "Invalid Command Format\n"},
        {"command-line error, script missing", {"foo"}, {}, StatusCase::MISSING, 2, "not found"},
    };
    qorntest::runInNetns([&] {
        qorntest::ScratchRoot root;
        const std::string bin = root.at("/opt/ufra/bin");
        for (const StatusCase& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(chswtest::installStandIn(bin, c.behaviour));
            const std::string script = bin + "/chswqorn.bash";
            if (c.script == StatusCase::MISSING) {
                ASSERT_EQ(unlink(script.c_str()), 0);
            }
            if (c.script == StatusCase::NOT_EXECUTABLE) {
                ASSERT_EQ(chmod(script.c_str(), 0644), 0);
            }
            const qorntest::ProgramRun run = runWrapper(root, c.args);
            EXPECT_EQ(run.exitCode(), c.exit_code) << run.err;
            if (*c.err_part == '\0')
                EXPECT_EQ(run.err, "");
            else
                EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
            // A command-line error still ran the -h line.
            const std::vector<chswtest::ScriptRun> runs = chswtest::readRuns(chswtest::recordIn(bin));
            if (c.script == StatusCase::PRESENT) {
                ASSERT_EQ(runs.size(), 1u);
                if (c.exit_code == 2) {
                    EXPECT_EQ(runs[0].args, "-h");
                }
            } else {
                EXPECT_TRUE(runs.empty());
            }
        }
    });
}

// A UFRA_ROOT that could change what the shell line does is refused, and
// nothing runs; an ordinary one is honoured and handed on to the script.
TEST(ChswqornOptions, UfraRootIsCheckedBeforeUse)
{
    qorntest::runInNetns([] {
        qorntest::ScratchRoot root;
        const std::string bin = root.at("/opt/ufra/bin");
        ASSERT_TRUE(chswtest::installStandIn(bin));
        for (const std::string& bad : std::vector<std::string>{root.path() + ";id", root.path() + " ", root.path() + "$(id)", root.path() + "`id`",
              root.path() + "\nid", root.path() + "|id", root.path() + "&", root.path() + "'",
              root.path() + "*"}) {
            SCOPED_TRACE(bad);
            const qorntest::ProgramRun run = qorntest::runProgram({chswtest::wrapper(), "-a"}, {"UFRA_ROOT=" + bad});
            EXPECT_EQ(run.exitCode(), 1);
            EXPECT_EQ(run.err, "chswqorn: bad UFRA_ROOT\n");
            EXPECT_FALSE(qorntest::fileExists(chswtest::recordIn(bin)));
        }

        // Without raised privileges the scratch root decides where the
        // script is, and the script gets it beside the fixed variables.
        const qorntest::ProgramRun run = runWrapper(root, {"-a"}, {"FOO=bar", "IFS=/"});
        EXPECT_EQ(run.exitCode(), 0) << run.err;
        const std::vector<chswtest::ScriptRun> runs = chswtest::readRuns(chswtest::recordIn(bin));
        ASSERT_EQ(runs.size(), 1u);
        std::set<std::string> want = chswtest::fixedEnvironment();
        want.insert("UFRA_ROOT=" + root.path());
        EXPECT_EQ(runs[0].envBesidesShells(), want);
    });
}
