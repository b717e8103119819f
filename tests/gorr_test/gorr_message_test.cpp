// The test tool's message buffers: the header layout on the wire, the header
// builders byte for byte (expected frames hand-written in
// tests/fixtures/gorr/builders.hex), the byte-order operations and the
// buffer rules the reassembly relies on.

#include "gorr_test_util.h"

#include "GorrTest.h"
#include "VoskMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using gorrtest::hex;

// What a message goes out as: its header in wire order, then the payload
// bytes in use.
std::string wireBytes(VoskMessage m)
{
    // The message comes by value, so the conversion to wire order happens in this copy and the
    // caller's header stays in host order. How many bytes go out is decided by the buffer counts
    // header_len and payload_len, not by the length field inside the header.
    GorrTest::hostToLittle_Header(m.voskGetHdrPtr());
    return std::string(reinterpret_cast<const char*>(m.header), static_cast<size_t>(m.header_len)) +
           std::string(reinterpret_cast<const char*>(m.payload), static_cast<size_t>(m.payload_len));
}

bool allZero(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The frame text is the lookup key into the table read from builders.hex, so it has to match the
// name there character for character.
struct BuilderCase {
    const char* frame;
    std::function<void(VoskMessage&)> build;
};

TEST(GorrMessage, BuildersWriteTheirHeadersByteForByte)
{
    // Frames are looked up by name, so the order of the cases is free.
    const auto frames = gorrtest::frameTable("builders.hex");
    const std::vector<BuilderCase> cases = {
        {"voskQueryVportRequest(0x1A)", [](VoskMessage& m) { m.voskQueryVportRequest(0x1A); }},
        {"voskQueryRemoteVportRequest(0x29, 0x0A0B0C0D)",
         [](VoskMessage& m) { m.voskQueryRemoteVportRequest(0x29, 0x0A0B0C0D); }},
        {"voskRegisterRequest(0x31, 0x01010101, 0x100000001)",
         [](VoskMessage& m) { m.voskRegisterRequest(0x31, 0x01010101, 0x100000001ULL); }},
        {"voskRegisterRequest(0x3D) on a message of vport 9 with a 4-byte payload",
         [](VoskMessage& m) {
             // These fields go in before the builder runs, because its one-argument form has no
             // parameter for them. The header's length and payload_len are separate counts and
             // both must be 4: wireBytes takes its bytes by the second, and the loop below
             // compares the two.
             m.voskGetHdrPtr()->vport = 9;
             m.voskGetHdrPtr()->length = 4;
             m.payload_len = 4;
             const unsigned char p[4] = {0xCA, 0xFE, 0x00, 0x01};
             std::memcpy(m.payload, p, 4);
             m.voskRegisterRequest(0x3D);
         }},
        {"voskBpaDataPassThroughRequest(0x12345678, 0xFF, 17)",
         [](VoskMessage& m) { EXPECT_TRUE(m.voskBpaDataPassThroughRequest(0x12345678, 0xFF, 17)); }},
        {"voskBpaNoDataPassThroughRequest(0x201, 2, 3)",
         [](VoskMessage& m) { EXPECT_TRUE(m.voskBpaNoDataPassThroughRequest(0x201, 2, 3)); }},
        {"voskCspPassThroughRequest(8, 10)",
         [](VoskMessage& m) { EXPECT_TRUE(m.voskCspPassThroughRequest(8, 10)); }},
        {"voskQueryBpasRequest()", [](VoskMessage& m) { m.voskQueryBpasRequest(); }},
        {"voskQueryCspsRequest()", [](VoskMessage& m) { m.voskQueryCspsRequest(); }},
        {"voskQueryIPRequest() on a message of vport 0x55 and cage 3",
         [](VoskMessage& m) {
             // The builder takes no arguments, so vport and cage can reach the frame only by being
             // in the header beforehand.
             m.voskGetHdrPtr()->vport = 0x55;
             m.voskGetHdrPtr()->cage_id = 3;
             m.voskQueryIPRequest();
         }},
    };
    // With equal counts and a successful lookup for each distinct case name, no frame of the table
    // is left untested.
    ASSERT_EQ(frames.size(), cases.size()) << "every frame of builders.hex has a case";
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.frame);
        auto it = frames.find(c.frame);
        ASSERT_NE(it, frames.end());
        // A fresh message per case keeps bytes of one builder from showing up in the frame of the
        // next.
        VoskMessage m;
        c.build(m);
        EXPECT_EQ(hex(wireBytes(m)), hex(it->second));
        EXPECT_EQ(m.getMessageType(), VOSK_REQUEST_MSG);
        EXPECT_EQ(m.getHeaderLength(), 30);
        EXPECT_EQ(m.getTrailerLength(), 0);
        // The header can still be read in host order here, since wireBytes converted its own copy.
        EXPECT_EQ(m.getPayloadLength(), m.voskGetHdrPtr()->length);
    }
}

TEST(GorrMessage, HeaderIsThirtyBytesInWireOrder)
{
    VoskMessage m;
    VoskHeader* h = m.voskGetHdrPtr();
    // Each field gets its own byte values, so a swapped or shifted field shows in the dump. The
    // widths add up to 4 + 1 + 1 + 2 + 4 + 1 + 1 + 16 = 30.
    h->bop = 0x11223344;
    h->major = 0x55;
    h->minor = 0x66;
    h->length = 0x7788;
    h->vport = 0x99AABBCC;
    h->cage_id = 0xDD;
    h->internal_use = 0xEE;
    for (size_t i = 0; i < VOSK_CORRELATOR_SIZE; ++i)
        h->corr[i] = static_cast<uint8_t>(0xF0 + i);

    // Only bop, length and vport are converted; bytes and the correlator travel as they are.
    GorrTest::hostToLittle_Header(h);
    // For example, bop 0x11223344 leaves as 44 33 22 11 at offset 0, and length 0x7788 as 88 77 at
    // offset 6.
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(m.header), 30)),
              "44 33 22 11 55 66 88 77 cc bb aa 99 dd ee f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff");
    // Nothing beyond the 30 bytes is touched.
    EXPECT_TRUE(allZero(m.header + 30, sizeof m.header - 30));

    // This converts the same bytes back in place, so the host values set above must return.
    GorrTest::littleToHost_Header(h);
    EXPECT_EQ(h->bop, 0x11223344u);
    EXPECT_EQ(h->length, 0x7788);
    EXPECT_EQ(h->vport, 0x99AABBCCu);
    EXPECT_EQ(h->major, 0x55);
    EXPECT_EQ(h->corr[15], 0xFF);
}

TEST(GorrMessage, ByteOrderOperations)
{
    // A value converted for the wire, laid down in memory, reads least
    // significant byte first; and back again.
    const uint32_t ul = GorrTest::hostToLittle_UL(0x0A0B0C0D);
    const uint16_t us = GorrTest::hostToLittle_US(0x0102);
    unsigned char b[6];
    // Copying the converted values out as raw bytes shows their order in memory whatever the
    // host's own order is: 0x0A0B0C0D must lie there as 0d 0c 0b 0a.
    std::memcpy(b, &ul, 4);
    std::memcpy(b + 4, &us, 2);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(b), 6)), "0d 0c 0b 0a 02 01");
    EXPECT_EQ(GorrTest::littleToHost_UL(ul), 0x0A0B0C0Du);
    EXPECT_EQ(GorrTest::littleToHost_US(us), 0x0102);

    // conv_us and conv_ul write most significant byte first.
    const uint16_t s = 0xBEEF;
    const uint32_t l = 0xDEADC0DE;
    unsigned char out[6] = {};
    // These write into the byte buffer directly: two bytes at offset 0, then four at offset 2.
    GorrTest::conv_us(&s, out);
    GorrTest::conv_ul(&l, out + 2);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(out), 6)), "be ef de ad c0 de");
}

TEST(GorrMessage, FreshMessageIsZeroAndClearingKeepsTheBytes)
{
    VoskMessage m;
    EXPECT_TRUE(allZero(m.header, sizeof m.header));
    EXPECT_TRUE(allZero(m.payload, sizeof m.payload));
    EXPECT_TRUE(allZero(m.trailer, sizeof m.trailer));
    EXPECT_EQ(m.getHeaderLength(), 0);
    EXPECT_EQ(m.getPayloadLength(), 0);
    EXPECT_EQ(m.getTrailerLength(), 0);
    EXPECT_EQ(m.getMessageType(), 0);
    EXPECT_EQ(m.getSourceClient(), 0u);
    EXPECT_EQ(m.getTargetClient(), 0u);
    EXPECT_EQ(m.getAsyncClass(), 0);

    // The remote vport becomes a 4-byte payload, least significant byte first, which is why
    // payload[0] is 0x0D below. clearPayload resets just the count and leaves that byte standing.
    m.voskQueryRemoteVportRequest(0x29, 0x0A0B0C0D);
    m.clearPayload();
    EXPECT_EQ(m.getPayloadLength(), 0);
    EXPECT_EQ(m.payload[0], 0x0D);
    EXPECT_EQ(m.voskGetHdrPtr()->length, 4) << "the header's length is not the buffer's";
    EXPECT_EQ(m.getHeaderLength(), 30);

    // clearHeader likewise drops the length to 0 while the opcodes stay readable. voskZeroHeader,
    // further down, does the reverse: it wipes the bytes, vport 7 included, and sets the length to
    // 30.
    m.clearHeader();
    EXPECT_EQ(m.getHeaderLength(), 0);
    EXPECT_EQ(m.voskGetMajorOpcode(), VOSK_QUERY);
    EXPECT_EQ(m.voskGetMinorOpcode(), 0x29);

    m.voskGetHdrPtr()->vport = 7;
    EXPECT_EQ(m.voskGetVport(), 7u);
    m.voskZeroHeader();
    EXPECT_EQ(m.getHeaderLength(), 30);
    EXPECT_TRUE(allZero(m.header, 30));
}

TEST(GorrMessage, CopiesTakeEveryBufferWhateverItsLength)
{
    VoskMessage m;
    m.payload[VOSK_PAYLOAD_CAPACITY - 1] = 0x5A;  // beyond any length in use
    m.trailer[3] = 0x11;
    m.voskQueryVportRequest(0x14);
    // A copy limited to the lengths in use would lose the marker in the last payload byte and the
    // one in the trailer, whose length is never set here.
    VoskMessage copy = m;
    EXPECT_EQ(std::memcmp(copy.header, m.header, sizeof m.header), 0);
    EXPECT_EQ(copy.payload[VOSK_PAYLOAD_CAPACITY - 1], 0x5A);
    EXPECT_EQ(copy.trailer[3], 0x11);
    EXPECT_EQ(copy.getMessageType(), VOSK_REQUEST_MSG);
}

TEST(GorrMessage, PassThroughBuildersRefusePayloadsBeyondTheRequestLimit)
{
    struct Case {
        const char* what;
        std::function<bool(VoskMessage&, uint16_t)> build;
    };
    // Target and cage are fixed in each lambda, so the payload length is the one thing that
    // varies.
    const std::vector<Case> cases = {
        {"BPA data", [](VoskMessage& m, uint16_t n) { return m.voskBpaDataPassThroughRequest(0x201, 1, n); }},
        {"BPA no data", [](VoskMessage& m, uint16_t n) { return m.voskBpaNoDataPassThroughRequest(0x201, 1, n); }},
        {"CSP", [](VoskMessage& m, uint16_t n) { return m.voskCspPassThroughRequest(8, n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 8193 is the first length past the limit of 8192, and 65535 is the largest a uint16_t
        // holds.
        for (uint16_t n : {uint16_t(8193), uint16_t(65535)}) {
            VoskMessage m;
            EXPECT_FALSE(c.build(m, n));
            // Nothing set: a refused message is still a fresh one.
            EXPECT_TRUE(allZero(m.header, sizeof m.header));
            EXPECT_EQ(m.getPayloadLength(), 0);
            EXPECT_EQ(m.getHeaderLength(), 0);
            EXPECT_EQ(m.getMessageType(), 0);
        }
        // The limit itself is still accepted, and both the buffer's count and the header's length
        // must carry it.
        VoskMessage at_limit;
        EXPECT_TRUE(c.build(at_limit, 8192));
        EXPECT_EQ(at_limit.getPayloadLength(), 8192);
        EXPECT_EQ(at_limit.voskGetHdrPtr()->length, 8192);
    }
}

} // namespace
