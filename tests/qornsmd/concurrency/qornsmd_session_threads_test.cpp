// Sessions on three threads at once, each with its own agent: walks, GETs
// and polls whose answers must never mix.

#include "Netns.h"
#include "../qornsmd_session_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sessionrig;

const std::string COLUMN = "1.3.6.1.4.1.6203.1.4.6.1.1";
const int THREADS = 3;
const int ROUNDS = 200;
const int ROWS = 15;

// Every value names its agent and row: row i of agent k holds k * 1000 + i, so row 3 of agent 2 is
// 2003. With ROWS below 1000 no two agents share a value, and an answer that reached the wrong
// session shows.
std::string agentData(int k)
{
    std::string t = "1.3.6.1.2.1.1.2.0 objectid .1.3.6.1.4.1.6203.6." + std::to_string(k) + "\n" +
                    "1.3.6.1.4.1.6203.1.9.3.1.0 integer " + std::to_string(k) + "\n";
    for (int i = 1; i <= ROWS; ++i)
        t += COLUMN + "." + std::to_string(i) + " integer " + std::to_string(k * 1000 + i) + "\n";
    return t;
}

TEST(SessionThreads, ThreeSessionsNeverMixTheirAnswers)
{
    EXPECT_TRUE(qorntest::runInNetns(
        [] {
            Rig rig;
            std::vector<std::unique_ptr<qorntest::ScriptAgent>> agents;
            for (int k = 1; k <= THREADS; ++k) {
                agents.emplace_back(new qorntest::ScriptAgent(
                    QORN_BINARY_DIR, rig.mib("m" + std::to_string(k) + ".txt", agentData(k)),
                    "127.0.0.2" + std::to_string(k), "/dev/null"));
                // Checked before any thread exists: a failed assert returns from the lambda, and a
                // joinable std::thread destroyed on that way out would end the process.
                ASSERT_TRUE(agents.back()->ok());
            }
            std::atomic<int> mixed{0}, failed{0};
            std::vector<std::thread> threads;
            // k is captured by value because the loop changes it while the threads run; the
            // references stay good until the joins below.
            for (int k = 1; k <= THREADS; ++k)
                threads.emplace_back([&, k] {
                    const std::string ip = "127.0.0.2" + std::to_string(k);
                    Session s(rig.trace, "THREAD" + std::to_string(k));
                    s.setDevIp(ip);
                    if (s.openSession(s.SNMP_PRIVATE_COMMUNITY) != 0) {
                        ++failed;
                        return;
                    }
                    const std::vector<oid> column = oidOf(COLUMN);
                    const std::vector<oid> scalar = oidOf("1.3.6.1.4.1.6203.1.9.3.1.0");
                    for (int round = 0; round < ROUNDS; ++round) {
                        // A variable_list copy shares its val pointer, so the responses stay in
                        // scope while the rows are read.
                        WalkResponses responses;
                        int exitval = -1;
                        const std::vector<variable_list> rows = s.exploreTable(responses, exitval, column, 10);
                        if (rows.size() != static_cast<size_t>(ROWS))
                            ++failed;
                        // Order counts too: i starts at 0 and rows at 1, so thread 2 expects 2001
                        // first.
                        for (size_t i = 0; i < rows.size(); ++i)
                            if (*rows[i].val.integer != k * 1000 + static_cast<long>(i) + 1)
                                ++mixed;
                        // The call comes before the exitval test, since || evaluates its left side
                        // first.
                        if (s.exploreVariable(exitval, scalar) != "INTEGER: " + std::to_string(k) || exitval != 0)
                            ++mixed;
                        // A fresh session each round, while s is still open to the same agent.
                        Session poll(rig.trace, "POLL" + std::to_string(k));
                        if (!poll.pollSw(ip))
                            ++failed;
                    }
                });
            for (std::thread& t : threads)
                t.join();
            EXPECT_EQ(mixed.load(), 0);
            EXPECT_EQ(failed.load(), 0);
        },
        120));
}

} // namespace
