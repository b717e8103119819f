// The VPD tool's command line, run as the installed program over the
// fixture database: refusals and exit statuses, the existence check, the
// change check, and how the parser reads keywords, numbers, repeated
// options, unknown letters and -m values of every length.

#include "vitalq_rig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

using namespace vitalqrig;

namespace {

const std::string FRAME3 = "3 2 5183-QT2*0000001\n3 6 5183-QT2*0000003\n";
const std::string PLANAR32 = "5183-QT2*0000001 00XY100 YL10XY000100 24B1\n";

bool setMtime(const std::string& path, long long seconds)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

TEST(VitalqCommandLine, ExitStatusesAndRefusals)
{
    ToolRoot t;
    expectRuns(t, {
        {{}, "", 2},
        {{"-v"}, "", 2},
        {{"-y"}, "", 2},
        {{"-v", "-v"}, "Database files exist\n", 0},
        {{"-y", "switch", "-f", "3"}, FRAME3, 0},
        {{"-y", "switchboard", "-f", "3"}, FRAME3, 0},
        {{"-y", "bogus", "-f", "3", "-c", "2"}, "", 2},
        {{"-y", "physical", "-f", "3"}, "", 2},
        // The indexed rule applies and has no planar case.
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "planar", "-h", "1"}, "", 2},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "planar"}, PLANAR32, 0},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "riser", "-h", "16"}, "", 1},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "riser", "-h", "-2"}, "", 1},
        // No SMA records there is no failure.
        {{"-y", "cec", "-f", "3", "-c", "6"}, "", 0},
        {{"-y", "switch", "-n", "7"}, "", 2},
        // Only three stanzas per side: the index past them (or below them)
        // names nothing.
        {{"-y", "bpa", "-f", "3", "-c", "255", "-a", "1", "-r", "bpd", "-h", "3"}, "", 1},
        {{"-y", "bpa", "-f", "7", "-c", "255", "-a", "2", "-r", "bpr", "-h", "-2"}, "", 1},
        {{"-y", "bpa", "-f", "7", "-c", "255", "-a", "2", "-r", "bpd", "-h", "2147483647"}, "", 1},
        {{"-x", "network"}, "XML generation failed\n", 4},
        {{"-x", "network", "-n", "5"}, "XML generation failed\n", 4},
        {{"-x", "network", "-n", "-3"}, "XML generation failed\n", 4},
        {{"-x", "bogus", "-y", "switch"}, "", 2},
        {{"-y", "all", "-f", "3"}, "", 2},
        {{"-n", "1", "-f"}, "0\n", 2, true},
    });
    // Nothing of a refused or failed export is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(t.work));
}

TEST(VitalqCommandLine, MissingDatabaseFile)
{
    ToolRoot t;
    ASSERT_EQ(unlink(qorntest::vpdBpaFile(t.root.path()).c_str()), 0);
    expectRuns(t, {
        {{"-v", "-v"}, "Database files do not exist\n", 3},
        {{"-y", "switch", "-f", "3"}, "Database files do not exist\n", 3},
        {{"-y", "physical", "-f", "3", "-c", "2"}, "Database files do not exist\n", 3},
        // The export needs the database too, before it starts anything.
        {{"-x", "cluster"}, "Database files do not exist\n", 3},
        {{"-v"}, "", 2},
    });
    EXPECT_TRUE(std::filesystem::is_empty(t.work));
}

// A database name that holds no regular file counts as a missing file; the
// tool says which it is on standard error.
TEST(VitalqCommandLine, DatabaseFileThatIsNotRegular)
{
    struct Case {
        const char* what;
        std::string (*path)(const std::string&);
        void (*make)(const std::string&);
    };
    const Case cases[] = {
        {"BPA file a directory", qorntest::vpdBpaFile, [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        {"chassis file a directory", qorntest::vpdChassisFile, [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        // Opening a FIFO for reading would wait for a writer.
        {"SMA file a FIFO", qorntest::vpdSmaFile, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"SMA file a link to a directory", qorntest::vpdSmaFile,
         [](const std::string& p) { ASSERT_EQ(symlink("/", p.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRoot t;
        const std::string path = c.path(t.root.path());
        ASSERT_EQ(unlink(path.c_str()), 0);
        c.make(path);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "-v"},
                                                     std::vector<std::string>{"-y", "switch", "-f", "3"}}) {
            SCOPED_TRACE(joined(args));
            const ToolRun r = t.run(args);
            EXPECT_EQ(r.out, "Database files do not exist\n");
            EXPECT_EQ(r.rc, 3);
            EXPECT_EQ(r.err, "vitalq: " + path + " is not a regular file\n");
        }
    }
}

TEST(VitalqCommandLine, ChangeCheckAgainstTheSmaFileTime)
{
    ToolRoot t;
    const std::string sma = qorntest::vpdSmaFile(t.root.path());
    ASSERT_TRUE(setMtime(sma, 1700000000));
    const std::string servers = "3 4 1234-AB1*0000001\n7 5 1234-AB1*0000002\n3 8 1234-AB1*0000003\n"
                                "7 6 1234-AB1*0000004\n";
    expectRuns(t, {
        {{"-y", "cec", "-t", "1700000000"}, "NoChange\n", 0},
        {{"-y", "cec", "-t", "1800000000"}, "NoChange\n", 0},
        {{"-y", "cec", "-t", "1699999999"}, "1700000000\n" + servers, 0},
        {{"-y", "cec", "-t", "0"}, "1700000000\n" + servers, 0},
        {{"-y", "switch", "-t", "0"}, "", 2},
    });

    // The times compare as signed 32-bit values: a file time past 2038
    // counts as earlier than the epoch.
    ASSERT_TRUE(setMtime(sma, 2147483748LL));
    expectRuns(t, {
        {{"-y", "cec", "-t", "0"}, "NoChange\n", 0},
        {{"-y", "cec", "-t", "-2147483647"}, "-2147483548\n" + servers, 0},
    });

    // An empty server list after the time is status 1.
    ASSERT_TRUE(qorntest::writeFile(sma, ""));
    ASSERT_TRUE(setMtime(sma, 1700000000));
    expectRuns(t, {{{"-y", "cec", "-t", "5"}, "1700000000\n", 1}});
}

TEST(VitalqCommandLine, ParserReadsKeywordsNumbersAndRepeats)
{
    ToolRoot t;
    expectRuns(t, {
        // Keywords select by prefix, in table order; a value matching
        // none leaves the setting as it was.
        {{"-y", "switchx", "-f", "3"}, FRAME3, 0},
        {{"-y", "switch", "-y", "sw", "-f", "3"}, FRAME3, 0},
        {{"-y", "bpa", "-y", "switch", "-f", "3"}, FRAME3, 0},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "planarity"}, PLANAR32, 0},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "plan"}, "3 2 5183-QT2*0000001\n", 0},
        // Numbers: decimal as far as it goes, else 0; the later one holds.
        {{"-y", "switch", "-f", "7", "-f", "3"}, FRAME3, 0},
        {{"-y", "switch", "-f", "3abc"}, FRAME3, 0},
        {{"-y", "switch", "-f", " 7"}, "7 2 5183-QT2*0000002\n", 0},
        // Frame 0 holds the chassis at (0,0), which is never written.
        {{"-y", "switch", "-f", "abc"}, "", 1},
        {{"-y", "switch", "-f", "99999999999999999999"}, "", 1},
    });
}

TEST(VitalqCommandLine, UnknownLettersMissingValuesAndKPrintZeroAndGoOn)
{
    ToolRoot t;
    // The parser's own diagnostic goes to standard error.
    expectRuns(t, {
        {{"-z", "-y", "switch", "-f", "3"}, "0\n" + FRAME3, 0, true},
        {{"-k", "-y", "switch", "-f", "3"}, "0\n" + FRAME3, 0},
        {{"-y", "switch", "-k", "-k", "-f", "3"}, "0\n0\n" + FRAME3, 0},
        {{"-y", "switch", "-f", "3", "-c"}, "0\n" + FRAME3, 0, true},
        {{"-kz", "-y", "switch", "-f", "3"}, "0\n0\n" + FRAME3, 0, true},
    });
}

// Every length of -m from 0 to 20 characters (the ASan build reads past
// nothing): the type-model is the first 8, the ninth is skipped, the serial
// is the next 7 at most.
TEST(VitalqCommandLine, MtmsValuesOfEveryLength)
{
    ToolRoot t;
    const std::string full = "5183-QT2*0000001WXYZ";
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const std::string value = full.substr(0, n);
        SCOPED_TRACE("-m '" + value + "'");
        ToolRun r = t.run({"-y", "switch", "-m", value});
        if (n >= 16) {
            EXPECT_EQ(r.out, "3 2 5183-QT2*0000001\n");
            EXPECT_EQ(r.rc, 0);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.rc, 1);
        }
    }
    expectRuns(t, {
        {{"-y", "switch", "-m", "5183-QT2-0000002"}, "7 2 5183-QT2*0000002\n", 0},
        {{"-y", "bpa", "-m", "5186-J57 0000007"}, "7 255 5186-J57*0000007\n", 0},
        {{"-y", "bpa", "-m", std::string(300, 'x')}, "", 1},
        {{"-y", "cec", "-m", "1234-AB1*0000001"}, "", 2},
    });
}

} // namespace
