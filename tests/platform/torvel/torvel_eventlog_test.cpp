// The event-log stand-in: what one record holds, its escaping, writers in
// two processes at once, failures that must not reach the caller, and the
// dump tool.

#include "Torvel.h"
#include "TorvelLog.h"

#include "FakeClock.h"
#include "FdCapture.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "TimeZone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace qorntest;

namespace {

// Tests read the log through this path inside their own ScratchRoot, so the record counts they
// assert cover only what that test wrote.
std::string logPath(const ScratchRoot& root) { return root.at("/var/ufra/log/TorvelEvents.log"); }

// Keeps the fields in stored order and would keep a repeated key, so comparing the result pins the
// layout of a record as well as its names.
std::vector<std::string> keys(const TorvelRecord& r)
{
    std::vector<std::string> k;
    for (const auto& f : r.fields)
        k.push_back(f.first);
    return k;
}

} // namespace

TEST(TorvelRecordTest, OneLineWithTheSevenArgumentsAfterTimePidAndClass)
{
    ScratchRoot root;
    ScopedFakeClock clock(timeval{1183471509, 42}); // 3 July 2007 14:05:09 UTC
    // 0xF001 is 61441, too big for int16_t; the cast makes it 61441 - 65536 = -4095, which is the
    // signed decimal expected in errorID below.
    Torvel(0x10, static_cast<int16_t>(0xF001), 256, "(A,B)", "SWITCH_DOWN", "callHome=TRUE",
           "");

    const std::string text = readFile(logPath(root));
    EXPECT_EQ(text, "time=2007-07-03T14:05:09.000042Z\tpid=" + std::to_string(getpid()) +
                        "\tclass=Torvel\tlogType=0x10\terrorID=-4095\tlogOption=256"
                        "\trefCodeExt=(A,B)\teventName=SWITCH_DOWN\tprimary=callHome=TRUE"
                        "\tsecondary=\n");
    const auto recs = TorvelLog::read(logPath(root));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].whole);
    EXPECT_EQ(keys(recs[0]),
              (std::vector<std::string>{"time", "pid", "class", "logType", "errorID", "logOption",
                                        "refCodeExt", "eventName", "primary", "secondary"}));
    // The value itself contains an equals sign, so a field has to be split at its first one:
    // primary=callHome=TRUE gives primary and callHome=TRUE.
    EXPECT_EQ(recs[0].get("primary"), "callHome=TRUE");

    // A second record goes below the first.
    Torvel(0xFF, 0x00FF, 256, "", "", "", "");
    const auto two = TorvelLog::read(logPath(root));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].get("logType"), "0xFF");
    EXPECT_EQ(two[1].get("errorID"), "255");
}

TEST(TorvelRecordTest, EscapesAndUnescapes)
{
    struct Case {
        std::string raw, escaped;
    };
    // Tab separates fields and newline ends a record, so neither may appear raw in a value, and
    // backslash must be doubled to keep the escapes reversible. Other control bytes and 0x7F
    // become \x with two uppercase hex digits, while bytes from 0x80 up pass through unchanged.
    const std::vector<Case> cases = {
        {"plain text, = and ,", "plain text, = and ,"},
        {"\\", "\\\\"},
        {"a\tb", "a\\tb"},
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {std::string("\0", 1), "\\x00"},
        {"\x1b\x7f\x1f", "\\x1B\\x7F\\x1F"},
        {"\xff\x80 ", "\xff\x80 "},
        {"\\n", "\\\\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(torvel::escapeValue(c.raw), c.escaped) << c.escaped;
        std::string back;
        EXPECT_TRUE(torvel::unescapeValue(c.escaped, back)) << c.escaped;
        EXPECT_EQ(back, c.raw) << c.escaped;
    }
    // In order: a backslash with nothing after it, an unknown escape letter, one hex digit instead
    // of two, a non-hex digit, and no digits at all.
    for (const char* bad : {"\\", "a\\q", "\\x4", "\\xZ1", "\\x"}) {
        std::string out;
        EXPECT_FALSE(torvel::unescapeValue(bad, out)) << bad;
    }
    const TorvelRecord broken = TorvelLog::parseLine("time=1\tno equals sign\tprimary=\\q");
    EXPECT_FALSE(broken.whole);
}

TEST(TorvelRecordTest, EveryAwkwardByteComesBackUnchanged)
{
    ScratchRoot root;
    std::string awkward = "line one\nline two\r\n\ttabbed \\ back\\slash";
    // The explicit length 5 keeps the leading NUL and the four letters; building from the bare
    // literal would stop at the NUL and add nothing.
    awkward += std::string("\0zero", 5);
    awkward += "\xff\x7f\x01 end";
    Torvel(0x10, -1, 256, awkward, "N\tAME", awkward + awkward, std::string(1, '\0'));

    const std::string text = readFile(logPath(root));
    // The newlines inside the values must have been escaped, leaving only the one that ends the
    // record.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    const auto recs = TorvelLog::read(logPath(root));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].whole);
    EXPECT_EQ(recs[0].get("refCodeExt"), awkward);
    EXPECT_EQ(recs[0].get("eventName"), "N\tAME");
    EXPECT_EQ(recs[0].get("primary"), awkward + awkward);
    EXPECT_EQ(recs[0].get("secondary"), std::string(1, '\0'));
}

TEST(TorvelRecordTest, TwoProcessesWritingAtOnceLeaveWholeLines)
{
    ScratchRoot root;
    constexpr int PER_PROCESS = 1000;
    // Long records, so that unlocked or split writes would show.
    const std::string block(1200, 'x');
    std::vector<pid_t> kids;
    // The pipe is a starting gate: nothing is ever written to it, and each child blocks in read
    // until the last write end is closed.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    for (int k = 0; k < 2; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child that kept its own copy of the write end would hold the gate shut and never
            // see end of file.
            close(go[1]);
            char c;
            // The normal release is end of file, where read returns 0, so only a negative result
            // counts as failure.
            if (read(go[0], &c, 1) < 0)
                _exit(3);
            for (int i = 0; i < PER_PROCESS; ++i)
                Torvel(0x10, static_cast<int16_t>(i), 256, "r", "e", block, std::to_string(i));
            // The child's failure count lives in its own memory, so the exit status carries the
            // verdict to the parent. _exit also skips destructors and exit handlers, which keeps
            // the child from tearing down root or running on into the parent's tests.
            _exit(torvel::failedRecords() == 0 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    close(go[0]);
    close(go[1]); // both start now
    std::map<std::string, int> per_pid;
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_TRUE(waitChild(pid, status, 60000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
        // Seeding with zero makes a child that logged nothing still show up in the final check.
        per_pid[std::to_string(pid)] = 0;
    }
    const auto recs = TorvelLog::read(logPath(root));
    ASSERT_EQ(recs.size(), 2u * PER_PROCESS);
    for (const auto& r : recs) {
        ASSERT_TRUE(r.whole) << r.line.substr(0, 200);
        // Three leading fields (time, pid, class) plus the seven arguments.
        ASSERT_EQ(r.fields.size(), 10u);
        ASSERT_EQ(r.get("primary"), block);
        ++per_pid[r.get("pid")];
    }
    for (const auto& p : per_pid)
        EXPECT_EQ(p.second, PER_PROCESS) << "pid " << p.first;
}

TEST(TorvelRecordTest, UnwritableLogCostsOneLineOnStderrAndACount)
{
    ScratchRoot root;
    const std::string dir = root.at("/var/ufra/log");
    struct Case {
        const char* what;
        bool make_file; // a file where the directory should be, else none at all
    };
    for (const Case c : {Case{"no directory", false}, Case{"a file in its place", true}}) {
        std::filesystem::remove_all(dir);
        if (c.make_file) {
            ASSERT_TRUE(writeFile(dir, "not a directory\n"));
        }
        // The count runs on for the whole process, so each round checks the difference and not an
        // absolute value.
        const unsigned long before = torvel::failedRecords();
        std::string err;
        {
            FdCapture capture(STDERR_FILENO);
            ASSERT_TRUE(capture.ok());
            EXPECT_NO_THROW(Torvel(0x10, 1, 256, "r", "e", "p", "s"));
            err = capture.text();
        }
        EXPECT_EQ(torvel::failedRecords(), before + 1) << c.what;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("TorvelEvents.log"), std::string::npos) << err;
    }
    // The last round left a regular file at this path, and create_directories would fail on it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const unsigned long before = torvel::failedRecords();
    Torvel(0x10, 1, 256, "r", "e", "p", "s");
    EXPECT_EQ(torvel::failedRecords(), before);
    // Exactly one record shows that logging recovers once the directory is back, and that the
    // records which failed earlier were not kept and written later.
    EXPECT_EQ(TorvelLog::read(logPath(root)).size(), 1u);
}

TEST(TorvelRecordTest, TheLogIsCreatedWithMode0644WhateverTheUmask)
{
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        // The mode is settled when the file is created, so each umask needs a fresh root.
        ScratchRoot root;
        const mode_t old = umask(mask);
        Torvel(0x10, 1, 256, "", "", "", "");
        // The umask belongs to the whole process, so it is put back before any assertion can leave
        // the test.
        umask(old);
        struct stat st {};
        ASSERT_EQ(stat(logPath(root).c_str(), &st), 0);
        // Masking with 07777 drops the file type bits. A plain open asking for 0644 would end up
        // as 0600 under umask 077, and one asking for 0666 would stay 0666 under umask 0, so the
        // three masks catch both mistakes.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << mask;
    }
}

TEST(TorvelDumpTest, PrintsTheBlocksUnescapedAndIndented)
{
    ScratchRoot root;
    ScopedFakeClock clock(timeval{1183471509, 0});
    Torvel(0x10, -4095, 256, "(L1,P1)", "SW_DOWN", "refcodeExt_endptDevs=,\ncallHome=TRUE",
           "Original EventID=0xCB10E006\n,Original refcodeExt=X");
    const ProgramRun run =
        runProgram({std::string(QORN_BINARY_DIR) + "/platform/torvel/torvel_dump"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    // A value holding a newline moves below its key, each line indented by four spaces;
    // single-line values stay beside the key. The time and pid are those stored by this process
    // when it wrote the record, not those of the dump tool.
    EXPECT_EQ(run.out, "record 1\n"
                       "  time=2007-07-03T14:05:09.000000Z\n"
                       "  pid=" + std::to_string(getpid()) + "\n"
                       "  class=Torvel\n"
                       "  logType=0x10\n"
                       "  errorID=-4095\n"
                       "  logOption=256\n"
                       "  refCodeExt=(L1,P1)\n"
                       "  eventName=SW_DOWN\n"
                       "  primary:\n"
                       "    refcodeExt_endptDevs=,\n"
                       "    callHome=TRUE\n"
                       "  secondary:\n"
                       "    Original EventID=0xCB10E006\n"
                       "    ,Original refcodeExt=X\n");

    const ProgramRun missing = runProgram(
        {std::string(QORN_BINARY_DIR) + "/platform/torvel/torvel_dump", root.at("/nothing")});
    // Exit status 1 means the log could not be read; 2 below means too many arguments.
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
    const ProgramRun usage = runProgram(
        {std::string(QORN_BINARY_DIR) + "/platform/torvel/torvel_dump", "a", "b"});
    EXPECT_EQ(usage.exitCode(), 2);
}
