// Server, partition and HCA notices end to end: the simulated hardware server
// with the sample fabric sends them on `set ... notify`, the real hub and
// service-processor daemon (with the sample event table) turn them into
// device events, a fake plug-in registered as the topology daemon records
// what reaches it, and a record sink on the trace-logging port collects the
// event-log records.

#include "teskd_sim_rig.h"

#include "HubRig.h"
#include "HostNs.h"
#include "TraceRecordSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using qorntest::RecordedFrame;
using teskdsim::Rig;

const int ALPHA = 10000;
const int DEV_ASYNC_CMD = 9;
// A device event leaves in state REPLY; the header its writer puts on the
// wire shows it written (REPLIED).
const int REPLIED_STATE = 2;
const uint32_t EVENT_LOG_LEVEL = 64;
const std::string EVENT_LOG_TEXT = "Qornteskd::updateCommandWithResponse: ";

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
std::string le16(unsigned v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// The device events the plug-in has recorded so far.
std::vector<RecordedFrame> events(Rig& rig)
{
    std::vector<RecordedFrame> out;
    for (const RecordedFrame& f : rig.topo.frames())
        if (f.cmd == DEV_ASYNC_CMD)
            out.push_back(f);
    return out;
}
bool waitEvents(Rig& rig, size_t n)
{
    return qorntest::waitUntil([&] { return events(rig).size() >= n; }, 20000);
}

// The sink's event-log records of the device events (the daemons' other
// trace records go to the same port): level and message.
std::vector<std::pair<uint32_t, std::string>> records(const qorntest::TraceRecordSink& sink)
{
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const trace_rec_t& r : sink.records()) {
        const std::string msg(r.tracerec.trace_msg,
                              strnlen(r.tracerec.trace_msg, sizeof r.tracerec.trace_msg));
        if (msg.compare(0, EVENT_LOG_TEXT.size(), EVENT_LOG_TEXT) == 0)
            out.emplace_back(r.tracerec.detail_level, msg);
    }
    return out;
}
bool waitRecords(const qorntest::TraceRecordSink& sink, size_t n)
{
    return qorntest::waitUntil([&] { return records(sink).size() >= n; }, 10000);
}
size_t recordsWith(const qorntest::TraceRecordSink& sink, const std::string& text)
{
    size_t n = 0;
    for (const auto& r : records(sink))
        if (r.second.find(text) != std::string::npos)
            ++n;
    return n;
}

// The token field of the simulator's log line.
std::string tokenOf(const std::string& line)
{
    const size_t at = line.find(" token=");
    return at == std::string::npos ? std::string() : line.substr(at + 7, 10);
}

void onRig(const std::function<void(Rig&, qorntest::TraceRecordSink&)>& body)
{
    qorntest::runInNetnsResolving(
        [&] {
            qorntest::TraceRecordSink sink;
            ASSERT_TRUE(sink.ok()) << sink.error();
            Rig rig;
            ASSERT_TRUE(rig.start(teskdsim::SAMPLE, "Device ID 10003 now points to vport 0x00000104."))
                << rig.teskd.trace();
            body(rig, sink);
        },
        120);
}

TEST(DeviceEventsE2e, ServerStateAndPartitionNoticesReachTheTopologyPlugin)
{
    onRig([](Rig& rig, qorntest::TraceRecordSink& sink) {
        // ---- A power change.
        ASSERT_EQ(rig.sim.control("set server=\"Alpha one\" power=1 run=0 notify"),
                  "ok changed=power,run sent=1");
        ASSERT_TRUE(waitEvents(rig, 2)) << rig.teskd.trace();
        std::vector<RecordedFrame> ev = events(rig);
        ASSERT_EQ(ev.size(), 2u);
        for (const RecordedFrame& f : ev) {
            EXPECT_EQ(f.src, ALPHA);
            EXPECT_EQ(f.state, REPLIED_STATE);
            EXPECT_EQ(f.seq / 1000, ALPHA);
        }
        EXPECT_EQ(ev[0].payload, std::string(" BOXSTATE ") + le32(2) + " EVENTTYPE " + le32(9) +
                                     " EVENTID " + le32(0x3C5E0012));
        EXPECT_EQ(ev[1].payload, "");
        EXPECT_NE(ev[0].seq, ev[1].seq);
        // Both requests of the event carry its sequence and device 0.
        EXPECT_EQ(teskdsim::opsSent(rig.sim, ev[0].seq, 0),
                  (std::vector<std::string>{"0x110c", "0x0107"}));
        ASSERT_TRUE(waitRecords(sink, 1));
        const auto recs = records(sink);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].first, EVENT_LOG_LEVEL);
        EXPECT_EQ(recs[0].second,
                  "Qornteskd::updateCommandWithResponse: Processed CEC State change. Event ID = "
                  "0x3c5e0012");

        // ---- A partition's new name.
        ASSERT_EQ(rig.sim.control("set lpar server=\"Alpha one\" id=2 name=db2 notify"),
                  "ok changed=name sent=1");
        ASSERT_TRUE(waitEvents(rig, 4)) << rig.teskd.trace();
        ev = events(rig);
        ASSERT_EQ(ev.size(), 4u);
        EXPECT_EQ(ev[2].payload, std::string(" [NODE] LHCALPAR db2 LPARID ") + le16(2) +
                                     " [/NODE]  EVENTTYPE " + le32(10));
        EXPECT_EQ(ev[3].payload, "");
        const std::vector<teskdsim::SentRequest> sent = teskdsim::requestsSent(rig.sim, ev[2].seq, 0);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].op, "0x0203");
        EXPECT_EQ(sent[0].data.substr(0, 4), "0002");
        EXPECT_EQ(sent[1].op, "0x0003");
        // The acknowledgement returns the notice's token.
        std::string notice_token, ack_token;
        for (const std::string& l : rig.sim.logLines("SEND "))
            if (l.find("mjr=0xa0") != std::string::npos && l.find("op=0x0003") != std::string::npos)
                notice_token = tokenOf(l);
        for (const std::string& l : rig.sim.logLines("RECV "))
            if (l.find("op=0x0003") != std::string::npos)
                ack_token = tokenOf(l);
        EXPECT_FALSE(notice_token.empty());
        EXPECT_EQ(ack_token, notice_token);
    });
}

TEST(DeviceEventsE2e, HcaNoticeCarriesTheServersHcasWithTheEventIdsOnTheChangedOne)
{
    onRig([](Rig& rig, qorntest::TraceRecordSink& sink) {
        ASSERT_EQ(rig.sim.control("set hca server=\"Alpha one\" drc=0x21010001 p2=1 notify"),
                  "ok changed=p2 sent=1");
        // The event and the acknowledgement's empty one, in either order.
        ASSERT_TRUE(waitEvents(rig, 2)) << rig.teskd.trace();
        std::vector<RecordedFrame> ev = events(rig);
        ASSERT_EQ(ev.size(), 2u);
        const RecordedFrame& e = ev[0].payload.empty() ? ev[1] : ev[0];
        EXPECT_TRUE((ev[0].payload.empty()) != (ev[1].payload.empty()));
        const std::string& p = e.payload;
        EXPECT_EQ(e.src, ALPHA);
        EXPECT_EQ(qorntest::countOccurrences(p, std::string(" EVENTTYPE ") + le32(12)), 1u);
        EXPECT_EQ(qorntest::countOccurrences(p, "EVENTTYPE"), 1u);
        EXPECT_EQ(qorntest::countOccurrences(p, " BOXLOCCODE U1234.AB1.0000001 "), 1u) << p;
        // The ids only in the changed HCA's group: port 1 is cabled to a
        // switch (no event), port 2 is not connected.
        const std::string ids = std::string(" P1EVENTID ") + le32(0) + " P2EVENTID " + le32(0x3C5E0021) +
                                " LOCCODE U1234.AB1.0000001-P1-C8 ";
        EXPECT_EQ(qorntest::countOccurrences(p, "P1EVENTID"), 1u);
        EXPECT_EQ(qorntest::countOccurrences(p, ids), 1u);
        // Both HCAs' topology and the partitions' names by node GUID.
        EXPECT_NE(p.find("NODEGUID 02:00:AA:00:01:01:00:80"), std::string::npos);
        EXPECT_NE(p.find("NODEGUID 02:00:AA:00:01:02:00:80"), std::string::npos);
        EXPECT_NE(p.find("LHCALPAR db1 NODEGUID 02:00:AA:00:01:01:02:00"), std::string::npos) << p;
        // One name per logical HCA of a partition (HCA 1: 1 and 2, HCA 2: 1),
        // none in the LPAR-id form.
        EXPECT_EQ(qorntest::countOccurrences(p, "LHCALPAR"), 3u);
        EXPECT_EQ(qorntest::countOccurrences(p, "LPARID"), 3u);

        ASSERT_TRUE(waitRecords(sink, 3));
        EXPECT_EQ(recordsWith(sink, "Processed HCA Info change. Event ID = 0x3c5e0021"), 1u);
        EXPECT_EQ(recordsWith(sink, "Processed a Port State change. DRC Index = 0x21010001"), 2u);
        EXPECT_EQ(records(sink).size(), 3u);
        for (const auto& r : records(sink))
            EXPECT_EQ(r.first, EVENT_LOG_LEVEL) << r.second;
    });
}

TEST(DeviceEventsE2e, OverlappingHcaNoticesOfTwoServersKeepTheirOwnHca)
{
    onRig([](Rig& rig, qorntest::TraceRecordSink&) {
        // Alpha's hypervisor answer is held back until Beta's event is done.
        ASSERT_EQ(rig.sim.control("delay mjr=0x50 mnr=0x60 vport=0x101 op=0x0c03 ms=1500"),
                  "ok");
        ASSERT_EQ(rig.sim.control("set hca server=\"Alpha one\" drc=0x21010002 p1=1 notify"),
                  "ok changed=p1 sent=1");
        ASSERT_EQ(rig.sim.control("set hca server=Beta drc=0x21020001 p1=1 notify"),
                  "ok changed=p1 sent=1");
        ASSERT_TRUE(waitEvents(rig, 4)) << rig.teskd.trace();
        std::map<int, std::string> data;
        for (const RecordedFrame& f : events(rig))
            if (!f.payload.empty())
                data[f.src] = f.payload;
        ASSERT_EQ(data.size(), 2u);
        const std::string alpha = std::string(" P1EVENTID ") + le32(0x3C5E0021) + " P2EVENTID " +
                                  le32(0) + " LOCCODE U1234.AB1.0000001-P1-C9 ";
        const std::string beta = std::string(" P1EVENTID ") + le32(0x3C5E0021) + " P2EVENTID " +
                                 le32(0) + " LOCCODE U1234.AB1.0000002-P1-C8 ";
        EXPECT_EQ(qorntest::countOccurrences(data[ALPHA], "P1EVENTID"), 1u);
        EXPECT_EQ(qorntest::countOccurrences(data[ALPHA], alpha), 1u);
        EXPECT_EQ(qorntest::countOccurrences(data[ALPHA + 1], "P1EVENTID"), 1u);
        EXPECT_EQ(qorntest::countOccurrences(data[ALPHA + 1], beta), 1u);
        // The answers did interleave: Beta's event left first.
        std::vector<int> order;
        for (const RecordedFrame& f : events(rig))
            if (!f.payload.empty())
                order.push_back(f.src);
        EXPECT_EQ(order, (std::vector<int>{ALPHA + 1, ALPHA}));
    });
}

} // namespace

namespace {

TEST(DeviceEventsE2e, TheTopologyDaemonGetsEachEventFromTheServer)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            ASSERT_TRUE(qorntest::writeFile(
                root.at("/opt/ufra/data/qorn/ElaCecEvents"),
                qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents")));
            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            qorntest::TeskdProcess teskd;
            qorntest::TopodProcess topod;
            ASSERT_TRUE(sim.start(teskdsim::BIN, root.path(), teskdsim::SAMPLE));
            ASSERT_TRUE(hub.start(teskdsim::BIN, root.path()) &&
                        hub.waitTrace("QORND_STATE_POLD_STEADY", 20000));
            ASSERT_TRUE(teskd.start(teskdsim::BIN, root.path()) &&
                        teskd.waitTrace("Successfully registered with Hardware Server.", 20000) &&
                        teskd.waitTrace("Device ID 10003 now points to vport 0x00000104.", 20000))
                << teskd.trace();
            ASSERT_TRUE(topod.start(teskdsim::BIN, root.path()) && topod.waitRegistered(20000))
                << topod.trace();
            const std::string line = "got processDevAsync dev-id=10000";
            const size_t before = qorntest::countOccurrences(topod.trace(), line);
            ASSERT_EQ(sim.control("set server=\"Alpha one\" power=1 run=0 notify"),
                      "ok changed=power,run sent=1");
            // The state event and the acknowledgement's empty one.
            EXPECT_TRUE(qorntest::waitUntil(
                [&] { return qorntest::countOccurrences(topod.trace(), line) >= before + 2; },
                20000))
                << topod.trace();
            for (qorntest::DaemonProcess* d : {static_cast<qorntest::DaemonProcess*>(&topod),
                                               static_cast<qorntest::DaemonProcess*>(&teskd),
                                               static_cast<qorntest::DaemonProcess*>(&hub)}) {
                d->proc().signal(SIGTERM);
                int status = 0;
                d->proc().wait(status, 5000);
            }
        },
        120);
}

} // namespace
