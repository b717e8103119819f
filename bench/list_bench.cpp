// Cost of the hub's kind 3 device list (written on every steady-state data
// reply, read by the topology daemon) at fabric sizes, with and without a
// trace writer, beside a memcpy of the same bytes measured in the same run.
// Standard output is sent to /dev/null as in the daemons (the record readers
// print a line per record); the report goes to the original standard output.
#include "BenchProgram.h"
#include "NmMsg.h"
#include "NmTrace.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts as records beside the devices in the figures, so a run with 100 devices is reported as
// 110 records.
const int CONSOLES = 10;
// Filled by main before the benchmarks run, because traceFor builds the trace file's path from it
// on the first traced fixture.
std::string scratch;

// Device ids start at 10000 and console ids at 20000, so the two ranges stay apart up to 10000
// devices.
std::map<int, NmDevice> makeDevices(int n, NmTrace* trace)
{
    std::map<int, NmDevice> devs;
    for (int i = 0; i < n; ++i) {
        int id = 10000 + i;
        // Every third device takes the first type: with n = 100, i = 0, 3, ..., 99 gives 34 of
        // DEV_IB_SW and 66 of DEV_CEC_TESK.
        NmDevice d("Bench", trace, id, 3, i % 3 == 0 ? DEV_IB_SW : DEV_CEC_TESK, 0x100 + i);
        // Starting at 100000 keeps the number at six digits for all sizes run here (up to 104999),
        // so the length of this text does not change with n.
        d.setMtms("5678-JK5*" + std::to_string(100000 + i));
        d.setLocationCode("U5678.JK5." + std::to_string(100000 + i));
        // Splitting at 250 keeps the last octet within 0 to 249: device 4999 becomes 10.0.19.249.
        // The third octet stays valid up to 64000 devices.
        d.setIpAddr("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        d.setTeskMajorVersion(0x0300);
        devs.emplace(id, d);
    }
    return devs;
}

std::map<int, KelmInfo> makeConsoles(NmTrace* trace)
{
    std::map<int, KelmInfo> kelms;
    for (int i = 0; i < CONSOLES; ++i) {
        // 127.0.0.1 takes the local host name: no resolver is asked.
        KelmInfo k("Bench", trace, "4567-GH4*0000010", timeval{1700000000, 0}, i == 0,
                   0x7F000001u, 0u, 1, "V1R2.1.0", "1.4.0", "1.0.0");
        kelms.emplace(20000 + i, k);
    }
    return kelms;
}

// The maps are the input of the write benchmark; payload is the same lists already written, which
// the read and memcpy benchmarks start from.
struct Fixture {
    std::map<int, NmDevice> devs;
    std::map<int, KelmInfo> kelms;
    std::string payload;
};

NmTrace* traceFor(bool on)
{
    static NmTrace* t = nullptr;
    if (!on)
        return nullptr;
    // Created on the first traced request and kept for the life of the process, since cached
    // fixtures hold records that carry this pointer.
    if (t == nullptr)
        t = new NmTrace(scratch + "/NmTrace.ListBench");
    return t;
}

// The hub's records carry the hub's trace writer, so with a writer every
// record traces as it is written or read.
Fixture& fixtureFor(int n, bool trace)
{
    // A fixture is built once per device count and trace setting and then shared. References into
    // a std::map survive later insertions, so a returned Fixture stays valid while other sizes are
    // added.
    static std::map<std::pair<int, bool>, Fixture> cache;
    auto key = std::make_pair(n, trace);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    Fixture& f = cache[key];
    f.devs = makeDevices(n, traceFor(trace));
    f.kelms = makeConsoles(traceFor(trace));
    // The message itself has no trace writer here, even when its records do; it serves just to
    // produce the payload bytes once, outside the timed loops.
    NmMsg m("Bench", nullptr);
    m.setDeviceList(f.devs, f.kelms);
    f.payload = m.getPayload();
    return f;
}

void report(benchmark::State& state, int n, size_t bytes)
{
    state.SetItemsProcessed(state.iterations() * (n + CONSOLES));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    // RatioReporter finds these two counters by name, so a renamed counter must be renamed in
    // ReportRuns too.
    state.counters["bytes_per_list"] = static_cast<double>(bytes);
    state.counters["records"] = n + CONSOLES;
}

// The fixture is fetched before the loop, so building the maps is not timed. One message is reused
// for all iterations, and the byte count reported comes from the fixture's own single write.
void BM_SetDeviceList(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    bool trace = state.range(1) != 0;
    Fixture& f = fixtureFor(n, trace);
    NmMsg m("Bench", traceFor(trace));
    for (auto _ : state) {
        m.setDeviceList(f.devs, f.kelms);
        benchmark::DoNotOptimize(m.getPayloadPtr());
    }
    report(state, n, f.payload.size());
}

// Each iteration decodes both maps again from one message loaded before the loop. The maps are
// local to the loop body, so freeing them is part of the measured time.
void BM_GetDeviceList(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    bool trace = state.range(1) != 0;
    Fixture& f = fixtureFor(n, trace);
    NmMsg m("Bench", traceFor(trace));
    m.addPayload(f.payload);
    for (auto _ : state) {
        std::map<int, NmDevice> devs = m.getDeviceList();
        std::map<int, KelmInfo> kelms = m.getPeerKelmList();
        benchmark::DoNotOptimize(devs.size() + kelms.size());
    }
    report(state, n, f.payload.size());
}

void BM_Memcpy(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    // The baseline takes the untraced fixture for its size, and Finalize sets both the trace:0 and
    // trace:1 rows against this one result.
    Fixture& f = fixtureFor(n, false);
    std::vector<char> dst(f.payload.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), f.payload.data(), f.payload.size());
        benchmark::ClobberMemory();
    }
    report(state, n, f.payload.size());
}

// Gives six runs per benchmark. The argument names become part of the run name, as in
// BM_SetDeviceList/devices:100/trace:0, which Finalize rebuilds as a lookup key; names and sizes
// must agree in both places.
void sizes(benchmark::internal::Benchmark* b)
{
    for (int n : {100, 1000, 5000})
        for (int trace : {0, 1})
            b->Args({n, trace});
    b->ArgNames({"devices", "trace"});
}

BENCHMARK(BM_SetDeviceList)->Apply(sizes);
BENCHMARK(BM_GetDeviceList)->Apply(sizes);
BENCHMARK(BM_Memcpy)->Arg(100)->Arg(1000)->Arg(5000)->ArgName("devices");

// Stores the figures of each run as it is reported, then prints the comparison at the end, when
// the baseline results have arrived too.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // A failed run leaves no entry in results, which makes Finalize print n/a for the rows
            // that need it.
            if (r.error_occurred || r.iterations <= 0)
                continue;
            // Keyed by the full run name, so a later report under the same name overwrites the
            // earlier figures.
            Result& res = results[r.benchmark_name()];
            res.ns = r.GetAdjustedRealTime(); // default unit: ns
            auto rec = r.counters.find("records");
            auto bytes = r.counters.find("bytes_per_list");
            if (rec != r.counters.end())
                res.records = rec->second.value;
            if (bytes != r.counters.end())
                res.bytes = bytes->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nPer list (records = devices + " << CONSOLES << " consoles):\n";
        char line[200];
        for (const char* op : {"BM_SetDeviceList", "BM_GetDeviceList"})
            for (int n : {100, 1000, 5000})
                for (int trace : {0, 1}) {
                    std::string name = std::string(op) + "/devices:" + std::to_string(n) +
                                       "/trace:" + std::to_string(trace);
                    std::string base = "BM_Memcpy/devices:" + std::to_string(n);
                    auto a = results.find(name), b = results.find(base);
                    // A benchmark filter may have left out either side; without BM_Memcpy all rows
                    // read n/a. The check on ns also keeps the division below from dividing by
                    // zero.
                    if (a == results.end() || b == results.end() || b->second.ns <= 0) {
                        out << "  " << name << " n/a\n";
                        continue;
                    }
                    // For example, 220000 ns for 100 devices is spread over 110 records and gives
                    // 2000.0 ns/record; beside a memcpy of 2000 ns it shows 110.0 x memcpy.
                    std::snprintf(line, sizeof line,
                                  "  %-38s %9.0f bytes  %9.1f ns/record  %9.1f x memcpy\n",
                                  name.c_str(), a->second.bytes,
                                  a->second.ns / a->second.records, a->second.ns / b->second.ns);
                    out << line;
                }
    }

private:
    struct Result {
        double ns = 0;
        // Starts at 1 so that the per-record division stays defined if a run carries no records
        // counter.
        double records = 1;
        double bytes = 0;
    };
    std::map<std::string, Result> results;
};

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "Writes and reads the hub's kind 3 device list (100, 1000 and 5000 devices plus 10\n"
    "consoles, with and without a trace writer) beside a memcpy of the same bytes.\n";

int main(int argc, char** argv)
{
    // Declared first, so it is destroyed last, after the reporter and the output redirection.
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "list_bench", ABOUT, dir,
                                            "/tmp/qorn-list-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    scratch = dir.path();

    qornbench::QuietStdout out;
    if (!out.ok()) {
        std::perror("list_bench: standard output");
        return 1;
    }
    // The reporter writes to the stream that out owns, so out has to be declared before it and
    // outlive it.
    RatioReporter reporter(qornbench::consoleOptions(out.fd()));
    reporter.SetOutputStream(&out.report());
    reporter.SetErrorStream(&out.report());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
