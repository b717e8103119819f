// Cost of the topology model's database writer and of its lookups, each
// beside a baseline measured in the same run:
//
// - writeTopoDB of a generated 10k-port model (ms per rewrite, file and
//   trace bytes per rewrite) beside a raw write of the same bytes: one write
//   of the finished text to a temporary file in the same directory, fsync,
//   rename, directory fsync. The ratio is what building the text costs.
// - findPortByLocCode, mapPortGuidToIndex and findNeighborByGuidAndPortInDevs
//   at 1k and 10k ports (each query list ends with a miss), beside a plain
//   loop over a flat std::vector of the same ports comparing the same field.
//
// The model's debug lines go to /dev/null, as in the daemon; the report goes
// to standard output. The scratch installation root is removed on every way
// out. Disk speed shows in the write figures: --benchmark_repetitions=N
// reports medians.
#include "BenchProgram.h"
#include "BenchTopoModel.h"
#include "NmTrace.h"
#include "TopoFixture.h"
#include "TopoModel.h"
#include "UfraPath.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Set by main before any benchmark runs. traceWriter fixes its file path from it on the first
// call, so a later change would not reach the trace.
std::string scratch;

// One trace for the models of all sizes, made on first use. It is static because the models, which
// are kept to the end of the program, hold a pointer to it.
NmTrace& traceWriter()
{
    static NmTrace t(scratch + "/var/ufra/qorn/NmTrace.Topod");
    return t;
}

// One generated model per size, with its ports in scan order as a flat
// vector and the queries of each lookup.
struct Fabric {
    // The flat vector holds copies of the ports, taken in the model's own order of devices, nodes
    // and ports. The query values come from those copies, so both sides of a comparison look for
    // the same ports.
    explicit Fabric(int ports) : m(&traceWriter())
    {
        qorntest::TopoFixture::generate(m, qornbench::topoModelParams(ports));
        for (const auto& b : m.topo_devices)
            for (const auto& n : b.second.box_nodes)
                for (const auto& p : n.second.ports)
                    flat.push_back(p.second);
        // 16 queries spread over the ports, then a miss.
        for (size_t i = 0; i < 16; ++i) {
            // Takes a port from the middle of each sixteenth. With 10,000 ports the offset is 312
            // and the step 625, so the indexes run from 312 to 9,687 and stay below the size. The
            // model must have ports, or there is nothing to index.
            const PortTopo& p = flat[(i * flat.size()) / 16 + flat.size() / 32];
            locs.push_back(p.port_location_code);
            guids.push_back(p.port_guid);
        }
        // Tries at most 64 ports, evenly spaced: for 10,000 the step is 156 + 1 = 157. The added 1
        // keeps the step above zero for fewer than 64 ports. Unconnected ports are skipped, so
        // there can be fewer than 16 hits; once 16 are found the rest is not visited, which places
        // them towards the front.
        for (size_t i = 0; i < flat.size() && nbrs.size() < 16; i += flat.size() / 64 + 1)
            if (!flat[i].nbr_node_guid.empty())
                nbrs.push_back({flat[i].nbr_node_guid, flat[i].nbr_port_index});
        // These last entries are the misses. They must match no generated port, as a miss is what
        // makes a lookup go through everything it has to search.
        locs.push_back("U9999.XYZ.0000000-P1-C1-T1");
        guids.push_back("02:00:1A:FF:FF:FF:FF:FF");
        nbrs.push_back({"02:00:1A:FF:FF:FF:FF:FF", 1});
    }

    TopoModel m;
    // The benchmarks step through the three query lists by each list's own size, so the lists need
    // not be equally long.
    std::vector<PortTopo> flat;
    std::vector<std::string> locs;
    std::vector<std::string> guids;
    std::vector<std::pair<std::string, int>> nbrs;
};

// A size is generated the first time it is asked for and then shared by all benchmarks of that
// size. The lookup adds an empty pointer for a new size, which is filled at once. Callers take the
// reference before their timed loop, so generation is not measured.
Fabric& fabric(int ports)
{
    static std::map<int, std::unique_ptr<Fabric>> all;
    auto& f = all[ports];
    if (!f)
        f.reset(new Fabric(ports));
    return *f;
}

// Gives -1 for a file that cannot be looked at, which sets it apart from an empty one.
long long sizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// ---- The database ---------------------------------------------------------------------

void BM_WriteTopoDB(benchmark::State& state)
{
    Fabric& f = fabric(static_cast<int>(state.range(0)));
    const std::string trace = traceWriter().getTraceFileName();
    // Taken after fabric(), so that whatever generating the model traced is already in the file
    // and not counted as part of a rewrite.
    const long long trace_before = sizeOf(trace);
    // One rewrite ahead of the timed loop. It shows whether writing works at all, and it gives the
    // trace bytes of exactly one rewrite, with no need to divide by the number of iterations.
    if (f.m.writeTopoDB(TopoModel::TABLE_PORT) != 0) {
        state.SkipWithError("writeTopoDB failed");
        return;
    }
    const long long trace_bytes = sizeOf(trace) - trace_before;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.m.writeTopoDB(TopoModel::TABLE_PORT));
    // Read after the loop, from the file the last rewrite left. The reporter picks up these three
    // counters by name.
    state.counters["file_bytes"] = static_cast<double>(sizeOf(ufraPath(TopoModel::TOPO_DB_FILE)));
    state.counters["trace_bytes"] = static_cast<double>(trace_bytes);
    state.counters["ports"] = static_cast<double>(f.flat.size());
}

// The same bytes, written the same safe way, without building them.
void BM_RawWrite(benchmark::State& state)
{
    // Writes the database itself rather than relying on BM_WriteTopoDB, so it also works when a
    // filter selects it alone.
    Fabric& f = fabric(static_cast<int>(state.range(0)));
    if (f.m.writeTopoDB(TopoModel::TABLE_PORT) != 0) {
        state.SkipWithError("writeTopoDB failed");
        return;
    }
    std::string text;
    {
        // The text is read once, before the clock starts, so the loop measures writing only. If
        // the file cannot be opened the text stays empty, and file_bytes shows 0.
        std::FILE* in = std::fopen(ufraPath(TopoModel::TOPO_DB_FILE).c_str(), "rb");
        char buf[65536];
        for (size_t n; in != nullptr && (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            text.append(buf, n);
        if (in != nullptr)
            std::fclose(in);
    }
    const std::string dir = scratch + "/opt/ufra/data/qorn/";
    const std::string tmp = dir + "Raw.tmp";
    const std::string dst = dir + "Raw";
    for (auto _ : state) {
        // The data is synced before the rename, so the final name never stands for a file whose
        // contents are not yet on disk. A write that takes only part of the text counts as a
        // failure and is not continued.
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && write(fd, text.data(), text.size()) ==
                                       static_cast<ssize_t>(text.size()) &&
                        fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
        // Syncing the directory makes the rename itself durable. The && chain renames only a file
        // that was fully written and synced, while both descriptors are closed whatever the
        // outcome, so that repeated iterations do not use them up.
        const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool done = ok && std::rename(tmp.c_str(), dst.c_str()) == 0 && dfd >= 0 &&
                          fsync(dfd) == 0;
        if (dfd >= 0)
            close(dfd);
        if (!done) {
            // SkipWithError does not leave the loop by itself; the break has to follow it.
            state.SkipWithError("raw write failed");
            break;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
}

// ---- Lookups --------------------------------------------------------------------------

void BM_FindPortByLocCode(benchmark::State& state)
{
    // The queries are taken in turn, one per iteration, so over many iterations the time per call
    // is the mean of all hits and the one miss. The modulo brings the index back to the first
    // query after the miss.
    Fabric& f = fabric(static_cast<int>(state.range(0)));
    size_t q = 0;
    for (auto _ : state) {
        PortTopo* p = nullptr;
        NodeTopo* n = nullptr;
        benchmark::DoNotOptimize(f.m.findPortByLocCode(f.locs[q], p, n));
        q = (q + 1) % f.locs.size();
    }
}

void BM_FlatLocCode(benchmark::State& state)
{
    // There is no break, so a hit costs the same full walk as the miss, and the last match wins if
    // a location code occurs twice.
    Fabric& f = fabric(static_cast<int>(state.range(0)));
    size_t q = 0;
    for (auto _ : state) {
        const PortTopo* last = nullptr;
        for (const PortTopo& p : f.flat)
            if (p.port_location_code == f.locs[q])
                last = &p;
        benchmark::DoNotOptimize(last);
        q = (q + 1) % f.locs.size();
    }
}

void BM_MapPortGuidToIndex(benchmark::State& state)
{
    // Follows the same turn of queries as BM_FlatPortGuid, from the same list, so the mix of hits
    // and the miss is equal on both sides.
    Fabric& f = fabric(static_cast<int>(state.range(0)));
    size_t q = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.m.mapPortGuidToIndex(0, f.guids[q]));
        q = (q + 1) % f.guids.size();
    }
}

void BM_FlatPortGuid(benchmark::State& state)
{
    // Walks the whole vector for each query, as BM_FlatLocCode does. The index stays -1 on a miss.
    Fabric& f = fabric(static_cast<int>(state.range(0)));
    size_t q = 0;
    for (auto _ : state) {
        int index = -1;
        for (const PortTopo& p : f.flat)
            if (p.port_guid == f.guids[q])
                index = p.index;
        benchmark::DoNotOptimize(index);
        q = (q + 1) % f.guids.size();
    }
}

void BM_FindNeighbor(benchmark::State& state)
{
    // A query is a pair, the neighbour's node GUID and its port index, and both have to match. p
    // is cleared for each call, so a result of the call before cannot pass for a new one.
    Fabric& f = fabric(static_cast<int>(state.range(0)));
    size_t q = 0;
    for (auto _ : state) {
        PortTopo* p = nullptr;
        benchmark::DoNotOptimize(
            f.m.findNeighborByGuidAndPortInDevs(f.nbrs[q].first, f.nbrs[q].second, p));
        q = (q + 1) % f.nbrs.size();
    }
}

void BM_FlatNeighbor(benchmark::State& state)
{
    // Unlike the other two flat loops this one stops at the first match. A hit therefore costs as
    // much as its place in the vector, and only the miss walks to the end.
    Fabric& f = fabric(static_cast<int>(state.range(0)));
    size_t q = 0;
    for (auto _ : state) {
        const PortTopo* found = nullptr;
        for (const PortTopo& p : f.flat)
            if (p.nbr_node_guid == f.nbrs[q].first && p.nbr_port_index == f.nbrs[q].second) {
                found = &p;
                break;
            }
        benchmark::DoNotOptimize(found);
        q = (q + 1) % f.nbrs.size();
    }
}

// The argument is the port count and becomes part of the name the reporter searches for, such as
// BM_WriteTopoDB/10000. A size changed here has to be changed in Finalize too, or its line prints
// n/a.
BENCHMARK(BM_WriteTopoDB)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWrite)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPortByLocCode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatLocCode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapPortGuidToIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatPortGuid)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindNeighbor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatNeighbor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Gathers the time and a few counters of each benchmark as the runs come in, then prints each
// model figure beside its baseline after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // A failed run leaves no result, so its pair prints n/a instead of a ratio made from a
            // broken time.
            if (r.error_occurred || r.iterations <= 0)
                continue;
            // With repetitions the library reports the aggregates after the single runs. The key
            // below has no part for the repetition or the aggregate, so the median replaces the
            // single values; mean and deviation are dropped here so that they cannot.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            Result& res = results[r.run_name.function_name + "/" + r.run_name.args];
            // The adjusted time comes in the unit the benchmark was registered with, so it is
            // brought to nanoseconds before it is compared: 2.5 in milliseconds becomes 2,500,000.
            // Units other than the two named are taken as nanoseconds.
            const double to_ns = r.time_unit == benchmark::kMillisecond   ? 1e6
                                 : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                                          : 1.0;
            res.ns = r.GetAdjustedRealTime() * to_ns;
            for (const char* c : {"file_bytes", "trace_bytes", "ports"}) {
                auto it = r.counters.find(c);
                if (it != r.counters.end())
                    res.counters[c] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        char line[256];
        const Result* w = find("BM_WriteTopoDB/10000");
        const Result* raw = find("BM_RawWrite/10000");
        out << "\nwriteTopoDB of the 10k-port model:\n";
        // at() throws for a counter that is not there, but a BM_WriteTopoDB run that did not fail
        // has set all three. The ratio is rewrite over raw write: 30 ms against 20 ms prints 1.50.
        if (w != nullptr && raw != nullptr && raw->ns > 0) {
            std::snprintf(line, sizeof line,
                          "  %.0f ports  %.2f ms per rewrite  %.0f file bytes  %.0f trace bytes  "
                          "raw write %.2f ms  ratio %.2f\n",
                          w->counters.at("ports"), w->ns / 1e6, w->counters.at("file_bytes"),
                          w->counters.at("trace_bytes"), raw->ns / 1e6, w->ns / raw->ns);
            out << line;
        } else {
            out << "  n/a\n";
        }
        out << "\nLookups, us per call (16 hits and a miss in turn), beside a flat vector:\n";
        const char* pairs[][3] = {{"findPortByLocCode", "BM_FindPortByLocCode", "BM_FlatLocCode"},
                                  {"mapPortGuidToIndex", "BM_MapPortGuidToIndex", "BM_FlatPortGuid"},
                                  {"findNeighborByGuidAndPortInDevs", "BM_FindNeighbor",
                                   "BM_FlatNeighbor"}};
        // Here the ratio is model over flat, so a value below 1 means that the model's lookup is
        // faster than the plain loop. Each size is judged by itself, and a missing half gives n/a
        // for that line only.
        for (const auto& p : pairs)
            for (const char* n : {"1000", "10000"}) {
                const Result* a = find(std::string(p[1]) + "/" + n);
                const Result* b = find(std::string(p[2]) + "/" + n);
                if (a == nullptr || b == nullptr || b->ns <= 0) {
                    out << "  " << p[0] << " " << n << " n/a\n";
                    continue;
                }
                std::snprintf(line, sizeof line,
                              "  %-32s %5s ports  model %9.2f us  flat %9.2f us  ratio %5.2f\n",
                              p[0], n, a->ns / 1e3, b->ns / 1e3, a->ns / b->ns);
                out << line;
            }
    }

private:
    struct Result {
        double ns = 0;
        std::map<std::string, double> counters;
    };
    // Null for a benchmark that did not run or failed. The pointer leads into results, which
    // Finalize does not change.
    const Result* find(const std::string& name) const
    {
        auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    }
    std::map<std::string, Result> results;
};

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "writeTopoDB of a generated 10k-port model beside a raw write of the same bytes, and\n"
    "three model lookups at 1k and 10k ports beside a loop over a flat vector of the ports.\n";

int main(int argc, char** argv)
{
    // Lives until main returns, so the directory is there for every benchmark and for the report.
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "topo_model_bench", ABOUT, dir,
                                            "/tmp/qorn-topo-model-bench-XXXXXX");
    // Zero or more ends the program with that status; only a negative value lets the benchmarks
    // run.
    if (rc >= 0)
        return rc;
    // Has to come before the first call of fabric(), which creates the trace below this root. The
    // two directories are made for the database with its raw copy and for the trace.
    scratch = dir.path();
    std::filesystem::create_directories(scratch + "/opt/ufra/data/qorn");
    std::filesystem::create_directories(scratch + "/var/ufra/qorn");
    // ufraPath must resolve the database to the directory just made. BM_RawWrite reads the file
    // through ufraPath but writes its own copies through scratch, so both have to mean the same
    // root.
    setenv("UFRA_ROOT", scratch.c_str(), 1);

    // The model's debug lines go where the daemon sends them.
    qornbench::QuietStdout out;
    if (!out.ok()) {
        std::perror("topo_model_bench: standard output");
        return 1;
    }
    RatioReporter reporter(qornbench::consoleOptions(out.fd()));
    // The reporter's table and the closing comparison both go to the kept report stream, as the
    // ordinary standard output is silenced by now.
    reporter.SetOutputStream(&out.report());
    reporter.SetErrorStream(&out.report());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
