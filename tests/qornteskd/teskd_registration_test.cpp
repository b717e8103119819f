// The daemon's two registrations, in its own process against a fake hub and
// the simulated hardware server: the hub REGISTER and its acknowledgement's
// device list, the register-mask request byte for byte (on the queue and on
// the wire), and what the answers to it do (a trace line, nothing more).

#include "FakeClock.h"
#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

using qorntest::FakeHub;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;
using qorntest::TeskdHarness;
using qorntest::TeskdLoopRig;
using A = QornteskdTestAccess;

namespace {


// Reads the descriptor's status flags without changing them. The tests use it to tell the hub
// socket, which must stay blocking, from the hardware server socket, which must not block.
bool nonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// The device list of an acknowledgement: servers as the hub lists them.
std::string serverList()
{
    // The map key repeats the id given to each device, and the map's order puts 10000 ahead of
    // 10002.
    std::map<int, NmDevice> devs;
    NmDevice a("TEST", nullptr, 10000, 1, DEV_CEC_TESK, 0x101);
    a.setIpAddr("127.0.0.21");
    a.setTeskMajorVersion(4);
    NmDevice b("TEST", nullptr, 10002, 1, DEV_CEC_TESK, 0x103);
    b.setIpAddr("127.0.0.23");
    // Being down does not take a server out of the list: the receiver still counts two devices and
    // has to leave this one out itself.
    b.deviceDown();
    devs.emplace(10000, a);
    devs.emplace(10002, b);
    NmMsg m;
    m.setDeviceList(devs, DEV_CEC_TESK);
    return m.getPayload();
}

} // namespace

// Two registrations run on one harness, so the second shows what replaces the state left by the
// first: client id 7 becomes 8, and an empty device map gains one entry.
TEST(TeskdRegistration, HubAcknowledgementsWithAndWithoutDevices)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        FakeHub hub;
        // The plans are used in order: the first registerQorn() gets id 7 and no list, the second
        // gets id 8 and the list.
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(7), FakeHub::hold()});
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(8, serverList()), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        TeskdHarness h;

        // No list yet: the map is brought in line with an empty one.
        ASSERT_EQ(h.q().registerQorn(), 0);
        EXPECT_EQ(h.q().my_source_id, 7);
        EXPECT_FALSE(nonBlocking(h.q().qornd_fd));
        // Kept as text because the trace prints the descriptor number.
        const std::string fd = std::to_string(h.q().qornd_fd);
        std::string t = h.trace();
        EXPECT_NE(t.find("Socket = " + fd + ". my_source_id = 7, num_devs = 0. Details: "),
                  std::string::npos);
        EXPECT_NE(t.find("map_dev_id_to_vport size = 0."), std::string::npos);
        // The line break right after the count makes this a different trace line from the one
        // above, which goes on with "Details: ".
        EXPECT_NE(t.find("Socket = " + fd + ". my_source_id = 7, num_devs = 0\n"),
                  std::string::npos);
        ASSERT_TRUE(hub.waitReceived(0, 1, 5000));
        // The explicit length 4 is needed because the payload holds zero bytes; without it the
        // string would end after the first byte.
        EXPECT_EQ(hub.received(0)[0].payload, std::string("\x03\x00\x00\x00", 4));

        // A second registration takes the new client id and the list.
        const size_t mark = h.traceMark();
        ASSERT_EQ(h.q().registerQorn(), 0);
        EXPECT_EQ(h.q().my_source_id, 8);
        t = h.traceSince(mark);
        EXPECT_NE(t.find("num_devs = 2. Details: "), std::string::npos);
        EXPECT_NE(t.find("Device ID = 10000, vport = 0x00000101\n"), std::string::npos);
        EXPECT_NE(t.find("Device ID = 10002, vport = 0x00000103\n"), std::string::npos);
        // The size is asserted before at(), which throws when the id is absent.
        const auto devs = h.q().pold_devs.snapshot();
        ASSERT_EQ(devs.size(), 1u); // the server listed down is not added
        EXPECT_EQ(devs.at(10000).getVport(), 0x101);
        EXPECT_TRUE(devs.at(10000).isFrame24());
    });
}

TEST(TeskdRegistration, RegisterMaskRequestByteForByte)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        // Must come before connect(), which builds and queues the request: the seconds and
        // microseconds set here are expected in its payload.
        rig.clock.set(timeval{1700000123, 456789});
        ASSERT_TRUE(rig.connect(false));
        TeskdHarness& h = rig.h;
        SimProcess& sim = rig.sim;
        EXPECT_TRUE(nonBlocking(h.q().pold_fd));
        EXPECT_NE(h.trace().find("Socket = " + std::to_string(h.q().pold_fd) + ". No parsed info."),
                  std::string::npos);
        EXPECT_NE(h.trace().find("Adding register Pold msg to pold_out_queue."), std::string::npos);

        // No loop pass has run yet, so the request is still in the queue and can be checked before
        // it is sent.
        const auto out = h.poldOut();
        ASSERT_EQ(out.size(), 1u);
        sockaddr_in own{};
        socklen_t len = sizeof own;
        ASSERT_EQ(getsockname(h.q().pold_fd, reinterpret_cast<sockaddr*>(&own), &len), 0);
        const std::string addr(reinterpret_cast<const char*>(&own.sin_addr), 4);
        const std::string packet = out[0].getPacket();
        // 14 header bytes, 16 correlator bytes and 16 payload bytes.
        ASSERT_EQ(packet.size(), 46u);
        // Bytes 4 and 5 are major 0x20 and minor 0x40; 10 00 is the payload length, 16, low byte
        // first. Bytes 12 and 13 are left out of the comparison.
        EXPECT_EQ(hexbytes::toHex(packet.substr(0, 12)),
                  hexbytes::toHex(hexbytes::fromHex("AB AB AB AB  20 40 10 00  00 00 00 00")));
        // The correlator begins with the sequence, low byte first: 07 B2 01 00 is 0x0001B207, or
        // 111111, the seq the simulator logs below.
        EXPECT_EQ(hexbytes::toHex(packet.substr(14, 16)),
                  hexbytes::toHex(
                      hexbytes::fromHex("07 B2 01 00  00 00 00 00  00 00 00 00 00 00 00 00")));
        // Four fields of four bytes: own address, seconds, microseconds and mask. 456789 is
        // 0x0006F855, so it travels as 55 F8 06 00; the mask 0x00100000 travels as 00 00 10 00.
        EXPECT_EQ(hexbytes::toHex(packet.substr(30)),
                  hexbytes::toHex(addr + qorntest::le32(1700000123) + qorntest::le32(456789) +
                                  hexbytes::fromHex("00 00 10 00")));

        // The loop's first pass that finds the socket writable sends it; the
        // answer is queued for the reply thread.
        A::startPolling(h.q());
        // No reply worker is started in this test, so the answer stays in the queue and can be
        // read below.
        ASSERT_GE(h.passUntil([&] { return h.poldIn().size() == 1; }), 0);
        EXPECT_TRUE(h.poldOut().empty());
        const auto recv = sim.logLines("RECV ");
        ASSERT_EQ(recv.size(), 1u);
        EXPECT_NE(recv[0].find("mjr=0x20 mnr=0x40 len=16 vport=0x00000000 tmo=0 seq=111111 dev=0 "
                               "corr=07b20100000000000000000000000000 addr=127.0.0.1 "
                               "time=1700000123.456789 mask=0x00100000 "),
                  std::string::npos)
            << recv[0];
        const PoldMsg answer = h.poldIn()[0];
        EXPECT_EQ(answer.getMajor(), 0x20);
        EXPECT_EQ(answer.getMinor(), 0x41);
        EXPECT_EQ(answer.getMsgDirection(), PoldMsg::MSG_DIRECT_TESK_TO_KELM_REPLIED);
    });
}

TEST(TeskdRegistration, AnswersAreOnlyTraced)
{
    runInNetnsResolving([] {
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.connect(false));
        TeskdHarness& h = rig.h;
        SimProcess& sim = rig.sim;

        // A pending hub message with the register request's sequence.
        NmMsg pending("TEST", nullptr);
        pending.msgExplore(7, 10000);
        pending.setSequence(POLD_FIXED_CORR_SEQ);
        ASSERT_EQ(h.q().nm_in_queue.addQueue(pending, h.q().nm_trace, "TEST"), 0);

        h.q().pold_in_queue.signalQueue();
        ASSERT_TRUE(A::startWorker(h.q(), c_processPoldThr));
        A::startPolling(h.q());
        // Runs loop passes until the text appears anywhere in the whole trace, so each text waited
        // for must be one that no earlier step has written.
        auto traced = [&](const char* text) {
            return h.passUntil([&] { return h.trace().find(text) != std::string::npos; }) >= 0;
        };
        ASSERT_TRUE(traced("Successfully registered with Hardware Server."));

        // A refused registration (the simulator's failure minor).
        ASSERT_EQ(sim.control("fail mjr=0x20 mnr=0x40").compare(0, 2, "ok"), 0);
        PoldMsg again;
        again.msgRegister(h.q().pold_fd, false, h.q().nm_trace);
        ASSERT_EQ(h.q().pold_out_queue.addQueue(again, h.q().nm_trace, "TEST"), 0);
        ASSERT_TRUE(traced("Did not successfully register with Hardware Server."));
        // The first SEND line is the successful answer, so the refusal, minor 0x42, is the second,
        // at index 1.
        ASSERT_TRUE(sim.waitLog("SEND ", 2, 5000));
        EXPECT_NE(sim.logLines("SEND ")[1].find("mjr=0x20 mnr=0x42"), std::string::npos);

        // Any other minor: its dump only.
        const size_t mark = h.traceMark();
        // Put straight into the incoming queue, without the simulator: a 14-byte header with minor
        // 0x43 and length 04 00, matching the four payload bytes, then the same correlator as the
        // request.
        const PoldMsg other(hexbytes::fromHex("AB AB AB AB 20 43 04 00 00 00 00 00 00 00"
                                              "07 B2 01 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                            hexbytes::fromHex("00 00 00 2A"));
        ASSERT_EQ(h.q().pold_in_queue.addQueue(other, h.q().nm_trace, "TEST"), 0);
        ASSERT_TRUE(traced("major = 0x20, minor = 0x43."));
        ASSERT_GE(h.passUntil([&] { return h.poldIn().empty(); }), 0);
        const std::string after = h.traceSince(mark);
        EXPECT_EQ(after.find("registered with Hardware Server"), std::string::npos);
        EXPECT_NE(after.find("REG_RESP"), std::string::npos);

        // None of them touched the hub queues.
        EXPECT_TRUE(h.nmOut().empty());
        const auto in = h.nmIn();
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0].getSequence(), POLD_FIXED_CORR_SEQ);
    });
}
