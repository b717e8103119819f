// One exchange of the command-line client with the hub: what goes on the
// wire, the result read from each form of reply (through the real hub, with a
// scripted topology daemon answering), hubs that close, stay silent or are not
// there at all, and the verbose lines of one exchange.

#include "qornstub_rig.h"

#include "FakeClock.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using qornstubtest::callStub;
using qornstubtest::hexOf;
using qornstubtest::inConsole;
using qornstubtest::le32;
using qornstubtest::runStub;
using qornstubtest::StubHubRig;
using qornstubtest::text0;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::ScratchRoot;

namespace {

// The plan of a hub that acknowledges the registration with client id and
// answers the request that follows with reply.
FakeHub::Plan answeringPlan(int32_t id, const HubFrame& reply)
{
    return {FakeHub::readFrame(), FakeHub::ack(id), FakeHub::readFrame(), FakeHub::send(reply),
            FakeHub::hold()};
}

HubFrame nmReply(int32_t scmd, const std::string& payload)
{
    return HubFrame::make(NM_REPLY, scmd, 0, 0, 0, REPLY, payload);
}

} // namespace

TEST(QornStubWire, RegistersAsCommandLineClientThenSendsTheRequestUnderItsId)
{
    inConsole([](ScratchRoot& root) {
        FakeHub hub;
        hub.addPlan(answeringPlan(42, nmReply(IO_IDENTIFY, le32(0))));
        ASSERT_TRUE(hub.start());
        const qorntest::ProgramRun run = runStub(root, {"IDENTIFY", "-l", "U1", "-s", "on"});
        ASSERT_TRUE(run.finished) << run.err;
        EXPECT_EQ(run.out, "IDENTIFY -l U1 -s on -return 0\n");
        EXPECT_EQ(run.exitCode(), 0);

        ASSERT_EQ(hub.connections(), 1);
        const std::vector<HubFrame> f = hub.received(0);
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0].command, NEW_PLUGIN);
        EXPECT_EQ(f[0].sub_command, REGISTER);
        EXPECT_EQ(hexOf(f[0].payload), "06000000");
        // The message counter has numbered the main request object, the
        // command's request and the connection object before the
        // registration takes the fourth number.
        EXPECT_EQ(f[0].sequence, 4);

        // APPL_QUERY, IO_IDENTIFY, 42×1000 plus the fifth number, source
        // 42, destination 0, state SEND (1); the location, its zero and state 1.
        const std::string h = f[1].header();
        EXPECT_EQ(hexOf(h.substr(0, 12)), "030000000c000000" "15a40000");
        EXPECT_EQ(f[1].sequence, 42005);
        EXPECT_EQ(hexOf(h.substr(12)), "2a000000" "00000000" "01000000" "04000000");
        EXPECT_EQ(f[1].payload, text0("U1") + "\x01");

        // The trace file: open to every user, with the client's first and
        // last lines under its own name and revision.
        EXPECT_EQ(qornstubtest::traceMode(root), 0777);
        const std::vector<qorntest::TraceLine> lines =
            qorntest::traceLines(qorntest::readWholeFile(root.at(qornstubtest::traceFile())));
        std::vector<std::string> own;
        for (const auto& l : lines) {
            if (l.appl == "QORN_STUB" && l.rev == "1.6")
                own.push_back(l.text);
        }
        EXPECT_EQ(own, (std::vector<std::string>{
                           "QornStub::main: command=IDENTIFY respond=IDENTIFY -l U1 -s on",
                           "QornStub::main: done: respond=IDENTIFY -l U1 -s on -return 0"}));
    });
}

// Each case answers IDENTIFY -l U1 -s on (payload 55 31 00 01) from the
// topology daemon behind the real hub; the newest rule decides.
TEST(QornStubResult, ReadFromEachFormOfReplyThroughTheRealHub)
{
    struct Case {
        const char* what;
        const char* rule;
        int result;
    };
    const std::vector<Case> cases = {
        {"device echo, then -13", "with=dev-echo rc=-13", -13},
        {"hub-style NM_REPLY of 4 bytes", "with=nm rc=25", 25},
        {"four bytes, as long as the request", "with=hex:07000000", 7},
        {"echo, then the result and more", "with=hex:55310001f6ffffffaabbccdd", -10},
        {"two bytes", "with=hex:0102", IO_RECEIVE_FAILED},
        {"no payload", "with=empty", IO_RECEIVE_FAILED},
        {"echo, then three bytes", "with=hex:55310001010203", IO_RECEIVE_FAILED},
        {"echo, then one byte", "with=hex:5531000101", IO_RECEIVE_FAILED},
    };
    inConsole(
        [&](ScratchRoot& root) {
            StubHubRig rig(root);
            ASSERT_TRUE(rig.start());
            ASSERT_TRUE(rig.addDaemons());
            size_t seen = 0;
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                ASSERT_TRUE(StubHubRig::rule(rig.topo, std::string("scmd=IO_IDENTIFY ") + c.rule));
                const qorntest::ProgramRun run =
                    runStub(root, {"IDENTIFY", "-l", "U1", "-s", "on"});
                ASSERT_TRUE(run.finished);
                EXPECT_EQ(run.out, "IDENTIFY -l U1 -s on -return " + std::to_string(c.result) +
                                       "\n");
                EXPECT_EQ(run.exitCode(), 0);

                // What the hub forwarded: the request under the client's id.
                const auto q = qornstubtest::queries(rig.topo);
                ASSERT_EQ(q.size(), seen + 1);
                const qorntest::RecordedFrame& f = q.back();
                EXPECT_EQ(f.scmd, IO_IDENTIFY);
                EXPECT_EQ(f.payload, text0("U1") + "\x01");
                const std::vector<int> ids = rig.clientRegistrations();
                ASSERT_FALSE(ids.empty());
                EXPECT_EQ(f.src, ids.back());
                EXPECT_EQ(f.seq / 1000, ids.back());
                ++seen;
            }
        },
        120);
}

TEST(QornStubResult, HubWithoutDaemonsDeniesTheRequest)
{
    inConsole([](ScratchRoot& root) {
        StubHubRig rig(root);
        ASSERT_TRUE(rig.start());
        const qorntest::ProgramRun run = runStub(root, {"NAME_SW", "-l", "U1", "-u", "sw1"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.out,
                  "NmMsg::msgNameSwitch - location_code U1 user_name = sw1\n"
                  "NAME_SW -l U1 -u sw1 -return 25\n");
        EXPECT_EQ(rig.clientRegistrations().size(), 1u);
    });
}

// The hub drops IO_POWER: nothing answers, and the client gives up after its
// 20 s wait. The one real wait of these tests.
TEST(QornStubResult, UnansweredRequestEndsAfterTheReplyWait)
{
    inConsole(
        [](ScratchRoot& root) {
            StubHubRig rig(root);
            ASSERT_TRUE(rig.start());
            ASSERT_TRUE(rig.addDaemons());
            const auto t0 = std::chrono::steady_clock::now();
            const qorntest::ProgramRun run = runStub(root, {"POWER", "-l", "x", "-s", "on"});
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.out, "POWER -l x -s on -return -23\n");
            EXPECT_GE(s, 19.5);
            EXPECT_TRUE(qornstubtest::queries(rig.topo).empty());
        },
        90);
}

TEST(QornStubResult, HubThatClosesAfterTheAcknowledgement)
{
    inConsole([](ScratchRoot& root) {
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(7), FakeHub::readFrame(), FakeHub::close()});
        ASSERT_TRUE(hub.start());
        const qorntest::ProgramRun run = runStub(root, {"SYNC_TIME", "-l", "U1"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.out, "SYNC_TIME -l U1 -return -23\n");
        EXPECT_EQ(hub.connections(), 1);
    });
}

// Three connection attempts, each followed by a 60 s pause on the clock seam,
// then -21; run in process, so the fake clock takes the pauses.
TEST(QornStubConnect, UnreachableHubAfterThreeAttempts)
{
    inConsole([](ScratchRoot&) {
        qorntest::ScopedFakeClock clock;
        const qornstubtest::CoreRun r = callStub({"IDENTIFY", "-l", "U1", "-s", "off"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "IDENTIFY -l U1 -s off -return -21\n");
        const std::vector<std::chrono::microseconds> p = clock.pauses();
        ASSERT_EQ(p.size(), 3u);
        for (const auto& d : p)
            EXPECT_EQ(d, std::chrono::seconds(60));
    });
}

// A hub that accepts but never acknowledges costs one attempt (after its
// 20 s wait, real); the next attempt is answered.
TEST(QornStubConnect, SilentHubCountsAsAFailedAttempt)
{
    inConsole(
        [](ScratchRoot& root) {
            FakeHub hub;
            hub.addPlan({FakeHub::silent()});
            hub.addPlan(answeringPlan(5, nmReply(IO_SYNC_TIME, le32(-4))));
            ASSERT_TRUE(hub.start());
            qorntest::ScopedFakeClock clock;
            // A location of four bytes or more: the reply is then no longer
            // than the request, and its four bytes are the result.
            const qornstubtest::CoreRun r = callStub({"SYNC_TIME", "-l", "U1234"});
            EXPECT_EQ(r.out, "SYNC_TIME -l U1234 -return -4\n")
                << qorntest::readWholeFile(root.at(qornstubtest::traceFile()));
            EXPECT_EQ(hub.connections(), 2);
            ASSERT_EQ(clock.pauses().size(), 1u);
            EXPECT_EQ(clock.pauses()[0], std::chrono::seconds(60));
        },
        90);
}

TEST(QornStubVerbose, LinesOfOneExchange)
{
    inConsole([](ScratchRoot& root) {
        FakeHub hub;
        // The reply echoes the request (55 31 00 00) and carries -13.
        hub.addPlan(answeringPlan(
            42, HubFrame::make(DEV_REPLY, IO_ADMIN, 0, 0, 0, REPLIED,
                               text0("U1") + std::string(1, '\0') + le32(-13))));
        ASSERT_TRUE(hub.start());
        const qorntest::ProgramRun run =
            runStub(root, {"ADMINISTRATE", "-verbose", "-l", "U1", "-s", "disable"});
        ASSERT_TRUE(run.finished);
        const std::vector<HubFrame> f = hub.received(0);
        ASSERT_EQ(f.size(), 2u);
        std::string expected = qornstubtest::fixture("verbose_exchange.golden");
        const std::string seq = "SEQ";
        expected.replace(expected.find(seq), seq.size(), std::to_string(f[1].sequence));
        EXPECT_EQ(run.out, expected);
    });
}
