// How the service-processor daemon's poll loop lives through the loss of its
// sockets: a hub connection that fails while being read is closed and tried
// again 30 s later while the hardware server goes on being served; with both
// sockets lost the loop sleeps 60 s, then reconnects the hardware server and
// then the hub.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;
using qorntest::runInNetnsResolving;
using qorntest::SimProcess;
using qorntest::TeskdLoopRig;
using A = QornteskdTestAccess;

namespace {

// Seconds of the day of the first trace line holding text at or after
// position from, -1 when none.
double traceTimeOf(const std::string& trace, const std::string& text)
{
    for (const auto& l : qorntest::traceLines(trace)) {
        if (l.text.find(text) == std::string::npos)
            continue;
        int hh = 0, mm = 0, ss = 0;
        long us = 0;
        if (std::sscanf(l.time.c_str(), "%d:%d:%d.%ld", &hh, &mm, &ss, &us) == 4)
            return hh * 3600.0 + mm * 60.0 + ss + us / 1e6;
    }
    return -1;
}

size_t countOf(const std::string& trace, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : qorntest::traceLines(trace))
        n += l.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// A request to the hardware server, answered by the simulator.
bool poldAnswers(TeskdLoopRig& rig)
{
    PoldMsg name;
    name.msgGetCecName(5, 0x101, 10000);
    if (rig.h.q().pold_out_queue.addQueue(name, rig.h.q().nm_trace, "TEST") != 0)
        return false;
    const bool got = rig.h.passUntil([&] { return !rig.h.poldIn().empty(); }) >= 0;
    rig.h.q().pold_in_queue.clearQueue(rig.h.q().nm_trace, "TEST");
    return got;
}

} // namespace

TEST(TeskdFatalPaths, AHubReadExceptionDropsTheHubAloneAndItIsTriedAgainThirtySecondsLater)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(true));
        const int old_fd = rig.h.q().qornd_fd;
        // The hub ends the connection: the next read finds its end.
        ::close(rig.hub_fd);
        rig.hub_fd = -1;
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.q().qornd_fd == -1; }), 0);
        std::string t = rig.h.trace();
        EXPECT_EQ(countOf(t, "qornd socket " + std::to_string(old_fd) + " - got readMsg exception "), 1u)
            << t;
        EXPECT_EQ(countOf(t, "Dropping packet."), 1u);
        EXPECT_EQ(countOf(t, "qornd socket " + std::to_string(old_fd) + " closed."), 1u);
        EXPECT_EQ(countOf(t, "Socket to qornd closed!"), 0u) << "not the error-bit path";
        EXPECT_EQ(A::pollCount(rig.h.q()), 1);
        EXPECT_FALSE(A::readingHub(rig.h.q()));

        // Short of 30 s: the hardware server is served, the hub not tried.
        rig.clock.advance(29s);
        EXPECT_TRUE(poldAnswers(rig));
        EXPECT_EQ(rig.h.q().qornd_fd, -1);
        EXPECT_EQ(countOf(rig.h.trace(), "Trying to reconnect to qornd."), 0u);

        // Past 30 s: the hub is registered with again.
        rig.clock.advance(1500ms);
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.q().qornd_fd != -1; }, 20), 0) << rig.h.trace();
        t = rig.h.trace();
        EXPECT_EQ(countOf(t, "Connect to qornd completed."), 1u);
        EXPECT_EQ(A::pollCount(rig.h.q()), 2);
        const double lost = traceTimeOf(t, "Dropping packet.");
        const double tried = traceTimeOf(t, "poll timed out: Trying to reconnect to qornd.");
        ASSERT_GE(lost, 0);
        EXPECT_GE(tried - lost, 30.0);
        EXPECT_LT(tried - lost, 32.0);
        EXPECT_TRUE(poldAnswers(rig));
    });
}

TEST(TeskdFatalPaths, BothSocketsLostSleepSixtySecondsThenTheHardwareServerThenTheHub)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(true));
        ::close(rig.hub_fd);
        rig.hub_fd = -1;
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.q().qornd_fd == -1; }), 0);
        rig.sim.proc().signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(rig.sim.proc().wait(status, 5000));
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.q().pold_fd == -1; }), 0);
        EXPECT_EQ(A::pollCount(rig.h.q()), 0);

        // A hardware server is back; the hub's default plan accepts again.
        SimProcess second;
        ASSERT_TRUE(rig.startSim(second, "sim2"));
        const size_t mark = rig.h.traceMark();
        const double before = traceTimeOf(rig.h.trace(), "Dropping packet.");
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.q().pold_fd != -1 && rig.h.q().qornd_fd != -1; },
                                  5),
                  0)
            << rig.h.traceSince(mark);
        const std::string t = rig.h.traceSince(mark);
        const double pold = traceTimeOf(t, "poll timed out: Trying to reconnect to pold.");
        const double hub = traceTimeOf(t, "poll timed out: Trying to reconnect to qornd.");
        ASSERT_GE(pold, 0) << t;
        ASSERT_GE(hub, 0) << t;
        EXPECT_GE(pold - before, 60.0) << "the 60 s sleep comes first";
        EXPECT_LE(pold, hub);
        EXPECT_LT(t.find("Connect to pold completed."), t.find("poll timed out: Trying to reconnect to qornd."))
            << t;
        EXPECT_NE(t.find("Connect to qornd completed."), std::string::npos);
        EXPECT_EQ(A::pollCount(rig.h.q()), 2);
        // The new connection's register request is answered first.
        ASSERT_GE(rig.h.passUntil([&] { return rig.h.poldIn().size() == 1; }), 0);
        rig.h.q().pold_in_queue.clearQueue(rig.h.q().nm_trace, "TEST");
        EXPECT_TRUE(poldAnswers(rig));
    });
}
