// Cost of the Session's GETBULK walk against real snmpd agents (the
// simulated switches): on the sample's sw1 and on a synthetic master of 400
// switch ports, Session::exploreTable walks every subtree one explore reads,
// with the explore's max-repetitions, K times; in the same run, on the same
// agents, the baseline is net-snmp's own snmpbulkwalk of each subtree with
// the same max-repetitions (output to /dev/null). Printed: the median time
// of one pass and bindings per second of both, their ratio, and the ratio to
// the baseline without its process starts (the median time of one snmpget
// of sysUpTime.0, once per subtree, taken off). Ratios are printed, never
// checked.
//   snmp_walk_bench [--runs K]   (root: its own network namespace; --help)

#include "BenchNetns.h"
#include "BenchProgram.h"
#include "BenchSnmp.h"
#include "NmTrace.h"
#include "SnmpLibraryForTests.h"
#include "snmp/Session.h"
#include "snmp/SnmpSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qornbench::median;
using qornbench::now;
using qornbench::oidOf;
using qornbench::run;
using qornbench::Subtree;
using qornbench::SUBTREES;
using qornbench::SUBTREE_COUNT;

const std::string LAUNCHER = std::string(QORN_SOURCE_DIR) + "/sim/switches/switches.py";
const std::string FABRIC_GEN = std::string(QORN_BINARY_DIR) + "/sim/fabric_gen";
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";


struct Target {
    const char* name;
    std::string ip;
};

void measure(const Target& t, int runs, NmTrace& trace)
{
    std::vector<double> session_s, baseline_s, start_s;
    size_t bindings = 0;
    for (int r = 0; r < runs; ++r) {
        Session s(trace, "BENCH");
        s.setDevIp(t.ip);
        if (s.openSession(s.SNMP_PRIVATE_COMMUNITY) != 0)
            return;
        size_t n = 0;
        const double t0 = now();
        for (const Subtree& sub : SUBTREES) {
            WalkResponses responses;
            int exitval = 0;
            n += s.exploreTable(responses, exitval, oidOf(sub.root), sub.max_repetitions).size();
        }
        session_s.push_back(now() - t0);
        bindings = n;

        const double t1 = now();
        for (const Subtree& sub : SUBTREES)
            run({"/usr/bin/snmpbulkwalk", "-v2c", "-c", "private", "-Cr" + std::to_string(sub.max_repetitions), t.ip,
                 sub.root});
        baseline_s.push_back(now() - t1);

        const double t2 = now();
        run({"/usr/bin/snmpget", "-v2c", "-c", "private", t.ip, "1.3.6.1.2.1.1.3.0"});
        start_s.push_back((now() - t2) * SUBTREE_COUNT);
    }
    const double ses = median(session_s), base = median(baseline_s), starts = median(start_s);
    const double bare = std::max(base - starts, 1e-6);
    std::printf("%s (%s): %zu bindings in %zu subtrees, median of %d runs\n", t.name, t.ip.c_str(), bindings,
                SUBTREE_COUNT, runs);
    std::printf("  Session::exploreTable      %9.2f ms  %10.0f bindings/s\n", ses * 1e3, bindings / ses);
    std::printf("  snmpbulkwalk (baseline)    %9.2f ms  %10.0f bindings/s\n", base * 1e3, bindings / base);
    std::printf("  baseline less %zu process starts (%.2f ms)  %9.2f ms  %10.0f bindings/s\n", SUBTREE_COUNT,
                starts * 1e3, bare * 1e3, bindings / bare);
    std::printf("  ratio Session / baseline   %6.2f x   without its process starts  %6.2f x\n", ses / base,
                ses / bare);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: snmp_walk_bench [--runs K]\n\n"
                    "Starts the simulated switches of the sample fabric and of a synthetic 400-port master in a\n"
                    "private network namespace (root), then times the Session's GETBULK walk of every subtree\n"
                    "one explore reads beside snmpbulkwalk of the same subtrees, K runs each (default 10).\n");
        return 0;
    }
    int runs = 10;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0 && std::atoi(argv[2]) > 0)
        runs = std::atoi(argv[2]);
    else if (argc != 1) {
        std::fprintf(stderr, "snmp_walk_bench: usage: snmp_walk_bench [--runs K]\n");
        return 2;
    }
    if (!qornbench::enterNetns()) {
        std::perror("snmp_walk_bench: private network namespace (needs root)");
        return 1;
    }
    qornbench::ScratchDir scratch("/tmp/snmp-walk-bench-XXXXXX");
    if (!scratch.ok()) {
        std::perror("snmp_walk_bench: scratch directory");
        return 1;
    }
    const std::string root = scratch.path();
    qornbench::setUpSnmpBench(root);

    const std::string synth = root + "/synth.fabric";
    if (run({FABRIC_GEN, "synth", "--switches", "1", "--chips", "16", "--ports", "25", "--servers", "200", "--seed",
             "1"},
            synth) != 0) {
        std::fprintf(stderr, "snmp_walk_bench: %s synth failed (build fabric_gen first)\n", FABRIC_GEN.c_str());
        return 1;
    }
    const std::string sample_dir = root + "/sample", synth_dir = root + "/synth";
    for (const auto& up : {std::make_pair(SAMPLE, sample_dir), std::make_pair(synth, synth_dir)})
        if (run({"/usr/bin/python3", LAUNCHER, "up", up.first, "--dir", up.second, "--fabric-gen", FABRIC_GEN}) != 0) {
            std::fprintf(stderr, "snmp_walk_bench: the switches of %s did not come up\n", up.first.c_str());
            run({"/usr/bin/python3", LAUNCHER, "down", sample_dir});
            return 1;
        }
    {
        NmTrace trace(root + "/var/ufra/qorn/NmTrace.Bench");
        measure(Target{"sample sw1", "127.0.0.11"}, runs, trace);
        measure(Target{"synthetic 400-port master", "127.0.1.1"}, runs, trace);
    }
    run({"/usr/bin/python3", LAUNCHER, "down", sample_dir});
    run({"/usr/bin/python3", LAUNCHER, "down", synth_dir});
    return 0;
}
