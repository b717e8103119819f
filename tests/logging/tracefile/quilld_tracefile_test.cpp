// The trace-logging daemon's trace file, through the real files of a scratch
// installation root and the fake clock: header and mode at every open, file
// switches, rotation to ".old", a file removed or replaced under the writer,
// stream states, names refused, records lost while no file opens, debug
// output, and the verify-mode reader.

#include "FakeClock.h"
#include "ScratchRoot.h"
#include "Scribo.h"
#include "TraceFileName.h"
#include "TraceLine.h"
#include "TraceMgr.h"
#include "TraceMgrTestAccess.h"
#include "UfraPath.h"

#include "quilld_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using qorntest::fileExists;
using qorntest::fileSize;
using qorntest::readFile;
using qorntest::writeFile;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using quilldfixture::HEADER;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask 07777 keeps
// the permission bits with setuid, setgid and sticky, and drops the file type. A missing path
// gives 0, the same answer as a file with no permission bits at all.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Looks at the object itself without following a link or opening it, so asking about a FIFO cannot
// block. The type is a field of several bits and not a flag, hence the comparison under S_IFMT. A
// missing path is of no type and gives false.
bool isA(const std::string& path, mode_t type)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Takes the fixture's record and replaces only the message text, so two records of one test differ
// in nothing else and a line in the file can be told by its message.
trace_rec_t recordSaying(const std::string& msg)
{
    trace_rec_t r = quilldfixture::traceRecord();
    setTraceText(r.tracerec.trace_msg, msg.c_str());
    return r;
}

// The manager is one object for the whole process and would carry its open stream, limit and
// current name from one test into the next. It is therefore reset on both sides of each test. The
// members below are built before SetUp and destroyed after TearDown, so both resets happen while
// the scratch root and the fake clock are in place.
class QuilldTraceFile : public testing::Test {
protected:
    void SetUp() override { TraceMgrTestAccess::reset(); }
    void TearDown() override { TraceMgrTestAccess::reset(); }

    // Maps a name in the installation's log directory to its real place under the scratch root.
    // The name is joined on as it stands, so "../x.txt" keeps its dots.
    std::string log(const std::string& name) const { return root.at("/var/ufra/log/" + name); }
    // The file that the manager opens at first use, and where records with an empty file name go
    // until a switch.
    std::string defaultFile() const { return log("nmtrace.txt"); }

    // Writes one record and returns its line as the file must show it (the
    // log time is taken after any open, and nothing pauses after it).
    std::string write(const std::string& file, const std::string& msg)
    {
        // The record is built once and used for both the file and the expected line, so the two
        // can differ only in the formatting and the log time.
        const trace_rec_t r = recordSaying(msg);
        TraceMgr::instance()->writeTrace(file, r);
        // The clock is read after the write because an open pauses and the pause moves the fake
        // clock. With a start of 1700000000.5, a first write that opens the file carries the log
        // time 1700000001.5. A time read before the call would be one second short.
        return formatTraceLine(r.tracerec, r.trace_type, clock.now());
    }

    qorntest::ScratchRoot root;
    // A fixed start with a fraction of half a second, so log times are the same in every run and
    // the microseconds in a line are not zero.
    qorntest::ScopedFakeClock clock{timeval{1700000000, 500000}};
};

// The first call of instance() does the open: it creates the file, writes the header, sets the
// mode and pauses once. No record is written here, so the file must hold the header and nothing
// more.
TEST_F(QuilldTraceFile, FirstUseOpensTheDefaultFileWithHeaderAndMode)
{
    EXPECT_EQ(Scribo::instance(), Scribo::instance());
    // An empty name is what the client side reports, and an empty name in a write means the file
    // now open.
    EXPECT_EQ(Scribo::instance()->getTraceFileName(), "");

    const mode_t old_mask = umask(077); // the mode must not depend on it
    TraceMgr* mgr = TraceMgr::instance();
    // The mask belongs to the whole process, so it is put back before anything else creates a
    // file. With 077 in force a plain create with 0644 would end as 0600, and the mode check below
    // would show it.
    umask(old_mask);
    EXPECT_EQ(mgr, TraceMgr::instance());
    EXPECT_EQ(readFile(defaultFile()), HEADER);
    EXPECT_EQ(modeOf(defaultFile()), 0644u);
    // One pause for several calls of instance(): later calls return the same object without
    // opening again.
    EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::microseconds>{1s}));

    // The limit has a value from the start, and counts as set only once set.
    EXPECT_FALSE(mgr->isByteLimitSet());
    // The value before any call of setByteLimit, while isByteLimitSet() still says false. The two
    // answers are separate, so a caller can tell this default from a limit someone chose.
    EXPECT_EQ(mgr->getByteLimit(), 6000000);
    mgr->setByteLimit(1000);
    EXPECT_TRUE(mgr->isByteLimitSet());
    EXPECT_EQ(mgr->getByteLimit(), 1000);
}

// A file left by an earlier run is continued and not truncated. The header goes in at the point of
// the open, so it stands between the old text and the first new record.
TEST_F(QuilldTraceFile, TheHeaderIsWrittenAlsoWhenAppending)
{
    // Must come before the first use of the manager, because that use opens the file.
    ASSERT_TRUE(writeFile(defaultFile(), "earlier\n"));
    const std::string line = write("", "one");
    EXPECT_EQ(readFile(defaultFile()), "earlier\n" + HEADER + line);
}

// Covers the three ways a record can name its file: a new name, the name already open, and an
// empty one. Only the first leads to an open, which the output text, the headers and the pauses
// each show in their own way.
TEST_F(QuilldTraceFile, FileSwitchesOpenOnlyForANewName)
{
    TraceMgr::instance();
    const std::string b = log("other.txt");
    // Capturing starts after the first use, so the text of that open is not counted with the
    // switch.
    CaptureStdout();
    const std::string one = write(b, "one");
    const std::string two = write(b, "two");
    // An empty name means the current file and not the default one, so this record follows the
    // other two into other.txt.
    const std::string three = write("", "three");
    // The text appears once for three writes. A reopen for the second or third would print it
    // again.
    EXPECT_EQ(GetCapturedStdout(), "before calling openTraceFile \n");

    EXPECT_EQ(readFile(defaultFile()), HEADER) << "the default file keeps its header only";
    EXPECT_EQ(readFile(b), HEADER + one + two + three);
    EXPECT_EQ(modeOf(b), 0644u);
    // Every open waits one second: the first use and the switch.
    EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::microseconds>{1s, 1s}));

    // Naming the default file outright after the switch is a new name again, so it is opened once
    // more. It had only its header, and the append adds a second one before the record.
    const std::string four = write(defaultFile(), "four");
    EXPECT_EQ(readFile(defaultFile()), HEADER + HEADER + four);
}

// The rotation condition is size >= limit. Both sides of the edge are tried with the real size of
// a file that holds the header and one record.
TEST_F(QuilldTraceFile, CheckLogRotatesAtTheLimitNotBelow)
{
    for (const bool at_limit : {true, false}) {
        SCOPED_TRACE(at_limit ? "size equal to the limit" : "one byte below the limit");
        // Both passes begin alike: no open stream, no limit from the pass before, no current file,
        // and an old saved file whose text shows whether it was replaced.
        TraceMgrTestAccess::reset();
        std::remove(defaultFile().c_str());
        ASSERT_TRUE(writeFile(defaultFile() + ".old", "stale\n"));
        const std::string first = write("", "first");
        // The size is read from the disk, so the first record must already have been written out
        // and not be waiting in the stream's buffer.
        const long size = fileSize(defaultFile());
        TraceMgr* mgr = TraceMgr::instance();
        // If the file has 300 bytes, a limit of 300 rotates it and a limit of 301 leaves it alone.
        mgr->setByteLimit(static_cast<int>(at_limit ? size : size + 1));

        CaptureStdout();
        // The result is 0 with and without a rotation, so it tells success and not whether a file
        // was moved. The output and the files have to show that.
        EXPECT_EQ(mgr->checkLog(), 0);
        const std::string out = GetCapturedStdout();
        // Written after the check to prove that the stream still works and to show which file it
        // now leads to.
        const std::string next = write("", "next");
        if (at_limit) {
            EXPECT_EQ(out, "In checkLog, before printHeader\n");
            // The saved file holds the old contents in place of "stale": a rotation keeps one
            // earlier file and overwrites the one before.
            EXPECT_EQ(readFile(defaultFile() + ".old"), HEADER + first);
            EXPECT_EQ(readFile(defaultFile()), HEADER + next);
            EXPECT_EQ(modeOf(defaultFile()), 0644u);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(readFile(defaultFile() + ".old"), "stale\n");
            EXPECT_EQ(readFile(defaultFile()), HEADER + first + next);
        }
    }
}

// The check works on the file the manager has open now. If it kept to the default name after a
// switch, it would move nmtrace.txt and leave the growing file where it is.
TEST_F(QuilldTraceFile, RotationAfterASwitchMovesTheNewFile)
{
    const std::string b = log("other.txt");
    const std::string line = write(b, "to b");
    // With a limit of 1 the header alone is over it, so the next check must rotate.
    TraceMgr::instance()->setByteLimit(1);
    EXPECT_EQ(TraceMgr::instance()->checkLog(), 0);
    EXPECT_EQ(readFile(b + ".old"), HEADER + line);
    EXPECT_EQ(readFile(b), HEADER);
    // The default file was left at the switch and keeps the header of its first open.
    EXPECT_EQ(readFile(defaultFile()), HEADER);
    EXPECT_FALSE(fileExists(defaultFile() + ".old"));
}

// A file removed or replaced under the writer is started again (with a
// header); nothing is moved, and the records go on into the file by name.
TEST_F(QuilldTraceFile, FileRemovedOrReplacedIsOpenedAgain)
{
    write("", "before");
    TraceMgr* mgr = TraceMgr::instance();
    // The limit is low enough that the size check alone would ask for a rotation. The missing
    // ".old" files below thus show that the lost or changed name is noticed first.
    mgr->setByteLimit(1);

    // The writer's descriptor still leads to the removed file. Without the reopen, records would
    // go on into a file that no longer has a name.
    ASSERT_EQ(unlink(defaultFile().c_str()), 0);
    EXPECT_EQ(mgr->checkLog(), 0);
    EXPECT_FALSE(fileExists(defaultFile() + ".old"));
    const std::string after_removal = write("", "after removal");
    EXPECT_EQ(readFile(defaultFile()), HEADER + after_removal);

    const std::string other = log("replacement");
    ASSERT_TRUE(writeFile(other, "replacing\n"));
    // The rename puts another file under the same name in one step. The path exists throughout, so
    // a check that only asks whether the name is there would notice nothing.
    ASSERT_EQ(rename(other.c_str(), defaultFile().c_str()), 0);
    EXPECT_EQ(mgr->checkLog(), 0);
    EXPECT_FALSE(fileExists(defaultFile() + ".old"));
    const std::string after_replace = write("", "after replacement");
    // The reopen appends: the replacement's own text stays, then come the header and the record.
    EXPECT_EQ(readFile(defaultFile()), "replacing\n" + HEADER + after_replace);
    EXPECT_EQ(clock.pauses().size(), 3u) << "each reopen goes through the open with its pause";
}

// The two calls treat a broken stream differently. flushTrace() only reports it, while checkLog()
// reports it, prints the reason and clears the state. The flush must therefore be tried first, for
// after the check there is nothing left to report.
TEST_F(QuilldTraceFile, StreamStatesAtFlushAndCheck)
{
    TraceMgr* mgr = TraceMgr::instance();
    TraceMgrTestAccess::setStreamState(*mgr, std::ios::failbit);
    EXPECT_EQ(mgr->flushTrace(), -1);
    EXPECT_EQ(TraceMgrTestAccess::streamState(*mgr), std::ios::failbit) << "flush leaves the state";

    CaptureStderr();
    EXPECT_EQ(mgr->checkLog(), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "CheckLog: trace file is not good for i/o\nCheckLog: fail bit is on.\n");
    EXPECT_EQ(TraceMgrTestAccess::streamState(*mgr), std::ios::goodbit) << "check clears it";
    // With the state cleared, the same stream can be flushed again.
    EXPECT_EQ(mgr->flushTrace(), 0);

    // fail() of a standard stream is also true when only the bad bit is set. The exact text shows
    // that the report tells the two bits apart.
    TraceMgrTestAccess::setStreamState(*mgr, std::ios::badbit);
    CaptureStderr();
    EXPECT_EQ(mgr->checkLog(), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "CheckLog: trace file is not good for i/o\nCheckLog: bad bit is on.\n");
}

// A rotation that cannot move the file must not cost records. The check returns -1, but the file
// is opened again and the writer continues in it.
TEST_F(QuilldTraceFile, FailedRenameStillReopensWithAHeader)
{
    const std::string first = write("", "first");
    // A directory in the way of the ".old" name cannot be replaced.
    ASSERT_EQ(mkdir((defaultFile() + ".old").c_str(), 0755), 0);
    // With a file inside, the directory is not empty, so it could not be removed as an empty one
    // either. The same file later shows that the failed rotation left the contents alone.
    ASSERT_TRUE(writeFile(defaultFile() + ".old/keep", "x"));
    TraceMgr* mgr = TraceMgr::instance();
    mgr->setByteLimit(1);

    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(mgr->checkLog(), -1);
    // Captured only to keep it out of the test's output. This test makes no demand on the text.
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(),
              "rename(" + defaultFile() + ") to .old failed, errno: 21 - Is a directory\n");
    const std::string next = write("", "next");
    // The file was not moved, so the reopen appends to it: first record, second header, next
    // record.
    EXPECT_EQ(readFile(defaultFile()), HEADER + first + HEADER + next);
    EXPECT_EQ(readFile(defaultFile() + ".old/keep"), "x");
}

// A name from a record is used only for a plain file directly in the log
// directory; otherwise nothing is opened, created or changed, and the record
// goes to the current file.
TEST_F(QuilldTraceFile, NamesOutsideTheLogDirectoryOrNotPlainFilesAreRefused)
{
    const std::string outside = root.at("/var/ufra/outside.txt");
    // Each row makes its own object in prepare, because the object has to be made after the
    // manager's reset, and looks at it again in check after the refused write.
    struct Case {
        const char* what;
        std::function<std::string()> prepare; // returns the name
        std::function<void()> check;          // nothing was touched
    };
    struct stat passwd_before {};
    ASSERT_EQ(stat("/etc/passwd", &passwd_before), 0);
    // Both the text and the mode are compared. An open that went through the link could change the
    // mode to 0644 even if no record was written.
    auto outsideUntouched = [&] {
        EXPECT_EQ(readFile(outside), "outside\n");
        EXPECT_EQ(modeOf(outside), 0600u);
    };
    // Removing the file first gives the hard-link row a new file of its own, whatever the
    // symbolic-link row left. The mode 0600 differs from the 0644 of a trace file, so a change of
    // mode would be seen.
    auto makeOutside = [&] {
        std::remove(outside.c_str());
        ASSERT_TRUE(writeFile(outside, "outside\n"));
        ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
    };
    const std::vector<Case> cases = {
        {"a system file", [] { return std::string("/etc/passwd"); },
         [&] {
             // Size and modification time would show an append, the mode a chmod. The time is
             // compared down to the nanosecond because the whole test may run within one second.
             struct stat st {};
             ASSERT_EQ(stat("/etc/passwd", &st), 0);
             EXPECT_EQ(st.st_size, passwd_before.st_size);
             EXPECT_EQ(st.st_mode, passwd_before.st_mode);
             EXPECT_EQ(st.st_mtim.tv_sec, passwd_before.st_mtim.tv_sec);
             EXPECT_EQ(st.st_mtim.tv_nsec, passwd_before.st_mtim.tv_nsec);
         }},
        {"a way up out of the directory", [&] { return log("../x.txt"); },
         [&] { EXPECT_FALSE(fileExists(root.at("/var/ufra/x.txt"))); }},
        {"a subdirectory",
         [&] {
             mkdir(log("sub").c_str(), 0755);
             return log("sub/x.txt");
         },
         [&] { EXPECT_FALSE(fileExists(log("sub/x.txt"))); }},
        {"a symbolic link",
         [&] {
             makeOutside();
             // The name has the right shape and the right directory. Only a look at the object,
             // without following it, shows that it is a link.
             EXPECT_EQ(symlink(outside.c_str(), log("link.txt").c_str()), 0);
             return log("link.txt");
         },
         outsideUntouched},
        {"a hard link",
         [&] {
             makeOutside();
             // A hard link is a regular file by type. The link count of two is what sets it apart
             // from a plain trace file.
             EXPECT_EQ(link(outside.c_str(), log("hard.txt").c_str()), 0);
             return log("hard.txt");
         },
         outsideUntouched},
        {"a FIFO",
         [&] {
             // No one reads this FIFO, so a blocking open for writing would hang the test instead
             // of failing it.
             EXPECT_EQ(mkfifo(log("fifo.txt").c_str(), 0600), 0);
             return log("fifo.txt");
         },
         [&] {
             EXPECT_TRUE(isA(log("fifo.txt"), S_IFIFO));
             EXPECT_EQ(modeOf(log("fifo.txt")), 0600u);
         }},
        {"a directory",
         [&] {
             // The name ends in ".txt" and passes the check of its shape, so it is the type of the
             // object that has to lead to the refusal.
             EXPECT_EQ(mkdir(log("dir.txt").c_str(), 0700), 0);
             return log("dir.txt");
         },
         [&] {
             EXPECT_TRUE(isA(log("dir.txt"), S_IFDIR));
             EXPECT_EQ(modeOf(log("dir.txt")), 0700u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceMgrTestAccess::reset();
        std::remove(defaultFile().c_str());
        const std::string name = c.prepare();
        // The clock keeps its list of pauses over all rows, so each row counts from its own start.
        const size_t pauses = clock.pauses().size();
        // Opens the default file before capturing begins. Anything printed from here on belongs to
        // the refused name.
        TraceMgr::instance();

        CaptureStderr();
        CaptureStdout();
        const std::string line = write(name, "refused");
        const std::string out = GetCapturedStdout();
        // The message carries the name as it was given, and it appears once for one refused
        // record.
        EXPECT_EQ(GetCapturedStderr(), "ERROR. trace file name refused: " + name + "\n");
        EXPECT_EQ(out, "") << "no open was started";
        // A refused name does not lose the record. It goes to the file that was open before, with
        // no second header, since nothing was reopened.
        EXPECT_EQ(readFile(defaultFile()), HEADER + line);
        EXPECT_EQ(clock.pauses().size(), pauses + 1) << "only the first use opened a file";
        c.check();
    }
}

TEST_F(QuilldTraceFile, NameCheckTable)
{
    struct Case {
        // A std::string and not a C string, because the last row holds a zero byte inside the
        // name. A C string would end there and test the name before it.
        std::string name;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {ufraPath("/var/ufra/log/QornEventLog.txt"), true},
        {ufraPath("/var/ufra/log/nmtrace.txt"), true},
        {ufraPath("/var/ufra/log/not-there-yet.txt"), true},
        {ufraPath("/var/ufra/log/Switch_2-b.v1.txt"), true},
        // Only the trace files' own name shape: never the debug log, the
        // event log, a saved file or another file of the directory.
        {ufraPath("/var/ufra/log/not-there-yet"), false},
        {ufraPath("/var/ufra/log/.hidden"), false},
        {ufraPath("/var/ufra/log/.hidden.txt"), false},
        {ufraPath("/var/ufra/log/.txt"), false},
        {ufraPath("/var/ufra/log/quilld.debug.log"), false},
        {ufraPath("/var/ufra/log/quilld.debug.log.old"), false},
        {ufraPath("/var/ufra/log/TorvelEvents.log"), false},
        {ufraPath("/var/ufra/log/QornEventLog.txt.old"), false},
        {ufraPath("/var/ufra/log/karsh.calls"), false},
        {ufraPath("/var/ufra/log/a b.txt"), false},
        {ufraPath("/var/ufra/log/a\nb.txt"), false},
        {ufraPath("/var/ufra/log/x.TXT"), false},
        {"", false},
        {"nmtrace.txt", false},
        {"/var/ufra/log/nmtrace.txt", false}, // not resolved through the root
        {ufraPath("/var/ufra/log"), false},
        {ufraPath("/var/ufra/log/"), false},
        {ufraPath("/var/ufra/log/."), false},
        {ufraPath("/var/ufra/log/.."), false},
        {ufraPath("/var/ufra/log//x"), false},
        {ufraPath("/var/ufra/log/../log/x"), false},
        {ufraPath("/var/ufra/logs/x"), false},
        {ufraPath("/var/ufra/lo/x"), false},
        {ufraPath("/var/ufra/log/x") + std::string(1, '\0') + "y", false},
    };
    // No file of the table is created here, so the allowed rows show that a name may be used
    // before its file exists.
    for (const Case& c : cases)
        EXPECT_EQ(traceFileNameAllowed(c.name), c.allowed) << "\"" << c.name << "\"";
}

// The open itself refuses what slips in between the check and the open: it
// follows no link, does not block on a FIFO, and hands back only a regular
// file with one link.
TEST_F(QuilldTraceFile, OpenRefusesWhatIsNotAPlainFile)
{
    // The names below have no ".txt" and would fail the check of the name's shape. The open is
    // called directly, so each refusal comes from the kind of object found.
    const std::string outside = root.at("/var/ufra/outside.txt");
    ASSERT_TRUE(writeFile(outside, "outside\n"));
    ASSERT_EQ(symlink(outside.c_str(), log("link").c_str()), 0);
    ASSERT_EQ(link(outside.c_str(), log("hard").c_str()), 0);
    ASSERT_EQ(mkfifo(log("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(log("read-fifo").c_str(), 0600), 0);
    // Opening for reading with O_NONBLOCK succeeds at once without a writer. With this reader in
    // place a non-blocking open for writing succeeds too, so the FIFO must be refused by the look
    // at the opened object and not by the open call.
    const int reader = open(log("read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(mkdir(log("dir").c_str(), 0700), 0);
    struct Case {
        std::string name;
        int err;
    };
    // ELOOP comes from not following the link and ENXIO from a FIFO with no reader. EISDIR comes
    // from opening a directory for writing. The other two pass the open call and are refused
    // afterwards, EMLINK for the second link and EINVAL for the type.
    const std::vector<Case> cases = {
        {log("link"), ELOOP},       {log("hard"), EMLINK},   {log("fifo"), ENXIO},
        {log("read-fifo"), EINVAL}, {log("dir"), EISDIR},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so a number left by the row before cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(openTraceFileFd(c.name), -1) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
    }
    // Only now, since the reader has to stay open while "read-fifo" is tried. Closed earlier, that
    // row would give ENXIO.
    close(reader);
    EXPECT_EQ(readFile(outside), "outside\n");

    const int fd = openTraceFileFd(log("new.txt"));
    ASSERT_GE(fd, 0);
    // O_NONBLOCK serves only to get past a FIFO at the open and is off again on the descriptor
    // handed back. O_APPEND stays, so each write goes to the end of the file as it is then.
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND | O_NONBLOCK), O_WRONLY | O_APPEND);
    // The descriptor is closed on exec, so a program started by the daemon does not inherit the
    // trace file.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

// While the file cannot be opened, records are counted, the open is tried
// again at most once a minute, and the count is reported once it opens.
TEST_F(QuilldTraceFile, RecordsLostWhileTheFileCannotBeOpenedAreCounted)
{
    // rmdir needs an empty directory, which holds here because the manager has not been used yet.
    ASSERT_EQ(rmdir(root.at("/var/ufra/log").c_str()), 0);
    CaptureStderr();
    // The failed open does not keep instance() from returning the manager. It exists without an
    // open file and takes records from then on.
    TraceMgr::instance();
    EXPECT_EQ(GetCapturedStderr(), "Error opening log file " + defaultFile() +
                                       ", errno 2 - No such file or directory\n"
                                       "caught exception opening trace file\n");
    EXPECT_FALSE(TraceMgrTestAccess::fileOpen(*TraceMgr::instance()));

    CaptureStderr();
    write("", "lost 1");
    write("", "lost 2");
    clock.advance(58s); // 59 s after the failed open
    write("", "lost 3");
    EXPECT_EQ(GetCapturedStderr(), "") << "no open tried before the minute is up";
    // The one pause is that of the failed first open, which waits as a successful one does. It
    // also explains the times: 1 s of pause and 58 s of advance make 59.
    EXPECT_EQ(clock.pauses().size(), 1u);

    ASSERT_EQ(mkdir(root.at("/var/ufra/log").c_str(), 0755), 0);
    // Brings the distance from the failed open to exactly 60 s, the first moment at which a write
    // tries again.
    clock.advance(1s);
    CaptureStderr();
    const std::string kept = write("", "kept");
    // The count covers the three records before the open. The record that triggers the retry is
    // written and not counted, and the report comes once for the whole gap.
    EXPECT_EQ(GetCapturedStderr(), "ERROR. 3 trace records lost while " + defaultFile() +
                                       " could not be opened\n");
    EXPECT_EQ(readFile(defaultFile()), HEADER + kept);
    EXPECT_EQ(clock.pauses().size(), 2u);
}

TEST_F(QuilldTraceFile, DebugOutputOnlyWhileTheFlagIsOn)
{
    TraceMgr* mgr = TraceMgr::instance();
    // Set after the first use, so the text captured below is that of one write into a file already
    // open.
    mgr->setTraceDebug(true);
    CaptureStdout();
    write("", "loud");
    const std::string out = GetCapturedStdout();
    // Pieces and not the whole output, so lines between them may change. The values are those of
    // the fixture's record, apart from the message text.
    const std::vector<std::string> parts = {
        "Start writeTrace. filename\n",
        "TraceMgr - detail: warning\n",
        " *** writing to trace file : " + defaultFile() + " *** \n",
        " *** printing out str now *** 1700000000.123 ",
        "tmp_loc.uid                  = 103\n",
        "buf.tracerec.trace_msg       = loud\n",
        "buf.tracerec.data_len        = 5\n",
    };
    for (const std::string& part : parts)
        EXPECT_NE(out.find(part), std::string::npos) << part;

    // Switching the flag off must silence the same manager again, which a fresh one would not
    // prove.
    mgr->setTraceDebug(false);
    CaptureStdout();
    write("", "quiet");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(QuilldTraceFile, VerifyModeFromTheMasterConfiguration)
{
    const std::string config = root.at(TraceMgr::VERIFY_CONFIG);
    // The configuration's directory is made here, since writing the file does not do it.
    std::filesystem::create_directories(config.substr(0, config.rfind('/')));
    struct Case {
        const char* text; // nullptr: no file
        int result;
    };
    // The rows show a scan of the whole file in which the last line with a known value wins: Yes
    // then No gives 0. A line with no value or an unknown one changes nothing, so Yes then Maybe
    // stays 1. The comparison respects case, and a value needs only to begin with Yes.
    const std::vector<Case> cases = {
        {nullptr, 0},
        {"VerifyMode=Yes\n", 1},
        {"VerifyMode=No\n", 0},
        {"10.0.0.1\nnone\nVerifyMode=Yes\n", 1},
        {"VerifyMode=Yes\nVerifyMode=No\n", 0},
        {"VerifyMode=No\nVerifyMode=Yes", 1},
        {"VerifyMode=Yes\nVerifyMode\n", 1},
        {"VerifyMode=Yes\nVerifyMode=Maybe\n", 1},
        {"VerifyModeOn=Yes\n", 1}, // the first ten characters decide
        {"verifymode=Yes\n", 0},
        {"VerifyMode=Yesterday\n", 1},
    };
    TraceMgr* mgr = TraceMgr::instance();
    for (const Case& c : cases) {
        // Removed before each row, so the row without a file does not find the text of another.
        // One manager serves all rows, so a result kept from an earlier call would show as a wrong
        // answer.
        std::remove(config.c_str());
        if (c.text != nullptr) {
            ASSERT_TRUE(writeFile(config, c.text));
        }
        EXPECT_EQ(mgr->checkVerifyMode(), c.result) << (c.text ? c.text : "(no file)");
    }
}

} // namespace
