// VPD table dumps: the dump tool over the fixture database against the
// golden files, a missing file, empty tables, an unknown table, and what
// reaches standard output while tracing is off.

#include "Netns.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "VpdFixture.h"
#include "hexbytes.h"
#include "vpdDB.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace qorntest;

namespace {

// Checks what VPD table dumps put on standard output, by two routes. One runs the built dump tool
// as a separate program and compares its output and exit code with golden files. The other calls
// vpdDB directly in a child process whose standard output is a temporary file, so a stray message
// would show up beside the dumps. Every test creates a ScratchRoot and writes the database under
// it before anything is opened, because neither the tool nor the vpdDB constructor is given a
// path.
const std::string DUMP = std::string(QORN_BINARY_DIR) + "/tests/tools/vpd_dump";

std::string golden(const std::string& name)
{
    return readFile(std::string(QORN_FIXTURE_DIR) + "/vpddb/" + name + ".golden");
}

VpdFiles fixtureDatabase()
{
    // The members go in the order chassis, bpa, sma, and writeVpdFiles relies on it.
    return {hexbytes::fixture("vpddb/chassis.hex"), hexbytes::fixture("vpddb/bpa.hex"),
            hexbytes::fixture("vpddb/sma.hex")};
}

// Runs the dump tool under the current UFRA_ROOT; its standard output.
std::string dump(const std::string& arg, int& exit_code)
{
    int status = 0;
    std::string out = runCommand(DUMP + " " + arg, &status);
    // A tool killed by a signal has no exit status; -1 then matches neither of the codes expected
    // below.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(VpdDump, FixtureDatabaseMatchesGoldenFiles)
{
    ScratchRoot root;
    ASSERT_TRUE(writeVpdFiles(root.path(), fixtureDatabase()));
    for (const char* table : {"sma", "chassis", "bpa"}) {
        SCOPED_TRACE(table);
        int rc = -1;
        EXPECT_EQ(dump(table, rc), golden(table));
        EXPECT_EQ(rc, 0);
    }
    int rc = -1;
    // The whole dump runs chassis, sma, bpa, which is not the order of the loop above.
    EXPECT_EQ(dump("all", rc), golden("chassis") + golden("sma") + golden("bpa"));
    EXPECT_EQ(rc, 0);
}

TEST(VpdDump, MissingFileIsReportedByTheDatabasesMessage)
{
    ScratchRoot root;
    ASSERT_TRUE(writeVpdFiles(root.path(), fixtureDatabase()));
    ASSERT_EQ(unlink(vpdBpaFile(root.path()).c_str()), 0);
    int rc = -1;
    // The sma table is asked for and its file is present, yet the dump fails, because opening the
    // database needs all three files.
    EXPECT_EQ(dump("sma", rc), "Failed to open the bpaTbl\n");
    EXPECT_EQ(rc, 1);
}

// Standard output of body, run in a child whose standard output is a file.
std::string stdoutOf(const std::function<void()>& body)
{
    char path[] = "/tmp/vpddb-dump-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    runInChild([&] {
        // Text buffered before the switch would otherwise be written into the file and counted as
        // output of body.
        std::fflush(stdout);
        ASSERT_GE(dup2(fd, STDOUT_FILENO), 0);
        body();
        // Both the C++ and the C buffers are emptied while descriptor 1 is still the file, so the
        // output is complete however the child ends.
        std::cout.flush();
        std::fflush(stdout);
    });
    close(fd);
    // The file is read by its name, so this has to come before the unlink.
    std::string out = readFile(path);
    unlink(path);
    return out;
}

TEST(VpdDump, EmptyTablesPrintOnlyTheirTitles)
{
    ScratchRoot root;
    // 86 bytes are less than one SMA record, so the table counts as empty although its file is
    // not.
    std::string half_sma = hexbytes::fixture("vpddb/sma.hex").substr(0, 86);
    ASSERT_TRUE(writeVpdFiles(root.path(), {"", "", half_sma}));
    std::string out = stdoutOf([] {
        vpdDB db(1);
        struct {
            table_t t;
            const char* msg;
        } cases[] = {
            {SMA_TABLE, "The sma table is empty "},
            {CHASSIS_TABLE, "The switch chassis table is empty "},
            {BPA_TABLE, "The bpa table is empty "},
        };
        for (const auto& c : cases) {
            // An empty table is no error for a dump: the title is printed, 0 is returned and the
            // reason is left in trace_msg.
            EXPECT_EQ(db.showVPD(c.t), 0);
            EXPECT_STREQ(trace_msg, c.msg);
        }
    });
    EXPECT_EQ(out, "show SMA table:\nshow chassis table:\nshow BPA table:\n");
}

// With tracing off no message reaches standard output: only the dumps do.
TEST(VpdDump, NothingButDumpsWhileTracingIsOff)
{
    ScratchRoot root;
    ASSERT_TRUE(writeVpdFiles(root.path(), fixtureDatabase()));
    ASSERT_FALSE(vpd_trace_on);
    std::string out = stdoutOf([] {
        vpdDB db(1);
        // A number that names no table also returns 0 and prints nothing; only trace_msg tells the
        // difference.
        EXPECT_EQ(db.showVPD(static_cast<table_t>(7)), 0);
        EXPECT_STREQ(trace_msg, "unknown table name 7");
        std::list<smaVPD> l;
        EXPECT_EQ(db.getSMAvpd(9, 9, 1, l), 4);
        long t = 0;
        // The file time is looked up by name and fails from here on, while the dump after it still
        // reads the stream opened earlier.
        unlink(vpdSmaFile(std::getenv("UFRA_ROOT")).c_str());
        EXPECT_EQ(db.getCECtimestamp(t), -1);
        EXPECT_EQ(db.showVPD(SMA_TABLE), 0);
        EXPECT_EQ(db.showVPD(static_cast<table_t>(0)), 0);
        EXPECT_STREQ(trace_msg, "unknown table name 0");
        try {
            ASSERT_EQ(unlink(vpdBpaFile(std::getenv("UFRA_ROOT")).c_str()), 0);
            vpdDB second(1);
            ADD_FAILURE() << "opened without a BPA file";
        } catch (int) {
        }
    });
    // Of all the calls above only the one SMA dump may leave text, so the output equals that
    // golden file exactly.
    EXPECT_EQ(out, golden("sma"));
}

} // namespace
