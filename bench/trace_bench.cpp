// Throughput of the trace writer and the trace client, each beside a plain
// baseline measured in the same run, with the ratios printed at the end; the
// writer also beside the stdio writer it replaced.
// Runs in its own network namespace when it can, so the trace port is free.
#include "BenchNetns.h"
#include "BenchProgram.h"
#include "NmTrace.h"
#include "Scribo.h"
#include "StdioTrace.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string scratch;

std::string scratchFile(const char* name) { return scratch + "/" + name; }

// A line of the same length as a trace line with a 40-character message.
const char* MSG = "benchmark line with forty characters....";
const char* const EYE = "BENCH";

// Lines from every thread of the benchmark through one writer of type W
// (NmTrace, or the stdio writer it replaced), made by the first thread.
template <typename W>
void traceLines(benchmark::State& state, const char* file_name)
{
    static W* shared = nullptr;
    if (state.thread_index() == 0)
        shared = new W(scratchFile(file_name));
    for (auto _ : state)
        shared->trace("Bench", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.1", "%s", MSG);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete shared;
        shared = nullptr;
    }
}

void BM_NmTraceLine(benchmark::State& state) { traceLines<NmTrace>(state, "NmTrace.Bench"); }
BENCHMARK(BM_NmTraceLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_StdioTraceLine(benchmark::State& state)
{
    traceLines<qornbench::StdioTrace>(state, "NmTrace.Stdio");
}
BENCHMARK(BM_StdioTraceLine)->Threads(1)->Threads(8)->UseRealTime();

// The text of those lines, for the baselines: the method name is what the
// writers make of traceLines' signature.
int plainLine(char* out, size_t size)
{
    return std::snprintf(out, size, "%02i:%02i:%02i.%06li %s %s %s:%i %s:  %s\n", 1, 2, 3, 4L, "Bench",
                         "traceLines", "trace_bench.cpp", 50, "1.1", MSG);
}

FILE* shared_file = nullptr;
void BM_FprintfLine(benchmark::State& state)
{
    if (state.thread_index() == 0)
        shared_file = std::fopen(scratchFile("plain.txt").c_str(), "w");
    for (auto _ : state) {
        std::fprintf(shared_file, "%02i:%02i:%02i.%06li %s %s %s:%i %s:  %s\n", 1, 2, 3, 4L, "Bench",
                     "traceLines", "trace_bench.cpp", 50, "1.1", MSG);
        std::fflush(shared_file);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        std::fclose(shared_file);
        shared_file = nullptr;
    }
}
BENCHMARK(BM_FprintfLine)->Threads(1)->Threads(8)->UseRealTime();

// The floor under both: the same line, ready, handed over with one write(2).
int shared_fd = -1;
void BM_WriteLine(benchmark::State& state)
{
    if (state.thread_index() == 0)
        shared_fd = open(scratchFile("write.txt").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    char line[256];
    const int n = plainLine(line, sizeof line);
    for (auto _ : state)
        benchmark::DoNotOptimize(write(shared_fd, line, static_cast<size_t>(n)));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        close(shared_fd);
        shared_fd = -1;
    }
}
BENCHMARK(BM_WriteLine)->Threads(1)->Threads(8)->UseRealTime();

std::vector<unsigned char> dumpBuffer(int len)
{
    std::vector<unsigned char> buf(static_cast<size_t>(len));
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<unsigned char>(i * 7);
    return buf;
}

// Dumps of state.range(0) bytes, printed whole, through a writer of type W.
template <typename W>
void traceDumps(benchmark::State& state, const char* file_name)
{
    int len = static_cast<int>(state.range(0));
    W t(scratchFile(file_name));
    t.setMaxDumpBytes(len);
    const std::vector<unsigned char> buf = dumpBuffer(len);
    for (auto _ : state)
        t.dumpBytes("Bench", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.1", EYE, buf.data(), len);
    state.SetBytesProcessed(state.iterations() * len);
}

void BM_NmTraceDump(benchmark::State& state) { traceDumps<NmTrace>(state, "NmTrace.Dump"); }
BENCHMARK(BM_NmTraceDump)->Arg(1024)->Arg(65536);

void BM_StdioTraceDump(benchmark::State& state)
{
    traceDumps<qornbench::StdioTrace>(state, "NmTrace.StdioDump");
}
BENCHMARK(BM_StdioTraceDump)->Arg(1024)->Arg(65536);

// The text of a dump of len bytes as the writers print it, for the
// baselines: its head line and one row of its length (line ends apart).
std::string plainDumpHead(int len)
{
    return "01:02:03.000004 Bench traceDumps trace_bench.cpp:129 1.1:  BENCH Dumping " +
           std::to_string(len) + " bytes, starting at addr 0x55D1A2B3C4D0";
}

// Nine blanks, the eye-catcher, " (00000-00019)  ", 45 columns of hex, four
// blanks and a quote, 24 of text and a quote.
std::string plainRow() { return std::string(9 + std::strlen(EYE) + 16 + 45 + 5 + 24 + 1, 'x'); }

// The same text as the dump with fprintf of ready rows and one flush: the
// cost of handing over the bytes through stdio, without building them.
void BM_FprintfDump(benchmark::State& state)
{
    int len = static_cast<int>(state.range(0));
    FILE* f = std::fopen(scratchFile("plain.dump").c_str(), "w");
    const std::string row = plainRow();
    const std::string head = plainDumpHead(len);
    for (auto _ : state) {
        std::fprintf(f, "%s\n", head.c_str());
        for (int i = 0; i < len; i += 20)
            std::fprintf(f, "%s\n", row.c_str());
        std::fflush(f);
    }
    state.SetBytesProcessed(state.iterations() * len);
    std::fclose(f);
}
BENCHMARK(BM_FprintfDump)->Arg(1024)->Arg(65536);

// In-process receiver on the trace port that reads and discards records.
class Sink {
public:
    bool start()
    {
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9318);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4) != 0)
            return false;
        // Connection after connection: the client starts a new one whenever
        // it dropped the last (a record it could hand over only in part).
        th = std::thread([this] {
            std::vector<char> buf(65536);
            for (;;) {
                int c = accept(lfd, nullptr, nullptr);
                if (c < 0)
                    return;
                conn.store(c);
                while (read(c, buf.data(), buf.size()) > 0) {
                }
                if (conn.exchange(-1) != c)
                    return; // stop() took it
                close(c);
            }
        });
        return true;
    }
    void stop()
    {
        // Both ends shut first, so that accept and read return; closed only
        // after the thread is gone.
        shutdown(lfd, SHUT_RDWR);
        int c = conn.exchange(-1);
        if (c >= 0)
            shutdown(c, SHUT_RDWR);
        if (th.joinable())
            th.join();
        close(lfd);
        if (c >= 0)
            close(c);
    }

private:
    int lfd = -1;
    std::atomic<int> conn{-1};
    std::thread th;
};

bool in_netns = false;

void sendRecords(benchmark::State& state)
{
    Scribo s;
    loc_id_t loc{0, 0};
    timeval tv{0, 0};
    for (auto _ : state)
        s.Trace(1, 1, "", loc, 0, "Bench", __FILE__, "1.1", __LINE__, "localhost", 0, tv, 0, 0,
                nullptr, "%s", MSG);
    state.SetItemsProcessed(state.iterations());
}

// Runs first: with nothing listening, each record is dropped after a refused connect.
void BM_ScriboNoListener(benchmark::State& state) { sendRecords(state); }
BENCHMARK(BM_ScriboNoListener);

void BM_ScriboToSink(benchmark::State& state)
{
    Sink sink;
    if (!in_netns || !sink.start()) {
        state.SkipWithError("cannot bind the trace port (needs a private network namespace)");
        return;
    }
    sendRecords(state);
    sink.stop();
}
BENCHMARK(BM_ScriboToSink);

void BM_RawSend2768(benchmark::State& state)
{
    int sv[2];
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
    sv[0] = socket(AF_INET, SOCK_STREAM, 0);
    connect(sv[0], reinterpret_cast<sockaddr*>(&a), sizeof a);
    sv[1] = accept(l, nullptr, nullptr);
    std::thread reader([&] {
        std::vector<char> buf(65536);
        while (read(sv[1], buf.data(), buf.size()) > 0) {
        }
    });
    std::vector<char> rec(2768, 'r');
    for (auto _ : state)
        send(sv[0], rec.data(), rec.size(), MSG_NOSIGNAL);
    state.SetItemsProcessed(state.iterations());
    shutdown(sv[0], SHUT_RDWR);
    reader.join();
    close(sv[0]);
    close(sv[1]);
    close(l);
}
BENCHMARK(BM_RawSend2768);

// The dump's text, ready, handed over with one write(2): the floor under
// both dump benchmarks.
void BM_WriteDump(benchmark::State& state)
{
    int len = static_cast<int>(state.range(0));
    const int fd = open(scratchFile("write.dump").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    std::string text = plainDumpHead(len) + "\n";
    for (int i = 0; i < len; i += 20)
        text += plainRow() + "\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(write(fd, text.data(), text.size()));
    state.SetBytesProcessed(state.iterations() * len);
    close(fd);
}
BENCHMARK(BM_WriteDump)->Arg(1024)->Arg(65536);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0)
                continue;
            // With repetitions, the median stands for the benchmark.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            per_item[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nRatios of medians (time per operation; 1.0 = as fast as the other):\n";
        ratio(out, "BM_NmTraceLine/real_time/threads:1", "BM_FprintfLine/real_time/threads:1", "<=", 0.6);
        ratio(out, "BM_NmTraceLine/real_time/threads:8", "BM_FprintfLine/real_time/threads:8", "<=", 0.8);
        ratio(out, "BM_NmTraceDump/1024", "BM_FprintfDump/1024", "<=", 0.5);
        ratio(out, "BM_NmTraceDump/65536", "BM_FprintfDump/65536", "<=", 0.5);
        out << "The floor, a bare write(2) of the same bytes, against the same baselines:\n";
        ratio(out, "BM_WriteLine/real_time/threads:1", "BM_FprintfLine/real_time/threads:1", "", 0);
        ratio(out, "BM_WriteLine/real_time/threads:8", "BM_FprintfLine/real_time/threads:8", "", 0);
        ratio(out, "BM_WriteDump/1024", "BM_FprintfDump/1024", "", 0);
        ratio(out, "BM_WriteDump/65536", "BM_FprintfDump/65536", "", 0);
        out << "Speed-up over the stdio writer it replaced (its time / this one's):\n";
        ratio(out, "BM_StdioTraceLine/real_time/threads:1", "BM_NmTraceLine/real_time/threads:1", "", 0);
        ratio(out, "BM_StdioTraceLine/real_time/threads:8", "BM_NmTraceLine/real_time/threads:8", "", 0);
        ratio(out, "BM_StdioTraceDump/1024", "BM_NmTraceDump/1024", ">=", 3.0);
        ratio(out, "BM_StdioTraceDump/65536", "BM_NmTraceDump/65536", ">=", 3.0);
        out << "The trace client:\n";
        ratio(out, "BM_ScriboToSink", "BM_RawSend2768", "", 0);
        ratio(out, "BM_ScriboNoListener", "BM_RawSend2768", "", 0);
    }

private:
    // a / b, with the target it is held to when there is one.
    void ratio(std::ostream& out, const std::string& a, const std::string& b, const char* cmp,
               double target)
    {
        char line[256];
        auto ia = per_item.find(a), ib = per_item.find(b);
        if (ia == per_item.end() || ib == per_item.end() || ib->second <= 0) {
            std::snprintf(line, sizeof line, "  %-38s n/a\n", a.c_str());
            out << line;
            return;
        }
        const double r = ia->second / ib->second;
        int n = std::snprintf(line, sizeof line, "  %-38s %6.2f x %-38s", a.c_str(), r, b.c_str());
        if (*cmp != '\0' && n > 0 && static_cast<size_t>(n) < sizeof line) {
            const bool holds = std::strcmp(cmp, "<=") == 0 ? r <= target : r >= target;
            std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " target %s %.2f: %s", cmp,
                          target, holds ? "holds" : "MISSED");
        }
        out << line << "\n";
    }
    std::map<std::string, double> per_item;
};

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "The trace writer NmTrace (lines from 1 and 8 threads, hex dumps) beside fprintf and\n"
    "beside the stdio writer it replaced, and the trace client Scribo (to a sink, and with\n"
    "no listener) beside a raw send. Each benchmark runs 5 times in random order and the\n"
    "ratios compare medians (--benchmark_repetitions and the like override that).\n"
    "Runs in a private network namespace when it can (root).\n";

int main(int argc, char** argv)
{
    // The machine is shared: repetitions in random order, and medians.
    qornbench::ArgsWithDefaults args(argc, argv,
                                     {"--benchmark_repetitions=5",
                                      "--benchmark_enable_random_interleaving=true",
                                      "--benchmark_min_time=0.2"});
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(args.count(), args.args(), "trace_bench", ABOUT, dir,
                                            "/tmp/qorn-trace-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    scratch = dir.path();
    in_netns = qornbench::enterNetns();
    if (!in_netns)
        std::fprintf(stderr, "trace_bench: no private network namespace; the sink benchmark is skipped\n");
    RatioReporter rep(qornbench::consoleOptions(STDOUT_FILENO));
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return 0;
}
