// The switch list from a canned listing program installed where the tool
// runs itself: its arguments, which lines count, the holes repeats leave,
// the 2048-entry bound, and the silent exit 4 when the program cannot be
// started. The installation root's path holds a blank, a quote and a ";",
// which a shell would take apart.

#include "SwitchList.h"
#include "vitalq_rig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace vitalqrig;

namespace {

class VitalqSwitchList : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vitalq sw'list;XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        parent = tmpl;
        const char* old = std::getenv("TMPDIR");
        had_tmpdir = old != nullptr;
        if (had_tmpdir)
            old_tmpdir = old;
        setenv("TMPDIR", parent.c_str(), 1);
        root.reset(new qorntest::ScratchRoot);
        program = root->at("/opt/ufra/bin/vitalq");
    }
    void TearDown() override
    {
        root.reset();
        if (had_tmpdir)
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (!HasFailure())
            std::filesystem::remove_all(parent);
    }

    // The canned listing: records its arguments, prints the listing file,
    // marks that it ran to its end, and exits with status.
    void installListing(const std::string& listing, int status = 0, mode_t mode = 0755)
    {
        ASSERT_TRUE(qorntest::writeFile(program + ".listing", listing));
        ASSERT_TRUE(qorntest::writeFile(program, "#!/bin/sh\n"
                                                 "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                                                 "cat \"$0.listing\"\n"
                                                 "echo done > \"$0.done\"\n"
                                                 "exit " + std::to_string(status) + "\n"));
        ASSERT_EQ(chmod(program.c_str(), mode), 0);
    }

    // "INDEX FRAME CAGE" lines up to the last entry that is not (0, 0).
    static std::string entries(const std::vector<int>& frames, const std::vector<int>& cages)
    {
        int last = static_cast<int>(frames.size()) - 1;
        while (last >= 0 && frames[last] == 0 && cages[last] == 0)
            --last;
        std::string s;
        for (int i = 0; i <= last; ++i)
            s += std::to_string(i) + " " + std::to_string(frames[i]) + " " + std::to_string(cages[i]) + "\n";
        return s;
    }

    std::string listing() const { return qorntest::readFile(std::string(QORN_FIXTURE_DIR) + "/vpd/switch_listing.txt"); }

    std::string parent, program, old_tmpdir;
    bool had_tmpdir = false;
    std::unique_ptr<qorntest::ScratchRoot> root;
};

TEST_F(VitalqSwitchList, ChassisOfTheNetworkAtSuccessiveIndexes)
{
    installListing(listing());
    std::vector<int> frames(SWITCH_LIST_SIZE, 77), cages(SWITCH_LIST_SIZE, 77);
    EXPECT_EQ(getSwitchList(1, frames.data(), cages.data()), 0);
    // (3,2) and (7,2) repeat: holes at 2 and 5; a stored (0,0) at 4; the
    // runs of blanks count as one; type "50" begins with 5. Riser, SMA and
    // BPA lines, other networks and types, the short line and the long
    // line's tail count for nothing.
    EXPECT_EQ(entries(frames, cages), "0 3 2\n1 7 2\n2 0 0\n3 8 3\n4 0 0\n5 0 0\n6 12 9\n7 13 1\n");
    EXPECT_EQ(qorntest::readFile(program + ".args"), "-y\nall\n");
    EXPECT_TRUE(qorntest::fileExists(program + ".done"));

    std::vector<int> f2(SWITCH_LIST_SIZE), c2(SWITCH_LIST_SIZE);
    getSwitchList(2, f2.data(), c2.data());
    EXPECT_EQ(entries(f2, c2), "0 4 1\n");
}

TEST_F(VitalqSwitchList, TextToolPrintsTheList)
{
    installListing(listing());
    ToolRun r = vpdText("switchlist 1");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "0 3 2\n1 7 2\n2 0 0\n3 8 3\n4 0 0\n5 0 0\n6 12 9\n7 13 1\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(VitalqSwitchList, NoLocationLinesOrAFailingProgramGiveWhatWasListed)
{
    std::vector<int> frames(SWITCH_LIST_SIZE, 5), cages(SWITCH_LIST_SIZE, 5);
    installListing("show chassis table:\nshow SMA table:\nshow BPA table:\n");
    getSwitchList(1, frames.data(), cages.data());
    EXPECT_EQ(entries(frames, cages), "");

    // The child's exit status is not examined.
    installListing("location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (F) \n", 3);
    getSwitchList(1, frames.data(), cages.data());
    EXPECT_EQ(entries(frames, cages), "0 3 2\n");
}

TEST_F(VitalqSwitchList, StopsStoringAt2048EntriesAndReadsToTheEnd)
{
    std::string text;
    const int lines = 2200; // more than a pipe holds
    for (int i = 0; i < lines; ++i)
        text += "location id:  nwk 1 type 5 frame " + std::to_string(1 + i / 200) + " cage " +
                std::to_string(1 + i % 200) + " chip 0 version 0 (F) \n";
    installListing(text);
    // Exactly the caller's 2048 entries: a write past them shows under ASan.
    std::vector<int> frames(SWITCH_LIST_SIZE), cages(SWITCH_LIST_SIZE);
    StreamCapture err(std::cerr);
    getSwitchList(1, frames.data(), cages.data());
    EXPECT_EQ(err.text(), "getSwitchList: more than 2048 chassis, the rest are ignored\n");
    EXPECT_EQ(frames[0], 1);
    EXPECT_EQ(cages[0], 1);
    EXPECT_EQ(frames[2047], 1 + 2047 / 200);
    EXPECT_EQ(cages[2047], 1 + 2047 % 200);
    EXPECT_TRUE(qorntest::fileExists(program + ".done"));
}

TEST_F(VitalqSwitchList, ProgramThatCannotBeStartedEndsTheProcessWithStatus4)
{
    ToolRun missing = vpdText("switchlist 1");
    EXPECT_EQ(missing.rc, 4);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "");

    installListing(listing(), 0, 0644);
    ToolRun not_executable = vpdText("switchlist 1");
    EXPECT_EQ(not_executable.rc, 4);
    EXPECT_EQ(not_executable.out, "");
    EXPECT_EQ(not_executable.err, "");
    EXPECT_FALSE(qorntest::fileExists(program + ".args"));
}

// The set of seen pairs leaves the arrays the pairwise scan after every line
// leaves: first occurrences in place, later copies as (0,0) holes.
TEST(VitalqSwitchListBuilder, SameArraysAsThePairwiseScan)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(0, 6);
    std::vector<int> frames(SWITCH_LIST_SIZE), cages(SWITCH_LIST_SIZE);
    std::vector<int> ref_f(SWITCH_LIST_SIZE, 0), ref_c(SWITCH_LIST_SIZE, 0);
    SwitchListBuilder list(frames.data(), cages.data());
    for (int n = 0; n < 300; ++n) {
        int f = small(rng), c = small(rng);
        ASSERT_TRUE(list.add(f, c));
        ref_f[n] = f;
        ref_c[n] = c;
        for (int i = 0; i <= n; ++i)
            for (int j = i + 1; j <= n; ++j)
                if (ref_f[i] == ref_f[j] && ref_c[i] == ref_c[j])
                    ref_f[j] = ref_c[j] = 0;
    }
    EXPECT_EQ(list.size(), 300);
    EXPECT_EQ(frames, ref_f);
    EXPECT_EQ(cages, ref_c);
}

TEST(VitalqSwitchListBuilder, LocationLines)
{
    const struct {
        const char* line;
        bool chassis;
        int frame, cage;
    } cases[] = {
        {"location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (F) ", true, 3, 2},
        {"location id:   nwk 1 type 5 frame 4 cage 255 chip 0 version 0 (F) ", true, 4, 255},
        // Only the dump's own location lines: not a timestamp or a field
        // that happens to begin with the word.
        {"locationXYZ a b 1 c 5 d 4 e 6", false, 0, 0},
        {"location x y 1 z 5 w 9 v 9", false, 0, 0},
        {"location id: x 1 type 5 frame 9 cage 9", false, 0, 0},
        {"location id: nwk 1 type 5 frame 9 box 9", false, 0, 0},
        {"location id:nwk 1 type 5 frame 9 cage 9", false, 0, 0},
        {"  location id: nwk 1 type 5 frame 3 cage 2", false, 0, 0},
        {"location id: nwk 1 type 5 frame 3 cage", false, 0, 0},
        {"location id: nwk 01 type 5 frame x cage -3", true, 0, -3},
        {"location id: nwk 1x type 5 frame 99999999999 cage 2", true, 2147483647, 2},
        {"locatio id: nwk 1 type 5 frame 3 cage 2", false, 0, 0},
        {"id: location nwk 1 type 5 frame 3 cage 2", false, 0, 0},
        {"location id: nwk 1 type 05 frame 3 cage 2", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        int frame = 0, cage = 0;
        EXPECT_EQ(chassisOfNetwork(c.line, 1, frame, cage), c.chassis) << c.line;
        if (c.chassis) {
            EXPECT_EQ(frame, c.frame) << c.line;
            EXPECT_EQ(cage, c.cage) << c.line;
        }
    }
}

} // namespace

// A chassis of network 2 whose timestamp reads like a location line of
// network 1: the network's VPD is what it was without it.
TEST(VitalqSwitchListTool, TimestampIsNoChassisLine)
{
    qorntest::VpdFiles db = qorntest::vpdToolDatabase();
    qorntest::VpdChassis odd;
    odd.loc = qorntest::vpdLocId(2, 5, 4, 4, 0);
    odd.sw = {"5183-QT2", "0000009"};
    odd.timestamp = "location x y 1 z 5 w 9 v 9";
    db.chassis += qorntest::vpdRecord(odd);
    ToolRoot t(db);
    const ToolRun r = t.run({"-y", "netvpd", "-n", "1"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, golden("netvpd_sw_3_2.golden") + golden("netvpd_sw_7_2.golden") +
                         golden("netvpd_bpa_3.golden") + golden("netvpd_bpa_7.golden"));
}
