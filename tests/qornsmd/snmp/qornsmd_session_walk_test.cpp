// The Session's GETBULK subtree walk against real agents: the scripted agent
// (exchanges as it logs them, and the faults snmpd would mend) and snmpd
// itself through the simulated switches.

#include "Netns.h"
#include "Proc.h"
#include "qornsmd_session_rig.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace sessionrig;

// Root of the walked column. Row n has the OID COLUMN.n and holds the integer n, so the tests can
// check a row's place by its value.
const std::string COLUMN = "1.3.6.1.4.1.6203.1.4.6.1.1";

// A walk continues from the last OID it received until a response leaves the root's subtree,
// brings an exception row or has no bindings. With 25 rows by 10 the responses give 10, 10 and 5
// rows, and the third also shows the end. With exactly 20 rows the second response ends inside the
// column, so only a third exchange can tell that nothing follows.
TEST(SessionWalk, ExchangesAsTheAgentSeesThem)
{
    struct Case {
        const char* name;
        int column_rows;
        std::vector<std::string> directives;
        std::string root;
        int max_repetitions;
        // Exception rows are counted, rows outside the subtree are not. With noSuchObject at
        // COLUMN.10 the result is nine integers and the exception, 10 rows; a root whose first
        // answer already lies beyond it gives 0.
        size_t rows;
        // A response shorter than max_repetitions does not end the walk by itself. An agent capped
        // at 4 gives 24 rows in six exchanges, and the seventh brings row 25.
        int requests;
        // The type of the last row, which shows whether an exception ended the walk; not compared
        // when there are no rows, hence the 0 there.
        u_char last_type;
    } cases[] = {
        {"25 rows by 10", 25, {}, COLUMN, 10, 25, 3, ASN_INTEGER},
        {"exactly 20 rows by 10: a third exchange beyond", 20, {}, COLUMN, 10, 20, 3, ASN_INTEGER},
        {"first response beyond the subtree", 25, {}, "1.3.6.1.4.1.6203.1.4.5", 10, 0, 1, 0},
        {"end of the agent's view kept as the last row", 25, {}, "1.3.6.1.4.1.6203.99", 10, 2, 1, SNMP_ENDOFMIBVIEW},
        {"an exception row ends the walk", 25, {"exception", COLUMN + ".10", "noSuchObject"}, COLUMN, 10, 10, 1,
         SNMP_NOSUCHOBJECT},
        {"a capped agent: more exchanges", 25, {"cap", "4"}, COLUMN, 10, 25, 7, ASN_INTEGER},
        {"a response without bindings", 25, {"empty"}, COLUMN, 10, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside the lambda returns from the lambda only, so the remaining cases still
        // run.
        EXPECT_TRUE(qorntest::runInNetns([&] {
            Rig rig;
            qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", column(COLUMN, c.column_rows)), AGENT,
                                        rig.agentLog("agent"), c.directives);
            ASSERT_TRUE(agent.ok());
            Session s(rig.trace, "EXPLORE");
            s.setDevIp(AGENT);
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            // Owns the response PDUs that the rows' value pointers refer to. It is declared before
            // rows and so is destroyed after them; a row read after its responses are gone would
            // point to freed memory.
            WalkResponses responses;
            int exitval = -1;
            const std::vector<variable_list> rows =
                s.exploreTable(responses, exitval, oidOf(c.root), c.max_repetitions);
            EXPECT_EQ(exitval, 0);
            ASSERT_EQ(rows.size(), c.rows);
            if (!rows.empty()) {
                EXPECT_EQ(rows.back().type, c.last_type);
            }
            // The loop stops at the first row that is not an integer, because an exception row has
            // no integer value to read. Other roots do not hold the numbered column and are left
            // out.
            for (size_t i = 0; i < rows.size() && c.root == COLUMN && rows[i].type == ASN_INTEGER; ++i)
                EXPECT_EQ(*rows[i].val.integer, static_cast<long>(i + 1));
            EXPECT_EQ(s.requestsSent(), c.requests);
            // A response is kept even when it adds no row: the one without bindings still counts
            // as 1.
            EXPECT_EQ(responses.size(), static_cast<size_t>(c.requests));
            const std::vector<std::string> log = agent.logLines();
            ASSERT_EQ(agent.requests(), c.requests);
            EXPECT_EQ(log[0], "REQUEST GETBULK community=private non-repeaters=0 max-repetitions=" +
                                  std::to_string(c.max_repetitions) + " oids=." + c.root);
        }));
    }
}

// The fault comes after at least one good response, and the rows gathered until then must be
// returned. exitval is 0 here too, so a caller learns of the failure from the trace or standard
// error and not from exitval.
TEST(SessionWalk, FailuresKeepTheEarlierRows)
{
    // Taken from the library, so that the expected texts follow its wording.
    const std::string reason5 = snmp_errstring(5);
    struct Case {
        const char* name;
        std::vector<std::string> directives;
        // The second response of the replaying agents is kept as well before the walk stops:
        // "stuck" gives 10 + 10 rows, "backwards" 10 + 9, its last OID then being lower than the
        // one asked from.
        size_t rows;
        int requests;
        std::string trace_line;
        // Compared whole, so an empty text means that nothing may be written. The failed object in
        // the status 5 case is row 10, the last OID of the first response, from which the second
        // request starts.
        std::string stderr_text;
    } cases[] = {
        {"silence on the third exchange", {"drop-after", "2"}, 20, 3, "STAT_TIMEOUT.",
         "Session::exploreTable: Timeout. No Response. \n"},
        {"error status 5 at index 1", {"error", "5", "1", "after=1"}, 10, 2, "Error in packet. Reason=" + reason5,
         "Session::exploreTable: Error in packet. Reason: " + reason5 +
             "\nSession::exploreTable: Failed object \niso.3.6.1.4.1.6203.1.4.6.1.1.10\n\n"},
        {"error status 2", {"error", "2", "1", "after=1"}, 10, 2,
         std::string("SNMP_ERR_NOSUCHNAME. Reason=") + snmp_errstring(2), ""},
        {"a repeated OID", {"stuck"}, 20, 2, "OID not increasing, walk stopped.", ""},
        {"a lower OID", {"backwards"}, 19, 2, "OID not increasing, walk stopped.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(qorntest::runInNetns([&] {
            // With no retries a request is sent once, so the agent's count equals the number of
            // exchanges even when it stays silent. The short time-out keeps that case quick.
            Rig rig("read_community=public\nwrite_community=private\ntimeout_ms=200\nretries=0\n");
            qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", column(COLUMN, 25)), AGENT,
                                        rig.agentLog("agent"), c.directives);
            ASSERT_TRUE(agent.ok());
            Session s(rig.trace, "EXPLORE");
            s.setDevIp(AGENT);
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            WalkResponses responses;
            int exitval = -1;
            std::vector<variable_list> rows;
            std::string err;
            {
                // The capture covers the walk alone, and its text is read before it goes out of
                // scope; rows and err are declared outside to outlive it.
                qorntest::FdCapture capture(STDERR_FILENO);
                rows = s.exploreTable(responses, exitval, oidOf(COLUMN), 10);
                err = capture.text();
            }
            EXPECT_EQ(exitval, 0);
            EXPECT_EQ(rows.size(), c.rows);
            EXPECT_EQ(agent.requests(), c.requests);
            EXPECT_EQ(err, c.stderr_text);
            const std::string trace = rig.traceText();
            EXPECT_TRUE(contains(trace, c.trace_line)) << trace;
            // The replaying agents answer the first ten rows again.
            const bool replayed = c.directives[0] == "stuck" || c.directives[0] == "backwards";
            for (size_t i = 0; i < rows.size(); ++i)
                EXPECT_EQ(*rows[i].val.integer, static_cast<long>(replayed ? i % 10 + 1 : i + 1));
        }));
    }
}

TEST(SessionWalk, WithoutSessionOrWithBadLengthsNothingIsSent)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", column(COLUMN, 5)), AGENT,
                                    rig.agentLog("agent"));
        ASSERT_TRUE(agent.ok());
        const std::vector<oid> root = oidOf(COLUMN);
        {
            Session closed(rig.trace, "EXPLORE");
            closed.setDevIp(AGENT);
            WalkResponses responses;
            // A response put in beforehand shows that a walk without a session neither clears nor
            // extends what the caller holds.
            responses.add(snmp_pdu_create(SNMP_MSG_RESPONSE));
            int exitval = -1;
            EXPECT_TRUE(closed.exploreTable(responses, exitval, root, 10).empty());
            EXPECT_EQ(exitval, 0);
            EXPECT_EQ(responses.size(), 1u);
            EXPECT_FALSE(contains(rig.traceText(), "exploreTable"));
        }
        Session s(rig.trace, "EXPLORE");
        s.setDevIp(AGENT);
        ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
        std::vector<oid> long_name(MAX_OID_LEN + 1, 1);
        // The length is in bytes and must be a whole, non-zero number of sub-identifiers. The 12
        // of COLUMN take 12 * sizeof(oid) bytes, and one byte less is refused.
        const uint32_t bad_lengths[] = {0, 7, static_cast<uint32_t>(root.size() * sizeof(oid) - 1)};
        for (uint32_t len : bad_lengths) {
            WalkResponses responses;
            int exitval = -1;
            EXPECT_TRUE(s.exploreTable(responses, exitval, root.data(), len, 10).empty()) << len;
            EXPECT_EQ(exitval, 0);
        }
        WalkResponses responses;
        int exitval = -1;
        EXPECT_TRUE(s.exploreTable(responses, exitval, long_name, 10).empty());
        // Three bad lengths and the name that is one sub-identifier too long give one line each.
        // The closed session adds none, as it traces nothing.
        EXPECT_EQ(count(rig.traceText(), "sub-identifiers. Nothing sent."), 4);
        EXPECT_EQ(agent.requests(), 0);
        EXPECT_EQ(s.requestsSent(), 0);
    }));
}

// Every response of a walk of several exchanges is freed with its owner.
TEST(SessionWalk, ManyWalksOfSeveralExchangesLeaveNoLeak)
{
    EXPECT_TRUE(qorntest::runInNetns(
        [] {
            Rig rig;
            qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", column(COLUMN, 25)), AGENT,
                                        "/dev/null");
            ASSERT_TRUE(agent.ok());
            Session s(rig.trace, "EXPLORE");
            s.setDevIp(AGENT);
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            const std::vector<oid> root = oidOf(COLUMN);
            for (int i = 0; i < 1000; ++i) {
                // Made anew for each walk, so its three responses are released at the end of the
                // pass and nothing piles up over the 1000 walks.
                WalkResponses responses;
                int exitval = -1;
                const std::vector<variable_list> rows = s.exploreTable(responses, exitval, root, 10);
                ASSERT_EQ(rows.size(), 25u) << "walk " << i;
                // The last row points into the last response: still there.
                ASSERT_EQ(*rows.back().val.integer, 25);
            }
            EXPECT_EQ(s.requestsSent(), 3000);
#if defined(__SANITIZE_ADDRESS__)
            // Checked after the loop, when the responses of the walks have gone out of scope. The
            // recoverable form returns non-zero on a leak instead of ending the process, so the
            // test can report it.
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
        },
        120));
}

TEST(SessionWalk, ThroughSnmpdAsSnmpbulkwalkSeesIt)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        // The sample's switches, and one more with a 25-row column.
        std::string fabric = qorntest::readFile(qorntest::sampleFabric()) + "switch name=t1 ip=127.0.0.31\n";
        for (int i = 1; i <= 25; ++i)
            fabric += "mib switch=t1 oid=1.3.6.1.4.1.6203.99.1." + std::to_string(i) +
                      " type=integer value=" + std::to_string(i) + "\n";
        const std::string fabric_path = rig.mib("t.fabric", fabric);
        qorntest::SwitchRig sample(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), fabric_path);
        ASSERT_TRUE(sample.ok()) << sample.error();
        // Must come before the session is opened, since the communities are taken from the
        // process-wide settings.
        loadProcessSnmpSettings();

        Session s(rig.trace, "EXPLORE");
        s.setDevIp("127.0.0.31");
        ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
        WalkResponses responses;
        int exitval = -1;
        EXPECT_EQ(s.exploreTable(responses, exitval, oidOf("1.3.6.1.4.1.6203.99.1"), 10).size(), 25u);
        EXPECT_EQ(s.requestsSent(), 3);

        // The probe is a process of its own and does not share the settings loaded above; the
        // variable leads it to the same root.
        const std::string env_root = "UFRA_ROOT=" + rig.root.path();
        const qorntest::ProgramRun probe =
            qorntest::runProgram({std::string(QORN_BINARY_DIR) + "/tests/tools/snmp_probe", "walk", "127.0.0.11",
                                  "1.3.6.1.4.1.6203.1.4.6", "30"},
                                 {env_root});
        const qorntest::ProgramRun bulk = qorntest::runProgram(
            {"/usr/bin/snmpbulkwalk", "-v2c", "-c", "private", "-Cr30", "127.0.0.11", "1.3.6.1.4.1.6203.1.4.6"},
            sample.toolEnv());
        ASSERT_EQ(probe.exitCode(), 0) << probe.err;
        ASSERT_EQ(bulk.exitCode(), 0) << bulk.err;
        // The probe ends with a summary line that snmpbulkwalk does not print, so the output is
        // split there. The position is asserted first because substr throws when given npos.
        const size_t last = probe.out.rfind("exitval=");
        ASSERT_NE(last, std::string::npos) << probe.out;
        EXPECT_EQ(probe.out.substr(0, last), bulk.out);
        const int rows = count(bulk.out, "\n");
        EXPECT_EQ(rows, 4 * 48); // four columns of sw1's 48 ports
        // The exchanges are the rows plus the one binding beyond them, divided by 30 and rounded
        // up. For 192 rows that is (192 + 1 + 29) / 30 = 7: six full responses give 180 rows, the
        // seventh the last 12 and the end.
        EXPECT_EQ(probe.out.substr(last), "exitval=0 rows=" + std::to_string(rows) + " requests=" +
                                              std::to_string((rows + 1 + 29) / 30) + "\n");
    }));
}

} // namespace
