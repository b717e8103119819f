// Statistics through the real programs: the simulated hardware server, the
// real hub, plug-ins standing for the topology daemon (answering
// GET_DEVICE_ID) and the switch daemon (answering READ_STATISTICS for switch
// 10005), qorniod, and graphical clients. The road of one watched port; the
// hub's refusal without a topology daemon; a hub restarted under a running
// qorniod, after which the statistics go on under the new client id.
//
// qorniod runs in a forked child under the scaled clock, so its 15 s
// periods pass in a fraction of that; its trace stamps are in its own time.

#include "FakeHub.h"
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
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using iodtest::BIN;
using iodtest::deviceIdPayload;
using iodtest::guiClient;
using iodtest::guiTexts;
using iodtest::IOD_TRACE;
using iodtest::linesWith;
using iodtest::LOC_X;
using iodtest::LOC_Y;
using iodtest::statsRequestPayload;
using iodtest::SWITCH_DEV;
using iodtest::traceTexts;
using qorntest::DaemonChild;
using qorntest::FakePlugin;
using qorntest::GuiTestClient;
using qorntest::HubProcess;
using qorntest::RecordedFrame;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;

namespace {

const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
// qorniod's seconds per real second: a 15 s period in 1.25 s.
const double FACTOR = 12.0;
const std::string TIMED = "Qorniod::process_timed_op_thr: ";

// The bytes as one word of hex digits, as the plug-in's commands take them.
std::string toHex(const std::string& bytes)
{
    std::string h = hexbytes::toHex(bytes);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h;
}

// What the switch daemon answers: its counter text, as it writes it.
std::string counterAnswer(std::string* text = nullptr)
{
    read_statistics_results counters{};
    counters.SEC = 0x2;
    counters.PTDA = 0x1000;
    counters.PRP = 0x4d2;
    NmMsg m;
    m.setStats(SWITCH_DEV, counters, 0);
    if (text != nullptr)
        *text = m.getPayload().substr(8);
    return m.getPayload();
}

std::vector<RecordedFrame> framesOf(const FakePlugin& p, int scmd)
{
    std::vector<RecordedFrame> out;
    for (const RecordedFrame& f : p.frames())
        if (f.scmd == scmd)
            out.push_back(f);
    return out;
}

struct World {
    ScratchRoot root;
    SimProcess sim;
    std::unique_ptr<HubProcess> hub;
    DaemonChild iod;

    // The hub, with its device map complete. A hub started again appends to
    // the same trace file.
    bool startHub()
    {
        const std::string steady = "QORND_STATE_POLD_STEADY";
        const size_t before = qorntest::countOccurrences(
            qorntest::readWholeFile(root.at("/var/ufra/qorn/NmTrace.Qornd")), steady);
        hub = std::make_unique<HubProcess>();
        return hub->start(BIN, root.path()) && hub->waitTrace(steady, 20000, before + 1);
    }
    bool start() { return sim.start(BIN, root.path(), SAMPLE) && startHub(); }
    std::string iodTrace() const { return root.at(IOD_TRACE); }
    size_t iodCount(const std::string& part) const
    {
        return linesWith(traceTexts(iodTrace()), part);
    }
    bool startIod()
    {
        return iod.start(FACTOR) &&
               qorntest::waitUntil(
                   [&] { return iodCount("Qorniod::main: start poll on listen_fd and qornd_fd.") == 1; },
                   10000);
    }
    // qorniod's client id at its n-th registration (1 the first), -1 before.
    int iodId(size_t n = 1) const
    {
        size_t seen = 0;
        for (const std::string& t : traceTexts(iodTrace())) {
            long long v = 0;
            if (qorntest::intAfter(t, "Qorniod::registerQorn: my pluggin source_id=", v) &&
                ++seen == n)
                return static_cast<int>(v);
        }
        return -1;
    }
    // A plug-in of the type, registered, with the answer rules given.
    bool plugin(FakePlugin& p, const std::string& type, const std::string& record,
                const std::vector<std::string>& rules = {})
    {
        if (!p.start(BIN, {"--type", type}, root.at(record)))
            return false;
        for (const std::string& r : rules)
            if (p.cmd(r).compare(0, 2, "ok") != 0)
                return false;
        return true;
    }
};

// The number at the end of a statistics line.
long long lineNumber(const std::string& line)
{
    return std::atoll(line.c_str() + line.rfind(' ') + 1);
}

} // namespace

// The road of one watched port: one GET_DEVICE_ID on the hub link; within a
// period of its answer the first READ_STATISTICS to the named switch, and
// one a period after that; each answer's counters as a line to the client;
// nothing more once the client has gone.
TEST(QorniodStatsEndToEnd, WatchedPortIsReadEveryPeriodThroughTheRealHub)
{
    runInNetnsResolving(
        [] {
            World w;
            ASSERT_TRUE(w.start());
            std::string text;
            FakePlugin topo, smd;
            ASSERT_TRUE(w.plugin(topo, "QORN_TOPO", "/topo.rec",
                                 {"answer scmd=GET_DEVICE_ID cmd=NM_REPLY with=hex:" +
                                  toHex(deviceIdPayload(0, SWITCH_DEV, LOC_X))}));
            ASSERT_TRUE(w.plugin(smd, "QORN_SMD", "/smd.rec",
                                 {"answer scmd=READ_STATISTICS dest=10005 with=hex:" +
                                  toHex(counterAnswer(&text))}));
            ASSERT_TRUE(w.startIod());
            const int me = w.iodId();
            ASSERT_GT(me, 0);

            int status = 0;
            const auto out = guiClient(
                {"--line", "REGISTER_STATISTICS " + LOC_X, "--count", "3", "--timeout", "30"},
                status, 30000);
            const auto lines = guiTexts(out);
            ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(out) << qorntest::readWholeFile(w.iodTrace());
            EXPECT_EQ(lines[0], "ok 1");
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

            const auto asked = framesOf(topo, GET_DEVICE_ID);
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].cmd, APPL_QUERY);
            EXPECT_EQ(asked[0].src, me);
            EXPECT_TRUE(asked[0].payload == LOC_X) << asked[0].payload;
            const auto read = framesOf(smd, READ_STATISTICS);
            ASSERT_GE(read.size(), 2u);
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(read[i].cmd, APPL_QUERY);
                EXPECT_EQ(read[i].src, me);
                EXPECT_EQ(read[i].dest, SWITCH_DEV);
                EXPECT_TRUE(read[i].payload == statsRequestPayload(LOC_X)) << read[i].payload;
                EXPECT_EQ(lines[i + 1], "READ_STATISTICS " + text + " " +
                                            std::to_string(read[i].seq + 1));
            }

            // In qorniod's own time: the first request within a period of
            // the answer, the next a period later.
            const auto answered =
                iodtest::stampsOf(w.iodTrace(), "Qorniod::process_qornd_thr: got GET_DEVICE_ID.");
            const auto passes = iodtest::stampsOf(w.iodTrace(), TIMED + "Read stats loc=" + LOC_X);
            ASSERT_EQ(answered.size(), 1u);
            ASSERT_GE(passes.size(), 2u);
            const auto first = iodtest::gapsOf({answered[0], passes[0]});
            EXPECT_LE(first[0], 15.0 + 3.0);
            for (double gap : iodtest::gapsOf(passes)) {
                EXPECT_GE(gap, 14.9);
                EXPECT_LT(gap, 15.0 + 8.0);
            }

            // The client has gone: three more periods bring no request.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return w.iodCount("Qorniod::main: close client socket=") == 1; }, 10000));
            const size_t made = w.iodCount(TIMED + "Read stats loc=");
            std::this_thread::sleep_for(std::chrono::milliseconds(
                static_cast<int>(3 * 15 * 1000 / FACTOR)));
            EXPECT_EQ(w.iodCount(TIMED + "Read stats loc="), made);
            EXPECT_TRUE(qorntest::waitUntil(
                [&] { return framesOf(smd, READ_STATISTICS).size() == made; }, 5000))
                << framesOf(smd, READ_STATISTICS).size() << " of " << made;
        },
        90);
}

// No topology daemon: the hub refuses GET_DEVICE_ID itself with a four-byte
// NM_REPLY, and the client hears of it.
TEST(QorniodStatsEndToEnd, HubsRefusalWithoutATopologyDaemonReachesTheClient)
{
    runInNetnsResolving(
        [] {
            World w;
            ASSERT_TRUE(w.start());
            ASSERT_TRUE(w.startIod());
            int status = 0;
            const auto lines = guiTexts(guiClient(
                {"--line", "REGISTER_STATISTICS " + LOC_X, "--count", "2", "--timeout", "20"},
                status, 20000));
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], "ok 1");
            const std::string error = "READ_STATISTICS Error in GET_DEVICE_ID 25 ";
            EXPECT_EQ(lines[1].compare(0, error.size(), error), 0) << lines[1];
            EXPECT_EQ((lineNumber(lines[1]) - 1) / 1000, w.iodId());
            EXPECT_TRUE(w.hub->waitTrace("Could not find TOPOD and/or SMD, reply to I/O with denied.",
                                         1000));
            EXPECT_EQ(w.iodCount("Qorniod::process_qornd_thr: request GET_DEVICE_ID removed from "
                                 "queue."),
                      1u);
        },
        60);
}

// The hub is restarted while X and Y are known and Z's GET_DEVICE_ID waits
// for its answer. qorniod is held still meanwhile (SIGSTOP), so the new
// hub's plug-ins register before it does and it comes back under a new id.
// After that: nothing under the old id, one GET_DEVICE_ID per location under
// the new one, and the counters of X and Y again, the clients connected
// throughout.
TEST(QorniodStatsEndToEnd, RestartedHubGetsEveryRequestUnderTheNewId)
{
    runInNetnsResolving(
        [] {
            World w;
            ASSERT_TRUE(w.start());
            const std::string counters = counterAnswer();
            const std::string read_rule =
                "answer scmd=READ_STATISTICS dest=10005 with=hex:" + toHex(counters);
            ASSERT_TRUE(w.startIod());
            auto topo = std::make_unique<FakePlugin>();
            auto smd = std::make_unique<FakePlugin>();
            ASSERT_TRUE(w.plugin(*topo, "QORN_TOPO", "/topo1.rec"));
            ASSERT_TRUE(w.plugin(*smd, "QORN_SMD", "/smd1.rec", {read_rule}));
            const int old_id = w.iodId();

            const std::string LOC_Z = LOC_X + "9";
            GuiTestClient cx, cy, cz;
            std::string l;
            for (auto* c : {&cx, &cy, &cz}) {
                const std::string& loc = c == &cx ? LOC_X : c == &cy ? LOC_Y : LOC_Z;
                ASSERT_TRUE(c->registerAs("REGISTER_STATISTICS " + loc));
                ASSERT_TRUE(c->readLine(l, 5000));
                ASSERT_EQ(l, "ok 1");
            }
            // The topology daemon names the switch for X and Y, and keeps
            // Z waiting.
            auto answerLocations = [&](FakePlugin& p, const std::vector<std::string>& locs) {
                for (const RecordedFrame& f : framesOf(p, GET_DEVICE_ID)) {
                    if (std::find(locs.begin(), locs.end(), f.payload) == locs.end())
                        continue;
                    const std::string rc = p.cmd(
                        "send cmd=NM_REPLY scmd=GET_DEVICE_ID seq=" + std::to_string(f.seq) +
                        " src=" + std::to_string(f.src) + " dest=" + std::to_string(f.dest) +
                        " state=4 via=send hex=" + toHex(deviceIdPayload(0, SWITCH_DEV, f.payload)));
                    ASSERT_EQ(rc.compare(0, 2, "ok"), 0) << rc;
                }
            };
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return framesOf(*topo, GET_DEVICE_ID).size() == 3u; }, 10000));
            answerLocations(*topo, {LOC_X, LOC_Y});
            for (auto* c : {&cx, &cy}) {
                ASSERT_TRUE(c->readLine(l, 10000));
                EXPECT_EQ((lineNumber(l) - 1) / 1000, old_id) << l;
            }

            // The restart, with qorniod held still.
            w.iod.signal(SIGSTOP);
            w.hub->proc().signal(SIGKILL);
            int status = 0;
            ASSERT_TRUE(w.hub->proc().wait(status, 5000));
            // The killed hub's ends of its connections hold the hub port
            // (waiting out TIME_WAIT, or for qorniod, which is stopped), and
            // the new hub could not bind it meanwhile.
            ASSERT_TRUE(qorntest::waitUntil(
                [] {
                    qorntest::runCommand("ss -K -tn '( sport = :9294 )' >/dev/null 2>&1");
                    return qorntest::runCommand("ss -Htan '( sport = :9294 )'").empty();
                },
                10000))
                << qorntest::runCommand("ss -Htan '( sport = :9294 )'");
            ASSERT_TRUE(w.startHub()) << w.hub->trace();
            topo = std::make_unique<FakePlugin>();
            smd = std::make_unique<FakePlugin>();
            ASSERT_TRUE(w.plugin(*topo, "QORN_TOPO", "/topo2.rec"));
            ASSERT_TRUE(w.plugin(*smd, "QORN_SMD", "/smd2.rec", {read_rule}));
            const size_t lines_before = w.iodCount(TIMED + "Read stats loc=");
            w.iod.signal(SIGCONT);

            ASSERT_TRUE(qorntest::waitUntil([&] { return w.iodId(2) > 0; }, 20000))
                << qorntest::readWholeFile(w.iodTrace());
            const int new_id = w.iodId(2);
            ASSERT_NE(new_id, old_id);
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return framesOf(*topo, GET_DEVICE_ID).size() == 3u; }, 10000));
            answerLocations(*topo, {LOC_X, LOC_Y});
            for (auto* c : {&cx, &cy}) {
                // Lines in flight from before the restart may come first.
                bool resumed = false;
                while (!resumed && c->readLine(l, 10000))
                    resumed = (lineNumber(l) - 1) / 1000 == new_id;
                EXPECT_TRUE(resumed) << l;
                EXPECT_EQ(l.compare(0, 16, "READ_STATISTICS "), 0) << l;
            }
            EXPECT_GT(w.iodCount(TIMED + "Read stats loc="), lines_before);

            std::set<std::string> asked;
            for (const RecordedFrame& f : framesOf(*topo, GET_DEVICE_ID)) {
                EXPECT_EQ(f.src, new_id);
                asked.insert(f.payload);
            }
            EXPECT_EQ(asked, (std::set<std::string>{LOC_X, LOC_Y, LOC_Z}));
            const auto read = framesOf(*smd, READ_STATISTICS);
            EXPECT_FALSE(read.empty());
            for (const RecordedFrame& f : read)
                EXPECT_EQ(f.src, new_id);
            EXPECT_FALSE(cx.ended() || cy.ended() || cz.ended());
            EXPECT_FALSE(iodtest::readableWithin(cz.fd(), 50)); // Z was told nothing
            const auto renewed = traceTexts(w.iodTrace());
            EXPECT_EQ(iodtest::missingInOrder(
                          renewed, {"Qorniod::registerQorn: my pluggin source_id=" +
                                        std::to_string(new_id),
                                    "Qorniod::main: registered again as source id=" +
                                        std::to_string(new_id)}),
                      "");
            EXPECT_EQ(linesWith(renewed, "asked again for 3 locations."), 1u);
        },
        120);
}
