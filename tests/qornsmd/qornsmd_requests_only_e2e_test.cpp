// The switch daemon carries out requests only: frames of other commands that
// reach it through the real hub (a DEV_REPLY is routed by its source id, so a
// reply naming the daemon's own client id comes back to it) are dropped with
// one trace line and no reply, and no SET or walk reaches the switch. A
// statistics index that names no single row is refused with its error and
// nothing goes to the switch. A request after each frame is still carried
// out, which also shows that the frame was handled before it.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"
#include "hexbytes.h"

#include "QorndRc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string BIN = QORN_BINARY_DIR;
const char SETTINGS[] = "read_community=public\nwrite_community=private\ntimeout_ms=2000\nretries=1\n";
const int NM_REPLY_CMD = 4; // a request refused with its result
// A port of sw1 (device 10005), its location code ended by a zero byte, then
// the admin state byte.
const std::string PORT_HEX = "55363139332e3237302e4142313243312d50312d43312d543300";

TEST(SwitchDaemonRequestsOnly, OnlyRequestsAreCarriedOutAndOnlyOnTheirOwnRow)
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

            const std::string gets = rig.switchDir("sw1") + "/gets.log";
            // A statistics request's texts: location, port, node GUID, prefix.
            const auto statsHex = [](const std::string& prefix) {
                return hexbytes::toPlainHex(std::string("U6193.270.AB12C1-P1-C1-T3") + '\0' + "3" + '\0' +
                                            "00:05:AD:00:00:01:02:03" + '\0' + prefix + '\0');
            };
            const int NO_ANSWER = 1;
            struct Case {
                const char* name;
                std::string send; // fake_plugin's send words
                std::string traced; // the daemon's line about it
                int answer_rc;      // the answer's result, or NO_ANSWER
            } const cases[] = {
                {"a reply of a port command naming the daemon itself",
                 "cmd=DEV_REPLY scmd=IO_ADMIN seq=7001" + src + " dest=10005 state=4 hex=" + PORT_HEX + "00",
                 "got cmd=7 sub-cmd=11: not a request. Drop it.", NO_ANSWER},
                {"a reply of an explore naming the daemon itself",
                 "cmd=DEV_REPLY scmd=EXPLORE seq=7002" + src + " dest=10005 state=4",
                 "got cmd=7 sub-cmd=4: not a request. Drop it.", NO_ANSWER},
                {"a reply of statistics naming the daemon itself",
                 "cmd=DEV_REPLY scmd=READ_STATISTICS seq=7003" + src + " dest=10005 state=4 hex=" +
                     statsHex("fe:80:00:00:00:00:00:00"),
                 "got cmd=7 sub-cmd=29: not a request. Drop it.", NO_ANSWER},
                // Read two characters an octet, one-digit groups name another row.
                {"counters of a prefix with one-digit groups",
                 "cmd=APPL_QUERY scmd=READ_STATISTICS seq=7004 dest=10005 hex=" + statsHex("fe:80:0:0:0:0:0:1"),
                 "ERROR: index prefix=fe:80:0:0:0:0:0:1, node_guid=00:05:AD:00:00:01:02:03, port=3 refused. "
                 "Nothing sent.",
                 BAD_RESP_OR_TIMEOUT},
                {"a reset of a prefix with one-digit groups",
                 "cmd=APPL_QUERY scmd=RESET_STATISTICS seq=7005 dest=10005 hex=" + statsHex("fe:80:0:0:0:0:0:1"),
                 "ERROR: index prefix=fe:80:0:0:0:0:0:1, node_guid=00:05:AD:00:00:01:02:03, port=3 refused. "
                 "Nothing sent.",
                 CMD_FAILED},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const std::string sets_before = qorntest::readFile(sets);
                const size_t gets_before = qorntest::countOccurrences(qorntest::readFile(gets), ".6203.1.17.1.");
                const size_t walks_before = qorntest::countOccurrences(smd.trace(), "got EXPLORE request to device=");
                const size_t traced_before = qorntest::countOccurrences(smd.trace(), c.traced);
                const std::string a = client.cmd("send " + c.send + " via=send");
                ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
                ASSERT_TRUE(smd.waitTrace(c.traced, 20000, traced_before + 1)) << smd.trace();

                // A request queued behind the frame: once it is answered, the
                // frame has been handled long since.
                const std::string r =
                    client.cmd("send cmd=APPL_QUERY scmd=IO_ADMIN dest=10005 via=send hex=" + PORT_HEX + "01");
                ASSERT_EQ(r.compare(0, 2, "ok"), 0) << r;
                const int seq = std::stoi(r.substr(r.find("seq=") + 4));
                ASSERT_TRUE(qorntest::waitUntil(
                    [&] {
                        for (const qorntest::RecordedFrame& f : client.frames())
                            if (f.seq == seq)
                                return true;
                        return false;
                    },
                    20000))
                    << smd.trace();

                // Exactly the request's one SET reached the switch, no counter
                // was read and nothing was walked.
                EXPECT_EQ(qorntest::readFile(sets), sets_before + "SET .1.3.6.1.2.1.2.2.1.7.67 integer 1\n");
                EXPECT_EQ(qorntest::countOccurrences(qorntest::readFile(gets), ".6203.1.17.1."), gets_before);
                const std::string tr = smd.trace();
                EXPECT_EQ(qorntest::countOccurrences(tr, c.traced), traced_before + 1) << tr;
                EXPECT_EQ(qorntest::countOccurrences(tr, "got EXPLORE request to device="), walks_before);
                // The frame's own answer: none, or one with the result.
                const int own = std::stoi(a.substr(a.find("seq=") + 4));
                std::vector<qorntest::RecordedFrame> answers;
                for (const qorntest::RecordedFrame& f : client.frames())
                    if (f.seq == own)
                        answers.push_back(f);
                if (c.answer_rc == NO_ANSWER) {
                    EXPECT_TRUE(answers.empty());
                } else {
                    ASSERT_EQ(answers.size(), 1u);
                    EXPECT_EQ(answers[0].cmd, NM_REPLY_CMD);
                    ASSERT_GE(answers[0].payload.size(), 4u);
                    int32_t rc = 0;
                    std::memcpy(&rc, answers[0].payload.data(), 4);
                    EXPECT_EQ(rc, c.answer_rc);
                }
            }

            smd.proc().signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(smd.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);
        },
        110));
}

} // namespace
