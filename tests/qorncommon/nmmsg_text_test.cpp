// Name tables, the one-line header text, the packet dump (trace file and
// standard output), the payload trace and the time stamp.

#include "nmmsg_test_access.h"

#include "NmMsg.h"
#include "NmTrace.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using A = NmMsgTestAccess;

namespace {

// getline drops the line ends, and a final newline adds no empty entry: "a\nb\n" gives two
// strings, and an empty text gives none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream is(text);
    std::string l;
    while (std::getline(is, l))
        out.push_back(l);
    return out;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    // The sizes are compared first, because s.size() - tail.size() would wrap round to a huge
    // position if tail were the longer one.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The index of the first line that ends with tail, or -1.
int findLineEndingWith(const std::vector<std::string>& ls, const std::string& tail)
{
    for (size_t i = 0; i < ls.size(); ++i)
        if (endsWith(ls[i], tail))
            return static_cast<int>(i);
    return -1;
}

// Puts two arbitrary numbers into the command and sub-command words, including ones that no
// enumerator has. The message encodes its own header first, so the remaining words come from the
// message itself rather than being zeros.
void setHeader(NmMsg& m, int32_t cmd, int32_t scmd)
{
    unsigned char img[NmMsg::HEADER_BYTES] = {};
    m.encodeHeader(img);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 99 becomes 63 00 00 00. The cast to uint32_t comes before the shift,
        // so -1 gives four ff bytes without a negative value being shifted.
        img[i] = static_cast<unsigned char>(static_cast<uint32_t>(cmd) >> (8 * i));
        img[4 + i] = static_cast<unsigned char>(static_cast<uint32_t>(scmd) >> (8 * i));
    }
    m.decodeHeader(img);
}

} // namespace

TEST(NmMsgText, CommandAndSubCommandNames)
{
    // One number is looked up in both tables, which end at different places: 11 is NM_CMD_MAX but
    // still the sub-command IO_ADMIN, and the sub-command names run on to 38. Numbers past the end
    // and negative ones must give the INVALID text instead of indexing outside the array.
    struct Case {
        int32_t value;
        const char* cmd_name;
        const char* scmd_name;
    } cases[] = {
        {0, "NM_CMD_MIN", "NM_SUB_CMD_MIN"},
        {2, "NEW_PLUGIN", "REGISTER"},
        {8, "NM_ASYNC", "QUERY_KELMS"},
        {10, "APPL_CMD", "IO_DIAGNOSE"},
        {11, "NM_CMD_MAX", "IO_ADMIN"},
        {12, "INVALID_COMMAND", "IO_IDENTIFY"},
        {16, "INVALID_COMMAND", "IO_CHANGE_SM_PRIORTY"},
        {37, "INVALID_COMMAND", "REEXPLORE_DEVICES"},
        {38, "INVALID_COMMAND", "NM_SUB_CMD_MAX"},
        {39, "INVALID_COMMAND", "INVALID_SUB_COMMAND"},
        {-1, "INVALID_COMMAND", "INVALID_SUB_COMMAND"},
        {INT32_MIN, "INVALID_COMMAND", "INVALID_SUB_COMMAND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        NmMsg m;
        setHeader(m, c.value, c.value);
        EXPECT_STREQ(m.getCommandStr(), c.cmd_name);
        EXPECT_STREQ(m.getSubCommandStr(), c.scmd_name);
    }
    // The tables can also be indexed directly with an enumerator; this pins two entries to their
    // positions.
    EXPECT_STREQ(NM_MSG_COMMAND_STRINGS[DEV_ASYNC], "DEV_ASYNC");
    EXPECT_STREQ(NM_MSG_SUB_COMMAND_STRINGS[IO_GET_PRODUCTNAME_SERIAL], "IO_GET_PRODUCTNAME_SERIAL");
}

TEST(NmMsgText, HeaderFieldsLine)
{
    NmMsg m;
    // msgRegister takes its sequence number from this counter, hence seq=1 in the line below.
    A::setCounter(1);
    m.msgRegister(QORN_TOPO);
    EXPECT_EQ(m.getHeaderFieldsStr(), "cmd=2 NEW_PLUGIN scmd=2 REGISTER seq=1 src=0 dest=0 dstate=1");

    // Numbers in decimal, negatives and unknown values included.
    setHeader(m, -1, 99);
    m.setSequence(-2);
    m.setSourceId(10003);
    m.setDestination(-1);
    m.setDestinationState(DEV_TIMED_REPLIED);
    EXPECT_EQ(m.getHeaderFieldsStr(),
              "cmd=-1 INVALID_COMMAND scmd=99 INVALID_SUB_COMMAND seq=-2 src=10003 dest=-1 "
              "dstate=11");
}

TEST(NmMsgText, DumpPacketTracesAndPrints)
{
    qorntest::ScratchRoot root;
    const std::string file = root.at("/var/ufra/qorn/NmTrace.Test");
    NmTrace tr(file);
    NmMsg m("TESTAPP", &tr);
    A::setCounter(5);
    m.msgRegister(QORN_TOPO);

    testing::internal::CaptureStdout();
    m.dumpPacket("T");
    // Standard output and the trace file word the same header differently: seq=5 here is
    // hexadecimal without a prefix, while the trace line has seq=0x5, and dest-state is called
    // state there. The payload is the word QORN_TOPO (7), lowest byte first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "NmMsg::dumpPacket(T): cmd=2, subcmd=2, seq=5, srcid=0, dest=0, dest-state=1, "
              "expect-sub-cmds=0, payload-bytes=4, payload=0x 07 00 00 00 \n");

    std::vector<std::string> ls = lines(qorntest::readFile(file));
    int at = findLineEndingWith(
        ls, "T: cmd=2, subcmd=2, seq=0x5, srcid=0, dest=0, state=1, expect-sub-cmds=0.");
    ASSERT_GE(at, 0) << qorntest::readFile(file);
    EXPECT_NE(ls[at].find(" TESTAPP dumpPacket NmMsg.cpp:"), std::string::npos) << ls[at];
    // The lines read below, at + 1 and at + 2, exist only if there are at least at + 3 lines.
    ASSERT_GE(ls.size(), static_cast<size_t>(at + 3));
    EXPECT_NE(ls[at + 1].find(" Dumping 4 bytes, starting at addr 0x"), std::string::npos)
        << ls[at + 1];
    EXPECT_NE(ls[at + 2].find("(00000-00003)  07000000"), std::string::npos) << ls[at + 2];
}

TEST(NmMsgText, DumpPacketPrintsEveryByteValueAsTwoDigits)
{
    // Every byte value, twice over, against the C library's "%02x ".
    std::string payload;
    std::string want;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b) {
            payload += static_cast<char>(b);
            // Two digits, a blank and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x ", b);
            want += hex;
        }
    NmMsg m;
    m.addPayload(payload);
    testing::internal::CaptureStdout();
    m.dumpPacket("all");
    const std::string got = testing::internal::GetCapturedStdout();
    const std::string head = ", payload=0x ";
    const size_t at = got.find(head);
    ASSERT_NE(at, std::string::npos) << got;
    // The comparison runs to the end of the output, so all 512 bytes have to be printed; a
    // shortened dump or extra text would fail.
    EXPECT_EQ(got.substr(at + head.size()), want + "\n");
}

TEST(NmMsgText, DumpPacketTakesTheTitleAndPayloadAsData)
{
    qorntest::ScratchRoot root;
    const std::string file = root.at("/var/ufra/qorn/NmTrace.Test");
    NmTrace tr(file);
    NmMsg m("TESTAPP", &tr);
    // Negative and large header values print as the unsigned bits of the word,
    // payload bytes of 0x80 and above as two digits.
    m.setSequence(-1);
    m.setSourceId(10003);
    m.setDestination(10001);
    m.expectSubReply(2);
    // The length 5 is passed because the bytes include a zero, at which a plain C string would
    // end.
    m.addPayload(std::string("\x80\xff\0%n", 5)); // the stored count still says 0

    testing::internal::CaptureStdout();
    // The title holds conversion specifiers, which come out unchanged only if the title is not
    // used as a printf format.
    m.dumpPacket("%s%n");
    // Standard output has the ids in hexadecimal as well: 10003 is 2713 and 10001 is 2711, whereas
    // the trace line below keeps them decimal. The count of 5 is the real payload length.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "NmMsg::dumpPacket(%s%n): cmd=1, subcmd=1, seq=ffffffff, srcid=2713, dest=2711, "
              "dest-state=1, expect-sub-cmds=2, payload-bytes=5, payload=0x 80 ff 00 25 6e \n");

    std::vector<std::string> ls = lines(qorntest::readFile(file));
    int at = findLineEndingWith(ls, "%s%n: cmd=1, subcmd=1, seq=0xffffffff, srcid=10003, "
                                    "dest=10001, state=1, expect-sub-cmds=2.");
    ASSERT_GE(at, 0) << qorntest::readFile(file);
    EXPECT_NE(ls[at + 1].find(" Dumping 5 bytes"), std::string::npos) << ls[at + 1];
}

TEST(NmMsgText, DumpPacketWithoutWriterOrPayload)
{
    NmMsg m;
    testing::internal::CaptureStdout();
    m.dumpPacket("empty");
    // With an empty payload the line stops after the count, without the ", payload=0x " part. The
    // ones are the values a default-constructed message starts with.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "NmMsg::dumpPacket(empty): cmd=1, subcmd=1, seq=0, srcid=0, dest=0, dest-state=1, "
              "expect-sub-cmds=0, payload-bytes=0\n");

    // A long title is printed whole.
    const std::string title(600, 'x');
    testing::internal::CaptureStdout();
    m.dumpPacket(title);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(out.rfind("NmMsg::dumpPacket(" + title + "): cmd=1,", 0), 0u);
    EXPECT_TRUE(endsWith(out, "payload-bytes=0\n"));
}

TEST(NmMsgText, TraceDumpsThePayloadUnderTheHeader)
{
    qorntest::ScratchRoot root;
    const std::string file = root.at("/var/ufra/qorn/NmTrace.Test");
    NmTrace tr(file);
    NmMsg m("IOD", &tr);
    A::setCounter(0x1f);
    m.msgGetDeviceId(2, "U1");

    testing::internal::CaptureStdout();
    m.trace();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "trace writes no standard output";
    std::vector<std::string> ls = lines(qorntest::readFile(file));
    // 0x7ef is 2031: the counter 0x1f (31) on top of 2000, for a message with source id 2.
    int at = findLineEndingWith(ls, "cmd=3, subcmd=30, seq=0x7ef, srcid=2, dest=0.");
    ASSERT_GE(at, 0) << qorntest::readFile(file);
    EXPECT_NE(ls[at].find(" IOD trace NmMsg.cpp:"), std::string::npos) << ls[at];
    // The payload is the two characters of "U1", with no terminating zero counted.
    EXPECT_NE(ls[at + 1].find(" Dumping 2 bytes"), std::string::npos) << ls[at + 1];

    // Without a writer nothing happens at all.
    NmMsg quiet;
    testing::internal::CaptureStdout();
    quiet.trace();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(NmMsgText, TimeStampWithoutLeadingZerosOrLineEnd)
{
    const char* tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the string that getenv returned; after
    // this, tz only tells whether TZ was set.
    std::string old = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();

    struct Case {
        time_t secs;
        const char* want;
    } cases[] = {
        {1704164645, "1/2/2024 3:4:5"},      // 2024-01-02 03:04:05
        {1735689599, "12/31/2024 23:59:59"}, // last second of 2024
        {0, "1/1/1970 0:0:0"},
    };
    for (const Case& c : cases) {
        // The microseconds are one short of a full second and must not round the printed time up.
        timeval tv{c.secs, 999999};
        testing::internal::CaptureStdout();
        NmMsg::timeStamp(tv);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
    }

    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // not there before is removed again.
    if (tz)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
