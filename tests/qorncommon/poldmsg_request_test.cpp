// Request builders against frames written by hand, and the console address
// the registration finds in the kernel's interface list.

#include "PoldMsg.h"

#include "FakeClock.h"
#include "Netns.h"
#include "ScratchRoot.h"

#include "poldmsg_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using poldtest::hex;
using poldtest::bytes;
using poldtest::fixture;

// Bytes of an annotated hex fixture: hex pairs, blanks, "#" comments.



const timeval REG_TIME{1700000000, 250000};

// A descriptor on which the interface list can be read.
int udpSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

} // namespace

// ---- Golden frames ---------------------------------------------------------------

namespace {

// Builds each request of the table in order and compares it with its frame;
// the number of mismatches, each described on standard error.
int buildFramesInOrder()
{
    if (!qorntest::enterNewNetns()) {
        std::fprintf(stderr, "no network namespace\n");
        return 100;
    }
    qorntest::ScopedFakeClock clock(REG_TIME);
    const int fd = udpSocket();
    struct Row {
        const char* fixture;
        std::function<void(PoldMsg&)> build;
    };
    // In this order: each builder takes one step of the counter.
    const std::vector<Row> rows = {
        {"query-ib-switches.hex", [](PoldMsg& m) { m.msgQueryIbSws(); }},
        {"register-comm.hex", [fd](PoldMsg& m) { m.msgRegister(fd, false); }},
        {"query-cec-data.hex", [](PoldMsg& m) { m.msgQueryCecsData(0xA1B2, 10001); }},
        {"register-monitor.hex", [fd](PoldMsg& m) { m.msgRegister(fd, true); }},
        {"deregister-comm.hex", [fd](PoldMsg& m) { m.msgDeregister(fd, false); }},
        {"remove-switch.hex", [](PoldMsg& m) { m.msgRemoveIbSwitch(0x0A000005); }},
        {"query-kelms.hex", [](PoldMsg& m) { m.msgQueryKelms(); }},
    };
    int bad = 0;
    for (const Row& r : rows) {
        PoldMsg m;
        r.build(m);
        const std::string want = fixture(r.fixture);
        if (m.getPacket() != want) {
            std::fprintf(stderr, "%s\n  got  %s\n  want %s\n", r.fixture,
                         hex(m.getPacket()).c_str(), hex(want).c_str());
            ++bad;
        }
        if (m.getMsgDirection() != PoldMsg::MSG_DIRECT_KELM_TO_TESK_SEND) {
            std::fprintf(stderr, "%s: direction %d\n", r.fixture,
                         static_cast<int>(m.getMsgDirection()));
            ++bad;
        }
    }
    close(fd);
    return bad;
}

} // namespace

// The correlator sequence of a query is the process-wide counter, so the
// table runs in a freshly started copy of this program, where the counter is
// at its start, and in a namespace whose only address is 127.0.0.1.
TEST(PoldRequestFrames, BuildersGiveTheHandWrittenFramesInAFreshProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(buildFramesInOrder()), ::testing::ExitedWithCode(0), "");
}

TEST(PoldRequestFrames, EveryBuilderAdvancesTheCounterByOne)
{
    qorntest::ScopedFakeClock clock(REG_TIME);
    const int fd = udpSocket();
    const std::vector<std::function<void(PoldMsg&)>> builders = {
        [fd](PoldMsg& m) { m.msgRegister(fd, true); },
        [fd](PoldMsg& m) { m.msgDeregister(fd, false); },
        [](PoldMsg& m) { m.msgRemoveIbSwitch(1); },
        [](PoldMsg& m) { m.msgQueryBpcs(); },
        [](PoldMsg&) { PoldMsg::createCorrelator(5, 6, uint32_t(7)); },
        [](PoldMsg&) { PoldMsg::createCorrelator(5, 6, uint64_t(7)); },
        [](PoldMsg&) { PoldMsg::createCorrelator(5, 6, uint16_t(7)); },
    };
    for (size_t i = 0; i < builders.size(); ++i) {
        PoldMsg before, mid, after;
        before.msgQueryCecs();
        builders[i](mid);
        after.msgQueryCecs();
        EXPECT_EQ(after.getCorrelatorSeq(), before.getCorrelatorSeq() + 2) << "builder " << i;
    }
    close(fd);
}

TEST(PoldRequestFrames, FixedSequenceRequestsCarryNoCounterValue)
{
    qorntest::ScopedFakeClock clock(REG_TIME);
    PoldMsg reg, rm;
    reg.msgRegister(-1, false);
    rm.msgRemoveIbSwitch(0x0A000005);
    for (const PoldMsg* m : {&reg, &rm}) {
        EXPECT_EQ(m->getCorrelatorSeq(), 111111);
        EXPECT_EQ(m->getCorrelatorDevId(), 0);
        EXPECT_EQ(m->getCorrelator().substr(8), std::string(8, '\0'));
    }
}

// The builders leave the buffer state alone: a fresh request is written only
// as the copy a queue makes of it.
TEST(PoldRequestFrames, ABuiltRequestIsWritableOnlyAsACopy)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    PoldMsg q;
    q.msgQueryIbSws();
    EXPECT_EQ(q.getMsgState(), PoldMsg::MSG_STATE_EMPTY);
    EXPECT_FALSE(q.writeMsg(sv[0]));
    char probe[64];
    EXPECT_EQ(recv(sv[1], probe, sizeof probe, MSG_DONTWAIT), -1);

    PoldMsg copy(q);
    EXPECT_EQ(copy.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_TRUE(copy.writeMsg(sv[0]));
    EXPECT_EQ(recv(sv[1], probe, sizeof probe, MSG_DONTWAIT), 34);

    // A builder applied to a message that holds a reply keeps its state too.
    PoldMsg reused(std::string(34, 'x'));
    ASSERT_EQ(reused.getMsgState(), PoldMsg::MSG_STATE_FULL);
    reused.msgRemoveIbSwitch(3);
    EXPECT_EQ(reused.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_EQ(reused.getPacket().size(), 34u);
    close(sv[0]);
    close(sv[1]);
}

TEST(PoldRequestFrames, RegistrationWritesItsThreeLinesUnderItsOwnName)
{
    qorntest::ScopedFakeClock clock(REG_TIME);
    struct Row {
        bool reg;
        bool flag;
        const char* label;
        const char* mask_line;
    };
    const Row rows[] = {
        {true, false, "msgRegister", "registration_mask=1048576=0x100000. payload size=16"},
        {true, true, "msgRegister", "registration_mask=786432=0xc0000. payload size=16"},
        {false, false, "msgDeregister", "registration_mask=1048576=0x100000. payload size=16"},
    };
    for (const Row& r : rows) {
        PoldMsg m;
        testing::internal::CaptureStdout();
        if (r.reg)
            m.msgRegister(-1, r.flag);
        else
            m.msgDeregister(-1, r.flag);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string p = std::string("PoldMsg::") + r.label + ": ";
        EXPECT_NE(out.find(p + "ip_addr=0=0x0. payload size=4\n"), std::string::npos) << out;
        EXPECT_NE(out.find(p + "tv_sec=1700000000, tv_usec=250000. payload size=12\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(p + r.mask_line + "\n"), std::string::npos) << out;
        // The dump follows under the builder's name.
        EXPECT_NE(out.find(std::string("PoldMsg::dumpPacket(") + r.label + ")"), std::string::npos)
            << out;
    }
}

// ---- Own address -------------------------------------------------------------------

namespace {

// Runs ip commands, one per line, in the current namespace.
bool ipBatch(const std::string& commands)
{
    const std::string path = "/tmp/poldmsg-ip-" + std::to_string(getpid());
    if (!qorntest::writeFile(path, commands))
        return false;
    const std::string cmd = "ip -batch " + path + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    unlink(path.c_str());
    return rc == 0;
}

std::string labelledLoopbacks(int from, int to)
{
    std::string s;
    for (int n = from; n <= to; ++n)
        s += "addr add 127.0.0." + std::to_string(n) + "/8 dev lo label lo:" + std::to_string(n) +
             "\n";
    return s;
}

} // namespace

// The kernel's records are struct ifreq in size (40 bytes here). Read with a
// fixed 32-byte stride, every record after the first is misread, and a list
// of ten or more used to give no address at all: the address is the last IPv4
// record, however many there are.
TEST(PoldOwnAddress, TheLastIpv4RecordOfTheKernelList)
{
    struct Row {
        const char* setup_name;
        std::string ip_commands; // in a namespace whose lo is up
        bool bad_descriptor;
        std::string address;
    };
    const std::vector<Row> rows = {
        {"lo down, no IPv4", "link set lo down\naddr flush dev lo\n", false,
         bytes({0, 0, 0, 0})},
        {"lo up", "", false, bytes({0x7F, 0, 0, 1})},
        {"plus 127.0.0.2", labelledLoopbacks(2, 2), false, bytes({0x7F, 0, 0, 2})},
        {"plus .2 to .13 (13 records)", labelledLoopbacks(2, 13), false,
         bytes({0x7F, 0, 0, 0x0D})},
        {"plus .2 to .70 (70 records)", labelledLoopbacks(2, 70), false,
         bytes({0x7F, 0, 0, 70})},
        {"a descriptor on which SIOCGIFCONF fails", "", true, bytes({0, 0, 0, 0})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.setup_name);
        qorntest::runInNetns([&] {
            if (!r.ip_commands.empty()) {
                ASSERT_TRUE(ipBatch(r.ip_commands)) << r.ip_commands;
            }
            int fd = -1;
            int pipe_fds[2] = {-1, -1};
            if (r.bad_descriptor) {
                ASSERT_EQ(pipe(pipe_fds), 0);
                fd = pipe_fds[0];
            } else {
                fd = udpSocket();
                ASSERT_GE(fd, 0);
            }
            qorntest::ScopedFakeClock clock(REG_TIME);
            PoldMsg m;
            m.msgRegister(fd, false);
            // The request is built in every case.
            ASSERT_EQ(m.getPacket().size(), 46u);
            EXPECT_EQ(m.getMajor(), 0x20);
            EXPECT_EQ(m.getMinor(), 0x40);
            EXPECT_EQ(hex(m.getPayload().substr(0, 4)), hex(r.address));
            EXPECT_EQ(hex(m.getPayload().substr(4)),
                      hex(bytes({0x00, 0xF1, 0x53, 0x65, 0x90, 0xD0, 0x03, 0x00, 0x00, 0x00, 0x10,
                                 0x00})));
            close(fd);
            if (pipe_fds[1] >= 0)
                close(pipe_fds[1]);
        });
    }
}
