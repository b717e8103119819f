// The callers of the serviceable-event recording, through the real
// programs: the simulated hardware server and the hub with the sample
// fabric, a plug-in standing in for the switch daemon (it answers the
// switch's EXPLORE with a fixture reply and sends a device event), a
// command-line client's operator report, and the topology daemon with the
// sample event table; the entries are read back from the event log.

#include "HubRig.h"
#include "HostNs.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::RecordedFrame;
using qorntest::SimProcess;
using qorntest::TopodProcess;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int SWITCH = 10005;                   // the switch at 127.0.0.11
const std::string BOX = "U6193.120.AB12C1"; // its box in the fixture reply

size_t withErrorId(const qorntest::ScratchRoot& root, const std::string& id)
{
    size_t n = 0;
    for (const TorvelRecord& r : topotest::serviceableEvents(root))
        n += r.get("errorID") == id ? 1 : 0;
    return n;
}

} // namespace

TEST(QorntopodEventCallersE2e, DeviceEventAndOperatorReportAreRecorded)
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
            topotest::installSampleTopoEvents(root);

            TopodProcess topod;
            ASSERT_TRUE(topod.start(BIN, root.path()));
            ASSERT_TRUE(topod.waitTrace("EXPLORE: writeTopoDB rc=0.", 30000)) << topod.trace();
            const size_t before = topotest::serviceableEvents(root).size();

            // A link-down of slot 1, port 1 as the trap decoder writes it,
            // without the switch's address (no snapshot).
            std::string event = "EVENTTYPE " + qorntest::le32(6) + " TRAPNAME " +
                                qorntest::le32(6) + " EVENTID " +
                                qorntest::le32(static_cast<int32_t>(0xCB10E006u)) + " CARDNUM " +
                                qorntest::le32(1) + " INDEX ";
            event += std::string("\x01\x00 ", 3);
            const std::string sent = smd.cmd("send cmd=DEV_ASYNC scmd=ASYNC src=" +
                                             std::to_string(SWITCH) + " dest=0 state=3 hex=" +
                                             hexbytes::toPlainHex(event));
            ASSERT_EQ(sent.compare(0, 9, "ok sent=1"), 0) << sent;
            ASSERT_TRUE(topod.waitTrace("updateDbWithAsync rc=0", 20000)) << topod.trace();
            EXPECT_EQ(withErrorId(root, "-8186"), 1u) << topod.trace();
            for (const TorvelRecord& r : topotest::serviceableEvents(root))
                if (r.get("errorID") == "-8186") {
                    EXPECT_EQ(r.get("refCodeExt").find("("), 0u);
                    EXPECT_NE(r.get("refCodeExt").find("," + BOX + "-P1-C1-T1,"), std::string::npos)
                        << r.get("refCodeExt");
                }

            // An operator's cable report from a command-line client.
            FakePlugin cli;
            ASSERT_TRUE(cli.start(BIN, {"--type", "6"}, root.path() + "/cli.rec")) << cli.firstAnswer();
            const std::string report = qorntest::le32(2) + BOX + "-P1-C1-T1";
            const std::string asked =
                cli.cmd("send cmd=APPL_QUERY scmd=REPORT_DEVICE_ERROR dest=0 via=send hex=" +
                        hexbytes::toPlainHex(report));
            ASSERT_EQ(asked.compare(0, 9, "ok sent=1"), 0) << asked;
            std::string answer;
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    for (const RecordedFrame& f : cli.frames())
                        if (f.cmd == NM_REPLY && f.scmd == REPORT_DEVICE_ERROR &&
                            f.payload.size() == f.len) {
                            answer = f.payload;
                            return true;
                        }
                    return false;
                },
                20000))
                << topod.trace();
            ASSERT_GE(answer.size(), 4u);
            EXPECT_EQ(qorntest::getLe32(answer.data() + answer.size() - 4), 0);
            ASSERT_TRUE(topod.waitTrace("complete calling Torvel for event-id=0xcbff0002.", 20000))
                << topod.trace();
            EXPECT_EQ(withErrorId(root, "2"), 1u);
            EXPECT_EQ(topotest::serviceableEvents(root).size(), before + 2);

            topotest::expectTermExit(topod);
        },
        90);
}
