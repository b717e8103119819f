// Trace client: the 2768-byte record on the wire, field by field; cutting of
// over-long fields; delivery through the one shared connection; and what a
// caller sees when the receiving end is missing, goes away or stops reading.

#include "Netns.h"
#include "Scribo.h"
#include "TraceRecordSink.h"
#include "trace_rec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using qorntest::runInNetns;
using qorntest::TraceRecordSink;

namespace {

// One record as most callers send it: level 1, type 1, the rest defaulted.
int sendPlain(Scribo& s, const char* appl, const char* msg, unsigned data_len = 0,
              const char* data = nullptr)
{
    // A fixed time, so records sent by different tests differ only in what the test passes.
    timeval now{1700000000, 123456};
    // The message goes in as an argument of "%s" and not as the format itself, so a percent sign
    // in it would be sent as it stands.
    return s.Trace(TRACE_NOTIFY, FORMATTED_MESG, "", loc_id_t{0, 0}, 0, appl, "client.cpp", "1.1",
                   7, "localhost", 0, now, 0, data_len, data, "%s", msg);
}

// Reads the message up to its first zero or the end of the field, whichever comes first.
std::string msgOf(const trace_rec_t& r) { return traceText(r.tracerec.trace_msg); }

// Offset of the first byte where a and b differ, or -1.
long firstDifference(const trace_rec_bytes_t& a, const trace_rec_bytes_t& b)
{
    // Both records have the same fixed size, so one index serves for both. The first difference is
    // the useful one: after a shifted field, nearly all later bytes differ too.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    // Equal records give -1 because 0 is a valid offset.
    return -1;
}

// The expected record, written byte by byte at offsets given by hand.
struct HandRecord {
    // Starts as all zeros, so each byte that a test does not set is expected to be zero, padding
    // included.
    trace_rec_bytes_t b{};
    // Writes the bytes in the order given, which for numbers is lowest byte first. at() throws
    // past the end of the record, so a wrong offset ends the test instead of writing elsewhere.
    void put(std::size_t off, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t v : bytes)
            b.at(off++) = v;
    }
    // Writes no closing zero. The array already holds zeros behind the text, and a test can fill a
    // field to its full width.
    void text(std::size_t off, const std::string& s)
    {
        for (char c : s)
            b.at(off++) = static_cast<uint8_t>(c);
    }
};

// Every field distinct, every multi-byte integer with distinct bytes, so a
// swapped field, a shifted offset or a wrong byte order all show.
HandRecord expectedDistinctRecord()
{
    HandRecord h;
    h.put(0, {0x01, 0, 0, 0});                        // trace_type
    h.put(4, {0x05, 0, 0, 0});                        // remote_cmd TRACE_RECORD
    h.text(140, "1.23");                              // file_version
    // The sender passes 0x01020340. The lowest byte, 0x40, comes first on the wire, as with the
    // other numbers here.
    h.put(164, {0x40, 0x03, 0x02, 0x01});             // detail_level
    h.text(168, "ENTITY-9");                          // entity_id
    h.put(200, {0x78, 0x56, 0x34, 0x12});             // location_id
    h.text(204, "src/Widget.cpp");                    // file_name
    h.text(332, "ApplQ");                             // appl_name
    h.put(364, {0x0D, 0x0C, 0x0B, 0x0A});             // line_number
    h.text(368, "hostx");                             // hostname
    h.put(432, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}); // TOD
    h.put(440, {0x64, 0x63, 0x62, 0x61});             // appl_ts seconds
    // 999999 is 0x000F423F, so the bytes are 3F 42 0F 00.
    h.put(444, {0x3F, 0x42, 0x0F, 0x00});             // appl_ts microseconds 999999
    h.put(448, {0x01, 0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34}); // BPA_ts
    h.put(456, {0x05, 0, 0, 0});                      // data_len
    h.put(460, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5});       // data
    h.text(2508, "msg 42 ok");                        // trace_msg
    // One byte at offset 2764. The three bytes after it fill the record up to 2768 and stay zero.
    h.put(2764, {0x9E});                              // port_number
    return h;
}

// The same values as in expectedDistinctRecord(), passed through the client's call. The two must
// be changed together. The message is built from a format with a number and a text, so the
// formatting is covered as well.
int sendDistinctRecord(Scribo& s)
{
    // An array of single characters and not a string, so sizeof gives 5 and no closing zero is
    // sent as data.
    const char data[] = {'\xA1', '\xB2', '\xC3', '\xD4', '\xE5'};
    timeval ts{0x61626364, 999999};
    return s.Trace(0x01020340u, 1, "ENTITY-9", loc_id_t{0x12345678u, 1}, 0x9E, "ApplQ",
                   "src/Widget.cpp", "1.23", 0x0A0B0C0Du, "hostx", 0x1122334455667788ull, ts,
                   0x3456789ABCDEF001ull, sizeof data, data, "msg %d %s", 42, "ok");
}

} // namespace

// ---- Record layout -----------------------------------------------------------

TEST(TraceClientRecord, EveryFieldLandsAtItsOffsetAndNothingElseIsSet)
{
    // The port is fixed, so the test runs in a network namespace of its own, where no other
    // receiver can hold it.
    runInNetns([] {
        // The sink has to listen before the first record is sent, because a record sent to nobody
        // is dropped and not kept for later.
        TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo s;
        ASSERT_EQ(sendDistinctRecord(s), 0);
        // Trace() returns once the record is handed over, which is before the sink has read it.
        // Looking at the records without waiting would be a race.
        ASSERT_TRUE(sink.waitForRecords(1, 5s));
        // The raw bytes and not a decoded record. A decoder with the same mistake as the client
        // would hide it.
        trace_rec_bytes_t got = sink.rawRecords().at(0);
        trace_rec_bytes_t want = expectedDistinctRecord().b;
        long at = firstDifference(got, want);
        EXPECT_EQ(at, -1) << "byte " << at << " is " << int(got[std::size_t(std::max(at, 0L))])
                          << ", expected " << int(want[std::size_t(std::max(at, 0L))]);
    });
}

// Ties both directions to bytes written by hand. A round trip alone would pass with the same wrong
// offset in encoder and decoder.
TEST(TraceClientRecord, DecoderAndEncoderAgreeWithTheHandWrittenBytes)
{
    HandRecord h = expectedDistinctRecord();
    h.text(8, "/var/ufra/log/other.txt"); // trace_file_name, which the client leaves empty
    h.put(136, {0x04, 0x03, 0x02, 0x01}); // trace_data_len

    trace_rec_t r = decodeTraceRecord(h.b);
    EXPECT_EQ(r.trace_type, FORMATTED_MESG);
    EXPECT_EQ(r.remote_cmd, TRACE_RECORD);
    const trace_record& t = r.tracerec;
    EXPECT_EQ(traceText(t.trace_file_name), "/var/ufra/log/other.txt");
    EXPECT_EQ(t.trace_data_len, 0x01020304u);
    EXPECT_EQ(traceText(t.file_version), "1.23");
    EXPECT_EQ(t.detail_level, 0x01020340u);
    EXPECT_EQ(traceText(t.entity_id), "ENTITY-9");
    EXPECT_EQ(t.location_id, 0x12345678u);
    EXPECT_EQ(traceText(t.file_name), "src/Widget.cpp");
    EXPECT_EQ(traceText(t.appl_name), "ApplQ");
    EXPECT_EQ(t.line_number, 0x0A0B0C0Du);
    EXPECT_EQ(traceText(t.hostname), "hostx");
    EXPECT_EQ(t.TOD, 0x1122334455667788ull);
    EXPECT_EQ(t.appl_ts_sec, 0x61626364u);
    EXPECT_EQ(t.appl_ts_usec, 999999u);
    EXPECT_EQ(t.BPA_ts, 0x3456789ABCDEF001ull);
    EXPECT_EQ(t.data_len, 5u);
    EXPECT_EQ(t.data[0], 0xA1);
    EXPECT_EQ(t.data[4], 0xE5);
    EXPECT_EQ(msgOf(r), "msg 42 ok");
    EXPECT_EQ(t.port_number, 0x9E);

    // Encoding gives back each byte, padding included, so decoding loses nothing that this record
    // holds.
    EXPECT_EQ(firstDifference(encodeTraceRecord(r), h.b), -1);

    // A received piece shorter than a record is not decoded.
    trace_rec_t untouched = makeTraceRecord();
    // One byte short is refused as a whole and the caller's record stays as it was. A reader must
    // therefore collect all the bytes before it decodes.
    EXPECT_FALSE(decodeTraceRecord(h.b.data(), TRACE_REC_SIZE - 1, untouched));
    EXPECT_EQ(untouched.remote_cmd, 0u);
    EXPECT_TRUE(decodeTraceRecord(h.b.data(), TRACE_REC_SIZE, untouched));
    EXPECT_EQ(untouched.remote_cmd, TRACE_RECORD);
}

TEST(TraceClientRecord, FullWidthTextIsReadOnlyUpToItsWidth)
{
    // A peer may fill a field to its width with no zero: the reader must stop
    // at the field's end and not run into the next field.
    HandRecord h;
    h.text(TR_OFF_APPL_NAME, std::string(MAX_APP_NAME, 'A'));
    // The line number follows the name directly, at 332 + 32 = 364. Four letters in it would turn
    // up at the end of the name if the reader ran on.
    h.text(TR_OFF_LINE_NUMBER, "ZZZZ");
    trace_rec_t r = decodeTraceRecord(h.b);
    EXPECT_EQ(traceText(r.tracerec.appl_name), std::string(MAX_APP_NAME, 'A'));
}

// ---- Cutting over-long fields ------------------------------------------------

namespace {

// Names the one text that a case makes long. Everything else about the field is in its offset and
// width.
enum class Field { Entity, FileVersion, FileName, Appl, Host, Message };

// The place of a field on the wire, so one loop can look at the raw bytes of all six.
struct TextCase {
    Field field;
    std::size_t offset;
    std::size_t width;
};

// Puts the given text into one field and a single letter into each of the others. A text that ran
// out of its field would thus land in bytes that should be nearly empty.
int sendWithText(Scribo& s, Field f, const std::string& text)
{
    const char* v = text.c_str();
    timeval ts{1, 2};
    return s.Trace(1, 1, f == Field::Entity ? v : "e", loc_id_t{0, 0}, 0,
                   f == Field::Appl ? v : "a", f == Field::FileName ? v : "f",
                   f == Field::FileVersion ? v : "v", 1, f == Field::Host ? v : "h", 0, ts, 0, 0,
                   nullptr, "%s", f == Field::Message ? v : "m");
}

} // namespace

TEST(TraceClientRecord, TextsAreCutToWidthMinusOneAndAlwaysEndInZero)
{
    const TextCase cases[] = {
        {Field::Entity, TR_OFF_ENTITY_ID, MAX_ENTITYID_SIZE},
        {Field::FileVersion, TR_OFF_FILE_VERSION, FILE_VERSION_SIZE},
        {Field::FileName, TR_OFF_FILE_NAME, MAX_FILE_NAME},
        {Field::Appl, TR_OFF_APPL_NAME, MAX_APP_NAME},
        {Field::Host, TR_OFF_HOSTNAME, MAX_HOST_NAME},
        {Field::Message, TR_OFF_TRACE_MSG, MAX_MESG_SIZE},
    };
    runInNetns([&] {
        TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo s;
        // Remembers what was sent, in order, because the checks come after all the sending. The
        // pointer leads into the table above, which outlives the use.
        struct Sent {
            const TextCase* c;
            std::size_t len;
        };
        std::vector<Sent> sent;
        for (const TextCase& c : cases) {
            // Fits exactly, one too long, far too long.
            for (std::size_t len : {c.width - 1, c.width, c.width + 300}) {
                std::string text(len, 'x');
                // A different first letter shows that the start of the text was kept and the end
                // cut off, not the other way round.
                text[0] = 'S';
                ASSERT_EQ(sendWithText(s, c.field, text), 0);
                sent.push_back({&c, len});
            }
        }
        ASSERT_TRUE(sink.waitForRecords(sent.size(), 5s));
        auto raw = sink.rawRecords();
        ASSERT_EQ(raw.size(), sent.size());
        // Record i is matched to sent text i by position alone. This relies on the client sending
        // in order over one connection.
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const TextCase& c = *sent[i].c;
            // For a field of 32 the lengths 31, 32 and 332 all keep 31 characters. The last byte
            // is left for the zero.
            std::size_t kept = std::min(sent[i].len, c.width - 1);
            const trace_rec_bytes_t& b = raw[i];
            SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " +
                         std::to_string(sent[i].len));
            EXPECT_EQ(b[c.offset], 'S');
            EXPECT_EQ(b[c.offset + kept - 1], 'x');
            // Covers at least one byte, since no more than width minus one is kept. The rest of
            // the field must be zero and not hold leftovers of the text.
            for (std::size_t k = c.offset + kept; k < c.offset + c.width; ++k)
                ASSERT_EQ(b[k], 0) << "at " << k;
        }
    });
}

TEST(TraceClientRecord, DataIsCutTo2048BytesAndAbsentDataSendsNone)
{
    // want_len is the length the record must claim. It is less than len when the data is cut or
    // when there is no buffer to read from.
    struct DataCase {
        unsigned len;
        bool with_buffer;
        uint32_t want_len;
    };
    const DataCase cases[] = {
        {1, true, 1},       {2047, true, 2047}, {2048, true, 2048},
        {2049, true, 2048}, {9000, true, 2048}, {100, false, 0}, // a length but no buffer
    };
    runInNetns([&] {
        TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo s;
        std::vector<char> data(9000);
        // The values run from 1 to 251, so none is zero and the end of the data can be told from
        // the zeros behind it. A period of 251 does not divide 2048, so data taken from the wrong
        // place shows.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(1 + i % 251);
        for (const DataCase& c : cases)
            ASSERT_EQ(sendPlain(s, "data", "after data", c.len, c.with_buffer ? data.data() : nullptr),
                      0);
        ASSERT_TRUE(sink.waitForRecords(std::size(cases), 5s));
        auto recs = sink.records();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE("data length " + std::to_string(cases[i].len));
            const trace_record& t = recs[i].tracerec;
            // The length is cut together with the data: a caller's 9000 arrives as 2048, so a
            // reader can trust it as the count of bytes present.
            EXPECT_EQ(t.data_len, cases[i].want_len);
            // For the case without a buffer the length is 0 and this compares nothing. The loop
            // below then checks that the whole field is zero.
            EXPECT_EQ(std::memcmp(t.data, data.data(), t.data_len), 0);
            for (std::size_t k = t.data_len; k < MAX_TRACE_DATA_LEN; ++k)
                ASSERT_EQ(t.data[k], 0) << "at " << k;
            EXPECT_EQ(msgOf(recs[i]), "after data"); // the data never spills into the message
        }
    });
}

// ---- Delivery ------------------------------------------------------------------

TEST(TraceClientDelivery, SinkReceivesExactlyTheRecordsSentInOrderOnOneConnection)
{
    runInNetns([] {
        TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        const int N = 100;
        {
            // Objects come and go as call sites construct them locally; the
            // connection is the process's and outlives them.
            Scribo a;
            // Even records go through the object that lasts, odd ones through an object that dies
            // at the end of the pass. If the destructor closed the connection, the next record
            // would need a new one and the count below would be more than 1.
            for (int i = 0; i < N; ++i) {
                Scribo local;
                Scribo& s = (i % 2 == 0) ? a : local;
                std::string msg = "rec " + std::to_string(i);
                // The payload grows with the number, from 0 to 99 bytes. It begins with the empty
                // case and gives each record a length of its own to check.
                std::string payload(static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
                ASSERT_EQ(sendPlain(s, i % 2 ? "Odd" : "Even", msg.c_str(),
                                    static_cast<unsigned>(payload.size()), payload.data()),
                          0);
            }
        }
        ASSERT_TRUE(sink.waitForRecords(N, 10s));
        std::this_thread::sleep_for(50ms); // nothing more is on its way
        auto recs = sink.records();
        // Checked after the short wait, so a record sent twice would also be found.
        ASSERT_EQ(recs.size(), static_cast<std::size_t>(N));
        for (int i = 0; i < N; ++i) {
            EXPECT_EQ(msgOf(recs[i]), "rec " + std::to_string(i));
            EXPECT_EQ(traceText(recs[i].tracerec.appl_name), i % 2 ? "Odd" : "Even");
            EXPECT_EQ(recs[i].tracerec.data_len, static_cast<uint32_t>(i));
        }
        // One connection for 51 or more objects: it is shared by the process and not owned by an
        // object.
        EXPECT_EQ(sink.connections(), 1u);
        EXPECT_EQ(sink.shortRecords(), 0u);
    });
}

// Four threads with a Scribo each write to the same connection. If the write of one record could
// be split by another, the bytes of two threads would mix and later records would be out of step.
TEST(TraceClientDelivery, ThreadsSharingTheConnectionNeverInterleaveRecords)
{
    runInNetns([] {
        TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        const int THREADS = 4, EACH = 100;
        std::vector<std::thread> threads;
        // One counter for each thread, written by that thread only and read after the join, so no
        // lock is needed.
        std::vector<int> failures(THREADS, 0);
        for (int t = 0; t < THREADS; ++t) {
            // The number is copied because the loop variable changes while the thread runs. The
            // counters may be taken by reference, since the threads are joined before they go
            // away.
            threads.emplace_back([t, &failures] {
                Scribo s;
                std::string appl = "T" + std::to_string(t);
                // 300 equal digits that name the thread, so a foreign byte anywhere in the data is
                // seen.
                std::string data(300, static_cast<char>('0' + t));
                for (int i = 0; i < EACH; ++i) {
                    std::string msg = std::to_string(i);
                    if (sendPlain(s, appl.c_str(), msg.c_str(), 300, data.data()) != 0)
                        ++failures[t];
                }
            });
        }
        for (auto& th : threads)
            th.join();
        for (int t = 0; t < THREADS; ++t)
            EXPECT_EQ(failures[t], 0) << "thread " << t;
        ASSERT_TRUE(sink.waitForRecords(THREADS * EACH, 10s));
        // The next number expected from each thread. Threads may mix freely in the stream, but the
        // records of one thread must stay in the order sent.
        std::vector<int> next(THREADS, 0);
        for (const trace_rec_t& r : sink.records()) {
            std::string appl = traceText(r.tracerec.appl_name);
            // Checked before the second character is read. "T0" to "T3" have two characters
            // because there are fewer than ten threads.
            ASSERT_EQ(appl.size(), 2u);
            int t = appl[1] - '0';
            ASSERT_TRUE(t >= 0 && t < THREADS) << appl;
            EXPECT_EQ(msgOf(r), std::to_string(next[t]));
            ++next[t];
            // The first byte that is not this thread's digit ends the test, as the records after a
            // mixed one would only repeat the news.
            for (unsigned k = 0; k < 300; ++k)
                ASSERT_EQ(r.tracerec.data[k], '0' + t);
        }
        // The threads start together with no connection open, yet only one may be made.
        EXPECT_EQ(sink.connections(), 1u);
    });
}

// ---- Missing, vanishing and stalled receivers -------------------------------

TEST(TraceClientFailure, NothingListeningLosesTheRecordQuietlyAndKeepsErrno)
{
    runInNetns([] {
        signal(SIGPIPE, SIG_DFL); // a stray SIGPIPE would end the body
        Scribo s;
        // Includes 0 and a number that is no real error, so a client that merely set errno to some
        // fixed value would be caught. Trace calls are often made just before a caller reads
        // errno.
        for (int preset : {0, EINTR, ENOENT, 4711}) {
            errno = preset;
            int rc = 0;
            EXPECT_NO_THROW(rc = sendPlain(s, "Lost", "nobody hears this"));
            // Read before the result is compared, so nothing in between can change it.
            EXPECT_EQ(errno, preset);
            EXPECT_EQ(rc, -1);
        }
        // The next record after the receiver appears connects and arrives;
        // the lost ones never do.
        TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        errno = 4711;
        // The same object that failed four times connects now. A failure is not remembered, and
        // the caller need not do anything to recover.
        EXPECT_EQ(sendPlain(s, "Found", "now heard"), 0);
        EXPECT_EQ(errno, 4711);
        ASSERT_TRUE(sink.waitForRecords(1, 5s));
        std::this_thread::sleep_for(50ms);
        auto recs = sink.records();
        // Exactly one record: the client does not store the lost ones and send them later.
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(msgOf(recs[0]), "now heard");
    });
}

// Three receivers follow one another. The first leaves a gap in which a record is lost, while the
// third takes over from the second with no send in between. The client object stays the same
// throughout.
TEST(TraceClientFailure, ReceiverThatGoesAwayIsReplacedWithoutLosingRecords)
{
    runInNetns([] {
        signal(SIGPIPE, SIG_DFL);
        Scribo s;
        // Held by pointer, so that the test chooses the moment at which the receiver closes.
        auto first = std::make_unique<TraceRecordSink>();
        ASSERT_TRUE(first->ok()) << first->error();
        ASSERT_EQ(sendPlain(s, "A", "1"), 0);
        // The receiver must have read the record before it goes, or its loss would be mixed up
        // with the case tested next.
        ASSERT_TRUE(first->waitForRecords(1, 5s));
        first.reset(); // the receiver closes our connection and stops listening

        errno = ENOENT;
        // The connection was closed by the peer and a new one is refused. Writing to it could
        // raise SIGPIPE, which the default action set above would turn into the end of the
        // process.
        EXPECT_EQ(sendPlain(s, "A", "2"), -1); // nobody there: dropped, no signal
        EXPECT_EQ(errno, ENOENT);

        auto second = std::make_unique<TraceRecordSink>();
        ASSERT_TRUE(second->ok()) << second->error();
        EXPECT_EQ(sendPlain(s, "A", "3"), 0);
        EXPECT_EQ(sendPlain(s, "A", "4"), 0);
        // Waits for both, so that the second receiver has nothing unread when it closes.
        ASSERT_TRUE(second->waitForRecords(2, 5s));

        // A restart with no gap: the closed connection must not swallow the
        // first record sent after it.
        second.reset();
        TraceRecordSink third;
        ASSERT_TRUE(third.ok()) << third.error();
        // TCP often accepts the first write after the peer has closed and loses it. The client
        // must notice the close before it writes, or this call would return 0 for a record that
        // does not arrive.
        EXPECT_EQ(sendPlain(s, "A", "5"), 0);
        ASSERT_TRUE(third.waitForRecords(1, 5s));
        EXPECT_EQ(msgOf(third.records().at(0)), "5");
        // The new connection begins with a whole record and not with the rest of one meant for the
        // old.
        EXPECT_EQ(third.shortRecords(), 0u);
    });
}

namespace {

// One accepted connection of the stalled-listener test and what it delivered.
struct Stream {
    // Belongs to the test's main loop, which closes it after the bytes have been examined. ended
    // is set by a close or an error from the other side.
    int fd;
    std::vector<uint8_t> bytes;
    bool ended = false;
};

// A read from a pipe may return less than asked for, so this goes on until n bytes are there. An
// interrupted read is repeated. The end of the data or an error gives false, and the buffer may
// then be partly filled.
bool readFully(int fd, void* buf, std::size_t n)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // Move the target on by what arrived and ask only for the rest.
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The caller of the stalled-listener test, in its own process so that its
// connections end when it does. It floods the listener, reports, waits until
// the listener starts reading, then sends a few more records, retrying each
// until it is handed over, and reports again.
[[noreturn]] void floodCaller(int report_fd, int go_fd, int calls, int later)
{
    signal(SIGPIPE, SIG_DFL);
    // Stays set once any call misbehaves. The process reports it through its exit status, because
    // test assertions made in a forked child would not reach the parent.
    bool bad = false;
    Scribo s;
    // Sends one record and tells whether it was handed over. Only two results are in order, 0 and
    // -1. An exception, another number or a changed errno marks the run as bad.
    auto send = [&](const std::string& msg) {
        errno = 99;
        // A value that Trace() must not return, so a call that throws also counts as an odd
        // result.
        int rc = -2;
        try {
            rc = sendPlain(s, "Flood", msg.c_str());
        } catch (...) {
            bad = true;
        }
        // errno is compared right after the call, before anything else in this function could
        // change it.
        bad = bad || (rc != 0 && rc != -1) || errno != 99;
        return rc == 0;
    };
    int counts[2] = {0, 0}; // handed over, dropped
    for (int i = 0; i < calls; ++i)
        ++counts[send("rec " + std::to_string(i)) ? 0 : 1];
    // Sent as raw memory, which works because parent and child are the same program. The parent
    // reads the same two numbers in one piece.
    bool io = write(report_fd, counts, sizeof counts) == static_cast<ssize_t>(sizeof counts);
    char c;
    // Blocks until the parent begins to read. If the parent is gone, the pipe ends, readFully()
    // gives false and the remaining steps are skipped.
    io = io && readFully(go_fd, &c, 1);
    int handed = 0;
    for (int i = 0; io && i < later; ++i) {
        // Each record has its own ten seconds. The listener has only begun to empty the
        // connection, so the first attempts may still be dropped.
        auto give_up = std::chrono::steady_clock::now() + 10s;
        bool sent = send("later " + std::to_string(i));
        // A dropped record left nothing in the stream, so the same text can be sent again without
        // arriving twice. The parent relies on that when it expects these records without gaps.
        while (!sent && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(5ms);
            sent = send("later " + std::to_string(i));
        }
        handed += sent ? 1 : 0;
    }
    io = io && write(report_fd, &handed, sizeof handed) == static_cast<ssize_t>(sizeof handed);
    // _exit() ends the child without running exit handlers or flushing buffers copied from the
    // parent, and without returning into the test.
    _exit(bad || !io ? 1 : 0);
}

} // namespace

// A forked caller sends 10000 records to a listener that accepts but does not read. When its
// report arrives, the listener reads everything, the caller sends twenty more, and both streams
// and counts are compared. One loop does the accepting, reading and waiting, so no thread is
// needed in the parent.
TEST(TraceClientFailure, ListenerThatNeverReadsDoesNotStallCallersNorSplitRecords)
{
    runInNetns(
        [] {
            // Not blocking, so the accept loop below can stop when no connection is waiting. A
            // plain socket is used here because the sink would read at once.
            int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ASSERT_GE(ls, 0);
            int one = 1;
            setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(TRACE_REC_PORT);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ASSERT_EQ(listen(ls, 128), 0);

            int report[2], go[2];
            ASSERT_EQ(pipe(report), 0);
            ASSERT_EQ(pipe(go), 0);
            // 10000 records of 2768 bytes make 27,680,000 bytes, far more than is handed over
            // while no one reads.
            const int CALLS = 10000, LATER = 20;
            pid_t caller = fork();
            ASSERT_GE(caller, 0);
            // The child keeps one end of each pipe. floodCaller() does not return, so the code
            // below runs in the parent only.
            if (caller == 0) {
                close(report[0]);
                close(go[1]);
                floodCaller(report[1], go[0], CALLS, LATER);
            }
            // The parent must give up its copy of the writing end. Otherwise the pipe would stay
            // open after the caller's death and poll would not report it.
            close(report[1]);
            close(go[0]);

            // Accept every connection; read none until the flood is over.
            std::vector<Stream> streams;
            bool reading = false, caller_done = false;
            int counts[2] = {0, 0};
            int status = 0;
            auto deadline = std::chrono::steady_clock::now() + 60s;
            uint8_t buf[65536];
            for (;;) {
                // Seen before this pass's accepts: once the caller has exited,
                // every connection it made is in the accept queue by now, and
                // records may already sit on one not yet accepted.
                if (!caller_done && waitpid(caller, &status, WNOHANG) == caller)
                    caller_done = true;
                // Takes all waiting connections in one pass. New ones may appear while the flood
                // runs, if the client gives up a connection and makes another.
                for (;;) {
                    int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (c < 0)
                        break;
                    streams.push_back(Stream{c, {}, false});
                }
                // The listener has index 0 and, as long as nothing is read yet, the report pipe
                // has index 1. The test of fds[1] below depends on this order and on the same
                // condition.
                std::vector<pollfd> fds{{ls, POLLIN, 0}};
                if (!reading)
                    fds.push_back({report[0], POLLIN, 0});
                for (Stream& st : streams)
                    if (reading && !st.ended)
                        fds.push_back({st.fd, POLLIN, 0});
                // Only a wait of at most 10 ms, so the caller's exit and the deadline are looked
                // at regularly. The streams are read below whatever poll says of them.
                poll(fds.data(), fds.size(), 10);
                // A hang-up counts too: if the caller dies, the read below fails at once with a
                // clear message instead of running into the deadline.
                if (!reading && (fds[1].revents & (POLLIN | POLLHUP))) {
                    ASSERT_TRUE(readFully(report[0], counts, sizeof counts))
                        << "the caller died during the flood";
                    // From here on the streams are read, and the single byte lets the caller go on
                    // to its later records.
                    reading = true;
                    ASSERT_EQ(write(go[1], "g", 1), 1);
                }
                bool all_ended = true;
                for (Stream& st : streams) {
                    // Reads until the socket has no more at the moment. An interrupted or empty
                    // read leaves the loop and is tried again in the next pass, while a close or
                    // any other error ends the stream.
                    while (reading && !st.ended) {
                        ssize_t n = recv(st.fd, buf, sizeof buf, 0);
                        if (n > 0)
                            st.bytes.insert(st.bytes.end(), buf, buf + n);
                        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                            st.ended = true;
                        else
                            break;
                    }
                    all_ended = all_ended && st.ended;
                }
                // All three are needed. The caller's exit closes its connections, but bytes may
                // still be waiting in them, and a stream without an end could still bring records.
                if (caller_done && reading && all_ended)
                    break;
                if (caller_done && !reading)
                    FAIL() << "the caller ended without reporting (status " << status << ")";
                if (std::chrono::steady_clock::now() > deadline) {
                    if (!caller_done) {
                        // The child is ended and then collected, so that it does not outlive the
                        // failed test.
                        kill(caller, SIGKILL);
                        waitpid(caller, &status, 0);
                    }
                    FAIL() << (reading ? "records did not drain in 60 s"
                                       : "10000 calls against a stalled listener took over 60 s");
                }
            }
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "a call threw, changed errno or returned an odd result (status " << status << ")";
            int later_handed = 0;
            // The caller has already exited, but what it wrote stays in the pipe until it is read.
            ASSERT_TRUE(readFully(report[0], &later_handed, sizeof later_handed));
            // Each call counts once, as handed over or as dropped. A sum below 10000 would mean
            // that a call was not counted.
            EXPECT_EQ(counts[0] + counts[1], CALLS);
            EXPECT_GT(counts[1], 0) << "a listener that never reads must cause drops";
            EXPECT_EQ(later_handed, LATER);

            // Every stream holds whole records in the order sent and at most
            // one cut-off record at its very end: bytes after a cut-off
            // record would throw every later record out of step.
            int rec_seen = 0, later_seen = 0, last_rec = -1;
            // The streams are in the order they were accepted, and the counters run on from one to
            // the next. The order of records is thus checked across a change of connection too.
            for (Stream& st : streams) {
                close(st.fd);
                // Whole division leaves out a cut-off record at the end. With 6000 bytes it gives
                // 2 records, and the other 464 bytes are not decoded.
                std::size_t n = st.bytes.size() / TRACE_REC_SIZE;
                for (std::size_t k = 0; k < n; ++k) {
                    trace_rec_t r;
                    ASSERT_TRUE(decodeTraceRecord(st.bytes.data() + k * TRACE_REC_SIZE,
                                                  TRACE_REC_SIZE, r));
                    // Catches a stream that lost its step: after a stray piece of a record this
                    // number would be read from the wrong bytes.
                    ASSERT_EQ(r.remote_cmd, TRACE_RECORD) << "record out of step in its stream";
                    ASSERT_EQ(traceText(r.tracerec.appl_name), "Flood");
                    std::string m = msgOf(r);
                    if (m.rfind("rec ", 0) == 0) {
                        int seq = std::stoi(m.substr(4));
                        // Greater and not greater by one, since dropped records leave gaps. An
                        // equal number would be a record delivered twice.
                        ASSERT_GT(seq, last_rec) << "records out of order";
                        ASSERT_EQ(later_seen, 0) << "a flood record after the later ones";
                        last_rec = seq;
                        ++rec_seen;
                    } else {
                        // Here no gap is allowed, because the caller repeated each of these until
                        // it was handed over.
                        ASSERT_EQ(m, "later " + std::to_string(later_seen));
                        ++later_seen;
                    }
                }
            }
            // Ties the return value to the delivery: 0 must mean that the whole record arrives,
            // also when the connection is given up afterwards.
            EXPECT_EQ(rec_seen, counts[0]) << "every record handed over arrives whole";
            EXPECT_EQ(later_seen, LATER);
            close(ls);
        },
        120);
}

// ---- Fixed port in separate namespaces ------------------------------------------

TEST(TraceClientNetns, TwoReceiversHoldTheFixedPortAtOnceInTheirOwnNamespaces)
{
    runInNetns([] {
        // One pipe tells that the child has its receiver up, the other tells the child when it may
        // go on. Together they make sure both receivers hold the port at the same time.
        int up[2], go[2];
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(go), 0);
        // Forked before this process starts any thread.
        pid_t other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            // Failure is the default. Only the path through all steps sets 0, so anything that
            // goes wrong early is seen by the parent.
            int rc = 1;
            if (qorntest::enterNewNetns()) {
                TraceRecordSink sink;
                char c = sink.ok() ? 'y' : 'n';
                // The child reports first and then waits with its receiver open. If it went on at
                // once, it could be finished before the parent binds the port, and the test would
                // prove nothing.
                if (write(up[1], &c, 1) == 1 && sink.ok() && read(go[0], &c, 1) == 1) {
                    Scribo s;
                    // The count of exactly one shows that the parent's record, sent before this
                    // one, did not come here.
                    if (sendPlain(s, "Other", "in the other namespace") == 0 &&
                        sink.waitForRecords(1, 5s) && sink.recordCount() == 1 &&
                        msgOf(sink.records()[0]) == "in the other namespace")
                        rc = 0;
                }
            }
            _exit(rc);
        }
        char c = 0;
        // Blocks until the child has reported, so its receiver is up before the one below is made.
        ASSERT_EQ(read(up[0], &c, 1), 1);
        ASSERT_EQ(c, 'y') << "the other namespace could not bind the port";

        TraceRecordSink sink; // the same port, while the other one holds it
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo s;
        EXPECT_EQ(sendPlain(s, "Here", "in this namespace"), 0);
        ASSERT_TRUE(sink.waitForRecords(1, 5s));
        // Only after this side's record has arrived, so both receivers were in use together.
        ASSERT_EQ(write(go[1], "g", 1), 1);

        int status = 0;
        // Waits for the child's own checks, which come back as its exit status.
        ASSERT_EQ(waitpid(other, &status, 0), other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::this_thread::sleep_for(50ms);
        auto recs = sink.records();
        // The child's record has been sent by now. If it had crossed into this namespace, there
        // would be two.
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(msgOf(recs[0]), "in this namespace");
    });
}

// localSendFile() fills a record for the caller and needs no receiver, so this test runs without a
// namespace of its own. It writes both paths twice: joined by "$" in one text, and each in a field
// of its own.
TEST(TraceClientRecord, LocalSendFileFillsASendFileRecord)
{
    trace_rec_t r = makeTraceRecord();
    r.errlogrec.logType = 7; // cleared first
    ASSERT_EQ(Scribo().localSendFile("/var/ufra/log/a.txt", "/opt/ufra/data/b.txt", &r), 0);
    EXPECT_EQ(r.trace_type, REMOTE_SEND);
    EXPECT_EQ(r.remote_cmd, SEND_FILE);
    EXPECT_EQ(traceText(r.errlogrec.primaryData), "/var/ufra/log/a.txt$/opt/ufra/data/b.txt");
    EXPECT_EQ(traceText(r.sendfilerec.localpathname), "/var/ufra/log/a.txt");
    EXPECT_EQ(traceText(r.sendfilerec.remotepathname), "/opt/ufra/data/b.txt");
    EXPECT_EQ(r.errlogrec.logType, 0);
    // The record the daemon reads from the client is the same.
    const trace_rec_t back = decodeErrlogRecord(encodeErrlogRecord(r));
    // The joined text survives encoding and decoding, so the reader can split it at the "$" again.
    EXPECT_EQ(traceText(back.errlogrec.primaryData), "/var/ufra/log/a.txt$/opt/ufra/data/b.txt");

    // What cannot be one such record: refused, the record left cleared.
    const std::string long_path = "/var/ufra/" + std::string(130, 'x');
    // Each row spoils one argument. A "$" inside a path would make the joined text ambiguous, and
    // the long path has 140 characters, 10 from the prefix and 130 more.
    const struct {
        const char* local;
        const char* remote;
    } refused[] = {{nullptr, "/x"}, {"/x", nullptr}, {"/a$b", "/x"}, {long_path.c_str(), "/x"},
                   {"/x", long_path.c_str()}};
    for (const auto& c : refused) {
        trace_rec_t x = makeTraceRecord();
        // Any number but 0, so that the zero found after the refusal shows the record was cleared
        // and not merely left alone.
        x.remote_cmd = 99;
        EXPECT_EQ(Scribo().localSendFile(c.local, c.remote, &x), -1);
        EXPECT_EQ(x.remote_cmd, 0u);
    }
    // With no record to fill or clear, the call returns the same -1.
    EXPECT_EQ(Scribo().localSendFile("/x", "/y", nullptr), -1);
}
