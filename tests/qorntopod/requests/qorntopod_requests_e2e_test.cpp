// One operator request through the real programs: the simulated hardware
// server and the hub with the sample fabric, a plug-in standing in for the
// switch daemon (it answers the switch's EXPLORE with a fixture reply and
// the identify request as a switch does), a recording plug-in as the I/O
// daemon, a requester, and the topology daemon, run from its library in a
// forked child under a clock 30 times faster than real time, so that its
// 180 s wait for a silent switch passes in seconds.
//
// Also a manual check: run the test binary with --gtest_filter=*E2e* and
// keep the scratch root of a failing run (its path is printed).

#include "FakeHub.h"
#include "ForkedDaemon.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Qorntopod.h"
#include "ScratchRoot.h"
#include "TopoDbReader.h"
#include "UfraPath.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::RecordedFrame;
using qorntest::SimProcess;
using qorntest::TopoDbReader;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int SWITCH = 10005;                   // the switch at 127.0.0.11
const std::string BOX = "U6193.120.AB12C1"; // its box in the fixture reply
const double SPEED = 30;                    // seam seconds per real second

std::string boxHex() { return hexbytes::toPlainHex(BOX); }

// The frame of command cmd with sequence seq, if any (its index, else -1).
int findFrame(const std::vector<RecordedFrame>& frames, int cmd, int seq)
{
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].cmd == cmd && frames[i].seq == seq)
            return static_cast<int>(i);
    return -1;
}

bool waitFrame(const FakePlugin& p, int cmd, int seq, RecordedFrame& out, int timeout_ms)
{
    return topotest::waitFor(
        [&] {
            const auto frames = p.frames();
            const int i = findFrame(frames, cmd, seq);
            if (i < 0)
                return false;
            out = frames[static_cast<size_t>(i)];
            return true;
        },
        timeout_ms);
}

// The sequence of a "send" answer ("ok sent=1 seq=N"), or -1.
int sentSeq(const std::string& answer)
{
    const size_t at = answer.find("seq=");
    return answer.compare(0, 2, "ok") == 0 && at != std::string::npos
               ? std::atoi(answer.c_str() + at + 4)
               : -1;
}

std::string boxLine()
{
    return TopoDbReader(qorntest::readFile(ufraPath(Qorntopod::TOPO_DB_FILE))).boxLine(BOX);
}

} // namespace

TEST(QorntopodRequestsE2e, IdentifyIsForwardedRelayedAndTimedOutWhenTheSwitchIsSilent)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            SimProcess sim;
            HubProcess hub;
            FakePlugin smd;
            ASSERT_EQ(topotest::startSwitchHubRig(root, sim, hub, smd), "");
            ASSERT_EQ(topotest::answerExploreWith(smd, SWITCH, "explore/switch_standby.hex"),
                      "ok rules=1");
            ASSERT_EQ(smd.cmd("answer scmd=IO_IDENTIFY with=dev-echo rc=0"), "ok rules=2");
            FakePlugin eiod;
            ASSERT_TRUE(eiod.start(BIN, {"--type", "5"}, root.path() + "/eiod.rec"))
                << eiod.firstAnswer();
            FakePlugin requester;
            ASSERT_TRUE(requester.start(BIN, {"--type", "6"}, root.path() + "/requester.rec"))
                << requester.firstAnswer();

            qorntest::ForkedDaemon topod;
            ASSERT_TRUE(topod.start(SPEED, {}, [] { return qorntopodRun(); }));
            const std::string trace_path = root.at(Qorntopod::NM_TOPO_TRACE_FILE);
            ASSERT_TRUE(topotest::waitFor([] { return !boxLine().empty(); }, 30000))
                << qorntest::readWholeFile(trace_path);
            int topod_id = -1;
            for (const RecordedFrame& f : smd.frames())
                if (f.cmd == APPL_QUERY && f.scmd == EXPLORE && f.dest == SWITCH)
                    topod_id = f.src;
            ASSERT_GT(topod_id, 0);

            // Accepted: forwarded unchanged, relayed, and in the model.
            const std::string ask = "send cmd=APPL_QUERY scmd=IO_IDENTIFY dest=0 via=send hex=";
            const int seq = sentSeq(requester.cmd(ask + boxHex() + "0001"));
            ASSERT_GT(seq, 0);
            RecordedFrame fwd;
            ASSERT_TRUE(waitFrame(smd, APPL_QUERY, seq, fwd, 20000))
                << qorntest::readWholeFile(trace_path);
            EXPECT_EQ(fwd.scmd, IO_IDENTIFY);
            EXPECT_EQ(fwd.src, topod_id);
            EXPECT_EQ(fwd.dest, SWITCH);
            EXPECT_EQ(hexbytes::toPlainHex(fwd.payload), boxHex() + "0001");
            RecordedFrame relay;
            ASSERT_TRUE(waitFrame(requester, DEV_REPLY, seq, relay, 20000))
                << qorntest::readWholeFile(trace_path);
            EXPECT_EQ(relay.scmd, IO_IDENTIFY);
            EXPECT_EQ(relay.src, requester.id());
            EXPECT_EQ(hexbytes::toPlainHex(relay.payload), boxHex() + "0001" + "00000000");
            EXPECT_NE(boxLine().find(" IdentifyLed: 1 "), std::string::npos) << boxLine();
            // The clients hear of the chassis: the topology, then management.
            ASSERT_TRUE(topotest::waitFor(
                [&] {
                    const auto f = eiod.frames();
                    for (size_t i = 1; i < f.size(); ++i)
                        if (f[i].cmd == NM_ASYNC && f[i].scmd == REFRESH_MNG)
                            return f[i - 1].cmd == NM_ASYNC && f[i - 1].scmd == REFRESH_TOPO;
                    return false;
                },
                20000));

            // A silent switch: the requester is timed out after 180 s of the
            // daemon's time, and nothing before.
            ASSERT_EQ(smd.cmd("answer scmd=IO_IDENTIFY with=silent"), "ok rules=3");
            const auto asked = std::chrono::steady_clock::now();
            const int silent_seq = sentSeq(requester.cmd(ask + boxHex() + "0000"));
            ASSERT_GT(silent_seq, 0);
            RecordedFrame timed_out;
            ASSERT_TRUE(waitFrame(requester, NM_REPLY, silent_seq, timed_out, 60000))
                << qorntest::readWholeFile(trace_path);
            const double waited_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            // Send times are kept in whole seconds: one may be missing.
            EXPECT_GE(waited_s * SPEED, 179.0);
            EXPECT_EQ(timed_out.scmd, IO_IDENTIFY);
            EXPECT_EQ(timed_out.src, requester.id());
            EXPECT_EQ(timed_out.state, COM_TIMED_REPLIED);
            EXPECT_EQ(findFrame(requester.frames(), DEV_REPLY, silent_seq), -1);

            // The switch answers late: the model follows, no one is relayed.
            const std::string late = "send cmd=DEV_REPLY scmd=IO_IDENTIFY seq=" +
                                     std::to_string(silent_seq) + " src=" + std::to_string(topod_id) +
                                     " dest=" + std::to_string(SWITCH) + " state=4 via=send hex=" +
                                     boxHex() + "0000" + "00000000";
            ASSERT_EQ(smd.cmd(late).compare(0, 2, "ok"), 0);
            ASSERT_TRUE(topotest::waitFor(
                [] { return boxLine().find(" IdentifyLed: 2 ") != std::string::npos; }, 20000))
                << boxLine();

            // A device that timed out itself, then one whose answer is cut:
            // relayed as they came, the LED left as it is. Each relay also
            // shows that nothing came for the late reply before it.
            ASSERT_EQ(smd.cmd("answer scmd=IO_IDENTIFY with=state:11"), "ok rules=4");
            const int state_seq = sentSeq(requester.cmd(ask + boxHex() + "0001"));
            ASSERT_TRUE(waitFrame(requester, DEV_REPLY, state_seq, relay, 20000));
            EXPECT_EQ(hexbytes::toPlainHex(relay.payload), boxHex() + "0001" + "0b000000");
            ASSERT_EQ(smd.cmd("answer scmd=IO_IDENTIFY with=cut:18"), "ok rules=5");
            const int cut_seq = sentSeq(requester.cmd(ask + boxHex() + "0001"));
            ASSERT_TRUE(waitFrame(requester, DEV_REPLY, cut_seq, relay, 20000));
            EXPECT_EQ(hexbytes::toPlainHex(relay.payload), boxHex() + "0001");
            EXPECT_NE(boxLine().find(" IdentifyLed: 2 "), std::string::npos) << boxLine();
            EXPECT_EQ(findFrame(requester.frames(), DEV_REPLY, silent_seq), -1);

            topod.signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(topod.wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << qorntest::describeStatus(status);
        },
        120);
}
