// The service-processor daemon's request engine as programs: the real hub,
// the daemon and the simulated hardware server with the sample fabric, a
// scripted command-line client and a scripted topology daemon. A statistics
// request, an exploration and a server notice go all the way round.

#include "teskd_sim_rig.h"

#include "HostNs.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::RecordedFrame;
using qorntest::runInNetnsResolving;
using teskdsim::BIN;
using teskdsim::opsSent;
using teskdsim::seqOf;

namespace {

bool waitFor(const std::function<bool()>& pred, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (pred())
            return true;
        usleep(20000);
    }
    return false;
}

// The daemon's rig with a command-line client beside the topology daemon.
struct Rig : teskdsim::Rig {
    FakePlugin client;

    bool start()
    {
        return teskdsim::Rig::start(teskdsim::SAMPLE,
                                    "Device ID 10003 now points to vport 0x00000104.") &&
               client.start(BIN, {"--type", "6"}, root.path() + "/client.rec");
    }
};

} // namespace

TEST(TeskdRequestsEndToEnd, StatisticsExploreAndNoticeGoAllTheWayRound)
{
    runInNetnsResolving(
        [] {
            Rig rig;
            ASSERT_TRUE(rig.start()) << rig.teskd.trace();

            // No explore has filled the hypervisor table: DRC index -1, port
            // 1, and the hardware server's error answer becomes the error
            // reply the requester reads.
            const std::string texts =
                std::string("U1234.AB1.0000001-P1-C8-T1") + '\0' + "1" + '\0' + '\0' + '\0';
            const size_t c0 = rig.client.frames().size(); // the registration's
            const size_t t0 = rig.topo.frames().size();
            const std::string sent = rig.client.cmd(
                "send cmd=3 scmd=29 dest=10000 via=send hex=" + hexbytes::toPlainHex(texts));
            ASSERT_EQ(sent.compare(0, 2, "ok"), 0) << sent;
            const int seq = seqOf(sent);
            ASSERT_TRUE(rig.client.waitFrames(c0 + 1, 20000)) << rig.teskd.trace();
            RecordedFrame f = rig.client.frames()[c0];
            EXPECT_EQ(f.cmd, 7); // DEV_REPLY
            EXPECT_EQ(f.seq, seq);
            EXPECT_EQ(f.payload, std::string("\xE2\xFF\xFF\xFF") + "READ_STATISTICS failed");
            EXPECT_EQ(opsSent(rig.sim, seq, 10000), std::vector<std::string>{"0x0c08"});
            // The correlator: sequence, device id, DRC index.
            std::string corr;
            for (const auto& l : rig.sim.logLines("RECV "))
                if (l.find(" seq=" + std::to_string(seq) + " dev=10000 ") != std::string::npos)
                    corr = l.substr(l.find("corr=") + 5, 32);
            ASSERT_EQ(corr.size(), 32u) << qorntest::readWholeFile(rig.sim.logPath());
            EXPECT_EQ(corr.substr(16, 8), "ffffffff") << corr;
            bool answered_62 = false;
            for (const auto& l : rig.sim.logLines("SEND "))
                if (l.find(" seq=" + std::to_string(seq) + " dev=10000 ") != std::string::npos)
                    answered_62 = l.find("mnr=0x62") != std::string::npos;
            EXPECT_TRUE(answered_62);

            // An exploration of the 19-inch server: four requests in order,
            // one reply after the fourth answer.
            const std::string ex = rig.topo.cmd("send cmd=3 scmd=4 dest=10003 via=send");
            ASSERT_EQ(ex.compare(0, 2, "ok"), 0) << ex;
            const int eseq = seqOf(ex);
            ASSERT_TRUE(rig.topo.waitFrames(t0 + 1, 20000)) << rig.teskd.trace();
            EXPECT_EQ(opsSent(rig.sim, eseq, 10003),
                      (std::vector<std::string>{"0x0103", "0x0107", "0x1104", "0x110c"}));
            f = rig.topo.frames()[t0];
            EXPECT_EQ(f.cmd, 7);
            EXPECT_EQ(f.seq, eseq);
            EXPECT_EQ(f.src, rig.topo.id());
            EXPECT_EQ(f.dest, 10003);

            // A server notice reaches the topology daemon as a device event.
            const std::string n = rig.sim.control("notify vport=0x00000101 cec-change mask=0");
            ASSERT_EQ(n.compare(0, 2, "ok"), 0) << n;
            ASSERT_TRUE(rig.topo.waitFrames(t0 + 2, 20000)) << rig.teskd.trace();
            f = rig.topo.frames()[t0 + 1];
            EXPECT_EQ(f.cmd, 9); // DEV_ASYNC
            EXPECT_EQ(f.src, 10000);
            EXPECT_EQ(f.seq / 1000, 10000);
            // Exactly one each: nothing more arrives.
            EXPECT_FALSE(waitFor([&] { return rig.topo.frames().size() > t0 + 2; }, 500));
            EXPECT_EQ(rig.client.frames().size(), c0 + 1);
        },
        90);
}
