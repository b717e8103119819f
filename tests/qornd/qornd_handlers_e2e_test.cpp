// The hub's message handlers end to end: the real qornd between the simulated
// hardware server and scripted plug-ins, each test in a network namespace of
// its own. The simulator holds its answer to the hub's notice registration,
// so the hub's device map stays incomplete throughout.

#include "HostNs.h"
#include "HubRig.h"
#include "NmMsgEnums.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::RecordedFrame;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;

namespace {

const std::string BIN = QORN_BINARY_DIR;

std::string hexOf(const std::string& b) { return hexbytes::toPlainHex(b); }

// A 32-bit little-endian word as hex text.
std::string w(int v)
{
    std::string b;
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xFF);
    return hexOf(b);
}

// The frame as it came over the wire: header words, then the payload.
std::string wire(const RecordedFrame& f)
{
    return w(f.cmd) + w(f.scmd) + w(f.seq) + w(f.src) + w(f.dest) + w(f.state) +
           w(static_cast<int>(f.len)) + "|" + hexOf(f.payload);
}

struct Rig {
    ScratchRoot root;
    SimProcess sim;
    HubProcess hub;
    std::vector<std::unique_ptr<FakePlugin>> plugins;

    bool start()
    {
        const std::string fabric = root.path() + "/hold.fabric";
        // Two switches to remove, and the answer to the hub's registration
        // held back for good.
        if (!qorntest::writeFile(fabric, "switch name=sw1 ip=10.1.1.1\n"
                                         "switch name=sw2 ip=10.1.1.2\n"
                                         "fault stall mjr=0x20 mnr=0x40 ms=forever\n"))
            return false;
        if (!qorntest::writeFile(root.at("/opt/ufra/data/QORN_RPM"), "qorn-1.2.3 build7\n"))
            return false;
        return sim.start(BIN, root.path(), fabric) && hub.start(BIN, root.path()) &&
               hub.waitRunning(10000) && sim.waitLog("RECV ", 1, 5000);
    }

    // A plug-in registered as type, or only connected when type is empty.
    FakePlugin* plugin(const std::string& type)
    {
        plugins.emplace_back(new FakePlugin());
        FakePlugin* p = plugins.back().get();
        std::vector<std::string> args;
        if (!type.empty())
            args = {"--type", type};
        const std::string record =
            root.path() + "/plugin" + std::to_string(plugins.size()) + ".rec";
        return p->start(BIN, args, record) ? p : nullptr;
    }

    ~Rig()
    {
        hub.proc().signal(SIGTERM);
        int status = 0;
        hub.proc().wait(status, 5000);
    }
};

std::vector<std::string> removeRequests(const SimProcess& sim)
{
    std::vector<std::string> out;
    for (const auto& l : sim.logLines("RECV ")) {
        if (l.find("mjr=0x60") != std::string::npos)
            out.push_back(l);
    }
    return out;
}

bool waitRemoveRequests(const SimProcess& sim, size_t n)
{
    for (int i = 0; i < 500; ++i) {
        if (removeRequests(sim).size() >= n)
            return true;
        usleep(10000);
    }
    return false;
}

} // namespace

TEST(QorndHandlersEndToEnd, EarlyRegistrationAndTheVersionQuery)
{
    runInNetnsResolving([] {
        Rig rig;
        ASSERT_TRUE(rig.start()) << rig.hub.trace();

        // Registered before the map is complete: an empty acknowledgement.
        FakePlugin* topod = rig.plugin("7");
        ASSERT_NE(topod, nullptr);
        const int topod_id = topod->id();
        ASSERT_GT(topod_id, 0);
        std::vector<RecordedFrame> frames = topod->frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].cmd, NM_REPLY);
        EXPECT_EQ(frames[0].scmd, REGISTER);
        EXPECT_EQ(frames[0].src, topod_id);
        EXPECT_EQ(frames[0].dest, topod_id);
        EXPECT_EQ(frames[0].state, REPLIED);
        EXPECT_EQ(frames[0].len, 0u);
        EXPECT_TRUE(rig.hub.waitTrace(
            "qornd hasn't finished exploring. No devices available for reply.", 2000));

        // The version query: the first word of the version file, no zero byte.
        FakePlugin* asker = rig.plugin("");
        ASSERT_NE(asker, nullptr);
        ASSERT_EQ(asker->cmd("send cmd=NEW_PLUGIN scmd=QUERY_RPM src=0 via=send").substr(0, 2),
                  "ok");
        ASSERT_TRUE(asker->waitFrames(1, 5000));
        frames = asker->frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].cmd, NM_REPLY);
        EXPECT_EQ(frames[0].scmd, QUERY_RPM);
        EXPECT_EQ(frames[0].len, 10u);
        EXPECT_EQ(frames[0].payload, "qorn-1.2.3");
        const int asker_id = frames[0].src;
        EXPECT_EQ(asker_id, topod_id + 1);

        // Its record is gone: a message for its id finds no client.
        ASSERT_EQ(topod
                      ->cmd("send cmd=DEV_REPLY scmd=EXPLORE src=" + std::to_string(asker_id) +
                            " state=3 text=late")
                      .substr(0, 2),
                  "ok");
        EXPECT_TRUE(rig.hub.waitTrace(
            "ERROR: Could not find client-id=" + std::to_string(asker_id) + ".", 5000));
        EXPECT_TRUE(asker->cmd("sleep ms=200").substr(0, 2) == "ok");
        EXPECT_EQ(asker->frames().size(), 1u);

        // A REGISTER whose payload is 3 bytes: the client counts as of no
        // known type, and is still acknowledged, empty.
        const std::string ack = qorntest::runCommand(
            "(python3 -c \"import struct,sys; sys.stdout.buffer.write(struct.pack('<7i', 2, 2, "
            "5, 0, 0, 1, 3) + b'\\x07\\x00\\x00')\"; sleep 1) | socat -t 1 - TCP:127.0.0.1:9294 | "
            "python3 -c \"import sys; print(sys.stdin.buffer.read().hex())\"");
        const int raw_id = asker_id + 1;
        EXPECT_EQ(ack, w(NM_REPLY) + w(REGISTER) + w(5) + w(raw_id) + w(raw_id) + w(REPLIED) +
                           w(0) + "\n");
        EXPECT_TRUE(rig.hub.waitTrace("ERROR unknown client-type=1", 2000));
    });
}

TEST(QorndHandlersEndToEnd, OperatorRequestRefusedThenForwarded)
{
    runInNetnsResolving([] {
        Rig rig;
        ASSERT_TRUE(rig.start()) << rig.hub.trace();
        FakePlugin* topod = rig.plugin("7");
        ASSERT_NE(topod, nullptr);
        FakePlugin* cli = rig.plugin("6");
        ASSERT_NE(cli, nullptr);
        const std::string identify =
            "send cmd=APPL_QUERY scmd=IO_IDENTIFY dest=0 state=1 hex=55310001 via=send";

        // No switch daemon: the requester is refused.
        std::string answer = cli->cmd(identify);
        ASSERT_EQ(answer.substr(0, 2), "ok") << answer;
        const int seq1 = std::stoi(answer.substr(answer.find("seq=") + 4));
        ASSERT_TRUE(cli->waitFrames(2, 5000));
        std::vector<RecordedFrame> frames = cli->frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(wire(frames[1]), w(4) + w(12) + w(seq1) + w(cli->id()) + w(0) + w(4) + w(4) +
                                       "|19000000");
        EXPECT_EQ(topod->frames().size(), 1u);

        // With the switch daemon: the topology daemon gets the request.
        FakePlugin* smd = rig.plugin("2");
        ASSERT_NE(smd, nullptr);
        answer = cli->cmd(identify);
        ASSERT_EQ(answer.substr(0, 2), "ok") << answer;
        const int seq2 = std::stoi(answer.substr(answer.find("seq=") + 4));
        ASSERT_TRUE(topod->waitFrames(2, 5000));
        frames = topod->frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(wire(frames[1]), w(3) + w(12) + w(seq2) + w(cli->id()) + w(topod->id()) + w(2) +
                                       w(4) + "|55310001");
        EXPECT_TRUE(cli->cmd("sleep ms=200").substr(0, 2) == "ok");
        EXPECT_EQ(cli->frames().size(), 2u);
        EXPECT_EQ(smd->frames().size(), 1u);
        EXPECT_TRUE(rig.hub.waitTrace(
            "Move request from in queue to sent queue seq=" + std::to_string(seq2) + ".", 2000));
    });
}

TEST(QorndHandlersEndToEnd, SwitchDownFromTheSwitchDaemonOnly)
{
    runInNetnsResolving([] {
        Rig rig;
        ASSERT_TRUE(rig.start()) << rig.hub.trace();
        FakePlugin* smd = rig.plugin("2");
        ASSERT_NE(smd, nullptr);
        FakePlugin* cli = rig.plugin("6");
        ASSERT_NE(cli, nullptr);

        // "10.1.1.1 10.1.1.2 " and a zero byte.
        const std::string ips = hexOf("10.1.1.1 10.1.1.2 ") + "00";
        ASSERT_EQ(smd->cmd("send cmd=NM_ASYNC scmd=SWITCH_DOWN hex=" + ips).substr(0, 2), "ok");
        ASSERT_TRUE(waitRemoveRequests(rig.sim, 2));
        std::vector<std::string> removes = removeRequests(rig.sim);
        ASSERT_EQ(removes.size(), 2u);
        const char* const payloads[] = {"payload=0101010a", "payload=0201010a"};
        for (size_t i = 0; i < removes.size(); ++i) {
            const std::string& l = removes[i];
            EXPECT_NE(l.find("mjr=0x60 mnr=0x04 len=4 vport=0x00000000 "), std::string::npos) << l;
            EXPECT_NE(l.find(" seq=111111 "), std::string::npos) << l;
            EXPECT_NE(l.find(" corr=07b20100"), std::string::npos) << l;
            EXPECT_NE(l.find(payloads[i]), std::string::npos) << l;
        }

        // The same notice from the command-line client's connection, even
        // claiming the switch daemon's id, removes nothing.
        ASSERT_EQ(cli->cmd("send cmd=NM_ASYNC scmd=SWITCH_DOWN src=" + std::to_string(smd->id()) +
                           " hex=" + ips)
                      .substr(0, 2),
                  "ok");
        EXPECT_TRUE(rig.hub.waitTrace("ERROR: SWITCH_DOWN from client-id=" +
                                          std::to_string(cli->id()) + " type=6 refused.",
                                      5000));

        // A frame no builder makes: the addresses with no zero byte after
        // them, written by hand.
        const std::string frame = qorntest::runCommand(
            "python3 -c \"import struct; p = b'10.1.1.2\\t10.1.1.1'; "
            "print((struct.pack('<7i', 8, 31, 4242, " +
            std::to_string(smd->id()) + ", 0, 1, len(p)) + p).hex())\"");
        ASSERT_FALSE(frame.empty());
        ASSERT_EQ(smd->cmd("raw " + frame.substr(0, frame.size() - 1)).substr(0, 2), "ok");
        ASSERT_TRUE(waitRemoveRequests(rig.sim, 4));
        removes = removeRequests(rig.sim);
        ASSERT_EQ(removes.size(), 4u);
        EXPECT_NE(removes[2].find("payload=0201010a"), std::string::npos) << removes[2];
        EXPECT_NE(removes[3].find("payload=0101010a"), std::string::npos) << removes[3];
        EXPECT_EQ(countOccurrences(rig.hub.trace(), "Requesting POLD remove IB switch "), 4u);

        // The notice goes no further than the hub.
        EXPECT_EQ(cli->frames().size(), 1u);
        EXPECT_EQ(smd->frames().size(), 1u);
    });
}
