// Statistics answers through the real hub to qorniod (in a forked child under
// the scaled clock): two clients watch two ports whose master subnet manager
// runs on the same switch. A counter answer whose request qorniod has given
// up names no port and reaches nobody; an answer to an awaited request
// reaches the client of its own port only.

#include "GuiTestClient.h"
#include "HostNs.h"
#include "HubRig.h"
#include "QorniodChild.h"
#include "ScratchRoot.h"
#include "hexbytes.h"
#include "qorniod_stats_rig.h"
#include "qorniod_test_util.h"

#include "NmMsg.h"
#include "NmMsgEnums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using iodtest::BIN;
using iodtest::deviceIdPayload;
using iodtest::IOD_TRACE;
using iodtest::linesWith;
using iodtest::LOC_X;
using iodtest::LOC_Y;
using iodtest::SWITCH_DEV;
using iodtest::traceTexts;
using qorntest::FakePlugin;
using qorntest::GuiTestClient;
using qorntest::RecordedFrame;

namespace {

const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
// qorniod's seconds per real second: its 60 s limit for an answer in 5 s.
const double FACTOR = 12.0;

std::string toHex(const std::string& bytes)
{
    std::string h = hexbytes::toHex(bytes);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h;
}

// A switch daemon's counter answer, and its text.
std::string counterAnswer(uint32_t sec, std::string& text)
{
    read_statistics_results counters{};
    counters.SEC = sec;
    NmMsg m;
    m.setStats(SWITCH_DEV, counters, 0);
    text = m.getPayload().substr(8);
    return m.getPayload();
}

// The requests of sub-command scmd a plug-in has received.
std::vector<RecordedFrame> framesOf(const FakePlugin& p, int scmd)
{
    std::vector<RecordedFrame> out;
    for (const RecordedFrame& f : p.frames())
        if (f.scmd == scmd && f.cmd == APPL_QUERY)
            out.push_back(f);
    return out;
}

TEST(QorniodLateAnswer, AnAnswerNoLongerAwaitedReachesNobodyAndAnAwaitedOneItsPortOnly)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            qorntest::DaemonChild iod;
            ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
            ASSERT_TRUE(hub.start(BIN, root.path()) && hub.waitTrace("QORND_STATE_POLD_STEADY", 20000));
            // Both plug-ins answer nothing by themselves.
            FakePlugin topo, smd;
            ASSERT_TRUE(topo.start(BIN, {"--type", "QORN_TOPO"}, root.at("/topo.rec")));
            ASSERT_TRUE(smd.start(BIN, {"--type", "QORN_SMD"}, root.at("/smd.rec")));
            const std::string trace = root.at(IOD_TRACE);
            const auto count = [&](const std::string& part) { return linesWith(traceTexts(trace), part); };
            ASSERT_TRUE(iod.start(FACTOR));
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return count("Qorniod::main: start poll on listen_fd and qornd_fd.") == 1; }, 10000));
            long long me = -1;
            for (const std::string& t : traceTexts(trace))
                qorntest::intAfter(t, "Qorniod::registerQorn: my pluggin source_id=", me);
            ASSERT_GT(me, 0);
            const std::string from_iod = " src=" + std::to_string(me);

            GuiTestClient x, y;
            ASSERT_TRUE(x.registerAs("REGISTER_STATISTICS " + LOC_X));
            ASSERT_TRUE(y.registerAs("REGISTER_STATISTICS " + LOC_Y));
            std::string l;
            ASSERT_TRUE(x.readLine(l, 5000));
            ASSERT_TRUE(y.readLine(l, 5000));

            // The topology daemon names the same switch for both ports.
            ASSERT_TRUE(qorntest::waitUntil([&] { return framesOf(topo, GET_DEVICE_ID).size() == 2; }, 10000));
            for (const RecordedFrame& f : framesOf(topo, GET_DEVICE_ID)) {
                const std::string a = topo.cmd("send cmd=NM_REPLY scmd=GET_DEVICE_ID seq=" + std::to_string(f.seq) +
                                               from_iod + " dest=" + std::to_string(f.dest) +
                                               " state=4 via=send hex=" +
                                               toHex(deviceIdPayload(0, SWITCH_DEV, f.payload)));
                ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
            }
            // The first request for X: its payload begins with X's location.
            RecordedFrame first;
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    for (const RecordedFrame& f : framesOf(smd, READ_STATISTICS))
                        if (f.payload.compare(0, LOC_X.size(), LOC_X) == 0) {
                            first = f;
                            return true;
                        }
                    return false;
                },
                20000));
            // Given up after its 60 s.
            const std::string given_up =
                "remove stale READ_STATISTICS seq=" + std::to_string(first.seq) + " dev=10005.";
            ASSERT_TRUE(qorntest::waitUntil([&] { return count(given_up) == 1; }, 20000))
                << qorntest::readWholeFile(trace);
            // The newest request for X, still awaited.
            RecordedFrame newest;
            for (const RecordedFrame& f : framesOf(smd, READ_STATISTICS))
                if (f.payload.compare(0, LOC_X.size(), LOC_X) == 0)
                    newest = f;
            ASSERT_NE(newest.seq, first.seq);

            struct Case {
                const char* name;
                int seq;
                uint32_t sec;
                bool to_x;
                std::string trace_line;
            } const cases[] = {
                {"an answer given up", first.seq, 7, false,
                 "answer seq=" + std::to_string(first.seq) + " of dev=10005 is no longer awaited. Dropped."},
                {"an answer awaited", newest.seq, 8, true,
                 "multicast type=29, seq=" + std::to_string(newest.seq) + "."},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                std::string text;
                const size_t handled = count("request READ_STATISTICS removed from queue.");
                const std::string a = smd.cmd("send cmd=DEV_REPLY scmd=READ_STATISTICS seq=" + std::to_string(c.seq) +
                                              from_iod + " dest=10005 state=4 via=send hex=" +
                                              toHex(counterAnswer(c.sec, text)));
                ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
                ASSERT_TRUE(qorntest::waitUntil(
                    [&] { return count("request READ_STATISTICS removed from queue.") > handled; }, 10000))
                    << qorntest::readWholeFile(trace);
                EXPECT_EQ(count(c.trace_line), 1u);
                const std::string line = "READ_STATISTICS " + text + " " + std::to_string(c.seq + 1);
                // Neither client ever sees this counter text but X, when awaited.
                std::string got;
                bool x_got = false, y_got = false;
                while (x.readLine(got, c.to_x ? 2000 : 300)) {
                    x_got = x_got || got.find(text) != std::string::npos;
                    if (c.to_x && x_got) {
                        EXPECT_EQ(got, line);
                    }
                    if (x_got)
                        break;
                }
                while (y.readLine(got, 300))
                    y_got = y_got || got.find(text) != std::string::npos;
                EXPECT_EQ(x_got, c.to_x);
                EXPECT_FALSE(y_got);
            }
        },
        90);
}

} // namespace
