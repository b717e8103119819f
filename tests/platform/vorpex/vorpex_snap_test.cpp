// The snapshot script stand-in: its command line, the file it writes (with
// a real simulated switch, an unreachable one, and no snmpwalk at all) and
// its test hooks.

#include "Netns.h"
#include "Proc.h"
#include "HubRig.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace qorntest;

namespace {

const std::string SCRIPT = std::string(QORN_SOURCE_DIR) + "/platform/vorpex/vorpex.snap";

// The script is the program itself, with no shell named in front, so its file must be executable.
// The caller's words follow unchanged, empty ones included, which the empty --kelm_ip case relies
// on.
ProgramRun snap(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv{SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env, std::string(), 30000);
}

// The cast gives a signed number, so the expectations can compare it with plain literals such as 1
// and 0.
int count(const std::string& text, const std::string& what)
{
    return static_cast<int>(countOccurrences(text, what));
}

} // namespace

TEST(VorpexSnapTest, AnythingButTheThreeOptionsInOrderIsAUsageError)
{
    ScratchRoot root;
    const std::string f = root.at("/out");
    // In order: no words, a missing option, swapped options, a misspelt option, a word too many,
    // an empty value, and -h, which gets the same error as the rest.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--kelm_ip", "10.0.0.7", "--switch_ip", "10.1.2.3"},
        {"--switch_ip", "10.1.2.3", "--kelm_ip", "10.0.0.7", "--out_file_name", f},
        {"--kelm_ip", "10.0.0.7", "--switch_ip", "10.1.2.3", "--out_file", f},
        {"--kelm_ip", "10.0.0.7", "--switch_ip", "10.1.2.3", "--out_file_name", f, "extra"},
        {"--kelm_ip", "", "--switch_ip", "10.1.2.3", "--out_file_name", f},
        {"-h"},
    };
    for (const auto& args : bad) {
        // With the walk off, a line accepted by mistake would show up as a wrong status and not as
        // a query to 10.1.2.3.
        const ProgramRun r = snap(args, {"VORPEX_SNAP_WALK=0"});
        // The word count hints at the failing case: 0, 4, 6, 6, 7, 6 and 1. Three cases share the
        // 6.
        EXPECT_EQ(r.exitCode(), 2) << args.size();
        EXPECT_EQ(r.err, "usage: vorpex.snap --kelm_ip KELM_IP --switch_ip SWITCH_IP --out_file_name FILE\n");
        EXPECT_FALSE(fileExists(f));
    }
}

TEST(VorpexSnapTest, HooksLogTheArgumentsAndSetTheExitCode)
{
    ScratchRoot root;
    const std::string f = root.at("/var/ufra/qorn/vorpex.10.1.2.3.07_03_2007_14_05_09");
    const std::string log = root.at("/args.log");
    const std::vector<std::string> args{"--kelm_ip", "10.0.0.7", "--switch_ip", "10.1.2.3",
                                        "--out_file_name", f};
    ProgramRun r = snap(args, {"VORPEX_SNAP_LOG=" + log, "VORPEX_SNAP_WALK=0", "VORPEX_SNAP_DELAY=0"});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    const std::string text = readFile(f);
    // rfind with position 0 can match at the start alone, so this is a prefix test. It stops after
    // "time: " because the time differs from run to run.
    EXPECT_EQ(text.rfind("switch log snapshot\nconsole: 10.0.0.7\nswitch: 10.1.2.3\ntime: ", 0), 0u) << text;
    EXPECT_NE(text.find("walk switched off\n"), std::string::npos);

    r = snap(args, {"VORPEX_SNAP_LOG=" + log, "VORPEX_SNAP_WALK=0", "VORPEX_SNAP_EXIT=3"});
    EXPECT_EQ(r.exitCode(), 3);
    // A bad command line is logged too: the log shows what the script got.
    snap({"--kelm_ip"}, {"VORPEX_SNAP_LOG=" + log});
    // The words are logged with one space between them and a newline at the end. Runs append to
    // the log, so the two full runs give this line twice and the short one adds its single word.
    const std::string line = "--kelm_ip 10.0.0.7 --switch_ip 10.1.2.3 --out_file_name " + f + "\n";
    EXPECT_EQ(readFile(log), line + line + "--kelm_ip\n");

    // A file that cannot be written is a failure.
    r = snap({"--kelm_ip", "10.0.0.7", "--switch_ip", "10.1.2.3", "--out_file_name", root.at("/no/such/dir/f")},
             {"VORPEX_SNAP_WALK=0"});
    // Status 1 sets a failed write apart from the 2 of a usage error. A missing directory fails
    // for root too, which a permission bit might not.
    EXPECT_EQ(r.exitCode(), 1);
}

TEST(VorpexSnapTest, WithoutSnmpwalkTheFileSaysSo)
{
    ScratchRoot root;
    // A PATH with the few tools the script needs besides snmpwalk.
    const std::string bin = root.at("/bin");
    std::filesystem::create_directories(bin);
    for (const char* tool : {"date", "sleep"})
        std::filesystem::create_symlink(std::string("/usr/bin/") + tool, bin + "/" + tool);
    const std::string f = root.at("/out");
    // The shell has an absolute path, so finding it does not depend on the reduced PATH.
    const ProgramRun r = runProgram({"/bin/sh", SCRIPT, "--kelm_ip", "10.0.0.7", "--switch_ip", "10.1.2.3",
                                     "--out_file_name", f},
                                    {"PATH=" + bin});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    // The message stands under the heading of the group that would have been walked, and the
    // status stays 0: a missing tool is recorded in the file and is not an error.
    EXPECT_NE(readFile(f).find("--- system group (1.3.6.1.2.1.1)\nsnmpwalk is not installed\n"),
              std::string::npos)
        << readFile(f);
}

TEST(VorpexSnapTest, WalksTheSwitchsSystemGroupWithTheReadCommunity)
{
    EXPECT_TRUE(runInNetns([] {
        ScratchRoot root;
        SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, root.path(), sampleFabric());
        // The rig must be up before its tool environment is used. A failed ASSERT leaves just this
        // lambda.
        ASSERT_TRUE(rigs.ok()) << rigs.error();
        const std::string f = root.at("/var/ufra/qorn/vorpex.127.0.0.11.07_03_2007_14_05_09");
        std::vector<std::string> env = rigs.toolEnv();
        ProgramRun r = snap({"--kelm_ip", "127.0.0.1", "--switch_ip", "127.0.0.11", "--out_file_name", f}, env);
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        const std::string text = readFile(f);
        // sysName of sw1, as the fabric names it.
        EXPECT_EQ(count(text, "1.5.0 = STRING: \"sw1\""), 1) << text;
        EXPECT_EQ(count(text, "Timeout"), 0) << text;

        // A switch that does not answer: one try of 1 s, then the script ends well.
        const std::string g = root.at("/var/ufra/qorn/vorpex.127.0.0.99.07_03_2007_14_05_09");
        // A second file name keeps the first walk's text out of this check.
        r = snap({"--kelm_ip", "127.0.0.1", "--switch_ip", "127.0.0.99", "--out_file_name", g}, env);
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_NE(readFile(g).find("Timeout: No Response from 127.0.0.99"), std::string::npos) << readFile(g);
    }));
}
