// One line of the trace file from a record: the golden line of the
// hand-written trace record, then a table of variants (level names, data
// type, data dump bounds, messages, unterminated texts, signed and
// hexadecimal numbers, the 510-character cut of the fixed part).

#include "TraceLine.h"
#include "trace_rec.h"

#include "quilld_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// One second after the fixed start time used in the neighbouring tests, the pause of the first
// open. The golden line holds it as 1700000001.500000.
const timeval LOG_TIME{1700000001, 500000};

// The text of the line without its ending. The ending "\n \n" is added where whole lines are
// compared.
const std::string GOLDEN = quilldfixture::GOLDEN_LINE;

using quilldfixture::traceRecord;

// The whole line as it goes into the file: the fixed part, then message, data type and data. The
// log time is constant, so the result depends on the record alone.
std::string lineOf(const trace_rec_t& r)
{
    return formatTraceLine(r.tracerec, r.trace_type, LOG_TIME);
}

// Only the first part of the line, up to and including the blank after the last number. It passes
// through a buffer of fixed size, and the string returned ends at the buffer's first zero.
std::string fixedOf(const trace_rec_t& r)
{
    char buf[TRACE_LINE_BUF];
    formatTraceFixed(traceFixedFields(r.tracerec, LOG_TIME), buf);
    return buf;
}

TEST(QuilldTraceLine, GoldenLineOfTheFixture)
{
    EXPECT_EQ(lineOf(traceRecord()), GOLDEN + "\n \n");
}

// The 32 bits split into 4, 4, 12, 8 and 4, from the top. 0x12345678 falls into 1, 2, 0x345, 0x67
// and 8, which is 1, 2, 837, 103 and 8 in decimal.
TEST(QuilldTraceLine, LocationIdSplitsIntoFiveNumbers)
{
    const TraceLocation a = splitLocationId(0x12345678);
    EXPECT_EQ((std::vector<int>{a.network, a.type, a.frame, a.slot, a.chip}),
              (std::vector<int>{1, 2, 837, 103, 8}));
    // All bits set gives each part its greatest value. A shift that carried the sign along would
    // show as a negative number here.
    const TraceLocation b = splitLocationId(0xFFFFFFFF);
    EXPECT_EQ((std::vector<int>{b.network, b.type, b.frame, b.slot, b.chip}),
              (std::vector<int>{15, 15, 4095, 255, 15}));
}

// Each variant changes the fixture record and names a part of the line
// (fixed part, or what follows it) that must read exactly so.
TEST(QuilldTraceLine, VariantsOfTheFixture)
{
    // Tells which half of the line a row speaks about. The other half is not compared, so a row
    // states only what its change affects.
    enum Part { Fixed, Tail };
    struct Case {
        const char* what;
        std::function<void(trace_rec_t&)> change;
        Part part;
        std::string expected;
    };
    // What follows the level name when the fixture is unchanged. Rows that alter only the level or
    // the port differ from it in one word.
    const std::string fixed_rest = "MTMS1 1 2 837 103 8 kelm1 3 qornd Qornd.cpp 1.6 42 1a2b 0 ";
    const std::string head = "1700000000.123 1700000001.500000 ";
    // The expected dump for a length of 300: the number as the record gives it, then only 256
    // bytes of data.
    std::string dump256 = "300 0x";
    // The bytes run from 01 to ff and then start again at 01 for the last one. None is zero, since
    // a zero in the first byte would turn the dump into (NULL).
    for (int i = 0; i < 256; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", (i % 255) + 1);
        dump256 += hex;
        // A blank follows each fourth byte, the last one included, so a full dump ends in a blank.
        if (i % 4 == 3)
            dump256 += ' ';
    }
    // Fills the whole field with no closing zero, as a peer may send it.
    auto fill = [](auto& field, char c) { std::memset(field, c, sizeof field); };

    // The level rows in numbers: 0x0C has bits 4 and 8 set, and the lower one gives "comments".
    // 0x100 has none of the low eight and is unknown. 0x180 keeps 0x80, the hardware error.
    const std::vector<Case> cases = {
        {"lowest set bit names the level", [](trace_rec_t& r) { r.tracerec.detail_level = 0x0C; },
         Fixed, head + "comments " + fixed_rest},
        {"bits above the eight are ignored", [](trace_rec_t& r) { r.tracerec.detail_level = 0x100; },
         Fixed, head + "unknown_detail_level " + fixed_rest},
        {"hardware error", [](trace_rec_t& r) { r.tracerec.detail_level = 0x180; }, Fixed,
         head + "hardware_error " + fixed_rest},
        {"packet data type", [](trace_rec_t& r) { r.trace_type = 4; }, Tail,
         "\"hello\" vosk_packet 5 0x01020304 05\n \n"},
        {"data_len 300 dumps 256 bytes",
         [](trace_rec_t& r) {
             // The whole field is filled, so the dump stops at 256 because of its own bound and
             // not because the data ran out.
             for (int i = 0; i < 2048; ++i)
                 r.tracerec.data[i] = static_cast<uint8_t>((i % 255) + 1);
             r.tracerec.data_len = 300;
         },
         Tail, "\"hello\" unknown_format " + dump256 + "\n \n"},
        {"data_len 4 ends in a blank", [](trace_rec_t& r) { r.tracerec.data_len = 4; }, Tail,
         "\"hello\" unknown_format 4 0x01020304 \n \n"},
        {"first data byte zero", [](trace_rec_t& r) { r.tracerec.data[0] = 0; }, Tail,
         "\"hello\" unknown_format 0 (NULL) \n \n"},
        {"empty message", [](trace_rec_t& r) { r.tracerec.trace_msg[0] = '\0'; }, Tail,
         "(NULL) unknown_format 5 0x01020304 05\n \n"},
        {"message of 256 characters without a zero",
         [&](trace_rec_t& r) {
             fill(r.tracerec.trace_msg, 'm');
             // With a zero here a reader that ran past the message would stop by chance. The
             // letter would appear in the line as a 257th character.
             r.tracerec.port_number = 'P'; // the byte after the field
         },
         Tail, "\"" + std::string(256, 'm') + "\" unknown_format 5 0x01020304 05\n \n"},
        {"texts filling their width without a zero",
         [&](trace_rec_t& r) {
             // Five fields without a closing zero. Each must end at its own width, 32, 64, 32, 128
             // and 24 characters, and not run into its neighbour.
             fill(r.tracerec.entity_id, 'E');
             fill(r.tracerec.hostname, 'H');
             fill(r.tracerec.appl_name, 'A');
             fill(r.tracerec.file_name, 'F');
             fill(r.tracerec.file_version, 'V');
         },
         Fixed,
         head + "warning " + std::string(32, 'E') + " 1 2 837 103 8 " + std::string(64, 'H') + " 3 " +
             std::string(32, 'A') + " " + std::string(128, 'F') + " " + std::string(24, 'V') +
             " 42 1a2b 0 "},
        {"signed time stamp and line, hexadecimal clocks",
         [](trace_rec_t& r) {
             // The record keeps these as unsigned numbers, but the line prints them signed:
             // 0xFFFFFFFF reads -1 and 0x80000000 reads -2147483648. The two clocks below are
             // printed in hexadecimal without "0x".
             r.tracerec.appl_ts_sec = 0xFFFFFFFF;
             r.tracerec.appl_ts_usec = 0x80000000;
             r.tracerec.line_number = 0x80000000;
             r.tracerec.TOD = 0xABCDEF0123456789ull;
             r.tracerec.BPA_ts = 0xFEDCBA98ull;
         },
         Fixed,
         "-1.-2147483648 1700000001.500000 warning MTMS1 1 2 837 103 8 kelm1 3 qornd Qornd.cpp 1.6 "
         "-2147483648 abcdef0123456789 fedcba98 "},
        {"port is an unsigned byte", [](trace_rec_t& r) { r.tracerec.port_number = 0xFF; }, Fixed,
         head + "warning MTMS1 1 2 837 103 8 kelm1 255 qornd Qornd.cpp 1.6 42 1a2b 0 "},
    };
    for (const Case& c : cases) {
        // A fresh record for each row, so that changes do not add up.
        trace_rec_t r = traceRecord();
        c.change(r);
        const std::string fixed = fixedOf(r);
        const std::string line = lineOf(r);
        // Stops the test if the line does not begin with the fixed part, because the tail below is
        // cut off at that length.
        ASSERT_EQ(line.compare(0, fixed.size(), fixed), 0) << c.what;
        const std::string tail = line.substr(fixed.size());
        EXPECT_EQ(c.part == Fixed ? fixed : tail, c.expected) << c.what;
    }
}

// data_len far beyond the field dumps exactly 256 bytes, in 64 groups.
TEST(QuilldTraceLine, DumpIsBoundedAt256Bytes)
{
    trace_rec_t r = traceRecord();
    // The length is printed as it came, unsigned, while the dump has its own bound. Used as a
    // count, it would read far past the 2048 bytes of data.
    r.tracerec.data_len = 0xFFFFFFFF;
    const std::string data = traceDataPart(r.tracerec);
    ASSERT_EQ(data.compare(0, 13, "4294967295 0x"), 0) << data;
    // The 13 characters skipped are ten digits, a blank and "0x".
    const std::string hex = data.substr(13);
    // Two digits for each of the 256 bytes and one blank after each of the 64 groups, 576
    // characters in all.
    EXPECT_EQ(hex.size(), 256u * 2 + 64);
    EXPECT_EQ(std::count(hex.begin(), hex.end(), ' '), 64);
    EXPECT_EQ(hex.compare(0, 11, "01020304 05"), 0);
}

TEST(QuilldTraceLine, FixedPartIsCutAt510Characters)
{
    TraceFixedFields f = traceFixedFields(traceRecord().tracerec, LOG_TIME);
    // Put into the prepared fields and not into the record, whose entity field is too narrow to
    // make the line this long.
    f.entity = std::string(600, 'E');
    char buf[TRACE_LINE_BUF];
    // Filled with a letter first, so that a zero found afterwards was written by the call.
    std::memset(buf, 'x', sizeof buf);
    formatTraceFixed(f, buf);
    EXPECT_EQ(std::strlen(buf), 510u);
    EXPECT_EQ(buf[511], '\0');
    // The text before the entity takes 41 characters, which leaves 469 of the 600 letters: 41 +
    // 469 = 510.
    EXPECT_EQ(std::string(buf), "1700000000.123 1700000001.500000 warning " + std::string(469, 'E'));

    f.entity = "MTMS1";
    formatTraceFixed(f, buf);
    // The buffer still held the long text of the call before. A zero right after the closing one
    // shows that the rest was cleared and not merely cut off.
    EXPECT_EQ(buf[std::strlen(buf) + 1], '\0') << "the buffer is zero-filled";
}

} // namespace
