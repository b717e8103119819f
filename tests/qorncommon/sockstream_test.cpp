#include "SockStream.h"

#include "FakeHub.h"
#include "Netns.h"
#include "TcpPair.h"
#include "TraceRecordSink.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using qorntest::readExact;
using qorntest::secondsSince;
using qorntest::setNonBlocking;
using qorntest::setSocketBuffers;

namespace {

using steady = std::chrono::steady_clock;
using Pair = qorntest::TcpPair;

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

// Values go out as their in-memory bytes and come back the same way.
TEST(SockStreamWire, OperatorsMoveRawHostBytes)
{
    Pair p;
    SockStream s(p.a, "test", 2);
    s << 9294;
    EXPECT_EQ(p.drain(4), std::string("\x4E\x24\x00\x00", 4));
    s << static_cast<unsigned char>(0xFE);
    s << 'q';
    s << static_cast<long long>(0x0102030405060708LL);
    s << std::string("ab\0c", 4);
    EXPECT_EQ(p.drain(14), std::string("\xFE" "q" "\x08\x07\x06\x05\x04\x03\x02\x01" "ab\0c", 14));

    p.put(std::string("\x4E\x24\x00\x00\xFE" "q" "\xF8\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 14));
    int i = 7;
    unsigned char uc = 0;
    char c = 0;
    long long ll = 0;
    s >> i;
    s >> uc;
    s >> c;
    s >> ll;
    EXPECT_EQ(i, 9294);
    EXPECT_EQ(uc, 0xFE);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(ll, -8);
}

// A writer facing a small buffer and a slow reader sends every byte once, in
// order, however the system splits the write.
TEST(SockStreamWire, WriteInPiecesArrivesWholeAndInOrder)
{
    Pair p;
    setSocketBuffers(p.a, 4096, 0);
    setSocketBuffers(p.b, 0, 4096);
    const std::string data = pattern(100000);
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char buf[977];
        while (got.size() < data.size()) {
            size_t n = readExact(p.b, buf, sizeof buf < data.size() - got.size()
                                               ? sizeof buf
                                               : data.size() - got.size(), 5000);
            if (n == 0)
                break;
            got.append(buf, n);
        }
    });
    SockStream s(p.a, "test", 10);
    EXPECT_EQ(s.writeStream(data.data(), static_cast<int>(data.size()), 0), 0);
    reader.join();
    EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size();

    // The same through a reader that gets its bytes in small pieces.
    std::thread writer([&] {
        for (size_t off = 0; off < 5000; off += 333) {
            std::string piece = data.substr(off, 333);
            send(p.b, piece.data(), std::min<size_t>(piece.size(), 5000 - off), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string in;
    EXPECT_EQ(s.readStrStream(in, 5000, 0), 0);
    writer.join();
    EXPECT_TRUE(in == data.substr(0, 5000));
}

// The bound holds on a blocking socket: a peer that sends 10 of 12 bytes and
// then nothing ends the read after about the bound, with the 10 bytes.
TEST(SockStreamBounds, BlockingReadEndsAtTheBound)
{
    Pair p;
    p.put("0123456789");
    SockStream s(p.a, "test", 0);
    std::string got = "old";
    auto t0 = steady::now();
    EXPECT_EQ(s.readStrStream(got, 12, 1), SockStream::SOCKSTREAM_TIMEOUT);
    double took = secondsSince(t0);
    EXPECT_EQ(got, "0123456789");
    EXPECT_GE(took, 0.95);
    EXPECT_LT(took, 2.5);

    // The operators throw the time-out value and leave what arrived.
    p.put("abc");
    SockStream s1(p.a, "test", 1);
    long long ll = -1;
    t0 = steady::now();
    try {
        s1 >> ll;
        ADD_FAILURE() << "no throw";
    } catch (int e) {
        EXPECT_EQ(e, SockStream::SOCKSTREAM_TIMEOUT);
    }
    EXPECT_LT(secondsSince(t0), 2.5);
    EXPECT_EQ(ll, 0x636261LL);
}

// A blocking write to a peer that never reads ends at the bound too.
TEST(SockStreamBounds, BlockingWriteEndsAtTheBound)
{
    Pair p;
    setSocketBuffers(p.a, 4096, 0);
    setSocketBuffers(p.b, 0, 4096);
    const std::string data = pattern(4 << 20);
    SockStream s(p.a, "test", 0);
    auto t0 = steady::now();
    EXPECT_EQ(s.writeStream(data.data(), static_cast<int>(data.size()), 1),
              SockStream::SOCKSTREAM_TIMEOUT);
    double took = secondsSince(t0);
    EXPECT_GE(took, 0.95);
    EXPECT_LT(took, 2.5);
}

// A closed peer ends every operation at once with -1, well inside the bound,
// and a write to it raises no SIGPIPE.
TEST(SockStreamBounds, ClosedPeerFailsAtOnce)
{
    signal(SIGPIPE, SIG_DFL);
    {
        Pair p;
        p.put("12345");
        p.closeB();
        SockStream s(p.a, "test", 10);
        std::string got;
        auto t0 = steady::now();
        EXPECT_EQ(s.readStrStream(got, 12, 0), SockStream::SOCKSTREAM_FAIL);
        EXPECT_EQ(got, "12345");
        char buf[4];
        EXPECT_EQ(s.readStream(buf, 4, 0), SockStream::SOCKSTREAM_FAIL);
        int v = 0;
        try {
            s >> v;
            ADD_FAILURE() << "no throw";
        } catch (int e) {
            EXPECT_EQ(e, SockStream::SOCKSTREAM_FAIL);
        }
        EXPECT_LT(secondsSince(t0), 1.0);
    }
    {
        Pair p;
        p.closeB();
        const std::string data = pattern(1 << 20);
        SockStream s(p.a, "test", 10);
        auto t0 = steady::now();
        EXPECT_EQ(s.writeStream(data.data(), static_cast<int>(data.size()), 0),
                  SockStream::SOCKSTREAM_FAIL);
        try {
            s << 1;
            ADD_FAILURE() << "no throw";
        } catch (int e) {
            EXPECT_EQ(e, SockStream::SOCKSTREAM_FAIL);
        }
        EXPECT_LT(secondsSince(t0), 1.0);
    }
    {
        // A descriptor that is no socket at all.
        SockStream s(-1, "test", 5);
        char buf[1];
        auto t0 = steady::now();
        EXPECT_EQ(s.readStream(buf, 1, 0), SockStream::SOCKSTREAM_FAIL);
        EXPECT_EQ(s.writeStream(buf, 1, 0), SockStream::SOCKSTREAM_FAIL);
        EXPECT_LT(secondsSince(t0), 1.0);
    }
}

// On a non-blocking socket the wait sleeps in poll instead of spinning.
TEST(SockStreamBounds, NonBlockingWaitCostsNoCpu)
{
    Pair p;
    setNonBlocking(p.a, true);
    SockStream s(p.a, "test", 1);
    double cpu0 = cpuSeconds();
    auto t0 = steady::now();
    int v = 0;
    try {
        s >> v;
        ADD_FAILURE() << "no throw";
    } catch (int e) {
        EXPECT_EQ(e, SockStream::SOCKSTREAM_TIMEOUT);
    }
    EXPECT_GE(secondsSince(t0), 0.95);
    EXPECT_LT(cpuSeconds() - cpu0, 0.2);
}

// Time-out 0 is one attempt: what it cannot move gives -1 for reads and the
// operators, and 2 for writeStream, without waiting.
TEST(SockStreamBounds, ZeroTimeoutIsOneAttempt)
{
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        Pair p;
        setNonBlocking(p.a, nonblocking);
        setSocketBuffers(p.a, 4096, 0);
        setSocketBuffers(p.b, 0, 4096);
        SockStream s(p.a, "test", 0);
        auto t0 = steady::now();

        char buf[8];
        EXPECT_EQ(s.readStream(buf, 8, 0), SockStream::SOCKSTREAM_FAIL);
        p.put("xyz");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string got;
        EXPECT_EQ(s.readStrStream(got, 8, 0), SockStream::SOCKSTREAM_FAIL);
        EXPECT_EQ(got, "xyz");
        p.put("abcd");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int v = 0;
        s >> v; // all there: one attempt is enough
        EXPECT_EQ(v, 0x64636261);
        try {
            s >> v;
            ADD_FAILURE() << "no throw";
        } catch (int e) {
            EXPECT_EQ(e, SockStream::SOCKSTREAM_FAIL);
        }
        const std::string big = pattern(4 << 20);
        EXPECT_EQ(s.writeStream(big.data(), static_cast<int>(big.size()), 0),
                  SockStream::SOCKSTREAM_TIMEOUT);
        EXPECT_LT(secondsSince(t0), 1.0);
    }
}

// Zero lengths return at once; lengths that cannot be right give -1 without
// touching the socket; 16 MiB exactly is still accepted.
TEST(SockStreamLengths, ZeroAndHostileLengths)
{
    Pair p;
    SockStream s(p.a, "test", 5);
    std::string got = "old";
    auto t0 = steady::now();
    EXPECT_EQ(s.readStrStream(got, 0, 0), 0);
    EXPECT_EQ(got, "");
    EXPECT_EQ(s.writeStream("", 0, 0), 0);
    char buf[1];
    EXPECT_EQ(s.readStream(buf, 0, 0), 0);

    p.put("pending");
    for (int len : {-1, SockStream::MAX_STREAM_BYTES + 1, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        SCOPED_TRACE(len);
        got = "old";
        EXPECT_EQ(s.readStrStream(got, len, 0), SockStream::SOCKSTREAM_FAIL);
        EXPECT_EQ(got, "");
    }
    EXPECT_EQ(s.readStream(buf, -1, 0), SockStream::SOCKSTREAM_FAIL);
    EXPECT_EQ(s.writeStream(buf, -5, 0), SockStream::SOCKSTREAM_FAIL);
    EXPECT_LT(secondsSince(t0), 1.0);
    // Nothing was consumed by the refused calls.
    EXPECT_EQ(s.readStrStream(got, 7, 0), 0);
    EXPECT_EQ(got, "pending");

    const std::string max = pattern(SockStream::MAX_STREAM_BYTES);
    std::thread writer([&] { qorntest::writeAll(p.b, max); });
    EXPECT_EQ(s.readStrStream(got, SockStream::MAX_STREAM_BYTES, 10), 0);
    writer.join();
    EXPECT_TRUE(got == max);
}

// Each stream call sends one record with its text and the buffer attached;
// the operators send none.
TEST(SockStreamRecords, OneRecordPerStreamCall)
{
    qorntest::runInNetns([] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Pair p;
        SockStream s(p.a, "recapp", 2);
        s << 1; // no record
        p.drain(4);
        EXPECT_EQ(s.writeStream("hello", 5, 0), 0);
        EXPECT_EQ(s.writeStream("", 0, 0), 0);
        p.put("wxyz");
        char buf[4];
        EXPECT_EQ(s.readStream(buf, 4, 0), 0);
        p.put("12");
        std::string got;
        EXPECT_EQ(s.readStrStream(got, 3, 1), SockStream::SOCKSTREAM_TIMEOUT);

        ASSERT_TRUE(sink.waitForRecords(4, std::chrono::seconds(5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<trace_rec_t> recs = sink.records();
        ASSERT_EQ(recs.size(), 4u);

        struct Want {
            std::string text;
            std::string data;
        };
        const std::string sock = std::to_string(p.a);
        const Want want[] = {
            {"SockStream::writeStream sock=" + sock + ": len=5. nwrite=5", "hello"},
            {"SockStream::writeStream sock=" + sock + ": len=0. nwrite=0", ""},
            {"SockStream::readStream sock=" + sock + ": len=4. nread=4", "wxyz"},
            {"SockStream::readStrStream sock=" + sock + ": len=3. nread=2", std::string("12\0", 3)},
        };
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const trace_record& t = recs[i].tracerec;
            EXPECT_EQ(t.detail_level, 1u);
            EXPECT_EQ(traceText(t.appl_name), "recapp");
            EXPECT_EQ(traceText(t.hostname), "localhost");
            EXPECT_EQ(traceText(t.trace_msg), want[i].text);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), t.data_len), want[i].data);
        }
    });
}
