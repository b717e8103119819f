// Requests answered from the topology model and a partition request,
// through the real programs: the simulated hardware server and the hub with
// the sample fabric, a scripted plug-in standing in for the switch daemon
// (it answers each switch's EXPLORE with its reply from tests/fixtures/explore
// and echoes every partition request with result 0), one standing in for the
// I/O daemon, an operator client (QORN_EIO), and the topology daemon.

#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"
#include "TopoDbReader.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::RecordedFrame;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int SW_STANDBY = 10005; // the switch at 127.0.0.11
const int SW_MASTER = 10006;  // the switch at 127.0.0.12, master of subnet 1

std::string z(const std::string& text) { return text + std::string(1, '\0'); }

size_t count(const FakePlugin& p, int cmd, int scmd)
{
    size_t n = 0;
    for (const RecordedFrame& f : p.frames())
        n += f.cmd == cmd && f.scmd == scmd ? 1 : 0;
    return n;
}

// The frames of one command and sub-command a plug-in has received.
std::vector<RecordedFrame> framesOf(const FakePlugin& p, int cmd, int scmd)
{
    std::vector<RecordedFrame> out;
    for (const RecordedFrame& f : p.frames())
        if (f.cmd == cmd && f.scmd == scmd)
            out.push_back(f);
    return out;
}

// The payload of the next answer of (cmd, scmd) the client receives after
// it has had `before` of them, once its record line is whole; "" after 10 s
// without one.
std::string nextAnswer(const FakePlugin& p, int cmd, int scmd, size_t before)
{
    std::string payload;
    qorntest::waitUntil(
        [&] {
            const std::vector<RecordedFrame> got = framesOf(p, cmd, scmd);
            if (got.size() <= before || got[before].payload.size() != got[before].len)
                return false;
            payload = got[before].payload;
            return true;
        },
        10000);
    return payload;
}

} // namespace

TEST(QorntopodAnswersE2e, DeviceIdsFromTheModelAndAPartitionThroughTheMaster)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            FakePlugin smd;
            ASSERT_EQ(topotest::startSwitchHubRig(root, sim, hub, smd), "");
            ASSERT_EQ(topotest::answerExploreWith(smd, SW_STANDBY, "explore/switch_standby.hex"),
                      "ok rules=1");
            ASSERT_EQ(topotest::answerExploreWith(smd, SW_MASTER, "explore/switch_master.hex"),
                      "ok rules=2");
            ASSERT_EQ(smd.cmd("answer scmd=IO_SW_PARTITION with=dev-echo rc=0"), "ok rules=3");
            FakePlugin eiod;
            ASSERT_TRUE(eiod.start(BIN, {"--type", "QORN_EIOD"}, root.path() + "/eiod.rec"))
                << eiod.firstAnswer();

            qorntest::TopodProcess topod;
            ASSERT_TRUE(topod.start(BIN, root.path()));
            ASSERT_TRUE(topod.waitExploresWritten(2, 30000)) << topod.trace();
            // One REFRESH_TOPO per rewrite (replies while another is
            // awaited share the last one's).
            const size_t explored = qorntest::countOccurrences(topod.trace(), "EXPLORE: writeTopoDB rc=0.");
            ASSERT_GE(explored, 1u);
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return count(eiod, NM_ASYNC, REFRESH_TOPO) >= explored; }, 10000));

            FakePlugin eio;
            ASSERT_TRUE(eio.start(BIN, {"--type", "QORN_EIO"}, root.path() + "/eio.rec"))
                << eio.firstAnswer();

            // A port of the standby switch: served by the master's device.
            const std::string port = "U6193.120.AB12C1-P1-C1-T1";
            ASSERT_EQ(eio.cmd("send cmd=APPL_QUERY scmd=GET_DEVICE_ID dest=0 via=send text=" + port)
                          .rfind("ok sent=1", 0),
                      0u);
            std::string payload = nextAnswer(eio, NM_REPLY, GET_DEVICE_ID, 0);
            EXPECT_EQ(hexbytes::toHex(payload),
                      hexbytes::toHex(qorntest::le32(0) + qorntest::le32(SW_MASTER) + z(port) +
                                      z("1") + z("02:00:1A:00:00:0B:01:00") +
                                      z("fe80:0000:0000:0000")))
                << topod.trace();

            ASSERT_EQ(eio.cmd("send cmd=APPL_QUERY scmd=GET_DEVICE_ID dest=0 via=send text=U0-P1-T1")
                          .rfind("ok sent=1", 0),
                      0u);
            payload = nextAnswer(eio, NM_REPLY, GET_DEVICE_ID, 1);
            EXPECT_EQ(hexbytes::toHex(payload),
                      hexbytes::toHex(qorntest::le32(-14) + qorntest::le32(-1) + z("U0-P1-T1") +
                                      z("U0-P1-T1") + z("") + z("")));

            // A partition created on subnet 1, whose explored list holds one key.
            const auto pkeys = [&] {
                qorntest::TopoDbReader db(
                    qorntest::readWholeFile(root.at("/opt/ufra/data/qorn/TopoDB")));
                const std::vector<std::string> subnets = db.section("ClusterNetwork");
                EXPECT_EQ(subnets.size(), 1u);
                EXPECT_EQ(qorntest::TopoDbReader::value(subnets.at(0), "Index"), "1");
                return qorntest::TopoDbReader::value(subnets.at(0), "Pkeys");
            };
            EXPECT_EQ(pkeys(), "7f:ff");
            const std::string create = z("create") + z("1") + z("8001");
            const size_t topo_refreshes = count(eiod, NM_ASYNC, REFRESH_TOPO);
            ASSERT_EQ(eio.cmd("send cmd=APPL_QUERY scmd=IO_SW_PARTITION dest=0 via=send hex=" +
                              hexbytes::toPlainHex(create))
                          .rfind("ok sent=1", 0),
                      0u);
            payload = nextAnswer(eio, DEV_REPLY, IO_SW_PARTITION, 0);
            EXPECT_EQ(hexbytes::toHex(payload), hexbytes::toHex(create + qorntest::le32(0)))
                << topod.trace();
            const std::vector<RecordedFrame> forwarded = framesOf(smd, APPL_QUERY, IO_SW_PARTITION);
            ASSERT_EQ(forwarded.size(), 1u);
            EXPECT_EQ(forwarded[0].dest, SW_MASTER);
            EXPECT_EQ(forwarded[0].payload, create);

            ASSERT_TRUE(qorntest::waitUntil([&] { return count(eiod, NM_ASYNC, REFRESH_MNG) >= 1; },
                                            10000));
            EXPECT_EQ(count(eiod, NM_ASYNC, REFRESH_MNG), 1u);
            EXPECT_EQ(count(eiod, NM_ASYNC, REFRESH_TOPO), topo_refreshes);
            EXPECT_EQ(pkeys(), "7f:ff,80:01");

            topotest::expectTermExit(topod);
        },
        90);
}
