// How much the daemon's poll loop moves per pass: a burst of requests to the
// hardware server and of its replies, and of hub messages each way, goes
// through in a few passes, in queue order. (The loop is paced at about ten
// passes a second, so one message per pass would be ten a second; the
// pass counts here stand for the 2 s these bursts may take.)

#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

using qorntest::HubFrame;
using qorntest::intAfter;
using qorntest::runInNetnsResolving;
using qorntest::TeskdLoopRig;

namespace {

const int BURST = 200;
// Passes a burst may take each way: 2 s at the loop's pace.
const int PASS_BOUND = 20;

} // namespace

TEST(TeskdThroughput, HardwareServerRequestsAndRepliesMoveInBulk)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(false));
        Qornteskd& q = rig.h.q();
        for (int seq = 1; seq <= BURST; ++seq) {
            PoldMsg name;
            name.msgGetCecName(seq, 0x101, 10000);
            ASSERT_EQ(q.pold_out_queue.addQueue(name, q.nm_trace, "TEST"), 0);
        }
        const int out_passes = rig.h.passUntil(
            [&] { return rig.sim.logLines("RECV ").size() == 1u + BURST; }, 4 * PASS_BOUND);
        ASSERT_GE(out_passes, 0);
        EXPECT_LE(out_passes, PASS_BOUND);
        const int in_passes = rig.h.passUntil(
            [&] { return rig.h.poldIn().size() == static_cast<size_t>(BURST); }, 4 * PASS_BOUND);
        ASSERT_GE(in_passes, 0);
        EXPECT_LE(out_passes + in_passes, PASS_BOUND);

        const auto recv = rig.sim.logLines("RECV ");
        for (int i = 1; i <= BURST; ++i) {
            long long seq = -1;
            ASSERT_TRUE(intAfter(recv[i], "seq=", seq));
            EXPECT_EQ(seq, i);
        }
        const auto in = rig.h.poldIn();
        for (int i = 0; i < BURST; ++i) {
            EXPECT_EQ(in[i].getCorrelatorSeq(), i + 1);
            EXPECT_EQ(in[i].getMinor(), 0x61);
        }
    });
}

TEST(TeskdThroughput, HubMessagesMoveInBulkBothWays)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(true));
        Qornteskd& q = rig.h.q();

        for (int seq = 1; seq <= BURST; ++seq) {
            NmMsg m("TEST", nullptr);
            m.msgNmAsync(1, "out " + std::to_string(seq));
            m.setSequence(seq);
            ASSERT_EQ(q.nm_out_queue.addQueue(m, q.nm_trace, "TEST"), 0);
        }
        std::string got;
        std::vector<HubFrame> frames;
        auto collect = [&] {
            char buf[65536];
            ssize_t n;
            while ((n = recv(rig.hub_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                got.append(buf, static_cast<size_t>(n));
            while (got.size() >= 28) {
                HubFrame f;
                qorntest::decodeHeader(got.data(), f);
                const size_t total = 28 + static_cast<size_t>(f.payload_bytes);
                if (got.size() < total)
                    break;
                f.payload = got.substr(28, total - 28);
                got.erase(0, total);
                frames.push_back(f);
            }
            return frames.size() == static_cast<size_t>(BURST);
        };
        const int out_passes = rig.h.passUntil(collect, 4 * PASS_BOUND);
        ASSERT_GE(out_passes, 0);
        EXPECT_LE(out_passes, PASS_BOUND);
        for (int i = 0; i < BURST; ++i) {
            EXPECT_EQ(frames[i].sequence, i + 1);
            EXPECT_EQ(frames[i].payload, "out " + std::to_string(i + 1));
        }

        std::string burst;
        for (int seq = 1; seq <= BURST; ++seq)
            burst += HubFrame::make(APPL_QUERY, EXPLORE, seq, 7, 10000, SENT).encode();
        ASSERT_TRUE(qorntest::writeAll(rig.hub_fd, burst));
        const int in_passes = rig.h.passUntil(
            [&] { return rig.h.nmIn().size() == static_cast<size_t>(BURST); }, 4 * PASS_BOUND);
        ASSERT_GE(in_passes, 0);
        EXPECT_LE(in_passes, PASS_BOUND);
        const auto in = rig.h.nmIn();
        for (int i = 0; i < BURST; ++i)
            EXPECT_EQ(in[i].getSequence(), i + 1);
    });
}
