/*
 * Checks how NmMsg objects travel over TCP: through the resumable readMsg and writeMsg, the
 * blocking receiveMsg and sendMsg, and the set-up calls clientConnect and listenConnect. A frame
 * is a 28-byte header of seven little-endian words followed by the payload, and the tests cut, cap
 * and compare such frames by byte position. The resumable calls keep their progress in the message
 * and are repeated until they return true; the alias A lets a test look at that progress. The
 * connection tests run inside runInNetns-style helpers with a fake clock, whose recorded pauses
 * show how often a call retried.
 */
#include "NmMsg.h"

#include "FakeClock.h"
#include "FakeHub.h"
#include "HostNs.h"
#include "Netns.h"
#include "TcpPair.h"
#include "NmTrace.h"
#include "QorndRc.h"
#include "ScratchRoot.h"
#include "nmmsg_test_access.h"
#include "send_shim.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using qorntest::HubFrame;
using qorntest::le32;
using qorntest::readExact;
using qorntest::secondsSince;
using qorntest::setSocketBuffers;
using qorntest::writeAll;
using A = NmMsgTestAccess;

namespace {

using steady = std::chrono::steady_clock;
using Pair = qorntest::TcpPair;

// Waits until fd has bytes to read (or end of stream).
void awaitReadable(int fd)
{
    // The result is not reported, so after two seconds without data the caller goes on as if the
    // descriptor were readable.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 2000);
}

// Repeatable test bytes. Since 31 * i repeats modulo 256 after 256 bytes, i / 253 is added to make
// a block shifted by 256 visible: with seed 1, byte 0 is 17 and byte 256 is 18. Seeds 1 and 2
// differ by 17 at each position.
std::string pattern(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 17 + i / 253) & 0xFF);
    return s;
}

std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned char, because a negative char shifted right would index
    // before the digit table.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// A message that traces to a scratch file, and the file's text.
struct Traced {
    // The order of the members matters: path is made from root, trace from path, and msg holds the
    // address of trace. Destruction runs the other way round, so the message goes before its
    // writer and the writer before the scratch directory.
    qorntest::ScratchRoot root;
    std::string path = root.at("/var/ufra/qorn/NmTrace.Test");
    NmTrace trace{path};
    NmMsg msg{"TestAppl", &trace};
    // Reads the file afresh at each call, so a test sees the lines written since its last look.
    std::string text() const { return qorntest::readFile(path); }
    bool has(const std::string& line) const { return text().find(line) != std::string::npos; }
};

NmMsg requestMsg(eNmMsgDestinationState state, const std::string& payload)
{
    NmMsg m;
    m.msgExplore(3, 10004);
    // As the count member is 0, a right count on the wire can only come from the payload's real
    // length.
    m.addPayload(payload); // the count member stays 0
    m.setDestinationState(state);
    return m;
}

// Calls writeMsg until it reports the message written (at most 20 s).
bool writeUntilDone(NmMsg& m, int fd)
{
    // A false result means there is more to write, so the loop waits up to 50 ms for room in the
    // socket buffer before it calls again. An int thrown by writeMsg passes straight through to
    // the caller.
    auto t0 = steady::now();
    while (secondsSince(t0) < 20) {
        if (m.writeMsg(fd))
            return true;
        pollfd w{fd, POLLOUT, 0};
        poll(&w, 1, 50);
    }
    return false;
}

// Writes a message that fits the socket buffers with writeMsg and returns
// the bytes the peer received.
std::string writeWhole(NmMsg& m, Pair& p)
{
    // An unfinished write is recorded as a failure and gives an empty string, which the callers'
    // size or content checks then reject too. Nobody reads while the write runs, hence the limit
    // on the message size.
    if (!writeUntilDone(m, p.a)) {
        ADD_FAILURE() << "writeMsg never completed";
        return std::string();
    }
    return p.drainAll();
}

// The reading counterpart of writeUntilDone. Exceptions from readMsg are not caught here, which
// the closed-peer test relies on.
bool readWhole(NmMsg& m, int fd)
{
    auto t0 = steady::now();
    while (secondsSince(t0) < 20) {
        if (m.readMsg(fd))
            return true;
        awaitReadable(fd);
    }
    return false;
}

// Counts this process's open sockets through the links in /proc/self/fd, whose targets begin with
// "socket:" for a socket. Tests compare two counts to find descriptors left open; -1 means the
// directory could not be opened.
int countSockets()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        char link[256];
        std::string p = std::string("/proc/self/fd/") + e->d_name;
        // readlink adds no terminating zero, so one byte of the buffer is kept free for it.
        ssize_t r = readlink(p.c_str(), link, sizeof link - 1);
        if (r > 0) {
            link[r] = '\0';
            if (std::strncmp(link, "socket:", 7) == 0)
                ++n;
        }
    }
    closedir(d);
    return n;
}

// Returns the int that f throws, or 0x7FFF, which differs from the -1 and errno values expected
// here. Exceptions of other types are not caught.
int thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (int e) {
        return e;
    }
    return 0x7FFF; // nothing thrown
}

} // namespace

// ---------------------------------------------------------------------------
// Wire bytes

TEST(NmMsgWire, RegisterGoesOutExactlyFromBothWriters)
{
    Pair p;
    A::setCounter(5);
    NmMsg m;
    // Set again right before msgRegister, so the sequence number is 5 whatever the constructor did
    // with the counter.
    A::setCounter(5);
    m.msgRegister(QORN_TOPO);
    // In order: command 2, sub-command 2, sequence 5, source 0, destination 0, state 1 (SEND),
    // count 4, and the payload word 7.
    const std::string expect = "02000000" "02000000" "05000000" "00000000"
                               "00000000" "01000000" "04000000" "07000000";
    EXPECT_EQ(m.sendMsg(p.a), 0);
    EXPECT_EQ(hex(p.drain(32)), expect);
    EXPECT_EQ(m.getDestinationState(), SEND);

    std::string wire = writeWhole(m, p);
    std::string want = expect;
    // The state is word 5, at byte 20, and so begins at hex digit 40.
    want.replace(40, 8, "02000000"); // written as SENT
    EXPECT_EQ(hex(wire), want);
    EXPECT_EQ(m.getDestinationState(), SEND);
    // A msgState of 0 means that no transfer is in progress.
    EXPECT_EQ(A::msgState(m), 0);
}

// The resumable writer sends the written form of each state and restores the
// state afterwards; the blocking sender sends the state as it stands.
TEST(NmMsgWire, DeliveryStateOnTheWire)
{
    // Each row gives the state before the write, the word expected on the wire and the state left
    // in the message. A message that was already SENT goes out as SENT but is left as SEND, ready
    // to be written again.
    struct Row {
        eNmMsgDestinationState before;
        int32_t written;
        eNmMsgDestinationState after;
    };
    const Row rows[] = {
        {SEND, SENT, SEND},
        {SENT, SENT, SEND},
        {REPLY, REPLIED, REPLY},
        {REPLIED, REPLIED, REPLY},
        {COM_TIMED_OUT, COM_TIMED_REPLIED, COM_TIMED_OUT},
        {DEV_TIMED_OUT, DEV_TIMED_REPLIED, DEV_TIMED_OUT},
        {NM_BUSY, NM_BUSY, NM_BUSY},
    };
    Pair p;
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.before));
        NmMsg m = requestMsg(r.before, "xy");
        std::string wire = writeWhole(m, p);
        // 28 header bytes plus the two of "xy".
        ASSERT_EQ(wire.size(), 30u);
        EXPECT_EQ(qorntest::getLe32(wire.data() + 20), r.written);
        EXPECT_EQ(m.getDestinationState(), r.after);

        // writeMsg may have left another state behind, as it turns SENT into SEND, so the row's
        // state is set again before the blocking sender is tried.
        m.setDestinationState(r.before);
        ASSERT_EQ(m.sendMsg(p.a), 0);
        wire = p.drain(30);
        EXPECT_EQ(qorntest::getLe32(wire.data() + 20), static_cast<int32_t>(r.before));
        EXPECT_EQ(m.getDestinationState(), r.before);
    }
}

// Word 6 is the length of the payload actually sent, whatever the count
// member says, and an empty payload is a bare header.
TEST(NmMsgWire, CountWordIsThePayloadSent)
{
    Pair p;
    const std::string body = pattern(100);
    {
        NmMsg m = requestMsg(SEND, body);
        ASSERT_EQ(A::payloadBytesMember(m), 0);
        ASSERT_EQ(m.sendMsg(p.a), 0);
        // 28 header bytes plus 100 of payload.
        std::string wire = p.drain(128);
        EXPECT_EQ(qorntest::getLe32(wire.data() + 24), 100);
        EXPECT_EQ(wire.substr(28), body);
        EXPECT_EQ(A::payloadBytesMember(m), 0); // sendMsg changes nothing
    }
    {
        NmMsg m = requestMsg(SEND, body);
        std::string wire = writeWhole(m, p);
        ASSERT_EQ(wire.size(), 128u);
        EXPECT_EQ(qorntest::getLe32(wire.data() + 24), 100);
        EXPECT_EQ(wire.substr(28), body);
    }
    // Round 0 uses sendMsg, round 1 writeMsg. Both outputs are fetched with drainAll, not with a
    // fixed length, so bytes after the bare header would be noticed.
    for (int writer = 0; writer < 2; ++writer) {
        NmMsg m = requestMsg(SEND, "");
        if (writer == 0) {
            ASSERT_EQ(m.sendMsg(p.a), 0);
        }
        std::string wire = writer == 0 ? p.drainAll() : writeWhole(m, p);
        EXPECT_EQ(wire.size(), 28u);
        EXPECT_EQ(qorntest::getLe32(wire.data() + 24), 0);
    }
}

// sendMsg writes the header as seven 4-byte writes and the payload as one;
// writeMsg makes at most two writes per call.
TEST(NmMsgWire, WritePattern)
{
    Pair p;
    NmMsg m = requestMsg(SEND, pattern(500));
    // The shim records the size asked for in each send on this descriptor, not the number of bytes
    // that were accepted.
    sendshim::watch(p.a);
    ASSERT_EQ(m.sendMsg(p.a), 0);
    EXPECT_EQ(sendshim::calls(), (std::vector<size_t>{4, 4, 4, 4, 4, 4, 4, 500}));
    p.drain(528);

    // Capped at 10 bytes a call: header 10+10+8, then the payload in tens.
    sendshim::watch(p.a, 10);
    int calls = 0;
    size_t seen = 0;
    bool done = false;
    // The limit of 200 calls ends the loop if writeMsg never reports completion. Comparing the
    // shim's list before and after each call gives the number of sends that call made.
    while (!done && calls < 200) {
        done = m.writeMsg(p.a);
        ++calls;
        size_t now = sendshim::calls().size();
        EXPECT_LE(now - seen, 2u) << "call " << calls;
        seen = now;
    }
    sendshim::unwatch();
    EXPECT_TRUE(done);
    std::vector<size_t> c = sendshim::calls();
    ASSERT_GE(c.size(), 4u);
    // These are the sizes asked for: 28, then 18 after ten bytes were taken, then the last 8.
    EXPECT_EQ(c[0], 28u);
    EXPECT_EQ(c[1], 18u);
    EXPECT_EQ(c[2], 8u);  // the header's last bytes ...
    EXPECT_EQ(c[3], 500u); // ... and the payload in the same call
    // Two calls move only header bytes. The third finishes the header and sends the first ten
    // payload bytes, so the 500 payload bytes take 50 calls, the third included.
    EXPECT_EQ(calls, 2 + 50);
}

// ---------------------------------------------------------------------------
// Resumable reader

TEST(NmMsgReader, HeaderInPiecesThenWhole)
{
    Pair p;
    const std::string frame = HubFrame::make(3, 4, 0x1234, 7, 10004, 2).encode();
    NmMsg m;
    // The pieces add up to 28, a whole header. With a count of 0 the message is complete at that
    // point, so only the third call returns true.
    const size_t cut[] = {10, 10, 8};
    size_t off = 0;
    std::vector<bool> got;
    for (size_t n : cut) {
        p.put(frame.substr(off, n));
        off += n;
        awaitReadable(p.a);
        // poll returns at the first byte; the short sleep gives the rest of the piece time to
        // arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        got.push_back(m.readMsg(p.a));
    }
    EXPECT_EQ(got, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(m.getCommand(), APPL_QUERY);
    EXPECT_EQ(m.getSubCommand(), EXPLORE);
    EXPECT_EQ(m.getSequence(), 0x1234);
    EXPECT_EQ(m.getSourceId(), 7);
    EXPECT_EQ(m.getDestination(), 10004);
    EXPECT_EQ(m.getDestinationState(), SENT);
    EXPECT_EQ(m.getPayloadBytes(), 0);
    // The reader has gone back to its starting state and would take the next bytes as a new
    // header.
    EXPECT_TRUE(A::readFirstTime(m));
}

// Each message keeps its own progress and buffer.
TEST(NmMsgReader, TwoHalfReadMessagesStayApart)
{
    Pair p1, p2;
    const std::string f1 = HubFrame::make(7, 29, 1, 2, 3, 4, pattern(2000, 1)).encode();
    const std::string f2 = HubFrame::make(4, 30, 5, 6, 7, 4, pattern(2000, 2)).encode();
    NmMsg m1, m2;
    // 1028 bytes are the header and 1000 of the 2000 payload bytes, so both reads stop in the
    // middle of the payload.
    p1.put(f1.substr(0, 1028));
    p2.put(f2.substr(0, 1028));
    awaitReadable(p1.a);
    awaitReadable(p2.a);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(m1.readMsg(p1.a));
    EXPECT_FALSE(m2.readMsg(p2.a));
    p1.put(f1.substr(1028));
    p2.put(f2.substr(1028));
    // The messages are finished in the opposite order, with different patterns, so a shared buffer
    // or position would mix up their contents.
    EXPECT_TRUE(readWhole(m2, p2.a));
    EXPECT_TRUE(readWhole(m1, p1.a));
    EXPECT_TRUE(m1.getPayload() == pattern(2000, 1));
    EXPECT_TRUE(m2.getPayload() == pattern(2000, 2));
    EXPECT_EQ(m1.getSequence(), 1);
    EXPECT_EQ(m2.getSequence(), 5);
}

TEST(NmMsgReader, PeerClosingMidHeaderThenCleanRead)
{
    Traced t;
    {
        Pair p;
        // The command word and one byte of the sub-command. The length is passed because the bytes
        // include zeros.
        p.put(std::string("\x03\x00\x00\x00\x04", 5));
        p.closeB();
        awaitReadable(p.a);
        // The first readMsg may take the five bytes and return false; a later call then meets the
        // end of the stream and throws -1. That is why the reading loop is used here.
        EXPECT_EQ(thrown([&] { readWhole(t.msg, p.a); }), -1);
        EXPECT_TRUE(t.has("socket=" + std::to_string(p.a) + ". Connection closed. throw -1."));
        EXPECT_TRUE(A::readFirstTime(t.msg));
        EXPECT_EQ(A::msgState(t.msg), 0);
    }
    Pair p;
    // The same message now reads from a new connection. Had the five old bytes been kept, the
    // fields would be shifted and the sequence would not be 9.
    p.put(HubFrame::make(4, 2, 9, 1, 0, 4, "ack").encode());
    EXPECT_TRUE(readWhole(t.msg, p.a));
    EXPECT_EQ(t.msg.getSequence(), 9);
    EXPECT_EQ(t.msg.getPayload(), "ack");
}

// A reader may not take over a message that is being written, and the write
// goes on undisturbed.
TEST(NmMsgReader, BusyWithAWriteThrowsAndTheWriteFinishes)
{
    Pair out, in;
    // Small buffers at both ends keep the 100000-byte frame from fitting, so the write stays
    // unfinished until the peer reads.
    setSocketBuffers(out.a, 4096, 0);
    setSocketBuffers(out.b, 0, 4096);
    NmMsg m = requestMsg(REPLY, pattern(100000));
    ASSERT_FALSE(m.writeMsg(out.a)); // the peer is not reading yet
    ASSERT_FALSE(m.writeMsg(out.a));
    in.put(HubFrame::make(4, 2, 1, 1, 0, 4).encode());
    awaitReadable(in.a);
    EXPECT_EQ(thrown([&] { m.readMsg(in.a); }), -1);
    // A msgState of 2 marks a write in progress; the refused read must not have reset it.
    EXPECT_EQ(A::msgState(m), 2);

    std::string got;
    // The peer has to read at the same time, because the write can finish only as the buffers
    // empty.
    std::thread reader([&] { got = out.drain(28 + 100000, 10000); });
    bool done = writeUntilDone(m, out.a);
    reader.join();
    EXPECT_TRUE(done);
    ASSERT_EQ(got.size(), 28u + 100000);
    EXPECT_TRUE(got.substr(28) == pattern(100000));
    EXPECT_EQ(qorntest::getLe32(got.data() + 20), REPLIED);
}

// Large payloads raise the trace writer's dump cut to their length; it stays
// raised until the next large one.
TEST(NmMsgReader, DumpCutFollowsLargePayloads)
{
    Traced t;
    Pair p;
    // The cut starts at 1000. It goes up to 1500 and then down to 1200, since 1200 is still above
    // 1000; payloads of 1000 and 500 leave it where it is.
    const int sizes[] = {1500, 1200, 1000, 500};
    const int cut_after[] = {1500, 1200, 1200, 1200};
    EXPECT_EQ(t.trace.getMaxDumpBytes(), 1000);
    for (int i = 0; i < 4; ++i) {
        p.put(HubFrame::make(4, 2, i, 1, 0, 4, pattern(static_cast<size_t>(sizes[i]))).encode());
        ASSERT_TRUE(readWhole(t.msg, p.a));
        EXPECT_EQ(t.trace.getMaxDumpBytes(), cut_after[i]) << sizes[i];
    }
}

// ---------------------------------------------------------------------------
// Resumable writer

TEST(NmMsgWriter, ResumesAtTheRightByte)
{
    Pair p;
    NmMsg m = requestMsg(SEND, pattern(25));
    sendshim::watch(p.a, 10);
    std::vector<bool> results;
    // Stops after the first true result, or after ten calls if there is none.
    for (int i = 0; i < 10 && (results.empty() || !results.back()); ++i)
        results.push_back(m.writeMsg(p.a));
    sendshim::unwatch();
    // header 10, 10, then 8 + payload 10, then 10, then 5.
    EXPECT_EQ(results, (std::vector<bool>{false, false, false, false, true}));
    std::string wire = p.drain(53);
    EXPECT_EQ(qorntest::getLe32(wire.data() + 8), m.getSequence());
    EXPECT_EQ(qorntest::getLe32(wire.data() + 20), SENT);
    EXPECT_EQ(qorntest::getLe32(wire.data() + 24), 25);
    EXPECT_TRUE(wire.substr(28) == pattern(25));
    EXPECT_EQ(p.drainAll(), ""); // nothing twice

    // A completed write can be sent again, whole.
    EXPECT_EQ(writeWhole(m, p), wire);
}

TEST(NmMsgWriter, ClosedPeerThrowsAndTheMessageIsIdleAgain)
{
    signal(SIGPIPE, SIG_DFL); // a SIGPIPE would end the test program
    Traced t;
    t.msg.msgExplore(3, 10004);
    // Turns the request into a reply with a payload of 1 MiB, which is why the state is REPLY from
    // here on.
    t.msg.msgNmReply(pattern(1 << 20));
    ASSERT_EQ(t.msg.getDestinationState(), REPLY);
    {
        Pair p;
        p.closeB();
        int e = 0x7FFF;
        auto t0 = steady::now();
        // The first writes after the peer has closed can still succeed, since the error shows only
        // once the peer's reset has arrived. The loop therefore writes until something is thrown,
        // for at most five seconds.
        while (e == 0x7FFF && secondsSince(t0) < 5) {
            e = thrown([&] { t.msg.writeMsg(p.a); });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A peer gone during a write is the errno of the failed write, as for
        // any other write error (SIGPIPE is never raised).
        EXPECT_TRUE(e == EPIPE || e == ECONNRESET) << e;
        // The write had begun and had marked the message as REPLIED; the failure has to undo that,
        // or the message would not count as still to be sent.
        EXPECT_EQ(t.msg.getDestinationState(), REPLY);
        EXPECT_EQ(A::msgState(t.msg), 0);
        EXPECT_TRUE(t.has("throw errno.")) << t.text();
    }
    // The next write starts from the first byte.
    Pair p;
    std::string got;
    // The frame is read in a second thread because 1 MiB may not fit the socket buffers.
    std::thread reader([&] { got = p.drain(28 + (1 << 20), 10000); });
    bool done = writeUntilDone(t.msg, p.a);
    reader.join();
    EXPECT_TRUE(done);
    ASSERT_EQ(got.size(), 28u + (1 << 20));
    EXPECT_EQ(qorntest::getLe32(got.data() + 24), 1 << 20);
    EXPECT_TRUE(got.substr(28) == pattern(1 << 20));
}

// A part-written message moved to a new connection starts there from its
// first byte; the old connection's rest of the frame is never sent.
TEST(NmMsgWriter, RestartedWriteSendsTheWholeFrameAgain)
{
    NmMsg m = requestMsg(SEND, pattern(40));
    Pair reference;
    // Copied before anything is written, so the copy has the same sequence number and its frame
    // can serve as the reference.
    NmMsg copy = m;
    const std::string whole = writeWhole(copy, reference);
    ASSERT_EQ(whole.size(), 68u);

    Pair old_link;
    sendshim::watch(old_link.a, 10);
    EXPECT_FALSE(m.writeMsg(old_link.a));
    EXPECT_FALSE(m.writeMsg(old_link.a));
    sendshim::unwatch();
    // Two calls of ten bytes each, so the write was stopped inside the 28-byte header.
    ASSERT_EQ(A::alreadyWritten(m), 20);
    EXPECT_EQ(m.getDestinationState(), SENT); // marked while the write runs

    // Sets the position back to the first byte, the transfer state to idle and SENT back to SEND.
    // The payload stays, as it is needed for the new write.
    m.restartWrite();
    EXPECT_EQ(A::alreadyWritten(m), 0);
    EXPECT_EQ(A::msgState(m), 0);
    EXPECT_EQ(m.getDestinationState(), SEND);
    EXPECT_TRUE(m.getPayload() == pattern(40));

    Pair new_link;
    EXPECT_EQ(hex(writeWhole(m, new_link)), hex(whole));
    // On an idle message it changes nothing.
    m.restartWrite();
    EXPECT_EQ(hex(writeWhole(m, new_link)), hex(whole));
}

TEST(NmMsgWriter, RestartWriteLeavesAReadInProgress)
{
    const std::string frame = HubFrame::make(8, 24, 5001, 7, 0, SEND, pattern(30)).encode();
    Pair p;
    NmMsg m;
    // 40 bytes are the header and 12 of the 30 payload bytes.
    p.put(frame.substr(0, 40));
    awaitReadable(p.a);
    EXPECT_FALSE(m.readMsg(p.a));
    m.restartWrite();
    // The position counts header and payload together, and restartWrite must leave it alone, or
    // the remaining 18 bytes would be taken for a new header.
    EXPECT_EQ(A::alreadyRead(m), 40);
    p.put(frame.substr(40));
    ASSERT_TRUE(readWhole(m, p.a));
    EXPECT_EQ(m.getSequence(), 5001);
    EXPECT_TRUE(m.getPayload() == pattern(30));
}

// A relayed message is written from its members, not from the header image
// it arrived with.
TEST(NmMsgWriter, RelayedMessageCarriesItsCurrentHeader)
{
    const std::string frame = HubFrame::make(3, 12, 4005, 4, 10007, SENT, std::string("U1\0\x01", 4)).encode();
    Pair in, out;
    {
        NmMsg m;
        in.put(frame);
        ASSERT_TRUE(readWhole(m, in.a));
        // The frame arrives as SENT and SENT is written as SENT, so even the state word agrees.
        EXPECT_EQ(writeWhole(m, out), frame); // unchanged: byte-identical
    }
    {
        NmMsg m;
        in.put(frame);
        ASSERT_TRUE(readWhole(m, in.a));
        m.setDestination(10009);
        std::string wire = writeWhole(m, out);
        std::string want = frame;
        // The destination is word 4, at byte 16; nothing else may differ.
        want.replace(16, 4, le32(10009));
        EXPECT_EQ(hex(wire), hex(want));
    }
    {
        // A reply made from a received request carries its own length.
        NmMsg m;
        in.put(frame);
        ASSERT_TRUE(readWhole(m, in.a));
        m.msgNmReplyRc(25, "");
        std::string wire = writeWhole(m, out);
        // With an empty text the reply's payload is four bytes, which makes 28 + 4 in all.
        ASSERT_EQ(wire.size(), 32u);
        EXPECT_EQ(qorntest::getLe32(wire.data() + 0), NM_REPLY);
        EXPECT_EQ(qorntest::getLe32(wire.data() + 20), REPLIED);
        EXPECT_EQ(qorntest::getLe32(wire.data() + 24), 4);
    }
}

// ---------------------------------------------------------------------------
// Hostile lengths

TEST(NmMsgHostile, RefusedLengthsLeaveOtherConnectionsAlone)
{
    Traced t;
    Pair good;
    NmMsg other;
    const std::string good_frame = HubFrame::make(4, 2, 77, 1, 0, 4, pattern(3000)).encode();
    // The header and 1472 of the 3000 payload bytes. This read stays open while the bad frames go
    // through other connections, and is finished at the end.
    good.put(good_frame.substr(0, 1500));
    awaitReadable(good.a);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(other.readMsg(good.a));

    rusage before{};
    // ru_maxrss is the peak memory of the process in kB, so the growth allowed below is 256 MB.
    // Filling a buffer of the largest announced length, 2 GB, would go past it.
    getrusage(RUSAGE_SELF, &before);
    // A negative length, the first one above the limit of 16777216, and the largest an int32_t can
    // hold.
    for (int32_t len : {-1, NmMsg::MAX_NM_PAYLOAD + 1, 0x7FFFFFFF}) {
        SCOPED_TRACE(len);
        HubFrame f = HubFrame::make(3, 4, 1, 2, 3, 1);
        // The count is overwritten by hand, so the encoded header announces a length that no
        // payload backs.
        f.payload_bytes = len;
        {
            Pair p;
            p.put(f.encode() + "trailing");
            awaitReadable(p.a);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // readMsg reports a refused length by throwing -1, whereas receiveMsg below returns
            // -1. Both leave the message with a count of 0.
            EXPECT_EQ(thrown([&] { t.msg.readMsg(p.a); }), -1);
            EXPECT_TRUE(t.has("socket=" + std::to_string(p.a) + ". Invalid payload length=" +
                              std::to_string(len) + ", max=16777216. throw -1."));
            EXPECT_TRUE(A::readFirstTime(t.msg));
            EXPECT_EQ(A::msgState(t.msg), 0);
            EXPECT_EQ(t.msg.getPayloadBytes(), 0);
        }
        {
            Pair p;
            p.put(f.encode() + "trailing");
            auto t0 = steady::now();
            EXPECT_EQ(t.msg.receiveMsg(p.a, 5), -1);
            // The refusal has to come from the header alone; waiting for the announced bytes would
            // use up the five seconds.
            EXPECT_LT(secondsSince(t0), 1.0);
            EXPECT_TRUE(t.has("sock=" + std::to_string(p.a) + ": Invalid payload length=" +
                              std::to_string(len) + ", max=16777216. return=-1."));
            EXPECT_EQ(t.msg.getPayloadBytes(), 0);
            char c; // the bytes behind the header were not read

            EXPECT_EQ(recv(p.a, &c, 1, MSG_DONTWAIT), 1);
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kB grown";

    good.put(good_frame.substr(1500));
    EXPECT_TRUE(readWhole(other, good.a));
    EXPECT_TRUE(other.getPayload() == pattern(3000));
}

TEST(NmMsgHostile, LargestPayloadIsAccepted)
{
    // The limit itself is still allowed; the refusal test starts one byte above it.
    const std::string body = pattern(static_cast<size_t>(NmMsg::MAX_NM_PAYLOAD));
    const std::string frame = HubFrame::make(9, 27, 1, 10003, 0, 3, body).encode();
    for (int blocking = 0; blocking < 2; ++blocking) {
        Pair p;
        // The frame is far larger than the socket buffers, so it is written by a second thread
        // while this one reads.
        std::thread writer([&] { writeAll(p.b, frame); });
        NmMsg m;
        bool ok = blocking ? m.receiveMsg(p.a, 10) == 0 : readWhole(m, p.a);
        writer.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(m.getPayloadBytes(), NmMsg::MAX_NM_PAYLOAD);
        EXPECT_TRUE(m.getPayload() == body);
    }
}

// ---------------------------------------------------------------------------
// Blocking transfer bounds

TEST(NmMsgBlocking, ReceiveIsBoundedAndSeesAClosedPeer)
{
    {
        Pair p;
        NmMsg m;
        auto t0 = steady::now();
        // Nothing is sent, so the call has to give up after its one second and return 2, a
        // different value from the -1 for a closed peer.
        EXPECT_EQ(m.receiveMsg(p.a, 1), 2);
        EXPECT_GE(secondsSince(t0), 0.95);
        EXPECT_LT(secondsSince(t0), 2.5);
    }
    {
        Pair p;
        NmMsg m;
        m.setSequence(1234);
        // Eight bytes of 01 fill the command and sub-command words, and the last two are only half
        // of the sequence word. An incomplete word is not stored, so the sequence stays 1234.
        p.put(std::string(8, '\x01') + "\x02\x00");
        p.closeB();
        auto t0 = steady::now();
        EXPECT_EQ(m.receiveMsg(p.a, 20), -1);
        EXPECT_LT(secondsSince(t0), 1.0);
        // Words read before the failure keep their new values.
        EXPECT_EQ(m.getCommand(), 0x01010101);
        EXPECT_EQ(m.getSubCommand(), 0x01010101);
        EXPECT_EQ(m.getSequence(), 1234);
    }
    {
        Pair p;
        NmMsg m;
        p.put(HubFrame::make(4, 2, 1, 5, 0, 4).encode());
        EXPECT_EQ(m.receiveMsg(p.a, 1), 0);
        EXPECT_EQ(m.getSourceId(), 5);
        EXPECT_EQ(m.getPayloadBytes(), 0);
    }
    {
        // A closed hub gives the sender -1, not a SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        Pair p;
        p.closeB();
        NmMsg m = requestMsg(SEND, pattern(1 << 20));
        int rc = 0;
        // The first sends may still be accepted before the peer's reset arrives, so up to 20
        // messages of 1 MiB are tried until one fails.
        for (int i = 0; i < 20 && rc == 0; ++i)
            rc = m.sendMsg(p.a);
        EXPECT_EQ(rc, -1);
    }
}

// ---------------------------------------------------------------------------
// Connecting to the hub

TEST(NmMsgConnect, RegistersWithTheHub)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        qorntest::FakeHub hub;
        // The hub's script for its first connection: read the registration, answer with source id
        // 42 and the payload "LIST", then keep the connection open.
        hub.addPlan({qorntest::FakeHub::readFrame(), qorntest::FakeHub::ack(42, "LIST"),
                     qorntest::FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Traced t;
        int fd = -7;
        EXPECT_EQ(t.msg.clientConnect(fd, QORN_TOPO, true, 4), NM_SUCCESS);
        EXPECT_GE(fd, 0);
        // The message that registered now holds the hub's answer; the request it sent can be seen
        // only on the hub's side.
        EXPECT_EQ(t.msg.getCommand(), NM_REPLY);
        EXPECT_EQ(t.msg.getSubCommand(), REGISTER);
        EXPECT_EQ(t.msg.getSourceId(), 42);
        EXPECT_EQ(t.msg.getPayload(), "LIST");
        EXPECT_TRUE(clock.pauses().empty());
        EXPECT_TRUE(t.has("done. sock=" + std::to_string(fd) + ": plugin-type=7, source-id=42."));

        std::vector<HubFrame> got = hub.received(0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command, NEW_PLUGIN);
        EXPECT_EQ(got[0].sub_command, REGISTER);
        EXPECT_EQ(got[0].source_id, 0);
        // The registration goes out as SEND, not SENT, which is the state word the blocking sender
        // writes.
        EXPECT_EQ(got[0].destination_state, SEND);
        EXPECT_EQ(got[0].payload, le32(QORN_TOPO));
        EXPECT_EQ(got[0].sequence, t.msg.getSequence()); // the ack echoes it

        // The socket stays usable for the traffic that follows.
        NmMsg next;
        next.msgExplore(42, 10001);
        EXPECT_EQ(next.sendMsg(fd), 0);
        EXPECT_TRUE(hub.waitReceived(0, 2, 2000));
        close(fd);
    });
}

// A run of small frames must not wait for the hub's delayed acknowledgements.
TEST(NmMsgConnect, TheConnectedSocketSendsSmallFramesAtOnce)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        qorntest::FakeHub hub;
        ASSERT_TRUE(hub.start());
        // Both values of the blocking argument are tried, as the option must be set either way.
        for (bool blocking : {true, false}) {
            NmMsg m;
            int fd = -1;
            ASSERT_EQ(m.clientConnect(fd, QORN_TOPO, blocking, 4), NM_SUCCESS) << blocking;
            EXPECT_TRUE(qorntest::noDelayOn(fd)) << blocking;
            close(fd);
        }
    });
}

TEST(NmMsgConnect, NoHubGivesUpAfterTheAttempts)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        Traced t;
        // Starts with a plausible descriptor number, to show that a failed connect sets it to -1.
        int fd = 5;
        int sockets = countSockets();
        EXPECT_EQ(t.msg.clientConnect(fd, QORN_SMD, true, 4), NM_FAIL_CONNECT_CLIENT);
        EXPECT_EQ(fd, -1);
        std::vector<std::chrono::microseconds> pauses = clock.pauses();
        // Four attempts give four pauses of 60 seconds, so there is a pause after the last failure
        // too.
        EXPECT_EQ(pauses, std::vector<std::chrono::microseconds>(4, std::chrono::seconds(60)));
        std::string text = t.text();
        for (int loop = 0; loop < 4; ++loop)
            EXPECT_NE(text.find("plugin-type=2, retry=4: loop=" + std::to_string(loop) + "."),
                      std::string::npos);
        EXPECT_EQ(text.find("loop=4."), std::string::npos);
        EXPECT_TRUE(t.has("sock=-1: plugin-type=2. Failed connect. return=16."));
        EXPECT_EQ(countSockets(), sockets); // every attempt's socket was closed
    });
}

TEST(NmMsgConnect, OtherMessagesBeforeTheAckAreDropped)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        qorntest::FakeHub hub;
        hub.addPlan({qorntest::FakeHub::readFrame(),
                     qorntest::FakeHub::send(HubFrame::make(8, 24, 99, 0, 0, 4, "notice")),
                     qorntest::FakeHub::send(HubFrame::make(4, 3, 98, 0, 0, 4)),
                     qorntest::FakeHub::ack(314), qorntest::FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        Traced t;
        int fd = -1;
        EXPECT_EQ(t.msg.clientConnect(fd, QORN_TESKD, true, 4), NM_SUCCESS);
        EXPECT_EQ(t.msg.getSourceId(), 314);
        EXPECT_EQ(t.msg.getPayload(), "");
        // Discarding a message does not use up an attempt, so there is no pause.
        EXPECT_TRUE(clock.pauses().empty());
        EXPECT_TRUE(t.has("Received unexpected message instead of ack, discarding: cmd=8, scmd=24, "
                          "seq=0x63, src=0, dest=0: rc=0."));
        EXPECT_TRUE(t.has("Received unexpected message instead of ack, discarding: cmd=4, scmd=3, "
                          "seq=0x62, src=0, dest=0: rc=0."));
        close(fd);
    });
}

TEST(NmMsgConnect, HubClosingBeforeTheAckBringsANewAttempt)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        qorntest::FakeHub hub;
        // Only the first connection has a script. The second one gets the hub's own answer, an
        // acknowledgement with source id 1, as checked below.
        hub.addPlan({qorntest::FakeHub::readFrame(), qorntest::FakeHub::close()});
        ASSERT_TRUE(hub.start());
        Traced t;
        int fd = -1;
        EXPECT_EQ(t.msg.clientConnect(fd, QORN_EIO, false, 3), NM_SUCCESS);
        EXPECT_EQ(clock.pauses(),
                  std::vector<std::chrono::microseconds>(1, std::chrono::seconds(60)));
        EXPECT_EQ(hub.connections(), 2);
        std::vector<HubFrame> first = hub.received(0), second = hub.received(1);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_GE(second.size(), 1u);
        // The two attempts carry different sequence numbers, so the registration is made anew and
        // not just sent again.
        EXPECT_NE(first[0].sequence, second[0].sequence);
        EXPECT_EQ(t.msg.getSourceId(), 1);
        close(fd);
    });
}

// Without a limit the attempts go on until the hub is there.
TEST(NmMsgConnect, NoLimitKeepsTryingUntilTheHubComes)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        qorntest::FakeHub hub;
        // -100 stands for a client that has not returned yet.
        std::atomic<int> rc{-100};
        int fd = -1;
        std::thread client([&] {
            NmMsg m;
            rc = m.clientConnect(fd, QORN_IOD, true, -1);
        });
        // Six pauses prove that the client went on after six failures. The check of rc ends the
        // wait if the client returns early.
        while (clock.pauses().size() < 6 && rc.load() == -100)
            std::this_thread::yield();
        ASSERT_TRUE(hub.start());
        client.join();
        EXPECT_EQ(rc.load(), NM_SUCCESS);
        EXPECT_GE(clock.pauses().size(), 6u);
        // The earlier attempts came before the hub was listening, so it has seen only the last
        // one.
        EXPECT_EQ(hub.connections(), 1);
        if (fd >= 0)
            close(fd);
    });
}

TEST(NmMsgConnect, UnresolvableHostNameMakesNoSocket)
{
    // The hosts text knows only localhost, so the machine's own name cannot be resolved.
    qorntest::runInNetnsAs("qorntest-nowhere", "127.0.0.1 localhost\n", [] {
        qorntest::ScopedFakeClock clock;
        qorntest::FakeHub hub;
        ASSERT_TRUE(hub.start());
        Traced t;
        int sockets = countSockets();
        int fd = 3;
        EXPECT_EQ(t.msg.clientConnect(fd, QORN_TOPO, true, 4), NM_FAIL_GET_HOST_NAME);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(countSockets(), sockets);
        // A name that cannot be resolved ends the call at once, although four attempts were
        // allowed.
        EXPECT_TRUE(clock.pauses().empty());
        EXPECT_EQ(hub.connections(), 0);
        EXPECT_TRUE(t.text().find("sock=-1: plugin-type=7. Failed gethostbyname_r rc=") !=
                    std::string::npos);
        EXPECT_TRUE(t.has(". return=13."));
    });
}

// ---------------------------------------------------------------------------
// The hub's listening socket

TEST(NmMsgListen, WaitsForATakenPortWithOneSocketAtATime)
{
    qorntest::runInNetns([] {
        qorntest::ScopedFakeClock clock;
        Traced t;
        // Another owner of the port, as the old hub still running would be.
        int holder = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9294);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(holder, 5), 0);
        // Taken after the holder's socket was opened, so the difference measured below is just
        // what listenConnect has open.
        const int base = countSockets();

        std::atomic<int> rc{-100};
        int listen_fd = -1;
        std::thread hub([&] {
            rc = NmMsg::listenConnect(listen_fd, 15, t.trace, "Qornd", 10);
        });
        int most = 0;
        // Samples the number of sockets while the binds keep failing. Forty pauses go well beyond
        // the retry value of 10, so a taken port must not make the call give up.
        while (clock.pauses().size() < 40 && rc.load() == -100) {
            most = std::max(most, countSockets() - base);
            std::this_thread::yield();
        }
        // Frees the port, after which the next bind can succeed and the thread ends.
        close(holder);
        hub.join();
        EXPECT_EQ(rc.load(), 0);
        EXPECT_LE(most, 1);
        EXPECT_GE(listen_fd, 0);

        // Every eleventh failed bind follows without the pause.
        std::string text = t.text();
        size_t failures = 0;
        for (size_t at = 0; (at = text.find("Could not bind local address.", at)) != std::string::npos;
             ++at)
            ++failures;
        std::vector<std::chrono::microseconds> pauses = clock.pauses();
        // For example, 22 failed binds give 22 - 22 / 11 = 20 pauses.
        EXPECT_EQ(pauses.size(), failures - failures / 11);
        for (auto d : pauses)
            EXPECT_EQ(d, std::chrono::seconds(1));
        EXPECT_TRUE(t.has("retry=10."));
        EXPECT_TRUE(t.has("listen socket fd =" + std::to_string(listen_fd) + "."));

        // Asks the system itself about the listener, since the backlog cannot be seen from the
        // return values.
        FILE* ss = popen("ss -ltnH 'sport = :9294' 2>/dev/null", "r");
        ASSERT_NE(ss, nullptr);
        char line[512] = {0};
        std::string out;
        while (fgets(line, sizeof line, ss))
            out += line;
        pclose(ss);
        // State, Recv-Q, Send-Q (the backlog of a listener), local address.
        char state[32] = {0};
        int recvq = -1, sendq = -1;
        ASSERT_EQ(std::sscanf(out.c_str(), "%31s %d %d", state, &recvq, &sendq), 3) << out;
        EXPECT_STREQ(state, "LISTEN");
        EXPECT_EQ(sendq, 15);
        close(listen_fd);
    });
}

TEST(NmMsgListen, GivesUpWhenNoSocketCanBeMade)
{
    qorntest::runInNetns([] {
        qorntest::ScopedFakeClock clock;
        Traced t;
        // Writes one trace line while descriptors are still free, before the limit is lowered.
        t.trace.trace("TestAppl", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1", "%s", "open");
        // No descriptor left for a socket.
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        int highest = 0;
        DIR* d = opendir("/proc/self/fd");
        while (dirent* e = readdir(d))
            highest = std::max(highest, std::atoi(e->d_name));
        closedir(d);
        rlimit tight = lim;
        // The limit is one more than the highest number a new descriptor may get, so numbers from
        // highest upwards are now ruled out.
        tight.rlim_cur = static_cast<rlim_t>(highest); // the directory's own fd is free again
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        // There may still be a gap among the lower numbers. A new descriptor gets the lowest free
        // one, so if the probe gets number k, all below k are in use and a limit of k leaves none.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        if (probe >= 0) {
            close(probe);
            tight.rlim_cur = static_cast<rlim_t>(probe);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        }
        int listen_fd = 0;
        int rc = NmMsg::listenConnect(listen_fd, 15, t.trace, "Qornd", 10);
        // The old limit comes back before the checks, because reading the trace file needs a
        // descriptor.
        setrlimit(RLIMIT_NOFILE, &lim);
        EXPECT_EQ(rc, NM_FAIL_OPEN_LISTEN_SOC);
        EXPECT_EQ(listen_fd, -1);
        // Eleven tries, the first and ten retries, have ten pauses between them; the last failure
        // returns without one.
        EXPECT_EQ(clock.pauses(), std::vector<std::chrono::microseconds>(10, std::chrono::seconds(1)));
        std::string text = t.text();
        size_t n = 0;
        for (size_t at = 0; (at = text.find("Could not open socket. errno=", at)) != std::string::npos;
             ++at)
            ++n;
        EXPECT_EQ(n, 11u);
    });
}

// ---------------------------------------------------------------------------
// Delivery states and send time-outs

TEST(NmMsgStates, SentAndReSendPairs)
{
    struct Row {
        int state;
        int sent;
        int resend;
    };
    // The paired states move between their unsent and sent forms. States without a partner, and
    // the numbers 0 and 99, must pass through both calls unchanged.
    const Row rows[] = {
        {SEND, SENT, SEND},
        {SENT, SENT, SEND},
        {REPLY, REPLIED, REPLY},
        {REPLIED, REPLIED, REPLY},
        {COM_TIMED_OUT, COM_TIMED_REPLIED, COM_TIMED_OUT},
        {COM_TIMED_REPLIED, COM_TIMED_REPLIED, COM_TIMED_OUT},
        {DEV_TIMED_OUT, DEV_TIMED_REPLIED, DEV_TIMED_OUT},
        {DEV_TIMED_REPLIED, DEV_TIMED_REPLIED, DEV_TIMED_OUT},
        {NM_BUSY, NM_BUSY, NM_BUSY},
        {COM_UNAVAILABLE, COM_UNAVAILABLE, COM_UNAVAILABLE},
        {DEV_UNAVAILABLE, DEV_UNAVAILABLE, DEV_UNAVAILABLE},
        {0, 0, 0},
        {99, 99, 99},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        NmMsg m;
        m.setDestinationState(static_cast<eNmMsgDestinationState>(r.state));
        EXPECT_TRUE(m.msgSent(20));
        EXPECT_EQ(m.getDestinationState(), r.sent);
        m.setDestinationState(static_cast<eNmMsgDestinationState>(r.state));
        m.msgReSend();
        EXPECT_EQ(m.getDestinationState(), r.resend);

        // msgReSend may have changed the state, so the row's value is set once more before the two
        // queries.
        m.setDestinationState(static_cast<eNmMsgDestinationState>(r.state));
        // These four are the unsent forms of the pairs.
        bool first = r.state == SEND || r.state == REPLY || r.state == COM_TIMED_OUT ||
                     r.state == DEV_TIMED_OUT;
        EXPECT_EQ(m.isFirstSend(), first);
        EXPECT_EQ(m.expectReply(), r.state == SEND || r.state == SENT);
    }
}

TEST(NmMsgStates, SendTimeOuts)
{
    qorntest::ScopedFakeClock clock(timeval{1700000000, 0});
    Traced t;
    NmMsg& m = t.msg;
    timespec d{-1, -1};
    // Nothing recorded yet.
    EXPECT_FALSE(m.isMsgTimeout());
    EXPECT_FALSE(m.getMsgSentDelta(d));
    EXPECT_FALSE(m.getMsgTimeLeft(d));

    EXPECT_TRUE(m.msgSent(20));
    EXPECT_EQ(A::sendTimeout(m), 20);
    clock.set(timeval{1700000000, 700000});
    ASSERT_TRUE(m.getMsgSentDelta(d)); // same second
    EXPECT_EQ(d.tv_sec, 0);
    // The elapsed time is cut down to half seconds: 0.7 s gives 0.5 s here, and 5.25 s gives 5.0 s
    // below. The time left is exact, 20 - 0.7 = 19.3 s.
    EXPECT_EQ(d.tv_nsec, 500000000);
    ASSERT_TRUE(m.getMsgTimeLeft(d));
    EXPECT_EQ(d.tv_sec, 19);
    EXPECT_EQ(d.tv_nsec, 300000000);

    clock.set(timeval{1700000005, 250000});
    ASSERT_TRUE(m.getMsgSentDelta(d));
    EXPECT_EQ(d.tv_sec, 5);
    EXPECT_EQ(d.tv_nsec, 0);
    ASSERT_TRUE(m.getMsgTimeLeft(d));
    // 20 - 5.25 = 14.75 seconds.
    EXPECT_EQ(d.tv_sec, 14);
    EXPECT_EQ(d.tv_nsec, 750000000);
    EXPECT_FALSE(m.isMsgTimeout());

    // Exactly 20 seconds after the send the time is up: isMsgTimeout is true and the other two
    // calls return false, as they do when nothing is recorded.
    clock.set(timeval{1700000020, 0});
    EXPECT_FALSE(m.getMsgSentDelta(d));
    EXPECT_FALSE(m.getMsgTimeLeft(d));
    EXPECT_TRUE(m.isMsgTimeout());
    EXPECT_TRUE(t.has("now=1700000020, start=1700000000 -> delta=20."));

    // The latest call decides, a shorter time-out as well as a longer one.
    EXPECT_TRUE(m.msgSent(20));
    // 15 of the 20 seconds have passed since the second msgSent. The next call then starts a new
    // period of 3 seconds, which ends at 1700000038.
    clock.set(timeval{1700000035, 0});
    EXPECT_FALSE(m.isMsgTimeout());
    EXPECT_TRUE(m.msgSent(3));
    clock.set(timeval{1700000038, 0});
    EXPECT_TRUE(m.isMsgTimeout());

    // A payload reset forgets the time-out.
    m.releasePayload();
    EXPECT_FALSE(m.isMsgTimeout());
    EXPECT_FALSE(m.getMsgSentDelta(d));
    EXPECT_FALSE(m.getMsgTimeLeft(d));

    // writeMsg records its 10 s at the start of a write.
    Pair p;
    NmMsg w = requestMsg(SEND, "abc");
    ASSERT_TRUE(w.writeMsg(p.a));
    EXPECT_EQ(A::sendTimeout(w), 10);
    // The write began at 1700000038, where the clock still stood, so its ten seconds end here.
    clock.set(timeval{1700000048, 0});
    EXPECT_TRUE(w.isMsgTimeout());
}
