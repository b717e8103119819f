// The switch poll: which sysObjectID values pass, and how silence, an error
// status, an empty answer and a refused open fail it, against simulated
// switches (snmpd) and the scripted agent.

#include "Netns.h"
#include "qornsmd_session_rig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace sessionrig;

// Checks the product test on text alone, with and without the "OID: " prefix and with the numeric
// and the symbolic spelling of the enterprise prefix. The number after 6203 decides: 6203.6 passes
// while 6203.7 does not.
TEST(SwitchPoll, VendorProductTexts)
{
    struct Case {
        // Text as the SNMP library may print the value, since the test works on the printed form
        // and not on the numeric identifier.
        const char* printed;
        bool passes;
    } cases[] = {
        {"OID: iso.3.6.1.4.1.6203.6.1.2", true},
        {"OID: SNMPv2-SMI::enterprises.6203.5.3", true},
        {"SNMPv2-SMI::enterprises.6203.6.1", true},
        {"OID: iso.3.6.1.4.1.6203.55.1", true}, // a substring test: 6203.55 holds 6203.5
        {"OID: .1.3.6.1.4.1.6203.5", true},
        {"OID: iso.3.6.1.4.1.9.1.1", false},
        {"OID: iso.3.6.1.4.1.6203.7.1", false},
        {"OID: iso.3.6.1.4.1.16203.1", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSwitchProduct(c.printed), c.passes) << c.printed;
}

// Polls four simulated switches that all answer, one of them with a foreign product, then silences
// the first and brings it back.
TEST(SwitchPoll, SwitchesBySysObjectId)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        const std::string fabric = rig.mib("poll.fabric", "switch name=a ip=127.0.0.11 objid=.1.3.6.1.4.1.6203.6.1.2\n"
                                                          "switch name=b ip=127.0.0.12 objid=.1.3.6.1.4.1.6203.5.3\n"
                                                          "switch name=c ip=127.0.0.13 objid=.1.3.6.1.4.1.6203.55.1\n"
                                                          "switch name=d ip=127.0.0.14 objid=.1.3.6.1.4.1.9.1.1\n");
        qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), fabric);
        ASSERT_TRUE(rigs.ok()) << rigs.error();
        loadProcessSnmpSettings();
        const struct {
            const char* ip;
            bool up;
        } switches[] = {{"127.0.0.11", true}, {"127.0.0.12", true}, {"127.0.0.13", true}, {"127.0.0.14", false}};
        for (const auto& sw : switches) {
            // A new session for each switch makes the request count below start from zero.
            Session s(rig.trace, "WATCHDOG");
            EXPECT_EQ(s.pollSw(sw.ip), sw.up) << sw.ip;
            // The poll must leave the session closed whether the switch passed or not.
            EXPECT_FALSE(s.isOpen());
            EXPECT_EQ(s.requestsSent(), 1);
        }
        const std::string trace = rig.traceText();
        // Switch d did answer, so its line carries return=0; the product was what failed. A
        // timeout is told apart by return=-36 further down.
        EXPECT_EQ(count(trace, "no response from device="), 1) << trace;
        EXPECT_TRUE(contains(trace, "no response from device=127.0.0.14. return=0")) << trace;

        // A silent switch: the library's retries, then false.
        ASSERT_TRUE(rigs.fault("a", "silent"));
        Session s(rig.trace, "WATCHDOG");
        s.setTimeout(200000, 0);
        std::string err;
        {
            // The text has to be read while the capture exists, and the block ends the capture
            // before the checks that follow.
            qorntest::FdCapture capture(STDERR_FILENO);
            EXPECT_FALSE(s.pollSw("127.0.0.11"));
            err = capture.text();
        }
        EXPECT_EQ(err, "Timeout: No Response from 127.0.0.11.\n");
        EXPECT_TRUE(contains(rig.traceText(), "no response from device=127.0.0.11. return=-36"));
        EXPECT_FALSE(s.isOpen());
        ASSERT_TRUE(rigs.fault("a", "resume"));
        // The same session object is used again, so a timeout must not leave it unable to open and
        // poll.
        EXPECT_TRUE(s.pollSw("127.0.0.11"));
    }));
}

// Covers failures other than silence: an agent that answers badly, and a host for which no session
// can be opened.
TEST(SwitchPoll, FailedAnswersAndARefusedOpen)
{
    // Taken from the library so that the expected text follows its wording. The 5 must match the
    // error status in the first case's directives.
    const std::string reason5 = snmp_errstring(5);
    struct Case {
        const char* name;
        std::vector<std::string> directives;
        // Compared as a whole, so an empty string demands that nothing at all is printed.
        std::string stderr_text;
        std::string trace_line;
    } cases[] = {
        {"an error status", {"error", "5", "1"},
         "Error in packet\nReason: " + reason5 + "\nFailed object: iso.3.6.1.2.1.1.2.0\n",
         "no response from device=127.0.0.21. return=-35"},
        {"an answer without bindings", {"empty"}, "", "no bindings in response from device=127.0.0.21."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(qorntest::runInNetns([&] {
            Rig rig;
            // The agent's value is a switch product that would pass, so the failure can come only
            // from the directives.
            qorntest::ScriptAgent agent(QORN_BINARY_DIR,
                                        rig.mib("m.txt", "1.3.6.1.2.1.1.2.0 objectid .1.3.6.1.4.1.6203.6.1\n"), AGENT,
                                        rig.agentLog("agent"), c.directives);
            ASSERT_TRUE(agent.ok());
            Session s(rig.trace, "WATCHDOG");
            std::string err;
            {
                qorntest::FdCapture capture(STDERR_FILENO);
                EXPECT_FALSE(s.pollSw(AGENT));
                err = capture.text();
            }
            EXPECT_FALSE(s.isOpen());
            EXPECT_EQ(err, c.stderr_text);
            EXPECT_TRUE(contains(rig.traceText(), c.trace_line)) << rig.traceText();
            const std::vector<std::string> log = agent.logLines();
            // Guards the access to the first entry below.
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log[0], "REQUEST GET community=public non-repeaters=0 max-repetitions=0 oids=.1.3.6.1.2.1.1.2.0");
        }));
    }
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        Session s(rig.trace, "WATCHDOG");
        // The empty labels make this an invalid host name, so the open fails before a request is
        // sent. That shows in the zero request count and in a trace line other than "no response".
        EXPECT_FALSE(s.pollSw("no..such..host"));
        EXPECT_FALSE(s.isOpen());
        EXPECT_EQ(s.requestsSent(), 0);
        const std::string trace = rig.traceText();
        EXPECT_TRUE(contains(trace, "STAT_ERROR - errstr = ")) << trace;
        EXPECT_FALSE(contains(trace, "no response from device=")) << trace;
    }));
}

} // namespace
