// The service-processor daemon in the test's process between a test that
// speaks for the hub and the simulated hardware server with the sample
// fabric, under a fake clock; the test turns the poll loop and the
// hub-request pass itself and runs the reply thread. Statistics answers
// with the simulator's counters, the reset time, and a request the
// simulator drops.

#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <ctime>
#include <string>

using qorntest::HubFrame;
using qorntest::TeskdLoopRig;
using A = QornteskdTestAccess;

namespace {

// The port of the test: the HCA location "U1234.AB1.0000001-P1-C8", which the statistics test adds
// to the map, with "-T1" after it.
const char* const LOC = "U1234.AB1.0000001-P1-C8-T1";

// Four texts, each ended by a NUL: the location, "1" and two empty ones. The NULs are added as
// characters, since appending a literal "\0" would add nothing.
std::string statsTexts() { return std::string(LOC) + '\0' + "1" + '\0' + '\0' + '\0'; }

struct Rig {
    TeskdLoopRig loop;

    bool start()
    {
        if (!loop.start(true))
            return false;
        // The map gets server 10000 with vport 0x101, the id that the requests below are sent to.
        std::map<int, NmDevice> list;
        list.emplace(10000, NmDevice("TEST", nullptr, 10000, 1, DEV_CEC_TESK, 0x101));
        loop.h.q().processUpdateDevMap(list);
        return true;
    }
    Qornteskd& q() { return loop.h.q(); }

    // The request from the hub, through the loop into hardware-server
    // requests.
    bool request(eNmMsgSubCommand scmd, int seq)
    {
        const std::string frame =
            HubFrame::make(APPL_QUERY, scmd, seq, 5, 10000, SEND, statsTexts()).encode();
        if (!qorntest::writeAll(loop.hub_fd, frame))
            return false;
        // The wait is for exactly one entry, so the queue must be empty before each request: an
        // older entry would satisfy it before the new frame had been read.
        if (loop.h.passUntil([&] { return loop.h.nmIn().size() == 1; }) < 0)
            return false;
        return A::nmPass(q()) == 0;
    }
    // Turns the loop, handing each hardware-server message to the reply
    // thread's handling, until a frame reaches the hub.
    bool answer(HubFrame& f, bool run_replies = true)
    {
        bool got = false;
        const int n = loop.h.passUntil(
            [&] {
                if (run_replies) {
                    PoldMsg m;
                    // An entry is taken out only after it has been handled, and the loop ends when
                    // getQueue finds nothing more.
                    while (q().pold_in_queue.getQueue(m, 0, q().nm_trace, "TEST") == 0) {
                        A::handlePold(q(), m);
                        q().pold_in_queue.rmQueue(m, q().nm_trace, "TEST");
                    }
                }
                // A poll that waits 0 ms keeps this check from holding up the loop, whose next
                // pass may be the one that writes the frame.
                pollfd p{loop.hub_fd, POLLIN, 0};
                if (poll(&p, 1, 0) > 0)
                    got = qorntest::readFrame(loop.hub_fd, f, 2000);
                return got;
            },
            400);
        return n >= 0 && got;
    }
};

} // namespace

TEST(TeskdExchangeLoop, StatisticsWithTheSimulatorsCountersAndTheResetTime)
{
    qorntest::runInNetnsResolving([] {
        Rig rig;
        ASSERT_TRUE(rig.start());
        rig.q().pold_devs.addZaltHca(10000, "U1234.AB1.0000001-P1-C8", 0x21010001);

        ASSERT_TRUE(rig.request(READ_STATISTICS, 6001));
        HubFrame f;
        ASSERT_TRUE(rig.answer(f));
        EXPECT_EQ(f.command, DEV_REPLY);
        EXPECT_EQ(f.sequence, 6001);
        ASSERT_GE(f.payload.size(), 8u);
        // Four zero bytes, then 10 27 00 00, which is 0x2710 = 10000 low byte first: the server's
        // id. The length 8 is given because the text holds NULs.
        EXPECT_EQ(f.payload.substr(0, 8), std::string("\0\0\0\0\x10\x27\0\0", 8));
        EXPECT_NE(f.payload.find("SEC 0x00000005 LERC 0x00000001 "), std::string::npos)
            << f.payload;
        // In decimal 1000000 and 2000000.
        EXPECT_NE(f.payload.find("PTDA 0x00000000000f4240 PRDA 0x00000000001e8480 "),
                  std::string::npos);
        EXPECT_NE(f.payload.find("\"No Reset Done\""), std::string::npos);

        ASSERT_TRUE(rig.request(RESET_STATISTICS, 6002));
        // Taken before the replies are handled, for comparison with the time that the last answer
        // reports.
        const time_t at = ufra::timeOfDay().tv_sec;
        ASSERT_TRUE(rig.answer(f));
        EXPECT_EQ(f.sequence, 6002);
        EXPECT_EQ(f.payload, std::string(4, '\0'));

        ASSERT_TRUE(rig.request(READ_STATISTICS, 6003));
        ASSERT_TRUE(rig.answer(f));
        char buf[64];
        ASSERT_NE(ctime_r(&at, buf), nullptr);
        std::string when(buf);
        // ctime_r ends its text with a line end, which the payload's text does not have.
        when.pop_back();
        ASSERT_GT(f.payload.size(), when.size() + 2);
        // 24 characters of time and two quotes make the last 26 characters of the payload.
        EXPECT_EQ(f.payload.substr(f.payload.size() - when.size() - 2), "\"" + when + "\"");
    });
}

TEST(TeskdExchangeLoop, ADroppedRequestIsAnsweredTimedOutSixtySecondsAfterItWasSent)
{
    qorntest::runInNetnsResolving([] {
        Rig rig;
        ASSERT_TRUE(rig.start());
        const std::string d = rig.loop.sim.control("drop mjr=0x50 mnr=0x60 op=0x0C08");
        ASSERT_EQ(d.compare(0, 2, "ok"), 0) << d;

        ASSERT_TRUE(rig.request(READ_STATISTICS, 6101));
        // The FAULT line shows that the request has reached the simulator, so the clock is moved
        // only after the sending.
        ASSERT_GE(rig.loop.h.passUntil([&] { return rig.loop.sim.logLines("FAULT ").size() == 1; }),
                  0);
        rig.loop.clock.advance(std::chrono::seconds(59));
        ASSERT_EQ(A::nmPass(rig.q()), 0);
        EXPECT_TRUE(rig.loop.h.nmOut().empty());

        rig.loop.clock.advance(std::chrono::seconds(1));
        ASSERT_EQ(A::nmPass(rig.q()), 0);
        HubFrame f;
        // The reply handling is left out, so this frame can come only from the hub-request pass
        // that found the time run out.
        ASSERT_TRUE(rig.answer(f, false));
        EXPECT_EQ(f.command, COM_REPLY);
        EXPECT_EQ(f.destination_state, DEV_TIMED_REPLIED); // as written
        EXPECT_EQ(f.sequence, 6101);
        EXPECT_EQ(f.source_id, 5);
        EXPECT_EQ(f.destination_device_id, 10000);
        // The request's own texts come back, not statistics.
        EXPECT_EQ(f.payload, statsTexts());
        EXPECT_TRUE(rig.loop.h.nmIn().empty());
        ASSERT_EQ(A::nmPass(rig.q()), 0);
        EXPECT_TRUE(rig.loop.h.nmOut().empty()) << "answered once";
    });
}
