// The switch road's cost with the real programs. In a private network,
// host-name and mount namespace (root), with a scratch installation root:
//
// 1. Explore through the daemons. A synthetic fabric of 32 switches (one
//    snmpd each, sim/switches), the simulated hardware server, the hub and
//    the switch daemon, and no topology daemon: a bench client registered as
//    a command-line client (QORN_EIO) sends APPL_QUERY EXPLORE to switch
//    device ids; the hub hands each to the owner and the DEV_REPLY comes back.
//    - one switch: the median of K explores of the master;
//    - N = 1, 8 and 32 switches asked at once (the one explore worker serves
//      them in turn): the time until the last reply;
//    - baseline, same run, same agents: snmpbulkwalk -v2c -Cr<max-rep> of each
//      subtree an explore walks (all of them on the master, the first twelve
//      on the others) and one snmpget of the nine diagnostic scalars, in
//      sequence per switch and over the switches.
//    Printed for each N: explore and bulkwalk time, explore / bulkwalk, time
//    per switch, the growth time(8)/time(1) and time(32)/time(1) of both, and
//    the reply bytes and the switch daemon's trace bytes per explore.
// 2. Database rewrite: writeTopoDB on generated models of about 1,000 and
//    10,000 ports beside a raw write of the same bytes to a temporary file in
//    the same directory with the same flush, sync and rename steps.
//
//   switch_e2e_bench [--quick]   (--quick: K = 3 and fewer rewrites; --help)
// The scratch root is printed and removed at the end. Ratios are printed,
// never checked.

#include "BenchRoad.h"
#include "BenchProgram.h"
#include "BenchRatio.h"
#include "BenchRawWrite.h"
#include "BenchSnmp.h"
#include "BenchTopoModel.h"
#include "HubRig.h"
#include "NmTrace.h"
#include "UfraPath.h"
#include "TopoModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qornbench::median;
using qornbench::now;
using qornbench::rawWrite;
using qornbench::run;

const std::string BIN = QORN_BINARY_DIR;
const std::string LAUNCHER = std::string(QORN_SOURCE_DIR) + "/sim/switches/switches.py";
const std::string FABRIC_GEN = BIN + "/sim/fabric_gen";
const int SWITCHES = 32;
const int DEV_REPLY = 7;

long long sizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

struct Switch {
    std::string ip;
    int dev = 0;
    bool master = false;
};

// The switches of the switch daemon's map, in address order, with the
// master flag of the facts.
std::vector<Switch> switchMap(const std::string& smd_trace, const std::string& switches_dir)
{
    std::map<std::string, int> ids;
    std::istringstream in(qorntest::readWholeFile(smd_trace));
    static const std::regex entry("dev=([0-9]+),? ip-addr=([0-9.]+)\\.$");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, entry))
            ids[m[2].str()] = std::atoi(m[1].str().c_str());
    }
    std::vector<Switch> out;
    for (int i = 1; i <= SWITCHES; ++i) {
        Switch s;
        s.ip = "127.0.1." + std::to_string(i);
        s.dev = ids.count(s.ip) ? ids[s.ip] : 0;
        const std::string facts = qorntest::readWholeFile(switches_dir + "/sw" + std::to_string(i) + "/facts.txt");
        s.master = facts.find(" sm=master ") != std::string::npos;
        out.push_back(s);
    }
    return out;
}

struct Explores {
    double seconds = 0;
    size_t reply_bytes = 0;
    bool ok = false;
};

// Sends one EXPLORE to each switch at once; the time until every reply is in.
Explores exploreAtOnce(qorntest::FakePlugin& client, const std::vector<Switch>& sws, int& seq)
{
    Explores r;
    const size_t before = client.frames().size();
    std::set<int> waiting;
    const double t0 = now();
    for (const Switch& s : sws) {
        ++seq;
        waiting.insert(seq);
        client.cmd("send cmd=APPL_QUERY scmd=EXPLORE seq=" + std::to_string(seq) + " dest=" + std::to_string(s.dev));
    }
    size_t seen = before;
    while (!waiting.empty()) {
        if (!client.waitFrames(seen + 1, 120000))
            return r;
        const std::vector<qorntest::RecordedFrame> frames = client.frames();
        for (size_t i = seen; i < frames.size(); ++i)
            if (frames[i].cmd == DEV_REPLY && waiting.erase(frames[i].seq) != 0)
                r.reply_bytes += frames[i].len;
        seen = frames.size();
    }
    r.seconds = now() - t0;
    r.ok = true;
    return r;
}

// The net-snmp tools making an explore's requests of each switch in turn.
double bulkwalks(const std::vector<Switch>& sws)
{
    const double t0 = now();
    for (const Switch& s : sws)
        qornbench::bulkwalkExplore(s.ip, s.master);
    return now() - t0;
}

bool exploreThroughDaemons(const std::string& root, int k)
{
    const std::string fabric = root + "/synth.fabric";
    if (run({FABRIC_GEN, "synth", "--switches", std::to_string(SWITCHES), "--chips", "1", "--ports", "36",
             "--servers", "64", "--seed", "1"},
            fabric) != 0) {
        std::fprintf(stderr, "switch_e2e_bench: %s synth failed (build fabric_gen first)\n", FABRIC_GEN.c_str());
        return false;
    }
    const std::string switches = root + "/switches";
    if (run({"/usr/bin/python3", LAUNCHER, "up", fabric, "--dir", switches, "--fabric-gen", FABRIC_GEN},
            root + "/switches.out") != 0) {
        std::fprintf(stderr, "switch_e2e_bench: the simulated switches did not start:\n%s\n",
                     qorntest::readWholeFile(root + "/switches.out").c_str());
        return false;
    }
    bool ok = false;
    {
        qorntest::SimProcess sim;
        qorntest::HubProcess hub;
        qorntest::SmdProcess smd;
        qorntest::FakePlugin client;
        const std::string settings = "read_community=public\nwrite_community=private\n";
        std::string why;
        const std::string map_line = "device ip_list size=" + std::to_string(SWITCHES) + ".";
        if (!qorntest::startSwitchDaemonStack(BIN, root, fabric, settings, map_line, sim, hub, smd, why))
            std::fprintf(stderr, "switch_e2e_bench: %s\n", why.c_str());
        else if (!client.start(BIN, {"--type", "QORN_EIO"}, root + "/client.frames"))
            std::fprintf(stderr, "switch_e2e_bench: the bench client: %s\n", client.firstAnswer().c_str());
        else
            ok = true;
        std::vector<Switch> sws;
        if (ok) {
            sws = switchMap(smd.tracePath(), switches);
            for (const Switch& s : sws)
                if (s.dev == 0) {
                    std::fprintf(stderr, "switch_e2e_bench: %s is not in the switch daemon's map\n", s.ip.c_str());
                    ok = false;
                }
        }
        if (ok) {
            int seq = 1000;
            // One switch: K explores of the master.
            std::vector<double> one;
            size_t one_bytes = 0;
            for (int i = 0; i < k && ok; ++i) {
                const Explores e = exploreAtOnce(client, {sws[0]}, seq);
                ok = e.ok;
                one.push_back(e.seconds);
                one_bytes = e.reply_bytes;
            }
            std::vector<double> walk_one;
            for (int i = 0; i < k; ++i)
                walk_one.push_back(bulkwalks({sws[0]}));
            std::printf("\nExplore through the daemons (%d switches of 36 ports, master %s):\n", SWITCHES,
                        sws[0].ip.c_str());
            std::printf("  one switch, median of %d: explore %.1f ms, bulkwalk %.1f ms, ratio %.2f, reply %zu bytes\n",
                        k, median(one) * 1e3, median(walk_one) * 1e3, median(one) / median(walk_one), one_bytes);

            std::map<int, std::pair<double, double>> t;
            std::printf("  %-4s %12s %12s %8s %14s %12s %14s\n", "N", "explore ms", "bulkwalk ms", "ratio",
                        "ms per switch", "reply B/exp", "trace B/exp");
            for (int n : {1, 8, 32}) {
                if (!ok)
                    break;
                const std::vector<Switch> some(sws.begin(), sws.begin() + n);
                const long long trace_before = sizeOf(smd.tracePath());
                const Explores e = exploreAtOnce(client, some, seq);
                const long long trace_bytes = sizeOf(smd.tracePath()) - trace_before;
                ok = e.ok;
                const double w = bulkwalks(some);
                t[n] = {e.seconds, w};
                std::printf("  %-4d %12.1f %12.1f %8.2f %14.1f %12zu %14lld\n", n, e.seconds * 1e3, w * 1e3,
                            e.seconds / w, e.seconds * 1e3 / n, e.reply_bytes / n, trace_bytes / n);
            }
            if (ok)
                std::printf("  growth: explore time(8)/time(1) %.1f, time(32)/time(1) %.1f; "
                            "bulkwalk %.1f and %.1f\n",
                            t[8].first / t[1].first, t[32].first / t[1].first, t[8].second / t[1].second,
                            t[32].second / t[1].second);
            else
                std::fprintf(stderr, "switch_e2e_bench: an explore got no reply\n");
        }
        smd.proc().signal(SIGTERM);
        int status = 0;
        smd.proc().wait(status, 10000);
    }
    run({"/usr/bin/python3", LAUNCHER, "down", switches});
    return ok;
}

// ---- The database rewrite -------------------------------------------------------------

bool databaseRewrite(const std::string& root, int reps)
{
    NmTrace trace(root + "/var/ufra/qorn/NmTrace.Topod");
    std::printf("\nDatabase rewrite (writeTopoDB beside a raw write of the same bytes, median of %d):\n", reps);
    std::printf("  %-8s %10s %12s %12s %8s\n", "ports", "file KB", "rewrite ms", "raw ms", "ratio");
    for (int size : {1000, 10000}) {
        // The model's set-up and the writer print their records and each
        // node and port line to standard output too: that goes to /dev/null
        // here, as the daemon's does.
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
        TopoModel m(&trace);
        qorntest::TopoFixture::generate(m, qornbench::topoModelParams(size));
        size_t ports = 0;
        for (const auto& b : m.topo_devices)
            for (const auto& n : b.second.box_nodes)
                ports += n.second.ports.size();
        std::vector<double> rewrite, raw;
        for (int i = 0; i < reps; ++i) {
            const double t0 = now();
            const int rc = m.writeTopoDB(TopoModel::TABLE_PORT);
            rewrite.push_back(now() - t0);
            if (rc != 0)
                break;
        }
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        if (rewrite.size() != static_cast<size_t>(reps)) {
            std::fprintf(stderr, "switch_e2e_bench: writeTopoDB failed\n");
            return false;
        }
        const std::string db = ufraPath(TopoModel::TOPO_DB_FILE);
        const std::string text = qorntest::readWholeFile(db);
        const std::string dir = db.substr(0, db.rfind('/'));
        for (int i = 0; i < reps; ++i) {
            const double t0 = now();
            if (!rawWrite(dir, text)) {
                std::fprintf(stderr, "switch_e2e_bench: the raw write failed\n");
                return false;
            }
            raw.push_back(now() - t0);
        }
        std::printf("  %-8zu %10.1f %12.2f %12.2f %8.2f\n", ports, text.size() / 1024.0, median(rewrite) * 1e3,
                    median(raw) * 1e3, median(rewrite) / median(raw));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: switch_e2e_bench [--quick]\n\n"
                    "In private network, host-name and mount namespaces (root): explores of a synthetic fabric\n"
                    "of %d simulated switches through the hub and the switch daemon (one switch K times, then\n"
                    "1, 8 and 32 at once) beside the net-snmp tools making the same requests; then writeTopoDB\n"
                    "on models of about 1,000 and 10,000 ports beside a raw write of the same bytes.\n"
                    "--quick: K = 3 and 5 rewrites (default K = 5, 20 rewrites).\n",
                    SWITCHES);
        return 0;
    }
    bool quick = false;
    if (int rc = qornbench::quickOption(argc, argv, "switch_e2e_bench", quick); rc >= 0)
        return rc;
    qornbench::ScratchDir scratch;
    std::string root;
    if (!qornbench::enterRoadRoot("switch_e2e_bench", scratch, root))
        return 1;

    const bool explored = exploreThroughDaemons(root, quick ? 3 : 5);
    const bool rewritten = databaseRewrite(root, quick ? 5 : 20);
    return explored && rewritten ? 0 : 1;
}
