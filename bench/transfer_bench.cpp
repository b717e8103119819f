// Hub message transfer over loopback TCP: the resumable writeMsg -> readMsg
// relay for 0 B, 1 KB and 100 KB payloads, and the blocking REGISTER round
// trip of sendMsg/receiveMsg. Every iteration also moves the same bytes with
// raw send/recv on a second pair of sockets, so each figure comes with its
// ratio against the bare system calls, measured in the same run.
//
// Counters: msg/s and raw_msg/s, p50/p99 latency (us) and their raw forms,
// x_time (message time over raw time), trace lines and bytes per message.
// Runs in its own network namespace when it can, with the trace writer under a
// scratch UFRA_ROOT.
#include "BenchNetns.h"
#include "BenchProgram.h"
#include "NmMsg.h"
#include "NmTrace.h"
#include "UfraPath.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

std::string scratch;
// Raised by each TraceFile for its file name. The library may call a benchmark function several
// times while it settles the iteration count, and each call then starts on a file of its own.
int bench_run = 0;

// A connected loopback pair.
struct Pair {
    // The connecting end; b is the accepted one. Both stay -1 until made, which is what ok() and
    // the destructor test.
    int a = -1;
    int b = -1;
    Pair()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port is left at 0, so the kernel picks a free one at bind, and getsockname writes it
        // back into addr for the connect below.
        if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(l, 1) != 0 || getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (l >= 0)
                close(l);
            return;
        }
        a = socket(AF_INET, SOCK_STREAM, 0);
        // One thread can do both: the kernel completes the connection into the listen backlog, so
        // connect returns before accept is called.
        if (a >= 0 && connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            b = accept(l, nullptr, nullptr);
        close(l);
    }
    ~Pair()
    {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
    bool ok() const { return a >= 0 && b >= 0; }
};

// Keeps the transfer's standard-output lines out of the report, as the
// daemons keep them out of a terminal.
class QuietStdout {
public:
    QuietStdout()
    {
        // Text still buffered in stdio has to leave before descriptor 1 changes, or it would end
        // up in /dev/null. Redirecting the descriptor, not the FILE, also catches direct writes to
        // 1.
        std::fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout()
    {
        // Flushed while descriptor 1 still points at /dev/null; after the dup2 the buffered lines
        // would appear in the report.
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }

private:
    int saved = -1;
};

// A trace writer on a fresh file that does not rotate while measured.
struct TraceFile {
    // Must stay declared before trace: members are initialised in declaration order, and trace is
    // constructed from path.
    std::string path;
    NmTrace trace;
    TraceFile()
        : path(ufraPath("/var/ufra/qorn/NmTrace.Bench." + std::to_string(++bench_run))),
          trace(path, 1 << 30)
    {
    }
    ~TraceFile() { std::remove(path.c_str()); }
    // Counts newlines and bytes over the whole file, so it belongs after the measured loop. A file
    // that can't be read gives 0 for both.
    void counts(double& lines, double& bytes) const
    {
        std::ifstream in(path, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        lines = static_cast<double>(std::count(all.begin(), all.end(), '\n'));
        bytes = static_cast<double>(all.size());
    }
};

// Nearest rank on a sorted copy. For 10 values, q 0.50 gives 0.5 * 9 + 0.5 = 5, the sixth
// smallest, and q 0.99 gives 9.41, cut to index 9, the largest.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Returns when either side is ready or after 100 ms. The result is not needed, since the callers
// simply try both sides again.
void waitFor(int wfd, int rfd)
{
    pollfd p[2]{};
    p[0].fd = wfd;
    p[0].events = POLLOUT;
    p[1].fd = rfd;
    p[1].events = POLLIN;
    poll(p, 2, 100);
}

// Raw relay of n bytes from a to b, interleaving the two sides in one thread
// the way a poll loop would.
bool rawRelay(const Pair& p, const std::string& out, std::string& in)
{
    // got never passes sent, and sent never passes out.size(). An empty out returns true without a
    // system call.
    size_t sent = 0, got = 0;
    in.resize(out.size());
    while (got < out.size()) {
        bool moved = false;
        if (sent < out.size()) {
            // Neither side may block: the same thread has to drain b, so a blocking send of more
            // than the socket buffers hold would never return. MSG_NOSIGNAL turns a closed peer
            // into an error return instead of SIGPIPE.
            ssize_t r = send(p.a, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (r > 0) {
                sent += static_cast<size_t>(r);
                moved = true;
            } else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
        }
        // The length asked for is above 0 inside this loop, so a result of 0 can only mean that
        // the peer closed.
        ssize_t r = recv(p.b, &in[got], in.size() - got, MSG_DONTWAIT);
        if (r > 0) {
            got += static_cast<size_t>(r);
            moved = true;
        } else if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return false;
        }
        if (!moved)
            waitFor(p.a, p.b);
    }
    return true;
}

// writeMsg on one end, readMsg on the other, interleaved until both are done.
bool nmRelay(const Pair& p, NmMsg& out, NmMsg& in)
{
    bool written = false, read = false;
    while (!read) {
        bool was_w = written, was_r = read;
        if (!written)
            written = out.writeMsg(p.a);
        read = in.readMsg(p.b);
        // A finished read ends the loop, so the only progress seen here is the write completing. A
        // partial step goes through waitFor, which returns at once if more data is already there.
        if (written == was_w && read == was_r)
            waitFor(p.a, p.b);
    }
    return true;
}

void report(benchmark::State& state, const std::vector<double>& nm_us,
            const std::vector<double>& raw_us, const TraceFile& tf)
{
    double nm_total = 0, raw_total = 0;
    for (double v : nm_us)
        nm_total += v;
    for (double v : raw_us)
        raw_total += v;
    const double n = static_cast<double>(nm_us.size());
    // No iteration was recorded, so there is nothing to divide by.
    if (n == 0)
        return;
    double lines = 0, bytes = 0;
    tf.counts(lines, bytes);
    // The times are in microseconds: 1000 messages in 50000 us make 1000 / 0.05 = 20000 msg/s.
    state.counters["msg/s"] = n / (nm_total / 1e6);
    state.counters["raw_msg/s"] = n / (raw_total / 1e6);
    // A ratio of sums, so a few slow messages pull it up; x_p50 below compares the medians and
    // hardly moves with them.
    state.counters["x_time"] = raw_total > 0 ? nm_total / raw_total : 0;
    state.counters["p50_us"] = percentile(nm_us, 0.50);
    state.counters["p99_us"] = percentile(nm_us, 0.99);
    state.counters["raw_p50_us"] = percentile(raw_us, 0.50);
    state.counters["raw_p99_us"] = percentile(raw_us, 0.99);
    state.counters["x_p50"] = percentile(raw_us, 0.50) > 0
                                  ? percentile(nm_us, 0.50) / percentile(raw_us, 0.50)
                                  : 0;
    state.counters["x_p99"] = percentile(raw_us, 0.99) > 0
                                  ? percentile(nm_us, 0.99) / percentile(raw_us, 0.99)
                                  : 0;
    state.counters["trace_lines/msg"] = lines / n;
    state.counters["trace_bytes/msg"] = bytes / n;
}

double usSince(steady::time_point t0)
{
    return std::chrono::duration<double, std::micro>(steady::now() - t0).count();
}

void BM_Relay(benchmark::State& state)
{
    const size_t payload_len = static_cast<size_t>(state.range(0));
    Pair nm_pair, raw_pair;
    if (!nm_pair.ok() || !raw_pair.ok()) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    TraceFile tf;
    std::string body(payload_len, 'p');
    NmMsg out("Bench", &tf.trace);
    out.msgExplore(7, 10001);
    out.addPayload(body);
    NmMsg in("Bench", &tf.trace);
    // The raw side moves 28 bytes besides the payload, so it still has work at payload 0; at 1024
    // it moves 1052.
    std::string raw_out(28 + payload_len, 'r'), raw_in;
    std::vector<double> nm_us, raw_us;
    {
        QuietStdout quiet;
        for (auto _ : state) {
            auto t0 = steady::now();
            nmRelay(nm_pair, out, in);
            double nm = usSince(t0);
            // Only the message leg counts as the benchmark's time, given in seconds; the raw leg
            // and the bookkeeping stay out of it.
            state.SetIterationTime(nm / 1e6);
            t0 = steady::now();
            // Leaves before either push_back, so the two vectors keep the same length.
            if (!rawRelay(raw_pair, raw_out, raw_in)) {
                state.SkipWithError("raw relay failed");
                break;
            }
            raw_us.push_back(usSince(t0));
            nm_us.push_back(nm);
        }
    }
    // in is reused for every iteration, so this looks at the last message received.
    if (in.getPayloadBytes() != static_cast<int>(payload_len))
        state.SkipWithError("relay lost bytes");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(28 + payload_len));
    report(state, nm_us, raw_us, tf);
}
// UseManualTime makes the library report what SetIterationTime was given instead of its own clock.
BENCHMARK(BM_Relay)->Arg(0)->Arg(1024)->Arg(100 * 1024)->UseManualTime();

// blocking recv of exactly n bytes
bool recvAll(int fd, char* buf, size_t n)
{
    // TCP may deliver the bytes in pieces, hence the loop. A close or any error, an interrupted
    // call included, gives false.
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, buf + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

void BM_RegisterRoundTrip(benchmark::State& state)
{
    Pair nm_pair, raw_pair;
    if (!nm_pair.ok() || !raw_pair.ok()) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    TraceFile tf;
    NmMsg client("Bench", &tf.trace);
    NmMsg hub("Bench", &tf.trace);
    std::vector<double> nm_us, raw_us;
    // buf takes both directions, so it has the size of the larger message, reg.
    char reg[32] = {0}, ack[28] = {0}, buf[32];
    {
        QuietStdout quiet;
        for (auto _ : state) {
            auto t0 = steady::now();
            // Building the request and the reply is part of the measured time, unlike in BM_Relay,
            // where the message is built once before the loop.
            client.msgRegister(QORN_TOPO);
            // One thread plays both ends in turn, which relies on each message fitting the socket
            // buffers. Once a step fails, the && chain skips the later sends and receives.
            bool ok = client.sendMsg(nm_pair.a) == 0 && hub.receiveMsg(nm_pair.b, 20) == 0;
            hub.msgNmReply("");
            ok = ok && hub.sendMsg(nm_pair.b) == 0 && client.receiveMsg(nm_pair.a, 20) == 0;
            double nm = usSince(t0);
            state.SetIterationTime(nm / 1e6);
            t0 = steady::now();
            ok = ok && send(raw_pair.a, reg, sizeof reg, MSG_NOSIGNAL) == sizeof reg &&
                 recvAll(raw_pair.b, buf, sizeof reg) &&
                 send(raw_pair.b, ack, sizeof ack, MSG_NOSIGNAL) == sizeof ack &&
                 recvAll(raw_pair.a, buf, sizeof ack);
            // Recorded before ok is tested, so a failed round still adds one value to each vector.
            raw_us.push_back(usSince(t0));
            nm_us.push_back(nm);
            if (!ok) {
                state.SkipWithError("round trip failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    report(state, nm_us, raw_us, tf);
}
BENCHMARK(BM_RegisterRoundTrip)->UseManualTime();

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "Hub message transfer over loopback TCP (writeMsg/readMsg relay of 0 B, 1 KB and\n"
    "100 KB payloads, the REGISTER round trip) beside raw send/recv of the same bytes.\n"
    "Runs in a private network namespace when it can (root).\n";

int main(int argc, char** argv)
{
    qornbench::ScratchDir dir;
    // A result of 0 or more is the exit code to end with; a negative one means carry on.
    const int rc = qornbench::initBenchmark(&argc, argv, "transfer_bench", ABOUT, dir,
                                            "/tmp/qorn-transfer-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    scratch = dir.path();
    // The directory and UFRA_ROOT must be in place before the benchmarks run, since each TraceFile
    // gets its path from ufraPath.
    std::filesystem::create_directories(scratch + "/var/ufra/qorn");
    setenv("UFRA_ROOT", scratch.c_str(), 1);
    // Done before any socket is made, because a socket stays in the namespace it was created in.
    // Without a private one the benchmarks still run, as Pair uses no fixed port.
    if (!qornbench::enterNetns())
        std::fprintf(stderr, "transfer_bench: no private network namespace; using the host loopback\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
