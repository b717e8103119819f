// The service-processor daemon's three threads on real requests: the poll
// loop, the hub-request thread and the reply thread between a test that
// speaks for the hub and the simulated hardware server, with answers
// reordered by the simulator. Each request gets its own answer.

#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"

#include <gtest/gtest.h>


#include <map>
#include <string>
#include <vector>

using qorntest::HubFrame;
using qorntest::TeskdLoopRig;
using A = QornteskdTestAccess;

namespace {

// The sample fabric's servers as the hub lists them.
std::map<int, NmDevice> sampleServers()
{
    std::map<int, NmDevice> list;
    const struct {
        int id;
        int vport;
        uint16_t version;
    } servers[] = {{10000, 0x101, 7}, {10001, 0x102, 7}, {10003, 0x104, 5}};
    for (const auto& s : servers) {
        NmDevice d("TEST", nullptr, s.id, 1, DEV_CEC_TESK, s.vport);
        d.setTeskMajorVersion(s.version);
        list.emplace(s.id, d);
    }
    return list;
}

// Four NUL-terminated strings in a row: the location code, "1" and two empty ones.
std::string statsTexts(const std::string& loc)
{
    // Each NUL is added as a char, because appending the literal "\0" would add nothing and the
    // fields would run together.
    return loc + '\0' + "1" + '\0' + '\0' + '\0';
}

int32_t le32At(const std::string& s, size_t at)
{
    // A payload too short for four bytes at this offset gives -1, so a 6-byte payload read at 4
    // fails the comparison instead of being read past its end.
    return at + 4 > s.size() ? -1 : qorntest::getLe32(s.data() + at);
}

} // namespace

TEST(TeskdExchangeThreads, ReorderedAnswersEachFindTheirOwnRequest)
{
    qorntest::runInNetnsResolving([] {
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(true));
        Qornteskd& q = rig.h.q();
        // The server list is loaded directly, before the workers start, since the hub side of this
        // test sends no device map.
        q.processUpdateDevMap(sampleServers());
        // These codes name the HCA without a port; the requests below ask for the same codes with
        // "-T1" appended.
        q.pold_devs.addZaltHca(10000, "U1234.AB1.0000001-P1-C8", 0x21010001);
        q.pold_devs.addZaltHca(10001, "U1234.AB1.0000002-P1-C8", 0x21020001);
        q.nm_in_queue.signalQueue();
        q.pold_in_queue.signalQueue();
        ASSERT_TRUE(A::startWorker(q, c_processNmThr));
        ASSERT_TRUE(A::startWorker(q, c_processPoldThr));

        // The first server's answer is held back, so it arrives last.
        const std::string d = rig.sim.control(
            "delay mjr=0x50 mnr=0x60 vport=0x00000101 op=0x0C08 ms=400");
        ASSERT_EQ(d.compare(0, 2, "ok"), 0) << d;
        std::string burst;
        // All three requests share sequence 5001, so a reply matched by sequence alone could reach
        // the wrong requester; only the source ids 5, 6 and 7 and the destinations tell them
        // apart.
        burst += HubFrame::make(APPL_QUERY, READ_STATISTICS, 5001, 5, 10000, SEND,
                                statsTexts("U1234.AB1.0000001-P1-C8-T1"))
                     .encode();
        burst += HubFrame::make(APPL_QUERY, READ_STATISTICS, 5001, 6, 10001, SEND,
                                statsTexts("U1234.AB1.0000002-P1-C8-T1"))
                     .encode();
        burst += HubFrame::make(APPL_QUERY, EXPLORE, 5001, 7, 10003, SEND).encode();
        ASSERT_TRUE(qorntest::writeAll(rig.hub_fd, burst));

        std::vector<HubFrame> got;
        // The wait also ends when drainHub returns false, so the frame count is checked separately
        // afterwards.
        const int passes = rig.h.passUntil(
            [&] { return !rig.drainHub(got) || got.size() >= 3; },
            2000);
        ASSERT_GE(passes, 0);
        ASSERT_EQ(got.size(), 3u);

        // A reply keeps its request's source and destination unswapped, so the source id finds the
        // requester. Three frames under three keys mean that nobody was answered twice.
        std::map<int, HubFrame> by_src;
        for (const HubFrame& f : got)
            by_src[f.source_id] = f;
        ASSERT_EQ(by_src.size(), 3u);
        EXPECT_EQ(got.back().source_id, 5) << "the held answer came last";
        for (int src : {5, 6}) {
            const HubFrame& f = by_src[src];
            EXPECT_EQ(f.command, DEV_REPLY);
            EXPECT_EQ(f.sequence, 5001);
            EXPECT_EQ(f.destination_device_id, src == 5 ? 10000 : 10001);
            EXPECT_EQ(le32At(f.payload, 0), 0) << "success";
            // The second word of the payload holds the server's device id, which shows mixed-up
            // data even when the header is right.
            EXPECT_EQ(le32At(f.payload, 4), src == 5 ? 10000 : 10001) << "its own server's data";
        }
        EXPECT_EQ(by_src[7].command, DEV_REPLY);
        EXPECT_EQ(by_src[7].destination_device_id, 10003);
        EXPECT_TRUE(rig.h.nmIn().empty());
    });
}
