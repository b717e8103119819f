// The test tool's pass-through commands, power-controller commands, DCA
// acknowledgements and bad header, read from the peer end of a socket pair
// that keeps the boundary of each write: every command byte for byte
// (expected frames hand-written in tests/fixtures/gorr/passthrough.hex), one
// write per request, the line each transport prints, the time stamp, the
// refusals and the limits of the command buffers.

#include "gorr_test_util.h"

#include "FakeClock.h"
#include "GorrTest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using gorrtest::hex;
using gorrtest::SocketPair;

// Destination ids passed to the commands. The acknowledgement test finds CEC again in the vport
// field of the header it reads back.
const uint32_t CEC = 0x101;
const uint32_t BPA = 0x201;
// DATA has eight different bytes and MASK differs from its own byte reversal, so a field written
// in the wrong byte order, or the two arguments exchanged, changes the frame.
const uint64_t DATA = 0x1122334455667788ULL;
const uint64_t MASK = 0xFFFF0000FFFF0000ULL;

const unsigned char ABC[] = {'a', 'b', 'c'};
// The same eight bytes that sendDavGetCecName puts in its body, here handed to sendCecDebug as raw
// command bytes. NOP likewise repeats the two-byte body of sendDavBpaNop.
const unsigned char GET_NAME[] = {0x80, 0, 0, 0, 0, 0x01, 0x01, 0x02};
const unsigned char NOP[] = {0x0A, 0x00};
// The two parts differ in length and content, so a swap or a wrong split between them shows in
// both the frame and the printed line.
const unsigned char P1[] = {0x01, 0x02};
const unsigned char P2[] = {0x03, 0x04, 0x05};

// One request with its expected frame. The frame member is the key looked up in the fixture table,
// so it must match an entry of passthrough.hex character for character, blanks and quotes
// included.
struct Case {
    const char* frame;
    // Called with the rig's tool object. The arguments inside the lambda have to be kept equal to
    // those spelled in the key, since nothing compares the two except the frame bytes.
    std::function<void(GorrTest&)> send;
    // Bytes of the first part of a newer BPA body, which its dump prints on
    // a line of its own.
    size_t first_part = 24;
};

// Builds the table for the byte-for-byte test. A command added here needs its entry in
// passthrough.hex as well, because that test compares the two counts before it sends anything.
// Commands with a flag or a string argument appear several times, so that both values of the flag,
// or empty and filled strings, are covered.
std::vector<Case> everyCommand()
{
    // Only sendPrkBpaTeskDebug overrides first_part. Its first part is the caller's own two bytes
    // rather than a 24-byte header, so its printed line breaks after "1 2 ".
    return {
        // CEC, newer form.
        {"sendGetCecName(0x101)", [](GorrTest& t) { t.sendGetCecName(CEC); }},
        {"sendCecGetFrame(0x101)", [](GorrTest& t) { t.sendCecGetFrame(CEC); }},
        {"sendCecGetCage(0x101)", [](GorrTest& t) { t.sendCecGetCage(CEC); }},
        {"sendPrkGetRegMask(0x101)", [](GorrTest& t) { t.sendPrkGetRegMask(CEC); }},
        {"sendPrkSetRegMask(0x101, 0x780)", [](GorrTest& t) { t.sendPrkSetRegMask(CEC, 0x780); }},
        {"sendPrkCecOpenReadTable(0x101, 1, 2)", [](GorrTest& t) { t.sendPrkCecOpenReadTable(CEC, 1, 2); }},
        {"sendPrkCecOpenTable(true, 0x101, 1, 2, 5, 6, true)",
         [](GorrTest& t) { t.sendPrkCecOpenTable(true, CEC, 1, 2, 5, 6, true); }},
        {"sendPrkCecOpenWriteTable(0x101, 1, 2, 5, 6, true)",
         [](GorrTest& t) { t.sendPrkCecOpenWriteTable(CEC, 1, 2, 5, 6, true); }},
        {"sendPrkCecOpenWriteTable(0x101, 1, 2, 5, 6, false)",
         [](GorrTest& t) { t.sendPrkCecOpenWriteTable(CEC, 1, 2, 5, 6, false); }},
        {"sendPrkCecCloseReadTable(0x101, 1, 2)", [](GorrTest& t) { t.sendPrkCecCloseReadTable(CEC, 1, 2); }},
        {"sendPrkCecCloseWriteTable(0x101, 1, 2, true)",
         [](GorrTest& t) { t.sendPrkCecCloseWriteTable(CEC, 1, 2, true); }},
        {"sendPrkCecCloseWriteTable(0x101, 1, 2, false)",
         [](GorrTest& t) { t.sendPrkCecCloseWriteTable(CEC, 1, 2, false); }},
        {"sendPrkCecReadTable(0x101, 0xFED2, 0, 0x10, 0x80)",
         [](GorrTest& t) { t.sendPrkCecReadTable(CEC, 0xFED2, 0, 0x10, 0x80); }},
        {"sendPrkCecWriteTable(0x101, 1, 2, 4, 3, \"abc\")",
         [](GorrTest& t) { t.sendPrkCecWriteTable(CEC, 1, 2, 4, 3, ABC); }},
        {"sendPrkCecDumpTrace(0x101, \"phyp\", 16)", [](GorrTest& t) { t.sendPrkCecDumpTrace(CEC, "phyp", 16); }},
        {"sendPrkCecDumpTrace(0x101, \"ab\", 1)", [](GorrTest& t) { t.sendPrkCecDumpTrace(CEC, "ab", 1); }},
        {"sendPrkCecDumpTrace(0x101, \"Trace\", 0x1234)",
         [](GorrTest& t) { t.sendPrkCecDumpTrace(CEC, "Trace", 0x1234); }},
        {"sendPrkGetAdapterTopologyStateInfo(0x101)", [](GorrTest& t) { t.sendPrkGetAdapterTopologyStateInfo(CEC); }},
        {"sendPrkScomCommand(0x101, 2, 15, 0x12345, 0x1122334455667788, 0xFFFF0000FFFF0000)",
         [](GorrTest& t) { t.sendPrkScomCommand(CEC, 2, 15, 0x12345, DATA, MASK); }},
        {"sendScomCommand(0x101, 2, 15, 0x12345, 0x1122334455667788, 0xFFFF0000FFFF0000)",
         [](GorrTest& t) { t.sendScomCommand(CEC, 2, 15, 0x12345, DATA, MASK); }},
        {"sendChangeTeskPassword(0x101, 2, \"\", \"\", 0)",
         [](GorrTest& t) { t.sendChangeTeskPassword(CEC, 2, "", "", PRK_CEC_TESK); }},
        {"sendChangeTeskPassword(0x101, 0x103, \"old\", \"newpw\", 0)",
         [](GorrTest& t) { t.sendChangeTeskPassword(CEC, 0x103, "old", "newpw", PRK_CEC_TESK); }},
        {"sendChangeTeskPassword(0x201, 2, \"\", \"\", 1)",
         [](GorrTest& t) { t.sendChangeTeskPassword(BPA, 2, "", "", PRK_BPA_TESK); }},
        {"sendCecDebug(0x101, 80 00 00 00 00 01 01 02)",
         [](GorrTest& t) { t.sendCecDebug(CEC, GET_NAME, sizeof GET_NAME); }},
        // CEC, older form.
        {"sendDavGetCecName(0x101)", [](GorrTest& t) { t.sendDavGetCecName(CEC); }},
        {"sendDavGetCecMtms(0x101)", [](GorrTest& t) { t.sendDavGetCecMtms(CEC); }},
        {"sendDavCecGetCage(0x101)", [](GorrTest& t) { t.sendDavCecGetCage(CEC); }},
        {"sendDavCecSetFrame(0x101, 0x0102)", [](GorrTest& t) { t.sendDavCecSetFrame(CEC, 0x0102); }},
        {"sendDavCecGetFrame(0x101)", [](GorrTest& t) { t.sendDavCecGetFrame(CEC); }},
        {"sendCspOpenUpdateWindow(0x101, 0x0102)", [](GorrTest& t) { t.sendCspOpenUpdateWindow(CEC, 0x0102); }},
        {"sendCspCloseUpdateWindow(0x101)", [](GorrTest& t) { t.sendCspCloseUpdateWindow(CEC); }},
        {"sendCspOpenReadTable(0x101, 7, 64)", [](GorrTest& t) { t.sendCspOpenReadTable(CEC, 7, 64); }},
        {"sendCspOpenWriteTable(0x101, 7, 0x10, 0x20, true, true, true, true)",
         [](GorrTest& t) { t.sendCspOpenWriteTable(CEC, 7, 0x10, 0x20, true, true, true, true); }},
        {"sendCspOpenWriteTable(0x101, 7, 0, 64, true, false, true, false)",
         [](GorrTest& t) { t.sendCspOpenWriteTable(CEC, 7, 0, 64, true, false, true, false); }},
        {"sendCspReadTable(0x101, 7, 0, 64)", [](GorrTest& t) { t.sendCspReadTable(CEC, 7, 0, 64); }},
        {"sendCspWriteTable(0x101, 7, 8, 3, \"abc\")", [](GorrTest& t) { t.sendCspWriteTable(CEC, 7, 8, 3, ABC); }},
        {"sendCspCloseWriteTable(0x101, 7, false)", [](GorrTest& t) { t.sendCspCloseWriteTable(CEC, 7, false); }},
        {"sendCspCloseWriteTable(0x101, 7, true)", [](GorrTest& t) { t.sendCspCloseWriteTable(CEC, 7, true); }},
        {"sendCspCloseReadTable(0x101, 7)", [](GorrTest& t) { t.sendCspCloseReadTable(CEC, 7); }},
        {"sendDavScomCommand(0x101, 1, 3, 0x12345, 0x1122334455667788, 0xFFFF0000FFFF0000)",
         [](GorrTest& t) { t.sendDavScomCommand(CEC, 1, 3, 0x12345, DATA, MASK); }},
        // Scratch pads.
        {"sendCecReadScratchPad(0x101)", [](GorrTest& t) { t.sendCecReadScratchPad(CEC); }},
        {"sendCecClearScratchPad(0x101)", [](GorrTest& t) { t.sendCecClearScratchPad(CEC); }},
        {"sendDavCecReadScratchPad(0x101)", [](GorrTest& t) { t.sendDavCecReadScratchPad(CEC); }},
        {"sendDavCecClearScratchPad(0x101)", [](GorrTest& t) { t.sendDavCecClearScratchPad(CEC); }},
        // Power controllers, newer form.
        {"sendBpaNop(0x201)", [](GorrTest& t) { t.sendBpaNop(BPA); }},
        {"sendBpaGetFrame(0x201)", [](GorrTest& t) { t.sendBpaGetFrame(BPA); }},
        {"sendPrkBpaSetFrame(0x201, 0x0102, 5)", [](GorrTest& t) { t.sendPrkBpaSetFrame(BPA, 0x0102, 5); }},
        {"sendBpaGetMtms(0x201)", [](GorrTest& t) { t.sendBpaGetMtms(BPA); }},
        {"sendBpaSetMtms(0x201, \"ABC\")", [](GorrTest& t) { t.sendBpaSetMtms(BPA, "ABC"); }},
        {"sendBpaSetMtms(0x201, \"1234-AB1*0000001XYZ0\")",
         [](GorrTest& t) { t.sendBpaSetMtms(BPA, "1234-AB1*0000001XYZ0"); }},
        {"sendBpaDebug(0x201, 0A 00)", [](GorrTest& t) { t.sendBpaDebug(BPA, NOP, sizeof NOP); }},
        {"sendJtagCommand(0x201, false, 3, 0x05, 0x1234, 0xA1B2C3D4)",
         [](GorrTest& t) { t.sendJtagCommand(BPA, false, 3, 0x05, 0x1234, 0xA1B2C3D4); }},
        {"sendJtagCommand(0x201, true, 3, 0x05, 0x1234, 0xA1B2C3D4)",
         [](GorrTest& t) { t.sendJtagCommand(BPA, true, 3, 0x05, 0x1234, 0xA1B2C3D4); }},
        {"sendPrkGetBpaRegMask(0x201)", [](GorrTest& t) { t.sendPrkGetBpaRegMask(BPA); }},
        {"sendPrkSetBpaRegMask(0x201, 0x780)", [](GorrTest& t) { t.sendPrkSetBpaRegMask(BPA, 0x780); }},
        {"sendPrkBpaTeskDebug(0x201, 01 02, 03 04 05)",
         [](GorrTest& t) { t.sendPrkBpaTeskDebug(BPA, P1, sizeof P1, P2, sizeof P2); }, sizeof P1},
        // Power controllers, older form.
        {"sendDavBpaNop(0x201)", [](GorrTest& t) { t.sendDavBpaNop(BPA); }},
        {"sendDavBpaGetFrame(0x201)", [](GorrTest& t) { t.sendDavBpaGetFrame(BPA); }},
        {"sendDavBpaGetMtms(0x201)", [](GorrTest& t) { t.sendDavBpaGetMtms(BPA); }},
        {"sendDavBpaSetMtms(0x201, \"ABC\")", [](GorrTest& t) { t.sendDavBpaSetMtms(BPA, "ABC"); }},
        {"sendDavJtagCommand(0x201, false, 3, 0x05, 0x1234, 0xA1B2C3D4)",
         [](GorrTest& t) { t.sendDavJtagCommand(BPA, false, 3, 0x05, 0x1234, 0xA1B2C3D4); }},
        {"sendDavJtagCommand(0x201, true, 3, 0x05, 0x1234, 0xA1B2C3D4)",
         [](GorrTest& t) { t.sendDavJtagCommand(BPA, true, 3, 0x05, 0x1234, 0xA1B2C3D4); }},
        {"sendDavBpaDebug(0x201, 0A 00)", [](GorrTest& t) { t.sendDavBpaDebug(BPA, NOP, sizeof NOP); }},
    };
}

// The entries written outside the send path, tested on their own.
const char* const PLAIN_WRITES[] = {"sendDcaAsyncAck(0x12, 0x34, 0x101, 5)", "sendDavDcaAsyncAck(0x12, 0x34, 0x101, 5)",
                                    "sendBadBop()"};

// A tool object whose command connection keeps the boundaries of its writes.
struct Rig : gorrtest::ToolRig {
    // A sequenced-packet socket hands over one write per read. On a byte stream, adjacent writes
    // could arrive merged, and the tests could not tell one write of 54 bytes from writes of 30
    // and 24.
    Rig() : ToolRig(SOCK_SEQPACKET) {}
};

// Total size a frame claims for itself: the 30-byte header plus the body length held in bytes 6
// and 7, low byte first. An acknowledgement body of 43 bytes gives 0x2B and 0x00, hence 73. The
// casts stop bytes of 0x80 and above from being sign-extended where char is signed. The string
// must hold at least 8 bytes.
size_t frameLength(const std::string& f)
{
    return 30 + (static_cast<unsigned char>(f[6]) | (static_cast<unsigned char>(f[7]) << 8));
}

// The line a transport prints for one frame: its text, then each body byte
// in lower-case hex without leading zeros and a blank; the newer BPA
// transport ends a line after the first part too.
std::string dumpOf(const std::string& frame, size_t first_part)
{
    // Bytes 4 and 5 select the transport. Majors 0x40 and 0x80 are the older CEC and BPA forms;
    // otherwise minor 0x60 means the newer CEC form and anything else falls through to the newer
    // BPA text.
    const unsigned char major = static_cast<unsigned char>(frame[4]), minor = static_cast<unsigned char>(frame[5]);
    // substr throws if the frame is shorter than 30 bytes, so callers check the size first. A
    // frame of exactly 30 gives an empty body.
    const std::string body = frame.substr(30);
    std::string text = major == 0x40 ? "Sending CSP Command: "
                       : major == 0x80 ? "Sending BPA Command: "
                       : minor == 0x60 ? "Sending Prasks CEC Command: "
                                       : "Sending Prasks BPA Command: ";
    for (size_t i = 0; i < body.size(); ++i) {
        // The break goes in just before the first byte of the second part. With first_part 24 and
        // a 28-byte body, it comes between bytes 23 and 24.
        if (major == 0x50 && minor == 0x73 && i == first_part)
            text += "\n";
        // The longest output is "ff " with its terminator, four characters, so the buffer is never
        // filled.
        char b[8];
        std::snprintf(b, sizeof b, "%x ", static_cast<unsigned char>(body[i]));
        text += b;
    }
    // With an empty second part the loop never reaches index first_part, so the break is added
    // here. Together with the final newline, a 24-byte body then ends in two newlines. The two
    // conditions exclude each other, so the break is added once.
    if (major == 0x50 && minor == 0x73 && body.size() <= first_part)
        text += "\n";
    return text + "\n";
}

class GorrPassThrough : public ::testing::Test {
protected:
    // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the whole
    // test process. Ignored, the write fails with an error instead, and the closed-peer test can
    // see how the tool reports it.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

// For each table entry this compares the bytes on the socket with the fixture, the printed text
// with dumpOf applied to those same bytes, and the tool's time stamp with the fake clock.
TEST_F(GorrPassThrough, EveryCommandByteForByteInOneWriteWithItsLineAndTimeStamp)
{
    const auto frames = gorrtest::frameTable("passthrough.hex");
    const auto cases = everyCommand();
    // The plain writes have fixture entries but no row in everyCommand, so they are added to the
    // count. A fixture entry that no test row accounts for makes the sizes differ. This is an
    // ASSERT because the lookups below rest on a complete table.
    ASSERT_EQ(frames.size(), cases.size() + sizeof PLAIN_WRITES / sizeof PLAIN_WRITES[0])
        << "every entry of passthrough.hex has a case";
    Rig rig;
    // Starts 200 seconds before the times set in the loop, so a stamp taken before the first
    // clock.set cannot match.
    qorntest::ScopedFakeClock clock(timeval{1700000000, 0});
    long usec = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        auto it = frames.find(c.frame);
        ASSERT_NE(it, frames.end());
        // Each case gets its own microsecond, 1 for the first, 2 for the second and so on. A
        // command that forgot to stamp would still carry its predecessor's value and fail.
        const timeval at{1700000200, ++usec};
        clock.set(at);
        // No ASSERT stands between the capture and its retrieval. An early return there would
        // leave stdout captured, and googletest aborts when a second capture is started.
        testing::internal::CaptureStdout();
        c.send(rig.t);
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::vector<std::string> writes = rig.cmd.records(1000);
        std::string got, dumps;
        // A command may produce more than one request, so the loop takes whatever number of writes
        // arrived. Each must be a whole frame by its own length field, while bytes and expected
        // lines are joined in order and compared once.
        for (const std::string& w : writes) {
            // Must come before frameLength and dumpOf, which index into the header and cut the
            // body off at byte 30.
            ASSERT_GE(w.size(), 30u);
            EXPECT_EQ(w.size(), frameLength(w)) << "one write is one whole request";
            got += w;
            dumps += dumpOf(w, c.first_part);
        }
        EXPECT_EQ(hex(got), hex(it->second));
        EXPECT_EQ(printed, dumps);
        EXPECT_EQ(rig.t.out_timestamp.tv_sec, at.tv_sec);
        EXPECT_EQ(rig.t.out_timestamp.tv_usec, at.tv_usec);
    }
}

// Checks the printed lines against literal text instead of dumpOf, so a mistake shared by dumpOf
// and its reading of the frame would show. It also looks at how each transport splits header,
// first part and second part into gather entries.
TEST_F(GorrPassThrough, TransportLinesAndGatherEntries)
{
    // Hides the outer Case inside this test; here the expected text and entry lengths are part of
    // the row.
    struct Case {
        const char* what;
        std::function<void(GorrTest&)> send;
        std::string printed;
        std::vector<size_t> entries;  // lengths of the gather entries written
    };
    // In the newer forms, bytes 4 to 7 of the body count the whole body: 0x18 is 24 for a bare
    // header, 0x1c is 24 + 4 and 0x22 is 24 + 10. The empty second part still has a gather entry,
    // of length 0.
    const std::vector<Case> cases = {
        {"older CEC", [](GorrTest& t) { t.sendDavGetCecName(CEC); }, "Sending CSP Command: 80 0 0 0 0 1 1 2 \n",
         {30, 8}},
        {"newer CEC", [](GorrTest& t) { t.sendGetCecName(CEC); },
         "Sending Prasks CEC Command: de ca ff 0 0 0 0 18 0 0 0 0 0 5 8 0 0 0 0 0 11 4 0 0 \n", {30, 24}},
        {"older BPA", [](GorrTest& t) { t.sendDavBpaNop(BPA); }, "Sending BPA Command: a 0 \n", {30, 2}},
        {"newer BPA", [](GorrTest& t) { t.sendBpaNop(BPA); },
         "Sending Prasks BPA Command: de ca ff 0 0 0 0 1c 0 0 0 0 0 1a 8 0 0 0 0 0 80 10 0 0 \na 0 0 0 \n",
         {30, 24, 4}},
        {"newer BPA, empty second part", [](GorrTest& t) { t.sendPrkGetBpaRegMask(BPA); },
         "Sending Prasks BPA Command: de ca ff 0 0 0 0 18 0 0 0 0 0 5 8 0 0 0 0 0 1 2 0 0 \n\n", {30, 24, 0}},
        {"password of a power controller", [](GorrTest& t) { t.sendChangeTeskPassword(BPA, 2, "", "", 1); },
         "Sending Prasks BPA Command: de ca ff 0 0 0 0 22 0 0 0 0 0 7 8 0 0 0 0 0 87 41 0 0 \n2 0 0 0 0 1 0 0 1 0 \n",
         {30, 24, 10}},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        c.send(rig.t);
        // The stream is back to decimal after the dump.
        std::cout << 255 << std::flush;
        // A stream left in hex mode would print 255 as "ff", so the suffix proves that the base
        // was restored.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed + "255");
        // However many gather entries a transport fills, they must leave in a single write.
        ASSERT_EQ(rig.cmd.records(1000).size(), 1u);
        // The tool's gather array keeps its contents after the send, so it can be read here.
        // Entries beyond the listed ones are not looked at.
        for (size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(rig.t.outgoing_packet[i].iov_len, c.entries[i]) << "entry " << i;
    }
}

// Each row is a request the tool must reject before anything reaches the socket. Many sit one step
// past a limit whose last accepted value is sent in the limits test: 257 after 256, 2029 after
// 2028, 67 password characters after 66, 8193 bytes after 8192.
TEST_F(GorrPassThrough, RefusalsPrintOneLineSendNothingAndKeepTheTimeStamp)
{
    const std::string PRASKS = "Not supported for Prasks.\n";
    const std::string TABLE_256 = "Too much write length. Write length must be less than 256.\n";
    const std::string TABLE_2029 = "Too much write length. Write length must be less than 2029.\n";
    const std::string PASSWORDS = "Passwords too long: at most 66 characters together.\n";
    const std::string CHIP = "Invalid SCOM chip number! Chip number must be between 0 and 7.\n";
    const std::string TOO_LONG = "Request too long: payload over 8192 bytes.\n";
    // Larger than any refused length, so that reading past a buffer shows.
    static std::vector<unsigned char> data(70000, 0x5A);
    struct Case {
        const char* what;
        std::function<void(GorrTest&)> send;
        std::string printed;
    };
    // The lambdas use data without capturing it, which works because it is static. Several lengths
    // aim at arithmetic: adding a 20-byte prefix to 0xFFFFFFFF wraps to 19 in 32 bits, 65536 + 4
    // keeps only 4 in a 16-bit length field, and 24 with -5 makes a plausible sum of 19. SMA
    // 0xFFFFFFFF would be -1 as a signed number. The last row is 8169 bytes, which becomes 8193
    // with the 24-byte header.
    const std::vector<Case> cases = {
        {"newer CEC set frame", [](GorrTest& t) { t.sendPrkCecSetFrame(CEC, 5); }, PRASKS},
        {"dispatched CEC set frame", [](GorrTest& t) { t.sendCecSetFrame(CEC, 5); }, PRASKS},
        {"CSP dump trace", [](GorrTest& t) { t.sendCspDumpTrace(CEC); }, PRASKS},
        {"older BPA set frame", [](GorrTest& t) { t.sendDavBpaSetFrame(BPA, 5); }, PRASKS},
        {"CEC MTMS", [](GorrTest& t) { t.sendGetCecMtms(CEC); },
         "Not supported for Prasks. Use qpcd to see CEC MTMS.\n"},
        {"newer table write, 257 bytes", [](GorrTest& t) { t.sendPrkCecWriteTable(CEC, 1, 0, 0, 257, data.data()); },
         TABLE_256},
        {"newer table write, 4000 bytes", [](GorrTest& t) { t.sendPrkCecWriteTable(CEC, 1, 0, 0, 4000, data.data()); },
         TABLE_256},
        {"newer table write, 0xFFFFFFFF bytes",
         [](GorrTest& t) { t.sendPrkCecWriteTable(CEC, 1, 0, 0, 0xFFFFFFFFu, data.data()); }, TABLE_256},
        {"older table write, 2029 bytes", [](GorrTest& t) { t.sendCspWriteTable(CEC, 7, 0, 2029, data.data()); },
         TABLE_2029},
        {"older table write, 4000 bytes", [](GorrTest& t) { t.sendCspWriteTable(CEC, 7, 0, 4000, data.data()); },
         TABLE_2029},
        {"older table write, 0xFFFFFFFF bytes",
         [](GorrTest& t) { t.sendCspWriteTable(CEC, 7, 0, 0xFFFFFFFFu, data.data()); }, TABLE_2029},
        {"passwords of 30 and 37 characters",
         [](GorrTest& t) { t.sendChangeTeskPassword(CEC, 2, std::string(30, 'o'), std::string(37, 'n'), 0); },
         PASSWORDS},
        {"a new password of 67 characters",
         [](GorrTest& t) { t.sendChangeTeskPassword(CEC, 2, "", std::string(67, 'n'), 0); }, PASSWORDS},
        {"an old password of 67 characters, power controller",
         [](GorrTest& t) { t.sendChangeTeskPassword(BPA, 3, std::string(67, 'o'), "", 1); }, PASSWORDS},
        {"passwords of 5000 characters",
         [](GorrTest& t) { t.sendChangeTeskPassword(CEC, 1, std::string(5000, 'o'), std::string(5000, 'n'), 0); },
         PASSWORDS},
        {"SCOM SMA 8", [](GorrTest& t) { t.sendDavScomCommand(CEC, 0, 8, 0x10, 0, 0); }, CHIP},
        {"SCOM SMA 0xFFFFFFFF", [](GorrTest& t) { t.sendDavScomCommand(CEC, 1, 0xFFFFFFFFu, 0x10, 1, 0); }, CHIP},
        {"negative length", [](GorrTest& t) { t.sendCecDebug(CEC, data.data(), -1); }, "Invalid command length: -1.\n"},
        {"negative second part", [](GorrTest& t) { t.sendPrkBpaTeskDebug(BPA, data.data(), 24, data.data(), -5); },
         "Invalid command length: -5.\n"},
        {"CEC command bytes over 8192", [](GorrTest& t) { t.sendCecDebug(CEC, data.data(), 8193); }, TOO_LONG},
        {"older BPA command bytes over 8192", [](GorrTest& t) { t.sendDavBpaDebug(BPA, data.data(), 65536 + 4); },
         TOO_LONG},
        {"newer BPA command bytes over 8192 with their header",
         [](GorrTest& t) { t.sendBpaDebug(BPA, data.data(), 8192 - 24 + 1); }, TOO_LONG},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gorrtest::expectRefused(rig.t, c.send, c.printed);
        // One rig serves all rows, so bytes that slipped out must be caught here, at the row that
        // sent them, before the next one runs.
        EXPECT_TRUE(rig.cmd.records(0).empty());
    }
}

TEST_F(GorrPassThrough, CommandBuffersAtTheirLimitsGoOutWhole)
{
    std::vector<unsigned char> data(8192);
    // Since 7 is odd, the pattern takes all 256 byte values before it repeats. A payload shifted
    // by a few bytes, or cut and padded, therefore does not compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::string bytes(data.begin(), data.end());
    struct Case {
        const char* what;
        std::function<void(GorrTest&)> send;
        size_t body;
        std::string tail;  // the body's last bytes
    };
    // Body sizes are the fixed part plus the payload: 40 + 256 = 296, 20 + 2028 = 2048, and 34 +
    // 66 = 100 for passwords. Each password is preceded by a two-byte length, high byte first,
    // that includes its terminating zero, so 36 characters give 0x0025. An empty new password
    // gives 00 01 00 after the old one's zero. The strings with embedded zeros need their explicit
    // counts, or they would stop at the first zero.
    const std::vector<Case> cases = {
        {"newer table write of 256 bytes", [&](GorrTest& t) { t.sendPrkCecWriteTable(CEC, 1, 0, 0, 256, data.data()); },
         296, bytes.substr(0, 256)},
        {"older table write of 2028 bytes", [&](GorrTest& t) { t.sendCspWriteTable(CEC, 7, 0, 2028, data.data()); },
         2048, bytes.substr(0, 2028)},
        {"passwords of 66 characters together",
         [](GorrTest& t) { t.sendChangeTeskPassword(CEC, 2, std::string(30, 'o'), std::string(36, 'n'), 0); }, 100,
         std::string("\x00\x25", 2) + std::string(36, 'n') + std::string(1, '\0')},
        {"the same for a power controller",
         [](GorrTest& t) { t.sendChangeTeskPassword(BPA, 2, std::string(66, 'o'), "", 1); }, 100,
         std::string(66, 'o') + std::string("\x00\x00\x01\x00", 4)},
        {"CEC command bytes of 8192", [&](GorrTest& t) { t.sendCecDebug(CEC, data.data(), 8192); }, 8192, bytes},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        c.send(rig.t);
        testing::internal::GetCapturedStdout();
        const auto writes = rig.cmd.records(1000);
        ASSERT_EQ(writes.size(), 1u);
        const std::string& f = writes[0];
        // Comes before the substr and the index below, which rely on the frame having its full
        // size.
        ASSERT_EQ(f.size(), 30 + c.body);
        EXPECT_EQ(frameLength(f), f.size());
        EXPECT_EQ(f.substr(f.size() - c.tail.size()), c.tail);
        // Newer bodies begin with DE CA FF. The raw 8192-byte case starts with 0x01, the first
        // value of the pattern, and so skips this check.
        if (f[30] == '\xDE') {
            // A newer command's total length counts the whole body.
            size_t total = 0;
            // Frame bytes 34 to 37 are body bytes 4 to 7, read high byte first, unlike the length
            // in the 30-byte header. For the 256-byte table write they are 00 00 01 28, which is
            // 296.
            for (size_t i = 34; i < 38; ++i)
                total = (total << 8) | static_cast<unsigned char>(f[i]);
            EXPECT_EQ(total, c.body);
        }
    }
}

TEST_F(GorrPassThrough, OlderScomMapsEachSmaToItsChip)
{
    // Expected chip number indexed by SMA: 0 gives 0x02, 2 gives 0x06 and 7 gives 0x0D. The values
    // have gaps, so the mapping can't be checked as a plain offset. SMA 8 and above are covered by
    // the refusals.
    const unsigned char CHIP[] = {0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0D};
    Rig rig;
    for (uint32_t sma = 0; sma < 8; ++sma) {
        SCOPED_TRACE(sma);
        testing::internal::CaptureStdout();
        rig.t.sendDavScomCommand(CEC, 0, sma, 0x10, 0, 0);
        testing::internal::GetCapturedStdout();
        const auto writes = rig.cmd.records(1000);
        ASSERT_EQ(writes.size(), 1u);
        ASSERT_EQ(writes[0].size(), 30u + 44u);
        // The chip number is body byte 19, behind the 30-byte header. The size check above keeps
        // this index inside the frame.
        EXPECT_EQ(static_cast<unsigned char>(writes[0][30 + 19]), CHIP[sma]);
    }
}

// Acknowledgements bypass the gathering transports: header and body parts go out as separate
// writes, nothing is printed and the request time stamp stays as it was.
TEST_F(GorrPassThrough, DcaAcknowledgementsArePlainWritesWithoutLineOrTimeStamp)
{
    const auto frames = gorrtest::frameTable("passthrough.hex");
    Rig rig;
    // An arbitrary value that no clock reading would give, so any stamping by the calls below is
    // noticed.
    rig.t.out_timestamp = timeval{12345, 678};
    // The writes member lists the expected size of each write in order; the fields after it are
    // compared with the header the tool object keeps between calls.
    struct Step {
        const char* frame;
        std::function<void(GorrTest&)> send;
        std::vector<size_t> writes;
        uint8_t major, minor;
        uint16_t length;
        uint8_t cage;
    };
    // The older one after a newer one sets every field again.
    const std::vector<Step> steps = {
        {"sendDcaAsyncAck(0x12, 0x34, 0x101, 5)", [](GorrTest& t) { t.sendDcaAsyncAck(0x12, 0x34, CEC, 5); },
         {30, 24, 19}, 0x50, 0x73, 43, 0},
        {"sendDavDcaAsyncAck(0x12, 0x34, 0x101, 5)", [](GorrTest& t) { t.sendDavDcaAsyncAck(0x12, 0x34, CEC, 5); },
         {30, 17}, 0x80, 0x51, 17, 5},
        {"sendDcaAsyncAck(0x12, 0x34, 0x101, 5)", [](GorrTest& t) { t.sendDcaAsyncAck(0x12, 0x34, CEC, 5); },
         {30, 24, 19}, 0x50, 0x73, 43, 0},
    };
    // The header's length counts the body over all its writes: 24 + 19 = 43 for the newer form, 17
    // for the older. The third step repeats the first to show that cage_id goes back to 0 after
    // the older form has set it to 5.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frame);
        testing::internal::CaptureStdout();
        s.send(rig.t);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const auto writes = rig.cmd.records(1000);
        ASSERT_EQ(writes.size(), s.writes.size());
        std::string got;
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].size(), s.writes[i]) << "write " << i;
            got += writes[i];
        }
        // The separate writes joined together must still form the complete frame of the fixture.
        EXPECT_EQ(hex(got), hex(frames.at(s.frame)));
        EXPECT_EQ(rig.t.out_timestamp.tv_sec, 12345);
        EXPECT_EQ(rig.t.out_timestamp.tv_usec, 678);
        const VoskHeader& h = rig.t.dca_async_ack_header;
        EXPECT_EQ(h.major, s.major);
        EXPECT_EQ(h.minor, s.minor);
        EXPECT_EQ(h.length, s.length);
        EXPECT_EQ(h.vport, CEC);
        EXPECT_EQ(h.cage_id, s.cage);
    }
}

// Unlike the acknowledgements, this write sets out_timestamp, though it too prints no line. The
// data is shorter than a 30-byte header, so frameLength and dumpOf can't be used on it and the
// bytes are compared directly.
TEST_F(GorrPassThrough, BadBopIsFourBytesInOneWriteAndStampsTheTime)
{
    const auto frames = gorrtest::frameTable("passthrough.hex");
    Rig rig;
    qorntest::ScopedFakeClock clock(timeval{1700000300, 42});
    testing::internal::CaptureStdout();
    rig.t.sendBadBop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto writes = rig.cmd.records(1000);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(hex(writes[0]), hex(frames.at("sendBadBop()")));
    EXPECT_EQ(rig.t.out_timestamp.tv_sec, 1700000300);
    EXPECT_EQ(rig.t.out_timestamp.tv_usec, 42);
}

TEST_F(GorrPassThrough, AcknowledgementToAClosedPeerStillAttemptsEveryWrite)
{
    Rig rig;
    // Closed before the send, so that the first write already fails. SetUp's ignored SIGPIPE is
    // what lets the process live on to report it.
    rig.cmd.closePeer();
    testing::internal::CaptureStdout();
    rig.t.sendDcaAsyncAck(1, 2, CEC, 3);
    // One message for each of the three parts, 30, 24 and 19 bytes, shows that a failed write
    // doesn't stop the later ones. Returning after the first failure would leave only the first
    // line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Request not sent completely: 0 of 30 bytes.\nRequest not sent completely: 0 of 24 bytes.\n"
              "Request not sent completely: 0 of 19 bytes.\n");
}

} // namespace
