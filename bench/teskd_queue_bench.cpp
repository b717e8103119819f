// Benchmark of the service-processor daemon's pending hub messages, in this
// process (scratch tree, no sockets):
//
//   build/bench/teskd_queue_bench [google-benchmark options]
//
// 1. One pass of the hub-request thread over nm_in_queue holding 10, 100 and
//    1000 sent entries of 1, 16 and 64 KB (each entry is copied out once).
// 2. One reply's find, fold and write-back on the same queue (the entry is
//    found by sequence and device id, copied out, counted and stored back).
// 3. The hub-request thread for 10 s with a request held for a vport, a
//    REGISTER_FOR_EVENTS and a GET_VPD without a handle queued: its share of
//    one core ("cpu_pct", the process's CPU time while the bench sleeps) and
//    the trace lines it wrote.
// Each of 1 and 2 reports the bytes copied per iteration and, beside it, the time of a
// memcpy of the same bytes measured in the same run, as the ratio
// "x_memcpy".

#include "QornteskdTestAccess.h"

#include "FakeClock.h"
#include "ScratchRoot.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Fixture {
    qorntest::ScratchRoot root;
    qorntest::ScopedFakeClock clock;
    std::unique_ptr<Qornteskd> q;

    Fixture(int entries, size_t bytes) : q(new Qornteskd())
    {
        q->pold_devs.withMap([](std::map<int, PoldDevice>& devs) {
            PoldDevice d(10000);
            d.setVport(0x101);
            devs.emplace(10000, d);
        });
        const std::string payload(bytes, 'x');
        for (int i = 0; i < entries; ++i) {
            NmMsg m;
            m.msgExplore(7, 10000);
            m.setSequence(7000 + i);
            m.addPayload(payload);
            m.expectSubReply(1000000);
            m.msgSent(240);
            q->nm_in_queue.addQueue(m, q->nm_trace, "BENCH");
        }
    }
};

// Seconds per memcpy of bytes, best of a few runs.
double memcpySeconds(size_t bytes)
{
    std::vector<char> a(bytes, 'a'), b(bytes);
    double best = 1e30;
    for (int r = 0; r < 20; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                                  .count());
    }
    return best;
}

void setCounters(benchmark::State& st, double bytes_per_iter, double seconds_per_iter)
{
    st.counters["bytes_copied"] = bytes_per_iter;
    const double base = memcpySeconds(static_cast<size_t>(bytes_per_iter));
    st.counters["memcpy_ms"] = base * 1e3;
    st.counters["x_memcpy"] = base > 0 ? seconds_per_iter / base : 0;
}

void BM_HubRequestPass(benchmark::State& st)
{
    const int entries = static_cast<int>(st.range(0));
    const size_t bytes = static_cast<size_t>(st.range(1)) * 1024;
    Fixture f(entries, bytes);
    double total = 0;
    int64_t n = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        QornteskdTestAccess::nmPass(*f.q);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    setCounters(st, static_cast<double>(entries) * static_cast<double>(bytes),
                n > 0 ? total / static_cast<double>(n) : 0);
}

void BM_ReplyFindFoldWriteBack(benchmark::State& st)
{
    const int entries = static_cast<int>(st.range(0));
    const size_t bytes = static_cast<size_t>(st.range(1)) * 1024;
    Fixture f(entries, bytes);
    // An answer to the last entry: the search walks the whole queue.
    PoldMsg m;
    m.msgGetCecName(7000 + entries - 1, 0x101, 10000);
    PoldMsg answer(m.getHeader(), std::string(32, '\0'));
    double total = 0;
    int64_t n = 0;
    for (auto _ : st) {
        PoldMsg a(answer);
        const auto t0 = std::chrono::steady_clock::now();
        QornteskdTestAccess::handlePold(*f.q, a);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    // The find copies the entry out, the write-back copies it in.
    setCounters(st, 2.0 * static_cast<double>(bytes), n > 0 ? total / static_cast<double>(n) : 0);
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_HeldRequestsIdle(benchmark::State& st)
{
    for (auto _ : st) {
        Fixture f(0, 0);
        Qornteskd& q = *f.q;
        q.pold_devs.withMap([](std::map<int, PoldDevice>& devs) {
            devs.emplace(10002, PoldDevice(10002)); // no vport yet
        });
        q.nm_in_queue.signalQueue();
        NmMsg held;
        held.msgReadStatistics(7, "U1234.AB1.0000001-P1-C8-T1", 10002, "1", "", "");
        NmMsg reg;
        reg.msgExplore(7, 10000);
        NmMsg vpd;
        vpd.msgExplore(7, 10000);
        unsigned char image[28];
        for (NmMsg* m : {&reg, &vpd}) {
            m->encodeHeader(image);
            const int32_t sc = m == &reg ? REGISTER_FOR_EVENTS : GET_VPD;
            std::memcpy(image + 4, &sc, 4);
            m->decodeHeader(image);
        }
        vpd.addPayload("U1234.AB1.0000001-P1-C9");
        for (NmMsg* m : {&held, &reg, &vpd})
            q.nm_in_queue.addQueue(*m, q.nm_trace, "BENCH");
        const std::string trace_path = q.nm_trace.getTraceFileName();
        QornteskdTestAccess::startWorker(q, c_processNmThr);
        usleep(500000); // its first pass
        const size_t lines0 = qorntest::readFile(trace_path).size();
        const double cpu0 = processCpuSeconds();
        sleep(10);
        const double cpu = processCpuSeconds() - cpu0;
        st.counters["cpu_pct"] = cpu / 10.0 * 100.0;
        st.counters["trace_bytes"] =
            static_cast<double>(qorntest::readFile(trace_path).size() - lines0);
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int entries : {10, 100, 1000})
        for (int kb : {1, 16, 64})
            b->Args({entries, kb});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_HubRequestPass)->Apply(sizes);
BENCHMARK(BM_ReplyFindFoldWriteBack)->Apply(sizes);
BENCHMARK(BM_HeldRequestsIdle)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
