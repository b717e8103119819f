// The test tool's printing of what it receives: the header and payload
// dumps, every decoder row, DCA notices and their acknowledgement, the
// vport-list connection, and payloads whose counts, offsets, sizes and texts
// run past their end. Replies are hand-written frames (replies.hex) sent
// through socket pairs; what is printed is compared with golden files.

#include "gorr_test_util.h"

#include "GorrDump.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace {

using gorrtest::decodedPart;
using gorrtest::goldenTable;
using gorrtest::hex;
using gorrtest::replyTable;
using gorrtest::ReplyRig;

const std::map<std::string, std::string>& replies()
{
    static const std::map<std::string, std::string> table = replyTable();
    return table;
}

std::string reply(const std::string& name)
{
    const auto it = replies().find(name);
    if (it == replies().end()) {
        ADD_FAILURE() << "no reply named " << name;
        return std::string();
    }
    return it->second;
}

std::string withByte(std::string frame, size_t payload_offset, unsigned char value)
{
    frame[30 + payload_offset] = static_cast<char>(value);
    return frame;
}

TEST(GorrReply, HeaderAndPayloadDumpsMatchTheGolden)
{
    const auto golden = goldenTable("dumps.golden");
    ASSERT_FALSE(golden.empty());
    for (const auto& g : golden) {
        SCOPED_TRACE(g.first);
        ReplyRig rig;
        EXPECT_EQ(rig.printed(reply(g.first)), g.second);
    }
}

TEST(GorrReply, EveryDecoderRowMatchesTheGolden)
{
    const auto golden = goldenTable("replies.golden");
    for (const auto& f : replies()) {
        SCOPED_TRACE(f.first);
        const auto g = golden.find(f.first);
        ASSERT_NE(g, golden.end()) << "no golden lines";
        ReplyRig rig;
        const std::string out = rig.printed(f.second);
        EXPECT_EQ(decodedPart(out), g->second);
        // Every message is printed in full whatever its row.
        EXPECT_EQ(out.compare(0, 16, "DECODE HEADER : "), 0);
        EXPECT_EQ(out.substr(out.size() - 8), " usec\n\n\n");
    }
    EXPECT_EQ(golden.size(), replies().size()) << "a golden entry without its reply";
}

TEST(GorrReply, EveryVportListResponsePrintsTheWordList)
{
    const std::string golden = goldenTable("replies.golden").at("vport list");
    for (unsigned char minor : {0x12, 0x15, 0x18, 0x1B, 0x21, 0x2A, 0x2D, 0x36}) {
        SCOPED_TRACE(static_cast<int>(minor));
        std::string frame = reply("vport list");
        frame[5] = static_cast<char>(minor);
        ReplyRig rig;
        EXPECT_EQ(decodedPart(rig.printed(frame)), golden);
    }
    // Minors of the same major that are no vport list: only the dumps.
    for (unsigned char minor : {0x13, 0x16, 0x24, 0x30}) {
        std::string frame = reply("vport list");
        frame[5] = static_cast<char>(minor);
        ReplyRig rig;
        EXPECT_EQ(decodedPart(rig.printed(frame)), "") << static_cast<int>(minor);
    }
}

TEST(GorrReply, TripTimeIsSignedMicrosecondsFromTheLastRequest)
{
    struct Case {
        timeval out;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{1700000000, 0}, "TRIP TIME     : 500 usec\n"},
        {{1699999998, 999999}, "TRIP TIME     : 1000501 usec\n"},
        {{1700000001, 250500}, "TRIP TIME     : -1250000 usec\n"},  // a request written after the reply
        {{0, 0}, "TRIP TIME     : 1700000000000500 usec\n"},       // no request yet
    };
    for (const Case& c : cases) {
        ReplyRig rig;
        rig.t.out_timestamp = c.out;
        const std::string out = rig.printed(reply("switch added"));
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST(GorrReply, DcaNoticeTypesAndForms)
{
    struct Case {
        unsigned char type;
        const char* name;
    };
    const std::vector<Case> types = {{'A', "SWITCH CHIP ATTENTION"}, {'L', "SWITCH LINK UP"},
                                     {'M', "MASTER DCA ACTIVATED"},  {'P', "POWER ON COMPLETE"},
                                     {'R', "RISER CARD PLUG/UNPLUG"}, {'Q', "UNKNOWN ASYNC TYPE"}};
    for (const Case& c : types) {
        SCOPED_TRACE(c.name);
        ReplyRig rig;
        EXPECT_EQ(decodedPart(rig.printed(withByte(reply("dca older"), 2, c.type))),
                  std::string("DCA ASYNC     : ") + c.name + "\nASYNC PAYLOAD : deadbeef 01020304 \n");
        EXPECT_EQ(decodedPart(rig.printed(withByte(reply("dca newer"), 30, c.type))),
                  std::string("DCA ASYNC     : ") + c.name + "\nASYNC PAYLOAD : cafebabe \n");
    }

    // Data of 40 bytes: a continuation after the 36th. A notice without data
    // still has its two lines.
    std::string long_notice = reply("dca older");
    long_notice += std::string(32, '\x11');
    long_notice[6] = static_cast<char>(long_notice.size() - 30);
    ReplyRig rig;
    EXPECT_EQ(decodedPart(rig.printed(long_notice)),
              "DCA ASYNC     : SWITCH CHIP ATTENTION\nASYNC PAYLOAD : deadbeef 01020304 11111111 11111111 "
              "11111111 11111111 11111111 11111111 11111111 \n                11111111 \n");
    std::string bare = reply("dca older").substr(0, 46);
    bare[6] = 16;
    EXPECT_EQ(decodedPart(rig.printed(bare)), "DCA ASYNC     : SWITCH CHIP ATTENTION\nASYNC PAYLOAD : \n");
    // The newer form's data ends before its pad; a pad that leaves no room,
    // or a shorter notice, is no DCA notice.
    EXPECT_EQ(decodedPart(rig.printed(withByte(reply("dca newer"), 15, 8))),
              "DCA ASYNC     : SWITCH LINK UP\nASYNC PAYLOAD : \n");
    EXPECT_EQ(decodedPart(rig.printed(withByte(reply("dca newer"), 15, 9))), "");
}

// The acknowledgement the tool writes for a notice (the newer form, as no
// vport is an older server's): header 0x50/0x73 of length 43, a TeskHeader
// of target 0x1A and opcode 0x8010, then the 19-byte record.
std::string ackBytes(uint32_t vport, uint8_t cage, uint8_t seq_high, uint8_t seq_low)
{
    std::string b = {'\xAB', '\xAB', '\xAB', '\xAB', '\x50', '\x73', 43, 0};
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<char>(vport >> (8 * i)));
    b += std::string(18, '\0');
    const unsigned char tesk[24] = {0xDE, 0xCA, 0xFF, 0x00, 0, 0, 0, 43, 0, 0, 0, 0, 0x00, 0x1A, 0x08, 0, 0, 0, 0, 0,
                                    0x80, 0x10, 0, 0};
    b.append(reinterpret_cast<const char*>(tesk), sizeof tesk);
    const unsigned char rec[19] = {0x71, 0, 0, 0, cage, 0, 0, 2, 0x41, 0, 0, 1, 0, 0, 0, 0, 0, seq_high, seq_low};
    b.append(reinterpret_cast<const char*>(rec), sizeof rec);
    return b;
}

TEST(GorrReply, DecodedDcaNoticesAreAcknowledgedWhileAutoAckIsOn)
{
    ReplyRig rig;
    rig.printed(reply("dca older"));
    EXPECT_EQ(rig.cmd.drain(), "") << "automatic acknowledgement is off";

    // Switched on twice it stays on, and switching sends nothing.
    rig.t.autoAckDcaAsyncs();
    rig.t.autoAckDcaAsyncs();
    EXPECT_EQ(rig.cmd.drain(), "");
    rig.t.out_timestamp = timeval{1700000000, 100};
    struct Case {
        std::string frame;
        std::string ack;  // empty: none
    };
    const std::vector<Case> cases = {
        {reply("dca older"), ackBytes(0x201, 3, 0x12, 0x34)},
        {reply("dca newer"), ackBytes(0x201, 5, 0x56, 0x78)},
        {withByte(reply("dca newer"), 30, 'Q'), ackBytes(0x201, 5, 0x56, 0x78)},  // any type
        {reply("dca newer short"), ""},
        {reply("dca older other command"), ""},
        {reply("hostile dca newer pad"), ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string out = rig.printed(cases[i].frame);
        EXPECT_EQ(hex(rig.cmd.drain()), hex(cases[i].ack));
        // The acknowledgement is no request: the trip time still counts from
        // the last one.
        EXPECT_NE(out.find("TRIP TIME     : 400 usec\n"), std::string::npos) << out;
        EXPECT_EQ(rig.t.out_timestamp.tv_usec, 100);
    }
    EXPECT_EQ(rig.vp.drain(), "") << "nothing is written to the vport-list connection";
}

TEST(GorrReply, VportListConnectionKeepsTheOlderModelList)
{
    ReplyRig rig;
    struct Step {
        const char* reply;
        std::list<uint32_t> list;
        const char* printed;
    };
    const std::vector<Step> steps = {
        {"vp global bpas", {0x201, 0x202, 0x203}, ""},  // whole words only
        {"vp csp up", {0x201, 0x202, 0x203, 0x302}, ""},
        {"vp csp up", {0x201, 0x202, 0x203, 0x302, 0x302}, ""},
        {"vp bpa up", {0x201, 0x202, 0x203, 0x302, 0x302, 0x301}, ""},
        {"vp csp down", {0x201, 0x202, 0x203, 0x301}, ""},  // every copy goes
        {"vp csp down", {0x201, 0x202, 0x203, 0x301}, ""},
        {"vp global bpas failure", {0x201, 0x202, 0x203, 0x301}, "Query Fennow Vports request failed.\n"},
        {"vp global csps failure", {0x201, 0x202, 0x203, 0x301}, "Query Fennow Vports request failed.\n"},
        {"vp register mask failure", {0x201, 0x202, 0x203, 0x301}, "Register Mask request failed.\n"},
        {"dca older", {0x201, 0x202, 0x203, 0x301}, ""},
        {"csp scom", {0x201, 0x202, 0x203, 0x301}, ""},
        {"vp global csps", {0x101, 0x102}, ""},  // replaces the list
        {"vp bpa down", {0x101, 0x102}, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.reply);
        const PackageResult r = rig.vportList(reply(s.reply));
        ASSERT_EQ(r.messages, 1);
        EXPECT_EQ(rig.print(1, true), s.printed);
        EXPECT_EQ(rig.t.vport_list_fennow, s.list);
        EXPECT_TRUE(rig.t.in_queue.empty());
    }
}

TEST(GorrReply, ParsersWithNothingQueuedDoNothing)
{
    ReplyRig rig;
    EXPECT_EQ(rig.print(1, false), "");
    EXPECT_EQ(rig.print(1, true), "");
    const VoskMessage m = rig.t.getResponse();
    EXPECT_EQ(m.payload_len, 0);
    EXPECT_EQ(m.header_len, 0);
}

// Under AddressSanitizer the bytes of a queued message beyond its length are
// poisoned, so each of these also proves that nothing is read past the end.
TEST(GorrReply, HostilePayloadsEndWhereTheyEnd)
{
    const auto golden = goldenTable("replies.golden");
    const std::vector<std::string> hostile = {
        "hostile scom count",        "hostile topology offset", "hostile topology count",
        "hostile topology location size", "hostile topology texts",
        "hostile jtag mask ff",      "hostile csp close short", "hostile scratch pad short",
        "hostile frame cage short",  "csp scom echo",
    };
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        ReplyRig rig;
        const std::string decoded = decodedPart(rig.printed(reply(name)));
        EXPECT_EQ(decoded, golden.at(name));
        const std::string last = "PAYLOAD END   : record truncated\n";
        ASSERT_GE(decoded.size(), last.size());
        EXPECT_EQ(decoded.substr(decoded.size() - last.size()), last);
    }
    // A topology walk goes by its count while each record lies in the
    // payload, even one that does not move on (size 0); a size that takes
    // the offset past 16 bits ends it with a line that says so.
    for (const char* name : {"hostile topology size zero", "topology size zero fifty"}) {
        ReplyRig rig;
        const std::string decoded = decodedPart(rig.printed(reply(name)));
        EXPECT_EQ(decoded, golden.at(name)) << name;
        EXPECT_EQ(decoded.find("PAYLOAD END"), std::string::npos) << name;
    }
    {
        ReplyRig rig;
        const std::string decoded = decodedPart(rig.printed(reply("hostile topology size wraps")));
        const std::string last = "PAYLOAD END   : record size wraps the offset\n";
        ASSERT_GE(decoded.size(), last.size());
        EXPECT_EQ(decoded.substr(decoded.size() - last.size()), last);
    }
    // Rows whose tested bytes are missing print only the dumps; texts and
    // word lists stop at the end without a truncation line.
    for (const char* name :
         {"hostile csp short", "hostile tesk short", "hostile prk bpa short", "hostile bpa jtag short",
          "hostile dca newer pad", "hostile words", "hostile cage text"}) {
        ReplyRig rig;
        EXPECT_EQ(decodedPart(rig.printed(reply(name))), golden.at(name)) << name;
    }
}

TEST(GorrReply, DumpOperationsPrintToStandardOutput)
{
    // Exact heap copies: a read past the end faults under AddressSanitizer.
    const std::string topo = reply("tesk topology").substr(30 + 24 + 4);
    std::vector<unsigned char> rec(topo.begin(), topo.end());
    rec.resize(49);
    rec.shrink_to_fit();
    testing::internal::CaptureStdout();
    EXPECT_EQ(GorrTest::dumpAdapterTopologyStateInfoRecord(rec.data(), rec.size()), 0x31);
    rec.resize(30);
    rec.shrink_to_fit();
    EXPECT_EQ(GorrTest::dumpAdapterTopologyStateInfoRecord(rec.data(), rec.size()), 0) << "cut short";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("RECORD SIZE   : 0031\n"), 0u);
    EXPECT_NE(out.find("GROUP LOC CODE: G1\n\nRECORD SIZE   : 0031\n"), std::string::npos);
    const std::string end = "LOC CODE      : U1234.AB1.\nPAYLOAD END   : record truncated\n";
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end);

    std::vector<unsigned char> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    testing::internal::CaptureStdout();
    GorrTest::dumpBytes(bytes.data(), 0);
    GorrTest::dumpBytes(bytes.data(), 40);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f 20212223 \n"
              "                24252627 \n");

    const std::string scom = reply("csp scom").substr(30 + 44);
    std::vector<unsigned char> r(scom.begin(), scom.end());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(GorrTest::dumpDavScomData(r.data(), r.size(), 12345));
    EXPECT_FALSE(GorrTest::dumpScomDataRecord(r.data(), 20, "TITLE         : "));
    const std::string s = testing::internal::GetCapturedStdout();
    EXPECT_NE(s.find("CHIP ID       : 00000002 \n"), std::string::npos) << s;
    EXPECT_NE(s.find("TITLE         : 00000002 \nSCOM ADDRESS  : 00001000 \nRESERVED      : 00000000 \n"
                     "PAYLOAD END   : record truncated\n"),
              std::string::npos)
        << s;
}

} // namespace
