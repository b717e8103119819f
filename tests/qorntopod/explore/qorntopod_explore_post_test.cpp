// POST-error events: one serviceable event per change of a switch FRU's
// power-on self test to failed, byte for byte, and the error-log frame
// numbers the events' boxes carry from one explore to the next.

#include "qorntopod_explore_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace exptest;

namespace {

const int DEV = 10005;
const std::string LOC = "U7";

struct Fru {
    std::string loc;
    eEnvPostStatus post;
};

std::string reply(const std::vector<Fru>& frus, eExploreState state = COMPLETE,
                  const std::string& type = "SW")
{
    B b;
    b.num(K::EXPSTATE, state).text(K::BOXLOCCODE, LOC).text(K::BOXTYPE, type);
    // Earlier results are found by FRU number and type: each FRU its own.
    for (const Fru& f : frus)
        b.open(G::FRU).text(K::FRULOCCODE, f.loc).text(K::FRUNUM, "45Q21" + f.loc.substr(f.loc.size() - 2))
            .num(K::POSTSTATUS, f.post).close();
    return b.bytes();
}

std::vector<std::string> locations(Rig& r)
{
    std::vector<std::string> out;
    for (const auto& e : r.events()) {
        EXPECT_EQ(e.dev_id, DEV);
        const size_t at = e.payload.find("LOCCODE ");
        out.push_back(at == std::string::npos
                          ? "?"
                          : e.payload.substr(at + 8, e.payload.size() - at - 9));
    }
    r.log.clearRecorded();
    return out;
}

} // namespace

TEST(ExplorePost, AFirstFailureGivesOneEventOfExactBytes)
{
    Rig r;
    r.device(DEV);
    EXPECT_EQ(r.explore(DEV, reply({{"U7-P1-C3", ENV_POST_STATUS_FAILED}})), 0);
    ASSERT_EQ(r.events().size(), 1u);
    const std::string want = std::string("EVENTID ") + raw("\x10\xFF\x10\xCB") + " EVENTTYPE " +
                             raw("\x06\x00\x00\x00") + " LOCCODE U7-P1-C3 ";
    EXPECT_EQ(want.size(), 45u);
    EXPECT_EQ(r.events()[0].payload, want);
    EXPECT_EQ(r.events()[0].dev_id, DEV);
    EXPECT_EQ(r.box(LOC).box_frus.at("U7-P1-C3").last_post_status, ENV_POST_STATUS_FAILED);
    EXPECT_EQ(r.count("We need to log a POST error."), 1u);
    EXPECT_EQ(r.count("logAsyncEvent recorded dev-id=10005 payload-len=45."), 1u);
}

// One switch explored again and again: an event only where a FRU turns to
// failed.
TEST(ExplorePost, OneEventPerChangeToFailed)
{
    const eEnvPostStatus F = ENV_POST_STATUS_FAILED, P = ENV_POST_STATUS_PASSED;
    struct Step {
        const char* name;
        std::string payload;
        std::vector<std::string> events;
    } const steps[] = {
        {"first failure", reply({{"U7-P1-C3", F}, {"U7-P1-C4", P}}), {"U7-P1-C3"}},
        {"still failed", reply({{"U7-P1-C3", F}, {"U7-P1-C4", P}}), {}},
        {"a BUSY reply after a complete one", B().num(K::EXPSTATE, BUSY), {}},
        {"passes again", reply({{"U7-P1-C3", P}, {"U7-P1-C4", P}}), {}},
        {"fails again, with the other FRU", reply({{"U7-P1-C4", F}, {"U7-P1-C3", F}}),
         {"U7-P1-C3", "U7-P1-C4"}},
        {"a partial reply", reply({{"U7-P1-C5", F}}, PARTIAL), {}},
        // The earlier result carried over is the partial reply's, unchecked:
        // a failure first shown there is not reported by the next one.
        {"complete again", reply({{"U7-P1-C5", F}}), {}},
        {"passes, then fails", reply({{"U7-P1-C5", P}}), {}},
        {"fails", reply({{"U7-P1-C5", F}}), {"U7-P1-C5"}},
    };
    Rig r;
    r.device(DEV);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(r.explore(DEV, s.payload), 0);
        EXPECT_EQ(locations(r), s.events);
    }
}

TEST(ExplorePost, NoEventsWhereTheCheckDoesNotApply)
{
    struct Case {
        const char* name;
        bool entry;
        std::string payload;
    } const cases[] = {
        {"a server box", true, reply({{"U7-P1-C3", ENV_POST_STATUS_FAILED}}, COMPLETE, "CEC")},
        {"a partial reply", true, reply({{"U7-P1-C3", ENV_POST_STATUS_FAILED}}, PARTIAL)},
        {"a device the list does not hold", false, reply({{"U7-P1-C3", ENV_POST_STATUS_FAILED}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        if (c.entry)
            r.device(DEV);
        EXPECT_EQ(r.explore(DEV, c.payload), 0);
        EXPECT_TRUE(r.events().empty());
        // Nor is the earlier result noted.
        ASSERT_EQ(r.m.topo_devices.count(LOC), 1u);
        EXPECT_EQ(r.box(LOC).box_frus.at("U7-P1-C3").last_post_status, ENV_POST_STATUS_UNKNOWN);
    }
}

// The error-log frame a switch without frame number was given is its own:
// it is there when its first POST event is recorded, and a re-explore keeps
// it, so its FRU identifiers stay the same.
TEST(ExplorePost, ABoxKeepsItsErrorLogFrame)
{
    // Records the box's frame at the moment of each event.
    struct FrameAtEvent : ServiceableLog {
        std::vector<uint16_t> seen;
        int logAsyncEvent(TopoModel& m, int, const std::string&) override
        {
            seen.push_back(m.topo_devices.at(LOC).ela_frame);
            return 0;
        }
    };
    Rig r;
    FrameAtEvent log;
    r.m.setServiceableLog(&log);
    r.device(DEV);
    r.device(10006, "U8");
    const std::string other = B().num(K::EXPSTATE, COMPLETE).text(K::BOXLOCCODE, "U8")
                                  .text(K::BOXTYPE, "SW");
    const std::string framed = B().num(K::EXPSTATE, COMPLETE).text(K::BOXLOCCODE, "U9")
                                   .text(K::BOXTYPE, "SW").num(K::FRAME, 5);
    r.device(10007, "U9");

    EXPECT_EQ(r.explore(DEV, reply({{"U7-P1-C3", ENV_POST_STATUS_FAILED}})), 0);
    EXPECT_EQ(log.seen, std::vector<uint16_t>{1});
    EXPECT_EQ(r.explore(10006, other), 0);
    EXPECT_EQ(r.box("U8").ela_frame, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.explore(DEV, reply({{"U7-P1-C3", ENV_POST_STATUS_PASSED}})), 0);
        EXPECT_EQ(r.explore(10006, other), 0);
    }
    EXPECT_EQ(r.explore(DEV, reply({{"U7-P1-C3", ENV_POST_STATUS_FAILED}})), 0);
    EXPECT_EQ(log.seen, (std::vector<uint16_t>{1, 1}));
    EXPECT_EQ(r.box(LOC).ela_frame, 1);
    EXPECT_EQ(r.box("U8").ela_frame, 2);
    // A frame number, once the box has one, is its error-log frame.
    EXPECT_EQ(r.explore(10007, framed), 0);
    EXPECT_EQ(r.box("U9").ela_frame, 5);
    r.m.setServiceableLog(nullptr);
}
