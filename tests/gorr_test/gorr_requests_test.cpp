// The test tool's requests, read from the peer end of a socket pair: every
// request byte for byte (expected frames hand-written in
// tests/fixtures/gorr/requests.hex), the time stamp each one sets, the
// refusals, and the send path under a slow or stuck peer.

#include "gorr_test_util.h"

#include "FakeClock.h"
#include "GorrTest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using gorrtest::hex;
using gorrtest::SocketPair;

// Sent by both serial write cases below. With a count of 0 the tool still gets this valid pointer,
// so the empty frame shows that the count decides what goes out and not the data.
const unsigned char HELLO[] = {'h', 'e', 'l', 'l', 'o'};

// The text is both the label of a failure and the key into the table read from requests.hex, so it
// must match the fixture's name character for character. The function makes the one call that
// should produce that frame.
struct RequestCase {
    const char* frame;
    std::function<void(GorrTest&)> send;
};

std::vector<RequestCase> everyRequest()
{
    // The last entry must stay a serial write of five bytes, because the first test looks at the
    // gather entries left by the last request sent. The value 0x1122334455667788 has eight
    // different bytes, so a swapped half or a wrong byte order changes its frame; 0x100000001 has
    // 1 in both halves and would not show swapped halves.
    return {
        {"sendLocalBpaQuery()", [](GorrTest& t) { t.sendLocalBpaQuery(); }},
        {"sendLocalCspQuery()", [](GorrTest& t) { t.sendLocalCspQuery(); }},
        {"sendGlobalCspQuery()", [](GorrTest& t) { t.sendGlobalCspQuery(); }},
        {"sendGlobalBpaQuery()", [](GorrTest& t) { t.sendGlobalBpaQuery(); }},
        {"sendLocalLparCecQuery()", [](GorrTest& t) { t.sendLocalLparCecQuery(); }},
        {"sendLocalNetCecQuery()", [](GorrTest& t) { t.sendLocalNetCecQuery(); }},
        {"sendPrkCecDataQuery(0x101)", [](GorrTest& t) { t.sendPrkCecDataQuery(0x101); }},
        {"sendGlobalIPQuery()", [](GorrTest& t) { t.sendGlobalIPQuery(); }},
        {"sendRemoteCspQuery(0xC0A80001)", [](GorrTest& t) { t.sendRemoteCspQuery(0xC0A80001); }},
        {"sendRemoteBpaQuery(0xC0A80001)", [](GorrTest& t) { t.sendRemoteBpaQuery(0xC0A80001); }},
        {"sendKelmMtmsQuery(0x0A000007)", [](GorrTest& t) { t.sendKelmMtmsQuery(0x0A000007); }},
        {"sendLocalLparBpaQuery()", [](GorrTest& t) { t.sendLocalLparBpaQuery(); }},
        {"sendLocalNetBpaQuery()", [](GorrTest& t) { t.sendLocalNetBpaQuery(); }},
        {"sendPrkBpaDataQuery(0x201)", [](GorrTest& t) { t.sendPrkBpaDataQuery(0x201); }},
        {"sendIBswitchQuery()", [](GorrTest& t) { t.sendIBswitchQuery(); }},
        {"addIBswitch(0x7F00000D)", [](GorrTest& t) { t.addIBswitch(0x7F00000D); }},
        {"rmIBswitch(0x7F00000D)", [](GorrTest& t) { t.rmIBswitch(0x7F00000D); }},
        {"sendGorrRegistrationRequest(0x01010101, 0x100000001)",
         [](GorrTest& t) { t.sendGorrRegistrationRequest(0x01010101, 0x100000001ULL); }},
        {"sendElRegistrationRequest(0x0A0B0C0D, 0x1122334455667788)",
         [](GorrTest& t) { t.sendElRegistrationRequest(0x0A0B0C0D, 0x1122334455667788ULL); }},
        {"sendRegistrationMaskRequest(0x01010101, 0x100000001, 0x1F)",
         [](GorrTest& t) { t.sendRegistrationMaskRequest(0x01010101, 0x100000001ULL, 0x1F); }},
        {"sendPrkCecAsyncRegistration(0x101)", [](GorrTest& t) { t.sendPrkCecAsyncRegistration(0x101); }},
        {"sendBrontelRpcRegistration(0x102)", [](GorrTest& t) { t.sendBrontelRpcRegistration(0x102); }},
        {"sendVoskCimClientDaemonRegistration()", [](GorrTest& t) { t.sendVoskCimClientDaemonRegistration(); }},
        {"sendPrkBpaAsyncRegistration(0x201)", [](GorrTest& t) { t.sendPrkBpaAsyncRegistration(0x201); }},
        {"sendAddTesk(\"1.2.3.4\", \"pwd\", 1, 0)", [](GorrTest& t) { t.sendAddTesk("1.2.3.4", "pwd", 1, 0); }},
        {"sendAddTesk(\"1.2.3.4\", \"pwd\", 1, 1)", [](GorrTest& t) { t.sendAddTesk("1.2.3.4", "pwd", 1, 1); }},
        {"sendAddTesk(\"1.2.3.4\", \"\", 0, 0)", [](GorrTest& t) { t.sendAddTesk("1.2.3.4", "", 0, 0); }},
        {"resetPrkCecTeskConnection(0x101, 3)", [](GorrTest& t) { t.resetPrkCecTeskConnection(0x101, 3); }},
        {"sendChangePoldTeskPassword(0x101, \"secret\", 0)",
         [](GorrTest& t) { t.sendChangePoldTeskPassword(0x101, "secret", 0); }},
        {"sendChangePoldTeskPassword(0x201, \"secret\", 1)",
         [](GorrTest& t) { t.sendChangePoldTeskPassword(0x201, "secret", 1); }},
        {"resetPrkBpaTeskConnection(0x201, 1)", [](GorrTest& t) { t.resetPrkBpaTeskConnection(0x201, 1); }},
        {"sendListVirtualSerialConnections(0x101)", [](GorrTest& t) { t.sendListVirtualSerialConnections(0x101); }},
        {"sendOpenVirtualSerialConnection(0x101, 1, 2, 1)",
         [](GorrTest& t) { t.sendOpenVirtualSerialConnection(0x101, 1, 2, 1); }},
        {"sendCloseVirtualSerialConnection(0x101, 1, 2, true)",
         [](GorrTest& t) { t.sendCloseVirtualSerialConnection(0x101, 1, 2, true); }},
        {"sendCloseVirtualSerialConnection(0x101, 1, 2, false)",
         [](GorrTest& t) { t.sendCloseVirtualSerialConnection(0x101, 1, 2, false); }},
        {"sendWriteVirtualSerialConnection(0x101, 1, 2, 0, \"\")",
         [](GorrTest& t) { t.sendWriteVirtualSerialConnection(0x101, 1, 2, 0, HELLO); }},
        {"sendWriteVirtualSerialConnection(0x101, 1, 2, 5, \"hello\")",
         [](GorrTest& t) { t.sendWriteVirtualSerialConnection(0x101, 1, 2, 5, HELLO); }},
    };
}

using Rig = gorrtest::ToolRig;

class GorrRequests : public ::testing::Test {
protected:
    // Writing to a closed peer can raise SIGPIPE, whose default action ends the process. Ignored,
    // it becomes an error return that the tool can report. The setting holds for the whole process
    // and is not restored after a test.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(GorrRequests, EveryRequestByteForByteWithItsTimeStamp)
{
    // Each case looks up its frame by name, sends it on one shared tool and compares what the peer
    // end received. The clock moves before each send, so a stamp left over from the request before
    // cannot pass.
    const auto frames = gorrtest::frameTable("requests.hex");
    const auto cases = everyRequest();
    // Since each case must also be found in the table, equal sizes mean that no frame lacks a
    // case, as long as the case names differ from each other.
    ASSERT_EQ(frames.size(), cases.size()) << "every frame of requests.hex has a case";
    Rig rig;
    // The starting second differs from the 1700000100 used in the loop, so a stamp taken before
    // the first clock.set() would be noticed.
    qorntest::ScopedFakeClock clock(timeval{1700000000, 0});
    testing::internal::CaptureStdout();
    long usec = 0;
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.frame);
        auto it = frames.find(c.frame);
        ASSERT_NE(it, frames.end());
        // Only the microseconds move: the first case is stamped 1700000100.000001, the second
        // 1700000100.000002. Both fields are compared below, so a stamp that keeps only whole
        // seconds fails.
        const timeval at{1700000100, ++usec};
        clock.set(at);
        c.send(rig.t);
        const std::string got = rig.cmd.drain(1000);
        EXPECT_EQ(hex(got), hex(it->second));
        EXPECT_EQ(rig.t.out_timestamp.tv_sec, at.tv_sec);
        EXPECT_EQ(rig.t.out_timestamp.tv_usec, at.tv_usec);
        // Cage 0, byte 13 zero, a zero correlator: whatever the fixture says.
        ASSERT_GE(got.size(), 30u);
        // One byte of cage, byte 13 and sixteen bytes of correlator make the 18 bytes from offset
        // 12 up to the payload at 30. The size check before it keeps substr() within the string.
        EXPECT_EQ(got.substr(12, 18), std::string(18, '\0'));
    }
    // The capture spans the whole loop, so this one check covers each case, but it does not tell
    // which of them printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a request that goes out prints nothing";
    EXPECT_EQ(rig.vp.drain(0), "") << "nothing is ever written to the vport-list connection";

    // A three-part request gathers header, fixed bytes and data.
    EXPECT_EQ(rig.t.outgoing_packet[0].iov_len, 30u);
    // The last case is the write of "hello": three 16-bit values make 6 fixed bytes, the text
    // makes 5, and with the header the frame is 41 bytes.
    EXPECT_EQ(rig.t.outgoing_packet[1].iov_len, 6u);
    EXPECT_EQ(rig.t.outgoing_packet[2].iov_len, 5u);
}

TEST_F(GorrRequests, DescriptorFormsWriteToTheDescriptorGiven)
{
    // The rig has its own command connection, and the second socket pair stands for some other
    // descriptor. Both requests go to that other one, which makes a form that ignores its argument
    // visible at both ends.
    Rig rig;
    SocketPair other;
    rig.t.sendVportQuery_Fd(other.tool(), 0x1D);
    rig.t.sendRegistrationMaskRequest_Fd(other.tool(), 0x01010101, 0x100000001ULL, 0x1F);
    const std::string got = other.drain(1000);
    // The vport query is a bare header of 30 bytes. The mask request adds 4 bytes for the first
    // value, 8 for the second and 4 for the mask, so it takes 46, and the two arrive as 76 bytes
    // in one stream.
    ASSERT_EQ(got.size(), 30u + 46u);
    EXPECT_EQ(hex(got.substr(4, 4)), "10 1d 00 00");
    // The second frame starts at 30, so its major and minor bytes are at 34 and 35. The length
    // follows with the low byte first: 10 00 is 16.
    EXPECT_EQ(hex(got.substr(34, 4)), "20 40 10 00");
    EXPECT_EQ(rig.cmd.drain(0), "");
}

TEST_F(GorrRequests, RefusedRequestsSendNothingAndKeepTheTimeStamp)
{
    const std::string TOO_LONG = "Request too long: payload over 8192 bytes.\n";
    const std::string INVALID = "Invalid connection type.\n";
    // As long as the largest count passed below, so the pointer is valid for each count even if
    // the tool did read the data. The lambdas hold it by reference, so it has to outlive the
    // cases.
    std::vector<unsigned char> data(65535, 0x42);
    struct Case {
        const char* what;
        std::function<void(GorrTest&)> send;
        std::string printed;
    };
    // A text costs its characters plus a 2-byte count and a zero byte, and an add request ends
    // with 4 more bytes. Texts of 4091 and 4092 give 4094 + 4095 + 4 = 8193, one over; a password
    // of 8190 and 8187 data bytes also give 8193. The largest ones would look small in 16 bits:
    // 70001 wraps to 4465, and 65535 + 6 wraps to 5.
    const std::vector<Case> cases = {
        {"add connection, type 2", [](GorrTest& t) { t.sendAddTesk("1.2.3.4", "pwd", 1, 2); }, INVALID},
        {"change password, type 2", [](GorrTest& t) { t.sendChangePoldTeskPassword(8, "pwd", 2); }, INVALID},
        {"add connection, 5000-character address and password",
         [](GorrTest& t) { t.sendAddTesk(std::string(5000, 'a'), std::string(5000, 'p'), 1, 0); }, TOO_LONG},
        {"add connection, texts one byte over",
         [](GorrTest& t) { t.sendAddTesk(std::string(4091, 'a'), std::string(4092, 'p'), 0, 1); }, TOO_LONG},
        {"add connection, a password beyond its 16-bit count",
         [](GorrTest& t) { t.sendAddTesk("1.2.3.4", std::string(70000, 'p'), 0, 0); }, TOO_LONG},
        {"change password, 8190 characters",
         [](GorrTest& t) { t.sendChangePoldTeskPassword(8, std::string(8190, 'p'), 0); }, TOO_LONG},
        {"virtual serial write, 8187 data bytes",
         [&data](GorrTest& t) { t.sendWriteVirtualSerialConnection(8, 1, 2, 8187, data.data()); }, TOO_LONG},
        {"virtual serial write, 65535 data bytes",
         [&data](GorrTest& t) { t.sendWriteVirtualSerialConnection(8, 1, 2, 65535, data.data()); }, TOO_LONG},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gorrtest::expectRefused(rig.t, c.send, c.printed);
        // All cases share one rig, so the connection is looked at after each one; stray bytes are
        // then blamed on the case that sent them.
        EXPECT_EQ(rig.cmd.drain(0), "");
    }
}

TEST_F(GorrRequests, RequestsAtTheLimitGoOutWhole)
{
    // The accepted side of the same limit: 6 fixed bytes and 8186 of data are exactly 8192. Two
    // texts of 4091 give 4094 + 4094 + 4, and a password of 8189 gives 8189 + 3, the same sum.
    std::vector<unsigned char> data(8186);
    // Neighbouring bytes differ and the pattern repeats only after 256, so data shifted or dropped
    // by a few bytes does not compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    struct Case {
        const char* what;
        std::function<void(GorrTest&)> send;
    };
    const std::vector<Case> cases = {
        {"add connection", [](GorrTest& t) { t.sendAddTesk(std::string(4091, 'a'), std::string(4091, 'p'), 0, 1); }},
        {"change password", [](GorrTest& t) { t.sendChangePoldTeskPassword(8, std::string(8189, 'p'), 1); }},
        {"virtual serial write",
         [&data](GorrTest& t) { t.sendWriteVirtualSerialConnection(8, 1, 2, 8186, data.data()); }},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.send(rig.t);
        const std::string got = rig.cmd.readExactly(30 + 8192, 5000);
        ASSERT_EQ(got.size(), 30u + 8192u);
        // 8192 is 0x2000, sent with the low byte first.
        EXPECT_EQ(hex(got.substr(6, 2)), "00 20") << "length 8192";
        EXPECT_EQ(rig.cmd.drain(0), "");
    }
    // The text counts and the data as given.
    rig.t.sendWriteVirtualSerialConnection(8, 1, 2, 8186, data.data());
    const std::string got = rig.cmd.readExactly(30 + 8192, 5000);
    ASSERT_EQ(got.size(), 30u + 8192u);
    // The loop above checks only sizes and the length field. Here the content is compared too,
    // from offset 36, behind the 30 header bytes and the 6 fixed ones.
    EXPECT_EQ(got.substr(36), std::string(data.begin(), data.end()));
}

// Frames of numbered virtual serial writes, each n data bytes of its number.
std::string numberedWrite(uint16_t i, uint16_t n)
{
    // Built by hand and not by the tool, so that the two can disagree. For n = 8000 the length is
    // 8006, or 0x1F46, and goes in as 46 1F.
    std::string f = "\xAB\xAB\xAB\xAB\x90\x0A";
    const uint16_t len = static_cast<uint16_t>(6 + n);
    f.push_back(static_cast<char>(len & 0xFF));
    f.push_back(static_cast<char>(len >> 8));
    // The explicit size is needed because the literal contains zero bytes; read as a C string it
    // would end after the 08 and shorten the frame by three bytes.
    f += std::string("\x08\x00\x00\x00", 4) + std::string(18, '\0');
    f += std::string("\x01\x00", 2);
    f.push_back(static_cast<char>(i & 0xFF));
    f.push_back(static_cast<char>(i >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
    f.push_back(static_cast<char>(n >> 8));
    // The fill is the low byte of the number. With fewer than 256 frames each has its own fill, so
    // mixed or reordered pieces show up in the data as well as in the number field.
    f += std::string(n, static_cast<char>(i));
    return f;
}

TEST_F(GorrRequests, SlowPeerWithSmallBuffersGetsEveryFrameWholeAndInOrder)
{
    Rig rig;
    // Smaller than one frame of 8036 bytes, to make it likely that a send takes only part of a
    // frame and the tool has to continue from the middle of its gather list.
    const int small = 4096;
    setsockopt(rig.cmd.tool(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(rig.cmd.peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    // 64 frames of 8036 bytes are 514304 bytes. At 2048 a read that takes at least 252 reads with
    // a pause after each, so the reader needs a quarter of a second or more.
    const uint16_t count = 64, n = 8000;
    std::string expected;
    for (uint16_t i = 0; i < count; ++i)
        expected += numberedWrite(i, n);

    // The peer takes at most 2 KiB a millisecond, far slower than the tool writes.
    std::string got;
    // Until join() only this thread touches got, so no lock is needed. It gives up when a read
    // brings nothing, which lets the test fail on the size instead of hanging in join().
    std::thread peer([&] {
        while (got.size() < expected.size()) {
            // Never asks for more than is still due: after 251 full reads 256 bytes are left, and
            // a request for 2048 would wait for data that does not come.
            const std::string part = rig.cmd.readExactly(std::min<size_t>(2048, expected.size() - got.size()), 10000);
            if (part.empty())
                return;
            got += part;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<unsigned char> data(n);
    testing::internal::CaptureStdout();
    for (uint16_t i = 0; i < count; ++i) {
        std::fill(data.begin(), data.end(), static_cast<unsigned char>(i));
        rig.t.sendWriteVirtualSerialConnection(8, 1, i, n, data.data());
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // No fatal assertion may stand between the start of the thread and this line: it would return
    // from the test with the thread still joinable, and its destructor would end the process.
    peer.join();
    EXPECT_EQ(printed, "");
    ASSERT_EQ(got.size(), expected.size());
    for (uint16_t i = 0; i < count; ++i) {
        // All frames have the same size, so frame 2 starts at 2 * 8036 = 16072. Comparing one at a
        // time names the first bad frame instead of printing half a megabyte.
        const size_t at = static_cast<size_t>(i) * expected.size() / count;
        const size_t len = expected.size() / count;
        ASSERT_EQ(got.compare(at, len, expected, at, len), 0) << "frame " << i << " differs";
    }
}

TEST_F(GorrRequests, StuckPeerIsReportedWithWhatWentOut)
{
    Rig rig;
    rig.t.send_completion_ms = 100;
    const uint16_t n = 8000;
    const size_t frame = 30 + 6 + n;
    std::vector<unsigned char> data(n, 0x33);
    // Requests until one cannot be written completely; the peer reads nothing meanwhile.
    std::string printed;
    size_t sent_whole = 0;
    // The bound ends the test if the tool never reports anything. The text is then empty, and the
    // sscanf() below fails.
    for (int i = 0; i < 10000 && printed.empty(); ++i) {
        testing::internal::CaptureStdout();
        rig.t.sendWriteVirtualSerialConnection(8, 1, 2, n, data.data());
        printed = testing::internal::GetCapturedStdout();
        if (printed.empty())
            ++sent_whole;
    }
    unsigned long part = 0, total = 0;
    char end = 0;
    // The trailing %c catches the character after the full stop, so 3 is returned only if the
    // whole sentence matched up to there.
    ASSERT_EQ(std::sscanf(printed.c_str(), "Request not sent completely: %lu of %lu bytes.%c", &part, &total, &end), 3)
        << printed;
    EXPECT_EQ(end, '\n');
    // sscanf() lets through leading spaces or zeros in a number and ignores what follows.
    // Rebuilding the line from the parsed numbers demands the exact text, and that it was printed
    // once.
    EXPECT_EQ(printed, "Request not sent completely: " + std::to_string(part) + " of " + std::to_string(total) +
                           " bytes.\n");
    EXPECT_EQ(total, frame);
    EXPECT_LT(part, frame);
    // What arrives is the whole requests before it and exactly the part reported.
    const std::string got = rig.cmd.drain(1000);
    // With 26 whole requests and a part of 100, for example, 26 * 8036 + 100 = 209036 bytes must
    // arrive. A part reported too small or too large breaks this sum.
    EXPECT_EQ(got.size(), sent_whole * frame + part);
}

TEST_F(GorrRequests, RequestToAClosedPeerReturnsAndSaysSo)
{
    Rig rig;
    rig.cmd.closePeer();
    testing::internal::CaptureStdout();
    // Two calls in a row show that the first failure neither ends the process nor blocks the next
    // request. The first is a bare header of 30 bytes, the second carries a 4-byte value, hence
    // 34.
    rig.t.sendGlobalIPQuery();
    rig.t.sendLocalNetBpaQuery();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Request not sent completely: 0 of 30 bytes.\nRequest not sent completely: 0 of 34 bytes.\n");
}

} // namespace
