// Two requests with the same header (sequence, sub-command, source and
// destination), explorations or statistics, through the real hub to the real service-processor daemon and
// the simulated hardware server: each is sent to the server once and gets an
// answer of its own, also when the server never answers (each then times out
// once, 60 s after it was sent, and nothing more goes to the server).

#include "teskd_sim_rig.h"

#include "HostNs.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qorntest::RecordedFrame;
using teskdsim::Rig;

const int ALPHA = 10000;
const int COM_REPLY_CMD = 6;
const int DEV_REPLY_CMD = 7;
// The statistics texts: port location code, port index, node GUID, prefix.
const std::string STATS_HEX =
    hexbytes::toPlainHex(std::string("U1234.AB1.0000001-P1-C8-T1") + '\0' + "1" + '\0' + '\0' + '\0');

std::vector<RecordedFrame> framesOf(Rig& rig, int seq)
{
    std::vector<RecordedFrame> out;
    for (const RecordedFrame& f : rig.topo.frames())
        if (f.seq == seq)
            out.push_back(f);
    return out;
}

TEST(TeskdDuplicateRequests, EachCopyIsSentOnceAndAnsweredOnce)
{
    struct Case {
        const char* name;
        const char* scmd;
        int seq;
        bool server_silent;
        int answer_cmd;       // of both answers
        size_t server_requests; // for the two copies together; 0: twice a single one's
    } const cases[] = {
        {"explorations the server answers", "EXPLORE", 775, false, DEV_REPLY_CMD, 0},
        {"statistics the server answers", "READ_STATISTICS", 776, false, DEV_REPLY_CMD, 2},
        {"statistics the server drops", "READ_STATISTICS", 777, true, COM_REPLY_CMD, 2},
    };
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            Rig rig;
            ASSERT_TRUE(rig.start(teskdsim::SAMPLE, "Device ID 10003 now points to vport 0x00000104.")) << rig.teskd.trace();
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                if (c.server_silent) {
                    const std::string d = rig.sim.control("drop mjr=0x50 mnr=0x60 op=0x0C08 count=2");
                    ASSERT_EQ(d.compare(0, 2, "ok"), 0) << d;
                }
                const std::string payload = std::string(c.scmd) == "EXPLORE" ? "" : " hex=" + STATS_HEX;
                const auto send_seq = [&](int seq) {
                    return std::string("send cmd=APPL_QUERY scmd=") + c.scmd + " seq=" + std::to_string(seq) +
                           " dest=" + std::to_string(ALPHA) + payload + " via=send";
                };
                const std::string send = send_seq(c.seq);
                size_t expected_requests = c.server_requests;
                if (expected_requests == 0) {
                    // One alone first, under a sequence of its own.
                    const std::string a = rig.topo.cmd(send_seq(c.seq + 1000));
                    ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
                    ASSERT_TRUE(qorntest::waitUntil([&] { return !framesOf(rig, c.seq + 1000).empty(); }, 30000))
                        << rig.teskd.trace();
                    expected_requests = 2 * teskdsim::opsSent(rig.sim, c.seq + 1000, ALPHA).size();
                    ASSERT_GT(expected_requests, 0u);
                }
                for (int copy = 0; copy < 2; ++copy) {
                    const std::string a = rig.topo.cmd(send);
                    ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
                }
                // Time-outs come 60 s after sending.
                ASSERT_TRUE(qorntest::waitUntil([&] { return framesOf(rig, c.seq).size() >= 2; }, 90000))
                    << rig.teskd.trace();
                // The server requests go out before the answers come: none
                // has been added since.
                const std::vector<RecordedFrame> answers = framesOf(rig, c.seq);
                ASSERT_EQ(answers.size(), 2u) << rig.teskd.trace();
                for (const RecordedFrame& f : answers) {
                    EXPECT_EQ(f.cmd, c.answer_cmd);
                    EXPECT_EQ(f.src, rig.topo.id());
                    EXPECT_EQ(f.dest, ALPHA);
                }
                EXPECT_EQ(teskdsim::opsSent(rig.sim, c.seq, ALPHA).size(), expected_requests);
            }
        },
        115));
}

} // namespace
