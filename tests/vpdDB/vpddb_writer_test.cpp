// VPD database writer: storing records, fresh file sets, the trace file,
// and failures that must not lose data.

#include "FakeClock.h"
#include "Netns.h"
#include "ScratchRoot.h"
#include "VpdFixture.h"
#include "vpdDB.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace qorntest;

namespace {

std::string smaRec(unsigned frame, unsigned cage, unsigned chip, const char* se)
{
    VpdSma r;
    r.loc = vpdLocId(1, SMA, frame, cage, chip);
    r.cec = {"1234-AB1", se};
    return vpdRecord(r);
}

std::string bpaRec(unsigned frame, unsigned cage, unsigned chip, const char* se)
{
    VpdBpa r;
    r.loc = vpdLocId(1, BPA, frame, cage, chip);
    r.frame = {"1234-AB1", se};
    r.bpd2[2].pn = se;
    return vpdRecord(r);
}

std::string chassisRec(unsigned frame, unsigned cage, const char* se)
{
    VpdChassis r;
    r.loc = vpdLocId(1, CHASSIS, frame, cage, 0);
    r.sw = {"6193-120", se};
    r.risers[15].port2 = -2;
    return vpdRecord(r);
}

// putVPD takes the caller's image, whose first four bytes are its id.
int put(vpdDB& db, std::string image)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(&image[0]);
    uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return db.putVPD(loc_id_t(v), &image[0]);
}

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

FileId stdoutFile()
{
    struct stat st {};
    EXPECT_EQ(fstat(STDOUT_FILENO, &st), 0);
    return {st.st_dev, st.st_ino};
}

std::string traceFile(const ScratchRoot& root) { return root.path() + "/tmp/vpdDB.out"; }

TEST(VpdWriter, StoreReplacesByKeyOrAppends)
{
    ScratchRoot root;
    unsetenv("VPD_TRACE_ON");
    vpdDB db;
    const std::string sma = vpdSmaFile(root.path()), bpa = vpdBpaFile(root.path()),
                      chassis = vpdChassisFile(root.path());
    std::string a = smaRec(3, 2, 0, "000000A"), b = smaRec(3, 2, 1, "000000B");
    std::string p1 = bpaRec(1, 255, 0, "0000001"), p2 = bpaRec(1, 255, 5, "0000002");
    std::string c = chassisRec(3, 2, "AB12CD1");

    // Into an empty file: the only record.
    EXPECT_EQ(put(db, p1), 0);
    EXPECT_EQ(readFile(bpa), p1);
    EXPECT_EQ(put(db, c), 0);
    EXPECT_EQ(readFile(chassis), c);

    // BPA key is frame and cage: another chip replaces the record in place.
    EXPECT_EQ(put(db, p2), 0);
    EXPECT_EQ(readFile(bpa), p2);

    // SMA key includes the chip: a new chip at the same cage is appended.
    EXPECT_EQ(put(db, a), 0);
    EXPECT_EQ(put(db, b), 0);
    EXPECT_EQ(readFile(sma), a + b);

    // The same key twice: one record, holding the second.
    std::string a2 = smaRec(3, 2, 0, "000000Z");
    EXPECT_EQ(put(db, a2), 0);
    EXPECT_EQ(readFile(sma), a2 + b);

    // Unknown type: nothing written, 0.
    std::string isb = a;
    isb[0] = 0x12;
    EXPECT_EQ(put(db, isb), 0);
    EXPECT_STREQ(trace_msg, "unknow type, 2\n");
    EXPECT_EQ(readFile(sma), a2 + b);
    EXPECT_EQ(fileSize(bpa), 1716);
    EXPECT_EQ(fileSize(chassis), 2584);

    // A reader sees what was flushed.
    vpdDB reader(1);
    std::list<smaVPD> l;
    EXPECT_EQ(reader.getSMAvpd(3, 2, 1, l), 0);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(std::string(l.front().cec_mtms.se), "000000Z");
    chassisVPD got;
    EXPECT_EQ(reader.getSwitchvpd(3, 2, got), 0);
    loc_id_t n1, n2;
    int port1 = 0, port2 = 0;
    fru_stanza f;
    got.getRiserVPD(n1, port1, n2, port2, f, 15);
    EXPECT_EQ(port2, -2);
}

// A torn record left at the end (by a failed write) is overwritten, so the
// next record starts at a multiple of the record size.
TEST(VpdWriter, AppendGoesAfterTheLastWholeRecord)
{
    ScratchRoot root;
    unsetenv("VPD_TRACE_ON");
    vpdDB db;
    std::string a = smaRec(3, 2, 0, "000000A"), b = smaRec(3, 2, 1, "000000B");
    ASSERT_EQ(put(db, a), 0);
    {
        std::ofstream torn(vpdSmaFile(root.path()), std::ios::binary | std::ios::app);
        torn << std::string(60, 'x');
    }
    EXPECT_EQ(put(db, b), 0);
    EXPECT_EQ(readFile(vpdSmaFile(root.path())), a + b);

    // Less than one record: the file counts as empty and the record goes first.
    std::string p = bpaRec(1, 255, 0, "0000001");
    {
        std::ofstream torn(vpdBpaFile(root.path()), std::ios::binary | std::ios::app);
        torn << std::string(100, 'x');
    }
    EXPECT_EQ(put(db, p), 0);
    EXPECT_EQ(readFile(vpdBpaFile(root.path())), p);
}

TEST(VpdWriter, FreshFilesKeepThePreviousSetAsOld)
{
    ScratchRoot root;
    unsetenv("VPD_TRACE_ON");
    VpdFiles old{chassisRec(3, 2, "AB12CD1"), bpaRec(1, 255, 0, "0000001"), smaRec(3, 2, 0, "000000A")};
    ASSERT_TRUE(writeVpdFiles(root.path(), old));
    const std::string paths[] = {vpdChassisFile(root.path()), vpdBpaFile(root.path()),
                                 vpdSmaFile(root.path())};
    const std::string contents[] = {old.chassis, old.bpa, old.sma};
    FileId out = stdoutFile();
    {
        vpdDB first;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readFile(paths[i] + ".old"), contents[i]) << paths[i];
        EXPECT_TRUE(fileExists(paths[i]));
        EXPECT_EQ(fileSize(paths[i]), 0);
    }
    {
        vpdDB second;
        std::string rec = smaRec(3, 2, 0, "000000A");
        EXPECT_EQ(put(second, rec), 0);
    }
    for (const std::string& p : paths)
        EXPECT_EQ(fileSize(p + ".old"), 0) << p;
    EXPECT_EQ(fileSize(paths[2]), 172);

    // Without VPD_TRACE_ON: no trace file, standard output where it was.
    EXPECT_FALSE(vpd_trace_on);
    EXPECT_FALSE(fileExists(traceFile(root)));
    EXPECT_TRUE(stdoutFile() == out);
    EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFD), 0);
}

// A file whose rename fails is never truncated: the constructor throws 1
// before it opens anything for writing.
TEST(VpdWriter, FailedRenameKeepsTheDatabase)
{
    unsetenv("VPD_TRACE_ON");
    struct {
        const char* blocked; // the table whose ".old" name is a non-empty directory
        const char* msg;
        int renamed; // tables renamed before it
    } cases[] = {
        {"chassis", "Failed to rename the chassisTbl", 0},
        {"bpa", "Failed to rename the bpaTbl", 1},
        {"sma", "Failed to rename the smaTbl", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        ScratchRoot root;
        VpdFiles old{chassisRec(3, 2, "AB12CD1"), bpaRec(1, 255, 0, "0000001"),
                     smaRec(3, 2, 0, "000000A")};
        ASSERT_TRUE(writeVpdFiles(root.path(), old));
        const std::string paths[] = {vpdChassisFile(root.path()), vpdBpaFile(root.path()),
                                     vpdSmaFile(root.path())};
        const std::string contents[] = {old.chassis, old.bpa, old.sma};
        std::string blocked = root.path() + "/opt/ufra/data/" + c.blocked + "_vpd.db.old";
        std::filesystem::create_directories(blocked + "/keep");

        EXPECT_EQ(intThrownBy([] { vpdDB db; }), 1);
        EXPECT_STREQ(trace_msg, c.msg);
        for (int i = 0; i < 3; ++i) {
            if (i < c.renamed) {
                EXPECT_FALSE(fileExists(paths[i])) << paths[i];
                EXPECT_EQ(readFile(paths[i] + ".old"), contents[i]) << paths[i];
            } else {
                EXPECT_EQ(readFile(paths[i]), contents[i]) << paths[i];
            }
        }
    }
}

// A missing file needs no rename: the others move and all three start empty.
TEST(VpdWriter, MissingFileNeedsNoRename)
{
    ScratchRoot root;
    unsetenv("VPD_TRACE_ON");
    VpdFiles old{chassisRec(3, 2, "AB12CD1"), bpaRec(1, 255, 0, "0000001"), smaRec(3, 2, 0, "000000A")};
    ASSERT_TRUE(writeVpdFiles(root.path(), old));
    ASSERT_EQ(unlink(vpdBpaFile(root.path()).c_str()), 0);
    {
        vpdDB db;
    }
    EXPECT_FALSE(fileExists(vpdBpaFile(root.path()) + ".old"));
    EXPECT_EQ(readFile(vpdSmaFile(root.path()) + ".old"), old.sma);
    EXPECT_EQ(fileSize(vpdBpaFile(root.path())), 0);
}

// A file that cannot be created: the open message and the int 1.
TEST(VpdWriter, UncreatableFileThrows)
{
    ScratchRoot root;
    unsetenv("VPD_TRACE_ON");
    std::filesystem::remove_all(root.path() + "/opt/ufra/data");
    EXPECT_EQ(intThrownBy([] { vpdDB db; }), 1);
    EXPECT_STREQ(trace_msg, "Failed to open the chassisTbl");
}

TEST(VpdWriter, TraceLinesGoToTheTraceFile)
{
    ScratchRoot root;
    std::filesystem::create_directories(root.path() + "/tmp");
    ASSERT_TRUE(writeFile(traceFile(root), "an older run\n"));
    runInChild([&] {
        setenv("TZ", "UTC0", 1);
        tzset();
        umask(0);
        setenv("VPD_TRACE_ON", "", 1);
        ScopedFakeClock clock(timeval{1700000000, 250000}); // 11/14/23 22:13:20 UTC
        FileId before = stdoutFile();
        {
            vpdDB db;
            EXPECT_TRUE(vpd_trace_on);
            EXPECT_FALSE(stdoutFile() == before);
            std::string isb = smaRec(3, 2, 0, "000000A");
            isb[0] = 0x12;
            EXPECT_EQ(put(db, isb), 0);
            std::list<smaVPD> l;
            EXPECT_EQ(db.getSMAvpd(3, 2, 1, l), 4);
            clock.advance(std::chrono::seconds(3661));
            EXPECT_EQ(db.showVPD(static_cast<table_t>(9)), 0);
            EXPECT_EQ(db.showVPD(BPA_TABLE), 0);
        }
        // The destructor closed standard output, and with it the trace file.
        EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(readFile(traceFile(root)),
                  "11/14/23 22:13:20 unknow type, 2\n\n"
                  "11/14/23 22:13:20 The sma table is empty\n"
                  "11/14/23 23:14:21 unknown table name 9\n"
                  "show BPA table:\n"
                  "11/14/23 23:14:21 The bpa table is empty \n");
        struct stat st {};
        EXPECT_EQ(stat(traceFile(root).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    });
}

// Only a regular file becomes the trace file; otherwise tracing stays off
// and standard output stays where it was.
TEST(VpdWriter, TraceFileIsNeverALinkOrAFifo)
{
    ScratchRoot root;
    std::filesystem::create_directories(root.path() + "/tmp");
    std::string target = root.path() + "/precious";
    ASSERT_TRUE(writeFile(target, "keep me\n"));
    for (const char* kind : {"symlink", "fifo"}) {
        SCOPED_TRACE(kind);
        unlink(traceFile(root).c_str());
        if (std::strcmp(kind, "symlink") == 0)
            ASSERT_EQ(symlink(target.c_str(), traceFile(root).c_str()), 0);
        else
            ASSERT_EQ(mkfifo(traceFile(root).c_str(), 0666), 0);
        runInChild(
            [&] {
                setenv("VPD_TRACE_ON", "1", 1);
                FileId before = stdoutFile();
                {
                    vpdDB db;
                    EXPECT_FALSE(vpd_trace_on);
                    EXPECT_TRUE(stdoutFile() == before);
                }
                EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFD), 0);
            },
            20);
        EXPECT_EQ(readFile(target), "keep me\n");
    }
}

// A write the file system refuses: non-zero, the write message, and the
// next store still lands on a record boundary.
TEST(VpdWriter, FailedWriteIsReported)
{
    ScratchRoot root;
    runInChild([&] {
        unsetenv("VPD_TRACE_ON");
        signal(SIGXFSZ, SIG_IGN);
        vpdDB db;
        std::string a = smaRec(3, 2, 0, "000000A"), b = smaRec(3, 2, 1, "000000B");
        std::string c = chassisRec(3, 2, "AB12CD1");
        ASSERT_EQ(put(db, a), 0);

        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit tight = old;
        tight.rlim_cur = 172 + 40;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
        EXPECT_NE(put(db, b), 0);
        EXPECT_STREQ(trace_msg, "Failed to write to the smaTbl");
        EXPECT_NE(put(db, c), 0);
        EXPECT_STREQ(trace_msg, "Failed to write to the chassisTbl");
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

        EXPECT_EQ(put(db, b), 0);
        EXPECT_EQ(readFile(vpdSmaFile(root.path())), a + b);
        EXPECT_EQ(put(db, c), 0);
        EXPECT_EQ(readFile(vpdChassisFile(root.path())), c);
    });
}

} // namespace
