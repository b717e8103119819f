// The database summary tool against the generator's facts of the sample
// fabric: a database the switch road wrote for it (tests/fixtures), as it is
// and with one item changed per case; and the files it cannot read.

#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the summary tool as a child process and judges it by exit status and output alone: 0
// without mismatch lines when database and facts agree, 1 with them when they differ, 2 with
// nothing on standard output when an input cannot be read. Each test first has the fabric
// generator write the facts below a scratch directory. The database is the fixture, read into
// memory, edited by text replacement and written out again for the tool. Expected mismatch lines
// are compared as one ordered list, so an extra, missing or reordered line fails the case.
const std::string BIN = QORN_BINARY_DIR;
const std::string TOOL = BIN + "/tests/tools/topodb_summary";
const std::string DB = std::string(QORN_FIXTURE_DIR) + "/switch_e2e/sample.TopoDB";

// Changes the first occurrence only. If the text to find is gone from the fixture, the failure is
// recorded here and the text comes back unchanged, so a case that edits nothing does not pass
// unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The generator's files of the sample fabric, facts.txt among them, in dir.
bool writeSampleFacts(const std::string& dir)
{
    return qorntest::runProgram({BIN + "/sim/fabric_gen", "tables",
                                 std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric", dir})
               .exitCode() == 0;
}

std::vector<std::string> mismatches(const std::string& out)
{
    std::vector<std::string> m;
    size_t from = 0;
    // Only text closed by a newline counts as a line; the prefix is 9 characters with its blank
    // and must open the line.
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
        if (out.compare(from, 9, "MISMATCH ") == 0)
            m.push_back(out.substr(from, nl - from));
    return m;
}

TEST(TopoDbSummaryTool, EachChangedItemIsOneMismatch)
{
    qorntest::ScratchRoot root;
    const std::string facts = root.path() + "/switches";
    ASSERT_TRUE(writeSampleFacts(facts));
    const std::string sample = qorntest::readFile(DB);
    ASSERT_FALSE(sample.empty());

    const std::string port12 = "Port: 12 PortGuid: - Partitions: - PortState: 4 PortPhysState: 5";
    // The cut runs through the newline (the + 1), so removing it leaves no empty line behind.
    // Without such a line in the fixture, substr throws and the test fails.
    const std::string sw2_line = sample.substr(sample.find("Type: SW Name: \"sw2\""),
                                               sample.find('\n', sample.find("Type: SW Name: \"sw2\"")) -
                                                   sample.find("Type: SW Name: \"sw2\"") + 1);
    // Only this end is edited. The other end still names it, so linked ports fall from 5 to 4 and
    // the total of links is not expected to differ.
    const std::string c2t24 = "LocationCode: U6193.270.AB12C1-P1-C2-T24 Port: 24 PortGuid: - Partitions: - "
                              "PortState: 4 PortPhysState: 5 PortAdmin: 1 Subnet: 1 NbrLocationCode: "
                              "U6193.270.AB12C1-P1-C1-T24 NbrNodeGuid: 00:05:AD:00:00:00:0B:01 NbrPortIndex: 24";
    // An empty want list means agreement and exit 0. One edit may show in sums too: port 12 going
    // from state 4 to 1 also moves the box from 5 up and 43 down to 4 and 44.
    const struct {
        const char* what;
        std::string db;
        std::vector<std::string> want;
    } cases[] = {
        {"as written", sample, {}},
        // A name holding blanks is one value: nothing else moves.
        {"a system name with blanks", replaced(sample, "Name: \"sw1\"", "Name: \"sw one: two\""), {}},
        {"a port state", replaced(sample, port12, replaced(port12, "PortState: 4", "PortState: 1")),
         {"MISMATCH port 00:05:AD:00:00:00:0B:01/12 state: want 4 got 1",
          "MISMATCH device 127.0.0.11 ports up: want 5 got 4", "MISMATCH device 127.0.0.11 ports down: want 43 got 44"}},
        // A value is read up to the next label, not to the next blank.
        {"a location code with a blank",
         replaced(sample, "LocationCode: U6193.270.AB12C1 Ip:", "LocationCode: U6193.270.AB12C1 X Ip:"),
         {"MISMATCH device 127.0.0.11 location code: want U6193.270.AB12C1 got U6193.270.AB12C1 X"}},
        {"a box line missing", replaced(sample, sw2_line, ""),
         {"MISMATCH device 127.0.0.12: want one box line got 0", "MISMATCH totals devices: want 2 got 1"}},
        {"one end of a switch-to-switch link cut",
         replaced(sample, c2t24,
                  replaced(replaced(c2t24, "NbrNodeGuid: 00:05:AD:00:00:00:0B:01", "NbrNodeGuid: -"),
                           "NbrPortIndex: 24", "NbrPortIndex: -")),
         {"MISMATCH link 00:05:AD:00:00:00:0B:02/24: want neighbour 00:05:AD:00:00:00:0B:01/24 got -/-",
          "MISMATCH totals linked ports: want 5 got 4"}},
        {"a partition key missing", replaced(sample, "Pkeys: 00:01,7f:ff", "Pkeys: 7f:ff"),
         {"MISMATCH subnet FE:80:00:00:00:00:00:01 partition keys: want 00:01,7f:ff got 7f:ff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = root.path() + "/TopoDB";
        ASSERT_TRUE(qorntest::writeFile(path, c.db));
        const qorntest::ProgramRun r = qorntest::runProgram({TOOL, path, facts});
        EXPECT_EQ(r.exitCode(), c.want.empty() ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(mismatches(r.out), c.want) << r.out;
        // The newlines on both sides make this a match of the whole totals line.
        if (c.want.empty())
            EXPECT_NE(r.out.find("\ntotals: devices 2 nodes 3 ports 48 linked ports 5 links 4\n"),
                      std::string::npos)
                << r.out;
    }
}

TEST(TopoDbSummaryTool, AFileItCannotReadIsExit2)
{
    qorntest::ScratchRoot root;
    const std::string facts = root.path() + "/switches";
    ASSERT_TRUE(writeSampleFacts(facts));
    const std::vector<std::vector<std::string>> runs = {
        {TOOL, root.path() + "/no-such-TopoDB", facts},
        {TOOL, DB, root.path() + "/no-such-facts"},
        {TOOL, DB, root.path()}, // a directory without facts.txt below it
        {TOOL, DB},
    };
    for (const auto& argv : runs) {
        SCOPED_TRACE(argv.back());
        const qorntest::ProgramRun r = qorntest::runProgram(argv);
        EXPECT_EQ(r.exitCode(), 2) << r.out << r.err;
        // Even when one of the two inputs is readable, no part of a summary may come out.
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
