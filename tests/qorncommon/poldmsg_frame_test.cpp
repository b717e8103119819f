// The message object: construction and copying, the correlator and header
// accessors, matching, the send time-out and the two packet dumps.

#include "PoldMsg.h"

#include "FakeClock.h"
#include "Netns.h"
#include "NmTrace.h"
#include "ScratchRoot.h"
#include "TraceRecordSink.h"

#include "poldmsg_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using poldtest::hex;
using poldtest::bytes;
using poldtest::fixture;




// A header with a distinct value in every field: major 0x50, minor 0x61,
// length 2, vport 0x11223344, cmd_timeout 300, sequence 0x01020304, device
// id 10001, and the correlator rest 88 77 66 55 44 33 22 11.
const std::string DISTINCT_HEADER =
    bytes({0xAB, 0xAB, 0xAB, 0xAB, 0x50, 0x61, 0x02, 0x00, 0x44, 0x33, 0x22, 0x11, 0x2C, 0x01,
           0x04, 0x03, 0x02, 0x01, 0x11, 0x27, 0x00, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
           0x22, 0x11});

} // namespace

// ---- Construction and copies --------------------------------------------------------

TEST(PoldMsgObject, ConstructionSplitsAndClassifiesTheBytes)
{
    // One way of building a message, with the header and payload sizes and the state it must then
    // have.
    struct Row {
        const char* what;
        PoldMsg msg;
        size_t header;
        size_t payload;
        PoldMsg::ePoldMsgState state;
    };
    const std::string h30 = DISTINCT_HEADER;
    // With two arguments the bytes are kept as given, even when the header has 29 or 31 of them.
    // With one argument the packet is cut after byte 30: 32 bytes give 30 and 2, while 29 bytes
    // are too few for a header and leave both parts empty.
    const Row rows[] = {
        {"default", PoldMsg(), 0, 0, PoldMsg::MSG_STATE_EMPTY},
        {"header 29", PoldMsg(h30.substr(0, 29), "ab"), 29, 2, PoldMsg::MSG_STATE_EMPTY},
        {"header 30", PoldMsg(h30, "ab"), 30, 2, PoldMsg::MSG_STATE_FULL},
        {"header 31", PoldMsg(h30 + "x", ""), 31, 0, PoldMsg::MSG_STATE_FULL},
        {"packet 29", PoldMsg(h30.substr(0, 29)), 0, 0, PoldMsg::MSG_STATE_EMPTY},
        {"packet 30", PoldMsg(h30), 30, 0, PoldMsg::MSG_STATE_FULL},
        {"packet 32", PoldMsg(h30 + "ab"), 30, 2, PoldMsg::MSG_STATE_FULL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.msg.getHeader().size(), r.header);
        EXPECT_EQ(r.msg.getPayload().size(), r.payload);
        EXPECT_EQ(r.msg.getMsgState(), r.state);
        EXPECT_EQ(r.msg.getMsgDirection(), PoldMsg::MSG_DIRECT_NEW);
        EXPECT_EQ(r.msg.getSendTime(), 0);
        EXPECT_EQ(r.msg.getSendTimeout(), 360);
        EXPECT_EQ(r.msg.getAlreadyLenRead(), 0u);
    }
    // Only the default constructor sets this name; a message built from bytes starts with an empty
    // one.
    EXPECT_EQ(PoldMsg().getPrintName(), "DRAVISM-DEF");
    EXPECT_EQ(PoldMsg(h30, "").getPrintName(), "");
    EXPECT_EQ(PoldMsg(h30 + "ab").getPacket(), h30 + "ab");
}

// Direction and send time are carried over by a copy, but its state is worked out anew from the
// header. The clock is fixed so that the send time can be compared exactly.
TEST(PoldMsgObject, CopyTakesTheStateFromTheHeaderAloneAndClearResets)
{
    qorntest::ScopedFakeClock clock(timeval{1700000000, 0});
    PoldMsg sent(DISTINCT_HEADER, "ab");
    sent.msgSent();

    PoldMsg copy(sent);
    EXPECT_EQ(copy.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_EQ(copy.getMsgDirection(), PoldMsg::MSG_DIRECT_KELM_TO_TESK_SENT);
    EXPECT_EQ(copy.getSendTime(), 1700000000);
    EXPECT_EQ(copy.getPacket(), sent.getPacket());

    // A header of 31 bytes is FULL when constructed but not when copied.
    PoldMsg long_header(DISTINCT_HEADER + "x", "");
    EXPECT_EQ(PoldMsg(long_header).getMsgState(), PoldMsg::MSG_STATE_EMPTY);

    // Declared first and assigned afterwards on purpose: written as one initialisation this would
    // call the copy constructor and give EMPTY. Assignment takes the state over as it is, so the
    // two ways of copying differ for a 31-byte header.
    PoldMsg assigned;
    assigned = long_header;
    EXPECT_EQ(assigned.getMsgState(), PoldMsg::MSG_STATE_FULL);

    // Besides the bytes, clear also undoes the SENT direction and the send time that came with the
    // copy, so the object is again like a default-constructed one.
    copy.clear();
    EXPECT_TRUE(copy.getHeader().empty());
    EXPECT_TRUE(copy.getPayload().empty());
    EXPECT_EQ(copy.getPrintName(), "DRAVISM-DEF");
    EXPECT_EQ(copy.getMsgState(), PoldMsg::MSG_STATE_EMPTY);
    EXPECT_EQ(copy.getMsgDirection(), PoldMsg::MSG_DIRECT_NEW);
    EXPECT_EQ(copy.getSendTime(), 0);
    EXPECT_EQ(copy.getSendTimeout(), 360);
}

// ---- Correlator and header access -------------------------------------------------------

TEST(PoldMsgCorrelator, TheThreeFormsByteForByte)
{
    // A correlator has 16 bytes: four of sequence number, four of device id and eight for the last
    // argument, each with the low byte first. Shorter arguments are filled up with zeros.
    struct Row {
        const char* what;
        std::string corr;
        std::string want;
    };
    // The casts choose the overload, as the three forms differ only in the type of the last
    // argument. Device id 10000 is 0x2710 and gives 10 27 00 00; sequence -2 gives FE FF FF FF.
    const Row rows[] = {
        {"DRC index", PoldMsg::createCorrelator(5, 10000, uint32_t(0x304)),
         bytes({0x05, 0, 0, 0, 0x10, 0x27, 0, 0, 0x04, 0x03, 0, 0, 0, 0, 0, 0})},
        {"LPAR id", PoldMsg::createCorrelator(5, 10000, uint16_t(0x0102)),
         bytes({0x05, 0, 0, 0, 0x10, 0x27, 0, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0})},
        {"node GUID", PoldMsg::createCorrelator(-2, 10000, uint64_t(0x1122334455667788ull)),
         bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x10, 0x27, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
                0x22, 0x11})},
    };
    for (const Row& r : rows)
        EXPECT_EQ(hex(r.corr), hex(r.want)) << r.what;
}

// The fields are read low byte first at fixed offsets. The device id at byte 18 is 11 27 00 00,
// thus 0x2711 or 10001. The DRC index, node GUID and LPAR id all start at byte 22 and take 4, 8
// and 2 bytes, so they give 0x55667788, 0x1122334455667788 and 0x7788.
TEST(PoldMsgCorrelator, AccessorsReadTheHeaderFields)
{
    const PoldMsg m(DISTINCT_HEADER, "ab");
    EXPECT_EQ(m.getMajor(), 0x50);
    EXPECT_EQ(m.getMinor(), 0x61);
    EXPECT_EQ(m.getPayloadBytes(), 2u);
    EXPECT_EQ(m.getVport(), 0x11223344u);
    EXPECT_EQ(m.getCorrelatorSeq(), 0x01020304);
    EXPECT_EQ(m.getCorrelatorDevId(), 10001);
    EXPECT_EQ(m.getCorrelatorDRCindex(), 0x55667788);
    EXPECT_EQ(m.getCorrelator(), DISTINCT_HEADER.substr(14));

    // These two accessors print what they read, so stdout is captured around them and their order
    // here is the order of the expected lines.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.getCorrelatorNodeGuid(), 0x1122334455667788ll);
    EXPECT_EQ(m.getCorrelatorLparId(), 0x7788);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "PoldMsg::getCorrelatorNodeGuid: GUID = 0x1122334455667788\n"
                   "PoldMsg::getCorrelatorLparId: lparId = 0x7788\n");

    // The length field is read as unsigned 16 bits.
    std::string h = DISTINCT_HEADER;
    // FF FF in bytes 6 and 7. Read as a signed number this would be -1 and not 65535.
    h[6] = static_cast<char>(0xFF);
    h[7] = static_cast<char>(0xFF);
    EXPECT_EQ(PoldMsg(h, "").getPayloadBytes(), 65535u);
}

// A header of 29 bytes: every accessor gives its stated value, the copy is
// EMPTY, and it matches only messages that are short as well.
TEST(PoldMsgCorrelator, AShortHeaderGivesTheStatedValues)
{
    const PoldMsg s(DISTINCT_HEADER.substr(0, 29), "payload");
    EXPECT_EQ(s.getMajor(), 0);
    EXPECT_EQ(s.getMinor(), 0);
    EXPECT_EQ(s.getVport(), 0u);
    EXPECT_EQ(s.getPayloadBytes(), 0u);
    EXPECT_EQ(s.getCorrelatorSeq(), -1);
    EXPECT_EQ(s.getCorrelatorDevId(), -1);
    EXPECT_TRUE(s.getCorrelator().empty());

    // Each of the three calls prints the error text once, beginning with an empty line, and
    // returns -1. The other accessors above return their values outside the capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.getCorrelatorDRCindex(), -1);
    EXPECT_EQ(s.getCorrelatorNodeGuid(), -1);
    EXPECT_EQ(s.getCorrelatorLparId(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\nERROR!! ERROR!! ERROR!!\n\nERROR!! ERROR!! ERROR!!\n"
                   "\nERROR!! ERROR!! ERROR!!\n");

    EXPECT_EQ(PoldMsg(s).getMsgState(), PoldMsg::MSG_STATE_EMPTY);
    // A header under 30 bytes yields an empty correlator, and two empty ones are equal. Lengths 0
    // and 12 therefore match a header of 29, whatever bytes they hold, while a complete header
    // does not.
    EXPECT_TRUE(s.isMatch(PoldMsg()));
    EXPECT_TRUE(s.isMatch(PoldMsg(std::string(12, 'z'), "")));
    EXPECT_FALSE(s.isMatch(PoldMsg(DISTINCT_HEADER, "")));
}

TEST(PoldMsgCorrelator, MatchingComparesOnlyTheCorrelator)
{
    const PoldMsg base(DISTINCT_HEADER, "ab");
    // Changes fields in front of byte 14, where the correlator starts, and later the payload as
    // well; none of this may affect the match.
    std::string other_fields = DISTINCT_HEADER;
    other_fields[4] = static_cast<char>(0xB0); // major
    other_fields[5] = 0x05;                    // minor
    other_fields[8] = 0x00;                    // vport
    other_fields[12] = 0x00;                   // cmd_timeout
    EXPECT_TRUE(base.isMatch(PoldMsg(other_fields, "a different payload")));

    // Goes through all 16 correlator bytes, one at a time. Flipping the lowest bit changes the
    // byte whatever its value is, so each position is shown to take part in the comparison.
    for (size_t i = 14; i < 30; ++i) {
        std::string h = DISTINCT_HEADER;
        h[i] = static_cast<char>(h[i] ^ 0x01);
        EXPECT_FALSE(base.isMatch(PoldMsg(h, "ab"))) << "correlator byte " << i - 14;
    }
}

// ---- Bookkeeping and the send time-out ------------------------------------------------

TEST(PoldMsgExchange, DirectionAndSendTimeFollowTheExchange)
{
    // The half second is there to show that the send time keeps whole seconds only.
    qorntest::ScopedFakeClock clock(timeval{1700000000, 500000});
    PoldMsg m(DISTINCT_HEADER, "ab");
    EXPECT_FALSE(m.isMsgToSend());
    // Marking a message for sending does not start the time-out; the send time stays 0 until
    // msgSent. A reply sets it back to 0.
    m.msgSend();
    EXPECT_TRUE(m.isMsgToSend());
    EXPECT_EQ(m.getSendTime(), 0);
    m.msgSent();
    EXPECT_FALSE(m.isMsgToSend());
    EXPECT_EQ(m.getMsgDirection(), PoldMsg::MSG_DIRECT_KELM_TO_TESK_SENT);
    EXPECT_EQ(m.getSendTime(), 1700000000);
    m.msgReceived();
    EXPECT_TRUE(m.isMsgReplied());
    EXPECT_EQ(m.getSendTime(), 0);
}

// Strict, on the absolute difference: a clock set back counts as well.
TEST(PoldMsgExchange, TimedOutOnlyWhenSentAndMoreThan360sAway)
{
    const time_t sent_at = 1700000000;
    struct Row {
        bool sent;
        long long offset;
        bool timed_out;
    };
    // The rows sit on both sides of the limit: 360 s is still in time and 361 s is not, forwards
    // and backwards alike. The last row is 100000 s away but only marked for sending, so it cannot
    // time out.
    const Row rows[] = {
        {true, 0, false},   {true, 360, false}, {true, 361, true},
        {true, -360, false}, {true, -361, true}, {false, 100000, false},
    };
    for (const Row& r : rows) {
        // A new clock for each row, set to the same start, so the offset of one row does not carry
        // over to the next. It has to exist before msgSent, which reads the time.
        qorntest::ScopedFakeClock clock(timeval{sent_at, 0});
        PoldMsg m(DISTINCT_HEADER, "ab");
        if (r.sent)
            m.msgSent();
        else
            m.msgSend();
        clock.set(timeval{static_cast<time_t>(sent_at + r.offset), 0});
        // Starts after the message has been prepared, so the captured text comes from
        // isMsgTimedOut alone. It prints only when it reports a time-out.
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.isMsgTimedOut(), r.timed_out) << "sent " << r.sent << " offset " << r.offset;
        const std::string out = testing::internal::GetCapturedStdout();
        if (r.timed_out)
            EXPECT_EQ(out.rfind("PoldMsg::isMsgTimedOut: msg_state=SENT, now=", 0), 0u) << out;
        else
            EXPECT_EQ(out, "");
    }
}

// ---- Dumps -------------------------------------------------------------------------------

namespace {

// The first query of a process, as the hub's out queue holds it: built for
// sending, then copied in.
PoldMsg queuedQuery()
{
    // The frame is read from the fixture rather than built with msgQueryIbSws, so its sequence
    // number is 1 no matter how many queries the process has built before. msgSend gives the
    // direction that the dumps show as 2.
    const std::string frame = fixture("query-ib-switches.hex");
    PoldMsg built(frame);
    built.msgSend();
    return PoldMsg(built);
}

// Splits at newlines and keeps empty lines, so positions relative to a found line stay right:
// "a\n\nb" gives three lines. A newline at the very end adds no empty line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

} // namespace

TEST(PoldMsgDump, TraceFileFormIsOneLineAndTwoDumps)
{
    qorntest::ScratchRoot root;
    const std::string path = root.at("/var/ufra/qorn/NmTrace.PoldDump");
    const PoldMsg q = queuedQuery();
    ASSERT_EQ(q.getMsgState(), PoldMsg::MSG_STATE_FULL);
    {
        // The inner block ends the life of the trace object before its file is read. Nothing may
        // go to stdout in this form, unlike in the other one.
        NmTrace tr(path);
        testing::internal::CaptureStdout();
        q.dumpPacket("enqueuePoldOut", tr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    const std::vector<std::string> lines = linesOf(qorntest::readFile(path));
    const std::string text = "PoldMsg::dumpPacket: direction=2, state=3, mjr=0x10, mnr=0x3b, "
                             "vport=00000000, bytes=4, corr:seq=0x1, devid=0.";
    // The size stands for "not found", which the ASSERT_LT below relies on. Only the end of a line
    // is compared because the trace puts text of its own in front, and the size test keeps the
    // subtraction from going below zero.
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].size() >= text.size() &&
            lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0)
            at = i;
    ASSERT_LT(at, lines.size()) << qorntest::readFile(path);
    EXPECT_NE(lines[at].find(" enqueuePoldOut "), std::string::npos) << lines[at];
    // The header dump (two rows of 16 bytes), then the payload dump.
    ASSERT_GE(lines.size(), at + 6);
    // Counted from the found line: +1 is the header title, +2 and +3 are its rows of 16 and 14
    // bytes, +4 is the payload title and +5 its single row. The first row ends in 0100, the first
    // two bytes of sequence number 1.
    EXPECT_NE(lines[at + 1].find("POLD Header : Dumping 30 bytes"), std::string::npos);
    EXPECT_NE(lines[at + 2].find("ABABABAB 103B0400 00000000 00000100"), std::string::npos)
        << lines[at + 2];
    EXPECT_NE(lines[at + 4].find("POLD Payload: Dumping 4 bytes"), std::string::npos);
    EXPECT_NE(lines[at + 5].find("01000000"), std::string::npos) << lines[at + 5];
}

// Sends one record to the sink and prints three lines to stdout. The two texts are not the same:
// the printed one writes vport with 0x and the sequence number in decimal, the record does it the
// other way round.
TEST(PoldMsgDump, TraceClientFormIsOneRecordAndThreeLines)
{
    qorntest::runInNetns([] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        const PoldMsg q = queuedQuery();
        testing::internal::CaptureStdout();
        q.dumpPacket("enqueuePoldOut");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out,
                  "PoldMsg::dumpPacket(enqueuePoldOut): direction=2, state=3, mjr=0x10, "
                  "mnr=0x3b, vport=0x00000000, bytes=4, corr:seq=1, corr:devid=0.\n"
                  " \t Header: Size=30 Data=0xab ab ab ab 10 3b 04 00 00 00 00 00 00 00 01 00 00 "
                  "00 00 00 00 00 00 00 00 00 00 00 00 00 \n"
                  " \t Payload: Size=4 Data=0x01 00 00 00 \n");

        // The record may arrive after dumpPacket has returned, so it is waited for. The second
        // wait is expected to run out, which costs 200 ms on each run.
        ASSERT_TRUE(sink.waitForRecords(1, std::chrono::seconds(5)));
        // Nothing else follows.
        EXPECT_FALSE(sink.waitForRecords(2, std::chrono::milliseconds(200)));
        // Kept as a copy in a local variable, so the reference t taken from it stays valid for the
        // checks that follow.
        const trace_rec_t rec = sink.records().at(0);
        const trace_record& t = rec.tracerec;
        EXPECT_EQ(t.detail_level, 1u);
        EXPECT_STREQ(t.appl_name, "enqueuePoldOut");
        EXPECT_STREQ(t.trace_msg,
                     "PoldMsg::dumpPacket: direction=2, state=3, mjr=0x10, mnr=0x3b, "
                     "vport=00000000, bytes=4, corr:seq=0x1, devid=0.");
        // The record carries header and payload as one block, 30 + 4 bytes, and therefore equals
        // the whole packet.
        ASSERT_EQ(t.data_len, 34u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), 34), q.getPacket());
    });
}
