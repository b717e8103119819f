// The service-processor daemon's device events, in its own process: what a
// server, partition or HCA notice sends, how the counts stand when each group
// of requests is queued, what the answers add, when the event leaves, and
// what odd notices and answers do. Answers are built from the requests the
// daemon queued (their header and inner header, as the hardware server
// returns them).

#include "teskd_exchange_util.h"

#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace teskdtest;

namespace {

std::string be16(unsigned v)
{
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A notice of type `type` from vport with data after the inner header.
PoldMsg notice(uint32_t vport, uint16_t type, const std::string& data, uint32_t token = 0,
               unsigned char minor = 0x83)
{
    std::string p = passThru(24, type);
    p.replace(8, 4, be32(token));
    return answer(0xA0, minor, vport, 0, 0, p + data);
}
PoldMsg cecNotice(uint32_t vport, uint32_t mask) { return notice(vport, 1, be32(0) + be32(mask)); }

PoldMsg fixtureMsg(const std::string& name)
{
    PoldMsg m(hexbytes::fixture("pold/" + name));
    m.msgReceived();
    return m;
}

// The hardware server's answer to a request: its header and inner header,
// minor 0x61 (or the one given) and the data.
PoldMsg answerTo(const PoldMsg& req, const std::string& data, unsigned char minor = 0x61)
{
    std::string h = req.getHeader();
    h[5] = static_cast<char>(minor);
    std::string p = req.getPayload().substr(0, 24) + data;
    p.replace(4, 4, be32(static_cast<uint32_t>(p.size())));
    h.replace(6, 2, le16(static_cast<unsigned>(p.size())));
    PoldMsg m(h, p);
    m.msgReceived();
    return m;
}
// The 0xB0 error reply to a request, or a 4-byte return-code answer.
PoldMsg rcAnswerTo(const PoldMsg& req, unsigned char major, unsigned char minor, unsigned rc)
{
    std::string h = req.getHeader();
    h[4] = static_cast<char>(major);
    h[5] = static_cast<char>(minor);
    const std::string p = le16(rc) + std::string(2, '\0');
    h.replace(6, 2, le16(4));
    PoldMsg m(h, p);
    m.msgReceived();
    return m;
}

std::string stateData(unsigned char power, unsigned char run)
{
    return std::string{0, 0, static_cast<char>(power), 0, static_cast<char>(run), 0};
}
std::string textData(const std::string& s) { return be16(static_cast<unsigned>(s.size() + 1)) + s + '\0'; }
// The service processor's HCA list.
std::string hcaListData(const std::vector<std::pair<uint32_t, std::string>>& hcas)
{
    std::string d = be16(0) + be16(static_cast<unsigned>(hcas.size()));
    for (const auto& h : hcas)
        d += be16(static_cast<unsigned>(16 + h.second.size() + 1)) + be16(0) + be32(h.first) +
             be32(0xC0000000u) + be16(0xAB12) + be16(0) + h.second + '\0';
    return d;
}
// The hypervisor's HCA list: DRC index, location code, port states 1 and 2.
struct ZaltHca {
    uint32_t drc;
    std::string loc;
    unsigned char p1, p2;
};
std::string zaltData(const std::vector<ZaltHca>& hcas)
{
    std::string d = be16(static_cast<unsigned>(hcas.size())) +
                    be16(static_cast<unsigned>(hcas.size())) + be16(0) + be16(0);
    for (const ZaltHca& h : hcas) {
        d += std::string{2, static_cast<char>(h.p1), static_cast<char>(h.p2), 1, 1, 0, 0, 0};
        d += be32(h.drc) + be16(static_cast<unsigned>(h.loc.size() + 1)) + be16(0) + h.loc + '\0';
    }
    return d;
}

const char* const SAMPLE_TABLE = QORN_SOURCE_DIR "/qornteskd/data/ElaCecEvents";

class DeviceEventsTest : public TeskdExchangeTest {
protected:
    void SetUp() override
    {
        TeskdExchangeTest::SetUp();
        QornteskdTestAccess::setEventGroupProbe(q(), [this](const NmMsg&, size_t n) {
            const NmMsg* e = eventIn();
            probes.push_back({e ? NmMsgTestAccess::expectedSubCmds(*e) : -999,
                              sent().size(), n});
        });
    }
    void loadTable()
    {
        ASSERT_TRUE(qorntest::writeFile(root.at(Qornteskd::ELA_CEC_EVENTS_FILE),
                                        qorntest::readFile(SAMPLE_TABLE)));
        ASSERT_EQ(q().getELAEventData(), 0);
    }
    // The first device event pending in nm_in_queue (null when none).
    const NmMsg* eventIn()
    {
        pending = in();
        for (const NmMsg& m : pending)
            if (m.getCommand() == DEV_ASYNC)
                return &m;
        return nullptr;
    }
    // The opcodes queued for the hardware server, in order.
    std::vector<uint16_t> ops()
    {
        std::vector<uint16_t> o;
        for (const PoldMsg& m : sent())
            o.push_back(opOf(m));
        return o;
    }
    // The queued request of opcode op (the n-th of them), removed from the
    // copy taken here only.
    PoldMsg request(uint16_t op, size_t n = 0)
    {
        for (const PoldMsg& m : sent())
            if (opOf(m) == op && n-- == 0)
                return m;
        ADD_FAILURE() << "no request " << std::hex << op;
        return PoldMsg();
    }

    struct Probe {
        int count;       // the stored event's count
        size_t queued;   // requests already queued
        size_t group;    // the group's size
    };
    std::vector<Probe> probes;
    std::vector<NmMsg> pending;
};

// ---- Server changes ------------------------------------------------------------

TEST_F(DeviceEventsTest, ServerChangeMasksSendTheirRequestsInOrderWithTheCountsStored)
{
    struct Case {
        const char* name;
        PoldMsg msg;
        std::vector<uint16_t> ops;
        std::vector<int> counts; // the stored count as each group is queued
    };
    const std::vector<Case> cases = {
        {"name bit (fixture)", fixtureMsg("cec-change-name.hex"), {0x1104, 0x8F0F, 0x0107}, {2, 3}},
        {"state bit (fixture)", fixtureMsg("cec-change-state.hex"), {0x110C, 0x0107}, {1, 2}},
        {"both bits: a name change", cecNotice(0x101, 0x20001000), {0x1104, 0x8F0F, 0x0107}, {2, 3}},
        {"neither bit", cecNotice(0x101, 0x00000004), {0x0107}, {1}},
        {"mask 0", cecNotice(0x101, 0), {0x0107}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSent();
        q().nm_in_queue.clearQueue(q().nm_trace, "TEST");
        probes.clear();
        PoldMsg m = c.msg;
        ASSERT_EQ(reply(m), 0);
        // Not complete: nothing for the hub yet, the event waits.
        EXPECT_TRUE(out().empty());
        const NmMsg* e = eventIn();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getSourceId(), 10000);
        EXPECT_EQ(ops(), c.ops);
        ASSERT_EQ(probes.size(), c.counts.size());
        size_t queued = 0;
        for (size_t i = 0; i < probes.size(); ++i) {
            EXPECT_EQ(probes[i].count, c.counts[i]) << "group " << i;
            EXPECT_EQ(probes[i].queued, queued) << "group " << i;
            queued += probes[i].group;
        }
        for (const PoldMsg& r : sent()) {
            EXPECT_EQ(r.getCorrelatorSeq(), e->getSequence());
            EXPECT_EQ(r.getCorrelatorDevId(), 0);
            EXPECT_EQ(r.getVport(), 0x101u);
        }
    }
}

TEST_F(DeviceEventsTest, StateChangeLeavesWithTheStateAndTheAcknowledgementLeavesAlone)
{
    loadTable();
    PoldMsg n = fixtureMsg("cec-change-state.hex");
    ASSERT_EQ(reply(n), 0);
    const int seq = eventIn()->getSequence();
    const PoldMsg state = request(0x110C), ack = request(0x0107);

    ASSERT_EQ(reply(answerTo(state, stateData(1, 0))), 0); // standby
    std::vector<NmMsg> o = out();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].getCommand(), DEV_ASYNC);
    EXPECT_EQ(o[0].getDestinationState(), REPLY);
    EXPECT_EQ(o[0].getSequence(), seq);
    EXPECT_EQ(o[0].getSourceId(), 10000);
    EXPECT_EQ(hex(o[0].getPayload()), hex(std::string(" BOXSTATE ") + le32(2) + " EVENTTYPE " +
                                          le32(9) + " EVENTID " + le32(0x3C5E0012)));
    EXPECT_TRUE(in().empty());

    ASSERT_EQ(reply(answerTo(ack, "")), 0);
    o = out();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[1].getCommand(), DEV_ASYNC);
    EXPECT_EQ(o[1].getSourceId(), 10000);
    EXPECT_NE(o[1].getSequence(), seq);
    EXPECT_EQ(o[1].getPayload(), "");
    EXPECT_TRUE(in().empty());
    EXPECT_EQ(q().exchanges.size(), 0u);
}

// A reply pass that queued requests waits for their answers: each answer the
// poll loop queues meanwhile wakes it at once, and the event it completes
// leaves in that pass, not after the pause that follows the pass. With every
// answer in, the pass ends.
TEST_F(DeviceEventsTest, AnAnswerQueuedWhileAPassWaitsWakesItAtOnce)
{
    loadTable();
    // Far beyond the waits below: only the wake-up ends the pass's wait.
    QornteskdTestAccess::setAnswerWait(q(), 30000);
    // As init does before the reply thread starts: additions wake its waits.
    q().pold_in_queue.signalQueue();
    auto queueIn = [&](const PoldMsg& m) {
        return q().pold_in_queue.addQueue(m, q().nm_trace, "TEST");
    };
    ASSERT_EQ(queueIn(fixtureMsg("cec-change-state.hex")), 0);
    int handled = -1;
    std::thread pass([&] { handled = QornteskdTestAccess::poldPass(q()); });
    struct Join {
        std::thread& t;
        ~Join()
        {
            if (t.joinable())
                t.join();
        }
    } join{pass};

    ASSERT_TRUE(qorntest::waitUntil([&] { return sent().size() == 2; }, 20000));
    const PoldMsg state = request(0x110C), ack = request(0x0107);
    ASSERT_EQ(queueIn(answerTo(state, stateData(1, 0))), 0);
    ASSERT_TRUE(qorntest::waitUntil([&] { return out().size() == 1; }, 20000));
    EXPECT_EQ(out()[0].getCommand(), DEV_ASYNC);
    EXPECT_NE(out()[0].getPayload().find("BOXSTATE"), std::string::npos);
    // The acknowledgement's answer comes last and leaves as its own empty event.
    ASSERT_EQ(queueIn(answerTo(ack, "")), 0);
    ASSERT_TRUE(qorntest::waitUntil([&] { return out().size() == 2; }, 20000));
    pass.join();
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(out()[1].getPayload(), "");
    EXPECT_EQ(q().pold_in_queue.sizeQueue(q().nm_trace, "TEST"), 0);
}

// Answers that never come do not hold a pass: it ends once its wait for the
// next one runs out, and the event still waits in nm_in_queue.
TEST_F(DeviceEventsTest, APassWhoseAnswersDoNotComeEnds)
{
    QornteskdTestAccess::setAnswerWait(q(), 1);
    ASSERT_EQ(q().pold_in_queue.addQueue(fixtureMsg("cec-change-state.hex"), q().nm_trace, "TEST"),
              0);
    EXPECT_EQ(QornteskdTestAccess::poldPass(q()), 1);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_TRUE(out().empty());
    EXPECT_NE(eventIn(), nullptr);
}

TEST_F(DeviceEventsTest, NameChangeWaitsForItsHcaDataWhileTheAcknowledgementLeaves)
{
    // A second name piece (the name answered twice: it takes the HCA list's
    // place, so the event leaves with it) adds no second event type.
    PoldMsg first = fixtureMsg("cec-change-name.hex");
    ASSERT_EQ(reply(first), 0);
    const PoldMsg name1 = request(0x1104);
    ASSERT_EQ(reply(answerTo(name1, textData("Alpha one"))), 0);
    ASSERT_EQ(reply(answerTo(name1, textData("Alpha two"))), 0);
    ASSERT_EQ(out().size(), 1u);
    EXPECT_EQ(qorntest::countOccurrences(out()[0].getPayload(), "BOXNAME"), 2u);
    EXPECT_EQ(qorntest::countOccurrences(out()[0].getPayload(), "EVENTTYPE"), 1u);
    clearOut();
    clearSent();
    q().nm_in_queue.clearQueue(q().nm_trace, "TEST");

    PoldMsg n = fixtureMsg("cec-change-name.hex");
    ASSERT_EQ(reply(n), 0);
    const int seq = eventIn()->getSequence();
    const PoldMsg name = request(0x1104), list = request(0x8F0F), ack = request(0x0107);
    clearSent();

    ASSERT_EQ(reply(answerTo(name, textData("Alpha one"))), 0);
    ASSERT_EQ(reply(answerTo(list, hcaListData({{HCA_HANDLE, HCA_LOC}}))), 0);
    // The HCA list asked for the hypervisor's view.
    EXPECT_EQ(ops(), std::vector<uint16_t>{0x0C03});
    // The acknowledgement's answer comes meanwhile: an empty event of its
    // own; the server's event still waits.
    ASSERT_EQ(reply(answerTo(ack, "")), 0);
    std::vector<NmMsg> o = out();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].getPayload(), "");
    EXPECT_NE(o[0].getSequence(), seq);
    ASSERT_NE(eventIn(), nullptr);
    const std::string p = eventIn()->getPayload();
    EXPECT_EQ(qorntest::countOccurrences(p, "EVENTTYPE"), 1u);
    EXPECT_EQ(p.find(std::string(" EVENTTYPE ") + le32(8)) != std::string::npos, true) << hex(p);
    EXPECT_NE(p.find("BOXLOCCODE"), std::string::npos);

    // The hypervisor's list with no HCA left to ask about ends it.
    const PoldMsg zalt = request(0x0C03);
    ASSERT_EQ(reply(answerTo(zalt, zaltData({}))), 0);
    o = out();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[1].getSequence(), seq);
    EXPECT_EQ(o[1].getPayload(), p);
    EXPECT_EQ(q().exchanges.size(), 0u);
}

// ---- Partition changes -----------------------------------------------------------

TEST_F(DeviceEventsTest, PartitionChangeAsksForEachNameThenAcknowledgesWithTheToken)
{
    PoldMsg n = fixtureMsg("lpar-change.hex");
    ASSERT_EQ(reply(n), 0);
    const int seq = eventIn()->getSequence();
    EXPECT_EQ(ops(), (std::vector<uint16_t>{0x0203, 0x0203, 0x0003}));
    const PoldMsg a = request(0x0203, 0), b = request(0x0203, 1), ack = request(0x0003);
    EXPECT_EQ(hex(a.getPayload().substr(24, 2)), hex(be16(1)));
    EXPECT_EQ(hex(b.getPayload().substr(24, 2)), hex(be16(2)));
    EXPECT_EQ(hex(ack.getPayload().substr(8, 4)), hex(be32(0x12345678)));

    ASSERT_EQ(reply(answerTo(a, textData("web"))), 0);
    EXPECT_TRUE(out().empty());
    ASSERT_EQ(reply(answerTo(b, textData("db2"))), 0);
    std::vector<NmMsg> o = out();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].getSequence(), seq);
    EXPECT_EQ(hex(o[0].getPayload()),
              hex(std::string(" [NODE] LHCALPAR web LPARID ") + le16(1) + " [/NODE]  EVENTTYPE " +
                  le32(10) + " [NODE] LHCALPAR db2 LPARID " + le16(2) + " [/NODE] "));
    ASSERT_EQ(reply(answerTo(ack, "")), 0);
    o = out();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[1].getPayload(), "");
}

TEST_F(DeviceEventsTest, UnknownPartitionMarksPartialOnlyAsTheLastAnswer)
{
    for (bool unknown_last : {false, true}) {
        SCOPED_TRACE(unknown_last ? "unknown last" : "unknown first");
        clearSent();
        clearOut();
        PoldMsg n = fixtureMsg("lpar-change.hex");
        ASSERT_EQ(reply(n), 0);
        const PoldMsg a = request(0x0203, 0), b = request(0x0203, 1);
        ASSERT_EQ(reply(answerTo(a, unknown_last ? textData("web") : "", unknown_last ? 0x61 : 0x62)), 0);
        ASSERT_EQ(reply(answerTo(b, unknown_last ? "" : textData("db2"), unknown_last ? 0x62 : 0x61)), 0);
        const std::vector<NmMsg> o = out();
        ASSERT_EQ(o.size(), 1u);
        EXPECT_EQ(o[0].getPayload().find("EXPSTATE") != std::string::npos, unknown_last)
            << hex(o[0].getPayload());
    }
}

// ---- HCA changes -------------------------------------------------------------------

TEST_F(DeviceEventsTest, HcaChangeSendsOneListRequestPerChangeAndKeepsTheLastDrcIndex)
{
    struct Case {
        const char* name;
        PoldMsg msg;
        size_t lists;
        uint32_t drc;
    };
    const std::vector<Case> cases = {
        {"S = 12, two topology changes", fixtureMsg("hca-change-s12.hex"), 2, 0x21010002},
        {"S = 13, assignment, adapter, topology", fixtureMsg("hca-change-s13.hex"), 3, 0x21010002},
        {"nothing changed", notice(0x101, 4, be16(0) + be16(0) + be16(0) + be16(0), 9), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSent();
        q().nm_in_queue.clearQueue(q().nm_trace, "TEST");
        const size_t mark = h->traceMark();
        PoldMsg m = c.msg;
        ASSERT_EQ(reply(m), 0);
        std::vector<uint16_t> want(c.lists, 0x8F0F);
        want.push_back(0x0003);
        EXPECT_EQ(ops(), want);
        const NmMsg* e = eventIn();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(QornteskdTestAccess::eventDrcIndex(q(), *e), c.drc);
        const std::string t = h->traceSince(mark);
        EXPECT_EQ(qorntest::countOccurrences(t, "ERROR: "), 0u);
        if (c.lists == 3) { // S = 13: the two whole SMA records only
            EXPECT_EQ(qorntest::countOccurrences(t, "LPAR flags = "), 2u);
        }
    }
}

TEST_F(DeviceEventsTest, OverlappingHcaNoticesPutTheEventIdsOnTheirOwnHca)
{
    loadTable();
    q().pold_devs.withMap([](std::map<int, PoldDevice>& devs) {
        devs.at(10001).addZaltHca("U1234.AB1.0000002-P1-C8", 0x21020001);
    });
    // Server 10000's HCA 0x21010001 changes, then server 10001's 0x21020002,
    // before either hypervisor answer has come.
    PoldMsg na = notice(0x101, 4, be16(0) + be16(0) + be16(0) + be16(1) + be32(0x21010001), 1);
    PoldMsg nb = notice(0x102, 4, be16(0) + be16(0) + be16(0) + be16(1) + be32(0x21020002), 1);
    ASSERT_EQ(reply(na), 0);
    ASSERT_EQ(reply(nb), 0);
    const PoldMsg list_a = request(0x8F0F, 0), list_b = request(0x8F0F, 1);
    ASSERT_EQ(list_a.getVport(), 0x101u);
    clearSent();
    ASSERT_EQ(reply(answerTo(list_a, hcaListData({{1, "U1234.AB1.0000001-P1-C8"}}))), 0);
    ASSERT_EQ(reply(answerTo(list_b, hcaListData({{2, "U1234.AB1.0000002-P1-C8"}}))), 0);
    const PoldMsg zalt_a = request(0x0C03, 0), zalt_b = request(0x0C03, 1);
    ASSERT_EQ(zalt_a.getVport(), 0x101u);
    // Both servers' lists hold both DRC indexes; port 1 not connected.
    const std::vector<ZaltHca> both = {{0x21010001, "U1234.AB1.0000001-P1-C8", 1, 2},
                                       {0x21020002, "U1234.AB1.0000002-P1-C9", 1, 2}};
    ASSERT_EQ(reply(answerTo(zalt_b, zaltData(both))), 0);
    ASSERT_EQ(reply(answerTo(zalt_a, zaltData(both))), 0);

    std::map<int, std::string> payload_of;
    for (const NmMsg& m : in())
        if (m.getCommand() == DEV_ASYNC)
            payload_of[m.getSourceId()] = m.getPayload();
    ASSERT_EQ(payload_of.size(), 2u);
    const std::string ids = std::string(" P1EVENTID ") + le32(0x3C5E0021) + " P2EVENTID " + le32(0);
    for (const auto& [dev, p] : payload_of) {
        SCOPED_TRACE(dev);
        EXPECT_EQ(qorntest::countOccurrences(p, "P1EVENTID"), 1u) << hex(p);
        const std::string own = dev == 10000 ? "U1234.AB1.0000001-P1-C8" : "U1234.AB1.0000002-P1-C9";
        // The ids sit in the group of the event's own HCA.
        const size_t at = p.find(ids);
        ASSERT_NE(at, std::string::npos) << hex(p);
        EXPECT_EQ(p.compare(at + ids.size(), 9 + own.size(), " LOCCODE " + own), 0) << hex(p);
    }
}

// ---- Odd notices ---------------------------------------------------------------------

TEST_F(DeviceEventsTest, OddNoticesStopAtThePayloadEndAndStillAcknowledge)
{
    struct Case {
        const char* name;
        PoldMsg msg;
        std::vector<uint16_t> ops;
        size_t errors; // "ERROR: " lines of a stopped walk
        bool completes;
    };
    const std::vector<Case> cases = {
        {"65535 partitions, two ids", notice(0x101, 3, be32(0) + be16(65535) + be16(1) + be16(2)),
         {0x0203, 0x0203, 0x0003}, 1, false},
        {"three partitions, no ids", notice(0x101, 3, be32(0) + be16(3)), {0x0003}, 1, false},
        {"no partition count", notice(0x101, 3, be16(0)), {0x0003}, 1, false},
        {"five topology changes, one whole",
         notice(0x101, 4, be16(0) + be16(0) + be16(0) + be16(5) + be32(0x21010001) + "\x21\x01"),
         {0x8F0F, 0x0003}, 1, false},
        {"SMA bytes beyond the payload", notice(0x101, 4, be16(600) + be32(1) + be16(0)), {0x0003}, 1,
         false},
        {"assignments beyond the payload",
         notice(0x101, 4, be16(0) + be16(2) + be32(0x21010001) + be16(3)), {0x8F0F, 0x0003}, 1, false},
        {"notice type 2", notice(0x101, 2, be32(0) + be32(0x1000)), {}, 0, true},
        {"minor 0x7A", answer(0xA0, 0x7A, 0x101, 0, 0, ""), {}, 0, true},
        {"minor 0x84 with a server body", notice(0x101, 1, be32(0) + be32(0x1000), 0, 0x84), {}, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSent();
        clearOut();
        q().nm_in_queue.clearQueue(q().nm_trace, "TEST");
        const size_t mark = h->traceMark();
        PoldMsg m = c.msg;
        ASSERT_EQ(reply(m), 0);
        EXPECT_EQ(ops(), c.ops);
        const std::string t = h->traceSince(mark);
        EXPECT_EQ(qorntest::countOccurrences(t, "ERROR: "), c.errors) << t;
        const std::vector<NmMsg> o = out();
        EXPECT_EQ(o.size(), c.completes ? 1u : 0u);
        if (c.completes && !o.empty()) {
            EXPECT_EQ(o[0].getCommand(), DEV_ASYNC);
            EXPECT_EQ(o[0].getPayload(), "");
            EXPECT_TRUE(in().empty());
        }
        if (std::string(c.name) == "notice type 2") {
            EXPECT_EQ(qorntest::countOccurrences(t, "Unknown Prasks TESK async received."), 1u);
        }
    }
}

TEST_F(DeviceEventsTest, OddAnswersMarkPartialOnlyWhenTheyAreLast)
{
    // The state request is the state change's one data request: its answer
    // is last. A name change's name answer is not (the HCA list follows).
    struct Case {
        const char* name;
        std::function<PoldMsg(const PoldMsg&)> make;
        bool partial_when_last;
    };
    const std::vector<Case> cases = {
        {"0xB0 error reply", [](const PoldMsg& r) { return rcAnswerTo(r, 0xB0, 0x60, 1000); }, true},
        {"return code 1500", [](const PoldMsg& r) { return rcAnswerTo(r, 0x50, 0x61, 1500); }, false},
        {"return code 1004", [](const PoldMsg& r) { return rcAnswerTo(r, 0x50, 0x61, 1004); }, false},
        {"0x62 answer", [](const PoldMsg& r) { return answerTo(r, "", 0x62); }, true},
        {"unknown minor 0x63", [](const PoldMsg& r) { return answerTo(r, "", 0x63); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool last : {true, false}) {
            SCOPED_TRACE(last ? "last" : "not last");
            clearSent();
            clearOut();
            q().nm_in_queue.clearQueue(q().nm_trace, "TEST");
            PoldMsg n = cecNotice(0x101, last ? 0x20000000u : 0x1000u);
            ASSERT_EQ(reply(n), 0);
            ASSERT_EQ(reply(c.make(sent()[0])), 0);
            const std::vector<NmMsg> o = out();
            if (last) {
                ASSERT_EQ(o.size(), 1u);
                EXPECT_EQ(hex(o[0].getPayload()),
                          hex(c.partial_when_last ? std::string(" EXPSTATE ") + le32(2) : ""));
            } else {
                EXPECT_TRUE(o.empty());
                ASSERT_NE(eventIn(), nullptr);
                EXPECT_EQ(eventIn()->getPayload(), "");
            }
        }
    }
}

TEST_F(DeviceEventsTest, TwoServersEventsNeverShareASequence)
{
    loadTable();
    // A sequence is the device id x 1000 + the message counter: 10001's
    // events made with the counter 1000 below 10000's meet its sequence.
    NmMsgTestAccess::setCounter(1500);
    PoldMsg na = cecNotice(0x101, 0x20000000);
    ASSERT_EQ(reply(na), 0);
    const int seq_a = eventIn()->getSequence();
    const PoldMsg state_a = request(0x110C);
    clearSent();
    // Around the counter that would meet it (the reply handler draws from
    // the counter before it numbers the event).
    for (int k = 0; k < 4; ++k) {
        NmMsgTestAccess::setCounter(seq_a - 10001000 - k);
        PoldMsg nb = cecNotice(0x102, 0x20000000);
        ASSERT_EQ(reply(nb), 0);
    }
    std::set<int> seqs;
    for (const NmMsg& m : in())
        EXPECT_TRUE(seqs.insert(m.getSequence()).second) << m.getSequence();
    EXPECT_EQ(seqs.size(), 5u);

    // A's answer completes A's event, from its own server.
    ASSERT_EQ(reply(answerTo(state_a, stateData(1, 15))), 0);
    const std::vector<NmMsg> o = out();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].getSourceId(), 10000);
    EXPECT_EQ(o[0].getSequence(), seq_a);
    EXPECT_NE(o[0].getPayload().find(std::string(" BOXSTATE ") + le32(4)), std::string::npos);
    EXPECT_EQ(in().size(), 4u);
}

// ---- Delivery --------------------------------------------------------------------------

TEST_F(DeviceEventsTest, UnansweredEventLeavesAfterSixtySecondsWithWhatItGathered)
{
    PoldMsg n = fixtureMsg("cec-change-name.hex");
    ASSERT_EQ(reply(n), 0);
    const int seq = eventIn()->getSequence();
    ASSERT_EQ(reply(answerTo(request(0x1104), textData("Alpha one"))), 0);
    advance(59);
    ASSERT_EQ(pass(), 0);
    EXPECT_TRUE(out().empty());
    advance(2);
    ASSERT_EQ(pass(), 0);
    const std::vector<NmMsg> o = out();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].getCommand(), DEV_ASYNC);
    EXPECT_EQ(o[0].getDestinationState(), REPLY);
    EXPECT_EQ(o[0].getSequence(), seq);
    EXPECT_EQ(o[0].getSourceId(), 10000);
    EXPECT_NE(o[0].getPayload().find("BOXNAME"), std::string::npos);
    EXPECT_TRUE(in().empty());
}

} // namespace
