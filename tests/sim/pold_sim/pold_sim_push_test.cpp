// The simulated hardware server's side of the trace-logging daemon: the
// frames of its "push" command byte for byte against the hand-written
// fixtures, who gets them, the errors of the command, and its answer to a
// send-to-client request.

#include "HubRig.h"
#include "Netns.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using qorntest::runInNetns;
using qorntest::ScratchRoot;
using qorntest::SimProcess;

namespace {

// Returns a connected socket that the caller must close, or -1, in which case a socket already
// opened has been closed here. It relies on the simulator listening on 8877, the port it takes
// when started without another.
int connectSim()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8877);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// n bytes within 5 s; fewer when they did not come.
std::string readBytes(int fd, std::size_t n)
{
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        // The limit n - out.size() leaves the bytes of a following frame in the socket. The push
        // test reads frames back to back, so taking even one byte too many would shift every later
        // comparison.
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

// Where two byte strings first differ ("" when they are equal).
std::string firstDifference(const std::string& got, const std::string& want)
{
    // i stops at the first mismatch or at the end of the shorter string, so it never exceeds
    // either size and substr(i, 8) cannot throw. For "ab" against "abc" it stops at 2 and reports
    // sizes 2/3 with nothing on the got side.
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    if (i == got.size() && i == want.size())
        return "";
    return "sizes " + std::to_string(got.size()) + "/" + std::to_string(want.size()) + ", first difference at byte " +
           std::to_string(i) + ": got " + hexbytes::toPlainHex(got.substr(i, 8)) + ", want " +
           hexbytes::toPlainHex(want.substr(i, 8));
}

bool nothingWithin(int fd, int ms)
{
    // poll returns 0 only on a time-out, so a closed connection or an error also makes this false.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

// The registration of the trace-logging daemon (mask 0x00020000), answered.
bool registerErrlog(int fd)
{
    // The frame is a 30-byte header and 16 payload bytes, and the mask 0x00020000 goes out
    // little-endian as 00 00 02 00. The 46-byte reply has to be read here, or the first pushed
    // frame would be compared against it.
    const std::string reg = hexbytes::fromHex("ABABABAB 2040 1000 00*22 00*12 00000200");
    return write(fd, reg.data(), reg.size()) == static_cast<ssize_t>(reg.size()) &&
           readBytes(fd, 46).size() == 46;
}

} // namespace

TEST(PoldSimPush, FramesGoToTheDaemonsMaskOnly)
{
    runInNetns([] {
        ScratchRoot root;
        SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, root.path(), std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric"));
        const int daemon = connectSim();
        const int other = connectSim();
        ASSERT_GE(daemon, 0);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(registerErrlog(daemon));
        // This client registers too, but with mask 0x00100000, so its silence later shows
        // selection by mask and not just a missing registration. Reading its reply ensures the
        // registration is done before the first push.
        const std::string ib = hexbytes::fromHex("ABABABAB 2040 1000 00*22 00*12 00001000");
        ASSERT_EQ(write(other, ib.data(), ib.size()), static_cast<ssize_t>(ib.size()));
        ASSERT_EQ(readBytes(other, 46).size(), 46u);

        struct Case {
            const char* command;
            const char* fixture;
        };
        const Case cases[] = {
            {"push errlog from=10.0.0.2 trace-type=4 whichLog=2 loc=U1234.AB1.0000001-P1-C3 logtype=0x5A "
             "errorid=0x1234 logoption=0x89ABCDEF refcode=0x0102030405060708 event=EVT123456789 "
             "primary=DEADBEEF src=0x11223344B1814601 blocks=0x11:AABBCC,0x22:0102030405",
             "push_errlog_two_blocks.hex"},
            {"push file from=10.0.0.2 path=/opt/ufra/data/demo.bin hex=68656C6C6F", "push_file_chunk.hex"},
            {"push setfilename name=/var/ufra/log/fromserver.txt", "push_set_filename.hex"},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(sim.control(c.command), "ok sent=1") << c.command;
            const std::string want = hexbytes::fixture(std::string("quilld/") + c.fixture);
            EXPECT_EQ(firstDifference(readBytes(daemon, want.size()), want), "") << c.fixture;
        }
        // A file of 4096 bytes: two chunks of 2048 and one of 0 bytes.
        EXPECT_EQ(sim.control("push file path=/var/ufra/x size=4096"), "ok sent=1");
        // The length field sits at 38 + 2083 + 252 = 2373 in each 2447-byte frame. Its low two
        // bytes are compared little-endian: 2048 is 00 08. The casts to uint8_t keep a byte above
        // 0x7F from turning negative.
        for (uint32_t len : {2048u, 2048u, 0u}) {
            const std::string f = readBytes(daemon, 2447);
            ASSERT_EQ(f.size(), 2447u);
            const std::string lb = f.substr(38 + 2083 + 252, 4);
            EXPECT_EQ(static_cast<uint8_t>(lb[0]) | static_cast<uint8_t>(lb[1]) << 8, static_cast<int>(len));
        }
        // Nothing has been read from this socket since its registration, so one check here covers
        // all the pushes above.
        EXPECT_TRUE(nothingWithin(other, 100));

        const char* errors[] = {"push", "push nothing", "push file path=/x", "push file path=/x size=1 hex=00",
                                "push errlog event=THIRTEENCHARS", "push errlog blocks=1:ZZ",
                                "push errlog copies=17"};
        for (const char* e : errors)
            EXPECT_EQ(sim.control(e).compare(0, 6, "error:"), 0) << e;

        // The answer to a send-to-client request: 0x4D with the request's
        // size, or 0x4E under the fail fault.
        const std::string req = hexbytes::fromHex("ABABABAB 204C 7109 00*22 00000200 0100000A 00*2409");
        // The payload is 4 + 4 + 2409 = 2417 bytes, 0x0971, hence 71 09 in the header. The normal
        // answer has the same size, 30 + 2417 = 2447.
        ASSERT_EQ(write(daemon, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        std::string a = readBytes(daemon, 2447);
        ASSERT_EQ(a.size(), 2447u);
        EXPECT_EQ(hexbytes::toPlainHex(a.substr(0, 8)), "abababab204d7109");
        EXPECT_EQ(sim.control("fail mjr=0x20 mnr=0x4c"), "ok");
        ASSERT_EQ(write(daemon, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        // Under the fault the answer shrinks to the header and 4 payload bytes, so asking for 2447
        // here would wait for bytes that do not come.
        a = readBytes(daemon, 34);
        EXPECT_EQ(hexbytes::toPlainHex(a.substr(0, 6)), "abababab204e");
        EXPECT_TRUE(sim.logLines("WARN ").empty());
        close(daemon);
        close(other);
    });
}
