// Benchmark of the service-processor daemon's poll loop, in this process
// between a fake hub and build/sim/pold_sim, in private namespaces of its
// own (needs root):
//
//   build/bench/teskd_poll_bench [COUNT] [--keep]
//
// 1. Hardware server: count pass-through requests (server name) queued at
//    once; the rate at which the loop writes them (queue to socket) and at
//    which their answers reach pold_in_queue. Baseline: a plain loop on one
//    non-blocking socket of its own to the same simulator, writing the same
//    frames and reading the answers.
// 2. Hub: count hub messages queued at once for the hub, and count messages
//    the hub sends at once; the rate each way. Baseline: the same frames
//    written and read over one loopback connection by a plain loop.
// Each figure is printed beside its baseline with the ratio daemon /
// baseline, and with the rate of a loop that moved one message per socket
// and direction in each 100 ms pass, for reference.

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"

#include "BenchNetns.h"
#include "BenchProgram.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;

const double ONE_PER_PASS_RATE = 10.0; // one message per 100 ms pass

using qornbench::say;

double seconds(Steady::time_point a, Steady::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void line(const char* what, int n, double daemon_s, double base_s)
{
    const double d = n / daemon_s, b = n / base_s;
    say("  %-36s daemon %8.0f msg/s  baseline %8.0f msg/s  ratio %5.2f  "
        "one-per-pass %2.0f msg/s (%.0f s for %d)\n",
        what, d, b, d / b, ONE_PER_PASS_RATE, n / ONE_PER_PASS_RATE, n);
}

// Turns the loop until pred holds; false after bound_s.
bool turn(Qornteskd& q, const std::function<bool()>& pred, double bound_s = 60)
{
    const auto start = Steady::now();
    while (!pred()) {
        if (QornteskdTestAccess::pollPass(q) < 0 || seconds(start, Steady::now()) > bound_s)
            return false;
    }
    return true;
}

int queued(Qornteskd& q, PoldQueue& queue) { return queue.sizeQueue(q.nm_trace, "BENCH"); }
int queued(Qornteskd& q, NmQueue& queue) { return queue.sizeQueue(q.nm_trace, "BENCH"); }

int connectSim()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(POLD_CLIENTS_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The plain loop: all frames written and all answers read on one socket.
bool baselinePold(int n, double& write_s, double& total_s)
{
    const int fd = connectSim();
    if (fd < 0)
        return false;
    std::string frames;
    for (int seq = 1; seq <= n; ++seq) {
        PoldMsg m;
        m.msgGetCecName(seq, 0x101, 10000);
        frames += m.getPacket();
    }
    const auto start = Steady::now();
    size_t sent = 0;
    int answers = 0;
    std::string in;
    while (answers < n) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < frames.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        if (p.revents & POLLOUT) {
            const ssize_t w = send(fd, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
            if (w > 0 && (sent += static_cast<size_t>(w)) == frames.size())
                write_s = seconds(start, Steady::now());
        }
        if (p.revents & POLLIN) {
            char buf[65536];
            const ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            in.append(buf, static_cast<size_t>(r));
            while (in.size() >= VOSK_HEADER_SIZE) {
                const size_t len = static_cast<unsigned char>(in[6]) |
                                   static_cast<size_t>(static_cast<unsigned char>(in[7])) << 8;
                if (in.size() < VOSK_HEADER_SIZE + len)
                    break;
                in.erase(0, VOSK_HEADER_SIZE + len);
                ++answers;
            }
        }
    }
    total_s = seconds(start, Steady::now());
    close(fd);
    return answers == n;
}

// The plain loop for hub frames: written on one end of a loopback
// connection, read whole on the other.
double baselineHub(const std::string& frames, int n)
{
    int a = -1, b = -1;
    if (!qorntest::tcpPair(a, b))
        return -1;
    const auto start = Steady::now();
    std::thread writer([&] { qorntest::writeAll(a, frames); });
    int got = 0;
    for (; got < n; ++got) {
        qorntest::HubFrame f;
        if (!qorntest::readFrame(b, f, 5000))
            break;
    }
    const double s = seconds(start, Steady::now());
    writer.join();
    close(a);
    close(b);
    return got == n ? s : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: teskd_poll_bench [COUNT] [--keep]\n\n"
                    "Messages per second through the service-processor daemon's poll loop, run in\n"
                    "this process between a fake hub and build/sim/pold_sim, each way on both\n"
                    "sockets, beside plain loops. Runs in private namespaces (root).\n\n"
                    "  COUNT   messages each way (default 1000)\n"
                    "  --keep  keep the scratch tree (the daemon's trace) and print its path\n");
        return 0;
    }
    int n = 1000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if ((n = std::atoi(argv[i])) <= 0) {
            std::fprintf(stderr, "teskd_poll_bench: bad argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    if (!qornbench::enterNetns() ||
        !qorntest::enterHostIdentity("qorn-bench",
                                     "127.0.0.1 localhost\n127.0.0.1 qorn-bench\n")) {
        std::fprintf(stderr, "teskd_poll_bench: needs private network, host-name and mount "
                             "namespaces (run as root)\n");
        return 1;
    }
    qornbench::ScratchDir dir("/tmp/qorn-teskd-bench-XXXXXX");
    if (!dir.ok())
        return 1;
    const std::string root = dir.path();
    for (const char* d : {"/var", "/var/ufra", "/var/ufra/qorn", "/var/ufra/log", "/opt",
                          "/opt/ufra", "/opt/ufra/data", "/opt/ufra/data/qorn", "/sim"})
        mkdir((root + d).c_str(), 0755);
    setenv("UFRA_ROOT", root.c_str(), 1);
    // The message library writes a line per queue operation on standard output.
    qornbench::QuietStdout quiet;
    if (!quiet.ok())
        return 1;
    qornbench::report_stream = &quiet.report();
    if (keep) {
        dir.keep();
        say("teskd_poll_bench: scratch tree %s\n", root.c_str());
    }
    say("teskd_poll_bench: %d messages each way\n", n);

    qorntest::SimProcess sim;
    qorntest::FakeHub hub;
    hub.addPlan({qorntest::FakeHub::readFrame(), qorntest::FakeHub::ack(),
                 qorntest::FakeHub::handOver()});
    if (!sim.start(QORN_BINARY_DIR, root + "/sim",
                   std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric") ||
        !hub.start()) {
        std::fprintf(stderr, "teskd_poll_bench: peers did not start\n");
        return 1;
    }
    Qornteskd q;
    if (q.registerQorn() != 0 || q.registerPold() != 0)
        return 1;
    const int hub_fd = hub.takeSocket(0, 5000);
    QornteskdTestAccess::startPolling(q);
    if (hub_fd < 0 || !turn(q, [&] { return queued(q, q.pold_in_queue) == 1; }))
        return 1;
    q.pold_in_queue.clearQueue(q.nm_trace, "BENCH");

    // 1. Hardware server.
    for (int seq = 1; seq <= n; ++seq) {
        PoldMsg m;
        m.msgGetCecName(seq, 0x101, 10000);
        q.pold_out_queue.addQueue(m, q.nm_trace, "BENCH");
    }
    auto start = Steady::now();
    double pold_write_s = -1;
    const bool pold_ok = turn(q, [&] {
        if (pold_write_s < 0 && queued(q, q.pold_out_queue) == 0)
            pold_write_s = seconds(start, Steady::now());
        return queued(q, q.pold_in_queue) == n;
    });
    const double pold_total_s = seconds(start, Steady::now());
    double base_write_s = -1, base_total_s = -1;
    const bool base_ok = baselinePold(n, base_write_s, base_total_s);

    // 2. Hub, daemon to hub, then hub to daemon.
    std::string hub_frames;
    for (int seq = 1; seq <= n; ++seq) {
        NmMsg m("BENCH", nullptr);
        m.msgNmAsync(1, "to the hub");
        m.setSequence(seq);
        q.nm_out_queue.addQueue(m, q.nm_trace, "BENCH");
        hub_frames += qorntest::HubFrame::make(APPL_QUERY, EXPLORE, seq, 7, 10000, SENT,
                                               "to the hub")
                          .encode();
    }
    start = Steady::now();
    int to_hub = 0;
    std::string pending;
    const bool out_ok = turn(q, [&] {
        char buf[65536];
        ssize_t r;
        while ((r = recv(hub_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            pending.append(buf, static_cast<size_t>(r));
        while (pending.size() >= 28) {
            qorntest::HubFrame f;
            qorntest::decodeHeader(pending.data(), f);
            if (pending.size() < 28 + static_cast<size_t>(f.payload_bytes))
                break;
            pending.erase(0, 28 + static_cast<size_t>(f.payload_bytes));
            ++to_hub;
        }
        return to_hub == n;
    });
    const double to_hub_s = seconds(start, Steady::now());
    start = Steady::now();
    std::thread hub_writer([&] { qorntest::writeAll(hub_fd, hub_frames); });
    const bool in_ok = turn(q, [&] { return queued(q, q.nm_in_queue) == n; });
    const double from_hub_s = seconds(start, Steady::now());
    hub_writer.join();
    const double base_hub_s = baselineHub(hub_frames, n);

    if (!pold_ok || !base_ok || !out_ok || !in_ok || base_hub_s < 0 || pold_write_s <= 0) {
        say("teskd_poll_bench: a phase did not finish (%d %d %d %d)\n", pold_ok, base_ok, out_ok,
            in_ok);
        return 1;
    }
    say("hardware server (%d pass-through requests queued at once):\n", n);
    line("requests written", n, pold_write_s, base_write_s);
    line("answers queued for the reply thread", n, pold_total_s, base_total_s);
    say("hub (%d messages each way at once):\n", n);
    line("to the hub", n, to_hub_s, base_hub_s);
    line("from the hub", n, from_hub_s, base_hub_s);
    close(hub_fd);
    return 0;
}
