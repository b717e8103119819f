// The in-queue worker: requests (APPL_QUERY, and the device list as NM_ASYNC
// UPDATE_DEV_MAP) dispatched by sub-command, everything else dropped, which
// requests are dropped, which reach the command path, that none is handled
// twice, and the order of one wake-up's requests and of those that arrive
// meanwhile.

#include "qornsmd_test_util.h"

#include "Netns.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace smdtest;
using qorntest::runInNetns;

namespace {

// The command path's stand-in: records what it got; removes the request
// itself when asked to.
struct CmdDouble {
    explicit CmdDouble(Qornsmd& daemon) : d(daemon) {}
    Qornsmd& d;
    // Chooses who takes the request off the queue. When false, the double leaves that to the
    // worker; when true, it removes the request itself and says so through is_removed, and the
    // worker must then not remove again.
    bool removes = false;
    // Called after the request is recorded and with m released, so the hook may add to the queue
    // while the request is still being processed.
    std::function<void(NmMsg&)> during;
    // Guards got, which a worker thread may append to while the test thread reads it through
    // seqs().
    std::mutex m;
    std::vector<NmMsg> got;
    void install()
    {
        // The seam keeps a pointer to this object, so the double must stay in place for as long as
        // requests can reach the command path.
        qornsmdSeams().process_cmd = [this](NmMsg& req, bool& is_removed) {
            {
                // The inner block ends the lock before the hook and the removal run, so neither
                // happens while m is held.
                std::lock_guard<std::mutex> g(m);
                got.push_back(req);
            }
            if (during)
                during(req);
            if (removes) {
                // The removal and is_removed belong together: with the flag left false, the worker
                // would believe the request is still queued.
                d.in_nm_queue.rmQueue(req, d.nm_trace, "CMD");
                is_removed = true;
            }
            return 0;
        };
    }
    // Hands out a copy made under the lock, in the order of processing, so a test can compare it
    // while a worker is still appending.
    std::vector<int> seqs()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<int> s;
        for (const NmMsg& r : got)
            s.push_back(r.getSequence());
        return s;
    }
};

const int DEV = 10005;

// Queues requests 1 to 3 of sub-command scmd; a fourth (of fourth_scmd)
// arrives while the first is processed.
void queueThreeAndAFourthMeanwhile(Daemon& t, CmdDouble& cmd, int scmd, int fourth_scmd)
{
    // The flag lives in a shared_ptr because the hook outlives this function, and because copies
    // of a std::function must see the same flag.
    auto added = std::make_shared<bool>(false);
    cmd.during = [&t, added, fourth_scmd](NmMsg& req) {
        // Request 1 triggers the addition, and the flag keeps it to a single time even if request
        // 1 were processed again.
        if (req.getSequence() == 1 && !*added) {
            *added = true;
            // By now all three requests are queued if no worker ran during the set-up, so the
            // fourth goes in behind request 3 and the expected order is 1, 2, 3, 4.
            A::add(*t, t->in_nm_queue, message(APPL_QUERY, fourth_scmd, 4, 3, DEV, 1));
        }
    };
    // The hook is set and installed before the first request is queued, so request 1 cannot be
    // processed without it.
    cmd.install();
    for (int seq = 1; seq <= 3; ++seq)
        A::add(*t, t->in_nm_queue, message(APPL_QUERY, scmd, seq, 3, DEV, 1));
}

} // namespace

// Runs one hand-driven worker pass for each table row, once with a double that leaves the request
// queued and once with one that removes it. Every row must end the same way: the first of two like
// requests gone, the second still there, and nothing sent out.
TEST(InQueueTest, DroppedAndPassedOnSubCommands)
{
    // The unsupported lines print the sub-command in hex, so 99 appears as 0x63, while the "not a
    // request" lines print it in decimal, as in sub-cmd=12 for IO_IDENTIFY.
    struct Case {
        int cmd;
        int scmd;
        const char* traced; // "" for no line of its own
        bool to_command;
    } const cases[] = {
        {APPL_QUERY, VPD, "Qornsmd::process_in_nm_queue_thr: got VPD request. drop it.", false},
        {APPL_QUERY, IO_POWER, "got unsupported command=0xd. Drop it.", false},
        {APPL_QUERY, IO_ASSIGN_MASTER, "got unsupported command=0xf. Drop it.", false},
        {APPL_QUERY, GET_DEVICE_ID, "got unsupported command=0x1e. Drop it.", false},
        {APPL_QUERY, SWITCH_DOWN, "got unsupported command=0x1f. Drop it.", false},
        {APPL_QUERY, 99, "got unsupported command=0x63. Drop it.", false},
        {APPL_QUERY, IO_ADMIN, "got COMMAND request to device=10005", true},
        {APPL_QUERY, IO_IDENTIFY, "got COMMAND request to device=10005", true},
        {APPL_QUERY, IO_SW_PARTITION, "got COMMAND request to device=10005", true},
        {APPL_QUERY, IO_CHANGE_SM_PRIORTY, "got COMMAND request to device=10005", true},
        {APPL_QUERY, IO_NAME_SW, "got COMMAND request to device=10005", true},
        {APPL_QUERY, IO_SYNC_TIME, "got COMMAND request to device=10005", true},
        {APPL_QUERY, IO_SET_PORT_WIDTH, "got COMMAND request to device=10005", true},
        {APPL_QUERY, IO_GET_PRODUCTNAME_SERIAL, "got COMMAND request to device=10005", true},
        {APPL_QUERY, RESET_STATISTICS, "got RESET_STATISTICS request to device=10005", true},
        {APPL_QUERY, READ_STATISTICS, "got READ_STATISTICS request to device=10005", true},
        {APPL_QUERY, SET_DIAGNOSTICS_MODE, "got SET_DIAGNOSTICS_MODE request to device=10005", true},
        {APPL_QUERY, GET_DIAGNOSTICS_MODE, "", true},
        // No reply is ever carried out as a request: it keeps its request's
        // source, so its answer would come back here, for ever.
        {DEV_REPLY, IO_IDENTIFY, "got cmd=7 sub-cmd=12: not a request. Drop it.", false},
        {DEV_REPLY, IO_ADMIN, "got cmd=7 sub-cmd=11: not a request. Drop it.", false},
        {DEV_REPLY, READ_STATISTICS, "got cmd=7 sub-cmd=29: not a request. Drop it.", false},
        {NM_REPLY, VPD, "got cmd=4 sub-cmd=9: not a request. Drop it.", false},
        {COM_REPLY, RESET_STATISTICS, "got cmd=6 sub-cmd=28: not a request. Drop it.", false},
        {NM_ASYNC, SWITCH_DOWN, "got cmd=8 sub-cmd=31: not a request. Drop it.", false},
        {NM_ASYNC, IO_NAME_SW, "got cmd=8 sub-cmd=17: not a request. Drop it.", false},
        {DEV_ASYNC, SET_DIAGNOSTICS_MODE, "got cmd=9 sub-cmd=32: not a request. Drop it.", false},
    };
    EXPECT_TRUE(runInNetns([&] {
        SeamsReset reset;
        for (const Case& c : cases) {
            // For a dropped row the double is never called, so both rounds take the same path; for
            // a passed one they check both sides of is_removed.
            for (bool double_removes : {false, true}) {
                // A fresh daemon for each round keeps traces and queue entries of earlier rows out
                // of the checks below.
                Daemon t;
                CmdDouble cmd(*t);
                cmd.removes = double_removes;
                cmd.install();
                const std::string name = "scmd=" + std::to_string(c.scmd) + " cmd=" +
                                         std::to_string(c.cmd) +
                                         (double_removes ? " (handler removes)" : "");
                A::add(*t, t->in_nm_queue, message(c.cmd, c.scmd, 500, 3, DEV, 1, "loc\0x"));
                // A second request with the same header waits behind it: the
                // handled one must be removed exactly once.
                A::add(*t, t->in_nm_queue, message(c.cmd, c.scmd, 500, 3, DEV, 1, "second"));
                // The pass is told to handle one request although two are queued, so the second
                // must survive because of the count.
                ASSERT_TRUE(A::inPassOf(*t, 1)) << name;
                EXPECT_EQ(cmd.got.size(), c.to_command ? 1u : 0u) << name;
                const std::vector<NmMsg> left = t.in();
                // No entry left would mean the second was removed along with the first, and two
                // would mean the first was never removed. The payload then tells which one stayed,
                // since the headers are equal.
                ASSERT_EQ(left.size(), 1u) << name;
                EXPECT_EQ(left[0].getPayload(), "second") << name;
                EXPECT_TRUE(t.out().empty()) << name << ": no reply from here";
                EXPECT_TRUE(t.explores().empty()) << name;
                // This line is expected for dropped requests too, so a drop can be traced back to
                // its command, sub-command and sender.
                EXPECT_TRUE(t.has("got cmd=" + std::to_string(c.cmd) + " sub-cmd=" +
                                  std::to_string(c.scmd) + " from dev-id=10005."))
                    << name << "\n" << t.trace();
                // A row with empty text must reach the command path without a "request to device="
                // line, which is checked by its absence.
                if (*c.traced != '\0')
                    EXPECT_TRUE(t.has(c.traced)) << name << "\n" << t.trace();
                else
                    EXPECT_EQ(t.trace().find("request to device="), std::string::npos) << name;
            }
        }
    }));
}

// Queues an explore and a device list together and lets one pass take both. The two sub-commands
// are accepted under different commands: in the second row the list comes as APPL_QUERY, which is
// right for an explore but gets the list dropped.
TEST(InQueueTest, ExploreAsARequestAndTheDeviceMapAsANotice)
{
    // The explore's command and the device list's command; only the APPL_QUERY
    // explore is walked and only the NM_ASYNC list rebuilds the map.
    struct Case {
        int explore_cmd;
        int map_cmd;
    } const cases[] = {
        {APPL_QUERY, NM_ASYNC}, {DEV_REPLY, APPL_QUERY}, {NM_ASYNC, DEV_REPLY}, {0, 0}, {NM_REPLY, DEV_ASYNC},
    };
    EXPECT_TRUE(runInNetns([&] {
        SeamsReset reset;
        std::vector<std::string> registered;
        // Records the addresses instead of registering with a switch, and reports success.
        qornsmdSeams().register_for_traps = [&](const std::string& ip) {
            registered.push_back(ip);
            return 0;
        };
        for (const Case& c : cases) {
            const std::string name =
                "explore cmd=" + std::to_string(c.explore_cmd) + " map cmd=" + std::to_string(c.map_cmd);
            const bool walks = c.explore_cmd == APPL_QUERY;
            const bool maps = c.map_cmd == NM_ASYNC;
            Daemon t;
            // This vector is shared by all rows, unlike the daemon, so it has to be emptied for
            // the counts below to hold.
            registered.clear();
            A::add(*t, t->in_nm_queue, message(c.explore_cmd, EXPLORE, 601, 4, DEV, 1));
            A::add(*t, t->in_nm_queue,
                   message(c.map_cmd, UPDATE_DEV_MAP, 602, 0, 0, 1,
                           listPayload(list({sw(10005, "10.0.0.11"), sw(10006, "10.0.0.12")}))));
            ASSERT_TRUE(A::inPass(*t)) << name;
            // An accepted explore is handed on with its sequence and destination intact, and a
            // dropped one leaves nothing here.
            const std::vector<NmMsg> ex = t.explores();
            ASSERT_EQ(ex.size(), walks ? 1u : 0u) << name;
            if (walks) {
                EXPECT_EQ(ex[0].getSequence(), 601);
                EXPECT_EQ(ex[0].getDestination(), DEV);
            }
            // Accepted or dropped, both requests must be off the queue after the pass.
            EXPECT_TRUE(t.in().empty()) << name;
            EXPECT_TRUE(t.out().empty()) << name;
            EXPECT_EQ(A::map(*t).size(), maps ? 2u : 0u) << name;
            if (maps) {
                EXPECT_EQ(A::map(*t),
                          (std::map<int, std::string>{{10005, "10.0.0.11"}, {10006, "10.0.0.12"}}))
                    << name;
            }
            // Both switches are new to an empty map, so an accepted list of two gives two
            // registrations.
            EXPECT_EQ(registered.size(), maps ? 2u : 0u) << name;
            EXPECT_EQ(t.has("got EXPLORE request to device=10005"), walks) << name << t.trace();
            EXPECT_EQ(t.has("got UPDATE_DEV_MAP request to device=0"), maps) << name << t.trace();
            EXPECT_EQ(t.has("got cmd=" + std::to_string(c.explore_cmd) + " sub-cmd=4: not a request. Drop it."),
                      !walks)
                << name << t.trace();
            EXPECT_EQ(t.has("got cmd=" + std::to_string(c.map_cmd) + " sub-cmd=6: not a request. Drop it."),
                      !maps)
                << name << t.trace();
        }
    }));
}

// Drives wait and pass by hand to show that a pass is bound to the number its wait returned, even
// when the queue grows meanwhile.
TEST(InQueueTest, OneWakeUpHandlesWhatItCountedAndTheRestFollowsWithoutASignal)
{
    EXPECT_TRUE(runInNetns([&] {
        SeamsReset reset;
        Daemon t;
        CmdDouble cmd(*t);
        queueThreeAndAFourthMeanwhile(t, cmd, IO_IDENTIFY, IO_IDENTIFY);
        t->in_nm_queue.signalQueue();
        // The count is taken before request 1 is processed, so it cannot include the fourth, which
        // the hook adds during the pass.
        const int counted = t->in_nm_queue.waitQueue(t->nm_trace, "TEST");
        ASSERT_EQ(counted, 3);
        ASSERT_TRUE(A::inPassOf(*t, counted));
        // Request 4 was already queued when 2 and 3 were processed, yet this pass must leave it
        // alone.
        EXPECT_EQ(cmd.seqs(), (std::vector<int>{1, 2, 3}));
        // No further add: the next wait returns at once for the fourth.
        const int next = t->in_nm_queue.waitQueue(t->nm_trace, "TEST");
        ASSERT_EQ(next, 1);
        ASSERT_TRUE(A::inPassOf(*t, next));
        EXPECT_EQ(cmd.seqs(), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_TRUE(t.in().empty());
    }));
}

// The same arrival pattern with the real worker threads. The fourth request has another
// sub-command, which must not change its place in the order.
TEST(InQueueTest, TheWorkerThreadHandlesRequestsInArrivalOrder)
{
    EXPECT_TRUE(runInNetns([&] {
        SeamsReset reset;
        Daemon t;
        CmdDouble cmd(*t);
        // Queued before signalling is on: the first wait finds all three.
        queueThreeAndAFourthMeanwhile(t, cmd, IO_NAME_SW, READ_STATISTICS);
        ASSERT_EQ(A::startWorkers(*t), 0);
        EXPECT_TRUE(qorntest::waitUntil([&] { return cmd.seqs().size() == 4; }, 10000));
        EXPECT_EQ(cmd.seqs(), (std::vector<int>{1, 2, 3, 4}));
        // Needs a wait of its own: the double records a request before the worker removes it, so
        // four recorded requests do not yet mean an empty queue.
        EXPECT_TRUE(qorntest::waitUntil([&] { return t.in().empty(); }, 10000));
        // Handling the requests must not have ended any of the six workers.
        EXPECT_EQ(A::workersRunning(*t), 6);
    }));
}
