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
#include "BenchPairs.h"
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

// Trace bytes of one worker pass over 1000 entries made by make(i), none
// timed out.
void tracePerPass(benchmark::State& state, NmQueue Qorntopod::*queue,
                  bool (*pass)(Qorntopod&), NmMsg (*make)(int))
{
    Qorntopod d;
    A::nameQueues(d);
    for (int i = 0; i < 1000; ++i)
        A::add(d, d.*queue, make(i));
    long bytes = 0;
    for (auto _ : state) {
        const long before = traceSize(d);
        pass(d);
        bytes = traceSize(d) - before;
    }
    state.counters["trace_bytes"] = static_cast<double>(bytes);
}

void BM_SentPassTrace(benchmark::State& state)
{
    tracePerPass(state, &Qorntopod::sent_nm_queue, A::sentPass, [](int i) {
        NmMsg m;
        m.msgExplore(5, 10000 + i);
        m.msgSent(Qorntopod::SENT_TIMEOUT_S);
        return m;
    });
}

void BM_PendingPassTrace(benchmark::State& state)
{
    tracePerPass(state, &Qorntopod::pending_nm_queue, A::pendingPass, [](int) {
        NmMsg m;
        m.msgIdentify(3, "U1234.AB1.0000001", true);
        m.msgSent(Qorntopod::PENDING_TIMEOUT_S);
        return m;
    });
}

BENCHMARK(BM_ExplorePass)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAndQueue)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SentPassTrace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PendingPassTrace)->Unit(benchmark::kMillisecond);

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
    // The exploration passes show their time per pass and the worker passes
    // their trace bytes in the table; the pair is read-and-queue with the
    // 1k-entry pass beside the same step without it.
    benchpairs::PairReporter reporter(
        qornbench::consoleOptions(out.fd()), "ns per message read and queued:", benchpairs::Show::NS_PER_UNIT,
        {{"with the 1k-entry exploration", "BM_ReadAndQueue/1", "BM_ReadAndQueue/0"}}, "ns/message");
    reporter.SetOutputStream(&out.report());
    reporter.SetErrorStream(&out.report());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
