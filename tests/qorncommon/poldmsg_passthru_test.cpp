// Pass-through requests: every builder against a frame written by hand, the
// outer header writer, and the byte-order helpers.

#include "poldmsg_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using poldtest::unhex;

namespace {

// Every request below is built with sequence 7, vport 0x101 and device id
// 10001; the header differs only in its length byte and the correlator's
// third part.
const char* const OUTER = "AB AB AB AB  50 60";
// The leading 00 is the high byte of the two-byte length whose low byte comes from the table row.
// After it come vport 0x101 as 01 01 00 00, the sequence as 07 00 00 00 and device id 10001, which
// is 0x2711, as 11 27 00 00, all low byte first. The correlator's third part is appended after
// this text to complete the header.
const char* const OUTER_REST = "00  01 01 00 00  2C 01  07 00 00 00  11 27 00 00";

// One table row. The expected bytes are written as hex text and not computed with the message
// class, so a mistake in its own encoding cannot also appear in the expected value.
struct BuilderCase {
    const char* name;
    // Wraps the call with its arguments already filled in, so that builders with different
    // parameter lists can be run by one loop.
    std::function<void(PoldMsg&)> build;
    const char* length;  // the header's payload length byte
    const char* third;   // correlator bytes 8 to 15
    const char* payload; // the inner command
    const char* out;     // standard output of the builder
};

// The length in a row shows up twice: in the outer header low byte first, and big-endian in bytes
// 4 to 7 of the command, which count the whole command. For msgRegisterForTeskAsyncs that is 24 +
// 8 = 32 bytes, 0x20. A DRC index such as 0x21010002 likewise appears as 21 01 00 02 in the
// command and 02 00 01 21 in the correlator.
const BuilderCase BUILDERS[] = {
    {"msgAckPendingTeskEvents", [](PoldMsg& m) { m.msgAckPendingTeskEvents(7, 0x101, 10001); },
     "18", "00 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 18  00 00 00 00  00 05 08 00  00 00 00 00  01 07 00 00", ""},
    {"msgGetCecEventMask", [](PoldMsg& m) { m.msgGetCecEventMask(7, 0x101, 10001); }, "18",
     "00 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 18  00 00 00 00  00 05 08 00  00 00 00 00  01 02 00 00", ""},
    {"msgRegisterForTeskAsyncs", [](PoldMsg& m) { m.msgRegisterForTeskAsyncs(7, 0x101, 10001); },
     "20", "00 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 20  00 00 00 00  00 05 08 00  00 00 00 00  01 03 00 00"
     "  00 00 00 04  30 40 10 00",
     ""},
    {"msgGetCecName", [](PoldMsg& m) { m.msgGetCecName(7, 0x101, 10001); }, "18",
     "00 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 18  00 00 00 00  00 05 08 00  00 00 00 00  11 04 00 00", ""},
    {"msgGetCecFrameCage", [](PoldMsg& m) { m.msgGetCecFrameCage(7, 0x101, 10001); }, "18",
     "00 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 18  00 00 00 00  00 05 08 00  00 00 00 00  0F 0B 00 00", ""},
    {"msgGetCecState", [](PoldMsg& m) { m.msgGetCecState(7, 0x101, 10001); }, "18",
     "00 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 18  00 00 00 00  00 05 08 00  00 00 00 00  11 0C 00 00", ""},
    {"msgGetCecHcaInfo", [](PoldMsg& m) { m.msgGetCecHcaInfo(7, 0x101, 10001); }, "18",
     "00 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 18  00 00 00 00  00 06 08 00  00 00 00 00  8F 0F 00 00", ""},
    // The handle: big-endian in the command, host order in the correlator.
    {"msgGetCecVpd", [](PoldMsg& m) { m.msgGetCecVpd(7, 0x101, 10001, 0x12345678u); }, "1C",
     "78 56 34 12 00 00 00 00",
     "DE CA FF 00  00 00 00 1C  00 00 00 00  00 05 08 00  00 00 00 00  0F 0E 00 00"
     "  12 34 56 78",
     ""},
    // The notice's token goes back in the correlation token.
    {"msgAckPendingZaltEvents",
     [](PoldMsg& m) { m.msgAckPendingZaltEvents(7, 0x101, 10001, static_cast<int>(0xAABBCCDDu)); },
     "28", "00 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 28  AA BB CC DD  80 01 40 10  00 00 00 00  00 03 00 00"
     "  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     ""},
    // The handle appears only in the correlator.
    {"msgGetZaltHcaInfo", [](PoldMsg& m) { m.msgGetZaltHcaInfo(7, 0x101, 10001, 5, 9); }, "28",
     "09 00 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 28  00 00 00 00  80 01 80 0E  00 00 00 02  0C 03 00 00"
     "  00 05  00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     ""},
    {"msgGetHcaTopology",
     [](PoldMsg& m) { m.msgGetHcaTopology(7, 0x101, 10001, 0x21010002u, 3); }, "28",
     "02 00 01 21 00 00 00 00",
     "DE CA FF 00  00 00 00 28  00 00 00 00  80 01 80 0A  00 00 00 06  0C 04 00 00"
     "  21 01 00 02  00 03  00 00 00 00 00 00 00 00 00 00",
     ""},
    {"msgGetLparName (LPAR id)", [](PoldMsg& m) { m.msgGetLparName(7, 0x101, 10001, 0x0102); },
     "28", "02 01 00 00 00 00 00 00",
     "DE CA FF 00  00 00 00 28  00 00 00 00  80 01 80 0E  00 00 00 02  02 03 00 00"
     "  01 02  00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     ""},
    {"msgGetLparName (node GUID)",
     [](PoldMsg& m) { m.msgGetLparName(7, 0x101, 10001, 0x0102, 0x0200AA0001020100ull); }, "28",
     "00 01 02 01 00 AA 00 02",
     "DE CA FF 00  00 00 00 28  00 00 00 00  80 01 80 0E  00 00 00 02  02 03 00 00"
     "  01 02  00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     ""},
    {"msgResetStatistics",
     [](PoldMsg& m) { m.msgResetStatistics(7, 0x101, 10001, 0x21010001u, 1); }, "28",
     "01 00 01 21 00 00 00 00",
     "DE CA FF 00  00 00 00 28  00 00 00 00  80 01 80 0A  00 00 00 06  8C 09 00 00"
     "  21 01 00 01  00 01  00 00 00 00 00 00 00 00 00 00",
     "PoldMsg::msgResetStatistics DRCindex=0x21010001 port=1\n"},
    {"msgReadStatistics",
     [](PoldMsg& m) { m.msgReadStatistics(7, 0x101, 10001, 0x21010001u, 2); }, "28",
     "01 00 01 21 00 00 00 00",
     "DE CA FF 00  00 00 00 28  00 00 00 00  80 01 80 0A  00 00 00 06  0C 08 00 00"
     "  21 01 00 01  00 02  00 00 00 00 00 00 00 00 00 00",
     "PoldMsg::msgReadStatistics DRCindex=0x21010001 port=2\n"},
    {"msgSetDiagnosticsMode",
     [](PoldMsg& m) { m.msgSetDiagnosticsMode(7, 0x101, 10001, 0x20000001u, 2, 1); }, "28",
     "01 00 00 20 00 00 00 00",
     "DE CA FF 00  00 00 00 28  00 00 00 00  80 01 80 09  00 00 00 07  8C 0A 00 00"
     "  20 00 00 01  00 02  01  00 00 00 00 00 00 00 00 00",
     "PoldMsg::msgSetDiagnosticsMode DRCindex=0x20000001 port=2\n"},
    // A DRC index of -1 goes out unchanged.
    {"msgGetDiagnosticsMode",
     [](PoldMsg& m) { m.msgGetDiagnosticsMode(7, 0x101, 10001, 0xFFFFFFFFu, 1); }, "28",
     "FF FF FF FF 00 00 00 00",
     "DE CA FF 00  00 00 00 28  00 00 00 00  80 01 80 0A  00 00 00 06  0C 0A 00 00"
     "  FF FF FF FF  00 01  00 00 00 00 00 00 00 00 00 00",
     "PoldMsg::msgGetDiagnosticsMode DRCindex=0xffffffff port=1\n"},
};

// The counter's current value, read through a query (which carries it) and
// so advanced by one.
int counterNow()
{
    // A fresh message is used so that reading the counter does not disturb the message under test.
    PoldMsg q;
    q.msgQueryCecs();
    return q.getCorrelatorSeq();
}

// Turns bytes into readable hex, so a failed comparison prints two byte lists that can be compared
// by eye.
std::string spaced(const std::string& bytes)
{
    std::string out;
    // Room for two hex digits, the blank and the terminating zero byte.
    char b[4];
    // The element type must be unsigned: with a signed char, 0xAB would be sign-extended and print
    // as FFFFFFAB, which does not fit the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

} // namespace

// One message object is reused for every row, starting from a received
// reply, so each row also shows that a builder replaces what was there.
TEST(PoldPassThroughBuilders, EveryBuilderGivesItsHandWrittenFrame)
{
    PoldMsg m(poldtest::fixture("hca-topology.hex"));
    m.msgReceived();
    for (const BuilderCase& c : BUILDERS) {
        SCOPED_TRACE(c.name);
        // Must be read before the builder runs, since the step count below is the difference
        // between the two readings.
        const int before = counterNow();
        // Capture starts after the first counter reading and ends before the second, so the text
        // compared with the row's output comes from the builder alone.
        testing::internal::CaptureStdout();
        c.build(m);
        const std::string out = testing::internal::GetCapturedStdout();
        // If the first reading gave 40, the builder's correlator used up 41 and this query carries
        // 42. A builder that took no step would give 41 here, and one that took two would give 43.
        const int after = counterNow();

        // Puts the header together in wire order: fixed start, length low byte, the common middle
        // part, then the row's third correlator part.
        const std::string header = unhex(std::string(OUTER) + " " + c.length + " " + OUTER_REST +
                                         " " + c.third);
        EXPECT_EQ(spaced(m.getHeader()), spaced(header));
        EXPECT_EQ(spaced(m.getPayload()), spaced(unhex(c.payload)));
        // The stored byte count has to follow the new payload. A count left over from the longer
        // topology reply would show here.
        EXPECT_EQ(m.getPayloadBytes(), m.getPayload().size());
        EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_FULL);
        EXPECT_TRUE(m.isMsgToSend());
        EXPECT_EQ(out, c.out);
        // The builder's correlator took exactly one step of the counter,
        // although it carries the caller's sequence.
        EXPECT_EQ(after, before + 2);
        EXPECT_EQ(m.getCorrelatorSeq(), 7);
    }
}

// The id and the GUID travel only in the correlator, for matching the reply. The command sent is
// the same in both forms, with LPAR id 0x0102 in it.
TEST(PoldPassThroughBuilders, BothLparNameFormsBuildTheSameCommand)
{
    PoldMsg by_id, by_guid;
    by_id.msgGetLparName(7, 0x101, 10001, 0x0102);
    by_guid.msgGetLparName(7, 0x101, 10001, 0x0102, 0x0200AA0001020100ull);
    EXPECT_EQ(by_id.getPayload(), by_guid.getPayload());
    EXPECT_EQ(by_id.getCorrelatorLparId(), 0x0102);
    EXPECT_EQ(static_cast<uint64_t>(by_guid.getCorrelatorNodeGuid()), 0x0200AA0001020100ull);
    // Sequence and device id are equal in both messages, so the difference can come only from the
    // third part.
    EXPECT_NE(by_id.getCorrelator(), by_guid.getCorrelator());
}

TEST(PoldPassThroughBuilders, BuiltRequestStaysWritableWhenQueued)
{
    PoldMsg m;
    m.msgGetCecName(7, 0x101, 10001);
    // Queuing is imitated by copy construction: the copy must still count as something to send and
    // carry the same packet bytes.
    const PoldMsg copy(m);
    EXPECT_EQ(copy.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_TRUE(copy.isMsgToSend());
    EXPECT_EQ(copy.getPacket(), m.getPacket());
}

TEST(PoldPassThroughHeader, WritesTheGivenLengthAndLeavesPayloadAndDirection)
{
    // With an empty header the message counts as EMPTY even though it has a payload.
    PoldMsg m(std::string(), std::string("xyz"));
    ASSERT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_EMPTY);
    // The arguments are sequence, length, vport, device id and third part. Values with distinct
    // bytes show the byte order of each field, and sequence -2 shows that a negative number goes
    // out as FE FF FF FF.
    m.setPassThroughHeader(-2, 0x1234, 0xA1B2C3D4u, 3, uint16_t(0x0102));
    EXPECT_EQ(spaced(m.getHeader()),
              spaced(unhex("AB AB AB AB 50 60 34 12 D4 C3 B2 A1 2C 01 FE FF FF FF 03 00 00 00"
                           " 02 01 00 00 00 00 00 00")));
    // The header claims 0x1234 bytes while the payload holds three: the length is written as given
    // and not taken from the payload.
    EXPECT_EQ(m.getPayload(), "xyz");
    EXPECT_EQ(m.getMsgDirection(), PoldMsg::MSG_DIRECT_NEW);
    EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_FULL);

    // The explicit type picks the overload. Narrower values are padded with zero bytes up to
    // eight, so 0x304 becomes 04 03 and six zeros.
    m.setPassThroughHeader(1, 0, 0, 0, uint32_t(0x304));
    // The third part starts at byte 22, after 4 + 2 + 2 + 4 + 2 + 4 + 4 bytes of earlier fields.
    EXPECT_EQ(m.getHeader().substr(22), unhex("04 03 00 00 00 00 00 00"));
    m.setPassThroughHeader(1, 0, 0, 0, uint64_t(0x0102030405060708ull));
    EXPECT_EQ(m.getHeader().substr(22), unhex("08 07 06 05 04 03 02 01"));
    EXPECT_EQ(m.getHeader().size(), VOSK_HEADER_SIZE);
}

TEST(PoldByteOrder, ReversesOnlyTheFourWidths)
{
    // The conversions work on the bytes passed in and not on the message, so an empty constant
    // object is enough.
    const PoldMsg m;
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Widths other than 1, 2, 4 and 8, including zero and a negative one, give an empty string and
    // not a partial reversal.
    struct {
        int len;
        const char* want;
    } cases[] = {
        {1, "01"}, {2, "02 01"}, {4, "04 03 02 01"}, {8, "08 07 06 05 04 03 02 01"},
        {0, ""},   {3, ""},      {5, ""},           {-1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(m.littleToBigEndian(bytes, c.len), unhex(c.want));
        // Reversal is its own inverse, so both directions are held to the same expected bytes.
        EXPECT_EQ(m.bigToLittleEndian(bytes, c.len), unhex(c.want));
    }
    // A null source gives an empty string even with a valid width.
    EXPECT_EQ(m.littleToBigEndian(nullptr, 4), "");
}
