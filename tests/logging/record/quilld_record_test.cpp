// The trace-logging daemon's record beyond the trace alternative: the
// error-log alternative field by field against hand-written bytes, the file
// transfer paths, the SET_FILENAME name and the file-chunk fields, the
// secondary-block reader against hostile counts and sizes, and the routing
// of records by command and source.

#include "RecordRoute.h"
#include "SecondaryBlocks.h"
#include "trace_rec.h"

#include "hexbytes.h"
#include "quilld_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using quilldfixture::recordBytes;

// The explicit length keeps zero bytes in the string, which a plain C-string conversion would cut
// off. Nothing is checked here, so the caller must keep off + n within TRACE_REC_SIZE.
std::string bytesAt(const trace_rec_bytes_t& b, std::size_t off, std::size_t n)
{
    return std::string(reinterpret_cast<const char*>(b.data()) + off, n);
}

TEST(QuilldErrlogRecord, FixtureFieldsDecodeAtTheirOffsets)
{
    const trace_rec_t r = decodeErrlogRecord(recordBytes("errlog_two_blocks.hex"));
    const errlog_record& e = r.errlogrec;
    EXPECT_EQ(r.trace_type, 4);
    EXPECT_EQ(r.remote_cmd, SEND_ERRLOG);
    EXPECT_EQ(e.errorlog_payload[0], 2);
    EXPECT_EQ(e.logType, 0x5A);
    EXPECT_EQ(e.errorId, 0x1234);
    EXPECT_EQ(e.logOption, 0x89ABCDEFu);
    EXPECT_EQ(e.refcodeExt, 0x0102030405060708ull);
    // The 12 characters fill eventName completely, so there is no terminating zero and the width
    // has to be passed. location_code below is shorter than its field and is read with traceText
    // instead.
    EXPECT_EQ(std::string(e.eventName, EVENT_NAME_SIZE), "EVT123456789");
    EXPECT_EQ(std::string(e.primaryData, 4), "\xDE\xAD\xBE\xEF");
    EXPECT_EQ(e.primaryDataLen, 4u);
    EXPECT_EQ(e.hasSecondaryDataBlk, 1);
    EXPECT_EQ(e.testint, -2);
    EXPECT_EQ(traceText(e.location_code), "U1234.AB1.0000001-P1-C3");
    EXPECT_EQ(e.SRC, 0x11223344B1814601ull);
    EXPECT_EQ(e.whichLog, 2);
}

// Each field alone, with distinct bytes, lands at its offset in
// little-endian order, and nowhere else.
TEST(QuilldErrlogRecord, EachFieldEncodesAtItsOffsetOnly)
{
    // offset counts from the start of the whole record, so the 8 bytes of trace_type and
    // remote_cmd are included. bytes is a std::string built from literals, and a literal stops at
    // its first zero, so runs of zeros are added as std::string(n, '\0').
    struct Case {
        const char* field;
        std::function<void(trace_rec_t&)> set;
        std::size_t offset;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"trace_type", [](trace_rec_t& r) { r.trace_type = -2; }, 0, "\xFE\xFF\xFF\xFF"},
        {"remote_cmd", [](trace_rec_t& r) { r.remote_cmd = 0x01020304; }, 4, "\x04\x03\x02\x01"},
        {"errorlog_payload",
         [](trace_rec_t& r) {
             // Setting only the first and last elements pins both ends of the array: they land at
             // 8 and 8 + 2047 = 2055, directly before logType at 2056.
             r.errlogrec.errorlog_payload[0] = 0xA1;
             r.errlogrec.errorlog_payload[2047] = 0xA2;
         },
         8, "\xA1" + std::string(2046, '\0') + "\xA2"},
        {"logType", [](trace_rec_t& r) { r.errlogrec.logType = 0x5A; }, 2056, "\x5A"},
        {"errorId", [](trace_rec_t& r) { r.errlogrec.errorId = 0x1234; }, 2058, "\x34\x12"},
        {"logOption", [](trace_rec_t& r) { r.errlogrec.logOption = 0x89ABCDEF; }, 2060,
         "\xEF\xCD\xAB\x89"},
        {"refcodeExt", [](trace_rec_t& r) { r.errlogrec.refcodeExt = 0x0102030405060708ull; },
         2064, "\x08\x07\x06\x05\x04\x03\x02\x01"},
        {"eventName", [](trace_rec_t& r) { std::memcpy(r.errlogrec.eventName, "ABCDEFGHIJKL", 12); },
         2072, "ABCDEFGHIJKL"},
        {"primaryData",
         [](trace_rec_t& r) {
             // Again both ends of the array: 2084 and 2084 + 255 = 2339, with primaryDataLen
             // following at 2340.
             r.errlogrec.primaryData[0] = 'p';
             r.errlogrec.primaryData[255] = 'q';
         },
         2084, "p" + std::string(254, '\0') + "q"},
        {"primaryDataLen", [](trace_rec_t& r) { r.errlogrec.primaryDataLen = 0x0A0B0C0D; }, 2340,
         "\x0D\x0C\x0B\x0A"},
        {"hasSecondaryDataBlk", [](trace_rec_t& r) { r.errlogrec.hasSecondaryDataBlk = 1; }, 2344,
         "\x01"},
        {"testint", [](trace_rec_t& r) { r.errlogrec.testint = 0x11223344; }, 2348,
         "\x44\x33\x22\x11"},
        {"location_code",
         [](trace_rec_t& r) { setTraceText(r.errlogrec.location_code, "U1234.AB1.0000001-P1-C3"); },
         2352, "U1234.AB1.0000001-P1-C3"},
        {"SRC", [](trace_rec_t& r) { r.errlogrec.SRC = 0x11223344B1814601ull; }, 2404,
         "\x01\x46\x81\xB1\x44\x33\x22\x11"},
        {"whichLog", [](trace_rec_t& r) { r.errlogrec.whichLog = -3; }, 2412, "\xFD\xFF\xFF\xFF"},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps the cases independent. The all-zero comparison below
        // also relies on the fields left unset being encoded as zeros.
        trace_rec_t r = makeTraceRecord();
        c.set(r);
        const trace_rec_bytes_t b = encodeErrlogRecord(r);
        EXPECT_EQ(hexbytes::toHex(bytesAt(b, c.offset, c.bytes.size())), hexbytes::toHex(c.bytes))
            << c.field;
        trace_rec_bytes_t rest = b;
        // Blanking the expected bytes must leave an all-zero record. For errorId, bytes 2058 and
        // 2059 are cleared, so a value written four bytes wide or one byte early would still show
        // up.
        std::memset(rest.data() + c.offset, 0, c.bytes.size());
        EXPECT_EQ(rest, trace_rec_bytes_t{}) << c.field << " wrote outside its bytes";
    }
}

// The union and the struct padding in memory may hold anything (a record
// that was a trace record before): only the error-log fields reach the
// bytes, and decoding the bytes again gives them back whole.
TEST(QuilldErrlogRecord, EncodeOfADecodedFixtureGivesItsBytesBack)
{
    for (const char* name : {"errlog_two_blocks.hex", "file_chunk.hex", "set_filename_nozero.hex"}) {
        const trace_rec_bytes_t in = recordBytes(name);
        trace_rec_t r;
        // The fill makes leftovers visible: if the encoder copied the struct as a block, 0xEE
        // would appear in the alignment bytes. The cast to void* keeps compilers from warning
        // about memset on a structure type.
        std::memset(static_cast<void*>(&r), 0xEE, sizeof r);
        // This form decodes into the caller's record, so whatever the decoder does not write keeps
        // its 0xEE. The form that returns a record would lose the prepared fill.
        decodeErrlogRecord(in, r);
        const trace_rec_bytes_t out = encodeErrlogRecord(r);
        EXPECT_EQ(hexbytes::toHex(bytesAt(out, 0, TRACE_REC_SIZE)),
                  hexbytes::toHex(bytesAt(in, 0, TRACE_REC_SIZE)))
            << name;
        // These are the gaps between fields: 2057 lies between logType and errorId, 2345 to 2347
        // between hasSecondaryDataBlk and testint, and 2402 to 2403 between location_code and SRC
        // at 2404.
        for (std::size_t off : {std::size_t{2057}, std::size_t{2345}, std::size_t{2346},
                                std::size_t{2347}, std::size_t{2402}, std::size_t{2403}})
            EXPECT_EQ(out[off], 0) << name << " alignment byte " << off;
        EXPECT_EQ(bytesAt(out, EL_END, TRACE_REC_SIZE - EL_END),
                  std::string(TRACE_REC_SIZE - EL_END, '\0'))
            << name;
    }
}

TEST(QuilldErrlogRecord, NamesAndChunkFieldsStopAtTheirField)
{
    const trace_rec_t set_name = decodeErrlogRecord(recordBytes("set_filename_nozero.hex"));
    const std::string name = newTraceFileName(set_name.errlogrec);
    // The fixture's name has no zero, so the reader must stop at the field width: 14 characters of
    // directory plus 242 times 'n' make 256.
    EXPECT_EQ(name.size(), 256u);
    EXPECT_EQ(name, "/var/ufra/log/" + std::string(242, 'n'));
    // Without a zero, a chunk's target path also takes the whole field.
    EXPECT_EQ(chunkTargetPath(set_name.errlogrec), name);

    const trace_rec_t chunk = decodeErrlogRecord(recordBytes("file_chunk.hex"));
    EXPECT_EQ(chunk.remote_cmd, SEND_FILE);
    EXPECT_EQ(chunkTargetPath(chunk.errlogrec), "/var/ufra/log/received.txt");
    // 0x904 is 2308, more than the 2048 bytes of errorlog_payload, so the returned length is not
    // clamped to the payload. Code that copies by it needs its own bound.
    EXPECT_EQ(chunkLength(chunk.errlogrec), 0x00000904u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.errlogrec.errorlog_payload), 16),
              "chunk of a file\n");
}

TEST(QuilldSendfileRecord, PathsReadUpToTheirZeroOrTheirWidth)
{
    trace_rec_bytes_t b{};
    // remote_cmd is little-endian at offset 4, so a 1 in its lowest byte gives the value 1.
    b[4] = 1; // SEND_FILE
    const std::string local = "/var/ufra/log/local.txt";
    // No terminator is copied; the zeros that b was initialised with end the path.
    std::memcpy(b.data() + SF_OFF_LOCALPATHNAME, local.data(), local.size());
    std::memset(b.data() + SF_OFF_REMOTEPATHNAME, 'r', SF_PATH_SIZE); // no zero
    // A sentinel directly behind the unterminated path: a reader that ran past SF_PATH_SIZE would
    // return a trailing 'X' and fail the last comparison.
    b[SF_OFF_REMOTEPATHNAME + SF_PATH_SIZE] = 'X';                    // the next field
    const trace_rec_t r = decodeSendfileRecord(b);
    EXPECT_EQ(r.remote_cmd, SEND_FILE);
    EXPECT_EQ(traceText(r.sendfilerec.localpathname), local);
    EXPECT_EQ(traceText(r.sendfilerec.remotepathname), std::string(SF_PATH_SIZE, 'r'));
}

// ---- Secondary blocks --------------------------------------------------------

void putLe32(std::vector<uint8_t>& p, std::size_t off, uint32_t v)
{
    // The low byte goes first, so 2036 (0x7F4) is stored as F4 07 00 00. at() throws if a case
    // would place a header outside the buffer, instead of corrupting the heap.
    for (int i = 0; i < 4; ++i)
        p.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

// The payload starts with a 4-byte count, and each block is a 4-byte size, a 4-byte id and then
// its data. The two blocks here take 4 + (8 + 3) + (8 + 5) = 28 bytes.
TEST(QuilldSecondaryBlocks, FixtureHoldsTwoBlocks)
{
    const trace_rec_t r = decodeErrlogRecord(recordBytes("errlog_two_blocks.hex"));
    std::vector<SecondaryBlock> blocks;
    std::string error;
    ASSERT_TRUE(readSecondaryBlocks(r.errlogrec, blocks, error)) << error;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].id, 0x11u);
    EXPECT_EQ(blocks[0].data, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(blocks[1].id, 0x22u);
    EXPECT_EQ(blocks[1].data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// Each payload is a heap buffer of exactly 2048 bytes, so a read past it is
// caught by the address sanitizer.
TEST(QuilldSecondaryBlocks, CountsAndSizesPastThePayloadAreErrors)
{
    // count is kept apart from blocks so that a case can claim more blocks than it writes. Only
    // headers are written; block data stays zero.
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> blocks; // size, id
        uint32_t count;
        bool ok;
        std::size_t read; // blocks handed back
        const char* error_part;
    };
    // The limits follow from 4 bytes of count and 8 per header. One block can hold 2048 - 12 =
    // 2036 bytes. After a block of 2030, the next header starts at 4 + 8 + 2030 = 2042 and would
    // end at 2050. Empty blocks fit up to 255 (4 + 255 * 8 = 2044), while 256 would need 2052;
    // with no headers written, the zeros read as blocks of size 0 and id 0.
    const std::vector<Case> cases = {
        {"no blocks", {}, 0, true, 0, ""},
        {"one block filling the payload", {{2036, 7}}, 1, true, 1, ""},
        {"one byte too many", {{2037, 7}}, 1, false, 0, "block 1 of 1 (size 2037 at byte 12)"},
        {"huge size", {{0xFFFFFFFF, 7}}, 1, false, 0, "size 4294967295"},
        {"second header past the end", {{2030, 1}}, 2, false, 1, "block 2 of 2 (header at byte 2042)"},
        {"count beyond what fits", {}, 256, false, 0, "block count 256"},
        {"count of all ones", {}, 0xFFFFFFFF, false, 0, "block count 4294967295"},
        {"most blocks that fit", {}, 255, true, 255, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> payload(ERRORLOG_PAYLOAD_SIZE, 0);
        payload.shrink_to_fit();
        putLe32(payload, 0, c.count);
        std::size_t off = 4;
        for (const auto& b : c.blocks) {
            putLe32(payload, off, b.first);
            putLe32(payload, off + 4, b.second);
            // A size of 2048 or more moves off past the header only, so a huge value cannot throw
            // it far out of the buffer.
            off += 8 + (b.first < payload.size() ? b.first : 0);
        }
        std::vector<SecondaryBlock> blocks;
        std::string error;
        EXPECT_EQ(readSecondaryBlocks(payload.data(), payload.size(), blocks, error), c.ok) << c.what;
        // Blocks read before the failing one stay in the result: the case with its second header
        // past the end returns false and still hands back one block.
        EXPECT_EQ(blocks.size(), c.read) << c.what;
        if (c.ok) {
            EXPECT_EQ(error, "") << c.what;
        } else {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find("runs past the 2048-byte payload"), std::string::npos) << error;
        }
    }
}

TEST(QuilldSecondaryBlocks, PayloadTooShortForACount)
{
    std::vector<SecondaryBlock> blocks;
    std::string error;
    // Three bytes cannot hold the 4-byte count, so the reader must refuse before reading it. The
    // null pointer with length 0 below must be refused in the same way, without being
    // dereferenced.
    const std::vector<uint8_t> three(3, 0);
    EXPECT_FALSE(readSecondaryBlocks(three.data(), three.size(), blocks, error));
    EXPECT_NE(error.find("count"), std::string::npos);
    EXPECT_FALSE(readSecondaryBlocks(nullptr, 0, blocks, error));
}

// ---- Routing -------------------------------------------------------------------

TEST(QuilldRecordRoute, TableByCommandAndSource)
{
    using R = RecordRoute;
    struct Case {
        uint32_t cmd;
        R client;
        R server;
    };
    // From the hardware server everything listed goes to ReceiverQueue except SET_FILENAME, which
    // goes to FileName from either source. From a client, SEND_FILE and SEND_ERRLOG go to
    // SendQueue, and the remaining commands go to TraceQueue. The plain numbers 0, 6 and 99 show
    // that such values are queued by source too, not rejected.
    const std::vector<Case> table = {
        {0, R::TraceQueue, R::ReceiverQueue},
        {SEND_FILE, R::SendQueue, R::ReceiverQueue},
        {SEND_ERRLOG, R::SendQueue, R::ReceiverQueue},
        {RECEIVE_ERRLOG, R::TraceQueue, R::ReceiverQueue},
        {SET_FILENAME, R::FileName, R::FileName},
        {TRACE_RECORD, R::TraceQueue, R::ReceiverQueue},
        {6, R::TraceQueue, R::ReceiverQueue},
        {99, R::TraceQueue, R::ReceiverQueue},
    };
    for (const Case& c : table) {
        EXPECT_EQ(routeRecord(c.cmd, RecordSource::Client), c.client) << "client, command " << c.cmd;
        EXPECT_EQ(routeRecord(c.cmd, RecordSource::HardwareServer), c.server)
            << "hardware server, command " << c.cmd;
    }
}

} // namespace
