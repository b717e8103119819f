// How putVPD goes on when its scan of a record file cannot read: the
// message names the file, the scan ends as at the end of the file and the
// record is appended; nothing stored before is lost.

#include "io_fail_shim.h"

#include "Netns.h"
#include "ScratchRoot.h"
#include "VpdFixture.h"
#include "vpdDB.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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
    r.sw = {"4567-GH4", se};
    return vpdRecord(r);
}

// putVPD takes the caller's image, whose first four bytes are its id.
int put(vpdDB& db, std::string image)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(&image[0]);
    uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return db.putVPD(loc_id_t(v), &image[0]);
}

} // namespace

TEST(VpdFatalPaths, AReadErrorInTheScanIsReportedAndTheRecordAppended)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> file;
        std::string first, second; // second: the same key as first
        const char* line;
    };
    const Case cases[] = {
        {"sma", vpdSmaFile, smaRec(3, 2, 0, "000000A"), smaRec(3, 2, 0, "000000B"),
         "Failed to read the smaTbl"},
        {"bpa", vpdBpaFile, bpaRec(3, 2, 0, "000000A"), bpaRec(3, 2, 0, "000000B"),
         "Failed to read the bpaTbl"},
        {"chassis", vpdChassisFile, chassisRec(3, 2, "AB12CD1"), chassisRec(3, 2, "AB12CD2"),
         "Failed to read the chassisTbl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        runInChild([&] {
            unsetenv("VPD_TRACE_ON");
            vpdDB db;
            ASSERT_EQ(put(db, c.first), 0);
            iofail::armRead(c.file(root.path()));
            // The scan cannot see the stored record: no replacement, an
            // append, and the failure is not reported as success.
            EXPECT_NE(put(db, c.second), 0);
            const int failed = iofail::failed_reads.load();
            iofail::disarm();
            EXPECT_GE(failed, 1);
            EXPECT_STREQ(trace_msg, c.line);
            EXPECT_EQ(readFile(c.file(root.path())), c.first + c.second);
            // Readable again: the next store replaces the matching record.
            EXPECT_EQ(put(db, c.second), 0);
            EXPECT_EQ(readFile(c.file(root.path())), c.second + c.second);
        });
    }
}
