// The 28-byte header image, construction, copies, and the byte-order helpers
// the header is built on.

#include "nmmsg_test_access.h"

#include "NmMsg.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using A = NmMsgTestAccess;

namespace {

// Takes ints so that literals such as 0xff and unsigned char elements can stand in a braced list
// without a narrowing error; each value is then cut to its low 8 bits.
std::vector<unsigned char> bytes(std::initializer_list<int> v)
{
    std::vector<unsigned char> out;
    for (int b : v)
        out.push_back(static_cast<unsigned char>(b));
    return out;
}

} // namespace

TEST(NmMsgHeader, EncodeWritesTheSevenWordsLittleEndianAtTheirOffsets)
{
    NmMsg m;
    // A message with a distinct value in every word, negatives included.
    std::vector<unsigned char> in = bytes({
        0x07, 0x00, 0x00, 0x00, // DEV_REPLY
        0x1d, 0x00, 0x00, 0x00, // READ_STATISTICS
        0x78, 0x56, 0x34, 0x12, // sequence 0x12345678
        0x0e, 0x27, 0x00, 0x00, // source 9998
        0xff, 0xff, 0xff, 0xff, // destination -1
        0x04, 0x00, 0x00, 0x00, // REPLIED
        0x10, 0x01, 0x00, 0x00, // 272 payload bytes
    });
    m.decodeHeader(in.data());
    unsigned char out[NmMsg::HEADER_BYTES];
    // Prefilled with a value that occurs nowhere in the input, so a byte that encodeHeader failed
    // to write would differ from it in the comparison below.
    std::memset(out, 0xAA, sizeof out);
    m.encodeHeader(out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 28), in);
    EXPECT_EQ(NmMsg::headerByteSize(), 28);
}

TEST(NmMsgHeader, DecodeSetsExactlyTheHeaderMembers)
{
    NmMsg m("APP", nullptr);
    m.msgNameSwitch(4, "U1", "sw"); // a payload and other state to keep
    // Plants non-default progress values (17 read, 33 written, state 2, timeout 20). The checks at
    // the end look for these same numbers, which shows that decodeHeader left them alone.
    A::midTransfer(m);
    m.expectSubReply(3);
    const std::string payload_before = m.getPayload();

    std::vector<unsigned char> in = bytes({
        0xff, 0xff, 0xff, 0xff, // command -1: not an enumerator, still a value
        0x27, 0x00, 0x00, 0x00, // sub-command 39
        0xfe, 0xff, 0xff, 0x7f, // sequence 0x7ffffffe
        0x00, 0x00, 0x00, 0x80, // source INT32_MIN
        0x13, 0x27, 0x00, 0x00, // destination 10003
        0x0b, 0x00, 0x00, 0x00, // DEV_TIMED_REPLIED
        0xf6, 0xff, 0xff, 0xff, // payload count -10
    });
    m.decodeHeader(in.data());

    EXPECT_EQ(static_cast<int32_t>(m.getCommand()), -1);
    EXPECT_EQ(static_cast<int32_t>(m.getSubCommand()), 39);
    EXPECT_EQ(m.getSequence(), 0x7ffffffe);
    EXPECT_EQ(m.getSourceId(), INT32_MIN);
    EXPECT_EQ(m.getDestination(), 10003);
    EXPECT_EQ(m.getDestinationDeviceId(), 10003);
    EXPECT_EQ(m.getDestinationState(), DEV_TIMED_REPLIED);
    // The count from the wire lands in payload_bytes unchecked by sign, while getPayloadBytes goes
    // on reporting the size of the payload held. After a decode the two can therefore disagree,
    // here -10 against the real length.
    EXPECT_EQ(A::payloadBytesMember(m), -10);

    // Nothing outside the header moved.
    EXPECT_EQ(m.getPayload(), payload_before);
    EXPECT_EQ(m.getPayloadBytes(), static_cast<int>(payload_before.size()));
    EXPECT_EQ(A::alreadyRead(m), 17);
    EXPECT_EQ(A::alreadyWritten(m), 33);
    EXPECT_EQ(A::msgState(m), 2);
    EXPECT_EQ(A::sendTimeout(m), 20);
    EXPECT_EQ(A::expectedSubCmds(m), 3);
    EXPECT_EQ(A::applName(m), "APP");
}

TEST(NmMsgHeader, ConstructorsGiveAnEmptyIdleRequest)
{
    int dummy_writer_storage = 0;
    NmTrace* fake = reinterpret_cast<NmTrace*>(&dummy_writer_storage); // never dereferenced
    NmMsg plain;
    NmMsg named("TOPOD", fake);
    // Both constructors have to give the same idle state; the application name and trace writer,
    // checked after the loop, are where the two messages differ.
    for (const NmMsg* m : {&plain, &named}) {
        EXPECT_EQ(m->getCommand(), CMD_UNDEFINED);
        EXPECT_EQ(m->getSubCommand(), SCMD_UNDEFINED);
        EXPECT_EQ(m->getSequence(), 0);
        EXPECT_EQ(m->getSourceId(), 0);
        EXPECT_EQ(m->getDestination(), 0);
        EXPECT_EQ(m->getDestinationState(), SEND);
        EXPECT_EQ(A::payloadBytesMember(*m), 0);
        EXPECT_EQ(m->getPayloadBytes(), 0);
        EXPECT_TRUE(A::readFirstTime(*m));
        EXPECT_EQ(A::alreadyRead(*m), 0);
        EXPECT_EQ(A::alreadyWritten(*m), 0);
        EXPECT_EQ(A::msgState(*m), 0);
        EXPECT_EQ(A::expectedSubCmds(*m), 0);
        // Idle is -1 here, not 0, unlike the other progress fields.
        EXPECT_EQ(A::sendTimeout(*m), -1);
    }
    EXPECT_EQ(A::applName(plain), "");
    EXPECT_EQ(A::traceWriter(plain), nullptr);
    EXPECT_EQ(A::applName(named), "TOPOD");
    // The pointer is compared by address alone, so any non-null address serves to show that the
    // constructor kept it.
    EXPECT_EQ(A::traceWriter(named), fake);
}

TEST(NmMsgHeader, CopiesCarryEveryMemberAndShareTheTraceWriter)
{
    int dummy_writer_storage = 0;
    NmTrace* fake = reinterpret_cast<NmTrace*>(&dummy_writer_storage);
    NmMsg m("SMD", fake);
    // The explicit length of 10 covers eight characters of address, the zero byte and the x. Built
    // from the bare literal, the string would end at the zero byte and the copy checks would not
    // cover embedded zeros.
    m.msgSwitchDown(2, std::string("10.0.0.1\0x", 10)); // zero byte inside the text
    A::midTransfer(m);
    m.expectSubReply(2);
    A::setCounter(40);

    NmMsg copied(m);
    NmMsg assigned;
    // Default construction of assigned draws a number and moves the counter, so it is put back to
    // 40 to measure the assignment on its own.
    A::setCounter(40);
    assigned = m;
    EXPECT_EQ(A::counter(), 40) << "copies must not draw a number";

    for (const NmMsg* c : {&copied, &assigned}) {
        unsigned char a[28], b[28];
        // Comparing encoded images covers the seven header words at once, the stored payload count
        // among them, without an accessor for each.
        m.encodeHeader(a);
        c->encodeHeader(b);
        EXPECT_EQ(0, std::memcmp(a, b, 28));
        EXPECT_EQ(c->getPayload(), m.getPayload());
        EXPECT_FALSE(A::readFirstTime(*c));
        EXPECT_EQ(A::alreadyRead(*c), 17);
        EXPECT_EQ(A::alreadyWritten(*c), 33);
        EXPECT_EQ(A::msgState(*c), 2);
        EXPECT_EQ(A::sendTimeout(*c), 20);
        EXPECT_EQ(A::expectedSubCmds(*c), 2);
        EXPECT_EQ(A::applName(*c), "SMD");
        EXPECT_EQ(A::traceWriter(*c), fake);
        // Matching goes by sequence number, so this holds because a copy keeps the number of its
        // source.
        EXPECT_TRUE(c->isMatch(m));
    }
}

TEST(NmMsgHeader, AccessorsAndAddPayload)
{
    NmMsg m;
    m.setCommand(APPL_QUERY);
    m.setSequence(-7);
    m.setSourceId(12);
    m.setDestination(10001);
    m.setDestinationState(REPLIED);
    m.setApplName("IOD");
    EXPECT_EQ(m.getCommand(), APPL_QUERY);
    EXPECT_EQ(m.getSequence(), -7);
    EXPECT_EQ(m.getSourceId(), 12);
    EXPECT_EQ(m.getDestinationDeviceId(), 10001);
    EXPECT_EQ(m.getDestinationState(), REPLIED);
    EXPECT_EQ(m.getApplName(), "IOD");

    // addPayload appends raw bytes and leaves the stored count for the writer.
    m.addPayload(std::string("a\0b", 3));
    m.addPayload("c");
    EXPECT_EQ(m.getPayload(), std::string("a\0bc", 4));
    EXPECT_EQ(m.getPayloadBytes(), 4);
    // memcmp with a length is needed because a C string comparison would stop at the zero byte
    // after the a and never reach b and c.
    EXPECT_EQ(0, std::memcmp(m.getPayloadPtr(), "a\0bc", 4));
    EXPECT_EQ(A::payloadBytesMember(m), 0);
}

TEST(WireCodec, FixedWidthValuesInBothByteOrders)
{
    unsigned char b[8];
    // The four bytes all differ, so any wrong order shows. Little-endian puts the low byte 0x44 at
    // b[0]; big-endian puts the high byte 0x11 there.
    wire::put32le(b, 0x11223344u);
    EXPECT_EQ(bytes({b[0], b[1], b[2], b[3]}), bytes({0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(wire::get32le(b), 0x11223344u);
    wire::put32be(b, 0x11223344u);
    EXPECT_EQ(bytes({b[0], b[1], b[2], b[3]}), bytes({0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(wire::get32be(b), 0x11223344u);

    wire::put16le(b, 0xA1B2);
    EXPECT_EQ(bytes({b[0], b[1]}), bytes({0xB2, 0xA1}));
    EXPECT_EQ(wire::get16le(b), 0xA1B2);
    wire::put16be(b, 0xA1B2);
    EXPECT_EQ(bytes({b[0], b[1]}), bytes({0xA1, 0xB2}));
    EXPECT_EQ(wire::get16be(b), 0xA1B2);

    wire::put64le(b, 0x0102030405060708ull);
    EXPECT_EQ(std::vector<unsigned char>(b, b + 8), bytes({8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(wire::get64le(b), 0x0102030405060708ull);
    // The leading byte 0xF1 has its top bit set, unlike those in the little-endian value above, so
    // the top bit of the 64-bit result is exercised too.
    wire::put64be(b, 0xF102030405060708ull);
    EXPECT_EQ(std::vector<unsigned char>(b, b + 8), bytes({0xF1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(wire::get64be(b), 0xF102030405060708ull);

    // Signed values keep their bits: -25 is E7 FF FF FF.
    wire::putI32le(b, -25);
    EXPECT_EQ(bytes({b[0], b[1], b[2], b[3]}), bytes({0xE7, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(wire::getI32le(b), -25);

    std::string s;
    wire::appendI32le(s, 9294);
    wire::append16be(s, 0x0102);
    wire::append64le(s, 1);
    // 9294 is 0x244E, giving 4E 24 00 00; then 01 02 in big-endian order, then 1 as eight
    // little-endian bytes. That makes 4 + 2 + 8 = 14, and the length must be given because the
    // text contains zero bytes.
    EXPECT_EQ(s, std::string("\x4e\x24\x00\x00\x01\x02\x01\x00\x00\x00\x00\x00\x00\x00", 14));
}

TEST(WireCodec, BoundedReadsStayInsideTheBuffer)
{
    const unsigned char buf[6] = {1, 0, 0, 0, 0xff, 0xff};
    // A read succeeds when all four bytes lie inside len; otherwise the result is 0, with no
    // partial value. Offset 2 is the last that fits in 6 bytes (2 + 4 = 6) and reads 00 00 FF FF
    // as 0xffff0000. At offset 3 three bytes remain, and the answer is 0. With SIZE_MAX, off + 4
    // would wrap to 3 and pass a plain sum check against 6, so the bound has to be tested without
    // that addition.
    struct Case {
        size_t len, off;
        uint32_t want;
    } cases[] = {
        {6, 0, 1},       // whole field present
        {6, 2, 0xffff0000u},
        {6, 3, 0},       // would need bytes 3..6: one past the end
        {3, 0, 0},       // buffer shorter than a field
        {0, 0, 0},
        {6, 7, 0},       // offset beyond the end
        {6, SIZE_MAX, 0} // offset that would wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(wire::get32leAt(buf, c.len, c.off), c.want) << "len=" << c.len << " off=" << c.off;
    // The signed form takes a std::string and finds its bound from the string's own size. Four FF
    // bytes must come back as -1, not as a large positive number.
    EXPECT_EQ(wire::getI32leAt(std::string("\xff\xff\xff\xff", 4), 0), -1);
}
