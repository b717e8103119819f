// Benchmark of operator requests through the topology daemon, in private
// network, host-name and mount namespaces (needs root):
//
//   build/bench/topod_relay_bench [--quick] [--keep]
//
// The simulated hardware server with the sample fabric, the real
// build/qornd/qornd, a fake plug-in (build/sim/fake_plugin) as the switch
// daemon that answers the explore of switch 10005 with a fixture reply and
// every IO_IDENTIFY at once as a switch does (dev-echo), and the topology
// daemon: the code of its program (its library), in a child process, the
// same as the program but that the child may first add boxes to its model.
// This program's requesters register with the hub as command-line clients.
//
// For an empty model, then with the generator's 300 switch boxes (10,800
// ports) added, it prints:
// - the round trip of IO_IDENTIFY through the topology daemon (destination
//   0: the daemon forwards it to the switch's owner, applies the result,
//   rewrites the whole database and relays the reply), p50 and p99 in us;
// - the baseline in the same run, alternating with it: the same request
//   addressed to the device id, which the hub alone routes to its owner and
//   back;
// - the ratio of the two p50 values: with the large model it shows the share
//   of the rewrite;
// - requests per second through the topology daemon with 8 requesters.
//
// The scratch tree under /tmp holds the traces and the database; it is
// removed at the end unless --keep is given (its path is then printed).

#include "BenchIod.h"
#include "BenchNetns.h"
#include "BenchProgram.h"

#include "HubRig.h"
#include "hexbytes.h"
#include "Qorntopod.h"
#include "TopoFixture.h"
#include "TopoModel.h"

#include "NmMsg.h"
#include "NmMsgEnums.h"
#include "UfraPath.h"
#include "WireCodec.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string BIN = QORN_BINARY_DIR;
const int SWITCH = 10005;                   // owned by the fake switch daemon
const std::string BOX = "U6193.120.AB12C1"; // its box, from the fixture reply
int out_fd = STDOUT_FILENO;

// One requester: a connection to the hub, registered as a command-line
// client.
struct Requester {
    int fd = -1;
    int id = -1;
    int32_t next_seq = 0;
    ~Requester()
    {
        if (fd >= 0)
            close(fd);
    }

    bool readFrame(std::string& header, std::string& payload, int timeout_ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        header.assign(qornbench::HUB_HDR, '\0');
        if (!qornbench::readExact(fd, &header[0], header.size()))
            return false;
        const int32_t len = wire::getI32le(&header[24]);
        if (len < 0 || len > (1 << 24))
            return false;
        payload.assign(static_cast<size_t>(len), '\0');
        return len == 0 || qornbench::readExact(fd, &payload[0], payload.size());
    }

    bool connectHub()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in hub{};
        hub.sin_family = AF_INET;
        hub.sin_port = htons(static_cast<uint16_t>(NmMsg::NEW_PLUGIN_PORT));
        hub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&hub), sizeof hub) != 0)
            return false;
        std::string reg;
        wire::appendI32le(reg, 6); // a command-line client
        const std::string f = qornbench::hubFrame(NEW_PLUGIN, REGISTER, 1, 0, 0, reg);
        if (!qornbench::writeAll(fd, f.data(), f.size()))
            return false;
        std::string h, p;
        if (!readFrame(h, p, 10000) || wire::getI32le(&h[0]) != NM_REPLY)
            return false;
        id = wire::getI32le(&h[12]);
        next_seq = id << 20; // every requester's numbers its own
        return id > 0;
    }

    // One IO_IDENTIFY to dest and its DEV_REPLY: the round trip in us, or -1.
    double roundTrip(int dest, unsigned char led)
    {
        const int32_t seq = ++next_seq;
        std::string payload = BOX;
        payload.push_back('\0');
        payload.push_back(static_cast<char>(led));
        const std::string f = qornbench::hubFrame(APPL_QUERY, IO_IDENTIFY, seq, id, dest, payload);
        const auto t0 = Clock::now();
        if (!qornbench::writeAll(fd, f.data(), f.size()))
            return -1;
        std::string h, p;
        while (readFrame(h, p, 20000)) {
            if (wire::getI32le(&h[0]) == DEV_REPLY && wire::getI32le(&h[8]) == seq)
                return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        }
        return -1;
    }
};

// The topology daemon's program in a child, with extra boxes added to its
// model before its main loop starts when extra_switches > 0.
pid_t startTopod(int extra_switches)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    Qorntopod d;
    int rc = d.init();
    if (rc == 0 && extra_switches > 0) {
        TopoModel gen(nullptr);
        qorntest::TopoGenParams p;
        p.switches = extra_switches;
        p.ports_per_switch = 36;
        p.servers = 0;
        qorntest::TopoFixture::generate(gen, p);
        ModelGuard g(d.devs_map_mutex);
        int id = 20000; // ids the hub never hands out here
        for (auto& box : gen.topo_devices) {
            box.second.dev_id = id++;
            d.topo_devices.insert(box);
        }
        d.node_location.insert(gen.node_location.begin(), gen.node_location.end());
    }
    if (rc == 0)
        rc = d.main();
    if (rc == 0)
        rc = d.end(0, 0);
    _exit(rc & 0xFF);
}

bool stopTopod(pid_t pid)
{
    kill(pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) && WEXITSTATUS(st) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return false;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits until the database holds the switch's box.
bool waitForBox(int timeout_ms)
{
    const std::string db = ufraPath(TopoModel::TOPO_DB_FILE);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (readFile(db).find(" LocationCode: " + BOX + " ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct PhaseResult {
    bool ok = false;
    double via_p50 = 0, via_p99 = 0, base_p50 = 0, base_p99 = 0, rate = 0;
};

PhaseResult phase(int extra_switches, int samples, double rate_seconds)
{
    PhaseResult r;
    // The box must come from this daemon's explore, not an earlier one's.
    unlink(ufraPath(TopoModel::TOPO_DB_FILE).c_str());
    const pid_t topod = startTopod(extra_switches);
    if (topod < 0 || !waitForBox(120000)) {
        dprintf(out_fd, "  the topology daemon did not write the switch's box\n");
        if (topod > 0)
            stopTopod(topod);
        return r;
    }
    Requester one;
    if (!one.connectHub()) {
        dprintf(out_fd, "  requester could not register\n");
        stopTopod(topod);
        return r;
    }
    for (int i = 0; i < 20; ++i) // warm-up
        if (one.roundTrip(0, 1) < 0 || one.roundTrip(SWITCH, 1) < 0) {
            dprintf(out_fd, "  no reply during the warm-up\n");
            stopTopod(topod);
            return r;
        }
    std::vector<double> via, base;
    for (int i = 0; i < samples; ++i) {
        const double a = one.roundTrip(0, static_cast<unsigned char>(i & 1));
        const double b = one.roundTrip(SWITCH, static_cast<unsigned char>(i & 1));
        if (a < 0 || b < 0) {
            dprintf(out_fd, "  a request got no reply\n");
            stopTopod(topod);
            return r;
        }
        via.push_back(a);
        base.push_back(b);
    }
    r.via_p50 = percentile(via, 0.5);
    r.via_p99 = percentile(via, 0.99);
    r.base_p50 = percentile(base, 0.5);
    r.base_p99 = percentile(base, 0.99);

    // 8 requesters, each one request at a time, for rate_seconds.
    const int N = 8;
    std::vector<Requester> many(N);
    for (Requester& q : many)
        if (!q.connectHub()) {
            dprintf(out_fd, "  requester could not register\n");
            stopTopod(topod);
            return r;
        }
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto until = Clock::now() + std::chrono::duration<double>(rate_seconds);
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (Requester& q : many)
        threads.emplace_back([&q, &done, &failed, until] {
            while (Clock::now() < until && !failed) {
                if (q.roundTrip(0, 1) < 0)
                    failed = true;
                else
                    ++done;
            }
        });
    for (std::thread& t : threads)
        t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    r.rate = static_cast<double>(done.load()) / secs;
    r.ok = !failed && stopTopod(topod);
    if (failed)
        dprintf(out_fd, "  a request of the 8 requesters got no reply\n");
    return r;
}

void report(const char* model, const PhaseResult& r)
{
    dprintf(out_fd, "%s:\n", model);
    dprintf(out_fd, "  through the topology daemon  p50 %8.0f us  p99 %8.0f us\n", r.via_p50,
            r.via_p99);
    dprintf(out_fd, "  straight to the device       p50 %8.0f us  p99 %8.0f us\n", r.base_p50,
            r.base_p99);
    dprintf(out_fd, "  ratio (p50)                  %8.2f\n",
            r.base_p50 > 0 ? r.via_p50 / r.base_p50 : 0.0);
    dprintf(out_fd, "  8 requesters                 %8.0f requests/s\n", r.rate);
}

int bench(const std::string& root, bool quick)
{
    for (const char* d : {"/opt", "/opt/ufra", "/opt/ufra/data", "/opt/ufra/data/qorn"})
        mkdir((root + d).c_str(), 0755);
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::FakePlugin smd;
    if (!sim.start(BIN, root, std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric") ||
        !hub.start(BIN, root) || !hub.waitTrace("QORND_STATE_POLD_STEADY", 30000)) {
        dprintf(out_fd, "topod_relay_bench: the hardware server or the hub did not start\n");
        return 1;
    }
    if (!smd.start(BIN, {"--type", "2"}, root + "/smd.rec")) {
        dprintf(out_fd, "topod_relay_bench: the switch daemon plug-in: %s\n", smd.firstAnswer().c_str());
        return 1;
    }
    const std::string plain = hexbytes::toPlainHex(hexbytes::fromHex(
        readFile(std::string(QORN_SOURCE_DIR) + "/tests/fixtures/explore/switch_standby.hex")));
    if (smd.cmd("answer scmd=EXPLORE dest=" + std::to_string(SWITCH) + " with=hex:" + plain) !=
            "ok rules=1" ||
        smd.cmd("answer scmd=IO_IDENTIFY with=dev-echo rc=0") != "ok rules=2") {
        dprintf(out_fd, "topod_relay_bench: the switch daemon plug-in took no rules\n");
        return 1;
    }
    const int samples = quick ? 200 : 2000;
    const double rate_seconds = quick ? 2 : 5;
    dprintf(out_fd, "IO_IDENTIFY round trips (%d of each kind, alternating), then %g s of 8 "
                    "requesters\n",
            samples, rate_seconds);
    const PhaseResult empty = phase(0, samples, rate_seconds);
    if (!empty.ok)
        return 1;
    report("empty model", empty);
    const PhaseResult large = phase(300, samples, rate_seconds);
    if (!large.ok)
        return 1;
    report("300 switches, 10,800 ports", large);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: topod_relay_bench [--quick] [--keep]\n\n"
                    "IO_IDENTIFY through the topology daemon beside the same request straight\n"
                    "to the device id (p50, p99 and their ratio), with an empty model and with\n"
                    "300 switch boxes of 10,800 ports, and requests per second of 8 requesters.\n"
                    "Runs the real hub and a fake switch daemon in private namespaces (root).\n\n"
                    "  --quick  fewer round trips and a shorter rate run\n"
                    "  --keep   keep the scratch tree (traces, database) and print its path\n");
        return 0;
    }
    return qornbench::runScratchBench(argc, argv, "topod_relay_bench", "/tmp/qorn-bench-relay-XXXXXX",
                                      out_fd, bench);
}
