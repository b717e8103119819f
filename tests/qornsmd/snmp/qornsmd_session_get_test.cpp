// The Session's single GET, its open and close, what the SNMP settings make
// of it (refused exchanges, time-out and retries, no community in any
// report), and the printed forms the records parse, pinned whatever the
// host's net-snmp configuration says.

#include "Netns.h"
#include "Proc.h"
#include "QorndRc.h"
#include "qornsmd_session_rig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace sessionrig;

// The prefix has ten sub-identifiers, so a scalar such as ".1.0" below it has twelve. This is the
// name_len=12 that the trace lines show.
const std::string DIAG = "1.3.6.1.4.1.6203.1.9.3";

// With 300 characters the value is longer than the 255 that a 256-byte print buffer can hold.
std::string longValue()
{
    return std::string(300, 'a');
}

// The agent serves .1.0, .8.0 and .9.0 and nothing in between, so a GET of .7.0 asks for an object
// it does not have. The lines are in ascending order of name.
std::string agentData()
{
    return DIAG + ".1.0 integer 5\n" + DIAG + ".8.0 string \"" + longValue() + "\"\n" + DIAG + ".9.0 integer 0\n";
}

TEST(SessionGet, OutcomesOfOneGet)
{
    // The wording is taken from the library, so the expected messages follow its text for this
    // status and are not tied to a copy of it.
    const std::string reason5 = snmp_errstring(5);
    // An object or instance that is absent counts as a success: exitval is NM_SUCCESS and the
    // value is the printed exception text, so callers have to look at the value to notice it. An
    // error status, a time-out and a closed session each have their own code. A value cut at 255
    // characters is a success too, and only the trace tells of it.
    struct Case {
        const char* name;
        std::vector<std::string> directives;
        std::string oid;
        bool open;
        std::string value;
        int exitval;
        int requests;
        std::string trace_line;
        std::string stderr_text;
    } cases[] = {
        {"a value", {}, DIAG + ".1.0", true, "INTEGER: 5", NM_SUCCESS, 1, "name_len=12", ""},
        {"an object the switch lacks", {}, DIAG + ".7.0", true, "No Such Object available on this agent at this OID",
         NM_SUCCESS, 1, "name_len=12", ""},
        {"an instance the switch lacks", {"exception", DIAG + ".9.0", "noSuchInstance"}, DIAG + ".9.0", true,
         "No Such Instance currently exists at this OID", NM_SUCCESS, 1, "name_len=12", ""},
        {"an error status: the echoed value", {"error", "5", "1"}, DIAG + ".1.0", true, "NULL",
         ERR_SNMP_PKT_UNKNOWN_REASON, 1, "Error in packet. Reason=" + reason5,
         "Session::exploreVariable: Error in packet. Reason: " + reason5 +
             "\nSession::exploreVariable: Failed object \n\n"},
        {"silence", {"drop-after", "0"}, DIAG + ".1.0", true, "", SNMP_STAT_TIMEOUT, 1, "Timeout. No Response.", ""},
        {"no session", {}, DIAG + ".1.0", false, "", SESSION_NOT_OPENNED, 0, "name_len=12", ""},
        {"a value past the printer's buffer", {}, DIAG + ".8.0", true,
         ("STRING: \"" + longValue()).substr(0, 255), NM_SUCCESS, 1, "len=-1, errno = ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(qorntest::runInNetns([&] {
            // With no retries a silent agent sees exactly one request, and the short time-out
            // keeps that case quick.
            Rig rig("read_community=public\nwrite_community=private\ntimeout_ms=200\nretries=0\n");
            qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", agentData()), AGENT, rig.agentLog("agent"),
                                        c.directives);
            ASSERT_TRUE(agent.ok());
            Session s(rig.trace, "CMD");
            s.setDevIp(AGENT);
            // In the "no session" row the open is left out on purpose: the GET must then fail by
            // itself and send nothing.
            if (c.open) {
                ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            }
            // The start value is not that of success, so a call that forgets to set exitval cannot
            // pass for a good one.
            int exitval = 99;
            std::string value, err;
            {
                // The capture lives in its own block so that it ends before the checks, whose own
                // messages then go to the real error output.
                qorntest::FdCapture capture(STDERR_FILENO);
                value = s.exploreVariable(exitval, oidOf(c.oid));
                err = capture.text();
            }
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(exitval, c.exitval);
            EXPECT_EQ(agent.requests(), c.requests);
            // The whole captured text is compared, so the rows with an empty text also prove that
            // nothing is written to standard error.
            EXPECT_EQ(err, c.stderr_text);
            EXPECT_TRUE(contains(rig.traceText(), c.trace_line)) << rig.traceText();
        }));
    }
}

TEST(SessionGet, LengthsThatAreNoIdentifierSendNothing)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", agentData()), AGENT, rig.agentLog("agent"));
        ASSERT_TRUE(agent.ok());
        Session s(rig.trace, "CMD");
        s.setDevIp(AGENT);
        ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
        const std::vector<oid> name = oidOf(DIAG + ".1.0");
        // This overload takes its length in bytes, and it must be a whole, non-zero multiple of
        // the size of one oid. The three lengths are nothing at all, half an oid where an oid has
        // eight bytes, and three bytes more than the complete name, which would be 99 for twelve
        // such elements.
        const uint32_t lengths[] = {0, 4, static_cast<uint32_t>(name.size() * sizeof(oid) + 3)};
        for (uint32_t len : lengths) {
            int exitval = 0;
            EXPECT_EQ(s.exploreVariable(exitval, name.data(), len), "") << len;
            EXPECT_EQ(exitval, ERR_SNMP_ADD_VAR) << len;
        }
        int exitval = 0;
        // The vector overload gives its length in elements, so here the limit is tested instead:
        // one sub-identifier more than MAX_OID_LEN.
        EXPECT_EQ(s.exploreVariable(exitval, std::vector<oid>(MAX_OID_LEN + 1, 1)), "");
        EXPECT_EQ(exitval, ERR_SNMP_ADD_VAR);
        // Three byte lengths and one long vector were refused, and each refusal leaves one trace
        // line.
        EXPECT_EQ(count(rig.traceText(), "sub-identifiers. Nothing sent."), 4);
        // The count is read before the valid call at the end, which does send a request.
        EXPECT_EQ(agent.requests(), 0);
        // A whole identifier in bytes: count times the size of one oid.
        EXPECT_EQ(s.exploreVariable(exitval, name.data(), static_cast<uint32_t>(name.size() * sizeof(oid))),
                  "INTEGER: 5");
    }));
}

TEST(SessionOpen, OpenAndCloseInEveryOrder)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", agentData()), AGENT, rig.agentLog("agent"));
        ASSERT_TRUE(agent.ok());
        {
            Session s(rig.trace, "CMD");
            s.setDevIp(AGENT);
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            // The base count is taken with a session already open, so it includes one socket.
            const int fds = qorntest::countOpenFds(getpid());
            // Each open closes the one before: no socket is left behind.
            for (int i = 0; i < 50; ++i)
                ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            EXPECT_EQ(qorntest::countOpenFds(getpid()), fds);
            int exitval = -1;
            // After fifty reopenings the last session must still work, not merely exist.
            EXPECT_EQ(s.exploreVariable(exitval, oidOf(DIAG + ".1.0")), "INTEGER: 5");
            s.closeSession();
            // A second close must do nothing. If it closed a descriptor again, the number could by
            // then belong to something else in the program.
            s.closeSession();
            EXPECT_FALSE(s.isOpen());
            // One less than the base count: the two closes together gave back just the one socket.
            EXPECT_EQ(qorntest::countOpenFds(getpid()), fds - 1);
            EXPECT_EQ(s.exploreVariable(exitval, oidOf(DIAG + ".1.0")), "");
            EXPECT_EQ(exitval, SESSION_NOT_OPENNED);
        } // destroyed after its close
        // Opening and closing send nothing, and the GET after the close was refused, so only the
        // first GET reached the agent.
        EXPECT_EQ(agent.requests(), 1);

        // A host name with empty labels cannot be resolved, so the open fails before there is an
        // agent to talk to.
        Session bad(rig.trace, "CMD");
        bad.setDevIp("no..such..host");
        std::string err;
        {
            qorntest::FdCapture capture(STDERR_FILENO);
            EXPECT_EQ(bad.openSession(bad.SNMP_PRIVATE_COMMUNITY), -1);
            err = capture.text();
        }
        // A failed open must leave the session closed, because the GET below relies on that state
        // to refuse its work.
        EXPECT_FALSE(bad.isOpen());
        // Standard error has to carry both messages, the library's own under the name of the call
        // and the Session's.
        EXPECT_TRUE(contains(err, "snmp_sess_open: ")) << err;
        EXPECT_TRUE(contains(err, "Session::openSession something horrible happened!!!\n")) << err;
        const std::string trace = rig.traceText();
        EXPECT_TRUE(contains(trace, "after snmp_sess_init of=no..such..host")) << trace;
        EXPECT_TRUE(contains(trace, "Error snmp_sess_open() rc=-1.")) << trace;
        EXPECT_TRUE(contains(trace, "done. rc=-1")) << trace;
        int exitval = 0;
        EXPECT_EQ(bad.exploreVariable(exitval, oidOf(DIAG + ".1.0")), "");
        EXPECT_EQ(exitval, SESSION_NOT_OPENNED);
    }));
}

TEST(SessionSettings, UnsetCommunitiesRefuseTheirExchanges)
{
    // The two communities are refused independently. The write community decides over openSession,
    // and with it the GET and the walk; the read community decides over pollSw alone. An empty
    // value counts the same as a missing one.
    struct Case {
        const char* name;
        const char* settings; // null: no file
        bool write_refused;
        bool read_refused;
    } cases[] = {
        {"no file", nullptr, true, true},
        {"write community empty", "read_community=public\nwrite_community=\n", true, false},
        {"read community missing", "write_community=private\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(qorntest::runInNetns([&] {
            Rig rig(c.settings);
            // The report has to name the settings file by its full path below the scratch root,
            // even when there is no such file.
            const std::string file = rig.root.at(SNMP_SETTINGS_FILE);
            EXPECT_EQ(contains(joinedReport(rig.settings_report),
                               "ERROR: SNMP settings file=" + file + ": no write community."),
                      c.write_refused);
            EXPECT_EQ(contains(joinedReport(rig.settings_report),
                               "ERROR: SNMP settings file=" + file + ": no read community."),
                      c.read_refused);
            // The extra object is the one pollSw asks for; without it the poll would have no value
            // to find.
            qorntest::ScriptAgent agent(QORN_BINARY_DIR,
                                        rig.mib("m.txt", agentData() + "1.3.6.1.2.1.1.2.0 objectid 1.3.6.1.4.1.6203.6.1\n"),
                                        AGENT, rig.agentLog("agent"));
            ASSERT_TRUE(agent.ok());
            Session s(rig.trace, "CMD");
            s.setDevIp(AGENT);
            EXPECT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), c.write_refused ? -1 : 0);
            int exitval = 0;
            // After a refused open the session is closed, so the GET fails with the same code as
            // one on a session that was never opened.
            EXPECT_EQ(s.exploreVariable(exitval, oidOf(DIAG + ".1.0")), c.write_refused ? "" : "INTEGER: 5");
            EXPECT_EQ(exitval, c.write_refused ? SESSION_NOT_OPENNED : NM_SUCCESS);
            WalkResponses responses;
            EXPECT_EQ(s.exploreTable(responses, exitval, oidOf(DIAG), 10).empty(), c.write_refused);
            // The poll is given its address and does not use the open session. It therefore still
            // succeeds when only the write community is empty.
            EXPECT_EQ(s.pollSw(AGENT), !c.read_refused);
            const std::string trace = rig.traceText();
            EXPECT_EQ(contains(trace, "ERROR: no write community set, ip-addr=127.0.0.21. Nothing sent."),
                      c.write_refused)
                << trace;
            EXPECT_EQ(contains(trace, "ERROR: no read community set, ip-addr=127.0.0.21. Nothing sent."),
                      c.read_refused)
                << trace;
            // What was refused never reached the agent.
            int expected = (c.write_refused ? 0 : 2) + (c.read_refused ? 0 : 1);
            EXPECT_EQ(agent.requests(), expected);
            // The poll speaks with the read community, the rest with the write one.
            for (const std::string& line : agent.logLines())
                if (line.compare(0, 8, "REQUEST ") == 0) {
                    // The object asked for tells the poll's request apart from the others in the
                    // agent's log.
                    const bool poll = contains(line, "oids=.1.3.6.1.2.1.1.2.0");
                    EXPECT_TRUE(contains(line, poll ? "community=public" : "community=private")) << line;
                }
        }));
    }
}

TEST(SessionSettings, TimeOutAndRetriesAndNoCommunityInAnyReport)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        // The two communities differ, so each agent can tell them apart, but share one unusual
        // part. A single search for that part then finds a leak of either.
        Rig rig("read_community=rd-s3cr3t\nwrite_community=wr-s3cr3t\ntimeout_ms=100\nretries=2\n");
        // Two agents at two addresses drive the two failing paths that write reports: one stays
        // silent until the time-out, the other answers with an error status.
        qorntest::ScriptAgent silent(QORN_BINARY_DIR, rig.mib("m.txt", agentData()), AGENT, rig.agentLog("silent"),
                                     {"drop-after", "0"});
        qorntest::ScriptAgent erring(QORN_BINARY_DIR, rig.mib("m.txt", agentData()), "127.0.0.22",
                                     rig.agentLog("erring"), {"error", "5", "1"});
        ASSERT_TRUE(silent.ok() && erring.ok());
        std::string err;
        {
            qorntest::FdCapture capture(STDERR_FILENO);
            Session s(rig.trace, "CMD");
            s.setDevIp(AGENT);
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            int exitval = 0;
            EXPECT_EQ(s.exploreVariable(exitval, oidOf(DIAG + ".1.0")), "");
            EXPECT_EQ(exitval, SNMP_STAT_TIMEOUT);
            EXPECT_FALSE(s.pollSw(AGENT));
            // The new address takes effect with the openSession that follows, which also closes
            // the session to the silent agent.
            s.setDevIp("127.0.0.22");
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            s.exploreVariable(exitval, oidOf(DIAG + ".1.0"));
            EXPECT_EQ(exitval, ERR_SNMP_PKT_UNKNOWN_REASON);
            WalkResponses responses;
            s.exploreTable(responses, exitval, oidOf(DIAG), 10);
            EXPECT_FALSE(s.pollSw("127.0.0.22"));
            // The last path is a host that cannot be resolved, tried both through the session and
            // through the poll.
            s.setDevIp("no..such..host");
            EXPECT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), -1);
            EXPECT_FALSE(s.pollSw("no..such..host"));
            err = capture.text();
        }
        // The first try and two retries, for the GET and for the poll.
        EXPECT_EQ(silent.requests(), 6);
        // This proves that the capture did collect reports. Without it the check for a missing
        // community would also pass on an empty text.
        EXPECT_TRUE(contains(err, "Timeout: No Response from 127.0.0.21.")) << err;
        EXPECT_FALSE(contains(err, "s3cr3t")) << err;
        EXPECT_FALSE(contains(rig.traceText(), "s3cr3t"));
        EXPECT_FALSE(contains(joinedReport(rig.settings_report), "s3cr3t"));
    }));
}

// The same values are read twice by a separate program, once in a plain environment and once with
// settings that would change nearly every printed form. Both must give the same text, because the
// record parsers depend on it.
TEST(SessionPrinting, PinnedFormsUnderAHostileConfiguration)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        const std::string base = "1.3.6.1.4.1.6203.1.1";
        // Seven scalars lie below the base, and the last line lies just outside it. The walk must
        // stop there and leave that row out, even though one answer could carry ten.
        const std::string data = base + ".1.0 integer 1\n" + base + ".2.0 objectid .1.3.6.1.4.1.6203.6.1\n" + base +
                                 ".3.0 octet \"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13\"\n" + base +
                                 ".4.0 octet \"41 42 43 44 45 46 47 48\"\n" + base + ".5.0 string \"\"\n" + base +
                                 ".6.0 counter64 4294967301\n" + base + ".7.0 timeticks 123\n" +
                                 "1.3.6.1.4.1.6203.1.2.1.0 integer 0\n";
        qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", data), AGENT, rig.agentLog("agent"));
        ASSERT_TRUE(agent.ok());
        const std::string conf_dir = rig.root.path() + "/conf";
        ASSERT_EQ(mkdir(conf_dir.c_str(), 0755), 0);
        // Each option here would damage a form the parsers need. Quick printing would drop the
        // type words, a hexadecimal length of 8 would break lines earlier, and numeric time-ticks
        // would lose the parentheses.
        ASSERT_TRUE(qorntest::writeFile(conf_dir + "/snmp.conf", "mibs +ALL\n"
                                                                 "oidOutputFormat 4\n"
                                                                 "quickPrinting yes\n"
                                                                 "printNumericEnums yes\n"
                                                                 "printNumericTimeticks yes\n"
                                                                 "hexOutputLength 8\n"
                                                                 "persistentDir /var/lib/snmp\n"));
        // The state of the library's usual persistent directory is recorded first, to show at the
        // end that no run wrote there, although the configuration points to it.
        const std::map<std::string, long> before = qorntest::treeMtimes("/var/lib/snmp");

        // The order must follow the scalars .1.0 to .7.0, because the loop below uses the position
        // in this list to build the name.
        const char* values[] = {"INTEGER: 1",
                                "OID: iso.3.6.1.4.1.6203.6.1",
                                "Hex-STRING: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n10 11 12 13 ",
                                "STRING: \"ABCDEFGH\"",
                                "\"\"",
                                "Counter64: 4294967301",
                                "Timeticks: (123) 0:00:01.23"};
        // A separate process is needed for each environment, since the library reads its
        // environment and configuration files when it is initialised.
        const std::string probe = std::string(QORN_BINARY_DIR) + "/tests/tools/snmp_probe";
        const std::vector<std::string> plain = {"UFRA_ROOT=" + rig.root.path()};
        // HOME points into the scratch root, so a per-user directory created by the library would
        // appear there and be found by the last check.
        const std::vector<std::string> hostile = {"UFRA_ROOT=" + rig.root.path(), "SNMPCONFPATH=" + conf_dir,
                                                  "MIBS=ALL", "HOME=" + rig.root.path()};
        std::string walk_expected;
        for (int i = 0; i < 7; ++i) {
            const std::string oid = base + "." + std::to_string(i + 1) + ".0";
            for (const auto* env : {&plain, &hostile}) {
                const qorntest::ProgramRun r = qorntest::runProgram({probe, "get", AGENT, oid}, *env);
                EXPECT_EQ(r.out, std::string(values[i]) + "\nexitval=0 requests=1\n") << oid;
            }
            // The walk prints names in the module form, where the leading "1." becomes "iso.": the
            // first row begins with iso.3.6.1.4.1.6203.1.1.1.0.
            walk_expected += "iso." + oid.substr(2) + " = " + values[i] + "\n";
        }
        const qorntest::ProgramRun walk = qorntest::runProgram({probe, "walk", AGENT, base, "10"}, hostile);
        // All seven rows come in one request, since ten were asked for at once.
        EXPECT_EQ(walk.out, walk_expected + "exitval=0 rows=7 requests=1\n");

        EXPECT_EQ(qorntest::treeMtimes("/var/lib/snmp"), before);
        struct stat st;
        // stat has to fail: a .snmp directory in HOME would mean that the library had stored state
        // of its own.
        EXPECT_NE(stat((rig.root.path() + "/.snmp").c_str(), &st), 0);
    }));
}

} // namespace
