// tests/tools/payload_dump run as a program over golden payloads written out
// as raw bytes: one item per line, the fault line and the exit statuses.

#include "Proc.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

namespace {

const std::string TOOL = std::string(QORN_BINARY_DIR) + "/tests/tools/payload_dump";

struct DumpRun {
    std::string out;
    int exit_code;
};

// Writes the bytes to a scratch file, runs the tool on it and returns what was printed with the
// exit status. The 2>&1 sends both output streams into out, so a comparison covers either one. A
// failed write is only recorded as a test failure, and the tool is still run.
DumpRun dump(const std::string& bytes, const std::string& option = "")
{
    qorntest::ScratchRoot scratch;
    const std::string file = scratch.path() + "/payload.bin";
    EXPECT_TRUE(qorntest::writeFile(file, bytes));
    int status = 0;
    DumpRun r;
    r.out = qorntest::runCommand(TOOL + " " + option + " " + file + " 2>&1", &status);
    // A tool ended by a signal has no exit status; -1 keeps that apart from the 0, 1 and 2 the
    // tests expect.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string golden(const std::string& name) { return hexbytes::fixture("payload/" + name + ".hex"); }

TEST(PayloadDump, PrintsOneItemPerLine)
{
    const DumpRun busy = dump(golden("busy"));
    EXPECT_EQ(busy.out, "EXPSTATE 4 (04 00 00 00)\n");
    EXPECT_EQ(busy.exit_code, 0);

    const DumpRun event = dump(golden("link_down_event"));
    EXPECT_EQ(event.out, "IP 192.0.2.7\n"
                         "EVENTTYPE 6 (06 00 00 00)\n"
                         "TRAPNAME 6 (06 00 00 00)\n"
                         "INDEX 5 (05 00)\n"
                         "CARDNUM 3 (03 00 00 00)\n"
                         "EVENTID 0 (00 00 00 00)\n");
    EXPECT_EQ(event.exit_code, 0);

    const DumpRun nodes = dump(golden("node_groups"), "--nodes");
    // Seven characters are the opening tag and its newline, enough to show that the top-level
    // items ahead of the group were passed over.
    EXPECT_EQ(nodes.out.substr(0, 7), "[NODE]\n");
    EXPECT_EQ(dump(golden("node_groups"), "--explore").out,
              "EXPSTATE 3 (03 00 00 00)\nBOXNAME \"sw one\"\nBOXSTATE 4 (04 00 00 00)\nNUMNODES 1 (01 00)\n");

    // Bytes outside printable ASCII in a text are shown escaped.
    EXPECT_EQ(dump(std::string("BACKPLANE SN ") + "\x01\xFF" + "x\\ /BACKPLANE ").out,
              "BACKPLANE\nSN \\x01\\xFFx\\x5C\n/BACKPLANE\n");
}

TEST(PayloadDump, EndsWithTheFaultLine)
{
    // EXPSTATE, a blank, four value bytes and a blank take 8 + 1 + 4 + 1 = 14 bytes, so offset 14
    // is where the [BOXSM] tag begins, not where the payload ran out.
    const DumpRun cut = dump(golden("fault_open_group"));
    EXPECT_EQ(cut.out, "EXPSTATE 3 (03 00 00 00)\n[BOXSM]\nMODE 3 (03 00 00 00)\nPRIORITY 1 (01 00)\n"
                       "FAULT offset=14 kind=open-group\n");
    EXPECT_EQ(cut.exit_code, 1);

    // Status 2 marks a run that could not read a payload at all, here for an unknown option and
    // below for a missing file; a fault inside a payload gives 1.
    EXPECT_EQ(dump(golden("partial"), "--bogus").exit_code, 2);
    int status = 0;
    qorntest::runCommand(TOOL + " /nonexistent/payload 2>/dev/null", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
