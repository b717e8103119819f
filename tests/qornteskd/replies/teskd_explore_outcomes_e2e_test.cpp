// What an explore of a server says when one of its answers fails, end to
// end: the simulated hardware server with the sample fabric (its faults cut
// or replace the answer), the real hub and service-processor daemon with the
// sample event table, a fake plug-in as the topology daemon, and a record
// sink on the trace-logging port for the event-log records. The explore
// reply carries the state the answers earned, it is sent once its last
// answer is in, and no answer of it comes back as a device event.

#include "teskd_readback.h"
#include "teskd_sim_rig.h"

#include "HostNs.h"
#include "TraceRecordSink.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qorntest::RecordedFrame;
using teskdsim::Rig;

const int GAMMA = 10003; // vport 0x104, not in a 24-inch frame
const int DEV_REPLY_CMD = 7;
const int DEV_ASYNC_CMD = 9;
const std::string EVENT_LOG_TEXT = "Qornteskd::updateCommandWithResponse: ";
const std::vector<std::string> FOUR = {"0x0103", "0x0107", "0x1104", "0x110c"};

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
std::string hex(const std::string& s) { return hexbytes::toSpacedHex(s); }

size_t framesOf(const Rig& rig, int cmd)
{
    size_t n = 0;
    for (const RecordedFrame& f : rig.topo.frames())
        n += f.cmd == cmd ? 1 : 0;
    return n;
}

size_t eventLogRecords(const qorntest::TraceRecordSink& sink)
{
    size_t n = 0;
    for (const trace_rec_t& r : sink.records()) {
        const std::string msg(r.tracerec.trace_msg,
                              strnlen(r.tracerec.trace_msg, sizeof r.tracerec.trace_msg));
        n += msg.compare(0, EVENT_LOG_TEXT.size(), EVENT_LOG_TEXT) == 0 ? 1 : 0;
    }
    return n;
}

} // namespace

TEST(TeskdExploreOutcomesE2e, FailedAnswersGiveAPartialExploreAndNoDeviceEvent)
{
    const std::string name = " BOXNAME \"Gamma\" BOXTYPE CEC ";
    const struct {
        const char* fault;
        std::string want; // the reply's payload; empty: only its head and state
        std::string head;
    } cases[] = {
        // The event subscription timed out: PARTIAL at once, so the name
        // and state answers that follow add nothing; the explore waits for
        // them all the same.
        {"short-rc mjr=0x50 mnr=0x60 vport=0x00000104 op=0x0103 rc=1004",
         " EXPSTATE " + le32(2), ""},
        // The state answer cut before its operation code, or inside its
        // body: the name is there, the state is not known.
        {"malformed mjr=0x50 mnr=0x60 vport=0x00000104 op=0x110c cut=10", name + " EXPSTATE " + le32(2),
         ""},
        {"malformed mjr=0x50 mnr=0x60 vport=0x00000104 op=0x110c cut=27", "", name},
    };
    qorntest::runInNetnsResolving(
        [&] {
            qorntest::TraceRecordSink sink;
            ASSERT_TRUE(sink.ok()) << sink.error();
            Rig rig;
            ASSERT_TRUE(rig.start(teskdsim::SAMPLE, "Device ID 10003 now points to vport 0x00000104."))
                << rig.teskd.trace();
            const std::string whole = hexbytes::fixture("teskd/explore-gamma.hex");
            for (const auto& c : cases) {
                SCOPED_TRACE(c.fault);
                const size_t trace_from = rig.teskd.trace().size();
                const std::string a = rig.sim.control(c.fault);
                ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
                const int seq = rig.sendExplore(GAMMA);
                RecordedFrame f;
                ASSERT_TRUE(rig.replyOf(seq, f)) << rig.teskd.trace().substr(trace_from);
                EXPECT_EQ(f.cmd, DEV_REPLY_CMD);
                if (!c.want.empty()) {
                    EXPECT_EQ(hex(f.payload), hex(c.want));
                } else {
                    EXPECT_EQ(f.payload.compare(0, c.head.size(), c.head), 0) << hex(f.payload);
                }
                const teskdtest::ReadBack r = teskdtest::readBack(f.payload);
                EXPECT_TRUE(r.whole);
                EXPECT_EQ(r.states, std::vector<uint32_t>{2});
                EXPECT_EQ(teskdsim::opsSent(rig.sim, seq, GAMMA), FOUR);

                // The next explore's answers come behind any left of this
                // one: once its reply is in, a late answer would have been
                // handled too.
                const int next = rig.sendExplore(GAMMA);
                RecordedFrame g;
                ASSERT_TRUE(rig.replyOf(next, g)) << rig.teskd.trace().substr(trace_from);
                EXPECT_EQ(hex(g.payload), hex(whole));
                EXPECT_EQ(framesOf(rig, DEV_ASYNC_CMD), 0u) << rig.teskd.trace().substr(trace_from);
                EXPECT_EQ(qorntest::countOccurrences(rig.teskd.trace().substr(trace_from),
                                                     "has no request any more. Dropped."),
                          0u);
            }
            EXPECT_EQ(framesOf(rig, DEV_REPLY_CMD), 2 * (sizeof cases / sizeof cases[0]));
            // No server change happened: nothing in the event log.
            EXPECT_EQ(eventLogRecords(sink), 0u);
        },
        120);
}
