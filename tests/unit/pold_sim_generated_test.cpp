// The simulated hardware server's load-test fabrics (--generate-sps) and its
// notices of any minor on command, run as a program in a private network
// namespace. Requests are built by the client library, answers read by hand
// from the wire layout; the simulator's own encoder is not linked.

#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"

#include "PoldMsg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


namespace {

// The counts in the tests below rest on this fabric: it brings 3 servers and 4 service processors,
// so 1000 generated ones make 1003 and 1004. A change to the sample moves those totals, the list
// offsets and the largest count that fits.
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

// Each byte goes through unsigned char first, since a plain char of 0xE8 could widen to 0xFFFFFFE8
// and spoil the upper bytes. E8 03 10 00 gives 0x001003E8 on a host of either byte order. The
// caller makes sure that off + 3 lies inside b.
uint32_t le32(const std::string& b, size_t off)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[off])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 3])) << 24;
}

// Same rule as le32: off + 1 must lie inside b. The bytes B0 0F give 0x0FB0 = 4016, the payload
// length of a list of 1004 entries.
uint16_t le16(const std::string& b, size_t off)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) |
                                 static_cast<unsigned char>(b[off + 1]) << 8);
}

// The simulator with this test's extra arguments.
struct Sim {
    qorntest::SimProcess proc;
    // False means the simulator did not become ready, which is what the refused counts below
    // expect.
    bool start(const std::string& dir, const std::vector<std::string>& extra)
    {
        return proc.start(QORN_BINARY_DIR, dir, SAMPLE, extra);
    }
    std::string control(const std::string& command) { return proc.control(command); }
    const std::string& logPath() const { return proc.logPath(); }
};

// Returns a blocking socket that the caller closes, or -1. The port is fixed, which works because
// each test body runs in a network namespace of its own.
int connectSim()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8877);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One whole frame (header and payload) from fd.
bool readFrame(int fd, std::string& frame, int timeout_ms = 5000)
{
    frame.clear();
    // The header is 30 bytes; until it is complete, the payload length is unknown.
    size_t want = 30;
    while (frame.size() < want) {
        pollfd p{fd, POLLIN, 0};
        // The timeout applies to each wait, not to the whole frame, so a frame that arrives in
        // pieces may take longer than timeout_ms.
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buf[65536];
        // Capping the read at what is still wanted leaves the next frame in the socket and makes
        // the size stop at exactly 30 once, where the length is read.
        ssize_t n = recv(fd, buf, std::min(sizeof buf, want - frame.size()), 0);
        if (n <= 0)
            return false;
        frame.append(buf, static_cast<size_t>(n));
        // Bytes 6 and 7 hold the payload length: 4016 raises want to 4046. With a length of 0 want
        // stays 30 and the loop ends.
        if (frame.size() == 30)
            want = 30 + le16(frame, 6);
    }
    return true;
}

// A short write counts as failure. The answer is simply the next frame on the connection, so an
// unread notice would be taken for it.
bool ask(int fd, PoldMsg& request, std::string& answer)
{
    const std::string bytes = request.getPacket();
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           readFrame(fd, answer);
}

} // namespace

TEST(PoldSimGenerated, GeneratedServiceProcessorsFollowTheFabricsOwn)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot root;
        Sim sim;
        ASSERT_TRUE(sim.start(root.path(), {"--generate-sps", "1000"}));
        // One server comes with each generated service processor: 3 + 1000 and 4 + 1000. The blank
        // at the end keeps a longer number from matching.
        EXPECT_NE(qorntest::readFile(sim.logPath()).find("servers=1003 sps=1004 "),
                  std::string::npos);
        const int fd = connectSim();
        ASSERT_GE(fd, 0);

        PoldMsg list;
        list.msgQueryCecs();
        std::string a;
        ASSERT_TRUE(ask(fd, list, a));
        EXPECT_EQ(static_cast<unsigned char>(a[5]), 0x21);
        const std::string p = a.substr(30);
        // Four bytes per service processor. This must hold before the reads below, the last of
        // which ends at byte 4015.
        ASSERT_EQ(p.size(), 4u * 1004);
        EXPECT_EQ(le32(p, 0), 0x101u);
        EXPECT_EQ(le32(p, 12), 0x104u);
        // Entries 0 to 3 are the sample's own, so the generated ones start at offset 16, numbered
        // from 0x00100001. The thousandth is entry 1003: 0x00100000 + 1000 = 0x001003E8.
        EXPECT_EQ(le32(p, 16), 0x00100001u);
        EXPECT_EQ(le32(p, 4 * 1003), 0x001003E8u);

        // The last one's data: its address and its server's MTMS.
        PoldMsg data;
        data.msgQueryCecsData(0x001003E8, 12345);
        ASSERT_TRUE(ask(fd, data, a));
        EXPECT_EQ(static_cast<unsigned char>(a[5]), 0x24);
        const std::string d = a.substr(30);
        // Both strings carry a 16-bit length in front, so later offsets shift with them. The
        // address has 10 characters, which puts the second length at 34 and its text at 36; that
        // text has 16, so the last field read is at 58 + 26 = 84.
        const uint16_t l1 = le16(d, 22);
        // The number 1000 is spread over the last two parts of the address: 3 * 256 + 232.
        EXPECT_EQ(d.substr(24, l1), "10.0.3.232");
        const uint16_t l2 = le16(d, 24 + l1);
        EXPECT_EQ(d.substr(26 + l1, l2), "9999-GEN*0001000");
        EXPECT_EQ(le16(d, 58 + l1 + l2), 1);
        close(fd);
    });
}

TEST(PoldSimGenerated, CountsThatDoNotFitAreRefused)
{
    qorntest::runInNetnsResolving([] {
        struct Case {
            const char* count;
            int exit_code;
        };
        // The sample's 4 and the generated ones share one 65535-byte list.
        const std::vector<Case> cases = {{"16379", 0}, {"16380", 2}, {"16384", 2}, {"ten", 2},
                                         {"-1", 2}};
        // At four bytes an entry, 4 + 16379 = 16383 entries take 65532 bytes and fit; one more
        // makes 65536 and does not.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.count);
            qorntest::ScratchRoot root;
            Sim sim;
            const bool ready = sim.start(root.path(), {"--generate-sps", c.count});
            EXPECT_EQ(ready, c.exit_code == 0);
            if (ready) {
                // An accepted simulator keeps running until told to quit; a refused one ends by
                // itself with code 2.
                EXPECT_EQ(sim.control("quit"), "ok");
            }
            int status = -1;
            ASSERT_TRUE(sim.proc.proc().wait(status, 10000));
            // Checked apart from the code, because the exit code means nothing if a signal ended
            // the process.
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
        }
    });
}

TEST(PoldSimGenerated, NoticesOfAnyMinorOnCommand)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot root;
        Sim sim;
        ASSERT_TRUE(sim.start(root.path(), {}));
        const int fd = connectSim();
        ASSERT_GE(fd, 0);
        PoldMsg reg;
        reg.msgRegister(fd, true);
        std::string a;
        // Reading the registration's answer here leaves the connection empty, so the next frame
        // can be taken for a notice.
        ASSERT_TRUE(ask(fd, reg, a));

        struct Case {
            const char* command;
            const char* answer;
            int minor;          // -1: nothing sent
            uint32_t vport;
            std::string payload;
        };
        // 0x7a and 0x91 are the two ends of the accepted range, 0x79 and 0x92 their neighbours
        // outside. Payloads with zero bytes need an explicit length, or the string would stop at
        // the first zero. A vport that is not given is expected as 0.
        const std::vector<Case> cases = {
            {"notify async minor=0x90 vport=0x5 payload=050000", "ok sent=1", 0x90, 5,
             std::string("\x05\x00\x00", 3)},
            {"notify async minor=0x7a", "ok sent=1", 0x7A, 0, ""},
            {"notify async minor=0x91 payload=0b00007f", "ok sent=1", 0x91, 0,
             std::string("\x0b\x00\x00\x7f", 4)},
            {"notify async minor=0x92", "error: minor must be 0x7a..0x91", -1, 0, ""},
            {"notify async minor=0x79", "error: minor must be 0x7a..0x91", -1, 0, ""},
            {"notify async", "error: missing key \"minor\"", -1, 0, ""},
            {"notify async minor=0x88 payload=0g", "error: bad payload=\"0g\"", -1, 0, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            const std::string got = sim.control(c.command);
            EXPECT_EQ(got.substr(0, std::strlen(c.answer)), c.answer) << got;
            std::string f;
            if (c.minor < 0) {
                // A refused command must put nothing on the wire. The 200 ms of silence would also
                // reveal a second frame left over from an accepted command.
                EXPECT_FALSE(readFrame(fd, f, 200));
                continue;
            }
            ASSERT_TRUE(readFrame(fd, f));
            EXPECT_EQ(static_cast<unsigned char>(f[4]), 0xA0);
            EXPECT_EQ(static_cast<unsigned char>(f[5]), c.minor);
            EXPECT_EQ(le32(f, 8), c.vport);
            // Bytes 14 to 29, the rest of the header, are zero in a notice.
            EXPECT_EQ(f.substr(14, 16), std::string(16, '\0'));
            EXPECT_EQ(f.substr(30), c.payload);
        }
        close(fd);
    });
}
