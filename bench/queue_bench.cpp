// The message queue's operations beside a plain std::deque<NmMsg> under a
// std::mutex doing the same work, measured in the same run, with the ratios
// printed at the end.
//
// Each of addQueue, getQueue, modifyQueue and rmQueue runs on a queue of 10,
// 1,000 and 100,000 entries with 0-byte and 100 KB payloads. The message
// operated on (added, read, replaced, or the entry removed) always carries the
// payload named; the other entries carry it too, except at 100,000 entries of
// 100 KB, where they are empty so that the run fits in memory. Reads, replaces
// and removals aim at the middle entry. The queue uses its trace-file form, as
// the daemons' workers do; its trace goes to a scratch directory, and its
// lines on standard output (one per entry rmQueue examines) go to /dev/null.
//
// The wake-up latency is the time from addQueue to the return of waitQueue in
// a waiting worker thread (p50 and p99 in microseconds), beside a
// std::condition_variable doing the same hand-over.
#include "BenchProgram.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "NmTrace.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

std::string scratch;
NmTrace* bench_trace = nullptr;

const size_t FILL_LIMIT = 128u << 20; // bytes of payload the resident entries may hold

NmMsg entry(int seq, size_t payload)
{
    NmMsg m;
    m.msgExplore(7, 10001);
    m.setSequence(seq);
    if (payload > 0)
        m.addPayload(std::string(payload, 'p'));
    return m;
}

bool sameForRm(const NmMsg& e, const NmMsg& k)
{
    return e.getCommand() == k.getCommand() && e.getSubCommand() == k.getSubCommand() &&
           e.getSequence() == k.getSequence() && e.getSourceId() == k.getSourceId() &&
           e.getDestinationDeviceId() == k.getDestinationDeviceId();
}

bool sameForModify(const NmMsg& e, const NmMsg& k)
{
    return e.getSequence() == k.getSequence() && e.getSubCommand() == k.getSubCommand() &&
           e.getSourceId() == k.getSourceId() &&
           e.getDestinationDeviceId() == k.getDestinationDeviceId();
}

// The queue under test.
class QueueSide {
public:
    QueueSide() { q.nameQueue("bench"); }
    void signal() { q.signalQueue(); }
    void add(NmMsg& m) { q.addQueue(m, *bench_trace, "BENCH"); }
    int get(NmMsg& m, int i) { return q.getQueue(m, i, *bench_trace, "BENCH"); }
    void modify(NmMsg& m) { q.modifyQueue(m, *bench_trace, "BENCH"); }
    void rm(NmMsg& m) { q.rmQueue(m, *bench_trace, "BENCH"); }
    void clear() { q.clearQueue(*bench_trace, "BENCH"); }
    int wait() { return q.waitQueue(*bench_trace, "BENCH"); }
    // The worker's side of a hand-over: take the first entry out.
    void takeFirst()
    {
        NmMsg m;
        if (get(m, 0) == 0)
            rm(m);
    }

private:
    NmQueue q;
};

// The same work on a plain deque.
class DequeSide {
public:
    void signal() {}
    void add(NmMsg& m)
    {
        std::lock_guard<std::mutex> g(mu);
        q.push_back(m);
        cv.notify_one();
    }
    int get(NmMsg& m, int i)
    {
        std::lock_guard<std::mutex> g(mu);
        if (i < 0 || static_cast<size_t>(i) >= q.size())
            return 1;
        m = q[static_cast<size_t>(i)];
        m.setApplName("BENCH");
        return 0;
    }
    void modify(NmMsg& m)
    {
        std::lock_guard<std::mutex> g(mu);
        m.setApplName("BENCH");
        auto it = std::find_if(q.begin(), q.end(), [&](const NmMsg& e) { return sameForModify(e, m); });
        if (it != q.end())
            *it = m;
        else
            q.push_back(m);
    }
    void rm(NmMsg& m)
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = std::find_if(q.begin(), q.end(), [&](const NmMsg& e) { return sameForRm(e, m); });
        if (it != q.end())
            q.erase(it);
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu);
        q.clear();
    }
    int wait()
    {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return !q.empty(); });
        return static_cast<int>(q.size());
    }
    void takeFirst()
    {
        std::lock_guard<std::mutex> g(mu);
        if (!q.empty())
            q.pop_front();
    }

private:
    std::mutex mu;
    std::condition_variable cv;
    std::deque<NmMsg> q;
};

// Fills side with n entries numbered 0..n-1; the middle one carries the
// payload, the others too while that fits. Returns the order of the sequences.
template <class Side>
std::vector<int> fill(Side& side, long n, size_t payload)
{
    const size_t others = static_cast<size_t>(n) * payload <= FILL_LIMIT ? payload : 0;
    std::vector<int> order;
    order.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        NmMsg m = entry(i, i == n / 2 ? payload : others);
        side.add(m);
        order.push_back(i);
    }
    return order;
}

double since(Steady::time_point t0)
{
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

template <class Side>
void BM_Add(benchmark::State& state, long n, size_t payload)
{
    Side side;
    fill(side, n, payload);
    NmMsg m = entry(static_cast<int>(n), payload);
    // Start again now and then, to keep the memory bounded; empty messages
    // are cheap enough to let the queue grow a while.
    const long batch = payload > 0 ? 256 : 1L << 20;
    long added = 0;
    for (auto _ : state) {
        auto t0 = Steady::now();
        side.add(m);
        state.SetIterationTime(since(t0));
        if (++added == batch) {
            side.clear();
            fill(side, n, payload);
            added = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

template <class Side>
void BM_Get(benchmark::State& state, long n, size_t payload)
{
    Side side;
    fill(side, n, payload);
    NmMsg m;
    for (auto _ : state) {
        auto t0 = Steady::now();
        int rc = side.get(m, static_cast<int>(n / 2));
        state.SetIterationTime(since(t0));
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(state.iterations());
}

template <class Side>
void BM_Modify(benchmark::State& state, long n, size_t payload)
{
    Side side;
    fill(side, n, payload);
    NmMsg m = entry(static_cast<int>(n / 2), payload);
    m.setDestinationState(SENT);
    for (auto _ : state) {
        auto t0 = Steady::now();
        side.modify(m);
        state.SetIterationTime(since(t0));
    }
    state.SetItemsProcessed(state.iterations());
}

template <class Side>
void BM_Rm(benchmark::State& state, long n, size_t payload)
{
    Side side;
    std::vector<int> order = fill(side, n, payload);
    const size_t others = static_cast<size_t>(n) * payload <= FILL_LIMIT ? payload : 0;
    const size_t mid = static_cast<size_t>(n / 2);
    for (auto _ : state) {
        // Remove whatever stands in the middle, then put it back at the end.
        const int seq = order[mid];
        NmMsg key = entry(seq, seq == n / 2 ? payload : others);
        auto t0 = Steady::now();
        side.rm(key);
        state.SetIterationTime(since(t0));
        side.add(key);
        order.erase(order.begin() + static_cast<long>(mid));
        order.push_back(seq);
    }
    state.SetItemsProcessed(state.iterations());
}

// Hand-over from this thread to a waiting worker.
template <class Side>
void BM_WakeLatency(benchmark::State& state)
{
    Side side;
    side.signal();
    std::atomic<bool> stop{false};
    std::atomic<long> acks{0};
    std::atomic<long long> woke_ns{0};
    std::thread worker([&] {
        for (;;) {
            side.wait();
            long long t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              Steady::now().time_since_epoch())
                              .count();
            if (stop.load(std::memory_order_acquire))
                break;
            woke_ns.store(t, std::memory_order_relaxed);
            side.takeFirst();
            acks.fetch_add(1, std::memory_order_release);
        }
    });
    // Let the worker reach its first wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::vector<double> samples;
    NmMsg m = entry(1, 0);
    for (auto _ : state) {
        long before = acks.load(std::memory_order_acquire);
        auto t0 = Steady::now();
        side.add(m);
        while (acks.load(std::memory_order_acquire) == before)
            std::this_thread::yield();
        long long t0ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
        double d = static_cast<double>(woke_ns.load(std::memory_order_relaxed) - t0ns) / 1e9;
        state.SetIterationTime(d > 0 ? d : 0);
        samples.push_back(d);
        // Give the worker time to get back into its wait.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true, std::memory_order_release);
    side.add(m);
    worker.join();

    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        auto pct = [&](double p) {
            size_t i = static_cast<size_t>(p * static_cast<double>(samples.size() - 1));
            return samples[i] * 1e6;
        };
        state.counters["p50_us"] = pct(0.50);
        state.counters["p99_us"] = pct(0.99);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0)
                continue;
            const std::string name = r.benchmark_name();
            per_op[name] = r.GetAdjustedRealTime();
            for (const char* c : {"p50_us", "p99_us"}) {
                auto it = r.counters.find(c);
                if (it != r.counters.end())
                    counters[name + " " + c] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nRatios against std::deque<NmMsg> under std::mutex (time per operation; 1.0 = as fast):\n";
        for (const auto& kv : per_op) {
            const std::string& name = kv.first;
            if (name.rfind("NmQueue/", 0) != 0)
                continue;
            const std::string base = "deque/" + name.substr(8);
            auto b = per_op.find(base);
            char line[256];
            if (b == per_op.end() || b->second <= 0)
                std::snprintf(line, sizeof line, "  %-52s n/a\n", name.c_str());
            else
                std::snprintf(line, sizeof line, "  %-52s %10.2f\n", name.c_str(), kv.second / b->second);
            out << line;
        }
        for (const char* c : {"p50_us", "p99_us"}) {
            auto a = findCounter("NmQueue/wake_latency", c);
            auto b = findCounter("deque/wake_latency", c);
            char line[256];
            if (a == counters.end() || b == counters.end() || b->second <= 0)
                std::snprintf(line, sizeof line, "  wake latency %s: n/a\n", c);
            else
                std::snprintf(line, sizeof line,
                              "  wake latency %s: NmQueue %.1f us, deque %.1f us, ratio %.2f\n", c,
                              a->second, b->second, a->second / b->second);
            out << line;
        }
    }

private:
    std::map<std::string, double>::const_iterator findCounter(const std::string& prefix,
                                                             const std::string& c) const
    {
        for (auto it = counters.begin(); it != counters.end(); ++it)
            if (it->first.rfind(prefix, 0) == 0 && it->first.size() > c.size() &&
                it->first.compare(it->first.size() - c.size(), c.size(), c) == 0)
                return it;
        return counters.end();
    }

    std::map<std::string, double> per_op;
    std::map<std::string, double> counters;
};

template <class Side>
void registerSide(const std::string& label)
{
    const long sizes[] = {10, 1000, 100000};
    const size_t payloads[] = {0, 100 * 1024};
    struct Op {
        const char* name;
        void (*fn)(benchmark::State&, long, size_t);
    };
    const Op ops[] = {{"add", BM_Add<Side>}, {"get", BM_Get<Side>},
                      {"modify", BM_Modify<Side>}, {"rm", BM_Rm<Side>}};
    for (const Op& op : ops)
        for (long n : sizes)
            for (size_t p : payloads) {
                std::string name = label + "/" + op.name + "/n:" + std::to_string(n) +
                                   "/payload:" + std::to_string(p);
                benchmark::RegisterBenchmark(name.c_str(), op.fn, n, p)->UseManualTime();
            }
    benchmark::RegisterBenchmark((label + "/wake_latency").c_str(), BM_WakeLatency<Side>)
        ->UseManualTime()
        ->Iterations(2000);
}

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "NmQueue's add, get, modify and rm on queues of 10, 1000 and 100000 entries (0 B and\n"
    "100 KB payloads) and its wake-up latency, beside a std::deque under a std::mutex.\n";

int main(int argc, char** argv)
{
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "queue_bench", ABOUT, dir,
                                            "/tmp/qorn-queue-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    scratch = dir.path();
    bench_trace = new NmTrace(scratch + "/NmTrace.QueueBench");

    // The report goes where standard output went; the queue's own lines on
    // standard output go to /dev/null.
    qornbench::QuietStdout out;
    if (!out.ok()) {
        std::perror("queue_bench: standard output");
        return 1;
    }
    registerSide<QueueSide>("NmQueue");
    registerSide<DequeSide>("deque");
    RatioReporter rep(qornbench::consoleOptions(out.fd()));
    rep.SetOutputStream(&out.report());
    rep.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    out.report().flush();

    delete bench_trace;
    return 0;
}
