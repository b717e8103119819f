// The console's row in a switch's trap-receiver table: one SET of the row
// status and the receive-events columns at the console address, and every
// way it can fail, against the simulated switches.

#include "qornsmd_session_rig.h"

#include "HubRig.h"
#include "Netns.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char SETTINGS[] = "read_community=public\nwrite_community=private\ntimeout_ms=1000\nretries=0\n";

struct Switches {
    sessionrig::Rig rig{SETTINGS};
    qorntest::SwitchRig sw{QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), qorntest::sampleFabric()};
    std::string sets() const { return qorntest::readFile(sw.switchDir("sw1") + "/sets.log"); }
};

} // namespace

TEST(TrapReceiver, OneSetCreatesTheConsoleRow)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        Switches s;
        ASSERT_TRUE(s.sw.ok()) << s.sw.error();
        Session session("127.0.0.11", s.rig.trace, "TEST");
        ASSERT_EQ(session.openSession(session.SNMP_PRIVATE_COMMUNITY), 0);
        const std::string console = "192.0.2.10";
        EXPECT_EQ(session.registerAsTrapReceiver(console), NM_SUCCESS);
        EXPECT_EQ(console, "192.0.2.10");
        EXPECT_EQ(session.requestsSent(), 1);
        EXPECT_EQ(s.sets(), "SET .1.3.6.1.4.1.6203.1.1.3.1.1.5.192.0.2.10 integer 4\n"
                            "SET .1.3.6.1.4.1.6203.1.1.3.1.1.6.192.0.2.10 integer 1\n");
        const std::string tr = s.rig.traceText();
        for (const char* line : {"my host address=192.0.2.10", "sending set request.", "response back. status=0",
                                 "done."})
            EXPECT_TRUE(qorntest::hasTraceText(tr, line)) << line << "\n" << tr;
    }));
}

TEST(TrapReceiver, Failures)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        Switches s;
        ASSERT_TRUE(s.sw.ok()) << s.sw.error();

        // No session: the steps up to the send, then -34.
        Session closed(s.rig.trace, "CLOSED");
        EXPECT_EQ(closed.registerAsTrapReceiver("192.0.2.10"), SESSION_NOT_OPENNED);
        std::string tr = s.rig.traceText();
        EXPECT_TRUE(qorntest::hasTraceText(tr, "my host address=192.0.2.10")) << tr;
        EXPECT_TRUE(qorntest::hasTraceText(tr, "sending set request.")) << tr;

        // Not a dotted-decimal IPv4 address: -38 and nothing sent.
        Session session("127.0.0.11", s.rig.trace, "TEST");
        ASSERT_EQ(session.openSession(session.SNMP_PRIVATE_COMMUNITY), 0);
        for (const char* bad : {"", "console", "192.0.2", "192.0.2.256", "1.2.3.4.5", "1..2.3", "1.2.3.4 ",
                                "01234.1.1.1", "-1.2.3.4"})
            EXPECT_EQ(session.registerAsTrapReceiver(bad), ERR_SNMP_ADD_VAR) << "'" << bad << "'";
        EXPECT_EQ(session.requestsSent(), 0);
        EXPECT_EQ(s.sets(), "");

        // Refused by the switch: -35, the reason traced and on standard error.
        ASSERT_TRUE(s.sw.fault("sw1", "set-error=1.3.6.1.4.1.6203.1.1.3.1.1.6:not-writable"));
        testing::internal::CaptureStderr();
        const int refused = session.registerAsTrapReceiver("192.0.2.11");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused, ERR_SNMP_PKT_UNKNOWN_REASON);
        EXPECT_TRUE(sessionrig::contains(err, "Session::registerAsTrapReceiver: Error in packet. Reason: ")) << err;
        tr = s.rig.traceText();
        EXPECT_TRUE(sessionrig::contains(tr, "Error in packet. Reason=")) << tr;
        ASSERT_TRUE(s.sw.fault("sw1", "clear"));

        // A switch that does not answer: -36.
        ASSERT_TRUE(s.sw.fault("sw1", "silent"));
        EXPECT_EQ(session.registerAsTrapReceiver("192.0.2.12"), SNMP_STAT_TIMEOUT);
        ASSERT_TRUE(s.sw.fault("sw1", "resume"));
    }));
}
