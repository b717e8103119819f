// Explore replies through the in worker while the daemon still awaits
// others: each reply read and traced as it comes, the rewrite and
// REFRESH_TOPO owed until the reply that leaves none awaited, the next
// other message or the bound; the database after the last reply the one
// the one-rewrite-per-reply worker leaves. Counted, never timed: the bound
// is set far beyond a pass, or to nothing, so that no case hangs on the
// machine's speed.

#include "qorntopod_test_util.h"

#include "ServiceableLog.h"
#include "TopoDbRig.h"
#include "TopoModel.h"
#include "TopoTestUtil.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace topotest;

namespace {

const int ME = 5;
const int SMD = 3; // the switch daemon's client id in the device entries
const int LATE = 10008; // explored, and its reply never comes

struct Reply {
    int dev_id;
    const char* fixture;
};
// A standby switch, the master switch and a server; -1 in a pass: a message
// of another kind between the replies.
const Reply REPLIES[] = {{10005, "explore/switch_standby.hex"},
                         {10006, "explore/switch_master.hex"},
                         {10007, "explore/server_hca.hex"}};
const int OTHER = -1;

struct Case {
    std::vector<std::vector<int>> passes; // indices into REPLIES, or OTHER
    bool late = false;                    // LATE awaited besides the three
    int bound_ms = 60000;
    size_t rewrites = 0;                  // batched, after the passes
};

struct Rig {
    qorntest::ScopedFakeClock clock{timeval{qorntest::TOPO_GOLDEN_TIME, 0}};
    Daemon t;
    ServiceableStandIn log{nullptr, "TEST"};
    int seq = 1;
    Rig(bool batched, const Case& c)
    {
        t->my_source_id = ME;
        t->setServiceableLog(&log);
        t->batch_explore_replies = batched;
        t->explore_rewrite_bound_ms = c.bound_ms;
        add(10005, DEV_IB_SW);
        add(10006, DEV_IB_SW);
        add(10007, DEV_CEC_TESK);
        if (c.late)
            add(LATE, DEV_IB_SW);
    }
    // A device entry as an EXPLORE sent to it leaves it.
    void add(int id, eDeviceType type)
    {
        NmDevice d("TEST", nullptr, id, SMD, type, 0);
        d.deviceDown();
        d.exploring();
        t->dev_list.emplace(id, d);
    }
    void queue(int item)
    {
        if (item == OTHER) {
            // Dropped by the worker: not an explore reply.
            A::add(*t, t->in_nm_queue, message(APPL_REPLY, EXPLORE, seq++, ME, 10005, REPLY));
            return;
        }
        const Reply& r = REPLIES[item];
        A::add(*t, t->in_nm_queue,
               message(DEV_REPLY, EXPLORE, seq++, ME, r.dev_id, REPLIED, hexbytes::fixture(r.fixture)));
    }
    void pass(const std::vector<int>& items)
    {
        for (int item : items)
            queue(item);
        ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*t) ? 0 : 1; }) == 0);
    }
    std::string db() const
    {
        return qorntest::withoutTimeLine(qorntest::readFile(t.root.at(TopoModel::TOPO_DB_FILE)));
    }
    size_t refreshes()
    {
        size_t n = 0;
        for (const NmMsg& m : t.out())
            n += m.getCommand() == NM_ASYNC && m.getSubCommand() == REFRESH_TOPO ? 1 : 0;
        return n;
    }
};

size_t repliesIn(const Case& c)
{
    size_t n = 0;
    for (const auto& p : c.passes)
        for (int item : p)
            n += item != OTHER ? 1 : 0;
    return n;
}

} // namespace

TEST(ExploreReplyBatch, OwedRewritesLeaveTheDatabaseOfOneRewritePerReply)
{
    const std::vector<Case> table = {
        // All queued together, in three orders: one rewrite, by the last.
        {{{0, 1, 2}}, false, 60000, 1},
        {{{2, 1, 0}}, false, 60000, 1},
        {{{1, 2, 0}}, false, 60000, 1},
        // One reply per pass, as replies that do not queue come.
        {{{0}, {1}, {2}}, false, 60000, 1},
        {{{2}, {0}, {1}}, false, 60000, 1},
        // Another message pays what the replies before it owe.
        {{{0, OTHER, 1, 2}}, false, 60000, 2},
        {{{0}, {OTHER}, {1}, {OTHER}, {2}}, false, 60000, 3},
        // No bound: every second reply pays.
        {{{0, 1, 2}}, false, 0, 2},
        // A reply still awaited: the rewrite is owed after the passes.
        {{{0, 1, 2}}, true, 60000, 0},
        {{{1}, {OTHER}, {0, 2}}, true, 60000, 1},
    };
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = table[i];
        std::string dbs[2];
        for (int batched = 0; batched < 2; ++batched) {
            SCOPED_TRACE(batched != 0 ? "batched" : "one rewrite per reply");
            Rig r(batched != 0, c);
            for (const auto& p : c.passes)
                ASSERT_NO_FATAL_FAILURE(r.pass(p));
            EXPECT_TRUE(r.t.in().empty());
            const size_t replies = repliesIn(c);
            // Every reply read and traced as it came.
            EXPECT_EQ(r.t.count("got dev_reply for EXPLORE seq="), replies);
            EXPECT_EQ(r.t.count("EXPLORE: updateDbWithExplore rc=0."), replies);
            const size_t rewrites = r.t.count("EXPLORE: writeTopoDB rc=0.");
            EXPECT_EQ(r.refreshes(), rewrites);
            EXPECT_EQ(rewrites, batched != 0 ? c.rewrites : replies);
            if (batched != 0 && c.late) {
                // Owed until it falls due, then made as the worker wakes.
                EXPECT_TRUE(A::exploreRewriteOwed(*r.t));
                EXPECT_GT(A::exploreRewriteDueIn(*r.t).count(), 0);
                A::payExploreRewriteIfDue(*r.t);
                EXPECT_EQ(r.t.count("EXPLORE: writeTopoDB rc=0."), rewrites);
                r.t->explore_rewrite_bound_ms = 0;
                EXPECT_EQ(A::exploreRewriteDueIn(*r.t).count(), 0);
                qorntest::quietly([&] {
                    A::payExploreRewriteIfDue(*r.t);
                    return 0;
                });
                EXPECT_EQ(r.t.count("EXPLORE: writeTopoDB rc=0."), rewrites + 1);
                EXPECT_EQ(r.refreshes(), rewrites + 1);
            }
            EXPECT_FALSE(A::exploreRewriteOwed(*r.t));
            // The last rewrite and its notice follow the last change.
            const std::string trace = r.t.trace();
            EXPECT_GT(trace.rfind("EXPLORE: writeTopoDB rc=0."), trace.rfind("EXPLORE: updateDbWithExplore rc="));
            dbs[batched] = r.db();
        }
        EXPECT_FALSE(dbs[0].empty());
        EXPECT_EQ(dbs[0], dbs[1]);
    }
}

// An owed rewrite comes before the message of another kind that pays it,
// and a reply that is not REPLIED changes nothing and pays nothing.
TEST(ExploreReplyBatch, AnOwedRewriteComesBeforeTheNextOtherMessage)
{
    Case c;
    Rig r(true, c);
    r.queue(0);
    A::add(*r.t, r.t->in_nm_queue, message(DEV_REPLY, EXPLORE, r.seq++, ME, 10007, DEV_TIMED_REPLIED));
    r.queue(OTHER);
    r.queue(1);
    ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*r.t) ? 0 : 1; }) == 0);
    EXPECT_EQ(r.t.count("EXPLORE: writeTopoDB rc=0."), 1u);
    EXPECT_EQ(qorntest::firstMissingTextInOrder(
                  r.t.trace(), {"got dev_reply for EXPLORE seq=1 dev-id=10005", "EXPLORE: updateDbWithExplore rc=0.",
                                "got dev_reply for EXPLORE seq=2 dev-id=10007", "EXPLORE: writeTopoDB rc=0.",
                                "got unsupported sub-command=", "got dev_reply for EXPLORE seq=4 dev-id=10006",
                                "EXPLORE: updateDbWithExplore rc=0."}),
              "");
    // 10007 is still awaited: the second reply's rewrite is owed.
    EXPECT_TRUE(A::exploreRewriteOwed(*r.t));
    EXPECT_EQ(r.refreshes(), 1u);
}
