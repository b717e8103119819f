// Statistics, diagnostics and device-id answers, and the readers that take
// them and the matching requests apart, hostile and short payloads included.

#include "nmmsg_test_access.h"

#include "NmMsg.h"
#include "TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using A = NmMsgTestAccess;

namespace {

// Sixteen different values, so two counters swapped in the answer text would show.
read_statistics_results oneToSixteen()
{
    read_statistics_results s;
    s.SEC = 1;
    s.LERC = 2;
    s.LDC = 3;
    s.PRE = 4;
    s.PRPE = 5;
    s.PRSRE = 6;
    s.PTD = 7;
    s.PTCE = 8;
    s.PRCE = 9;
    s.LLIE = 10;
    s.EBOE = 11;
    s.VL15D = 12;
    s.PTDA = 13;
    s.PRDA = 14;
    s.PTP = 15;
    s.PRP = 16;
    return s;
}

// A READ_STATISTICS request as the daemon received it.
NmMsg statsRequest()
{
    NmMsg m;
    // The counter is set before the request is built because it goes into the sequence number:
    // source 3 and counter 5 give the 3005 expected below. Setting it on each call gives every
    // request the same number.
    A::setCounter(5);
    m.msgReadStatistics(3, "U1", 10001, "1", "g", "p");
    // Differs from REPLY, so the header check can tell that the answer changed it.
    m.setDestinationState(SENT);
    return m;
}

// An answer is made from the request in place: the command and the state change, while subcommand,
// sequence, source and destination stay as they were, so the sender can match the two.
void expectAnswerHeader(const NmMsg& m, eNmMsgCommand cmd)
{
    EXPECT_EQ(m.getCommand(), cmd);
    EXPECT_EQ(m.getDestinationState(), REPLY);
    EXPECT_EQ(m.getSubCommand(), READ_STATISTICS);
    EXPECT_EQ(m.getSequence(), 3005);
    EXPECT_EQ(m.getSourceId(), 3);
    EXPECT_EQ(m.getDestination(), 10001);
}

// Counters are printed as 8 hex digits, except PTDA and PRDA, which take 16. The blank after the
// last value separates it from the quoted reset time that the cases append.
const std::string STATS_1_16 =
    "SEC 0x00000001 LERC 0x00000002 LDC 0x00000003 PRE 0x00000004 PRPE 0x00000005 "
    "PRSRE 0x00000006 PTD 0x00000007 PTCE 0x00000008 PRCE 0x00000009 LLIE 0x0000000a "
    "EBOE 0x0000000b VL15D 0x0000000c PTDA 0x000000000000000d PRDA 0x000000000000000e "
    "PTP 0x0000000f PRP 0x00000010 ";

// Plants a payload of n bytes in a buffer that holds 0x7F bytes beyond its
// end, so that a reader that strayed past the end would see non-zero values.
void plant(NmMsg& m, const std::string& bytes)
{
    // Shrinking a std::string keeps its storage, so the 0x7F filler stays behind the terminator
    // that resize writes. This works for payloads shorter than 64 bytes. The stored count is then
    // set to the real size; tests that need a mismatch change it afterwards.
    std::string& p = A::payloadRef(m);
    p.assign(64, '\x7f');
    p.replace(0, bytes.size(), bytes);
    p.resize(bytes.size());
    A::setPayloadBytesMember(m, static_cast<int32_t>(bytes.size()));
}

} // namespace

TEST(NmMsgAnswers, ResetAndDiagnosticsAnswers)
{
    NmMsg m = statsRequest();
    m.setResetStats();
    expectAnswerHeader(m, DEV_REPLY);
    EXPECT_EQ(m.getPayload(), std::string(4, '\0'));

    m = statsRequest();
    m.setDiagMode(1);
    expectAnswerHeader(m, DEV_REPLY);
    // A zero result word, then the mode in a single byte. The length is given explicitly because
    // the text starts with zeros.
    EXPECT_EQ(m.getPayload(), std::string("\0\0\0\0\x01", 5));

    m = statsRequest();
    m.setDiagMode(0xFF);
    // The highest mode still takes one byte, so it is not widened to a word or sign-extended.
    EXPECT_EQ(m.getPayload(), std::string("\0\0\0\0\xFF", 5));
}

TEST(NmMsgAnswers, StatisticsAnswerText)
{
    // The reset time is printed as local time, so the expected "00:00:10" holds only with the zone
    // fixed.
    qorntest::ScopedTimeZone utc;
    struct Case {
        const char* what;
        read_statistics_results stats;
        time_t reset;
        std::string text;
    } cases[] = {
        {"no reset", oneToSixteen(), 0, STATS_1_16 + "\"No Reset Done\""},
        {"reset at 10 s", oneToSixteen(), 10, STATS_1_16 + "\"Thu Jan  1 00:00:10 1970\""},
        {"widest values", [] {
             // Values with the top bit set or all digits in use show that the 32-bit counters are
             // printed unsigned and the 64-bit ones are not cut to their low half.
             read_statistics_results s = oneToSixteen();
             s.SEC = 0xFFFFFFFFu;
             s.PTDA = 0x123456789ABCDEF0ull;
             s.PRDA = 0xFFFFFFFFFFFFFFFFull;
             s.PRP = 0x80000000u;
             return s;
         }(),
         0,
         "SEC 0xffffffff LERC 0x00000002 LDC 0x00000003 PRE 0x00000004 PRPE 0x00000005 "
         "PRSRE 0x00000006 PTD 0x00000007 PTCE 0x00000008 PRCE 0x00000009 LLIE 0x0000000a "
         "EBOE 0x0000000b VL15D 0x0000000c PTDA 0x123456789abcdef0 PRDA 0xffffffffffffffff "
         "PTP 0x0000000f PRP 0x80000000 \"No Reset Done\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NmMsg m = statsRequest();
        m.setStats(10001, c.stats, c.reset);
        expectAnswerHeader(m, DEV_REPLY);
        const std::string p = m.getPayload();
        // The answer starts with a zero result word and the device id: 10001 is 0x2711, written as
        // 11 27 00 00. The text begins at offset 8.
        EXPECT_EQ(p.substr(0, 8), std::string("\0\0\0\0\x11\x27\0\0", 8));
        EXPECT_EQ(p.substr(8), c.text);
        EXPECT_EQ(p.find('\0', 8), std::string::npos) << "no zero byte after the text";
        EXPECT_EQ(m.getPayloadBytes(), static_cast<int>(p.size()));

        // The reader hands back the text byte for byte.
        int dev = 0;
        // No terminator goes out, so the reader must take the end of the payload as the end of the
        // text.
        std::string text;
        m.getStats(dev, text);
        EXPECT_EQ(dev, 10001);
        EXPECT_EQ(text, c.text);
    }
}

TEST(NmMsgAnswers, DeviceIdAnswerAndItsReader)
{
    // The literals are split because "\0" directly followed by the digit 3 would be read as one
    // octal escape. With their zeros, the four texts take 9 + 2 + 11 + 19 = 41 bytes.
    const std::string texts("U1-P1-T3\0" "3\0" "0x0200bb03\0" "0xfe80000000000000\0", 41);
    NmMsg m = statsRequest();
    m.setDeviceId(10000, texts);
    // Unlike the statistics and diagnostics answers, which are DEV_REPLY, this one is an
    // APPL_REPLY.
    EXPECT_EQ(m.getCommand(), APPL_REPLY);
    EXPECT_EQ(m.getDestinationState(), REPLY);
    EXPECT_EQ(m.getPayload(), std::string("\0\0\0\0\x10\x27\0\0", 8) + texts);

    std::string loc = "old", port = "old", guid = "old", prefix = "old";
    EXPECT_EQ(m.getDeviceId(loc, port, guid, prefix), 10000);
    EXPECT_EQ(loc, "U1-P1-T3");
    EXPECT_EQ(port, "3");
    EXPECT_EQ(guid, "0x0200bb03");
    EXPECT_EQ(prefix, "0xfe80000000000000");

    // An answer that ends after the id: the id, and four empty texts.
    m.setDeviceId(10000, "");
    // Filled with old values again, so that empty results prove that the reader cleared the texts
    // rather than skipped them.
    loc = port = guid = prefix = "old";
    EXPECT_EQ(m.getDeviceId(loc, port, guid, prefix), 10000);
    EXPECT_EQ(loc + port + guid + prefix, "");

    // Not found: result and id both -1.
    m.setDeviceId(-1, "");
    // Exactly eight bytes although the message held an earlier answer, so setDeviceId replaces the
    // payload instead of adding to it.
    EXPECT_EQ(m.getPayload(), std::string(8, '\xFF'));
    int rc = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m.isZero(rc));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NmMsg::isZero: rc= -1\n");
    EXPECT_EQ(rc, -1);
}

TEST(NmMsgReaders, ClientTypeNeedsExactlyFourBytes)
{
    // Four bytes are read as a number, lowest first, and passed on even when no name exists for
    // it, as with 0x63 = 99. A payload that is a multiple of four bytes long is still refused
    // unless it is exactly four.
    struct Case {
        std::string payload;
        eNmMsgPlugInType want;
    } cases[] = {
        {"", QORN_UNDEFINED},
        {std::string("\x07\0\0", 3), QORN_UNDEFINED},
        {std::string("\x07\0\0\0\0", 5), QORN_UNDEFINED},
        {std::string("\x07\0\0\0\x07\0\0\0", 8), QORN_UNDEFINED},
        {std::string("\x07\0\0\0", 4), QORN_TOPO},
        {std::string("\x02\0\0\0", 4), QORN_SMD},
        {std::string("\x63\0\0\0", 4), static_cast<eNmMsgPlugInType>(99)},
        {"\xFF\xFF\xFF\xFF", static_cast<eNmMsgPlugInType>(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("payload of " + std::to_string(c.payload.size()) + " bytes");
        NmMsg m;
        plant(m, c.payload);
        EXPECT_EQ(m.getClientType(), c.want);
    }

    NmMsg built;
    built.msgRegister(QORN_EIO);
    EXPECT_EQ(built.getClientType(), QORN_EIO);

    // The count and the bytes present must agree: four bytes added after the
    // count was set to 0, or a count of 4 over three bytes, are no type.
    NmMsg lagging;
    // addPayload leaves the stored count alone, so a new message keeps 0 while it holds four
    // bytes.
    lagging.addPayload(std::string("\x07\0\0\0", 4));
    EXPECT_EQ(lagging.getClientType(), QORN_UNDEFINED);
    NmMsg overstated;
    plant(overstated, std::string("\x07\0\0", 3));
    // Has to follow plant, which sets the count to the true size of 3.
    A::setPayloadBytesMember(overstated, 4);
    EXPECT_EQ(overstated.getClientType(), QORN_UNDEFINED);
}

TEST(NmMsgReaders, PortTextsFromRequests)
{
    // A zero byte or the end of the payload ends a text, texts that are not there come out empty,
    // and whatever follows the fourth is ignored. None of this is reported as an error: the
    // readers return 0 in every case.
    struct Case {
        const char* what;
        std::string payload;
        const char* loc;
        const char* port;
        const char* guid;
        const char* prefix;
    } cases[] = {
        {"four texts", std::string("U1\0" "2\0" "g\0" "p\0", 8), "U1", "2", "g", "p"},
        {"no terminator at all", "U1-P1", "U1-P1", "", "", ""},
        {"last text unterminated", std::string("U1\0" "2\0" "g\0" "px", 9), "U1", "2", "g", "px"},
        {"two texts", std::string("U1\0" "2", 4), "U1", "2", "", ""},
        {"empty payload", "", "", "", "", ""},
        {"only zero bytes", std::string(4, '\0'), "", "", "", ""},
        {"extra text ignored", std::string("a\0b\0c\0d\0e\0", 10), "a", "b", "c", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NmMsg m;
        plant(m, c.payload);
        // Non-empty starting values reveal an output that the reader forgot to set.
        std::string loc = "old", port = "old", guid = "old", prefix = "old";
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.getStatsInfo(loc, port, guid, prefix), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(loc, c.loc);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(guid, c.guid);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(out, std::string("NmMsg::getStatsInfo: loc=") + c.loc + " port=" + c.port +
                            " guid=" + c.guid + " subnet=" + c.prefix + "\n");

        // The same texts behind a mode byte, as in SET_DIAGNOSTICS_MODE.
        NmMsg d;
        // Puts one byte in front, so the texts begin at offset 1. With the empty payload just the
        // mode is left.
        plant(d, "\x80" + c.payload);
        unsigned char mode = 0;
        loc = port = guid = prefix = "old";
        testing::internal::CaptureStdout();
        EXPECT_EQ(d.getSetDiagInfo(mode, loc, port, guid, prefix), 0);
        out = testing::internal::GetCapturedStdout();
        // The top bit is set, so this and the "mode=128" in the printed line show that the byte is
        // handled as unsigned.
        EXPECT_EQ(mode, 0x80);
        EXPECT_EQ(loc, c.loc);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(out, std::string("NmMsg::getSetDiagInfo: mode=128 loc=") + c.loc + " port=" +
                            c.port + " guid=" + c.guid + " subnet=" + c.prefix + "\n");
    }
}

TEST(NmMsgReaders, BuiltRequestsReadBack)
{
    NmMsg m;
    m.msgSetDiagnosticsMode(3, "U1-P1-T2", 10001, "2", "0x1a2b", "0xfe80", 1);
    // Differs from the mode in the request, so the 1 checked below must have come from the reader.
    unsigned char mode = 9;
    std::string loc, port, guid, prefix;
    testing::internal::CaptureStdout();
    m.getSetDiagInfo(mode, loc, port, guid, prefix);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(loc, "U1-P1-T2");
    EXPECT_EQ(port, "2");
    EXPECT_EQ(guid, "0x1a2b");
    EXPECT_EQ(prefix, "0xfe80");

    // The same message is built anew. This request has no mode byte, so getStatsInfo finds the
    // location at offset 0, and nothing of the previous payload may remain.
    m.msgGetDiagnosticsMode(3, "U1-P1-T2", 10001, "2", "0x1a2b", "0xfe80");
    testing::internal::CaptureStdout();
    m.getStatsInfo(loc, port, guid, prefix);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loc + "|" + port + "|" + guid + "|" + prefix, "U1-P1-T2|2|0x1a2b|0xfe80");

    // An empty diagnostics payload: mode 0, empty texts.
    NmMsg e;
    mode = 9;
    loc = "old";
    testing::internal::CaptureStdout();
    e.getSetDiagInfo(mode, loc, port, guid, prefix);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(loc, "");
}

TEST(NmMsgReaders, ShortAnswersReadAsZeroAndEmpty)
{
    // Payloads of 0 to 7 bytes hold no device id; below 4 they hold no result.
    const std::string full("\x05\0\0\0\x11\x27\0\0", 8);
    // At 6 bytes the id's 11 27 is already there and would read as 10001 if the gap were filled
    // with zeros, yet the readers must give 0 until all eight bytes are present.
    for (size_t n = 0; n <= 8; ++n) {
        SCOPED_TRACE("payload of " + std::to_string(n) + " bytes");
        NmMsg m;
        plant(m, full.substr(0, n));

        std::string loc = "old", port = "old", guid = "old", prefix = "old";
        EXPECT_EQ(m.getDeviceId(loc, port, guid, prefix), n == 8 ? 10001 : 0);
        EXPECT_EQ(loc + port + guid + prefix, "");

        int dev = -5;
        std::string text = "old";
        m.getStats(dev, text);
        EXPECT_EQ(dev, n == 8 ? 10001 : 0);
        EXPECT_EQ(text, "");

        int rc = -5;
        testing::internal::CaptureStdout();
        bool zero = m.isZero(rc);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, n >= 4 ? 5 : 0);
        // A payload too short for a result reads as 0, so isZero returns true for it. From the
        // return value alone, a caller cannot tell that from a real zero result.
        EXPECT_EQ(zero, n < 4);
        EXPECT_EQ(out, std::string("NmMsg::isZero: rc= ") + (n >= 4 ? "5" : "0") + "\n");
    }
}

TEST(NmMsgReaders, ReadersFollowTheRealPayloadNotTheStoredCount)
{
    // A locally built answer whose stored count lags: the readers see the
    // bytes that are there.
    NmMsg m;
    // Four bytes of result, four of id and the three of "SEC" make 11. Here the count of 0 is
    // disregarded, whereas getClientType refuses a message whose count and bytes disagree.
    m.addPayload(std::string("\0\0\0\0\x11\x27\0\0" "SEC", 11));
    A::setPayloadBytesMember(m, 0);
    int dev = 0;
    std::string text;
    m.getStats(dev, text);
    EXPECT_EQ(dev, 10001);
    EXPECT_EQ(text, "SEC");

    // And a stored count larger than the payload does not lead them past it.
    NmMsg big;
    plant(big, std::string("\0\0\0\0\x11\x27", 6));
    A::setPayloadBytesMember(big, 1000);
    std::string loc, port, guid, prefix;
    // Six bytes end in the middle of the id. Trusting the count of 1000 would make the reader take
    // filler bytes for the rest of it.
    EXPECT_EQ(big.getDeviceId(loc, port, guid, prefix), 0);
    // dev and text still hold 10001 and "SEC" from the first message, so the values below show
    // that they were overwritten.
    big.getStats(dev, text);
    EXPECT_EQ(dev, 0);
    EXPECT_EQ(text, "");
}
