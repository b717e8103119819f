// Benchmark of the switch daemon's runtime, in this process, in private
// namespaces of its own (needs root):
//
//   build/bench/qornsmd_bench [--quick]
//
// 1. Sender: messages of 0 B, 1 KB and 1 MB queued at once on out_nm_queue
//    and written by the sender's pass to a hub that reads as fast as it can;
//    messages/s and MB/s beside a raw blocking write loop of the same bytes
//    on a loopback connection, with the ratio daemon / raw.
// 2. Switch event queue: 10^5 traps from one producer to one consumer (add,
//    wait, get, remove) beside a std::deque with a mutex and a condition
//    variable.
// 3. Switch map: the rebuild from a list of 1,000 switches that are all in
//    the map already, microseconds per call.

#include "FakeHub.h"
#include "HostNs.h"
#include "Qornsmd.h"
#include "QornsmdTestAccess.h"
#include "SnmpLibraryForTests.h"
#include "traps/SwQueue.h"

#include "BenchNetns.h"
#include "BenchProgram.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;
using A = QornsmdTestAccess;

using qornbench::say;

double since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// Reads until total bytes came (or the peer closed); the seconds it took.
std::thread drain(int fd, size_t total, double& seconds, Steady::time_point& start)
{
    return std::thread([fd, total, &seconds, &start] {
        std::vector<char> buf(1 << 20);
        size_t got = 0;
        while (got < total) {
            const ssize_t r = recv(fd, buf.data(), buf.size(), 0);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        seconds = since(start);
    });
}

NmMsg frame(int seq, size_t bytes)
{
    NmMsg m;
    unsigned char hdr[NmMsg::HEADER_BYTES] = {};
    const int32_t words[7] = {DEV_REPLY, EXPLORE, seq, 3, 10005, 3, static_cast<int32_t>(bytes)};
    std::memcpy(hdr, words, sizeof hdr); // little-endian host
    m.decodeHeader(hdr);
    m.addPayload(std::string(bytes, 'p'));
    return m;
}

void benchSender(Qornsmd& d, int hub_fd, size_t bytes, int count)
{
    for (int i = 0; i < count; ++i)
        A::add(d, d.out_nm_queue, frame(i + 1, bytes));
    const size_t total = static_cast<size_t>(count) * (NmMsg::HEADER_BYTES + bytes);
    double daemon_s = 0;
    Steady::time_point start = Steady::now();
    std::thread reader = drain(hub_fd, total, daemon_s, start);
    A::outPass(d);
    reader.join();

    // The raw loop: the same bytes, blocking writes of whole frames.
    int c = -1, s = -1;
    double raw_s = 0;
    if (!qorntest::tcpPair(c, s))
        return;
    std::string frames;
    for (int i = 0; i < count; ++i) {
        NmMsg m = frame(i + 1, bytes);
        unsigned char hdr[NmMsg::HEADER_BYTES];
        m.encodeHeader(hdr);
        frames.append(reinterpret_cast<char*>(hdr), sizeof hdr);
        frames += m.getPayload();
    }
    Steady::time_point raw_start = Steady::now();
    std::thread raw_reader = drain(s, total, raw_s, raw_start);
    const size_t frame_bytes = NmMsg::HEADER_BYTES + bytes;
    for (size_t off = 0; off < frames.size(); off += frame_bytes) {
        size_t done = 0;
        while (done < frame_bytes) {
            const ssize_t w = send(c, frames.data() + off + done, frame_bytes - done, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
    }
    raw_reader.join();
    close(c);
    close(s);
    const double mb = static_cast<double>(total) / 1e6;
    say("  sender %8zu B x %6d: %10.0f msg/s %8.1f MB/s   raw %10.0f msg/s %8.1f MB/s   ratio %.2f\n",
        bytes, count, count / daemon_s, mb / daemon_s, count / raw_s, mb / raw_s, daemon_s / raw_s);
}

void benchSwQueue(NmTrace& tr, int n)
{
    SwQueue q;
    q.signalQueue();
    const auto start = Steady::now();
    std::thread consumer([&] {
        int done = 0;
        while (done < n) {
            int k = q.waitQueue(tr, "BENCH");
            for (; k > 0; --k, ++done) {
                SwMsg m;
                q.getQueue(m, 0, tr, "BENCH");
                q.rmQueue(m, tr, "BENCH");
            }
        }
    });
    for (int i = 0; i < n; ++i)
        q.addQueue(SwMsg(SwMsg::TRAP, "10.0.0.1", "iso.3.6.1.4.1.6203.6.0.1", 1, 2, "NA_DST", 40,
                         std::string(40, 't')));
    consumer.join();
    const double swq_s = since(start);

    std::deque<SwMsg> dq;
    std::mutex m;
    std::condition_variable cv;
    const auto base_start = Steady::now();
    std::thread base_consumer([&] {
        int done = 0;
        while (done < n) {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return !dq.empty(); });
            SwMsg copy = dq.front();
            dq.pop_front();
            ++done;
        }
    });
    for (int i = 0; i < n; ++i) {
        std::lock_guard<std::mutex> g(m);
        dq.push_back(SwMsg(SwMsg::TRAP, "10.0.0.1", "iso.3.6.1.4.1.6203.6.0.1", 1, 2, "NA_DST", 40,
                           std::string(40, 't')));
        cv.notify_one();
    }
    base_consumer.join();
    const double base_s = since(base_start);
    say("  SwQueue %d traps: %.3f s (%.0f traps/s)   deque+mutex+cv %.3f s   ratio %.2f\n", n, swq_s,
        n / swq_s, base_s, swq_s / base_s);
}

void benchMap(Qornsmd& d, int switches, int calls)
{
    std::map<int, NmDevice> devs;
    for (int i = 0; i < switches; ++i) {
        NmDevice dev("BENCH", nullptr, 10000 + i, 1, DEV_IB_SW, 0);
        dev.setIpAddr("10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1");
        devs.emplace(10000 + i, dev);
    }
    qornsmdSeams().register_for_traps = [](const std::string&) { return 0; };
    d.buildSwIpMap(devs);
    const auto start = Steady::now();
    for (int i = 0; i < calls; ++i)
        d.buildSwIpMap(devs);
    say("  buildSwIpMap of %d unchanged switches: %.1f us per call\n", switches,
        since(start) * 1e6 / calls);
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: qornsmd_bench [--quick]\n\n"
                    "The switch daemon's sender, switch event queue and switch map rebuild, in\n"
                    "this process, beside plain baselines. Runs in private namespaces (root).\n\n"
                    "  --quick  fewer messages and calls\n");
        return 0;
    }
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (!qornbench::enterNetns() ||
        !qorntest::enterHostIdentity("qorn-bench", "127.0.0.1 localhost\n127.0.0.1 qorn-bench\n")) {
        std::fprintf(stderr, "qornsmd_bench: needs private network, host-name and mount namespaces "
                             "(run as root)\n");
        return 1;
    }
    qornbench::ScratchDir dir("/tmp/qorn-smd-bench-XXXXXX");
    if (!dir.ok())
        return 1;
    const std::string root = dir.path();
    for (const char* sub : {"/var", "/var/ufra", "/var/ufra/qorn", "/var/ufra/log", "/opt", "/opt/ufra",
                            "/opt/ufra/data", "/opt/ufra/data/qorn"})
        mkdir((root + sub).c_str(), 0755);
    setenv("UFRA_ROOT", root.c_str(), 1);
    qornbench::QuietStdout quiet; // the queues write a line per removal on standard output
    if (!quiet.ok())
        return 1;
    qornbench::report_stream = &quiet.report();
    qorntest::setUpSnmpLibraryOnce();

    qorntest::FakeHub hub;
    hub.addPlan({qorntest::FakeHub::readFrame(), qorntest::FakeHub::ack(), qorntest::FakeHub::handOver()});
    if (!hub.start())
        return 1;
    Qornsmd d;
    A::nameQueues(d);
    A::registerRounds(d, 1);
    const int hub_fd = hub.takeSocket(0, 5000);
    if (d.qornd_fd < 0 || hub_fd < 0) {
        std::fprintf(stderr, "qornsmd_bench: no registration with the scripted hub\n");
        return 1;
    }
    say("qornsmd_bench%s\n", quick ? " (quick)" : "");
    benchSender(d, hub_fd, 0, quick ? 2000 : 20000);
    benchSender(d, hub_fd, 1024, quick ? 2000 : 20000);
    benchSender(d, hub_fd, 1024 * 1024, quick ? 10 : 50);
    benchSwQueue(d.nm_trace, quick ? 10000 : 100000);
    benchMap(d, 1000, quick ? 20 : 200);
    close(hub_fd);
    return 0;
}
