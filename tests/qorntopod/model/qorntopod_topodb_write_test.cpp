// How the topology database is replaced: mode 0644 whatever the umask, a
// reader that only ever sees whole files, the system calls in their order,
// and every failure (open, write, size limit, full disk, rename) leaving the
// previous database as it was.
#include "Netns.h"
#include "Proc.h"
#include "TopoDbRig.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using qorntest::fileExists;
using qorntest::readFile;
using qorntest::TopoDbRig;
using qorntest::TopoFixture;
using qorntest::withoutTimeLine;

// A path that cannot be examined gives 0, so a missing file fails a comparison with 0644 instead
// of passing unnoticed. The mask drops the file type bits: a regular file's 0100644 comes back as
// 0644, with setuid, setgid and sticky bits still visible.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The umask belongs to the whole process, so it has to be put back even when an ASSERT leaves the
// test early; the destructor does that. umask() hands back the previous value as it sets the new
// one, which is how old is filled.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t m) : old(umask(m)) {}
    ~ScopedUmask() { umask(old); }

private:
    mode_t old;
};

// The hook is a plain function pointer and cannot capture, so its error and its call count live
// here. Each case must set both before it installs failingRename, or the count of the case before
// would carry over.
int rename_errno = 0;
int rename_calls = 0;

int failingRename(const char*, const char*)
{
    ++rename_calls;
    errno = rename_errno;
    return -1;
}

// In a private mount namespace, so mounts vanish with the test's child.
bool enterMountNs()
{
    // Unsharing alone is not enough: where "/" is a shared mount, a mount made here would still
    // propagate back to the parent namespace. Marking the whole tree private stops that. Both
    // calls need privileges, so callers assert the result inside the runInNetns child.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A generated model whose file is larger than bytes.
void bigModel(TopoModel& m, int ports_per_switch)
{
    // The number of switches is fixed, so ports_per_switch alone sets the size. Callers pass 48 to
    // outgrow the old file by more than 4096 bytes and 240 to outgrow a 64k tmpfs.
    qorntest::TopoGenParams p;
    p.switches = 2;
    p.ports_per_switch = ports_per_switch;
    TopoFixture::generate(m, p);
}

TEST(TopoDbWrite, Mode0644UnderUmaskZero)
{
    TopoDbRig r;
    TopoFixture::full(r.m);
    // With the mask at 0 nothing trims the requested modes, so the 0666 file below really is 0666
    // and the final 0644 can only be the writer's doing. Under a usual mask of 022 both would come
    // out as 0644 and prove nothing.
    ScopedUmask mask(0);
    // A temporary file an older writer left world-writable.
    const int fd = open(r.tmp().c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(modeOf(r.tmp()), 0666u);

    // The mode given to open() counts only when the file is created, so this write, which finds a
    // 0666 file in place, tests something other than the second one, which starts with no
    // temporary file.
    ASSERT_EQ(r.write(), 0);
    EXPECT_EQ(modeOf(r.db()), 0644u);
    EXPECT_FALSE(fileExists(r.tmp()));
    ASSERT_EQ(r.write(), 0);
    EXPECT_EQ(modeOf(r.db()), 0644u);
}

// Each section's trace line carries the section as the file holds it, byte
// for byte, after its count; two rewrites (the second in the kept buffer)
// write the same file and the same lines.
TEST(TopoDbWrite, SectionTracesHoldTheSectionsAsWritten)
{
    TopoDbRig r;
    TopoFixture::full(r.m);
    const struct {
        const char* name;
        const char* count;
    } sections[] = {{"ClusterNetwork", "lines"}, {"KELMs", "lines"},    {"Chassis", "lines"},
                    {"Frus", "dev-lines"},      {"LPAR", "dev-lines"}, {"Nodes", "lines"},
                    {"Ports", "lines"}};
    std::string first_db;
    for (int round = 0; round < 2; ++round) {
        // The trace grows across rounds. Cutting it here keeps round two from being satisfied by
        // the lines of round one.
        const size_t mark = r.traceText().size();
        ASSERT_EQ(r.write(), 0);
        const std::string db = r.dbText();
        const std::string trace = r.traceText().substr(mark);
        if (round == 0)
            first_db = withoutTimeLine(db);
        else
            EXPECT_EQ(withoutTimeLine(db), first_db);
        for (const auto& sec : sections) {
            SCOPED_TRACE(sec.name);
            // The newlines on both sides make this match a whole header line, not the same word
            // inside a record.
            const std::string head = std::string("\n") + sec.name + ":\n";
            const size_t at = db.find(head);
            ASSERT_NE(at, std::string::npos);
            const size_t body = at + head.size();
            // The search starts on the header's own newline, so an empty section is found too: the
            // match is then at body - 1 and the text has length 0. For a filled section, end + 1
            // keeps the newline of the last record.
            const size_t end = db.find("\n\n", body - 1);
            ASSERT_NE(end, std::string::npos);
            const std::string text = db.substr(body, end + 1 - body);
            const std::string label = std::string("dbText TopoDb.cpp:");
            const std::string want = std::string(sec.name) + ": " + sec.count + "=";
            const size_t line = trace.find(want);
            ASSERT_NE(line, std::string::npos);
            const size_t after = trace.find("  ", line + want.size());
            ASSERT_NE(after, std::string::npos);
            // The extra character is the newline the trace adds after the section, whose own last
            // newline is already part of text.
            EXPECT_EQ(trace.substr(after + 2, text.size() + 1), text + "\n");
            EXPECT_NE(trace.rfind(label, line), std::string::npos);
        }
    }
}

TEST(TopoDbWrite, OpenFailuresKeepTheOldFile)
{
    TopoDbRig r;
    TopoFixture::full(r.m);
    ASSERT_EQ(r.write(), 0);
    const std::string old = r.dbText();
    const std::string failed = "Failed opening output topo file=" + r.tmp() + ".\n";

    // A temporary path that cannot be opened for writing.
    ASSERT_EQ(mkdir(r.tmp().c_str(), 0755), 0);
    // A different model makes the next check meaningful: had the failed call replaced the file
    // after all, its text would no longer equal old.
    TopoFixture::lookups(r.m);
    EXPECT_EQ(r.write(), -1);
    EXPECT_EQ(r.dbText(), old);
    EXPECT_NE(r.traceText().find(failed), std::string::npos);
    // First and last match being the same means there is one such line, the one from the
    // successful write at the start.
    EXPECT_EQ(r.traceText().find("move file="), r.traceText().rfind("move file="))
        << "no rename after the failure";
    rmdir(r.tmp().c_str());
    EXPECT_EQ(r.write(), 0) << "the next call tries again";
    EXPECT_NE(r.dbText(), old);

    // No directory: nothing is created.
    std::filesystem::remove_all(r.root.at("/opt/ufra/data/qorn"));
    // The same message is already in the trace from the first failure, so the search below must
    // begin after it.
    const size_t before = r.traceText().size();
    EXPECT_EQ(r.write(), -1);
    EXPECT_NE(r.traceText().find(failed, before), std::string::npos);
    EXPECT_FALSE(fileExists(r.root.at("/opt/ufra/data/qorn")));
}

TEST(TopoDbWrite, RenameFailures)
{
    struct Case {
        int err;
        int tries;
    };
    // EBUSY is taken as passing and tried three times; EACCES ends the attempt at once.
    for (const Case& c : {Case{EBUSY, 3}, Case{EACCES, 1}}) {
        TopoDbRig r;
        TopoFixture::full(r.m);
        ASSERT_EQ(r.write(), 0);
        const std::string old = r.dbText();

        TopoFixture::lookups(r.m);
        rename_errno = c.err;
        rename_calls = 0;
        TopoModelTestAccess::setRename(r.m, failingRename);
        const size_t before = r.traceText().size();
        EXPECT_EQ(r.write(), -1) << c.err;
        EXPECT_EQ(rename_calls, c.tries);
        EXPECT_EQ(r.dbText(), old);
        const std::string t = r.traceText().substr(before);
        // Checks presence and absence together. For EACCES, tries is 1, so the line with try=0
        // must be there and those with try=1 and try=2 must not.
        for (int i = 0; i < 3; ++i) {
            const std::string line = "move file=" + r.tmp() + " to=" + r.db() +
                                     " (try=" + std::to_string(i) + "). rc=-1 errno=" +
                                     std::to_string(c.err) + " errstr=" + std::strerror(c.err) +
                                     "\n";
            EXPECT_EQ(t.find(line) != std::string::npos, i < c.tries) << line;
        }
        // EBUSY waits a second after every try, the last one too.
        const std::vector<std::chrono::microseconds> pauses = r.clock.pauses();
        EXPECT_EQ(pauses.size(), c.err == EBUSY ? 3u : 0u);
        for (auto p : pauses)
            EXPECT_EQ(p, std::chrono::seconds(1));

        // The new text waits in the temporary file.
        const std::string waiting = readFile(r.tmp());
        TopoModelTestAccess::setRename(r.m, ::rename);
        ASSERT_EQ(r.write(), 0);
        EXPECT_EQ(withoutTimeLine(waiting), withoutTimeLine(r.dbText()));
    }
}

// A mount point cannot be renamed over: a real EBUSY on every try.
TEST(TopoDbWrite, RenameOverAMountPoint)
{
    qorntest::runInNetns([] {
        ASSERT_TRUE(enterMountNs()) << std::strerror(errno);
        TopoDbRig r;
        TopoFixture::full(r.m);
        ASSERT_EQ(r.write(), 0);
        const std::string old = r.dbText();
        // Any file will do as the source of the bind mount; its text differs from the database so
        // the two cannot be confused.
        const std::string over = r.root.at("/var/ufra/qorn/over");
        ASSERT_TRUE(qorntest::writeFile(over, "over\n"));
        ASSERT_EQ(mount(over.c_str(), r.db().c_str(), nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        TopoFixture::lookups(r.m);
        EXPECT_EQ(r.write(), -1);
        EXPECT_EQ(r.clock.pauses().size(), 3u);
        EXPECT_NE(r.traceText().find("(try=2). rc=-1 errno=16 "), std::string::npos);
        // While the bind mount stands, the database path shows the text of the other file. It has
        // to go before the old database can be read.
        umount(r.db().c_str());
        EXPECT_EQ(r.dbText(), old);
        // A failed rename leaves the complete temporary file behind, unlike a failed write, after
        // which it is removed.
        EXPECT_TRUE(fileExists(r.tmp()));
    });
}

// A write cut short by the size limit: the old database stays, the cut file
// goes. The trace goes to a pipe, which the limit does not reach.
TEST(TopoDbWrite, FileSizeLimitKeepsTheOldFile)
{
    qorntest::runInNetns([] {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // Nothing reads the pipe until the end of the test, so the trace of all three writes must
        // fit in it. With a small pipe the writer would block for good.
        fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        TopoDbRig r("/proc/self/fd/" + std::to_string(fds[1]));
        TopoFixture::full(r.m);
        ASSERT_EQ(r.write(), 0);
        const std::string old = r.dbText();
        bigModel(r.m, 48);

        // By default SIGXFSZ kills the process. Ignored, it lets write() fail with EFBIG, the
        // error the writer is expected to handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Room for the old file's size and a little more, but not for the big model; the size
        // check after the last write confirms that. Only the soft limit is lowered, so it can be
        // raised again without privileges.
        small.rlim_cur = old.size() + 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked later, so that the limit is lifted before anything else
        // writes to a file.
        const int rc = r.write();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

        EXPECT_EQ(rc, -1);
        EXPECT_EQ(r.dbText(), old);
        EXPECT_FALSE(fileExists(r.tmp()));
        EXPECT_EQ(r.write(), 0) << "with room again";
        EXPECT_GT(r.dbText().size(), small.rlim_cur);

        // This process still holds the write end, so a blocking read on the drained pipe would
        // wait instead of reporting the end. Non-blocking, it returns -1 and the loop stops.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string t;
        char buf[65536];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            t.append(buf, static_cast<size_t>(n));
        // The kernel accepts bytes up to the limit and refuses the rest, so the count reported is
        // exactly the soft limit.
        EXPECT_NE(t.find("ERROR: write of file=" + r.tmp() + " failed after " +
                         std::to_string(small.rlim_cur) + " of "),
                  std::string::npos)
            << t.substr(0, 2000);
        EXPECT_NE(t.find(" errno=27 errstr=" + std::string(std::strerror(EFBIG))),
                  std::string::npos);
    });
}

TEST(TopoDbWrite, FullDiskKeepsTheOldFile)
{
    qorntest::runInNetns([] {
        ASSERT_TRUE(enterMountNs()) << std::strerror(errno);
        TopoDbRig r;
        const std::string dir = r.root.at("/opt/ufra/data/qorn");
        // Mounted before the first write, so that the old database and the temporary file share
        // the small space, and the rename stays within one filesystem.
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0)
            << std::strerror(errno);
        TopoFixture::full(r.m);
        ASSERT_EQ(r.write(), 0);
        const std::string old = r.dbText();
        bigModel(r.m, 240);

        EXPECT_EQ(r.write(), -1);
        EXPECT_EQ(r.dbText(), old);
        EXPECT_FALSE(fileExists(r.tmp()));
        const std::string t = r.traceText();
        EXPECT_NE(t.find("ERROR: write of file=" + r.tmp() + " failed after "), std::string::npos);
        EXPECT_NE(t.find(" errno=28 errstr=" + std::string(std::strerror(ENOSPC))),
                  std::string::npos);
        // The single line belongs to the first, successful write.
        EXPECT_EQ(t.find("move file="), t.rfind("move file=")) << "no rename after the failure";

        // A remount changes the size and keeps the contents, so the old database is still there to
        // be replaced.
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, "size=4m,mode=0755"), 0)
            << std::strerror(errno);
        EXPECT_EQ(r.write(), 0) << "with room again";
        // A file above 64 KiB could not have fitted before, so the earlier failure was due to the
        // space and not to the model.
        EXPECT_GT(r.dbText().size(), 64u * 1024u);
        umount(dir.c_str());
    });
}

// A reader looping over the file while it is rewritten 1000 times from two
// alternating models only ever sees one of the two whole texts. On a tmpfs,
// so that the 2000 fsyncs cost nothing; the rename is the same.
TEST(TopoDbWrite, ReadersSeeWholeFiles)
{
    qorntest::runInNetns([] {
        ASSERT_TRUE(enterMountNs()) << std::strerror(errno);
        TopoDbRig r;
        const std::string dir = r.root.at("/opt/ufra/data/qorn");
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m,mode=0755"), 0)
            << std::strerror(errno);
        // Both models write to the same path: the text read through r after the write by other is
        // that of other.
        TopoModel other(&r.trace);
        TopoFixture::full(r.m);
        TopoFixture::lookups(other);
        ASSERT_EQ(r.write(), 0);
        const std::string a = withoutTimeLine(r.dbText());
        ASSERT_EQ(qorntest::quietly([&] { return other.writeTopoDB(TopoModel::TABLE_PORT); }), 0);
        const std::string b = withoutTimeLine(r.dbText());
        // If the two texts were equal, the reader could not tell one model's file from the
        // other's.
        ASSERT_NE(a, b);

        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        std::atomic<int> torn{0};
        // A plain string is enough: only the reader thread writes it, and the main thread looks at
        // it after join().
        std::string first_torn;
        const std::string path = r.db();
        std::thread reader([&] {
            while (!done.load()) {
                const std::string seen = withoutTimeLine(readFile(path));
                // torn is raised only when the text matches neither model, and the old value 0
                // picks the first such text for the failure message.
                if (seen != a && seen != b && torn++ == 0)
                    first_torn = seen;
                ++reads;
            }
        });
        // Let the reader start before the first rewrite (bounded).
        for (int i = 0; i < 2000 && reads.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        int failures = 0;
        int reads_during = 0;
        {
            qorntest::QuietStdout quiet;
            // Reads made before the rewrites prove nothing, so they are subtracted; the test
            // demands at least one read while the file was being replaced.
            const int before = reads.load();
            // Even rounds write the first model and odd rounds the other. The last round is 999,
            // so the file must end up as b. Failures are counted and checked after the loop, once
            // stdout is back.
            for (int i = 0; i < 1000; ++i)
                failures += (i % 2 == 0 ? r.m : other).writeTopoDB(TopoModel::TABLE_PORT) != 0;
            reads_during = reads.load() - before;
        }
        done = true;
        reader.join();
        EXPECT_EQ(failures, 0);
        EXPECT_GT(reads_during, 0);
        EXPECT_EQ(torn.load(), 0) << first_torn.substr(0, 500);
        EXPECT_EQ(withoutTimeLine(r.dbText()), b);
        umount(dir.c_str());
    });
}

// ---- The fixture tool -------------------------------------------------------------------

std::string toolPath() { return std::string(QORN_BINARY_DIR) + "/tests/tools/topodb_fixture"; }

// Unset, empty, "false" and "0" mean no CI; any other value, such as "true" or "1", means CI. The
// comparison is case-sensitive, so "False" counts as CI.
bool inCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

TEST(TopoDbTool, WritesTheFullFixtureAndSaysWhere)
{
    qorntest::ScratchRoot root;
    int status = -1;
    // With umask 0 in the shell, the 0644 checked below must come from the tool itself. Starting
    // in "/" shows that it does not depend on the working directory.
    const std::string out = qorntest::runCommand(
        "umask 0 && cd / && " + toolPath() + " --fixture full", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string db = root.at("/opt/ufra/data/qorn/TopoDB");
    const std::string text = readFile(db);
    EXPECT_EQ(out, db + " " + std::to_string(text.size()) + " bytes, 8 nodes, 8 ports\n");
    EXPECT_EQ(modeOf(db), 0644u);

    const std::vector<std::string> lines = qorntest::splitLines(text);
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0].size(), TopoModel::TIME_LINE_LENGTH);
    EXPECT_EQ(lines[0].rfind("KELM Time: ", 0), 0u);
    // The label "KELM Time: " takes 11 characters and a time such as 13:05:09:07/04/2006 takes 19,
    // so from column 30 on there may be only padding.
    EXPECT_EQ(lines[0].find_first_not_of(' ', 30), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "ServiceNetwork:");
    EXPECT_EQ(lines[3].rfind("Suffix: ", 0), 0u);
    // Each search starts at the header found before it, so the loop checks the order as well as
    // the presence. After a missing header at is npos, and the remaining searches fail too.
    size_t at = 0;
    for (const char* h : {"\nClusterNetwork:\n", "\nKELMs:\n", "\nChassis:\n", "\nFrus:\n",
                          "\nLPAR:\n", "\nNodes:\n", "\nPorts:\n"}) {
        const size_t next = text.find(h, at);
        EXPECT_NE(next, std::string::npos) << h;
        at = next;
    }
}

// strace names the calls in order: the temporary file opened for writing with
// 0644, the writes, its fsync and close, the rename, the directory's fsync.
TEST(TopoDbTool, SystemCallsInOrder)
{
    qorntest::ScratchRoot root;
    const std::string log = root.at("/var/ufra/qorn/strace.out");
    int status = -1;
    // The leak checker of a sanitizer build cannot work under ptrace.
    const std::string out = qorntest::runCommand(
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -s 64 -o " + log +
            " -e trace=open,openat,creat,write,fsync,fdatasync,close,rename,renameat,renameat2 " +
            toolPath() + " --fixture full 2>&1",
        &status);
    // On a developer's machine ptrace may be forbidden or strace absent, so the test is skipped
    // there. In CI the same condition is a failure, so the check cannot silently drop out.
    if (status != 0 && !inCi())
        GTEST_SKIP() << "strace cannot run here: " << out;
    ASSERT_EQ(status, 0) << out;

    const std::string tmp = root.at("/opt/ufra/data/qorn/TopoDB.tmp");
    const std::string db = root.at("/opt/ufra/data/qorn/TopoDB");
    const std::string dir = root.at("/opt/ufra/data/qorn/");
    // Each step: the text a line must hold; "FD" stands for the descriptor
    // the step before the writes opened, "DIR" for the directory's.
    enum Step { OPEN, WRITES, CLOSE, RENAME, DIR_OPEN, DIR_FSYNC, DONE };
    // The step moves only forward, one expected call at a time. A call that is missing or comes
    // too early leaves it short of DONE, which the check after the loop reports.
    Step step = OPEN;
    std::string fd, dfd;
    long long written = 0;
    // The last " = " is taken because the quoted data of a write may hold one as well. A line
    // ending in " = 5" gives "5"; a failed call gives "-1" and the error text, which matches
    // neither "0" nor a descriptor.
    auto result = [](const std::string& line) {
        const size_t eq = line.rfind(" = ");
        return eq == std::string::npos ? std::string() : line.substr(eq + 3);
    };
    for (const std::string& raw : qorntest::splitLines(readFile(log))) {
        // Without the pid: strace pads it to a fixed width, so skip every blank after it.
        const size_t pid_end = raw.find(' ');
        // In "1234  close(5) = 0" the first blank is at 4 and the call starts at 6. A line without
        // a blank is kept whole.
        const size_t call = pid_end == std::string::npos ? 0 : raw.find_first_not_of(' ', pid_end);
        const std::string line = call == std::string::npos ? std::string() : raw.substr(call);
        switch (step) {
        case OPEN:
            // The closing quote belongs to the match, so other paths that merely begin the same
            // way do not count.
            if (line.find("\"" + tmp + "\"") != std::string::npos) {
                EXPECT_NE(line.find("O_WRONLY|O_CREAT|O_TRUNC"), std::string::npos) << line;
                EXPECT_NE(line.find(", 0644) = "), std::string::npos) << line;
                fd = result(line);
                step = WRITES;
            }
            break;
        case WRITES:
            if (line.rfind("write(" + fd + ",", 0) == 0) {
                // Adds what the kernel accepted, not what was asked for, so short writes still sum
                // up to the true length.
                written += std::atoll(result(line).c_str());
            } else if (line.rfind("fsync(" + fd + ")", 0) == 0) {
                EXPECT_GT(written, 0);
                EXPECT_EQ(result(line), "0");
                step = CLOSE;
            } else if (line.find("(" + fd + ")") != std::string::npos ||
                       line.find("(" + fd + ",") != std::string::npos) {
                // Any other traced call on the descriptor, such as an early close, would mean that
                // the data was not yet on disk when the file was given up.
                ADD_FAILURE() << "before fsync: " << line;
            }
            break;
        case CLOSE:
            if (line.rfind("close(" + fd + ")", 0) == 0) {
                EXPECT_EQ(result(line), "0");
                step = RENAME;
            }
            break;
        case RENAME:
            // The prefix covers rename, renameat and renameat2, since which of them appears
            // depends on the C library and the platform.
            if (line.rfind("rename", 0) == 0) {
                EXPECT_NE(line.find("\"" + tmp + "\""), std::string::npos) << line;
                EXPECT_NE(line.find("\"" + db + "\""), std::string::npos) << line;
                EXPECT_EQ(result(line), "0");
                step = DIR_OPEN;
            } else if (line.find("\"" + db + "\"") != std::string::npos) {
                // Touching the final path earlier would expose readers to an unfinished file. The
                // temporary path does not match here, because its closing quote comes after
                // ".tmp".
                ADD_FAILURE() << "before the rename: " << line;
            }
            break;
        case DIR_OPEN:
            if (line.find("\"" + dir + "\"") != std::string::npos) {
                EXPECT_NE(line.find("O_DIRECTORY"), std::string::npos) << line;
                // Descriptor numbers are reused, so the directory may well get the number the
                // temporary file had. It is therefore taken afresh from this line.
                dfd = result(line);
                step = DIR_FSYNC;
            }
            break;
        case DIR_FSYNC:
            // The fsync of the file covers its data but not its name; syncing the directory is
            // what makes the rename last through a crash.
            if (line.rfind("fsync(" + dfd + ")", 0) == 0) {
                EXPECT_EQ(result(line), "0");
                step = DONE;
            }
            break;
        case DONE:
            break;
        }
    }
    EXPECT_EQ(step, DONE) << readFile(log).substr(0, 4000);
    // Equal totals show that the whole database came through the writes seen before the fsync,
    // with nothing added later.
    EXPECT_EQ(written, static_cast<long long>(readFile(db).size()));
}

} // namespace
