// The hub's sent queue of hardware-server requests: n requests waiting, each
// answered by a reply found with findQueueByHeader and removed with rmQueue,
// in the order they were sent and in the reverse order. The trace goes to a
// file on tmpfs, and again to /dev/null; the ratio of the two shows what the
// trace costs. Standard output, where the queue also writes, goes to
// /dev/null during the timed part.

#include "BenchProgram.h"
#include "NmTrace.h"
#include "PoldMsg.h"
#include "PoldQueue.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string scratch_dir;

enum Order { IN_ORDER = 0, REVERSED = 1 };
enum Sink { TMPFS = 0, DEV_NULL = 1 };

struct Result {
    double us_per_reply = 0;
    double lines_per_reply = 0;
    double bytes_per_reply = 0;
};
std::map<std::tuple<int, int, int>, Result> results;

// Standard output to /dev/null for the scope.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null_fd, 1);
        close(null_fd);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

long countLines(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    long n = 0;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        n += c == '\n';
    std::fclose(f);
    return n;
}

long sizeOf(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Requests as the hub sends its data queries: one per device, each copied
// into the sent queue after it was written.
std::vector<PoldMsg> makeRequests(int n)
{
    std::vector<PoldMsg> reqs;
    reqs.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        PoldMsg m;
        m.msgQueryCecsData(0x100 + static_cast<unsigned>(i), 10000 + i);
        m.msgSent();
        reqs.push_back(PoldMsg(m));
    }
    return reqs;
}

// The server's reply: the request's header with minor + 1 and a payload.
PoldMsg replyTo(const PoldMsg& req)
{
    std::string h = req.getHeader();
    h[5] = static_cast<char>(h[5] + 1);
    const std::string payload(60, '\0');
    h[6] = static_cast<char>(payload.size());
    h[7] = 0;
    PoldMsg r(h, payload);
    r.msgReceived();
    return r;
}

void BM_SentQueueReplies(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Order order = static_cast<Order>(state.range(1));
    const Sink sink = static_cast<Sink>(state.range(2));
    const std::string path = sink == TMPFS ? scratch_dir + "/NmTrace.PoldQueueBench" : "/dev/null";
    if (sink == TMPFS)
        unlink(path.c_str());

    const std::vector<PoldMsg> requests = makeRequests(n);
    std::vector<PoldMsg> replies;
    for (const PoldMsg& r : requests)
        replies.push_back(replyTo(r));
    if (order == REVERSED)
        std::reverse(replies.begin(), replies.end());

    // No rotation, and no saved files (a rotation must never touch /dev/null).
    NmTrace tr(path, INT_MAX / 2, 0);
    double timed_us = 0;
    long replies_done = 0;
    long lines_before = 0;
    long bytes_before = 0;
    {
        QuietStdout quiet;
        tr.trace("BENCH", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.1", "start");
        lines_before = sink == TMPFS ? countLines(path) : 0;
        bytes_before = sink == TMPFS ? sizeOf(path) : 0;
        for (auto _ : state) {
            state.PauseTiming();
            PoldQueue q;
            q.nameQueue("pold_sent_msg_queue");
            for (const PoldMsg& r : requests)
                q.addQueue(r, tr, "QORND");
            state.ResumeTiming();

            const auto t0 = std::chrono::steady_clock::now();
            for (const PoldMsg& reply : replies) {
                PoldMsg orig;
                if (q.findQueueByHeader(orig, reply, tr, "QORND"))
                    q.rmQueue(reply, tr, "QORND");
            }
            timed_us += std::chrono::duration<double, std::micro>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
            replies_done += n;
            benchmark::DoNotOptimize(q.sizeQueue(tr, "QORND"));
        }
    }

    Result res;
    res.us_per_reply = replies_done ? timed_us / static_cast<double>(replies_done) : 0;
    if (sink == TMPFS && replies_done) {
        res.lines_per_reply =
            static_cast<double>(countLines(path) - lines_before) / static_cast<double>(replies_done);
        res.bytes_per_reply =
            static_cast<double>(sizeOf(path) - bytes_before) / static_cast<double>(replies_done);
    }
    results[std::make_tuple(n, order, sink)] = res;
    state.counters["us_per_reply"] = res.us_per_reply;
    if (sink == TMPFS) {
        state.counters["lines_per_reply"] = res.lines_per_reply;
        state.counters["bytes_per_reply"] = res.bytes_per_reply;
    }
}

BENCHMARK(BM_SentQueueReplies)
    ->ArgNames({"n", "reversed", "devnull"})
    ->ArgsProduct({{100, 1000, 3000}, {IN_ORDER, REVERSED}, {TMPFS, DEV_NULL}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "The hardware-server sent queue: findQueueByHeader + rmQueue per reply for 100, 1000\n"
    "and 3000 queued requests, in order and reversed, tracing to tmpfs and to /dev/null.\n";

int main(int argc, char** argv)
{
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "pold_queue_bench", ABOUT, dir,
                                            "/dev/shm/qorn-pold-queue-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    scratch_dir = dir.path();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nSent queue: findQueueByHeader + rmQueue per reply\n");
    std::printf("%6s %-9s %12s %12s %14s %14s %10s\n", "n", "order", "us (tmpfs)",
                "us (null)", "lines/reply", "bytes/reply", "tmpfs/null");
    for (int n : {100, 1000, 3000}) {
        for (int order : {IN_ORDER, REVERSED}) {
            const auto f = results.find(std::make_tuple(n, order, int(TMPFS)));
            const auto z = results.find(std::make_tuple(n, order, int(DEV_NULL)));
            if (f == results.end() || z == results.end())
                continue;
            std::printf("%6d %-9s %12.2f %12.2f %14.1f %14.0f %10.2f\n", n,
                        order == IN_ORDER ? "in order" : "reversed", f->second.us_per_reply,
                        z->second.us_per_reply, f->second.lines_per_reply,
                        f->second.bytes_per_reply,
                        z->second.us_per_reply > 0
                            ? f->second.us_per_reply / z->second.us_per_reply
                            : 0.0);
        }
    }

    return 0;
}
