// The switch daemon's explore thread in the real program: a plug-in that
// registers as the topology daemon sends EXPLORE requests through the real
// hub, and the daemon explores the simulated switches and answers.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"
#include "payloadlines.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

const std::string BIN = QORN_BINARY_DIR;
const char SETTINGS[] = "read_community=public\nwrite_community=private\ntimeout_ms=2000\nretries=1\n";
// The cmd number of the reply frames. The test uses it together with the seq range to pick out the
// answers to its own requests.
const int DEV_REPLY_CMD = 7;

TEST(ExploreDaemon, TheTopologyDaemonsRequestsAreAnswered)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            // Locals are destroyed in reverse order, so the plug-in and the daemons go before the
            // scratch directory they were started in.
            qorntest::ScratchRoot root;
            qorntest::SwitchRig rig(QORN_SOURCE_DIR, BIN, root.path(), qorntest::sampleFabric());
            ASSERT_TRUE(rig.ok()) << rig.error();
            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            qorntest::SmdProcess smd;
            std::string why;
            ASSERT_TRUE(qorntest::startSwitchDaemonStack(BIN, root.path(), qorntest::sampleFabric(), SETTINGS,
                                                         "dev=10006 ip-addr=127.0.0.12.", sim, hub, smd, why))
                << why;

            qorntest::FakePlugin topo;
            ASSERT_TRUE(topo.start(BIN, {"--type", "7"}, root.path() + "/topo.frames")) << topo.firstAnswer();
            // The standby switch twice, back to back, then the master.
            EXPECT_EQ(topo.cmd("send cmd=APPL_QUERY scmd=EXPLORE seq=501 dest=10006").compare(0, 2, "ok"), 0);
            // Each request has its own seq, by which its reply is recognised later. Only the first
            // two characters of the plug-in's answer are compared, so more text may follow "ok".
            EXPECT_EQ(topo.cmd("send cmd=APPL_QUERY scmd=EXPLORE seq=502 dest=10006").compare(0, 2, "ok"), 0);
            EXPECT_EQ(topo.cmd("send cmd=APPL_QUERY scmd=EXPLORE seq=503 dest=10005").compare(0, 2, "ok"), 0);

            std::vector<qorntest::RecordedFrame> replies;
            // Rebuilds the list from all recorded frames on each call, so repeated polling counts
            // no reply twice.
            const auto collect = [&] {
                replies.clear();
                for (const qorntest::RecordedFrame& f : topo.frames())
                    if (f.cmd == DEV_REPLY_CMD && f.seq >= 501 && f.seq <= 503)
                        replies.push_back(f);
                return replies.size() >= 3;
            };
            // Each pass waits for one frame more than are recorded now, and the loop ends as soon
            // as three replies are in. The pass limit keeps a silent daemon from hanging the test.
            for (int i = 0; i < 600 && !collect(); ++i)
                topo.waitFrames(topo.frames().size() + 1, 100);
            // Lists every recorded frame, wanted or not, for the failure message of the count
            // check below.
            std::string seen;
            for (const qorntest::RecordedFrame& f : topo.frames())
                seen += "cmd=" + std::to_string(f.cmd) + " scmd=" + std::to_string(f.scmd) + " seq=" +
                        std::to_string(f.seq) + " state=" + std::to_string(f.state) + " len=" +
                        std::to_string(f.len) + "\n";
            ASSERT_EQ(replies.size(), 3u) << seen << hub.trace() << smd.trace();
            // The length is given because the state holds zero bytes, at which a plain C string
            // would end: 9 characters of "EXPSTATE ", 4 state bytes and a blank make 14.
            const std::string busy("EXPSTATE \x04\x00\x00\x00 ", 14);
            int explored_standby = 0;
            for (const qorntest::RecordedFrame& f : replies) {
                SCOPED_TRACE(f.seq);
                // A reply keeps the addressing of its request: src is still the plug-in and dest
                // the switch that was asked.
                EXPECT_EQ(f.src, topo.id());
                EXPECT_EQ(f.dest, f.seq == 503 ? 10005 : 10006);
                if (f.seq == 503) {
                    // A large explore: its length is enough here.
                    EXPECT_GT(f.len, 4096u);
                    continue;
                }
                if (f.payload == busy)
                    continue;
                ++explored_standby;
                const std::vector<std::string> l = payloadlines::lines(f.payload);
                // Also protects the l.size() - 2 index below.
                ASSERT_GE(l.size(), 3u);
                EXPECT_EQ(l[0], "EXPSTATE 3 (03 00 00 00)");
                // The standby's payload ends with its node groups, so "[/NODE]" is the last line
                // but one.
                EXPECT_EQ(l[l.size() - 2], "[/NODE]");
            }
            // The second request for the standby is either answered BUSY (it
            // waited beside the first) or explored in its own cycle.
            EXPECT_GE(explored_standby, 1);
            const std::string tr = smd.trace();
            EXPECT_TRUE(qorntest::hasTraceText(tr, "done exploring 127.0.0.12.")) << tr;
            EXPECT_TRUE(qorntest::hasTraceText(tr, "done exploring 127.0.0.11.")) << tr;

            smd.proc().signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(smd.proc().wait(status, 10000));
            // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first;
            // death by the signal itself fails the check.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);
        },
        90));
}

} // namespace
