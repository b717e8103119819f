// End to end, as the main job runs it: the simulated hardware server with the
// sample fabric (plus a second peer console), the real qornd, and plug-ins
// registering over real sockets: the topology daemon first and alone, then a
// switch daemon, a service-processor daemon, an I/O daemon and a command-line
// client; then a switch the server adds. And the main job's own client.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include "NmMsg.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::RecordedFrame;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

struct List {
    int32_t kind = 0;
    std::map<int, NmDevice> devices;
    std::map<int, KelmInfo> consoles;
};

List decode(const RecordedFrame& f)
{
    List l;
    if (f.payload.size() >= 4)
        l.kind = wire::getI32le(f.payload.data());
    NmMsg m;
    m.addPayload(f.payload);
    l.devices = m.getDeviceList();
    l.consoles = m.getPeerKelmList();
    return l;
}

std::set<int> ids(const std::map<int, NmDevice>& m)
{
    std::set<int> s;
    for (const auto& d : m)
        s.insert(d.first);
    return s;
}

// The ids of a REEXPLORE_DEVICES payload: 4 bytes and a blank each.
std::vector<int> reexplored(const RecordedFrame& f)
{
    std::vector<int> out;
    for (size_t off = 0; off + 5 <= f.payload.size(); off += 5) {
        out.push_back(wire::getI32le(f.payload.data() + off));
        EXPECT_EQ(f.payload[off + 4], ' ');
    }
    EXPECT_EQ(f.payload.size() % 5, 0u);
    return out;
}

// Frames of a client with that command and sub-command.
std::vector<RecordedFrame> only(const std::vector<RecordedFrame>& all, int cmd, int scmd)
{
    std::vector<RecordedFrame> out;
    for (const auto& f : all) {
        if (f.cmd == cmd && f.scmd == scmd)
            out.push_back(f);
    }
    return out;
}

bool eventually(const std::function<bool()>& pred, int timeout_ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST(QorndLinkEndToEnd, PluginsGetTheMapTheFabricMakes)
{
    runInNetnsResolving(
        [] {
            ScratchRoot root;
            // A second peer console; the register reply held back a moment,
            // so the topology daemon registers before the map is complete.
            const std::string fabric = root.path() + "/e2e.fabric";
            ASSERT_TRUE(qorntest::writeFile(
                fabric, qorntest::readFile(SAMPLE) +
                            "peer ip=127.0.0.43 reserved=127.0.0.44 status=1 "
                            "mtms=\"4567-GH4*0000006\" version=\"V1R2.3.1\" ela=\"ELA 1.3\" "
                            "qorn=\"QORN 1.1\"\n"
                            "fault stall mjr=0x20 mnr=0x40 ms=1500\n"));
            SimProcess sim;
            HubProcess hub;
            ASSERT_TRUE(sim.start(BIN, root.path(), fabric));
            ASSERT_TRUE(hub.start(BIN, root.path()));
            ASSERT_TRUE(hub.waitRunning(10000));
            auto rec = [&](const char* n) { return root.path() + "/" + n + ".rec"; };

            // ---- The topology daemon, first and alone.
            FakePlugin topo;
            ASSERT_TRUE(topo.start(BIN, {"--type", "QORN_TOPO"}, rec("topo")));
            EXPECT_EQ(topo.id(), 1);
            ASSERT_TRUE(hub.waitTrace("QORND_STATE_POLD_STEADY", 20000));
            // Its list: in the acknowledgement when the map was complete
            // already, else in the first UPDATE_DEV_MAP.
            ASSERT_TRUE(topo.waitFrames(1, 10000));
            RecordedFrame list_frame = topo.frames()[0];
            ASSERT_EQ(list_frame.cmd, NM_REPLY);
            EXPECT_EQ(list_frame.src, 1);
            if (list_frame.len == 0) {
                ASSERT_TRUE(topo.waitFrames(2, 10000));
                list_frame = topo.frames()[1];
                EXPECT_EQ(list_frame.cmd, NM_ASYNC);
                EXPECT_EQ(list_frame.scmd, UPDATE_DEV_MAP);
                EXPECT_EQ(list_frame.dest, 1);
            }
            const List first = decode(list_frame);
            EXPECT_EQ(first.kind, DEVICE_LIST_AND_KELM_LIST);
            // Ids in the order the replies are handled: service processors
            // 0x101..0x104 (the backup 0x103 dropped), the bulk-power one,
            // the switches, the two consoles.
            EXPECT_EQ(ids(first.devices), (std::set<int>{10000, 10001, 10003, 10004, 10005, 10006}));
            struct Want {
                int id;
                eDeviceType type;
                uint32_t vport;
                const char* ip;
                const char* mtms;
            };
            const std::vector<Want> want = {
                {10000, DEV_CEC_TESK, 0x101, "127.0.0.21", "1234-AB1*0000001"},
                {10001, DEV_CEC_TESK, 0x102, "127.0.0.22", "1234-AB1*0000002"},
                {10003, DEV_CEC_TESK, 0x104, "127.0.0.24", "2345-CD2*00AB12C"},
                {10004, DEV_BPC_TESK, 0x201, "127.0.0.31", "3456-EF3*0000B04"},
                {10005, DEV_IB_SW, 0x7F00000B, "127.0.0.11", ""},
                {10006, DEV_IB_SW, 0x7F00000C, "127.0.0.12", ""},
            };
            for (const auto& w : want) {
                SCOPED_TRACE("device " + std::to_string(w.id));
                ASSERT_EQ(first.devices.count(w.id), 1u);
                const NmDevice& d = first.devices.at(w.id);
                EXPECT_EQ(d.getDeviceType(), w.type);
                EXPECT_EQ(static_cast<uint32_t>(d.getVportIpAddr()), w.vport);
                EXPECT_EQ(d.getIpAddr(), w.ip);
                EXPECT_EQ(d.getMtms(), w.mtms);
                EXPECT_EQ(d.getClientId(), -1);
                EXPECT_EQ(d.isUp(), w.type == DEV_IB_SW);
            }
            ASSERT_EQ(first.consoles.size(), 2u);
            EXPECT_EQ(first.consoles.count(10007), 1u);
            EXPECT_EQ(first.consoles.count(10008), 1u);
            EXPECT_EQ(first.consoles.at(10007).getIpAddr(), 0x7F000029u);
            EXPECT_EQ(first.consoles.at(10008).getIpAddr(), 0x7F00002Bu);
            EXPECT_EQ(first.consoles.at(10008).getQornVersion(), "QORN 1.1");

            // ---- The switch daemon: its switches, and a re-explore notice.
            FakePlugin smd;
            ASSERT_TRUE(smd.start(BIN, {"--type", "QORN_SMD"}, rec("smd")));
            EXPECT_EQ(smd.id(), 2);
            const auto smd_ack = smd.frames().at(0);
            const List sl = decode(smd_ack);
            EXPECT_EQ(sl.kind, DEVICE_LIST);
            EXPECT_EQ(ids(sl.devices), (std::set<int>{10005, 10006}));
            for (const auto& d : sl.devices) {
                EXPECT_TRUE(d.second.isUp());
                EXPECT_EQ(d.second.getClientId(), 2);
            }
            ASSERT_TRUE(eventually(
                [&] { return only(topo.frames(), NM_ASYNC, REEXPLORE_DEVICES).size() >= 1; }));
            {
                const auto re = only(topo.frames(), NM_ASYNC, REEXPLORE_DEVICES);
                ASSERT_EQ(re.size(), 1u);
                EXPECT_EQ(re[0].dest, 1);
                EXPECT_EQ(reexplored(re[0]), (std::vector<int>{10005, 10006}));
            }

            // ---- The service-processor daemon: the servers' records, up and
            // its own; the re-explore lists the bulk-power one too.
            FakePlugin teskd;
            ASSERT_TRUE(teskd.start(BIN, {"--type", "QORN_TESKD"}, rec("teskd")));
            EXPECT_EQ(teskd.id(), 3);
            const List tl = decode(teskd.frames().at(0));
            EXPECT_EQ(tl.kind, DEVICE_LIST);
            EXPECT_EQ(ids(tl.devices), (std::set<int>{10000, 10001, 10003}));
            for (const auto& d : tl.devices) {
                EXPECT_TRUE(d.second.isUp());
                EXPECT_EQ(d.second.getClientId(), 3);
            }
            ASSERT_TRUE(eventually(
                [&] { return only(topo.frames(), NM_ASYNC, REEXPLORE_DEVICES).size() >= 2; }));
            {
                const auto re = only(topo.frames(), NM_ASYNC, REEXPLORE_DEVICES);
                ASSERT_EQ(re.size(), 2u);
                EXPECT_EQ(reexplored(re[1]), (std::vector<int>{10000, 10001, 10003, 10004}));
            }

            // ---- An I/O daemon and a command-line client: nothing listed.
            FakePlugin eiod, eio;
            ASSERT_TRUE(eiod.start(BIN, {"--type", "QORN_EIOD"}, rec("eiod")));
            ASSERT_TRUE(eio.start(BIN, {"--type", "QORN_EIO"}, rec("eio")));
            EXPECT_EQ(eiod.id(), 4);
            EXPECT_EQ(eio.id(), 5);
            EXPECT_EQ(eiod.frames().at(0).len, 0u);
            EXPECT_EQ(eio.frames().at(0).len, 0u);

            // ---- The server adds a switch: a new record with the next id,
            // pushed to the switch daemon and the topology daemon.
            const size_t smd_n = smd.frames().size();
            const size_t topo_n = topo.frames().size();
            ASSERT_EQ(sim.control("notify switch-added ip=127.0.0.19"), "ok sent=1");
            ASSERT_TRUE(smd.waitFrames(smd_n + 1, 10000));
            ASSERT_TRUE(topo.waitFrames(topo_n + 1, 10000));
            const auto to_smd = smd.frames().at(smd_n);
            EXPECT_EQ(to_smd.cmd, NM_ASYNC);
            EXPECT_EQ(to_smd.scmd, UPDATE_DEV_MAP);
            EXPECT_EQ(to_smd.dest, 2);
            const List sl2 = decode(to_smd);
            EXPECT_EQ(ids(sl2.devices), (std::set<int>{10005, 10006, 10009}));
            ASSERT_EQ(sl2.devices.count(10009), 1u);
            EXPECT_EQ(sl2.devices.at(10009).getIpAddr(), "127.0.0.19");
            EXPECT_TRUE(sl2.devices.at(10009).isUp());
            EXPECT_EQ(sl2.devices.at(10009).getClientId(), 2);
            const auto to_topo = topo.frames().at(topo_n);
            EXPECT_EQ(to_topo.scmd, UPDATE_DEV_MAP);
            const List tl2 = decode(to_topo);
            EXPECT_EQ(tl2.kind, DEVICE_LIST_AND_KELM_LIST);
            EXPECT_EQ(tl2.devices.count(10009), 1u);
            EXPECT_EQ(tl2.consoles.size(), 2u);
            // The I/O daemon and the command-line client got nothing more.
            EXPECT_EQ(eiod.frames().size(), 1u);
            EXPECT_EQ(eio.frames().size(), 1u);
        },
        120);
}

// The main job's client prints the list the sample fabric makes.
TEST(QorndLinkEndToEnd, MainJobClientPrintsTheList)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        SimProcess sim;
        HubProcess hub;
        ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
        ASSERT_TRUE(hub.start(BIN, root.path()));
        ASSERT_TRUE(hub.waitRunning(10000));
        int status = -1;
        std::string out =
            qorntest::runCommand(BIN + "/sim/devlist_client --type 7 --timeout 30", &status);
        EXPECT_EQ(status, 0) << out;
        // Ack or first update: timing decides; the rest is fixed.
        const size_t from = out.find("list from=");
        ASSERT_NE(from, std::string::npos) << out;
        out.replace(from, out.find(' ', from + 5) - from + 1, "list ");
        EXPECT_EQ(out,
                  "registered client-id=1\n"
                  "list kind=3 devices=6 consoles=1\n"
                  "device id=10000 type=DEV_CEC_TESK owner=-1 down vport=0x00000101 ip=127.0.0.21 "
                  "mtms=1234-AB1*0000001\n"
                  "device id=10001 type=DEV_CEC_TESK owner=-1 down vport=0x00000102 ip=127.0.0.22 "
                  "mtms=1234-AB1*0000002\n"
                  "device id=10003 type=DEV_CEC_TESK owner=-1 down vport=0x00000104 ip=127.0.0.24 "
                  "mtms=2345-CD2*00AB12C\n"
                  "device id=10004 type=DEV_BPC_TESK owner=-1 down vport=0x00000201 ip=127.0.0.31 "
                  "mtms=3456-EF3*0000B04\n"
                  "device id=10005 type=DEV_IB_SW owner=-1 up addr=0x7F00000B ip=127.0.0.11 mtms=\n"
                  "device id=10006 type=DEV_IB_SW owner=-1 up addr=0x7F00000C ip=127.0.0.12 mtms=\n"
                  "console id=10007 addr=127.0.0.41 reserved=127.0.0.42 mtms=4567-GH4*0000005 "
                  "version=V1R2.3.0 ela=ELA 1.2 qorn=QORN 1.0\n");
    });
}
