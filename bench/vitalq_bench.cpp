// Cost of the VPD tool's network rules and XML export, run as the installed
// program over databases of 100, 500 and 2000 fully cabled chassis in 100
// frames (with 100 BPA and 4000 SMA records): "-y all", "-y switch -n 1",
// "-y netvpd -n 1" and "-x cluster" (with the converter stand-in, whose own
// share is shown), each beside two ways of reading the database files once:
//   - a plain read(2) of the three files in this process, and
//   - vpd_read_once, the least program that opens the three files through
//     the database class and reads each once into its lookup index: the
//     process start, open and read that any query of the tool pays.
// Each is timed 3 times; min and median are printed, and the ratios are
// median to median (min to min in brackets). The target, -y netvpd -n 1
// and -x cluster each within 3x of reading the files once, is judged
// against both baselines. First the tool's output over the small test
// fixture is checked against its golden files. Ratios are printed, never
// checked.
//   vitalq_bench [--quick]   (--help for the options)

#include "BenchProgram.h"
#include "BenchRatio.h"
#include "VpdBenchDatabase.h"
#include "ScratchRoot.h"
#include "VpdTextFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using qornbench::bestSeconds;

const std::string TOOL = std::string(QORN_BINARY_DIR) + "/vitalq/vitalq";
const std::string READ_ONCE = std::string(QORN_BINARY_DIR) + "/bench/vpd_read_once";
const std::string CONVERTER = std::string(QORN_BINARY_DIR) + "/platform/tavixml/tavixml.pl";
const std::string FIXTURES = std::string(QORN_SOURCE_DIR) + "/tests/fixtures/vpd/";

bool install(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec && chmod(to.c_str(), 0755) == 0;
}

// Runs the installed tool with args in dir, its standard output on out_path;
// its exit status, or -1.
int runTool(const std::string& tool, const std::vector<std::string>& args, const std::string& dir,
            const std::string& out_path)
{
    std::vector<std::string> words{tool};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Check {
    const char* what;
    bool ok;
};

// Min and median of a few timings, in seconds.
struct Timing {
    double min = 0, median = 0;
};

Timing timed(int runs, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i)
        t.push_back(bestSeconds(1, f));
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2]};
}

// "  what   min  median   x read(2) [min]   x read-once [min]".
void report(const char* what, const Timing& t, const Timing& plain, const Timing& once)
{
    std::printf("  %-40s %9.2f %9.2f %9.1f [%7.1f] %8.2f [%5.2f]\n", what, t.min * 1e3, t.median * 1e3,
                t.median / plain.median, t.min / plain.min, t.median / once.median, t.min / once.min);
}

const char* verdict(double ratio) { return ratio <= 3.0 ? "met" : "not met"; }

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: vitalq_bench [--quick]\n\n"
                    "Installs the VPD tool and the converter stand-in in a scratch root, checks the\n"
                    "tool's network output over the small test fixture against its golden files,\n"
                    "then on databases of 100, 500 and 2000 fully cabled chassis in 100 frames\n"
                    "(100 BPA, 4000 SMA records) prints the run time (min and median of 3) of\n"
                    "\"-y all\", \"-y switch -n 1\", \"-y netvpd -n 1\" and \"-x cluster\" (with the\n"
                    "converter stand-in's own share of the export) beside two baselines of reading\n"
                    "the database files once: a plain read(2) of the three files, and vpd_read_once,\n"
                    "the least program that opens and reads them through the database class. It\n"
                    "says whether -y netvpd -n 1 and -x cluster are within 3x of each.\n"
                    "--quick skips the 2000-chassis database and times each run once.\n");
        return 0;
    }
    bool quick = false;
    if (int rc = qornbench::quickOption(argc, argv, "vitalq_bench", quick); rc >= 0)
        return rc;

    qornbench::ScratchDir scratch("/tmp/vitalq-bench-XXXXXX");
    if (!scratch.ok()) {
        std::perror("vitalq_bench: scratch directory");
        return 1;
    }
    const std::string root = scratch.path();
    const std::string bin = root + "/opt/ufra/bin", work = root + "/work", out = root + "/out.txt";
    const std::string tool = bin + "/vitalq";
    std::error_code ec;
    std::filesystem::create_directories(bin, ec);
    std::filesystem::create_directories(work, ec);
    if (!install(TOOL, tool) || !install(CONVERTER, bin + "/tavixml.pl")) {
        std::fprintf(stderr, "vitalq_bench: cannot install %s and the converter (build vitalq first)\n",
                     TOOL.c_str());
        return 1;
    }
    if (access(READ_ONCE.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "vitalq_bench: %s is missing (build vpd_read_once)\n", READ_ONCE.c_str());
        return 1;
    }
    setenv("UFRA_ROOT", root.c_str(), 1);

    // The small fixture: the outputs its goldens give.
    if (!qorntest::writeVpdFiles(root, qorntest::vpdToolDatabase())) {
        std::perror("vitalq_bench: write database");
        return 1;
    }
    const std::string net1 = qorntest::readFile(FIXTURES + "netvpd_sw_3_2.golden") + qorntest::readFile(FIXTURES + "netvpd_sw_7_2.golden") +
                             qorntest::readFile(FIXTURES + "netvpd_bpa_3.golden") + qorntest::readFile(FIXTURES + "netvpd_bpa_7.golden");
    const int netvpd_rc = runTool(tool, {"-y", "netvpd", "-n", "1"}, work, out);
    const Check fixture_netvpd{"-y netvpd -n 1", netvpd_rc == 0 && qorntest::readFile(out) == net1};
    const int switch_rc = runTool(tool, {"-y", "switch", "-n", "1"}, work, out);
    const Check fixture_switch{"-y switch -n 1",
                               switch_rc == 0 && qorntest::readFile(out) == "3 2 5183-QT2*0000001\n7 2 5183-QT2*0000002\n"};
    for (const Check& c : {fixture_netvpd, fixture_switch}) {
        if (!c.ok) {
            std::fprintf(stderr, "vitalq_bench: the fixture's %s differs from its golden output\n", c.what);
            return 1;
        }
    }

    std::printf("the fixture's network output equals its golden files\n");
    const int runs = quick ? 1 : 3;
    const std::vector<unsigned> sizes = quick ? std::vector<unsigned>{100, 500} : std::vector<unsigned>{100, 500, 2000};
    for (unsigned chassis : sizes) {
        const unsigned per_frame = chassis / qornbench::VPD_BENCH_FRAMES_WITH_BPA;
        if (!qorntest::writeVpdFiles(root, qornbench::vpdBenchDatabase(chassis, per_frame))) {
            std::perror("vitalq_bench: write database");
            return 1;
        }
        std::printf("%u chassis in %u frames, %u BPA, %u SMA records (%d run%s each):\n", chassis,
                    qornbench::VPD_BENCH_FRAMES_WITH_BPA, qornbench::VPD_BENCH_FRAMES_WITH_BPA,
                    qornbench::VPD_BENCH_SERVERS * 8, runs, runs == 1 ? "" : "s");
        std::fflush(stdout);
        bool ok = true;
        // A plain read of the same three files, in this process.
        const std::string data = root + "/opt/ufra/data/";
        const Timing plain = timed(runs, [&] {
            for (const char* f : {"chassis_vpd.db", "bpa_vpd.db", "sma_vpd.db"})
                qornbench::rawRead(data + f);
        });
        const Timing once = timed(runs, [&] { ok &= runTool(READ_ONCE, {}, work, "/dev/null") == 0; });
        const Timing all = timed(runs, [&] { ok &= runTool(tool, {"-y", "all"}, work, "/dev/null") == 0; });
        const Timing sw = timed(runs, [&] { ok &= runTool(tool, {"-y", "switch", "-n", "1"}, work, out) == 0; });
        // Every chassis of the network is listed once.
        const std::string lines = qorntest::readFile(out);
        ok &= static_cast<unsigned>(std::count(lines.begin(), lines.end(), '\n')) == chassis;
        const Timing netvpd =
            timed(runs, [&] { ok &= runTool(tool, {"-y", "netvpd", "-n", "1"}, work, "/dev/null") == 0; });
        const Timing cluster = timed(runs, [&] { ok &= runTool(tool, {"-x", "cluster"}, work, out) == 0; });
        // The converter alone on the text the cluster export hands it: the
        // part of the export that is not the tool's.
        const std::string text = root + "/cluster.txt", text2 = root + "/cluster2.txt";
        ok &= runTool(tool, {"-y", "netvpd", "-n", "1"}, work, text) == 0;
        // Network 2 holds nothing here: its run is the listing alone.
        const Timing netvpd2 = timed(runs, [&] { runTool(tool, {"-y", "netvpd", "-n", "2"}, work, text2); });
        ok &= qorntest::writeFile(text, qorntest::readFile(text) + qorntest::readFile(text2));
        const Timing converter = timed(
            runs, [&] { ok &= runTool(bin + "/tavixml.pl", {"-i", text, "-g", "c"}, work, "/dev/null") == 0; });
        if (!ok) {
            std::fprintf(stderr, "vitalq_bench: a run of the tool failed on %u chassis\n", chassis);
            return 1;
        }
        std::printf("  %-40s %9s %9s %9s [%7s] %8s [%5s]\n", "", "min ms", "median", "x read(2)", "min",
                    "x once", "min");
        report("plain read(2) of the three files", plain, plain, once);
        report("vpd_read_once (start, open, read once)", once, plain, once);
        report("-y all (the listing of the network rules)", all, plain, once);
        report("-y switch -n 1", sw, plain, once);
        report("-y netvpd -n 1", netvpd, plain, once);
        report("-x cluster", cluster, plain, once);
        report("  its text exports (-n 1 and -n 2)", {netvpd.min + netvpd2.min, netvpd.median + netvpd2.median},
               plain, once);
        report("  the converter stand-in alone", converter, plain, once);
        const double net_once = netvpd.median / once.median, cluster_once = cluster.median / once.median;
        const double net_plain = netvpd.median / plain.median, cluster_plain = cluster.median / plain.median;
        std::printf("  within 3x of reading the files once, by median: against vpd_read_once\n"
                    "    -y netvpd -n 1 %s (%.2fx), -x cluster %s (%.2fx); against a plain read(2)\n"
                    "    -y netvpd -n 1 %s (%.0fx), -x cluster %s (%.0fx)\n",
                    verdict(net_once), net_once, verdict(cluster_once), cluster_once, verdict(net_plain),
                    net_plain, verdict(cluster_plain), cluster_plain);
        std::fflush(stdout);
    }
    return 0;
}
