// The error-log frames the topology database shows while the hub has the
// daemon explore its switches again and again (REEXPLORE_DEVICES): every box
// keeps its number, none grows, and a new box is numbered at its first
// reply. Messages go through the daemon's in worker as the hub sends them.

#include "qorntopod_test_util.h"

#include "Netns.h"
#include "PayloadBuilder.h"
#include "TopoTestUtil.h"
#include "UfraPath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using qorntest::le32;
using namespace topotest;

namespace {

const int ME = 5;

struct Switch {
    int id;
    std::string loc;
    uint16_t frame; // in its explore reply; 0: none
};

const Switch SWITCHES[] = {
    {10005, "U6193.120.AB12C1", 0},
    {10006, "U6193.270.AB12C2", 3},
    {10009, "U6193.120.AB12C0", 0},
};

std::string reply(const Switch& s)
{
    qorntest::PayloadBuilder b;
    b.num(payload::Key::EXPSTATE, COMPLETE)
        .text(payload::Key::BOXLOCCODE, s.loc)
        .text(payload::Key::BOXTYPE, "SW");
    if (s.frame != 0)
        b.num(payload::Key::FRAME, s.frame);
    return b.bytes();
}

struct Rig {
    qorntest::ScopedFakeClock clock;
    Daemon t;
    std::set<int> answered; // sequences of the explores answered
    int seq = 1;
    Rig() { t->my_source_id = ME; }
    void handle(const NmMsg& m)
    {
        A::add(*t, t->in_nm_queue, m);
        ASSERT_TRUE(A::inPass(*t));
    }
    void list(const std::vector<Switch>& switches)
    {
        std::map<int, NmDevice> devs;
        for (const Switch& s : switches)
            devs.emplace(s.id, device(s.id, DEV_IB_SW, 0x7F000010 + s.id % 16, true, s.loc));
        handle(message(NM_ASYNC, UPDATE_DEV_MAP, seq++, 0, ME, SEND, listPayload(devs)));
    }
    // Answers every EXPLORE on the out queue not answered yet, as the switch
    // daemon would; the number answered.
    size_t answerExplores()
    {
        size_t n = 0;
        for (const NmMsg& m : t.out()) {
            if (m.getSubCommand() != EXPLORE || !answered.insert(m.getSequence()).second)
                continue;
            for (const Switch& s : SWITCHES)
                if (s.id == m.getDestination()) {
                    handle(message(DEV_REPLY, EXPLORE, m.getSequence(), ME, s.id, REPLIED,
                                   reply(s)));
                    ++n;
                }
        }
        return n;
    }
    // The hub's notice, then the explores 30 s later, answered.
    size_t reexplore(const std::vector<int>& ids)
    {
        std::string p;
        for (int id : ids)
            p += le32(id);
        handle(message(NM_ASYNC, REEXPLORE_DEVICES, seq++, 0, ME, SEND, p));
        clock.advance(31s);
        int ret = 0;
        EXPECT_TRUE(A::mainPass(*t, ret, 0));
        return answerExplores();
    }
    // " ElaFrame: " of each box line of the database.
    std::map<std::string, std::string> frames()
    {
        std::map<std::string, std::string> out;
        const std::string db = qorntest::readFile(ufraPath(Qorntopod::TOPO_DB_FILE));
        for (const Switch& s : SWITCHES) {
            const std::string line = qorntest::dbBoxLine(db, s.loc);
            const size_t at = line.find(" ElaFrame: ");
            if (at != std::string::npos)
                out[s.loc] = line.substr(at + 11, line.find(' ', at + 11) - at - 11);
        }
        return out;
    }
};

} // namespace

TEST(ReexploreFrames, EveryBoxKeepsItsNumber)
{
    qorntest::runInNetns([] {
        Rig r;
        r.list({SWITCHES[0], SWITCHES[1]});
        // The first pass explores both.
        int ret = 0;
        ASSERT_TRUE(A::mainPass(*r.t, ret, 0));
        ASSERT_EQ(r.answerExplores(), 2u);
        // The first reply numbers its box at once; the second box has a frame.
        const std::map<std::string, std::string> first = {{SWITCHES[0].loc, "1"},
                                                           {SWITCHES[1].loc, "3"}};
        EXPECT_EQ(r.frames(), first);

        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(r.reexplore({10005, 10006}), 2u) << "round " << i;
            ASSERT_EQ(r.frames(), first) << "round " << i;
        }

        // A switch added to the map: numbered at its first reply, above the rest.
        r.list({SWITCHES[0], SWITCHES[1], SWITCHES[2]});
        ASSERT_TRUE(A::mainPass(*r.t, ret, 0));
        ASSERT_EQ(r.answerExplores(), 1u);
        std::map<std::string, std::string> all = first;
        all[SWITCHES[2].loc] = "4";
        EXPECT_EQ(r.frames(), all);
        ASSERT_EQ(r.reexplore({10005, 10006, 10009}), 3u);
        EXPECT_EQ(r.frames(), all);
    });
}
