// The switch daemon carries out requests only: frames of other commands that
// reach it through the real hub (a DEV_REPLY is routed by its source id, so a
// reply naming the daemon's own client id comes back to it) are dropped with
// one trace line and no reply, and no SET or walk reaches the switch. A
// request after them is still carried out, which also shows that the dropped
// frames were handled before it.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

const std::string BIN = QORN_BINARY_DIR;
const char SETTINGS[] = "read_community=public\nwrite_community=private\ntimeout_ms=2000\nretries=1\n";
const int DEV_REPLY_CMD = 7;
// A port of sw1 (device 10005), its location code ended by a zero byte, then
// the admin state byte.
const std::string PORT_HEX = "55363139332e3237302e4142313243312d50312d43312d543300";

TEST(SwitchDaemonRequestsOnly, FramesThatAreNoRequestsAreDroppedAndNeverAnswered)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot root;
            qorntest::SwitchRig rig(QORN_SOURCE_DIR, BIN, root.path(), qorntest::sampleFabric());
            ASSERT_TRUE(rig.ok()) << rig.error();
            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            qorntest::SmdProcess smd;
            std::string why;
            ASSERT_TRUE(qorntest::startSwitchDaemonStack(BIN, root.path(), qorntest::sampleFabric(), SETTINGS,
                                                         "device ip_list size=2.", sim, hub, smd, why))
                << why;
            ASSERT_TRUE(smd.waitRegistered(20000)) << smd.trace();
            long long smd_id = 0;
            ASSERT_TRUE(qorntest::intAfter(smd.trace(), "my pluggin source_id=", smd_id)) << smd.trace();

            qorntest::FakePlugin client;
            ASSERT_TRUE(client.start(BIN, {"--type", "7"}, root.path() + "/client.frames"))
                << client.firstAnswer();
            const std::string sets = rig.switchDir("sw1") + "/sets.log";
            const std::string src = " src=" + std::to_string(smd_id);

            struct Case {
                const char* name;
                std::string send; // fake_plugin's send words
                std::string dropped; // the drop line
            } const cases[] = {
                {"a reply of a port command naming the daemon itself",
                 "cmd=DEV_REPLY scmd=IO_ADMIN seq=7001" + src + " dest=10005 state=4 hex=" + PORT_HEX + "00",
                 "got cmd=7 sub-cmd=11: not a request. Drop it."},
                {"a reply of an explore naming the daemon itself",
                 "cmd=DEV_REPLY scmd=EXPLORE seq=7002" + src + " dest=10005 state=4",
                 "got cmd=7 sub-cmd=4: not a request. Drop it."},
                {"a reply of statistics naming the daemon itself",
                 "cmd=DEV_REPLY scmd=READ_STATISTICS seq=7003" + src + " dest=10005 state=4 hex=" + PORT_HEX +
                     "3100000000",
                 "got cmd=7 sub-cmd=29: not a request. Drop it."},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const std::string sets_before = qorntest::readFile(sets);
                const std::string walks_before = std::to_string(
                    qorntest::countOccurrences(smd.trace(), "got EXPLORE request to device="));
                const std::string a = client.cmd("send " + c.send + " via=send");
                ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
                ASSERT_TRUE(smd.waitTrace(c.dropped, 20000)) << smd.trace();

                // A request queued behind the frame: once it is answered, the
                // frame has been handled long since.
                const std::string r =
                    client.cmd("send cmd=APPL_QUERY scmd=IO_ADMIN dest=10005 via=send hex=" + PORT_HEX + "01");
                ASSERT_EQ(r.compare(0, 2, "ok"), 0) << r;
                const int seq = std::stoi(r.substr(r.find("seq=") + 4));
                std::vector<qorntest::RecordedFrame> answers;
                ASSERT_TRUE(qorntest::waitUntil(
                    [&] {
                        answers.clear();
                        for (const qorntest::RecordedFrame& f : client.frames())
                            if (f.seq == seq)
                                answers.push_back(f);
                        return !answers.empty();
                    },
                    20000))
                    << smd.trace();
                EXPECT_EQ(answers[0].cmd, DEV_REPLY_CMD);
                EXPECT_EQ(answers[0].src, client.id());

                // Exactly the request's one SET reached the switch.
                EXPECT_EQ(qorntest::readFile(sets),
                          sets_before + "SET .1.3.6.1.2.1.2.2.1.7.67 integer 1\n");
                const std::string tr = smd.trace();
                EXPECT_EQ(qorntest::countOccurrences(tr, c.dropped), 1u) << tr;
                EXPECT_EQ(std::to_string(qorntest::countOccurrences(tr, "got EXPLORE request to device=")),
                          walks_before);
                for (const qorntest::RecordedFrame& f : client.frames())
                    EXPECT_TRUE(f.seq < 7001 || f.seq > 7003) << "answered seq=" << f.seq;
            }

            smd.proc().signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(smd.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);
        },
        110));
}

} // namespace
