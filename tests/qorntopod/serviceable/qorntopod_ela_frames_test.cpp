// Error-log frame numbers: the numbering rule over a model, and the numbers
// the boxes keep while explore replies rebuild them again and again, as the
// database shows them.

#include "qorntopod_explore_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace exptest;

namespace {

struct Box {
    const char* loc;
    uint16_t frame;
    uint16_t ela;
};

std::vector<uint16_t> frames(const TopoModel& m)
{
    std::vector<uint16_t> out;
    for (const auto& b : m.topo_devices)
        out.push_back(b.second.ela_frame);
    return out;
}

void put(TopoModel& m, const std::vector<Box>& boxes)
{
    for (const Box& b : boxes) {
        TopoDevice d;
        d.box_loc_code = b.loc;
        d.box_frame = b.frame;
        d.ela_frame = b.ela;
        m.topo_devices[b.loc] = d;
    }
}

// The reply of a complete switch, with a frame number when frame is not 0.
std::string reply(const std::string& loc, uint16_t frame = 0)
{
    B b = switchHead(loc);
    if (frame != 0)
        b.num(K::FRAME, frame);
    return b.bytes();
}

// The " ElaFrame: " of every box line of the database, by location code.
std::map<std::string, std::string> dbFrames(const std::string& db)
{
    std::map<std::string, std::string> out;
    for (const std::string& l : qorntest::splitLines(db)) {
        const size_t loc = l.find(" LocationCode: ");
        const size_t f = l.find(" ElaFrame: ");
        if (l.compare(0, 6, "Type: ") != 0 || loc == std::string::npos || f == std::string::npos)
            continue;
        const size_t loc_end = l.find(' ', loc + 15);
        const size_t f_end = l.find(' ', f + 11);
        out[l.substr(loc + 15, loc_end - loc - 15)] = l.substr(f + 11, f_end - f - 11);
    }
    return out;
}

} // namespace

TEST(ElaFrames, TheNumberingRule)
{
    struct Case {
        const char* name;
        std::vector<Box> boxes; // in key order
        std::vector<uint16_t> want;
    } const cases[] = {
        {"frame 2, none, error-log frame 5", {{"UA", 2, 0}, {"UB", 0, 0}, {"UC", 0, 5}}, {2, 6, 5}},
        {"no numbers at all", {{"UA", 0, 0}, {"UB", 0, 0}, {"UC", 0, 0}}, {1, 2, 3}},
        {"a frame that came later wins over the number given", {{"UA", 4, 1}, {"UB", 0, 2}},
         {4, 2}},
        {"a frameless box keeps its number when another box reports it as its frame",
         {{"UA", 0, 1}, {"UB", 1, 0}}, {1, 1}},
        {"numbers go on above the highest frame", {{"UA", 0, 0}, {"UB", 9, 0}}, {10, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopoModel m(nullptr);
        put(m, c.boxes);
        m.assignElaFrame();
        EXPECT_EQ(frames(m), c.want);
        // A second pass changes nothing.
        m.assignElaFrame();
        EXPECT_EQ(frames(m), c.want);
    }
}

TEST(ElaFrames, Traces)
{
    Rig r;
    put(r.m, {{"UA", 2, 0}, {"UB", 0, 0}, {"UC", 0, 5}});
    r.m.assignElaFrame();
    const std::vector<std::string> want = {
        "box_frame=2 and ela_frame != 0. assigning ela_frame number=2 to this topo_dev=UA.",
        "both box_frame=0 and ela_frame is 0. assigning ela_frame number=6 to this topo_dev=UB.",
    };
    EXPECT_EQ(qorntest::firstMissingInOrder(r.texts(), want), "");
    EXPECT_EQ(r.count("both box_frame=0 and ela_frame is 0. assigning ela_frame number=6 to this "
                      "topo_dev=UB."),
              1u);
    EXPECT_EQ(r.texts().size(), 3u); // the trace file's first line, and those two
}

// Every box explored again and again keeps its number; none grows. A new
// box is numbered as soon as its reply is stored; a reply that brings a
// frame number makes it the box's number.
TEST(ElaFrames, ReExplorationsKeepTheNumbers)
{
    Rig r;
    r.device(10005, "U6193.120.AB12C1");
    r.device(10006, "U6193.270.AB12C2");
    r.device(10007, "U6193.120.AB12C3");
    EXPECT_EQ(r.explore(10005, reply("U6193.120.AB12C1")), 0);
    // At once, before any later reply.
    EXPECT_EQ(r.box("U6193.120.AB12C1").ela_frame, 1);
    EXPECT_EQ(r.explore(10006, reply("U6193.270.AB12C2", 5)), 0);
    EXPECT_EQ(r.explore(10007, reply("U6193.120.AB12C3")), 0);
    // In box-code order: ...C1, ...C3, the "270".
    const std::vector<uint16_t> first = {1, 6, 5};
    EXPECT_EQ(frames(r.m), first);
    ASSERT_EQ(r.write(), 0);
    const std::map<std::string, std::string> db = {
        {"U6193.120.AB12C1", "1"}, {"U6193.270.AB12C2", "5"}, {"U6193.120.AB12C3", "6"}};
    EXPECT_EQ(dbFrames(r.dbText()), db);

    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(r.explore(10007, reply("U6193.120.AB12C3")), 0);
        ASSERT_EQ(r.explore(10005, reply("U6193.120.AB12C1")), 0);
        ASSERT_EQ(r.explore(10006, reply("U6193.270.AB12C2", 5)), 0);
        ASSERT_EQ(frames(r.m), first) << "after round " << i;
    }
    ASSERT_EQ(r.write(), 0);
    EXPECT_EQ(dbFrames(r.dbText()), db);

    // A reply with frame 7 gives the box 7; the others keep theirs.
    EXPECT_EQ(r.explore(10005, reply("U6193.120.AB12C1", 7)), 0);
    EXPECT_EQ(frames(r.m), (std::vector<uint16_t>{7, 6, 5}));
    // Without the frame again, the box keeps 7.
    EXPECT_EQ(r.explore(10005, reply("U6193.120.AB12C1")), 0);
    EXPECT_EQ(frames(r.m), (std::vector<uint16_t>{7, 6, 5}));

    // A new box after all that gets the next number above them.
    r.device(10008, "U6193.120.AB12C0");
    EXPECT_EQ(r.explore(10008, reply("U6193.120.AB12C0")), 0);
    EXPECT_EQ(r.box("U6193.120.AB12C0").ela_frame, 8);
    ASSERT_EQ(r.write(), 0);
    EXPECT_EQ(dbFrames(r.dbText()).at("U6193.120.AB12C0"), "8");
}
