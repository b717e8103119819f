// Cost of one explore of a switch against real snmpd agents (the simulated
// switches): open, Session::exploreParse, buildExploreReply, close, K times,
// on the sample's master sw1, on a synthetic 36-port master in a subnet of
// 100 nodes and 404 ports, and on the same switch as a standby. In the same
// run, on the same agents, the baseline is net-snmp's own tools doing the
// same requests: one snmpbulkwalk per subtree of the explore, with its
// max-repetitions, in step order, and one snmpget of the nine diagnostic
// scalars. Printed per switch: the explore's median and p90, its requests,
// bindings and payload bytes; the baseline's median; their ratio, with and
// without the baseline's process starts (the median snmpget of sysUpTime.0
// times the number of processes); and the parse and reply writing alone,
// replayed on the bindings recorded once, as a share of the explore. Then
// the reply writer alone on synthetic results of 2 000 and 20 000 ports
// (ms, MB) beside appending the same items to a std::string. Ratios are
// printed, never checked.
//   explore_bench [--runs K]   (root: its own network namespace; --help)

#include "BenchNetns.h"
#include "BenchProgram.h"
#include "BenchSnmp.h"
#include "ExploreFill.h"
#include "NmTrace.h"
#include "SnmpLibraryForTests.h"
#include "SyntheticResults.h"
#include "TaggedPayloadReader.h"
#include "explore/ExploreReply.h"
#include "snmp/Session.h"
#include "snmp/SnmpSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qornbench::median;
using qornbench::now;
using qornbench::oidOf;
using qornbench::run;
using qornbench::Subtree;
using qornbench::SUBTREES;

const std::string LAUNCHER = std::string(QORN_SOURCE_DIR) + "/sim/switches/switches.py";
const std::string FABRIC_GEN = std::string(QORN_BINARY_DIR) + "/sim/fabric_gen";
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

// The nine diagnostic scalars the explore GETs.
const char* const DIAGNOSTICS[] = {"1.3.6.1.4.1.6203.1.9.3.1.0", "1.3.6.1.4.1.6203.1.9.3.2.0",
                                   "1.3.6.1.4.1.6203.1.9.3.3.0", "1.3.6.1.4.1.6203.1.9.3.4.0",
                                   "1.3.6.1.4.1.6203.1.9.3.5.0", "1.3.6.1.4.1.6203.1.9.3.6.0",
                                   "1.3.6.1.4.1.6203.1.1.7.3.4.0", "1.3.6.1.4.1.6203.1.9.3.8.0",
                                   "1.3.6.1.4.1.6203.1.9.3.9.0"};

double p90(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

struct Target {
    const char* name;
    std::string ip;
    bool master;
};

std::string reply(SessionResult& r, NmTrace& trace, const std::string& ip)
{
    static const std::string appl = "BENCH";
    return buildExploreReply(r, FruTranslation(), ExploreReplyTrace{trace, appl, ip});
}

void measure(const Target& t, int runs, NmTrace& trace)
{
    const size_t walks = t.master ? 22 : 12;
    std::vector<double> ours, baseline, starts, replay;
    long requests = 0;
    size_t payload_bytes = 0;
    for (int r = 0; r < runs; ++r) {
        const double t0 = now();
        Session s(trace, "BENCH");
        s.setDevIp(t.ip);
        s.openSession(s.SNMP_PRIVATE_COMMUNITY);
        if (s.exploreParse() != 0)
            std::printf("  exploreParse failed\n");
        payload_bytes = reply(*s.getResultPtr(), trace, t.ip).size();
        s.closeSession();
        ours.push_back(now() - t0);
        requests = s.requestsSent();

        const double t1 = now();
        for (size_t i = 0; i < walks; ++i)
            run({"/usr/bin/snmpbulkwalk", "-v2c", "-c", "private", "-Cr" + std::to_string(SUBTREES[i].max_repetitions),
                 t.ip, SUBTREES[i].root});
        std::vector<std::string> get = {"/usr/bin/snmpget", "-v2c", "-c", "private", t.ip};
        get.insert(get.end(), std::begin(DIAGNOSTICS), std::end(DIAGNOSTICS));
        run(get);
        baseline.push_back(now() - t1);

        const double t2 = now();
        run({"/usr/bin/snmpget", "-v2c", "-c", "private", t.ip, "1.3.6.1.2.1.1.3.0"});
        starts.push_back((now() - t2) * static_cast<double>(walks + 1));
    }

    // The bindings of one explore, recorded once, then parsed and written
    // again and again.
    Session rec(trace, "BENCH");
    rec.setDevIp(t.ip);
    rec.openSession(rec.SNMP_PRIVATE_COMMUNITY);
    std::vector<WalkResponses> responses(walks);
    std::vector<variable_list> recorded;
    for (size_t i = 0; i < walks; ++i) {
        int exitval = 0;
        const std::vector<variable_list> rows =
            rec.exploreTable(responses[i], exitval, oidOf(SUBTREES[i].root), SUBTREES[i].max_repetitions);
        recorded.insert(recorded.end(), rows.begin(), rows.end());
    }
    for (int r = 0; r < runs; ++r) {
        const double t3 = now();
        SessionResult result;
        qorntest::fillSessionResult(result, recorded);
        result.led_state = LED_NON_FLASHING;
        reply(result, trace, t.ip);
        replay.push_back(now() - t3);
    }

    const double o = median(ours), b = median(baseline), st = median(starts);
    const double bare = b - st;
    std::printf("%s (%s): %zu walks and 9 GETs, median of %d runs\n", t.name, t.ip.c_str(), walks, runs);
    std::printf("  explore (open, walk, reply, close)  median %8.2f ms  p90 %8.2f ms  requests %ld  bindings %zu"
                "  payload %zu bytes\n",
                o * 1e3, p90(ours) * 1e3, requests, recorded.size(), payload_bytes);
    std::printf("  net-snmp tools (baseline)           median %8.2f ms  (%zu processes, starts %.2f ms)\n", b * 1e3,
                walks + 1, st * 1e3);
    if (bare > 0)
        std::printf("  ratio explore / baseline  %6.2f x   without its process starts  %6.2f x\n", o / b, o / bare);
    else // the starts measured longer than the whole baseline: no ratio to tell
        std::printf("  ratio explore / baseline  %6.2f x   without its process starts  n/a\n", o / b);
    std::printf("  parse and reply alone on recorded bindings  %8.3f ms  (%.1f%% of the explore)\n",
                median(replay) * 1e3, 100.0 * median(replay) / o);
    std::fflush(stdout);
}

// The writer alone on a synthetic subnet, beside appending its items'
// bytes to a string one by one.
void writerAlone(int ports, int runs, NmTrace& trace)
{
    SessionResult r = qorntest::results::syntheticSubnet(ports);
    std::vector<double> writer, append;
    std::string bytes;
    for (int i = 0; i < runs; ++i) {
        const double t0 = now();
        bytes = reply(r, trace, "192.0.2.1");
        writer.push_back(now() - t0);
    }
    std::vector<size_t> offsets;
    payload::PayloadReader reader(bytes);
    payload::Item item;
    while (reader.next(item))
        offsets.push_back(item.offset);
    offsets.push_back(bytes.size());
    for (int i = 0; i < runs; ++i) {
        const double t0 = now();
        std::string s;
        for (size_t k = 0; k + 1 < offsets.size(); ++k)
            s.append(bytes.data() + offsets[k], offsets[k + 1] - offsets[k]);
        benchmark::DoNotOptimize(s);
        append.push_back(now() - t0);
    }
    const double w = median(writer), a = std::max(median(append), 1e-9);
    std::printf("writer alone, %d ports: %8.2f ms for %.2f MB (%zu items); appending the items %8.3f ms;"
                " ratio %6.1f x\n",
                ports, w * 1e3, bytes.size() / 1e6, offsets.size() - 1, a * 1e3, w / a);
    std::fflush(stdout);
}

bool up(const std::string& fabric, const std::string& dir)
{
    if (run({"/usr/bin/python3", LAUNCHER, "up", fabric, "--dir", dir, "--fabric-gen", FABRIC_GEN}) == 0)
        return true;
    std::fprintf(stderr, "explore_bench: the switches of %s did not come up\n", fabric.c_str());
    run({"/usr/bin/python3", LAUNCHER, "down", dir});
    return false;
}

void down(const std::string& dir)
{
    run({"/usr/bin/python3", LAUNCHER, "down", dir});
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: explore_bench [--runs K]\n\n"
                    "In a private network namespace (root), starts the simulated switches of the sample fabric,\n"
                    "then of a synthetic subnet of 100 nodes and 404 ports whose master has 36 ports, then of\n"
                    "the same subnet with that switch as a standby, and times K explores of each (default 10,\n"
                    "at most 1000) beside the net-snmp tools making the same requests; then the reply writer\n"
                    "alone on synthetic results of 2000 and 20000 ports.\n");
        return 0;
    }
    int runs = 10;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0 && std::atoi(argv[2]) > 0 && std::atoi(argv[2]) <= 1000)
        runs = std::atoi(argv[2]);
    else if (argc != 1) {
        std::fprintf(stderr, "explore_bench: usage: explore_bench [--runs K]\n");
        return 2;
    }
    if (!qornbench::enterNetns()) {
        std::perror("explore_bench: private network namespace (needs root)");
        return 1;
    }
    qornbench::ScratchDir scratch("/tmp/explore-bench-XXXXXX");
    if (!scratch.ok()) {
        std::perror("explore_bench: scratch directory");
        return 1;
    }
    const std::string root = scratch.path();
    qornbench::setUpSnmpBench(root);

    const std::string synth = root + "/synth.fabric";
    if (run({FABRIC_GEN, "synth", "--switches", "6", "--chips", "1", "--ports", "36", "--servers", "94", "--seed", "1"},
            synth) != 0) {
        std::fprintf(stderr, "explore_bench: %s synth failed (build fabric_gen first)\n", FABRIC_GEN.c_str());
        return 1;
    }
    // The same subnet with its master switch made a standby.
    std::ifstream in(synth);
    std::stringstream text;
    text << in.rdbuf();
    std::string standby = text.str();
    const size_t at = standby.find("sm=master");
    if (at != std::string::npos)
        standby.replace(at, 9, "sm=standby");
    const std::string standby_fabric = root + "/standby.fabric";
    std::ofstream(standby_fabric) << standby;

    NmTrace trace(root + "/var/ufra/qorn/NmTrace.Bench");
    const struct {
        std::string fabric;
        Target target;
    } plans[] = {
        {SAMPLE, {"sample sw1, master", "127.0.0.11", true}},
        {synth, {"synthetic 36-port master, subnet of 100 nodes and 404 ports", "127.0.1.1", true}},
        {standby_fabric, {"the same switch as a standby", "127.0.1.1", false}},
    };
    int n = 0;
    for (const auto& p : plans) {
        const std::string dir = root + "/switches" + std::to_string(n++);
        if (!up(p.fabric, dir))
            return 1;
        measure(p.target, runs, trace);
        down(dir);
    }
    for (int ports : {2000, 20000})
        writerAlone(ports, runs, trace);
    return 0;
}
