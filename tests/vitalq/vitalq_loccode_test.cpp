// Location codes over the text fixture database: the code builder for
// switch boards, SMA adapters and unit ids in both unit forms, the cage
// translation of both frame models, riser numbers, and the silent exit 3
// when the database cannot be opened.

#include "LocCode.h"
#include "VpdRecords.h"
#include "vitalq_rig.h"

#include <unistd.h>

#include <string>

using namespace vitalqrig;

namespace {

// Checks location codes by calling the routines in the test's own process against a fixture
// database. A LocCase row holds one location id with port and format, the expected code, and the
// settings in force during the call, where -1 stands for a setting not given. createLocCode
// depends on those global settings besides its arguments, so they are put in place before it runs.
// A database that cannot be opened ends the process, so that case goes through the text tool as a
// child.
struct LocCase {
    const char* what;
    unsigned type, frame, cage, chip;
    int port, format;
    const char* code;
    int frame_setting = -1, cage_setting = -1, chip_setting = -1;
};

TEST(VitalqLocCode, CodesOfSwitchBoardsAdaptersAndUnits)
{
    FixtureRoot fx;
    // The first row traced: frame 3 translates cage 2 to 5, giving U3.5, and riser 4 is printed
    // one higher, as C5. Ports 0 to 3 go two to a riser, so port 2 moves on to C6 and port 1 is
    // jack T2. Format 100 names the unit by frame and cage, 101 by its MTMS. A riser or jack that
    // cannot be worked out loses its digits but keeps its letter.
    const LocCase cases[] = {
        {"NSB chip 1 port 0: riser 4, jack 1", NSB, 3, 2, 1, 0, 100, "U3.5-P1-C5-T1"},
        {"port 2: the next riser, jack 1", NSB, 3, 2, 1, 2, 100, "U3.5-P1-C6-T1"},
        {"ISB chip 4 port 3: riser 15, jack 2", ISB, 3, 2, 4, 3, 100, "U3.5-P1-C16-T2"},
        {"port 1: jack 2", NSB, 3, 2, 1, 1, 100, "U3.5-P1-C5-T2"},
        {"port 5: no jack", NSB, 3, 2, 1, 5, 100, "U3.5-P1-C5-T"},
        {"port -1: no jack", NSB, 3, 2, 3, -1, 100, "U3.5-P1-C1-T"},
        {"no chassis there", NSB, 3, 9, 1, 0, 100, "U####.###.#######-P1-C#-T#"},
        {"no chassis, MTMS form", ISB, 3, 9, 1, 0, 101, "U####.###.#######-P1-C#-T#"},
        {"frame 0 cage 0 with a chassis", NSB, 0, 0, 1, 0, 100, ""},
        {"MTMS form: the fifth character as a point", NSB, 3, 2, 1, 0, 101, "U5183.QT2.0000001-P1-C5-T1"},
        {"another form: an empty unit", NSB, 3, 2, 1, 0, 7, "U-P1-C5-T1"},
        {"J57 frame: cage 2 is 1", NSB, 7, 2, 0, 0, 100, "U7.1-P1-C9-T1"},
        {"chip 9: no riser, whatever the port", NSB, 3, 2, 9, 0, 100, "U3.5-P1-C-T1"},
        {"chip 15, port 3: still no riser", ISB, 3, 2, 15, 3, 101, "U5183.QT2.0000001-P1-C-T2"},
        {"SMA chip 5 on 22K", SMA, 3, 2, 5, 0, 100, "U3.5-P1-H1-Q2"},
        {"SMA chip 5 on J57: no port digit", SMA, 7, 2, 5, 0, 100, "U7.1-P1-H1-Q"},
        {"SMA chip 1 on J57", SMA, 7, 5, 1, -1, 101, "U1234-AB1.0000002-P1-H1-Q2"},
        {"SMA without records, MTMS form", SMA, 3, 6, 2, 0, 101, "U.-P1-H4-Q3"},
        {"SMA MTMS form keeps the server's dash", SMA, 3, 4, 7, 0, 101, "U1234-AB1.0000001-P1-H4-Q2"},
        {"SMA chip 9: neither digit", SMA, 3, 4, 9, 0, 101, "U1234-AB1.0000001-P1-H-Q"},
        {"SMA on a frame of another model", SMA, 5, 2, 0, 0, 100, "U5.-1-P1-H1-Q"},
        {"SMA on a frame without BPA", SMA, 9, 1, 0, 0, 100, "U9.-1-P1-H1-Q"},
        {"unit id, frame and cage settings only", 15, 3, 2, 15, -1, 100, "U3.5", 3, 2},
        {"unit id, MTMS form: no unit MTMS", 15, 3, 2, 15, -1, 101, "U", 3, 2},
        {"unit id with the chip setting", 15, 3, 2, 15, -1, 100, "error", 3, 2, 1},
        {"unit id with a port", 15, 3, 2, 15, 0, 100, "error", 3, 2},
        {"unit id without the cage setting", 15, 3, 2, 15, -1, 100, "error", 3},
        {"BPA id", BPA, 3, 255, 0, -1, 100, "U3.-1", 3, 255},
    };
    const int fds = qorntest::countOpenFds(getpid());
    auto runAll = [&](const char* how) {
        SCOPED_TRACE(how);
        for (const LocCase& c : cases) {
            SCOPED_TRACE(c.what);
            // Some rows share an id and differ in settings alone: the unit id gives U3.5 with
            // frame and cage set, but "error" once the chip is set too. A setting carried over
            // from an earlier row would change the result.
            resetVitalqSettings();
            VitalqSettings& s = vitalqSettings();
            s.frame = c.frame_setting;
            s.cage = c.cage_setting;
            s.chip = c.chip_setting;
            EXPECT_EQ(createLocCode(loc_id_t(1, c.type, c.frame, c.cage, c.chip), c.port, c.format), c.code);
        }
    };
    runAll("a database per call");
    // Every call released the database it opened.
    EXPECT_EQ(qorntest::countOpenFds(getpid()), fds);
    {
        // One database for all calls, and codes built before given again.
        const SharedLocDatabase shared;
        runAll("one shared database");
        runAll("one shared database, again");
    }
    EXPECT_EQ(qorntest::countOpenFds(getpid()), fds);
    // Afterwards each call reads the files again.
    ASSERT_TRUE(qorntest::writeVpdFiles(fx.root.path(), qorntest::VpdFiles{}));
    resetVitalqSettings();
    EXPECT_EQ(createLocCode(loc_id_t(1, NSB, 3, 2, 1), 0, 100), "U####.###.#######-P1-C#-T#");
}

TEST(VitalqLocCode, CageTranslationOfBothModels)
{
    FixtureRoot fx;
    // Indexed by logical cage. Two logical cages can share one position here, as 2 and 6 both give
    // 5.
    const int m22k[] = {18, 9, 5, 1, 13, 1, 5, 9, 13, 19};
    const int mj57[] = {-1, 1,  1,  5,  6,  9,  10, 13, 14, 19, 20, 23, 24, 27, 28, 31,
                        32, 1,  -1, 5,  -1, 9,  -1, 13, -1, 19, -1, 23, -1, 27, -1, 3};
    auto physical = [](int frame, int logical) {
        // The starting value is no real position, so a call that leaves p untouched is noticed. A
        // cage without a translation still returns 0 and reports -1 through p.
        int p = 12345;
        EXPECT_EQ(cageTranslation(frame, logical, p), 0);
        return p;
    };
    for (int c = 0; c < 10; ++c)
        EXPECT_EQ(physical(3, c), m22k[c]) << "22K logical " << c;
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(physical(7, c), mj57[c]) << "J57 logical " << c;
    const struct {
        int frame, logical;
    } outside[] = {{3, 10}, {3, -1}, {3, 32}, {7, 32}, {7, -1}, {5, 2}, {9, 2}, {-1, 2}, {3, 255}};
    for (const auto& o : outside)
        EXPECT_EQ(physical(o.frame, o.logical), -1) << "frame " << o.frame << " logical " << o.logical;
    EXPECT_EQ(physical(7, 18), -1);
}

TEST(VitalqLocCode, RiserNumbers)
{
    // Riser numbers run from 1 to 16; outside that range the text is empty.
    const struct {
        int num;
        const char* text;
    } cases[] = {{0, ""}, {1, "1"}, {9, "9"}, {10, "10"}, {16, "16"}, {17, ""}, {-1, ""}, {-16, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(riseritoa(c.num), c.text) << c.num;
}

// Through the text tool: the routines end the process themselves.
TEST(VitalqLocCode, MissingDatabaseEndsTheProcessWithStatus3)
{
    FixtureRoot fx;
    ASSERT_EQ(unlink(qorntest::vpdSmaFile(fx.root.path()).c_str()), 0);
    // One missing table stops switch board codes and cage translation as well as adapter codes.
    for (const char* args : {"loc 1 0 3 2 1 0 100", "loc 1 1 3 2 1 0 101", "cage 3 2"}) {
        SCOPED_TRACE(args);
        ToolRun r = vpdText(args);
        EXPECT_EQ(r.rc, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // The riser command needs no database, so it works under the same incomplete root.
    ToolRun ok = vpdText("riser 16");
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.out, "16\n");
}

TEST(VitalqLocCode, TextToolPrintsTheCode)
{
    FixtureRoot fx;
    // The words follow the order of the loc_id_t arguments, then port and format. In the later
    // runs -f, -c and -i supply the frame, cage and chip settings, and adding -i 1 turns U3.5 into
    // "error".
    ToolRun r = vpdText("loc 0 0 3 2 1 0 100");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "U3.5-P1-C5-T1\n");
    r = vpdText("-f 3 -c 2 loc 0 15 3 2 15 -1 100");
    EXPECT_EQ(r.out, "U3.5\n");
    r = vpdText("-f 3 -c 2 -i 1 loc 0 15 3 2 15 -1 100");
    EXPECT_EQ(r.out, "error\n");
}

} // namespace
