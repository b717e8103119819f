// The service-processor daemon's explore replies and the whole-server
// payload writers (name, state, VPD): the exact bytes of golden explores,
// the state table, frame and cage, the first-state-stays rule, hostile
// texts, two explores at once, and the device-event forms with their
// event-log record. Every payload is also read back by the shared tagged
// payload reader, which must read it whole.

#include "teskd_exchange_util.h"
#include "teskd_readback.h"

#include "Netns.h"
#include "TraceRecordSink.h"

#include <chrono>

using namespace teskdtest;

namespace {

// Masking each byte keeps the low 16 bits, so 0x1104 becomes the bytes 11 04. The answers built
// here hold their numbers high byte first, while the expected payload texts use le16 and le32, so
// a reader that forgets to swap fails the comparison.
std::string be16(unsigned v)
{
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
// High half first, so 0x00010002 gives 00 01 00 02.
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// The name's data starts at byte 24 with a two-byte length, and the text follows without a
// terminator. "Gamma" gives 00 05 and five letters; an empty name gives 00 00 and nothing more.
std::string nameBody(const std::string& name)
{
    std::string p = passThru(24, 0x1104);
    return p + be16(static_cast<unsigned>(name.size())) + name;
}
// Power sits in byte 26 and run in byte 28 of a 30-byte body. An answer of 27 bytes therefore
// still holds its power byte but not its run byte, which the short-answer test relies on.
std::string stateBody(int power, int run)
{
    std::string p = passThru(30, 0x110C);
    p[26] = static_cast<char>(power);
    p[28] = static_cast<char>(run);
    return p;
}
// The frame number takes bytes 24 and 25, the cage the single byte 26. The mask lets a negative
// frame through as its 16-bit pattern: -2 is sent as FF FE.
std::string frameBody(int frame, int cage)
{
    std::string p = passThru(28, 0x0F0B);
    p.replace(24, 2, be16(static_cast<unsigned>(frame) & 0xFFFF));
    p[26] = static_cast<char>(cage);
    return p;
}
// A four-byte length at byte 24 goes before the VPD text, so an empty VPD is a well-formed answer
// with length 0 rather than a short one.
std::string vpdBody(const std::string& vpd)
{
    return passThru(24, 0x0F0E) + be32(static_cast<uint32_t>(vpd.size())) + vpd;
}
// One keyword entry is its letters, one length byte and the value, so a value must stay under 256
// bytes. FN with "12A3456" becomes F N 07 and seven characters.
std::string vpdKw(const char* kw, const std::string& v)
{
    return std::string(kw) + static_cast<char>(v.size()) + v;
}

// Twelve characters long, which is why the hand-made entries in the keyword table write their
// length byte as 0x0c.
const std::string SN1 = "XY12AB345678";
const std::string GOOD_VPD = vpdKw("FN", "12A3456") + vpdKw("PN", "12A3457") + vpdKw("SN", SN1);


// One record of the server's HCA list. The top two bits of status decide the STATE expected in the
// node group: both set give 2, only 0x80000000 gives 1, only 0x40000000 gives 0.
struct HcaRec {
    uint32_t handle, status;
    uint16_t ccin;
    std::string loc;
};
// A server HCA-list answer: count at data offset 2, records from 4 (size,
// 2 bytes not read, handle, status, CCIN, 2 bytes, location code + NUL).
std::string hcaListBody(const std::vector<HcaRec>& recs, int count = -1)
{
    std::string p = passThru(24, 0x8F0F);
    // A count of -1 announces the true number of records. Any count from 0 up is written as it is,
    // so a test can announce more records than it sends.
    p += be16(0) + be16(count < 0 ? static_cast<unsigned>(recs.size()) : static_cast<unsigned>(count));
    for (const HcaRec& r : recs) {
        const std::string body = be32(r.handle) + be32(r.status) + be16(r.ccin) + be16(0) + r.loc +
                                 std::string(1, '\0');
        // The size covers the whole record, including its own two bytes and the two unread ones.
        // For HCA_LOC2, 23 characters, the body is 4 + 4 + 2 + 2 + 23 + 1 = 36 bytes and the size
        // 40. The walk steps by this number, so a wrong size would shift the records after it.
        p += be16(static_cast<unsigned>(4 + body.size())) + be16(0) + body;
    }
    return p;
}
const char* const HCA_LOC2 = "U1234.AB1.0212345-P1-C9";
// Both records have the two top status bits set, so their groups show STATE 2. The handles differ,
// which lets a test look up the second location code by its handle.
const std::vector<HcaRec> TWO_HCAS = {{0x00010001, 0xC0000000, 0x1234, HCA_LOC},
                                      {0x00010002, 0xC0000000, 0x1234, HCA_LOC2}};

// The node group expected from the server's own list. The blanks count, because payloads are
// compared byte for byte. With no location code the LOCCODE key goes too, since a key without a
// value would make the reader take the next word as its value.
std::string nodePiece(int state, const std::string& loc)
{
    return " [NODE]  STATE " + le32(static_cast<uint32_t>(state)) + " TYPE " + le32(5) +
           (loc.empty() ? std::string() : " LOCCODE " + loc) + " [/NODE] ";
}
// The FRU group that follows a node group in an explore. The CCIN goes in big-endian in the answer
// and is expected little-endian here.
std::string fruPiece(uint16_t ccin, const std::string& loc)
{
    return " [FRU] FRUCCIN " + le16(ccin) + (loc.empty() ? std::string() : " FRULOCCODE " + loc) +
           " [/FRU] ";
}


// One record of the hypervisor's list. iface 0 marks the loop-string HCA, which gets no group; c1
// and c2 are the connection bytes of the two ports, and drc is the index that the topology request
// and the event marks go by.
struct ZaltRec {
    unsigned char iface, c1, c2, state;
    uint32_t drc;
    std::string loc;
};
// A hypervisor HCA answer: total, records in this packet, next-offset token,
// then from data offset 8 records of 16 bytes and a location code.
std::string zaltBody(const std::vector<ZaltRec>& recs, int total, unsigned token = 0)
{
    std::string p = passThru(24, 0x0C03);
    // total may be larger than the number of records in this packet, as in a paged answer. A token
    // of 0 means that no page follows.
    p += be16(static_cast<unsigned>(total)) + be16(static_cast<unsigned>(recs.size())) +
         be16(token) + be16(0);
    for (const ZaltRec& r : recs) {
        // The brace list is needed because the record holds zero bytes, at which a string made
        // from a C literal would end.
        p += std::string{static_cast<char>(r.iface), static_cast<char>(r.c1),
                         static_cast<char>(r.c2), '\x01', static_cast<char>(r.state), 0, 0, 0};
        // Here the location code has a length in front and no NUL after it, unlike in the server's
        // list. A record is 16 bytes plus that length, so 39 for a code of 23 characters.
        p += be32(r.drc) + be16(static_cast<unsigned>(r.loc.size())) + be16(0) + r.loc;
    }
    return p;
}
// The node group expected from the hypervisor's list. NUMLHCAS stands only in the group of record
// 0 of a first page, iftype 0 leaves IFTYPE out as in device events, and the event ids go between
// the port states and the location code.
std::string zaltGroup(bool first, int total, int iftype, int p1, int p2, const std::string& loc,
                      const std::string& events = std::string())
{
    std::string g = " [NODE] ";
    if (first)
        g += " NUMLHCAS " + le16(static_cast<unsigned>(total));
    g += " TYPE " + le32(5);
    if (iftype)
        g += " IFTYPE " + le32(static_cast<uint32_t>(iftype));
    g += " P1CONNSTATE " + le32(static_cast<uint32_t>(p1)) + " P2CONNSTATE " +
         le32(static_cast<uint32_t>(p2)) + events + " LOCCODE " + loc + " [/NODE] ";
    return g;
}

// The values used here are 1 for IGNORE, 2 for PARTIAL and 3 for COMPLETE. Once one of them is in
// an explore's payload, later answers add no text to it.
std::string expstate(int s) { return std::string(" EXPSTATE ") + le32(static_cast<uint32_t>(s)); }
std::string boxstate(int s) { return std::string(" BOXSTATE ") + le32(static_cast<uint32_t>(s)); }

// Tests work at two levels. start and answerWith run a queued explore through the daemon's answer
// handling, and payloadOf and answered show what became of it. Other tests call a payload writer
// of q() directly and check the text it returns, its done flag and the requests it sends.
class TeskdExploreTest : public TeskdExchangeTest {
protected:
    // An explore sent out by the hub-request thread; its sent requests cleared.
    NmMsg start(int dest)
    {
        // The pass sends the first requests. Clearing them afterwards means that sent() later
        // shows only what the answers caused.
        const NmMsg req = explore(dest);
        add(req);
        EXPECT_EQ(pass(), 0);
        clearSent();
        return req;
    }
    void answerWith(const NmMsg& req, int dest, const std::string& body, unsigned char minor = 0x61)
    {
        // Only devices 10000 and 10001 are meant here: any destination but 10000 gets the port of
        // 10001.
        const uint32_t vport = dest == 10000 ? 0x101 : 0x102;
        ASSERT_EQ(reply(answer(0x50, minor, vport, req.getSequence(), dest, body)), 0);
    }
    // The pending payload of the explore, or of the sent answer once done.
    std::string payloadOf(const NmMsg& req)
    {
        // An explore waits in in() until its last expected answer and is then found in out(), so
        // both are searched, by sequence number alone. If neither has it, the test is marked as
        // failed and gets an empty text to go on with.
        for (const NmMsg& m : in())
            if (m.getSequence() == req.getSequence())
                return m.getPayload();
        for (const NmMsg& m : out())
            if (m.getSequence() == req.getSequence())
                return m.getPayload();
        ADD_FAILURE() << "no message";
        return std::string();
    }
    // True only after the message has reached the outgoing side, which happens when its count of
    // expected answers is used up.
    bool answered(const NmMsg& req)
    {
        for (const NmMsg& m : out())
            if (m.getSequence() == req.getSequence())
                return true;
        return false;
    }
    static NmMsg event(int devid)
    {
        NmMsg m;
        m.msgDevAsync(devid, std::string());
        return m;
    }
    // A device event of server 10001 queued, its changed HCA's DRC index set.
    NmMsg queuedEvent(uint32_t changed_drc)
    {
        NmMsg nm = event(10001);
        add(nm);
        // The DRC index its HCA notice left in the event's record.
        q().exchanges.open(nm.getSequence(), nm.getDestination(), 0);
        // The record is found by sequence and destination together, so both must be those of the
        // queued event. Only the HCA whose DRC index equals event_drc_index gets P1EVENTID and
        // P2EVENTID in its group.
        q().exchanges.change(nm.getSequence(), nm.getDestination(),
                             [&](ExchangeRecord& r) { r.event_drc_index = changed_drc; });
        return nm;
    }
};

TEST_F(TeskdExploreTest, ServerThatIsOffIsExploredInFourAnswers)
{
    const NmMsg req = start(10001);
    answerWith(req, 10001, passThru(32, 0x0103));
    answerWith(req, 10001, passThru(32, 0x0107));
    answerWith(req, 10001, nameBody("Gamma"));
    // Three of the four expected answers are in, so the explore must still be pending. The state
    // answer comes last and brings both BOXSTATE and the final EXPSTATE.
    EXPECT_FALSE(answered(req));
    answerWith(req, 10001, stateBody(0, 0));
    ASSERT_TRUE(answered(req));
    const std::string p = payloadOf(req);
    EXPECT_EQ(hex(p), hex(" BOXNAME \"Gamma\" BOXTYPE CEC " + boxstate(0) + expstate(3)));
    const ReadBack r = readBack(p);
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.expstates, 1);
}

TEST_F(TeskdExploreTest, StandbyServerWithFrameAndCage)
{
    const NmMsg req = start(10000); // 24-inch: five first requests
    answerWith(req, 10000, passThru(32, 0x0103));
    answerWith(req, 10000, passThru(32, 0x0107));
    answerWith(req, 10000, nameBody("Beta two"));
    answerWith(req, 10000, frameBody(5, 2));
    // Power 1 with run 0 is standby, box state 2. Such a server is not asked for its HCAs, so this
    // fifth answer ends the explore.
    answerWith(req, 10000, stateBody(1, 0));
    ASSERT_TRUE(answered(req));
    const std::string p = payloadOf(req);
    EXPECT_EQ(hex(p), hex(" BOXNAME \"Beta two\" BOXTYPE CEC  FRAME " + le16(5) + " CAGE " +
                          le16(2) + boxstate(2) + expstate(3)));
    const ReadBack r = readBack(p);
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.expstates, 1);
}

TEST_F(TeskdExploreTest, FrameAndCageTable)
{
    // A frame of 0 or below writes nothing, whatever the cage. A cage byte of 0x81 is negative as
    // a signed byte, so CAGE is left out while FRAME stays; cage 0 is a real value and is written.
    // 0x1234 shows the byte order: 12 34 comes in, 34 12 goes out.
    struct Case {
        int frame, cage;
        std::string want;
    } cases[] = {
        {3, 0x81, " FRAME " + le16(3)},
        {0, 2, ""},
        {-2, 2, ""},
        {5, 2, " FRAME " + le16(5) + " CAGE " + le16(2)},
        {0x1234, 0, " FRAME " + le16(0x1234) + " CAGE " + le16(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // Each row needs queues and devices of its own. Tearing down first and setting up again
        // keeps the calls paired with those the test framework makes around the test.
        TearDown();
        SetUp();
        const NmMsg req = start(10000);
        answerWith(req, 10000, frameBody(c.frame, c.cage));
        EXPECT_EQ(hex(payloadOf(req)), hex(c.want));
    }
}

TEST_F(TeskdExploreTest, PowerAndRunBytesMapToTheBoxState)
{
    struct Row {
        int power, run, box;
    };
    // The run byte counts only when power is 1. Power 0 gives box state 0 and power 2 gives 1 for
    // any run byte tried, and other power values give 7. With power 1, run bytes without a meaning
    // of their own, such as 2 or 127, give 7 as well.
    std::vector<Row> rows = {{0, 0, 0},  {0, 15, 0}, {2, 0, 1},  {2, 15, 1},  {1, 0, 2},
                             {1, 1, 3},  {1, 5, 3},  {1, 6, 3},  {1, 7, 3},   {1, 8, 3},
                             {1, 15, 4}, {1, 4, 5},  {1, 9, 5},  {1, 3, 6},   {1, 10, 6},
                             {1, 2, 7},  {1, 11, 7}, {1, 14, 7}, {1, 16, 7},  {1, 127, 7},
                             {3, 0, 7},  {3, 15, 7}, {64, 1, 7}, {127, 15, 7}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.power) + "/" + std::to_string(r.run));
        NmMsg nm = explore(10001);
        PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), 10001, stateBody(r.power, r.run));
        // Starts as true so that the functional row proves that getCecState clears it. Were it
        // left true there, the explore would end before its HCA list came.
        bool done = true;
        const std::string text = q().getCecState(m, nm, done, 0);
        if (r.box == 4) {
            EXPECT_EQ(hex(text), hex(boxstate(4)));
            EXPECT_FALSE(done) << "the HCA list is asked for";
        } else {
            EXPECT_EQ(hex(text), hex(boxstate(r.box) + expstate(3)));
            EXPECT_TRUE(done);
        }
    }
}

TEST_F(TeskdExploreTest, FunctionalServerAsksForItsHcaList)
{
    const NmMsg req = start(10001);
    answerWith(req, 10001, stateBody(1, 15));
    const std::deque<PoldMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(opOf(s[0]), 0x8F0F);
    // The follow-up request carries the explore's sequence number, which is how its answer finds
    // its way back to this message.
    EXPECT_EQ(s[0].getCorrelatorSeq(), req.getSequence());
    ASSERT_EQ(in().size(), 1u);
    EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(in()[0]), 4) << "three of four left, one more";
    EXPECT_EQ(hex(payloadOf(req)), hex(boxstate(4)));
}

TEST_F(TeskdExploreTest, ShortStateAnswerMarksPartialOnce)
{
    const NmMsg req = start(10001);
    // A second short answer must leave the payload as it is: the first already wrote PARTIAL, and
    // a reply may hold one exploration state only.
    answerWith(req, 10001, passThru(27, 0x110C)); // no run byte
    EXPECT_EQ(hex(payloadOf(req)), hex(expstate(2)));
    answerWith(req, 10001, passThru(27, 0x110C));
    EXPECT_EQ(hex(payloadOf(req)), hex(expstate(2)));
}

TEST_F(TeskdExploreTest, OnceAStateIsWrittenLaterAnswersAddNothing)
{
    const NmMsg req = start(10000);
    answerWith(req, 10000, passThru(32, 0x0103));
    answerWith(req, 10000, stateBody(0, 0));
    // The state answer came second of five, and its EXPSTATE closes the payload at once. The three
    // answers still due are counted but add no text.
    const std::string after_state = payloadOf(req);
    answerWith(req, 10000, nameBody("Late"));
    answerWith(req, 10000, frameBody(3, 1));
    EXPECT_EQ(hex(payloadOf(req)), hex(after_state));
    // This is the fifth answer. It completes the explore although its VPD text is dropped, and the
    // completion must not write a second EXPSTATE.
    answerWith(req, 10000, vpdBody(GOOD_VPD));
    ASSERT_TRUE(answered(req));
    EXPECT_EQ(hex(payloadOf(req)), hex(after_state));
    EXPECT_EQ(readBack(payloadOf(req)).expstates, 1);
}

TEST_F(TeskdExploreTest, LastAnswerDecidesTheFinalState)
{
    // Each row is the fourth and last answer to the same explore. In the error row the body is a
    // good standby answer, but minor 0x62 decides: its bytes are not read, so no BOXSTATE appears.
    // The VPD row has no FRULOCCODE because the answer names no HCA that the device map knows.
    struct Case {
        const char* name;
        std::string last_body;
        unsigned char minor;
        std::string tail; // what the last answer adds
    } cases[] = {
        {"a VPD answer: COMPLETE after the VPD text", vpdBody(GOOD_VPD), 0x61,
         " [FRU] FRUNUM 12A3456 FRUPN 12A3457 FRUSN " + SN1 + " [/FRU] " + expstate(3)},
        {"an error response: PARTIAL", stateBody(1, 0), 0x62, expstate(2)},
        {"an unknown operation: PARTIAL", passThru(32, 0x7777), 0x61, expstate(2)},
        {"an acknowledgement: no state yet, so COMPLETE", passThru(32, 0x0107), 0x61,
         expstate(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const NmMsg req = start(10001);
        answerWith(req, 10001, passThru(32, 0x0103));
        answerWith(req, 10001, nameBody("Delta"));
        // An error response that is not the last answer leaves no mark in the payload, so the
        // check below still finds no state.
        answerWith(req, 10001, passThru(32, 0x0107), 0x62); // not last: nothing
        const std::string before = payloadOf(req);
        EXPECT_EQ(readBack(before).expstates, 0);
        answerWith(req, 10001, c.last_body, c.minor);
        ASSERT_TRUE(answered(req));
        const std::string p = payloadOf(req);
        EXPECT_EQ(hex(p), hex(before + c.tail));
        const ReadBack r = readBack(p);
        EXPECT_TRUE(r.whole);
        EXPECT_EQ(r.expstates, 1);
    }
}

TEST_F(TeskdExploreTest, VpdKeywordsTable)
{
    const std::string zeros(12, '\0');
    // A serial that announces 12 bytes where only 4 are left gives those 4. In the row whose FN
    // value is "AB", FRUNUM reads the 7 bytes A B S N 0c X Y, and the byte 0c shows up as an
    // underscore: ABSN_XY.
    struct Case {
        const char* name;
        std::string vpd;
        std::string want;
    } cases[] = {
        {"all three", GOOD_VPD,
         " [FRU] FRUNUM 12A3456 FRUPN 12A3457 FRUSN " + SN1 + " FRULOCCODE " + HCA_LOC +
             " [/FRU] "},
        {"missing part number", vpdKw("FN", "12A3456") + vpdKw("SN", SN1),
         " [FRU] FRUNUM 12A3456 FRUSN " + SN1 + " FRULOCCODE " + HCA_LOC + " [/FRU] "},
        {"serial at the end, cut short", vpdKw("FN", "12A3456") + "SN\x0c" + "XY12",
         " [FRU] FRUNUM 12A3456 FRUSN XY12 FRULOCCODE " + std::string(HCA_LOC) + " [/FRU] "},
        {"keyword ends the VPD", vpdKw("FN", "12A3456") + "SN",
         " [FRU] FRUNUM 12A3456 FRULOCCODE " + std::string(HCA_LOC) + " [/FRU] "},
        {"the FN value holds SN: the first SN is taken", vpdKw("FN", "AB") + "SN" + "\x0c" + SN1,
         // FRUNUM takes its 7 bytes whatever they hold; the length byte is
         // mended to stay one word.
         " [FRU] FRUNUM ABSN_XY FRUSN " + SN1 + " FRULOCCODE " + HCA_LOC + " [/FRU] "},
        {"all-zero serial: left out", vpdKw("FN", "12A3456") + vpdKw("SN", zeros),
         " [FRU] FRUNUM 12A3456 FRULOCCODE " + std::string(HCA_LOC) + " [/FRU] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NmMsg nm = explore(10000);
        PoldMsg m = answer(0x50, 0x61, 0x101, nm.getSequence(), 10000, vpdBody(c.vpd));
        // The VPD request carries the HCA handle in the correlator's DRC field.
        PoldMsg with_handle = m;
        std::string h = m.getHeader();
        // Bytes 22 to 25 of the header are replaced in a copy, and the message is built again from
        // it. The handle there is what lets the writer find the location code for FRULOCCODE.
        h.replace(22, 4, le32(HCA_HANDLE));
        with_handle = PoldMsg(h, m.getPayload());
        const std::string text = q().getVPDstring(with_handle, nm);
        EXPECT_EQ(hex(text), hex(c.want));
        EXPECT_TRUE(readBack(text).whole);
    }
    // A handle the map does not know, and a device the map does not hold:
    // no empty FRULOCCODE either way.
    for (int dest : {10000, 4242}) {
        NmMsg nm = explore(dest);
        // The value is one character where FRUNUM would take seven, so what is there is used.
        PoldMsg m = answer(0x50, 0x61, 0x101, nm.getSequence(), dest, vpdBody(vpdKw("FN", "1")));
        EXPECT_EQ(hex(q().getVPDstring(m, nm)), hex(std::string(" [FRU] FRUNUM 1 [/FRU] ")));
    }
    NmMsg nm = explore(10000);
    // A VPD of length 0 gives no text at all, not an empty FRU group.
    EXPECT_EQ(q().getVPDstring(answer(0x50, 0x61, 0x101, 1, 10000, vpdBody("")), nm), "");
}

TEST_F(TeskdExploreTest, HostileNamesCannotSteerTheReader)
{
    // The name comes from the server, so it may hold anything. A double quote would end the quoted
    // value early and is written as an apostrophe; a control byte becomes a blank. A name that
    // reads EXPSTATE may stay, as the quotes keep it a value.
    struct Case {
        const char* name;
        std::string given;
        std::string written; // as it stands between the quotes; empty: no BOXNAME
    } cases[] = {
        {"quote and blanks", "a\" b", "a' b"},
        {"the word EXPSTATE", "EXPSTATE", "EXPSTATE"},
        {"a control byte", std::string("x\x01y"), "x y"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const NmMsg req = start(10001);
        answerWith(req, 10001, nameBody(c.given));
        answerWith(req, 10001, passThru(32, 0x0103));
        answerWith(req, 10001, passThru(32, 0x0107));
        // The state answer is sent last so that EXPSTATE must be the last item read back. A name
        // that broke out of its quotes would change the number of states or the order of the
        // items.
        answerWith(req, 10001, stateBody(1, 0));
        ASSERT_TRUE(answered(req));
        const std::string p = payloadOf(req);
        const std::string name_piece =
            c.written.empty() ? std::string(" BOXTYPE CEC ")
                              : " BOXNAME \"" + c.written + "\" BOXTYPE CEC ";
        EXPECT_EQ(hex(p), hex(name_piece + boxstate(2) + expstate(3)));
        const ReadBack r = readBack(p);
        EXPECT_TRUE(r.whole);
        EXPECT_EQ(r.expstates, 1);
        EXPECT_EQ(r.items.back().substr(0, 8), "EXPSTATE");
    }
}

TEST_F(TeskdExploreTest, TwoServersExploredAtOnceKeepTheirOwnState)
{
    const NmMsg a = start(10000);
    const NmMsg b = start(10001);
    // The answers of the two explores alternate. If the state were shared, the COMPLETE of the
    // standby server would also silence the first explore, and its name and VPD below would be
    // missing.
    answerWith(a, 10000, stateBody(1, 15)); // functional: goes on
    answerWith(b, 10001, stateBody(1, 0));  // standby: complete
    answerWith(a, 10000, nameBody("Alpha one"));
    answerWith(b, 10001, nameBody("Standby")); // after its state: nothing
    answerWith(a, 10000, vpdBody(GOOD_VPD));
    // No EXPSTATE yet: the functional server's explore still waits for answers, among them its HCA
    // list.
    EXPECT_EQ(hex(payloadOf(a)),
              hex(boxstate(4) + " BOXNAME \"Alpha one\" BOXTYPE CEC  [FRU] FRUNUM 12A3456 FRUPN "
                                "12A3457 FRUSN " +
                  SN1 + " [/FRU] "));
    EXPECT_EQ(hex(payloadOf(b)), hex(boxstate(2) + expstate(3)));
}

TEST_F(TeskdExploreTest, NameAnswerOfADeviceEventAddsOneEventType)
{
    NmMsg nm = event(10001);
    // Answers to a device event carry destination 0, while the event itself names device 10001.
    // The writers must therefore take the server from the event and not from the answer.
    PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), 0, nameBody("Gamma"));
    // The same answer is given twice. EVENTTYPE 8 belongs in the event's payload once, so the
    // second text has the name and box type only.
    const std::string first = q().getCecName(m, nm);
    const std::string second = q().getCecName(m, nm);
    EXPECT_EQ(hex(first), hex(" BOXNAME \"Gamma\" BOXTYPE CEC  EVENTTYPE " + le32(8)));
    EXPECT_EQ(hex(second), hex(std::string(" BOXNAME \"Gamma\" BOXTYPE CEC ")));
    // Drops what is kept under this event's sequence and destination, since no completed reply
    // does it here.
    q().exchanges.close(nm.getSequence(), nm.getDestination());
}

TEST_F(TeskdExploreTest, StateAnswerOfADeviceEventCarriesItsEventIdAndLogsIt)
{
    ASSERT_TRUE(qorntest::runInNetns([this] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        cecState none;
        none.summaryState = 0x7FFF;
        cecState row;
        row.summaryState = 0;
        row.powerState = 1;
        row.runState = 15;
        row.eventID = 0xB1A50007;
        // The matching row stands third, so the lookup has to pass over two rows that do not fit
        // before it finds power 1 and run 15.
        q().cecStateChangeTable = {none, none, row};

        NmMsg nm = event(10001);
        PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), 0, stateBody(1, 15));
        bool done = true;
        // The event id is written little-endian, 07 00 A5 B1, and there is no EXPSTATE because
        // that belongs to explores.
        EXPECT_EQ(hex(q().getCecState(m, nm, done, 0)),
                  hex(boxstate(4) + " EVENTTYPE " + le32(9) + " EVENTID " + le32(0xB1A50007)));
        EXPECT_TRUE(done) << "an event asks for nothing more";
        EXPECT_TRUE(sent().empty());
        ASSERT_TRUE(sink.waitForRecords(1, std::chrono::seconds(5)));
        const trace_rec_t rec = sink.records().at(0);
        EXPECT_EQ(rec.tracerec.detail_level, 64u);
        EXPECT_EQ(rec.trace_type, 1);
        EXPECT_STREQ(rec.tracerec.appl_name, "POLD_QORNTESKD");
        EXPECT_STREQ(rec.tracerec.file_version, "1.8.1.48");
        EXPECT_EQ(std::string(rec.tracerec.trace_msg),
                  "Qornteskd::updateCommandWithResponse: Processed CEC State change. Event ID = "
                  "0xb1a50007");
        // The log record carries the whole answer packet, header included, and not just its
        // payload.
        const std::string packet = m.getPacket();
        EXPECT_EQ(rec.tracerec.data_len, packet.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.tracerec.data), packet.size()),
                  packet);

        // Unmatched: EVENTID 0, no record; the event type is not repeated.
        PoldMsg off = answer(0x50, 0x61, 0x102, nm.getSequence(), 0, stateBody(0, 0));
        EXPECT_EQ(hex(q().getCecState(off, nm, done, 0)),
                  hex(boxstate(0) + " EVENTID " + le32(0)));
        EXPECT_EQ(sink.records().size(), 1u);
    }));
}

TEST_F(TeskdExploreTest, FunctionalServerWritesItsHcasAndAsksForEachVpd)
{
    const NmMsg req = start(10001);
    answerWith(req, 10001, stateBody(1, 15));
    clearSent();
    answerWith(req, 10001, hcaListBody(TWO_HCAS));
    const std::deque<PoldMsg> s = sent();
    // One VPD request for each of the two HCAs, then one request for the hypervisor's list. All
    // three answers are still due, so the payload may not hold an EXPSTATE yet.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(opOf(s[0]), 0x0F0E);
    EXPECT_EQ(opOf(s[1]), 0x0F0E);
    EXPECT_EQ(opOf(s[2]), 0x0C03);
    for (const PoldMsg& m : s)
        EXPECT_EQ(m.getCorrelatorSeq(), req.getSequence());
    const std::string p = payloadOf(req);
    // BOXLOCCODE is the location code up to "-P": U1234.AB1.0212345-P1-C9 gives U1234.AB1.0212345.
    // It is written once, after the groups.
    EXPECT_EQ(hex(p), hex(boxstate(4) + " NUMNODES " + le16(2) + nodePiece(2, HCA_LOC) +
                          fruPiece(0x1234, HCA_LOC) + nodePiece(2, HCA_LOC2) +
                          fruPiece(0x1234, HCA_LOC2) + " BOXLOCCODE U1234.AB1.0212345"));
    const ReadBack r = readBack(p);
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.expstates, 0);
    PoldDevice dev(0);
    // The location codes must have been stored in the device under their handles, because a VPD
    // answer brings only the handle and needs the code for FRULOCCODE. The copy is taken after the
    // answer so that it shows them.
    ASSERT_TRUE(q().pold_devs.copyDevice(10001, dev));
    EXPECT_EQ(dev.mapTeskHcaLocCode(0x00010002), HCA_LOC2);
}

TEST_F(TeskdExploreTest, HcaListCasesTable)
{
    // The request counts fit one per whole record and one more: 3 for two records, 2 for one, and
    // 0 when the list is empty or has no count. NUMNODES shows the announced count even when fewer
    // records could be read, as in the row that announces 3 and sends 1. In the cut row the second
    // record claims 40 bytes and only 37 are left, so it is dropped whole.
    struct Case {
        const char* name;
        std::string body;
        bool functional; // the server's state answer before
        std::string want;
        size_t requests;
    } cases[] = {
        {"status bits: 0x40000000 not present, 0x80000000 guarded",
         hcaListBody({{1, 0x40000000, 7, HCA_LOC}, {2, 0x80000000, 7, HCA_LOC2}}), true,
         " NUMNODES " + le16(2) + nodePiece(0, HCA_LOC) + fruPiece(7, HCA_LOC) +
             nodePiece(1, HCA_LOC2) + fruPiece(7, HCA_LOC2) + " BOXLOCCODE U1234.AB1.0212345",
         3},
        {"no HCAs: IGNORE, no request", hcaListBody({}), true, expstate(1), 0},
        {"too short for a count: PARTIAL", passThru(26, 0x8F0F), true, expstate(2), 0},
        {"a location code without -P: no BOXLOCCODE, the state follows",
         hcaListBody({{1, 0xC0000000, 7, "U1234.AB1.0212345"}}), false,
         " NUMNODES " + le16(1) + nodePiece(2, "U1234.AB1.0212345") +
             fruPiece(7, "U1234.AB1.0212345") + expstate(3),
         2},
        {"a record running past the end: kept what was whole, PARTIAL",
         hcaListBody(TWO_HCAS).substr(0, hcaListBody(TWO_HCAS).size() - 3), true,
         " NUMNODES " + le16(2) + nodePiece(2, HCA_LOC) + fruPiece(0x1234, HCA_LOC) +
             expstate(2) + " BOXLOCCODE U1234.AB1.0212345",
         2},
        {"more records announced than sent", hcaListBody({TWO_HCAS[0]}, 3), true,
         " NUMNODES " + le16(3) + nodePiece(2, HCA_LOC) + fruPiece(0x1234, HCA_LOC) +
             expstate(2) + " BOXLOCCODE U1234.AB1.0212345",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const NmMsg req = start(10001);
        // Without a state answer the message's power state is not functional.
        if (c.functional)
            answerWith(req, 10001, stateBody(1, 15));
        // Removes the HCA-list request that the state answer caused, which would otherwise be
        // counted with the requests of this row.
        clearSent();
        ASSERT_EQ(in().size(), 1u);
        // A copy of the pending message is passed to the writer directly, so the text compared is
        // only what this one answer adds.
        NmMsg nm = in()[0];
        PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), 10001, c.body);
        bool done = true;
        const std::string text = q().getTeskHcaInfo(m, nm, done);
        EXPECT_EQ(hex(text), hex(c.want));
        EXPECT_EQ(sent().size(), c.requests);
        // done may be true only if nothing was asked for; otherwise the explore would finish
        // before the answers to those requests.
        EXPECT_EQ(done, c.requests == 0);
        const ReadBack r = readBack(text);
        EXPECT_TRUE(r.whole);
        EXPECT_LE(r.expstates, 1);
    }
}

TEST_F(TeskdExploreTest, HcaListOfADeviceEventHasOnlyNodesAndTheBoxLocation)
{
    NmMsg nm = event(10001);
    // The event starts with one answer awaited, the one handled here, so that the count at the end
    // shows what the writer adds to it.
    nm.expectSubReply(1);
    add(nm);
    PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), 0, hcaListBody(TWO_HCAS));
    bool done = true;
    const std::string text = q().getTeskHcaInfo(m, nm, done);
    // An event gets no NUMNODES, no FRU groups and no VPD requests; the hypervisor's list is the
    // only follow-up.
    EXPECT_EQ(hex(text), hex(nodePiece(2, HCA_LOC) + nodePiece(2, HCA_LOC2) +
                             " BOXLOCCODE U1234.AB1.0212345"));
    EXPECT_FALSE(done);
    const std::deque<PoldMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(opOf(s[0]), 0x0C03);
    // One awaited before, the request, and its answer counted twice.
    EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(nm), 3);
}

TEST_F(TeskdExploreTest, HypervisorViewOfTheHcasInAnExplore)
{
    const NmMsg req = start(10001);
    answerWith(req, 10001, stateBody(1, 15));
    clearSent();
    ASSERT_EQ(in().size(), 1u);
    NmMsg nm = in()[0];
    // The records cover three cases: interface 0, which is skipped; connection bytes 2 and 2,
    // which are shown as they are; and 0 and 7, which are both shown as 6.
    const std::vector<ZaltRec> recs = {{0, 3, 2, 1, 0x21010009, "U1234.AB1.0212345-P1-C7"},
                                       {2, 2, 2, 1, 0x21010001, HCA_LOC},
                                       {1, 0, 7, 1, 0x21010002, HCA_LOC2}};
    PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), 10001, zaltBody(recs, 3));
    bool done = true;
    const std::string text = q().getZaltHcaInfo(m, nm, done);
    // The loop-string HCA is record 0: no group carries NUMLHCAS.
    EXPECT_EQ(hex(text), hex(zaltGroup(false, 3, 2, 2, 2, HCA_LOC) +
                             zaltGroup(false, 3, 1, 6, 6, HCA_LOC2)));
    EXPECT_FALSE(done);
    const std::deque<PoldMsg> s = sent();
    // One topology request for each HCA that got a group; the skipped one gets none.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(opOf(s[0]), 0x0C04);
    EXPECT_EQ(opOf(s[1]), 0x0C04);
    EXPECT_TRUE(readBack(text).whole);
    PoldDevice dev(0);
    ASSERT_TRUE(q().pold_devs.copyDevice(10001, dev));
    // The code is stored under the DRC index here, a second map beside the one that goes by server
    // handle.
    EXPECT_EQ(dev.mapZaltLocCode(0x21010002), HCA_LOC2);

    // A first record that counts: it carries NUMLHCAS; a non-zero token asks
    // for the rest from that offset.
    clearSent();
    PoldMsg two = answer(0x50, 0x61, 0x102, nm.getSequence(), 10001,
                         zaltBody({recs[1]}, 2, 0x0040));
    // NUMLHCAS is the announced total, 2, although this packet holds a single record.
    EXPECT_EQ(hex(q().getZaltHcaInfo(two, nm, done)), hex(zaltGroup(true, 2, 2, 2, 2, HCA_LOC)));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(opOf(sent()[1]), 0x0C03);

    // Cut inside a record: what was whole stays, PARTIAL, nothing asked for it.
    clearSent();
    const std::string cut = zaltBody(recs, 3);
    // Without its last 4 bytes the third record has 19 of its 23 location characters. It is
    // dropped whole, which leaves one group and one topology request.
    PoldMsg short_one = answer(0x50, 0x61, 0x102, nm.getSequence(), 10001,
                               cut.substr(0, cut.size() - 4));
    EXPECT_EQ(hex(q().getZaltHcaInfo(short_one, nm, done)),
              hex(zaltGroup(false, 3, 2, 2, 2, HCA_LOC) + expstate(2)));
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(TeskdExploreTest, HypervisorViewInADeviceEventMarksTheChangedHca)
{
    // The second of the three HCAs is the changed one, so a mark that simply went to the first or
    // last group would show up.
    NmMsg nm = queuedEvent(0x21010002);
    const std::vector<ZaltRec> recs = {{2, 2, 2, 1, 0x21010001, HCA_LOC},
                                       {2, 2, 1, 1, 0x21010002, HCA_LOC2},
                                       {2, 2, 2, 1, 0x21010003, "U1234.AB1.0212345-P1-C10"}};
    PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), 0, zaltBody(recs, 3));
    bool done = true;
    const std::string text = q().getZaltHcaInfo(m, nm, done);
    // No event table is loaded in this test, so the changed HCA's ids are both 0. They are still
    // written, because their presence is what marks the HCA.
    EXPECT_EQ(hex(text),
              hex(zaltGroup(true, 3, 0, 2, 2, HCA_LOC) +
                  zaltGroup(false, 3, 0, 2, 1, HCA_LOC2,
                            " P1EVENTID " + le32(0) + " P2EVENTID " + le32(0)) +
                  zaltGroup(false, 3, 0, 2, 2, "U1234.AB1.0212345-P1-C10")));
    // Three topology requests, each answer counted twice.
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(nm), 6);
}

TEST_F(TeskdExploreTest, HypervisorEventLogsOneRecordPerPortWithAnEventId)
{
    ASSERT_TRUE(qorntest::runInNetns([this] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        // The sample event table: a functional HCA on a switch gives no id,
        // one not connected 0x3C5E0021, one not functional 0x3C5E0020
        // whatever its ports.
        CecEventTables tables;
        // Uses the event table from the source tree, so a change to that data file can change the
        // ids expected below.
        readCecEventTable(
            qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents"),
            tables, CecEventTrace{});
        // Rows of the connection bytes 0 and 7, which the payload shows as
        // UNDETERMINED (6): the lookup gets the bytes as received.
        hcaInfo undetermined;
        undetermined.hcaState = 1;
        undetermined.eventID = 0x3C5E0028;
        tables.hca.push_back(undetermined);
        undetermined.connectionState = 7;
        undetermined.eventID = 0x3C5E0027;
        tables.hca.push_back(undetermined);
        q().hcaInfoChangeTable = tables.hca;

        NmMsg nm = queuedEvent(0x21010002);
        // By the table these give, port by port, 0x3C5E0028 and 0x3C5E0027, then 0x3C5E0021 and no
        // id, then 0x3C5E0020 twice because the state byte of the third HCA is 0. That makes five
        // ids other than 0, and so five records.
        const std::vector<ZaltRec> recs = {{2, 0, 7, 1, 0x21010001, HCA_LOC},
                                           {2, 1, 2, 1, 0x21010002, HCA_LOC2},
                                           {2, 2, 7, 0, 0x21010003, "U1234.AB1.0212345-P1-C10"}};
        // Bytes after the records make the answer longer than a record's
        // data: the record keeps its first 2048 bytes.
        PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), 0,
                           zaltBody(recs, 3) + std::string(2100, '\x5A'));
        bool done = true;
        const std::string text = q().getZaltHcaInfo(m, nm, done);
        // Only the changed HCA's group carries its ports' ids.
        EXPECT_EQ(hex(text), hex(zaltGroup(true, 3, 0, 6, 6, HCA_LOC) +
                                 zaltGroup(false, 3, 0, 1, 2, HCA_LOC2,
                                           " P1EVENTID " + le32(0x3C5E0021) + " P2EVENTID " +
                                               le32(0)) +
                                 zaltGroup(false, 3, 0, 2, 6, "U1234.AB1.0212345-P1-C10")));
        // One record per port whose id is not 0, of any HCA, in order.
        ASSERT_TRUE(sink.waitForRecords(5, std::chrono::seconds(5)));
        const std::string packet = m.getPacket();
        ASSERT_GT(packet.size(), 2048u);
        std::vector<std::string> texts;
        for (const trace_rec_t& rec : sink.records()) {
            texts.push_back(rec.tracerec.trace_msg);
            EXPECT_EQ(rec.tracerec.detail_level, 64u);
            EXPECT_EQ(rec.trace_type, 1);
            EXPECT_STREQ(rec.tracerec.appl_name, "POLD_QORNTESKD");
            EXPECT_STREQ(rec.tracerec.file_version, "1.8.1.48");
            ASSERT_EQ(rec.tracerec.data_len, 2048u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.tracerec.data), 2048),
                      packet.substr(0, 2048));
        }
        const std::string head = "Qornteskd::updateCommandWithResponse: Processed HCA Info change. "
                                 "Event ID = ";
        EXPECT_EQ(texts, (std::vector<std::string>{head + "0x3c5e0028", head + "0x3c5e0027",
                                                    head + "0x3c5e0021", head + "0x3c5e0020",
                                                    head + "0x3c5e0020"}));
        // Waits a little longer for a sixth record, which would mean that the port with id 0 had
        // been logged too.
        EXPECT_FALSE(sink.waitForRecords(6, std::chrono::milliseconds(200)));
    }));
}

TEST_F(TeskdExploreTest, FurtherHypervisorPageIsCountedOnceInAnExploreAndTwiceInAnEvent)
{
    const ZaltRec rec = {2, 2, 2, 1, 0x21010001, HCA_LOC};
    for (bool in_event : {false, true}) {
        SCOPED_TRACE(in_event ? "event" : "explore");
        TearDown();
        SetUp();
        NmMsg nm = in_event ? event(10001) : explore(10001);
        add(nm);
        // Only the difference matters below, since an explore and an event do not start with the
        // same number of expected answers.
        const int before = NmMsgTestAccess::expectedSubCmds(nm);
        PoldMsg m = answer(0x50, 0x61, 0x102, nm.getSequence(), in_event ? 0 : 10001,
                           zaltBody({rec}, 2, 0x0001));
        bool done = true;
        (void)q().getZaltHcaInfo(m, nm, done);
        EXPECT_FALSE(done);
        const std::deque<PoldMsg> s = sent();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(opOf(s[0]), 0x0C04);
        EXPECT_EQ(opOf(s[1]), 0x0C03);
        // All HCAs (handle 0xFFFFFFFF in the correlator) from the token.
        EXPECT_EQ(static_cast<unsigned>(s[1].getCorrelatorDRCindex()), 0xFFFFFFFFu);
        EXPECT_EQ(hex(s[1].getPayload().substr(24, 2)), hex(std::string("\x00\x01", 2)));
        // Two requests went out, one for topology and one for the next page. An explore expects 2
        // more answers; an event counts each twice, so 4.
        EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(nm) - before, in_event ? 4 : 2);

        // The page that answers it adds its HCA without a second NUMLHCAS.
        std::string h = m.getHeader();
        // The handle 0xFFFFFFFF in the header marks the answer as a further page. Without it, the
        // record at index 0 would be taken for the first of the list and would carry NUMLHCAS
        // again.
        h.replace(22, 4, le32(0xFFFFFFFF));
        PoldMsg page(h, zaltBody({{2, 2, 2, 1, 0x21010002, HCA_LOC2}}, 2));
        page.msgReceived();
        EXPECT_EQ(hex(q().getZaltHcaInfo(page, nm, done)),
                  hex(zaltGroup(false, 2, in_event ? 0 : 2, 2, 2, HCA_LOC2)));
    }
}

} // namespace
