// How the command-line client ends when its request cannot be sent: the hub
// has acknowledged the registration, then the send of the request fails.
// The result is -22, the exit status still 0, and the request never reaches
// the hub.

#include "qornstub_rig.h"

#include "io_fail_shim.h"

#include "FakeHub.h"

#include <gtest/gtest.h>

using qornstubtest::callStub;
using qornstubtest::inConsole;
using qorntest::FakeHub;
using qorntest::ScratchRoot;

TEST(QornStubFatalPaths, ARequestThatCannotBeSentEndsWithMinusTwentyTwo)
{
    struct Case {
        std::vector<std::string> args;
        const char* result_line;
    };
    const Case cases[] = {
        {{"IDENTIFY", "-l", "U1", "-s", "off"}, "IDENTIFY -l U1 -s off -return -22\n"},
        {{"SYNC_TIME", "-l", "U1234"}, "SYNC_TIME -l U1234 -return -22\n"},
        {{"SYNC_TIME", "-verbose", "-l", "U1234"}, nullptr},
    };
    for (const Case& c : cases) {
        inConsole([&](ScratchRoot&) {
            // In a process of its own: the shim acts on this one only.
            qorntest::FakeHubProcess hub;
            ASSERT_TRUE(hub.start({{FakeHub::readFrame(), FakeHub::ack(5), FakeHub::hold()}}));
            iofail::armSend(iofail::SEND_AFTER_ANSWER);
            const qornstubtest::CoreRun r = callStub(c.args);
            iofail::disarm();
            EXPECT_EQ(r.status, 0);
            EXPECT_GE(iofail::failed_sends.load(), 1);
            if (c.result_line != nullptr) {
                EXPECT_EQ(r.out, c.result_line);
            } else {
                EXPECT_NE(r.out.find("QornStub::runCommand: nm_cmd.sendMsg rc="), std::string::npos)
                    << r.out;
                EXPECT_NE(r.out.find("-return -22\n"), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("receiveMsg"), std::string::npos) << "no reply is waited for";
            }
        });
    }
}
