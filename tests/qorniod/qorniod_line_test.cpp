// The graphical clients' line protocol: a registration line read from a real
// socket (words, the rest of the line, the cap, a client that ends, resets
// or falls silent), a line written byte for byte (the numbers, the 400-byte
// bound, a socket that takes nothing, a line cut part-way, a peer gone), the
// client kinds the registration words name, and the absolute time
// difference.

#include "FakeClock.h"
#include "FakeHub.h"
#include "QorniodSeams.h"
#include "ScratchRoot.h"
#include "qorniod_test_util.h"

#include "IoClient.h"
#include "IoCmd.h"
#include "NmTrace.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using iodtest::IOD_TRACE;
using iodtest::linesWith;
using iodtest::traceTexts;
using qorntest::ScratchRoot;

namespace {

using steady = std::chrono::steady_clock;

double secondsSince(steady::time_point t0)
{
    return std::chrono::duration<double>(steady::now() - t0).count();
}

// CPU time of the calling thread, in seconds.
double threadCpu()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A daemon-side socket (the one IoCmd works on) and the client's end of a
// loopback TCP connection, with the daemon's trace.
struct LineRig {
    ScratchRoot root;
    NmTrace trace{root.at(IOD_TRACE)};
    int client = -1;
    int daemon = -1;

    LineRig() { EXPECT_TRUE(qorntest::tcpPair(client, daemon)); }
    ~LineRig()
    {
        if (client >= 0)
            close(client);
        if (daemon >= 0)
            close(daemon);
    }
    std::vector<std::string> texts() { return traceTexts(root.at(IOD_TRACE)); }
    bool traced(const std::string& part) { return linesWith(texts(), part) > 0; }
    // What the client reads until the stream ends, want bytes have come, or
    // nothing comes for timeout_ms; ended tells whether the end came.
    std::string drain(int timeout_ms, bool* ended = nullptr, size_t want = SIZE_MAX)
    {
        std::string got;
        char buf[65536];
        bool end = false;
        while (got.size() < want) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0)
                break;
            const ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                end = n == 0 || errno != EAGAIN;
                if (end)
                    break;
                continue;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        if (ended != nullptr)
            *ended = end;
        return got;
    }
};

const std::vector<std::string> ACCEPTED = {
    "REGISTER_TOPOLOGY", "REGISTER_MANAGEMENT", "REGISTER_EVENT_LOG", "REGISTER_STATISTICS",
    "REFRESH_TOPOLOGY", "REFRESH_MANAGEMENT", "REFRESH_EVENT_LOG", "READ_STATISTICS",
    "DIAGNOSE", "IDENTIFY", "ADMINISTRATE", "POWER", "CREATE_SW_PARTITION",
    "REMOVE_SW_PARTITION", "ASSIGN_SW_PARTITION", "DROP_SW_PARTITION", "CHANGE_SM_PRIORTY",
    "NAME_SW", "SYNCHRONIZE_TIME", "INSTALL_SW", "NM"};
const std::vector<std::string> REFUSED = {"ok", "fail", "SW_PARTITON", "ASSIGN_MASTER",
                                          "SYNC_TIME"};

// Seams for the written bytes: each call takes at most what is left of
// allowance, then the socket is full (or, with reset_after, gone).
int allowance = 0;
bool reset_after = false;
ssize_t limitedSend(int fd, const void* buf, size_t len, int flags)
{
    if (allowance <= 0) {
        if (reset_after) {
            errno = ECONNRESET;
            return -1;
        }
        // Stands for a socket that stays full: poll would say writable at
        // once, so the wait is made here.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        errno = EAGAIN;
        return -1;
    }
    const size_t n = std::min(len, static_cast<size_t>(allowance));
    const ssize_t w = ::send(fd, buf, n, flags);
    if (w > 0)
        allowance -= static_cast<int>(w);
    return w;
}

struct SendSeam {
    SendSeam(int bytes, bool reset)
    {
        allowance = bytes;
        reset_after = reset;
        qorniodSeams().client_send = limitedSend;
    }
    ~SendSeam() { qorniodSeams().client_send = nullptr; }
};

} // namespace

// ---- Reading a registration line --------------------------------------------------

TEST(QorniodLineReceive, WordsAndTheRestOfTheLine)
{
    struct Case {
        std::string bytes; // sent as they stand, followed by one byte 'Z'
        int rc;
        std::string command, location, data;
    };
    std::vector<Case> cases = {
        {std::string("REGISTER_TOPOLOGY\0", 18), 0, "REGISTER_TOPOLOGY", "", ""},
        {std::string("REGISTER_TOPOLOGY more text\0", 28), 0, "REGISTER_TOPOLOGY", "", "more text"},
        // A location with blanks is kept byte for byte.
        {std::string("REGISTER_STATISTICS U1234.AB1.0000001-P1-C3  T1 x\0", 50), 0,
         "REGISTER_STATISTICS", "U1234.AB1.0000001-P1-C3  T1 x", ""},
        {std::string("REGISTER_STATISTICS\0", 20), 0, "REGISTER_STATISTICS", "", ""},
        // The first blank only separates; a second one is part of the rest.
        {std::string("NM  x\0", 6), 0, "NM", "", " x"},
        {std::string("SYNCHRONIZE_TIME\0", 17), 0, "SYNCHRONIZE_TIME", "", ""},
        // An empty word, a word in another case, a newline inside the word.
        {std::string(" REGISTER_TOPOLOGY\0", 19), -1, "", "", "REGISTER_TOPOLOGY"},
        {std::string("\0", 1), -1, "", "", ""},
        {std::string("register_topology\0", 18), -1, "register_topology", "", ""},
        {std::string("REGISTER_TOPOLOGY\nx\0", 20), -1, "REGISTER_TOPOLOGY\nx", "", ""},
    };
    for (const auto& w : ACCEPTED)
        cases.push_back({w + std::string(1, '\0'), 0, w, "", ""});
    for (const auto& w : REFUSED)
        cases.push_back({w + " 1" + std::string(1, '\0'), -1, w, "", "1"});

    for (const Case& c : cases) {
        LineRig r;
        ASSERT_EQ(write(r.client, (c.bytes + "Z").data(), c.bytes.size() + 1),
                  static_cast<ssize_t>(c.bytes.size() + 1));
        IoCmd cmd;
        EXPECT_EQ(cmd.receive(r.daemon, r.trace), c.rc) << c.command;
        EXPECT_EQ(cmd.getCommand(), c.command);
        EXPECT_EQ(cmd.getLocation(), c.location) << c.command;
        EXPECT_EQ(cmd.getData(), c.data) << c.command;
        EXPECT_EQ(cmd.getSequance(), 0);
        // Nothing after the zero byte was read.
        char next = 0;
        EXPECT_EQ(recv(r.daemon, &next, 1, MSG_DONTWAIT), 1);
        EXPECT_EQ(next, 'Z') << c.command;
        if (c.command.find('\n') != std::string::npos)
            continue; // a newline splits the trace line
        const std::string fd = std::to_string(r.daemon);
        EXPECT_TRUE(r.traced("IoCmd::receive client fd=" + fd + " seq=0 com=" + c.command +
                             " rc=" + std::to_string(c.rc)));
        EXPECT_TRUE(r.traced("IoCmd::receive: receive client fd=" + fd + " seq=0 command=" +
                             c.command + ". rc=" + std::to_string(c.rc)));
        if (c.rc != 0 && c.bytes[0] != ' ' && c.bytes[0] != '\0') {
            EXPECT_TRUE(r.traced("IoCmd::receive: command=" + c.command + " not recognized"));
        }
    }
}

TEST(QorniodLineReceive, ReadLineIsTraced)
{
    LineRig r;
    const std::string line("REGISTER_STATISTICS U1234.AB1.0000001-P1-C3\0", 44);
    ASSERT_EQ(write(r.client, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    IoCmd cmd;
    ASSERT_EQ(cmd.receive(r.daemon, r.trace), 0);
    EXPECT_TRUE(r.traced("IoCmd::receive: read size=20 com=REGISTER_STATISTICS, "
                         "loc=U1234.AB1.0000001-P1-C3, data="));
}

// Received lines are capped at 4096 bytes before their zero byte; past the
// cap reading stops, the rest left unread.
TEST(QorniodLineReceive, LinesPastTheCapAreRefused)
{
    const std::string head = "REGISTER_TOPOLOGY ";
    {
        LineRig r;
        const std::string line = head + std::string(4096 - head.size(), 'x') + std::string(1, '\0');
        ASSERT_EQ(write(r.client, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        IoCmd cmd;
        EXPECT_EQ(cmd.receive(r.daemon, r.trace), 0);
        EXPECT_EQ(cmd.getData().size(), 4096 - head.size());
    }
    {
        LineRig r;
        // A megabyte without a zero byte, written by a thread since the
        // buffers take less.
        const std::string flood(1 << 20, 'A');
        std::thread writer([&] {
            size_t done = 0;
            while (done < flood.size()) {
                const ssize_t w = send(r.client, flood.data() + done, flood.size() - done, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                done += static_cast<size_t>(w);
            }
        });
        IoCmd cmd;
        const auto t0 = steady::now();
        EXPECT_EQ(cmd.receive(r.daemon, r.trace), -1);
        EXPECT_LT(secondsSince(t0), 5.0);
        EXPECT_EQ(cmd.getCommand().size(), 4096u);
        EXPECT_TRUE(r.traced("IoCmd::receive: line longer than 4096 bytes - refused."));
        shutdown(r.daemon, SHUT_RDWR);
        writer.join();
    }
}

// A client that half-closes or resets before its zero byte ends the read at
// once, without spinning.
TEST(QorniodLineReceive, EndOfStreamBeforeTheZeroByteEndsTheReadAtOnce)
{
    for (bool reset : {false, true}) {
        LineRig r;
        ASSERT_EQ(write(r.client, "REGISTER_TOPO", 13), 13);
        if (reset) {
            linger lg{1, 0};
            setsockopt(r.client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            close(r.client);
            r.client = -1;
        } else {
            shutdown(r.client, SHUT_WR);
        }
        IoCmd cmd;
        const auto t0 = steady::now();
        const double cpu0 = threadCpu();
        EXPECT_EQ(cmd.receive(r.daemon, r.trace), -1);
        EXPECT_LT(secondsSince(t0), 1.0) << (reset ? "reset" : "half-close");
        EXPECT_LT(threadCpu() - cpu0, 0.5);
        EXPECT_TRUE(r.traced("IoCmd::receive: socket=" + std::to_string(r.daemon) +
                             " ended before the end of the line. errno=" +
                             (reset ? std::to_string(ECONNRESET) : "0") + "."));
    }
}

// Silence in mid-line: the read ends at the 10 s bound, waiting in poll.
TEST(QorniodLineReceive, SilenceEndsTheReadAtTheBound)
{
    LineRig r;
    ASSERT_EQ(write(r.client, "REGISTER_TOPO", 13), 13);
    IoCmd cmd;
    const auto t0 = steady::now();
    const double cpu0 = threadCpu();
    EXPECT_EQ(cmd.receive(r.daemon, r.trace), -1);
    const double took = secondsSince(t0);
    EXPECT_GE(took, 9.9);
    EXPECT_LT(took, 13.0);
    EXPECT_LT(threadCpu() - cpu0, 0.5);
    EXPECT_TRUE(r.traced("IoCmd::receive: no end of the line within 10 s on socket="));
}

// ---- Writing a line ---------------------------------------------------------------

TEST(QorniodLineSend, LinesByteForByte)
{
    struct Case {
        std::string command;
        int sequence;
        std::string data;
        std::string wire;
        int after;
    };
    const std::vector<Case> cases = {
        {"REFRESH_TOPOLOGY", 41, "", std::string("REFRESH_TOPOLOGY 42\0", 20), 42},
        {"ok", 0, "", std::string("ok 1\0", 5), 1},
        {"fail", 0, "ignored", std::string("fail 1\0", 7), 1},
        {"REFRESH_EVENT_LOG", -5, "", std::string("REFRESH_EVENT_LOG -4\0", 21), -4},
        // The number of a notice comes from a peer: the largest one wraps.
        {"REFRESH_MANAGEMENT", INT_MAX, "", std::string("REFRESH_MANAGEMENT -2147483648\0", 31),
         INT_MIN},
        // The statistics text may hold blanks; it ends at a zero byte.
        {"READ_STATISTICS", 7, "port 3 rx=12 tx=9",
         std::string("READ_STATISTICS port 3 rx=12 tx=9 8\0", 36), 8},
        {"READ_STATISTICS", 0, std::string("a\0b", 3), std::string("READ_STATISTICS a 1\0", 20), 1},
        {"READ_STATISTICS", 0, "", std::string("READ_STATISTICS  1\0", 19), 1},
    };
    for (const Case& c : cases) {
        LineRig r;
        IoCmd line(c.command, c.sequence);
        line.setData(c.data);
        EXPECT_EQ(line.send(r.daemon, r.trace), 0);
        EXPECT_EQ(line.getSequance(), c.after);
        close(r.daemon);
        r.daemon = -1;
        EXPECT_EQ(r.drain(2000), c.wire) << c.command;
        const std::string text = c.wire.substr(0, c.wire.size() - 1);
        EXPECT_TRUE(r.traced("IoCmd::send: socket=") && r.traced(" seq=" + std::to_string(c.after) +
                                                                 " cmd=" + text + " len=" +
                                                                 std::to_string(c.wire.size())))
            << c.command;
    }
}

// A written line is at most 400 bytes: a statistics text is cut so that
// the word, the blanks, the number and the zero byte fit.
TEST(QorniodLineSend, StatisticsTextCutToTheLineBound)
{
    struct Case {
        size_t text;
        int sequence;
        size_t kept; // of the text
        bool cut;
    };
    // "READ_STATISTICS " + text + " " + number: 17 bytes and the number's.
    const std::vector<Case> cases = {
        {381, 0, 381, false},   // 399 characters: 400 bytes with the zero byte
        {382, 0, 381, true},
        {1000, 99998, 377, true},
    };
    for (const Case& c : cases) {
        LineRig r;
        std::string text(c.text, 's');
        text.back() = 'E';
        IoCmd line("READ_STATISTICS", c.sequence);
        line.setData(text);
        EXPECT_EQ(line.send(r.daemon, r.trace), 0);
        close(r.daemon);
        r.daemon = -1;
        const std::string got = r.drain(2000);
        const std::string number = std::to_string(c.sequence + 1);
        const std::string want = "READ_STATISTICS " + text.substr(0, c.kept) + " " + number +
                                 std::string(1, '\0');
        EXPECT_EQ(got, want) << c.text;
        EXPECT_LE(got.size(), 400u);
        if (c.text == 381) {
            EXPECT_EQ(got.size(), 400u);
        }
        EXPECT_EQ(r.traced("IoCmd::send: text cut from " + std::to_string(c.text) + " to " +
                           std::to_string(c.kept) + " bytes."),
                  c.cut)
            << c.text;
    }
}

// A socket that takes nothing for 10 s: result 1, nothing of the line
// written, and the connection still whole: once the client reads again,
// the next line arrives complete.
TEST(QorniodLineSend, FullSocketTakesNothingAndStaysUsable)
{
    LineRig r;
    // Fill until the kernel stops taking bytes and the transfer has settled.
    const std::string filler(4096, 'f');
    size_t filled = 0;
    for (int quiet = 0; quiet < 3;) {
        const ssize_t w = send(r.daemon, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            filled += static_cast<size_t>(w);
            quiet = 0;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let in-flight data settle
        ++quiet;
    }
    IoCmd line("REFRESH_TOPOLOGY", 10);
    const auto t0 = steady::now();
    EXPECT_EQ(line.send(r.daemon, r.trace), 1);
    const double took = secondsSince(t0);
    EXPECT_GE(took, 9.9);
    EXPECT_LT(took, 13.0);
    EXPECT_FALSE(r.traced("line cut after"));

    // The client reads again: only the filler was there, then a new line
    // comes whole.
    const std::string got = r.drain(5000, nullptr, filled);
    EXPECT_EQ(got.size(), filled);
    EXPECT_EQ(got.find_first_not_of('f'), std::string::npos);
    IoCmd next("REFRESH_TOPOLOGY", 11);
    EXPECT_EQ(next.send(r.daemon, r.trace), 0);
    EXPECT_TRUE(r.drain(5000, nullptr, 20) == std::string("REFRESH_TOPOLOGY 12\0", 20));
}

// A line cut by the bound after part of it went out: the socket is shut
// down, so the client sees the part and then the end, never the next line
// run on.
TEST(QorniodLineSend, LineCutAtTheBoundShutsTheSocketDown)
{
    LineRig r;
    SendSeam seam(7, false);
    IoCmd line("REFRESH_TOPOLOGY", 41);
    const auto t0 = steady::now();
    EXPECT_EQ(line.send(r.daemon, r.trace), 1);
    EXPECT_GE(secondsSince(t0), 9.9);
    EXPECT_TRUE(r.traced("IoCmd::send: line cut after 7 of 20 bytes on socket=" +
                         std::to_string(r.daemon) + " - shut down."));
    bool ended = false;
    EXPECT_EQ(r.drain(2000, &ended), "REFRESH");
    EXPECT_TRUE(ended);
    // The daemon's side reports the hang-up the main loop closes it on.
    pollfd p{r.daemon, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
}

// A peer that is gone takes nothing, however long: the write ends at once.
TEST(QorniodLineSend, PeerGoneEndsTheWriteAtOnce)
{
    struct Case {
        int allowed;
        bool cut;
    };
    for (const Case c : {Case{0, false}, Case{5, true}}) {
        LineRig r;
        SendSeam seam(c.allowed, true);
        IoCmd line("REFRESH_MANAGEMENT", 1);
        const auto t0 = steady::now();
        const double cpu0 = threadCpu();
        EXPECT_EQ(line.send(r.daemon, r.trace), 1);
        EXPECT_LT(secondsSince(t0), 1.0);
        EXPECT_LT(threadCpu() - cpu0, 0.5);
        EXPECT_TRUE(r.traced("IoCmd::send: socket=" + std::to_string(r.daemon) + " failed. errno=" +
                             std::to_string(ECONNRESET)));
        EXPECT_EQ(r.traced("line cut after 5 of 21 bytes"), c.cut);
    }
    // And a closed socket of our own.
    LineRig r;
    IoCmd line("REFRESH_MANAGEMENT", 1);
    const auto t0 = steady::now();
    EXPECT_EQ(line.send(-1, r.trace), 1);
    EXPECT_LT(secondsSince(t0), 1.0);
}

// ---- Kinds and time ---------------------------------------------------------------

TEST(QorniodLineKinds, RegistrationWordsNameTheKinds)
{
    const std::vector<std::pair<std::string, IoClient::e_client_type>> cases = {
        {"REGISTER_TOPOLOGY", IoClient::TYPE_TOPOLOGY},
        {"REGISTER_MANAGEMENT", IoClient::TYPE_MANAGEMENT},
        {"REGISTER_EVENT_LOG", IoClient::TYPE_EVENT_LOG},
        {"REGISTER_STATISTICS", IoClient::TYPE_STATISTICS},
        {"NAME_SW", IoClient::TYPE_NONE},
        {"REFRESH_TOPOLOGY", IoClient::TYPE_NONE},
        {"register_topology", IoClient::TYPE_NONE},
        {"REGISTER_TOPOLOGY ", IoClient::TYPE_NONE},
        {"", IoClient::TYPE_NONE},
    };
    for (const auto& c : cases) {
        IoClient rec(5);
        rec.setType(c.first);
        EXPECT_EQ(rec.getType(), c.second) << c.first;
        EXPECT_EQ(rec.getSocket(), 5);
        EXPECT_EQ(rec.getDeviceId(), -1);
    }
    // Of the 21 accepted words only the four registrations name a kind; no
    // refused word names one.
    size_t accepted = 0, kinds = 0;
    for (const auto& w : ACCEPTED) {
        accepted += IoCmd::isAccepted(w) ? 1 : 0;
        IoClient rec(5);
        rec.setType(w);
        kinds += rec.getType() != IoClient::TYPE_NONE ? 1 : 0;
    }
    EXPECT_EQ(accepted, 21u);
    EXPECT_EQ(kinds, 4u);
    for (const auto& w : REFUSED) {
        IoClient rec(5);
        rec.setType(w);
        EXPECT_EQ(rec.getType(), IoClient::TYPE_NONE) << w;
    }
    for (const auto& w : REFUSED)
        EXPECT_FALSE(IoCmd::isAccepted(w)) << w;
}

TEST(QorniodLineKinds, TimeDifferenceIsAbsolute)
{
    qorntest::ScopedFakeClock clock(timeval{1700000100, 0});
    EXPECT_EQ(IoCmd::dTime(1700000100), 0);
    EXPECT_EQ(IoCmd::dTime(1700000085), 15);
    // The clock set back 20 s below the start.
    EXPECT_EQ(IoCmd::dTime(1700000120), 20);
}
