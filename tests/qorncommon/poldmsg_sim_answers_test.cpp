// The pass-through requests as PoldMsg builds them, sent to the real
// simulated hardware server on the sample fabric, and its answers compared
// with the hand-written fixtures. The fixtures were written from the wire
// layout alone, so a match means that the builders, the simulator and the
// fixtures agree byte for byte; the readers are then run over the answers.

#include "poldmsg_test_util.h"

#include "Netns.h"
#include "NmTrace.h"
#include "PoldMsg.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using poldtest::hex;
using poldtest::sampleFabric;
using poldtest::SimServer;


using poldtest::fixture;
using poldtest::fixturePayload;
using poldtest::unhex;

const char* const APPL = "SIMTEST";
const int SEQ = 7;
const int DEV = 10001;



// A connection to the simulator, and one request/answer exchange at a time
// through PoldMsg's own blocking transfer.
class Link {
public:
    Link()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(POLD_CLIENTS_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Link()
    {
        if (fd >= 0)
            close(fd);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool ok() const { return fd >= 0; }
    NmTrace& trace() { return cap.trace(); }

    // The answer to req; an empty message when the exchange failed.
    PoldMsg ask(PoldMsg& req)
    {
        PoldMsg answer;
        if (req.sendMsg(fd, APPL, cap.trace()) != 0) {
            ADD_FAILURE() << "send failed";
            return PoldMsg();
        }
        if (answer.receiveMsg(fd, APPL, cap.trace(), 10) != 0) {
            ADD_FAILURE() << "no answer";
            return PoldMsg();
        }
        return answer;
    }

private:
    int fd = -1;
    poldtest::TraceCapture cap;
};

// The simulator on fabric, in a network namespace of the test's own.
void withSim(const std::function<void(Link&)>& body, const std::string& extra_fabric = "")
{
    qorntest::runInNetns([&] {
        qorntest::ScratchRoot root;
        std::string fabric = sampleFabric();
        if (!extra_fabric.empty()) {
            fabric = root.path() + "/variant.fabric";
            ASSERT_TRUE(qorntest::writeFile(fabric, qorntest::readFile(sampleFabric()) + "\n" +
                                                        extra_fabric + "\n"));
        }
        SimServer sim(fabric, root.path() + "/pold.log");
        ASSERT_TRUE(sim.ok()) << sim.line();
        Link link;
        ASSERT_TRUE(link.ok()) << std::strerror(errno);
        body(link);
    });
}

// The first service processor's vport, as the service-processor query lists it.
uint32_t firstServerVport(Link& link)
{
    PoldMsg q;
    q.msgQueryCecs();
    const PoldMsg a = link.ask(q);
    const std::string& p = a.getPayload();
    if (a.getMinor() != QUERY_TESKS_RESPONSE || p.size() < 4) {
        ADD_FAILURE() << "service-processor list: " << hex(a.getPacket());
        return 0;
    }
    return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

} // namespace

// ---- The server's name ------------------------------------------------------------------

TEST(PoldSimAnswers, TheFirstServerAnswersItsNameAsTheFixtureHasIt)
{
    withSim([](Link& link) {
        const uint32_t vport = firstServerVport(link);
        ASSERT_EQ(vport, 0x101u);

        PoldMsg req;
        req.msgGetCecName(SEQ, vport, DEV);
        const PoldMsg a = link.ask(req);
        ASSERT_EQ(a.getHeader().size(), VOSK_HEADER_SIZE);
        EXPECT_EQ(a.getMajor(), VOSK_TESK_MAJOR);
        EXPECT_EQ(a.getMinor(), TESK_PASSTHROUGH_RESPONSE);
        EXPECT_EQ(a.getVport(), req.getVport());
        EXPECT_EQ(hex(a.getHeader().substr(12, 2)), hex(unhex("2C 01")));
        EXPECT_EQ(hex(a.getCorrelator()), hex(unhex("07000000 11270000 0000000000000000")));
        EXPECT_TRUE(a.isMatch(req));
        EXPECT_EQ(a.getPayloadBytes(), a.getPayload().size());
        EXPECT_EQ(hex(a.getPayload()), hex(fixturePayload("cec-name.hex")));

        EXPECT_TRUE(a.isCecNameOperation(link.trace(), APPL));
        EXPECT_EQ(a.getTeskStatus(link.trace(), APPL), 0);
        EXPECT_EQ(a.getCecName(link.trace(), APPL), "Alpha one");
    });
}

// ---- Every pass-through answer ----------------------------------------------------------

TEST(PoldSimAnswers, EveryPassThroughAnswerEqualsItsFixture)
{
    withSim([](Link& link) {
        const uint32_t v = 0x101;
        struct Case {
            const char* fixture;
            std::function<void(PoldMsg&)> build;
        };
        // In this order: the mask is read back after it was set, the counters
        // are read before they are reset, and the mode after it was set.
        const std::vector<Case> cases = {
            {"ack-tesk-events.hex", [&](PoldMsg& m) { m.msgAckPendingTeskEvents(SEQ, v, DEV); }},
            {"register-tesk-asyncs.hex", [&](PoldMsg& m) { m.msgRegisterForTeskAsyncs(SEQ, v, DEV); }},
            {"cec-event-mask.hex", [&](PoldMsg& m) { m.msgGetCecEventMask(SEQ, v, DEV); }},
            {"cec-name.hex", [&](PoldMsg& m) { m.msgGetCecName(SEQ, v, DEV); }},
            {"cec-frame-cage.hex", [&](PoldMsg& m) { m.msgGetCecFrameCage(SEQ, v, DEV); }},
            {"cec-state.hex", [&](PoldMsg& m) { m.msgGetCecState(SEQ, v, DEV); }},
            {"cec-hca-info.hex", [&](PoldMsg& m) { m.msgGetCecHcaInfo(SEQ, v, DEV); }},
            {"cec-vpd.hex", [&](PoldMsg& m) { m.msgGetCecVpd(SEQ, v, DEV, 0x00010001); }},
            {"ack-zalt-events.hex",
             [&](PoldMsg& m) { m.msgAckPendingZaltEvents(SEQ, v, DEV, static_cast<int>(0xAABBCCDDu)); }},
            {"zalt-hca-info.hex", [&](PoldMsg& m) { m.msgGetZaltHcaInfo(SEQ, v, DEV, 0, 0); }},
            {"hca-topology.hex", [&](PoldMsg& m) { m.msgGetHcaTopology(SEQ, v, DEV, 0x21010002, 0); }},
            {"lpar-name.hex", [&](PoldMsg& m) { m.msgGetLparName(SEQ, v, DEV, 1); }},
            {"read-statistics.hex", [&](PoldMsg& m) { m.msgReadStatistics(SEQ, v, DEV, 0x21010001, 1); }},
            {"reset-statistics.hex", [&](PoldMsg& m) { m.msgResetStatistics(SEQ, v, DEV, 0x21010001, 1); }},
            {"set-diagnostics-mode.hex",
             [&](PoldMsg& m) { m.msgSetDiagnosticsMode(SEQ, v, DEV, 0x21010001, 1, 1); }},
            {"get-diagnostics-mode.hex",
             [&](PoldMsg& m) { m.msgGetDiagnosticsMode(SEQ, v, DEV, 0x21010001, 1); }},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.fixture);
            PoldMsg req;
            k.build(req);
            const PoldMsg a = link.ask(req);
            // The whole frame: the header is the request's, with the answer's
            // minor and length.
            EXPECT_EQ(hex(a.getPacket()), hex(fixture(k.fixture)));
        }

        // Asked by node GUID, the partition name comes back the same; only
        // the correlator tells the two requests apart.
        const uint64_t guid = 0x0200AA0001010100ull;
        PoldMsg by_guid;
        by_guid.msgGetLparName(SEQ, v, DEV, 1, guid);
        const PoldMsg a = link.ask(by_guid);
        EXPECT_EQ(hex(a.getPayload()), hex(fixturePayload("lpar-name.hex")));
        EXPECT_EQ(static_cast<uint64_t>(a.getCorrelatorNodeGuid()), guid);
        EXPECT_EQ(a.getLparName(link.trace(), APPL), "web");
    });
}

// ---- Pages of the hypervisor answers ----------------------------------------------------

namespace {

// The bytes of each record a walk found: from its offset to the next
// record, the last one to the payload end.
std::vector<std::string> recordBytes(const PoldMsg& m, const std::vector<uint32_t>& offsets)
{
    std::vector<std::string> out;
    const std::string& p = m.getPayload();
    for (size_t i = 0; i < offsets.size(); ++i) {
        const size_t from = MARV_HEADER_LEN + offsets[i];
        const size_t to = i + 1 < offsets.size() ? MARV_HEADER_LEN + offsets[i + 1] : p.size();
        out.push_back(from <= to && to <= p.size() ? p.substr(from, to - from) : std::string());
    }
    return out;
}

std::vector<uint32_t> topologyOffsets(const PoldTopologyWalk& w)
{
    std::vector<uint32_t> out;
    for (const PoldTopoRecord& r : w.records)
        out.push_back(r.offset);
    return out;
}

} // namespace

TEST(PoldSimAnswers, PagedAnswersFollowTheTokenToTheRecordsOfOneAnswer)
{
    withSim(
        [](Link& link) {
            const uint32_t v = 0x101;
            NmTrace& tr = link.trace();
            // One record per page: the first page is the fixture's.
            std::vector<std::string> paged;
            uint16_t token = 0;
            for (int page = 0; page < 10; ++page) {
                PoldMsg req;
                req.msgGetZaltHcaInfo(SEQ, v, DEV, token, 0);
                const PoldMsg a = link.ask(req);
                if (page == 0) {
                    EXPECT_EQ(hex(a.getPacket()), hex(fixture("zalt-hca-info-page.hex")));
                }
                const PoldRecordWalk w = a.walkZaltHcaInfo(tr, APPL);
                EXPECT_TRUE(w.complete) << w.error;
                EXPECT_EQ(w.records.size(), 1u) << "page " << page;
                for (const std::string& r : recordBytes(a, w.records))
                    paged.push_back(r);
                token = a.getZaltNextOffsetToken();
                if (token == 0)
                    break;
                EXPECT_EQ(token, paged.size());
            }
            EXPECT_EQ(token, 0);
            const PoldMsg whole(fixture("zalt-hca-info.hex"));
            const PoldRecordWalk ww = whole.walkZaltHcaInfo(tr, APPL);
            ASSERT_EQ(ww.records.size(), 2u);
            EXPECT_EQ(paged, recordBytes(whole, ww.records));

            // Two topology records per page: the logical HCA and the one of
            // no partition, then the two logical switches.
            std::vector<std::string> topo;
            std::vector<PoldTopoRecord::Kind> kinds;
            token = 0;
            int pages = 0;
            for (; pages < 10; ++pages) {
                PoldMsg req;
                req.msgGetHcaTopology(SEQ, v, DEV, 0x21010002, token);
                const PoldMsg a = link.ask(req);
                EXPECT_TRUE(a.isZaltHcaTopologyOperation(tr, APPL));
                const PoldTopologyWalk w = a.walkHcaTopology(tr, APPL);
                EXPECT_TRUE(w.complete) << w.error;
                EXPECT_EQ(w.records.size(), 2u) << "page " << pages;
                for (const PoldTopoRecord& r : w.records)
                    kinds.push_back(r.kind);
                for (const std::string& r : recordBytes(a, topologyOffsets(w)))
                    topo.push_back(r);
                token = a.getZaltNextOffsetToken();
                if (token == 0)
                    break;
                EXPECT_EQ(token, topo.size());
            }
            EXPECT_EQ(pages, 1);
            const std::vector<PoldTopoRecord::Kind> want_kinds = {
                PoldTopoRecord::LHCA, PoldTopoRecord::SKIPPED, PoldTopoRecord::LSW,
                PoldTopoRecord::LSW};
            EXPECT_EQ(kinds, want_kinds);
            const PoldMsg all(fixture("hca-topology.hex"));
            const PoldTopologyWalk wa = all.walkHcaTopology(tr, APPL);
            EXPECT_TRUE(wa.complete) << wa.error;
            EXPECT_EQ(topo, recordBytes(all, topologyOffsets(wa)));
        },
        "pages hca-info=1 topology=2");
}
