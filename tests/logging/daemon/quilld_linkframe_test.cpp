// The hardware-server link's bytes: reassembling messages however they
// arrive, telling pushes from answers, converting a push into a record
// (golden fixtures), and the send-to-client request byte for byte.

#include "PushedMessage.h"
#include "SendRequest.h"
#include "hexbytes.h"
#include "quilld_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

// Feeds the bytes in pieces of step and takes out the finished messages after each piece, so the
// result lists them in order of arrival. The inner loop runs until next returns false because one
// piece can complete several messages. A step larger than the input gives a single feed, since
// substr cuts the last piece to what is left; a step of zero would never end.
std::vector<LinkMessage> feedAll(LinkFramer& f, const std::string& bytes, std::size_t step)
{
    std::vector<LinkMessage> out;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::string piece = bytes.substr(at, step);
        f.feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        LinkMessage m;
        while (f.next(m))
            out.push_back(m);
    }
    return out;
}

// A header of major/minor with length bytes of zero after it.
std::string message(uint8_t major, uint8_t minor, uint16_t length)
{
    std::string m = "\xAB\xAB\xAB\xAB";
    // The header is 30 bytes: the four-byte bop, major, minor, two length bytes and 22 zeros. The
    // length goes low byte first and counts just the bytes after the header, so 2417 (0x0971) is
    // written as 71 09, and a length of 16 makes a message of 46 bytes.
    m += static_cast<char>(major);
    m += static_cast<char>(minor);
    m += static_cast<char>(length & 0xFF);
    m += static_cast<char>(length >> 8);
    m += std::string(22 + length, '\0');
    return m;
}

} // namespace

TEST(QuilldLinkFrame, PushFixturesConvertToTheirRecords)
{
    // The record the daemon builds from the push is the record fixture,
    // testint aside (no push carries it).
    trace_rec_bytes_t want = quilldfixture::recordBytes("errlog_two_blocks.hex");
    for (std::size_t i = EL_OFF_TESTINT; i < EL_OFF_TESTINT + 4; ++i)
        want[i] = 0;
    const std::string push = hexbytes::fixture("quilld/push_errlog_two_blocks.hex");
    // The same push must give the same record whether it comes whole, byte by byte, so that every
    // field is cut, or in pieces of 700 that take no account of field boundaries.
    for (std::size_t step : {push.size(), std::size_t{1}, std::size_t{700}}) {
        LinkFramer f;
        const auto got = feedAll(f, push, step);
        ASSERT_EQ(got.size(), 1u) << step;
        EXPECT_EQ(got[0].kind, LinkMessage::Kind::Push);
        EXPECT_EQ(got[0].mask, 0x00020000u);
        EXPECT_EQ(got[0].sender, inet_addr("10.0.0.2"));
        const trace_rec_bytes_t rec = encodeErrlogRecord(got[0].record);
        EXPECT_EQ(hexbytes::toHex(std::string(rec.begin(), rec.end())),
                  hexbytes::toHex(std::string(want.begin(), want.end())))
            << step;
        // Nothing may stay behind, or the leftover bytes would be read as the start of the next
        // message.
        EXPECT_EQ(f.buffered(), 0u);
    }

    // Two different messages back to back: the end of the first has to be found from its own
    // header, as the pieces of 5000 do not mark it.
    LinkFramer f;
    auto got = feedAll(f, hexbytes::fixture("quilld/push_file_chunk.hex") +
                              hexbytes::fixture("quilld/push_set_filename.hex"),
                       5000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].record.remote_cmd, SEND_FILE);
    EXPECT_EQ(chunkTargetPath(got[0].record.errlogrec), "/opt/ufra/data/demo.bin");
    EXPECT_EQ(chunkLength(got[0].record.errlogrec), 5u);
    // Six bytes are compared although the chunk length is 5, which shows that a zero follows the
    // data. The explicit count keeps that zero in the expected string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[0].record.errlogrec.errorlog_payload), 6),
              std::string("hello\0", 6));
    EXPECT_EQ(got[1].record.remote_cmd, SET_FILENAME);
    EXPECT_EQ(newTraceFileName(got[1].record.errlogrec), "/var/ufra/log/fromserver.txt");
}

TEST(QuilldLinkFrame, KindsShortMessagesAndSkippedBytes)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<LinkMessage::Kind> kinds;
        std::size_t skipped;
        std::size_t left;
    };
    using K = LinkMessage::Kind;
    const std::string push = hexbytes::fixture("quilld/push_errlog_two_blocks.hex");
    // A push too short to hold a record is still consumed whole, so the good push behind it is
    // found. A lone 0xAB inside junk counts as junk. Two 0xAB at the end of the input stay
    // buffered because they may begin a bop, hence 1 skipped and 2 left.
    const Case cases[] = {
        {"the registration answer", message(0x20, 0x41, 16), {K::RegisterReply}, 0, 0},
        {"a refused registration", message(0x20, 0x42, 16), {K::RegisterReply}, 0, 0},
        {"send-to-client answers", message(0x20, 0x4D, 2417) + message(0x20, 0x4E, 4),
         {K::SendReply, K::SendReply}, 0, 0},
        {"a message of length 16 is no push", message(0x20, 0x4C, 16) + push, {K::ShortPush, K::Push}, 0, 0},
        {"one byte short of a push", message(0x20, 0x4C, 2416), {K::ShortPush}, 0, 0},
        {"junk before a header", std::string("\x01\x02\xAB\x03\x04", 5) + push, {K::Push}, 5, 0},
        {"junk without a header", std::string(100, '\x11'), {}, 100, 0},
        {"a bop cut by the end of the bytes", std::string("\x11\xAB\xAB", 3), {}, 1, 2},
        {"an incomplete message waits", push.substr(0, 2000), {}, 0, 2000},
    };
    for (const Case& c : cases) {
        // The first step is larger than the input and delivers it at once; the step of 3 splits
        // the four-byte bop over two feeds. In the junk case the first piece then ends in 0xAB,
        // which has to be held and later dropped, and the count must still be 5.
        for (std::size_t step : {c.bytes.size() + 1, std::size_t{3}}) {
            LinkFramer f;
            const auto got = feedAll(f, c.bytes, step);
            ASSERT_EQ(got.size(), c.kinds.size()) << c.what << " step " << step;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].kind, c.kinds[i]) << c.what << " " << i;
            EXPECT_EQ(f.takeSkipped(), c.skipped) << c.what << " step " << step;
            EXPECT_EQ(f.buffered(), c.left) << c.what << " step " << step;
        }
    }
}

TEST(QuilldLinkFrame, SendToClientRequestByteForByte)
{
    const trace_rec_t rec = decodeErrlogRecord(quilldfixture::recordBytes("errlog_two_blocks.hex"));
    const std::vector<uint8_t> req = quilld::buildSendToClient(rec, 0x00020000, inet_addr("192.168.100.200"),
                                                               quilld::SendBody::ErrorLog);
    EXPECT_EQ(hexbytes::toHex(std::string(req.begin(), req.end())),
              hexbytes::toHex(hexbytes::fixture("quilld/send_errlog_request.hex")));

    // A file chunk: the command word most significant byte first, the other
    // integers in host order, the address least significant byte first.
    trace_rec_t chunk = rec;
    chunk.remote_cmd = SEND_FILE;
    const std::vector<uint8_t> c = quilld::buildSendToClient(chunk, 0x00000200, inet_addr("10.1.2.3"),
                                                             quilld::SendBody::FileChunk);
    ASSERT_EQ(c.size(), quilld::SEND_REQUEST_SIZE);
    const std::string s(c.begin(), c.end());
    EXPECT_EQ(hexbytes::toPlainHex(s.substr(30, 8)), "000200000302010a");
    // The body starts after the 30 header bytes and the 8 bytes of mask and address; the BODY_OFF
    // offsets count from here.
    const std::size_t b = 38;
    EXPECT_EQ(hexbytes::toPlainHex(s.substr(b, 8)), "0000000400000001");
    EXPECT_EQ(hexbytes::toPlainHex(s.substr(b + BODY_OFF_ERROR_ID, 14)), "3412efcdab890807060504030201");
    EXPECT_EQ(hexbytes::toPlainHex(s.substr(b + BODY_OFF_PRIMARY_DATA_LEN, 8)), "0400000001000000");
    EXPECT_EQ(hexbytes::toPlainHex(s.substr(b + BODY_OFF_SRC, 12)), "014681b14433221102000000");
}
