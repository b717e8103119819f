// Cost of the topology daemon's main loop and of its sent and pending
// workers, with a daemon object in this process on a socket pair:
//
// - one exploration pass over 100, 1k and 10k EXPLORED entries (nothing to
//   send: the walk under the model lock that every loop pass makes, so every
//   message read pays it);
// - messages per second through one loop pass that reads a message and
//   queues it, with that exploration pass over 1k entries and without it
//   (an empty device list), and their ratio, in the same run;
// - trace bytes one sent pass and one pending pass write with 1000
//   outstanding EXPLOREs (sent queue) and 1000 parked requests (pending
//   queue), none timed out: both workers trace every entry on every pass.
//
// The daemon's trace goes to its file in a scratch installation root, as in
// the daemon; the report goes to standard output. The scratch root is
// removed on every way out.
#include "BenchProgram.h"
#include "Qorntopod.h"
#include "QorntopodTestAccess.h"
#include "WireCodec.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>

using A = QorntopodTestAccess;

namespace {

std::string scratch;

long traceSize(Qorntopod& d)
{
    struct stat st{};
    return stat(A::tracePath(d).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

void fillExplored(Qorntopod& d, int n)
{
    ModelGuard g(d.devs_map_mutex);
    d.dev_list.clear();
    for (int i = 0; i < n; ++i) {
        NmDevice dev("BENCH", nullptr, 10000 + i, 2, i % 2 == 0 ? DEV_IB_SW : DEV_CEC_TESK, i);
        dev.explored();
        d.dev_list.emplace(10000 + i, dev);
    }
}

std::string frame(int seq)
{
    unsigned char h[NmMsg::HEADER_BYTES];
    const int32_t words[7] = {NM_ASYNC, REFRESH_TOPO, seq, 0, 5, SEND, 4};
    for (int i = 0; i < 7; ++i)
        wire::putI32le(h + 4 * i, words[i]);
    return std::string(reinterpret_cast<char*>(h), sizeof h) + "abcd";
}

void BM_ExplorePass(benchmark::State& state)
{
    Qorntopod d;
    fillExplored(d, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(d.exploreDevices());
    state.counters["entries"] = static_cast<double>(state.range(0));
}

// One loop pass per message: the exploration pass (over 1k EXPLORED entries,
// or none), poll, read, queue.
void BM_ReadAndQueue(benchmark::State& state)
{
    Qorntopod d;
    A::nameQueues(d);
    if (state.range(0) != 0)
        fillExplored(d, 1000);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    A::adoptSocket(d, sv[0], 5);
    int seq = 0;
    int ret = 0;
    for (auto _ : state) {
        const std::string f = frame(++seq);
        if (send(sv[1], f.data(), f.size(), 0) != static_cast<ssize_t>(f.size())) {
            state.SkipWithError("send");
            break;
        }
        A::mainPass(d, ret, 1000);
        if (seq % 512 == 0) {
            state.PauseTiming();
            d.in_nm_queue.clearQueue(d.nm_trace, "BENCH");
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    A::dropHubSocket(d);
    close(sv[1]);
}

void BM_SentPassTrace(benchmark::State& state)
{
    Qorntopod d;
    A::nameQueues(d);
    for (int i = 0; i < 1000; ++i) {
        NmMsg m;
        m.msgExplore(5, 10000 + i);
        m.msgSent(Qorntopod::SENT_TIMEOUT_S);
        A::add(d, d.sent_nm_queue, m);
    }
    long bytes = 0;
    for (auto _ : state) {
        const long before = traceSize(d);
        A::sentPass(d);
        bytes = traceSize(d) - before;
    }
    state.counters["trace_bytes"] = static_cast<double>(bytes);
}

void BM_PendingPassTrace(benchmark::State& state)
{
    Qorntopod d;
    A::nameQueues(d);
    for (int i = 0; i < 1000; ++i) {
        NmMsg m;
        m.msgIdentify(3, "U1234.AB1.0000001", true);
        m.msgSent(Qorntopod::PENDING_TIMEOUT_S);
        A::add(d, d.pending_nm_queue, m);
    }
    long bytes = 0;
    for (auto _ : state) {
        const long before = traceSize(d);
        A::pendingPass(d);
        bytes = traceSize(d) - before;
    }
    state.counters["trace_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ExplorePass)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAndQueue)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SentPassTrace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PendingPassTrace)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0)
                continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            Result& res = results[r.run_name.function_name + "/" + r.run_name.args];
            const double to_ns = r.time_unit == benchmark::kMillisecond   ? 1e6
                                 : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                                          : 1.0;
            res.ns = r.GetAdjustedRealTime() * to_ns;
            auto it = r.counters.find("trace_bytes");
            if (it != r.counters.end())
                res.trace_bytes = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        char line[256];
        out << "\nExploration pass over EXPLORED entries (nothing sent):\n";
        for (const char* n : {"100", "1000", "10000"}) {
            const Result* r = find(std::string("BM_ExplorePass/") + n);
            if (r == nullptr) {
                out << "  " << n << " n/a\n";
                continue;
            }
            std::snprintf(line, sizeof line, "  %6s entries  %10.2f us per pass\n", n, r->ns / 1e3);
            out << line;
        }
        const Result* with = find("BM_ReadAndQueue/1");
        const Result* without = find("BM_ReadAndQueue/0");
        out << "\nRead and queue, one loop pass per message:\n";
        if (with != nullptr && without != nullptr && with->ns > 0 && without->ns > 0) {
            std::snprintf(line, sizeof line,
                          "  with the 1k-entry pass %10.0f msg/s  without %10.0f msg/s  ratio %.2f\n",
                          1e9 / with->ns, 1e9 / without->ns, without->ns / with->ns);
            out << line;
        } else {
            out << "  n/a\n";
        }
        out << "\nTrace written per pass at 1000 outstanding entries:\n";
        for (const char* n : {"BM_SentPassTrace/", "BM_PendingPassTrace/"}) {
            const Result* r = find(n);
            if (r == nullptr) {
                out << "  " << n << " n/a\n";
                continue;
            }
            std::snprintf(line, sizeof line, "  %-10s %10.0f bytes  %8.2f ms per pass\n",
                          std::string(n).find("Sent") != std::string::npos ? "sent" : "pending",
                          r->trace_bytes, r->ns / 1e6);
            out << line;
        }
    }

private:
    struct Result {
        double ns = 0;
        double trace_bytes = 0;
    };
    const Result* find(const std::string& name) const
    {
        auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    }
    std::map<std::string, Result> results;
};

} // namespace

const char* const ABOUT =
    "The topology daemon's exploration pass at 100, 1k and 10k EXPLORED entries, messages per\n"
    "second through read-and-queue with and without that pass, and the trace bytes of one sent\n"
    "and one pending pass at 1000 outstanding entries.\n";

int main(int argc, char** argv)
{
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "topod_loop_bench", ABOUT, dir,
                                            "/tmp/qorn-topod-loop-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    scratch = dir.path();
    std::filesystem::create_directories(scratch + "/opt/ufra/data/qorn");
    std::filesystem::create_directories(scratch + "/var/ufra/qorn");
    setenv("UFRA_ROOT", scratch.c_str(), 1);

    qornbench::QuietStdout out;
    if (!out.ok()) {
        std::perror("topod_loop_bench: standard output");
        return 1;
    }
    RatioReporter reporter(qornbench::consoleOptions(out.fd()));
    reporter.SetOutputStream(&out.report());
    reporter.SetErrorStream(&out.report());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
