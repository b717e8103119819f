// Cost of the requests the topology daemon answers from its model, in
// private network, host-name and mount namespaces (needs root):
//
//   build/bench/topod_answer_bench [--quick] [--keep]
//
// The simulated hardware server with the sample fabric and the real
// build/qornd/qornd; the topology daemon is a daemon object of its library
// in this process (the same code as the program), registered with the hub,
// holding the model generator's 300-switch, 10,800-port fabric (and one
// server with one logical HCA), its main loop, in, out and sent passes run
// in turn on one thread; a client registered as QORN_EIO sends each request
// through the hub and waits for its answer.
//
// It prints the median round trip, over interleaved rounds, of
// - GET_DEVICE_ID for a port near the end of the model's walk order,
// - GET_DEVICE_ID for a location no port has (a miss),
// - CHECK_LOOPBACK_ADAPTER, which looks nothing up,
// and the ratio of each GET_DEVICE_ID to CHECK_LOOPBACK_ADAPTER: the cost of
// the linear port walk and the subnet lookup, paid once per statistics
// location. Then, in-process on the same model, the microseconds of one
// partition "assign" (alternating with "drop") recorded in the model.
//
// The scratch tree under /tmp holds the traces; it is removed at the end
// unless --keep is given (its path is then printed).

#include "BenchIod.h"
#include "BenchNetns.h"
#include "BenchProgram.h"

#include "HubRig.h"
#include "Qorntopod.h"
#include "QorntopodTestAccess.h"
#include "TopoFixture.h"

#include "NmMsg.h"
#include "NmMsgEnums.h"
#include "WireCodec.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using A = QorntopodTestAccess;
using Clock = std::chrono::steady_clock;

const std::string BIN = QORN_BINARY_DIR;
int out_fd = 1;

// One request through the hub and its answer: the round trip in
// microseconds, the answer's first word in rc; -1 when it failed.
double roundTrip(int fd, NmMsg& req, int32_t& rc)
{
    const auto start = Clock::now();
    if (req.sendMsg(fd) != 0)
        return -1;
    NmMsg answer;
    if (answer.receiveMsg(fd, 10) != 0)
        return -1;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    rc = wire::getI32leAt(answer.getPayload(), 0);
    return us;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int bench(const std::string& root, bool quick)
{
    qorntest::SimProcess sim;
    if (!sim.start(BIN, root, std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric")) {
        dprintf(out_fd, "the simulated hardware server did not start\n");
        return 1;
    }
    qorntest::HubProcess hub;
    if (!hub.start(BIN, root) || !hub.waitTrace("QORND_STATE_POLD_STEADY", 30000)) {
        dprintf(out_fd, "the hub did not start (trace %s)\n", hub.tracePath().c_str());
        return 1;
    }

    Qorntopod d;
    A::nameQueues(d);
    if (A::startLoop(d) != 0) {
        dprintf(out_fd, "the topology daemon object did not register\n");
        return 1;
    }
    qorntest::TopoGenParams p;
    p.switches = 300;
    p.ports_per_switch = 36;
    p.servers = 1;
    p.hcas_per_server = 1;
    p.lpars_per_hca = 1;
    {
        // The hub's devices stay the device list, all taken as explored: no
        // exploration pass sends anything, and no explore answer replaces a
        // generated box.
        ModelGuard g(d.devs_map_mutex);
        std::map<int, NmDevice> hub_list = d.dev_list;
        qorntest::TopoFixture::generate(d, p);
        d.dev_list = hub_list;
        for (auto& dev : d.dev_list)
            dev.second.explored();
    }
    dprintf(out_fd, "model: %zu boxes, %zu nodes, %zu ports\n", d.topo_devices.size(),
            qorntest::TopoFixture::nodeCount(d), qorntest::TopoFixture::portCount(d));

    std::atomic<bool> stop{false};
    std::thread daemon([&] {
        int ret = 0;
        while (!stop.load()) {
            if (!A::mainPass(d, ret, 50))
                break;
            A::inPass(d);
            A::outPass(d);
            A::sentPass(d);
        }
    });

    NmMsg reg;
    int fd = -1;
    if (reg.clientConnect(fd, QORN_EIO, true, 1) != 0) {
        dprintf(out_fd, "the QORN_EIO client did not register\n");
        stop = true;
        daemon.join();
        return 1;
    }
    const int me = reg.getSourceId();

    const char* const far_port = "U6193.120.AB0300-P1-C3-T12";
    const char* const miss = "U0-P1-T1";
    const int rounds = quick ? 100 : 400;
    std::vector<double> hit_us, miss_us, check_us;
    int32_t hit_rc = 1, miss_rc = 1, check_rc = 1;
    for (int i = 0; i < rounds + 10; ++i) {
        NmMsg a, b, c;
        a.msgGetDeviceId(me, far_port);
        b.msgGetDeviceId(me, miss);
        c.msgCheckLoopbackAdapter(me, far_port);
        const double ta = roundTrip(fd, a, hit_rc);
        const double tb = roundTrip(fd, b, miss_rc);
        const double tc = roundTrip(fd, c, check_rc);
        if (ta < 0 || tb < 0 || tc < 0) {
            dprintf(out_fd, "a request went unanswered (round %d)\n", i);
            stop = true;
            daemon.join();
            return 1;
        }
        if (i < 10)
            continue; // warm-up
        hit_us.push_back(ta);
        miss_us.push_back(tb);
        check_us.push_back(tc);
    }
    close(fd);
    stop = true;
    daemon.join();

    const double check = median(check_us);
    dprintf(out_fd, "round trips through the hub, median of %d (results %d, %d, %d):\n", rounds,
            hit_rc, miss_rc, check_rc);
    dprintf(out_fd, "  GET_DEVICE_ID %-28s %9.1f us  %6.2f x CHECK_LOOPBACK_ADAPTER\n", far_port,
            median(hit_us), median(hit_us) / check);
    dprintf(out_fd, "  GET_DEVICE_ID %-28s %9.1f us  %6.2f x CHECK_LOOPBACK_ADAPTER\n", miss,
            median(miss_us), median(miss_us) / check);
    dprintf(out_fd, "  CHECK_LOOPBACK_ADAPTER                     %9.1f us\n", check);

    // The partition list update, directly on the same model.
    const std::string port_guid = "02:00:2B:01:00:01:01:21";
    const int calls = quick ? 500 : 2000;
    std::string table;
    int changed = 0;
    const auto start = Clock::now();
    {
        ModelGuard g(d.devs_map_mutex);
        for (int i = 0; i < calls; ++i)
            changed += d.updateDbPartition(i % 2 == 0 ? "assign" : "drop", 1, 0x8001, port_guid, 1,
                                           table)
                           ? 1
                           : 0;
    }
    const double per = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
    dprintf(out_fd, "updateDbPartition assign/drop in-process: %.1f us per call (%d of %d changed)\n",
            per, changed, calls);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: topod_answer_bench [--quick] [--keep]\n\n"
                    "Round trips of GET_DEVICE_ID (a port late in the walk, and a miss) beside\n"
                    "CHECK_LOOPBACK_ADAPTER through the real hub to a topology daemon object\n"
                    "holding a 300-switch, 10,800-port model, and the in-process cost of one\n"
                    "partition assign. Runs in private namespaces (root).\n\n"
                    "  --quick  fewer rounds\n"
                    "  --keep   keep the scratch tree (the traces) and print its path\n");
        return 0;
    }
    return qornbench::runScratchBench(argc, argv, "topod_answer_bench", "/tmp/qorn-bench-topoans-XXXXXX",
                                      out_fd, bench);
}
