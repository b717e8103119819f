// The test tool's reassembly of what arrives: bytes fed through socket pairs
// in any split into packageMessages and packageMessagesForVportList, which
// queue each message once its last byte is there.

#include "gorr_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using gorrtest::decodedPart;
using gorrtest::frameTable;
using gorrtest::hex;
using gorrtest::ReplyRig;
using gorrtest::writeAll;

// ADD_FAILURE marks the test as failed but lets it run on with an empty string; the fatal ASSERT
// macros cannot be used here, as they need a function that returns void. The table is built on the
// first call and kept for later ones.
std::string reply(const std::string& name)
{
    static const auto table = gorrtest::replyTable();
    const auto it = table.find(name);
    if (it == table.end()) {
        ADD_FAILURE() << "no reply named " << name;
        return std::string();
    }
    return it->second;
}

// A frame with a payload of n bytes of a pattern, major and minor given.
std::string bigFrame(unsigned char major, unsigned char minor, size_t n)
{
    // The length goes low byte first: 9000 is 0x2328, so bytes 6 and 7 are 0x28 and 0x23. It has
    // 16 bits, so n may be at most 65535. The bytes 1, 2, 0, 0 after it are vport 0x201, and 18
    // zero bytes fill the header up to its 30.
    std::string f = {'\xAB', '\xAB', '\xAB', '\xAB', static_cast<char>(major), static_cast<char>(minor),
                     static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), 1, 2, 0, 0};
    f += std::string(18, '\0');
    // The pattern repeats every 251 bytes, a prime, so a payload shifted by a power of two does
    // not match by accident: 8192 leaves a remainder of 160.
    for (size_t i = 0; i < n; ++i)
        f.push_back(static_cast<char>((i * 7 + 3) % 251));
    return f;
}

// The length is passed on explicitly, so zero bytes inside a payload do not end the string.
std::string payloadOf(const VoskMessage& m)
{
    return std::string(reinterpret_cast<const char*>(m.payload), static_cast<size_t>(m.payload_len));
}

TEST(GorrReassembly, MessagesAreQueuedOnlyWithTheirLastByte)
{
    ReplyRig rig;
    // A header split 10 + 20, of a message without payload.
    const std::string empty = reply("bpa empty answer");
    // The 10 bytes are kept across calls: buffer_index says how many are there, bytes_remaining
    // how many the 30-byte header still lacks.
    PackageResult r = rig.command(empty.substr(0, 10));
    EXPECT_EQ(r.kind, PackageResult::Messages);
    EXPECT_EQ(r.messages, 0);
    EXPECT_EQ(rig.t.packet_mode, GorrTest::GORR_HEADER);
    EXPECT_EQ(rig.t.buffer_index, 10);
    EXPECT_EQ(rig.t.bytes_remaining, 20);
    r = rig.command(empty.substr(10));
    EXPECT_EQ(r.messages, 1) << "a length of 0 completes with the header";
    EXPECT_EQ(rig.t.packet_mode, GorrTest::GORR_HEADER);
    // With the message complete, the state is back at the start of a header, ready for the next 30
    // bytes.
    EXPECT_EQ(rig.t.bytes_remaining, 30);
    const std::string out = rig.print();
    EXPECT_NE(out.find("HDR->LENGTH   :     0000\nHDR->VPORT    : 00000201\nHDR->CAGE     :       ff\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PAYLOAD HEX   : \nPAYLOAD ASCII : \nTRIP TIME     : 500 usec\n\n\n"), std::string::npos)
        << out;

    // A payload in pieces of 7 bytes: delivered once, whole.
    const std::string list = reply("vport list");
    // The header alone completes nothing when its length is not 0; it switches the state to the
    // payload.
    r = rig.command(list.substr(0, 30));
    EXPECT_EQ(r.messages, 0);
    EXPECT_EQ(rig.t.packet_mode, GorrTest::GORR_PAYLOAD);
    // The 40 payload bytes start at 30, 37, 44, 51, 58 and 65. The last piece has 5 bytes, and at
    // + 7 = 72 is the first value to reach the frame's 70, so that call alone must report a
    // message.
    for (size_t at = 30; at < list.size(); at += 7) {
        r = rig.command(list.substr(at, 7));
        EXPECT_EQ(r.messages, at + 7 >= list.size() ? 1 : 0) << at;
    }
    const VoskMessage m = rig.t.getResponse();
    EXPECT_EQ(hex(payloadOf(m)), hex(list.substr(30)));
    EXPECT_EQ(m.header_len, 30);
    EXPECT_EQ(m.voskGetHdrPtr()->length, 40);
    // getResponse took the message out of the queue, and nothing else was queued along the way.
    EXPECT_TRUE(rig.t.in_queue.empty());
}

TEST(GorrReassembly, TwoMessagesOfOneReadPrintInOrderWithOneTripTime)
{
    ReplyRig rig;
    const PackageResult r = rig.command(reply("switch added") + reply("ib switches"));
    ASSERT_EQ(r.messages, 2);
    const std::string out = rig.print(2);
    const size_t first = out.find("IP Address  : 00000000 \n");
    const size_t second = out.find("IP ADDRESS    : 7f00000b 7f00000c \n");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    // Each message ends with the same trip time.
    const std::string trip = "TRIP TIME     : 500 usec\n\n\n";
    // Searched from the start of the output: if the first message had no trip time, this would
    // find the second one's, or npos, and the EXPECT_LT below would fail.
    const size_t first_trip = out.find(trip);
    EXPECT_GT(first_trip, first);
    EXPECT_LT(first_trip, second);
    EXPECT_EQ(out.find(trip, second), out.size() - trip.size());
}

TEST(GorrReassembly, PayloadsBeyondEightKilobytesArriveWhole)
{
    ReplyRig rig;
    const std::string a = bigFrame(0x50, 0x61, 9000);
    const std::string b = bigFrame(0x90, 0x0D, 65535);
    const std::string c = reply("switch removed");
    // The three frames make more than 74000 bytes, which may not fit in the socket's buffer.
    // Written from this thread, they could block before the first read, so a second thread writes
    // while this one reads.
    std::thread writer([&] { writeAll(rig.cmd.peer(), a + b + c); });
    std::vector<VoskMessage> got;
    std::vector<std::string> printed;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < 3 && std::chrono::steady_clock::now() < end) {
        // The poll keeps the loop from spinning while no bytes are there. Its result is not
        // needed: packageMessages copes with an empty socket, and the deadline bounds the loop.
        pollfd p{rig.cmd.tool(), POLLIN, 0};
        poll(&p, 1, 1000);
        const PackageResult r = rig.t.packageMessages();
        ASSERT_EQ(r.kind, PackageResult::Messages);
        for (int i = 0; i < r.messages; ++i) {
            got.push_back(rig.t.getResponse());
            // print works on the queue, so the message just taken goes back to its front. At the
            // back, print would take a later message whenever one call had queued several.
            rig.t.in_queue.push_front(got.back());
            printed.push_back(rig.print());
        }
    }
    writer.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(payloadOf(got[0]), a.substr(30));
    EXPECT_EQ(payloadOf(got[1]), b.substr(30));
    EXPECT_EQ(payloadOf(got[2]), c.substr(30));
    EXPECT_EQ(decodedPart(printed[2]), "IP Address  : 7f00000d \n") << "framing goes on after them";

    // The whole payload is printed: 65535 bytes as hex and as characters.
    const std::string& out = printed[1];
    EXPECT_NE(out.find("HDR->LENGTH   :     ffff\n"), std::string::npos);
    const size_t hex_at = out.find("PAYLOAD HEX   : ");
    const size_t ascii_at = out.find("PAYLOAD ASCII : ");
    ASSERT_NE(hex_at, std::string::npos);
    ASSERT_NE(ascii_at, std::string::npos);
    // Counting begins after the 16 characters of the label, because the A, D and E in it are hex
    // digits too.
    size_t digits = 0;
    for (size_t i = hex_at + 16; i < ascii_at; ++i)
        digits += std::isxdigit(static_cast<unsigned char>(out[i])) ? 1 : 0;
    EXPECT_EQ(digits, 2u * 65535);
    // 65535 bytes make 1820 full lines of 36 and one of 15.
    const std::string tail = out.substr(ascii_at - 40, 40);
    EXPECT_EQ(std::count(out.begin() + static_cast<long>(hex_at), out.begin() + static_cast<long>(ascii_at), '\n'),
              1821);
    char last[8];
    // The last line holds 15 bytes, three words of 4 and 3 bytes over. A blank follows full words
    // only, so the dump ends with the two digits of the last byte and the newline. By the pattern
    // that byte is (65534 * 7 + 3) % 251 = 164, printed as a4.
    std::snprintf(last, sizeof last, "%02x\n", static_cast<unsigned char>(b.back()));
    EXPECT_EQ(tail.substr(tail.size() - 3), last) << tail;
}

TEST(GorrReassembly, EndOfConnectionAndReadErrors)
{
    {
        // Messages completed in the call that meets the end are still
        // queued, but the end is what the call reports.
        ReplyRig rig;
        // The second frame is cut after 33 bytes, its header and 3 bytes of payload, so one
        // message can be completed and the rest is dropped at the end of the connection.
        writeAll(rig.cmd.peer(), reply("switch added") + reply("ib switches").substr(0, 33));
        rig.cmd.closePeer();
        const PackageResult r = rig.t.packageMessages();
        EXPECT_EQ(r.kind, PackageResult::Closed);
        EXPECT_EQ(rig.t.in_queue.size(), 1u);
    }
    {
        // The peer goes away with our bytes unread: a reset.
        ReplyRig rig;
        ASSERT_EQ(write(rig.cmd.tool(), "x", 1), 1);
        rig.cmd.closePeer();
        const PackageResult r = rig.t.packageMessages();
        EXPECT_EQ(r.kind, PackageResult::ReadError);
        EXPECT_EQ(r.error, ECONNRESET);
    }
    {
        ReplyRig rig;
        // The vport-list call reads from fd_vp, so an invalid descriptor there makes its read fail
        // with EBADF, and the error number comes back in the result.
        rig.t.fd_vp = -1;
        const PackageResult r = rig.t.packageMessagesForVportList();
        EXPECT_EQ(r.kind, PackageResult::ReadError);
        EXPECT_EQ(r.error, EBADF);
    }
}

// Atomic because the handler counts on the thread that reads while the peer thread watches the
// count.
std::atomic<int> signals_seen{0};
void countSignal(int)
{
    ++signals_seen;
}

TEST(GorrReassembly, ReadInterruptedBySignalIsRepeated)
{
    // A blocking connection, so that the read waits while signals arrive;
    // the handler does not restart interrupted calls.
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = countSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    ReplyRig rig;
    // Only O_NONBLOCK is cleared; the other flags are read first and written back.
    fcntl(rig.cmd.tool(), F_SETFL, fcntl(rig.cmd.tool(), F_GETFL, 0) & ~O_NONBLOCK);
    signals_seen = 0;
    // Taken before the peer thread starts, so that the signals go to the thread that is about to
    // read and not to the sender.
    const pthread_t reader = pthread_self();
    // A standard signal that is already pending is not queued a second time. Sent without waiting,
    // the five could merge into fewer and the count of 5 below would fail.
    std::thread peer([&] {
        // Each signal is waited for, bounded, before the next.
        for (int i = 1; i <= 5; ++i) {
            pthread_kill(reader, SIGUSR1);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (signals_seen < i && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
        }
        // The bytes come after the last signal, so the call gets its message only if it has
        // outlived all the interruptions before.
        writeAll(rig.cmd.peer(), reply("switch added"));
        rig.cmd.closePeer();
    });
    // On a blocking connection the call goes on reading until the peer closes, which is why the
    // result is Closed even though a message was queued.
    const PackageResult r = rig.t.packageMessages();
    peer.join();
    // The old action comes back after the join, when no more signals can be sent. Restored
    // earlier, a late SIGUSR1 could meet the default action, which ends the process.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(signals_seen, 5);
    EXPECT_EQ(r.kind, PackageResult::Closed) << "error " << r.error;
    EXPECT_EQ(rig.t.in_queue.size(), 1u);
}

TEST(GorrReassembly, VportListBytesDoNotJoinAReplyHalfRead)
{
    ReplyRig rig;
    const std::string cmd = reply("tesk topology");
    // 40 bytes are the header and the first 10 of the payload, so the command connection stops in
    // GORR_PAYLOAD at index 10. The same two values are checked again after the vport-list
    // traffic.
    EXPECT_EQ(rig.command(cmd.substr(0, 40)).messages, 0);
    const PackageResult v = rig.vportList(reply("vp global bpas").substr(0, 20));
    EXPECT_EQ(v.messages, 0);
    EXPECT_EQ(rig.vportList(reply("vp global bpas").substr(20) + reply("vp csp up")).messages, 2);
    EXPECT_EQ(rig.print(2, true), "");
    // The first notice sets the list to 0x201, 0x202 and 0x203; the second appends 0x302.
    EXPECT_EQ(rig.t.vport_list_fennow, (std::list<uint32_t>{0x201, 0x202, 0x203, 0x302}));
    EXPECT_EQ(rig.t.packet_mode, GorrTest::GORR_PAYLOAD);
    EXPECT_EQ(rig.t.buffer_index, 10);

    EXPECT_EQ(rig.command(cmd.substr(40)).messages, 1);
    const auto golden = gorrtest::goldenTable("replies.golden");
    EXPECT_EQ(decodedPart(rig.print()), golden.at("tesk topology"));
}

TEST(GorrReassembly, ManyMessagesAreTakenOverSeveralCallsInOrder)
{
    ReplyRig rig;
    // 300 notices without payload, numbered by their vport, in one write.
    const size_t count = 300;
    std::string all;
    // Bytes 8 and 9 are the low half of the little-endian vport. Notice 299 is 0x12B, so it gets
    // 0x2B and 0x01.
    for (size_t i = 0; i < count; ++i) {
        std::string f = reply("vp csp up");
        f[8] = static_cast<char>(i & 0xFF);
        f[9] = static_cast<char>(i >> 8);
        all += f;
    }
    // Nothing reads yet, so the whole 9000 bytes have to fit in the socket's buffer.
    writeAll(rig.cmd.peer(), all);
    std::vector<uint32_t> vports;
    // A call may return with bytes still unread, and the next one carries on from there. The limit
    // of 100 calls turns a stall into a failed count instead of an endless loop.
    for (int calls = 0; calls < 100 && vports.size() < count; ++calls) {
        const PackageResult r = rig.t.packageMessages();
        ASSERT_EQ(r.kind, PackageResult::Messages);
        EXPECT_LE(static_cast<size_t>(r.messages), GorrTest::QUEUE_LIMIT + 1) << "the queue stays bounded";
        for (int i = 0; i < r.messages; ++i)
            vports.push_back(rig.t.getResponse().voskGetVport());
    }
    ASSERT_EQ(vports.size(), count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(vports[i], i) << i;
}

TEST(GorrReassembly, QueuedCopiesCarryOnlyTheBytesOfTheirMessage)
{
    ReplyRig rig;
    // A long message, handled; then a short one, which is queued in the
    // buffer the long one had: nothing of the long one shows through.
    ASSERT_EQ(rig.command(bigFrame(0x50, 0x61, 3000)).messages, 1);
    rig.print();
    ASSERT_EQ(rig.command(reply("switch removed")).messages, 1);
    // The copy is checked in full, beyond its lengths too: payload bytes from 4 up to the
    // capacity, and header bytes from 30 on.
    const VoskMessage m = rig.t.getResponse();
    EXPECT_EQ(m.payload_len, 4);
    EXPECT_EQ(hex(payloadOf(m)), "0d 00 00 7f");
    bool zero = true;
    for (size_t i = 4; i < VOSK_PAYLOAD_CAPACITY; ++i)
        zero = zero && m.payload[i] == 0;
    EXPECT_TRUE(zero) << "the rest of the payload reads as zero";
    EXPECT_TRUE(std::all_of(m.header + 30, m.header + sizeof m.header, [](unsigned char c) { return c == 0; }));
}

} // namespace
