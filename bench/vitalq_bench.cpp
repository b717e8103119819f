// Cost of the VPD tool's network rules and XML export, run as the installed
// program over databases of 100, 500 and 2000 fully cabled chassis in 100
// frames (with 100 BPA and 4000 SMA records): "-y switch -n 1",
// "-y netvpd -n 1" and "-x cluster" (with the converter stand-in), each as
// a ratio to "-y all > /dev/null" measured in the same run, the listing
// every network rule starts with (the tool reading each database file
// once), and to a plain read(2) of the three files. The export's time is
// shown with the converter stand-in's share. First the tool's output over the small
// test fixture is checked against its golden files. Ratios are printed,
// never checked.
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
#include <iostream>
#include <string>
#include <vector>

namespace {

using qornbench::bestSeconds;
using qornbench::reportRatio;

const std::string TOOL = std::string(QORN_BINARY_DIR) + "/vitalq/vitalq";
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

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: vitalq_bench [--quick]\n\n"
                    "Installs the VPD tool and the converter stand-in in a scratch root, checks the\n"
                    "tool's network output over the small test fixture against its golden files,\n"
                    "then on databases of 100, 500 and 2000 fully cabled chassis in 100 frames\n"
                    "(100 BPA, 4000 SMA records) prints the run time of \"-y switch -n 1\",\n"
                    "\"-y netvpd -n 1\" and \"-x cluster\" beside \"-y all > /dev/null\" (the tool\n"
                    "reading each database file once), with the converter stand-in's own share\n"
                    "of the export, and beside a plain read of the three files.\n"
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
        std::printf("%u chassis in %u frames, %u BPA, %u SMA records (best of %d):\n", chassis,
                    qornbench::VPD_BENCH_FRAMES_WITH_BPA, qornbench::VPD_BENCH_FRAMES_WITH_BPA,
                    qornbench::VPD_BENCH_SERVERS * 8, runs);
        std::fflush(stdout);
        bool ok = true;
        const double base = bestSeconds(runs, [&] { ok &= runTool(tool, {"-y", "all"}, work, "/dev/null") == 0; });
        const double sw = bestSeconds(runs, [&] { ok &= runTool(tool, {"-y", "switch", "-n", "1"}, work, out) == 0; });
        // Every chassis of the network is listed once.
        const std::string lines = qorntest::readFile(out);
        ok &= static_cast<unsigned>(std::count(lines.begin(), lines.end(), '\n')) == chassis;
        const double netvpd =
            bestSeconds(runs, [&] { ok &= runTool(tool, {"-y", "netvpd", "-n", "1"}, work, "/dev/null") == 0; });
        const double cluster = bestSeconds(runs, [&] { ok &= runTool(tool, {"-x", "cluster"}, work, out) == 0; });
        // The converter alone on the text the cluster export hands it: the
        // part of the export that is not the tool's.
        const std::string text = root + "/cluster.txt", text2 = root + "/cluster2.txt";
        ok &= runTool(tool, {"-y", "netvpd", "-n", "1"}, work, text) == 0;
        // Network 2 holds nothing here: its run is the listing alone.
        const double netvpd2 = bestSeconds(runs, [&] { runTool(tool, {"-y", "netvpd", "-n", "2"}, work, text2); });
        ok &= qorntest::writeFile(text, qorntest::readFile(text) + qorntest::readFile(text2));
        const double converter = bestSeconds(
            runs, [&] { ok &= runTool(bin + "/tavixml.pl", {"-i", text, "-g", "c"}, work, "/dev/null") == 0; });
        // A plain read of the same three files, in this process.
        const std::string data = root + "/opt/ufra/data/";
        const double plain = bestSeconds(runs, [&] {
            for (const char* f : {"chassis_vpd.db", "bpa_vpd.db", "sma_vpd.db"})
                qornbench::rawRead(data + f);
        });
        if (!ok) {
            std::fprintf(stderr, "vitalq_bench: a run of the tool failed on %u chassis\n", chassis);
            return 1;
        }
        reportRatio(std::cout, "-y switch -n 1", sw, base);
        reportRatio(std::cout, "-y netvpd -n 1", netvpd, base);
        reportRatio(std::cout, "-x cluster", cluster, base);
        reportRatio(std::cout, "  its two text exports (-n 1, -n 2)", netvpd + netvpd2, base);
        reportRatio(std::cout, "  the converter stand-in alone", converter, base);
        std::cout << " beside a plain read of the three database files:\n";
        reportRatio(std::cout, "-y all (each file read once)", base, plain);
        reportRatio(std::cout, "-y netvpd -n 1", netvpd, plain);
        reportRatio(std::cout, "-x cluster", cluster, plain);
        std::cout.flush();
    }
    return 0;
}
