// Cost of the VPD tool's text output, each as a ratio to a baseline measured
// in the same run:
//   - on databases of 100 and 2000 chassis (all 16 risers cabled, with 100
//     BPA and 4000 SMA records): one outputnetvpdSW of a full chassis to
//     /dev/null, and 1000 createLocCode calls of cable far ends, against a
//     raw read(2) of the three files (every location code opens and scans
//     the database again);
//   - the switch list's dedupe of 2048 pairs, half of them repeats, against
//     a plain copy of the pairs, beside one pass of the pairwise scan it
//     replaces.
// First the export of the small test fixture is checked against its golden
// file. Ratios are printed, never checked.
//   vpdtext_bench [--quick]   (--help for the options)

#include "BenchProgram.h"
#include "BenchRatio.h"
#include "VpdBenchDatabase.h"
#include "LocCode.h"
#include "SwitchList.h"
#include "VpdStanzas.h"
#include "VpdTextFixture.h"
#include "vpdDB.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using qornbench::bestSeconds;
using qornbench::reportRatio;

// The layout of vpdBenchDatabase: eight chassis per frame.
constexpr unsigned PER_FRAME = 8;
constexpr unsigned SERVERS = qornbench::VPD_BENCH_SERVERS;
constexpr unsigned FRAMES_WITH_BPA = qornbench::VPD_BENCH_FRAMES_WITH_BPA;

// The far ends of a chassis's risers, over and over.
std::vector<std::pair<loc_id_t, int>> farEnds(const chassisVPD& c, unsigned count)
{
    std::vector<std::pair<loc_id_t, int>> ends;
    while (ends.size() < count)
        for (int k = 0; k < chassisVPD::RISERS && ends.size() < count; ++k) {
            loc_id_t n1, n2;
            int p1 = 0, p2 = 0;
            fru_stanza fru;
            c.getRiserVPD(n1, p1, n2, p2, fru, k);
            ends.push_back({n1, p1});
            if (ends.size() < count)
                ends.push_back({n2, p2});
        }
    return ends;
}

// The export of the small fixture equals its golden file.
bool fixtureExportMatches(const std::string& root)
{
    if (!qorntest::writeVpdFiles(root, qorntest::vpdTextDatabase()))
        return false;
    vpdDB db(1);
    chassisVPD c;
    bpaVPD b;
    db.getSwitchvpd(3, 2, c);
    db.getBPAvpd(3, 255, b);
    std::ostringstream got;
    std::streambuf* saved = std::cout.rdbuf(got.rdbuf());
    outputnetvpdSW(c, b);
    std::cout.rdbuf(saved);
    std::ifstream in(std::string(QORN_FIXTURE_DIR) + "/vpd/netvpd_sw_3_2.golden");
    std::ostringstream want;
    want << in.rdbuf();
    return in && got.str() == want.str();
}

// The dedupe it replaces: after each stored pair, every later copy of an
// earlier pair becomes (0, 0). One pass over n entries.
void pairwisePass(int* frames, int* cages, int n)
{
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (frames[i] == frames[j] && cages[i] == cages[j])
                frames[j] = cages[j] = 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: vpdtext_bench [--quick]\n\n"
                    "Checks the export of the small test fixture against its golden file, then,\n"
                    "on VPD databases of 100 and 2000 fully cabled chassis (with 100 BPA and 4000\n"
                    "SMA records), prints one outputnetvpdSW to /dev/null and 1000 createLocCode\n"
                    "calls (200 with --quick) beside a raw read(2) of the three files, and the\n"
                    "switch list's dedupe of 2048 pairs beside a plain copy and one pass of the\n"
                    "pairwise scan.\n");
        return 0;
    }
    bool quick = false;
    if (int rc = qornbench::quickOption(argc, argv, "vpdtext_bench", quick); rc >= 0)
        return rc;
    const int runs = quick ? 3 : 10;
    const unsigned calls = quick ? 200 : 1000;

    qornbench::ScratchDir scratch("/tmp/vpdtext-bench-XXXXXX");
    if (!scratch.ok()) {
        std::perror("vpdtext_bench: scratch directory");
        return 1;
    }
    const std::string root = scratch.path();
    setenv("UFRA_ROOT", root.c_str(), 1);
    unsetenv("VPD_TRACE_ON");

    if (!fixtureExportMatches(root)) {
        std::fprintf(stderr, "vpdtext_bench: the fixture's export differs from its golden file\n");
        return 1;
    }

    qornbench::QuietStdout quiet;
    if (!quiet.ok()) {
        std::perror("vpdtext_bench: /dev/null");
        return 1;
    }
    std::ostream& out = quiet.report();
    out << "the fixture's export equals its golden file\n";

    const std::string files[] = {qorntest::vpdChassisFile(root), qorntest::vpdBpaFile(root),
                                 qorntest::vpdSmaFile(root)};
    for (unsigned chassis : {100u, 2000u}) {
        if (!qorntest::writeVpdFiles(root, qornbench::vpdBenchDatabase(chassis, PER_FRAME))) {
            std::perror("vpdtext_bench: write database");
            return 1;
        }
        out << chassis << " chassis, " << FRAMES_WITH_BPA << " BPA, " << SERVERS * 8
            << " SMA records (best of " << runs << "):\n";
        double base = bestSeconds(runs, [&] {
            for (const std::string& f : files)
                qornbench::rawRead(f);
        });
        // The chassis before the last: its switch far ends are the file's
        // last record, so each of their codes scans the whole chassis file.
        chassisVPD sw;
        bpaVPD bpa;
        {
            vpdDB db(1);
            const unsigned i = chassis - 2;
            db.getSwitchvpd(qornbench::vpdBenchFrame(i, PER_FRAME), qornbench::vpdBenchCage(i, PER_FRAME), sw);
            db.getBPAvpd(qornbench::vpdBenchFrame(i, PER_FRAME), 255, bpa);
        }
        double export_t = bestSeconds(runs, [&] {
            outputnetvpdSW(sw, bpa);
            std::cout.flush();
        });
        const auto ends = farEnds(sw, calls);
        double loc_t = bestSeconds(runs, [&] {
            for (const auto& e : ends)
                benchmark::DoNotOptimize(createLocCode(e.first, e.second, LOC_MTMS_FORM));
        });
        reportRatio(out, "outputnetvpdSW of a full chassis", export_t, base);
        char what[64];
        std::snprintf(what, sizeof what, "%u createLocCode calls", calls);
        reportRatio(out, what, loc_t, base);
    }

    // 1024 distinct pairs, then each again, in shuffled order.
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < SWITCH_LIST_SIZE / 2; ++i)
        pairs.push_back({1 + i / 8, 1 + i % 8});
    std::vector<std::pair<int, int>> again = pairs;
    std::shuffle(again.begin(), again.end(), std::mt19937(11));
    pairs.insert(pairs.end(), again.begin(), again.end());
    std::vector<int> frames(SWITCH_LIST_SIZE), cages(SWITCH_LIST_SIZE);
    const int reps = 100;
    double copy_t = bestSeconds(runs, [&] {
        for (int r = 0; r < reps; ++r) {
            for (int i = 0; i < SWITCH_LIST_SIZE; ++i) {
                frames[i] = pairs[i].first;
                cages[i] = pairs[i].second;
            }
            benchmark::DoNotOptimize(frames.data());
            benchmark::ClobberMemory();
        }
    });
    double dedupe_t = bestSeconds(runs, [&] {
        for (int r = 0; r < reps; ++r) {
            SwitchListBuilder list(frames.data(), cages.data());
            for (const auto& p : pairs)
                list.add(p.first, p.second);
            benchmark::DoNotOptimize(frames.data());
        }
    });
    double pass_t = bestSeconds(runs, [&] {
        for (int i = 0; i < SWITCH_LIST_SIZE; ++i) {
            frames[i] = pairs[i].first;
            cages[i] = pairs[i].second;
        }
        pairwisePass(frames.data(), cages.data(), SWITCH_LIST_SIZE);
        benchmark::DoNotOptimize(frames.data());
    });
    out << "switch list of " << SWITCH_LIST_SIZE << " pairs, half of them repeats (per list):\n";
    reportRatio(out, "dedupe by the set of seen pairs", dedupe_t / reps, copy_t / reps);
    reportRatio(out, "one pass of the pairwise scan (reference)", pass_t, copy_t / reps);
    out.flush();
    return 0;
}
