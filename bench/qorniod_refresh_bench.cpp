// Benchmark of the I/O daemon's refresh notices to its graphical clients, in
// private network, host-name and mount namespaces (needs root):
//
//   build/bench/qorniod_refresh_bench [--quick] [--keep]
//
// The real build/qorniod/qorniod, registered with a stand-in hub in this
// process that writes notices on its link, and graphical clients in this
// process on port 9295, read by one thread.
//
// 1. Fan-out. The time from the hub's write of one REFRESH_TOPO to the line
//    at the last topology client, with 1 client and with 50, and their
//    ratio. Each sample waits for the daemon's window to end first, so the
//    notice goes out at once.
// 2. Storm. 10,000 REFRESH_TOPO, REFRESH_MNG and REFRESH_EVENT notices in
//    turn over 10 s (--quick: 3,000 over 3 s) to 50 clients of each kind:
//    the lines each client received and the ratio of notices in to lines out
//    per kind (the coalescing gain), the hub-message worker's CPU time, and
//    the largest nm_in_queue depth the worker saw (from its trace).
// 3. Stuck client. A daemon object in this process (the same code, its loop
//    on a thread of its own, its hub link a loopback pair), three topology
//    clients of which the second stops reading, lines written to them as the
//    hub-message worker writes them until one waits on the stuck client: the
//    time from the start of that line to the last line at the other
//    clients, and the longest wait of the registrations made meanwhile
//    (one every half second), as multiples of the 10 s bound. (Coalesced,
//    the real daemon writes too few lines to fill a client's buffers within
//    a benchmark's time.)
//
// The scratch tree under /tmp holds the daemon's trace; it is removed at the
// end unless --keep is given (its path is then printed).

#include "BenchIod.h"
#include "BenchNetns.h"
#include "BenchProgram.h"
#include "QorniodTestAccess.h"

#include "NmMsgEnums.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef QORN_BINARY_DIR
#define QORN_BINARY_DIR "."
#endif

namespace {

using A = QorniodTestAccess;
using Clock = std::chrono::steady_clock;

const int HUB_ID = 1;
const int TOPO_SOURCE = 2; // the notices' source id, as from the topology daemon
int out_fd = 1;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- Graphical clients ------------------------------------------------------------

struct Client {
    int fd = -1;
    int kind = 0; // 0 topology, 1 management, 2 event log
    long lines = 0;
    Clock::time_point last{};
    std::string pending;
    bool reading = true;
};

const char* const WORDS[3] = {"REGISTER_TOPOLOGY", "REGISTER_MANAGEMENT", "REGISTER_EVENT_LOG"};

// Every client, read by one thread; lines counted with their arrival.
class Clients {
public:
    ~Clients()
    {
        stop();
        for (auto& c : all)
            if (c.fd >= 0)
                close(c.fd);
    }

    // Connects and registers one client; false unless it was answered "ok 1".
    bool add(int kind, bool reads = true)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9295);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string line = std::string(WORDS[kind]) + std::string(1, '\0');
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            !qornbench::writeAll(fd, line.data(), line.size())) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        char ok[5];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 15000) <= 0 || !qornbench::readExact(fd, ok, sizeof ok) ||
            std::memcmp(ok, "ok 1\0", 5) != 0) {
            close(fd);
            return false;
        }
        std::lock_guard<std::mutex> g(m);
        Client c;
        c.fd = fd;
        c.kind = kind;
        c.reading = reads;
        all.push_back(c);
        return true;
    }

    void start()
    {
        running = true;
        reader = std::thread([this] { readLoop(); });
    }
    void stop()
    {
        running = false;
        if (reader.joinable())
            reader.join();
    }

    // The latest arrival over the reading clients of kind once each has more
    // lines than in before (or than n, for those not in it) by the deadline.
    bool lastArrival(int kind, const std::vector<Client>& before, long n,
                     Clock::time_point deadline, Clock::time_point& at)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m);
                bool all_there = true;
                at = Clock::time_point{};
                for (size_t i = 0; i < all.size(); ++i) {
                    const Client& c = all[i];
                    if (c.kind != kind || !c.reading)
                        continue;
                    all_there = all_there && c.lines > (i < before.size() ? before[i].lines : n);
                    at = std::max(at, c.last);
                }
                if (all_there)
                    return true;
            }
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<Client> snapshot()
    {
        std::lock_guard<std::mutex> g(m);
        return all;
    }

private:
    void readLoop()
    {
        std::vector<pollfd> fds;
        while (running.load()) {
            {
                std::lock_guard<std::mutex> g(m);
                fds.clear();
                for (const auto& c : all)
                    fds.push_back(pollfd{c.reading ? c.fd : -1, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            const auto now = Clock::now();
            std::lock_guard<std::mutex> g(m);
            for (size_t i = 0; i < fds.size() && i < all.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buf[8192];
                const ssize_t n = recv(all[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                for (ssize_t k = 0; k < n; ++k) {
                    if (buf[k] == '\0') {
                        ++all[i].lines;
                        all[i].last = now;
                    }
                }
                if (n == 0)
                    all[i].reading = false;
            }
        }
    }

    std::mutex m;
    std::vector<Client> all;
    std::thread reader;
    std::atomic<bool> running{false};
};

// ---- The daemon's trace -------------------------------------------------------------

long numberAfter(const std::string& text, const std::string& key, size_t from = 0)
{
    const size_t at = text.find(key, from);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

long largestAfter(const std::string& text, const std::string& key)
{
    long best = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        best = std::max(best, std::atol(text.c_str() + at + key.size()));
    return best;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits until the trace holds `what` more often than `before` times.
bool waitTrace(const std::string& path, const std::string& what, size_t before, int seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (count(qornbench::readFile(path), what) > before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

const char* const LEAVING = "QorniodQorndThr: Leaving wait_to_refresh_mode.";

// ---- 1 and 2. The real daemon ---------------------------------------------------------

struct RealDaemon {
    std::string root;
    std::string trace;
    int listen_fd = -1;
    int hub = -1;
    pid_t pid = -1;
    int seq = 100000;

    bool start()
    {
        trace = root + "/var/ufra/qorn/NmTrace.Iod";
        listen_fd = qornbench::listenHubPort();
        if (listen_fd < 0)
            return false;
        pid = qornbench::spawn({std::string(QORN_BINARY_DIR) + "/qorniod/qorniod"}, root,
                               root + "/qorniod.out");
        hub = qornbench::acceptPlugin(listen_fd, HUB_ID);
        return hub >= 0 && waitTrace(trace, "Qorniod::main: start poll on listen_fd", 0, 30);
    }
    ~RealDaemon()
    {
        qornbench::stop(pid);
        if (hub >= 0)
            close(hub);
        if (listen_fd >= 0)
            close(listen_fd);
    }
    bool notice(eNmMsgSubCommand kind)
    {
        const std::string f = qornbench::hubFrame(NM_ASYNC, kind, ++seq, TOPO_SOURCE, HUB_ID, "");
        return qornbench::writeAll(hub, f.data(), f.size());
    }
    // The hub-message worker's thread, from its first trace line.
    pid_t workerTid()
    {
        return static_cast<pid_t>(numberAfter(
            qornbench::readFile(trace), "Qorniod::process_qornd_thr: run forever new thread pid="));
    }
};

// One notice with the mode off: seconds from the write to the last line at
// the topology clients, or -1.
double fanOutSample(RealDaemon& d, Clients& cl)
{
    const size_t left = count(qornbench::readFile(d.trace), LEAVING);
    const auto before = cl.snapshot();
    const auto t0 = Clock::now();
    if (!d.notice(REFRESH_TOPO))
        return -1;
    Clock::time_point at;
    if (!cl.lastArrival(0, before, 0, t0 + std::chrono::seconds(10), at))
        return -1;
    const double took = std::chrono::duration<double>(at - t0).count();
    // The window that notice opened ends before the next sample.
    waitTrace(d.trace, LEAVING, left, 40);
    return took;
}

void realDaemon(const std::string& root, bool quick)
{
    RealDaemon d;
    d.root = root;
    if (!d.start()) {
        dprintf(out_fd, "the daemon did not start (trace %s)\n", d.trace.c_str());
        return;
    }
    // Read now: the trace file rotates during the storm.
    const pid_t worker = d.workerTid();
    Clients cl;
    if (!cl.add(0)) {
        dprintf(out_fd, "a client could not register\n");
        return;
    }
    cl.start();

    // ---- Fan-out
    const double one = fanOutSample(d, cl);
    for (int i = 1; i < 50; ++i)
        cl.add(0);
    for (int k = 1; k < 3; ++k)
        for (int i = 0; i < 50; ++i)
            cl.add(k);
    const double fifty = fanOutSample(d, cl);
    dprintf(out_fd, "fan-out: hub write to the last topology client's line\n");
    dprintf(out_fd, "  1 client %.3f ms, 50 clients %.3f ms, ratio %.2f\n", one * 1e3, fifty * 1e3,
            one > 0 ? fifty / one : 0.0);

    // ---- Storm
    const int notices = quick ? 3000 : 10000;
    const double span = quick ? 3.0 : 10.0;
    const auto before = cl.snapshot();
    const size_t left = count(qornbench::readFile(d.trace), LEAVING);
    const double cpu0 = qornbench::cpuMicros(d.pid, worker);
    const eNmMsgSubCommand kinds[3] = {REFRESH_TOPO, REFRESH_MNG, REFRESH_EVENT};
    const auto t0 = Clock::now();
    for (int i = 0; i < notices; ++i) {
        const auto due = t0 + std::chrono::duration<double>(span * i / notices);
        std::this_thread::sleep_until(due);
        d.notice(kinds[i % 3]);
    }
    // The held notices go out when the windows end.
    waitTrace(d.trace, LEAVING, left, 60);
    const double cpu = qornbench::cpuMicros(d.pid, worker) - cpu0;
    const auto after = cl.snapshot();
    cl.stop();

    dprintf(out_fd, "storm: %d notices over %.0f s to 50 clients of each kind\n", notices, span);
    const char* const names[3] = {"topology", "management", "event log"};
    long out_total = 0;
    for (int k = 0; k < 3; ++k) {
        long lo = -1, hi = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            if (after[i].kind != k)
                continue;
            const long got = after[i].lines - (i < before.size() ? before[i].lines : 0);
            lo = lo < 0 ? got : std::min(lo, got);
            hi = std::max(hi, got);
            out_total += got;
        }
        const int in = notices / 3 + (k < notices % 3 ? 1 : 0);
        dprintf(out_fd, "  %-10s %5d notices in, %ld to %ld lines per client, gain %.0f\n",
                names[k], in, lo, hi, lo > 0 ? static_cast<double>(in) / lo : 0.0);
    }
    dprintf(out_fd, "  all        %5d notices in, %ld lines out to 150 clients\n", notices, out_total);
    // The depth the worker saw at its passes, over the trace and its saved files.
    long depth = 0;
    for (const char* suffix : {"", ".1", ".2", ".3", ".4"}) {
        const std::string text = qornbench::readFile(d.trace + suffix);
        depth = std::max({depth, largestAfter(text, "num_reqs="), largestAfter(text, " of nm_in_queue=")});
    }
    dprintf(out_fd, "  hub-message worker CPU %.1f ms; largest nm_in_queue depth %ld\n", cpu / 1e3,
            depth);
}

// ---- 3. A stuck client ---------------------------------------------------------------


void stuckClient()
{
    Qorniod d;
    int mine = -1, hub = -1;
    if (!qornbench::loopbackPair(mine, hub) || d.listenClients() != 0) {
        dprintf(out_fd, "stuck client: no sockets\n");
        return;
    }
    A::qorndFd(d) = mine;
    A::setSourceId(d, HUB_ID);
    A::closeGateAsInit(d);
    A::startLoop(d);
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load() && A::pollOnce(d) == 0) {
        }
    });

    Clients cl;
    const bool registered = cl.add(0) && cl.add(0, false) && cl.add(0);
    const auto fds = A::clients(d)[IoClient::TYPE_TOPOLOGY];
    if (!registered || fds.size() != 3) {
        stop = true;
        loop.join();
        dprintf(out_fd, "stuck client: the clients could not register\n");
        return;
    }
    cl.start();
    // A registration every half second meanwhile; the longest wait counts.
    std::atomic<bool> filling{true};
    std::atomic<double> reg_wait{0};
    std::thread registrar([&] {
        while (filling.load()) {
            Clients late;
            const auto r0 = Clock::now();
            if (late.add(1))
                reg_wait = std::max(reg_wait.load(), secondsSince(r0));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // Lines until one waits on the stuck client about the bound.
    double latency = -1;
    for (int seq = 1; seq < 1000000 && latency < 0; ++seq) {
        const auto t0 = Clock::now();
        A::multicast(d, REFRESH_TOPO, seq, 0, "");
        if (secondsSince(t0) < 5.0)
            continue;
        Clock::time_point at;
        if (cl.lastArrival(0, {}, seq - 1, Clock::now() + std::chrono::seconds(30), at))
            latency = std::chrono::duration<double>(at - t0).count();
        break;
    }
    // Registrations that began during the wait end after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    filling = false;
    registrar.join();
    cl.stop();
    stop = true;
    loop.join();
    close(hub);
    dprintf(out_fd, "stuck client: 3 topology clients, the second takes nothing\n");
    if (latency < 0) {
        dprintf(out_fd, "  no line waited on the stuck client\n");
        return;
    }
    dprintf(out_fd, "  the others' line %.2f s after the worker began the line (%.2f x the 10 s bound)\n",
            latency, latency / 10.0);
    dprintf(out_fd, "  registrations meanwhile waited up to %.2f s (%.2f x the bound)\n",
            reg_wait.load(), reg_wait.load() / 10.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: qorniod_refresh_bench [--quick] [--keep]\n\n"
                    "The I/O daemon's refresh notices to its graphical clients: the fan-out time to\n"
                    "50 clients beside one, a storm of notices to 150 clients with the coalescing\n"
                    "gain, the worker's CPU time and the largest queue depth, and what a client that\n"
                    "stops reading costs the others. Runs in private namespaces (root).\n\n"
                    "  --quick  a 3 s storm of 3,000 notices instead of 10 s and 10,000\n"
                    "  --keep   keep the scratch tree (the daemon's traces) and print its path\n");
        return 0;
    }
    bool quick = false;
    bool keep = false;
    qornbench::ScratchDir dir;
    const int rc = qornbench::startIodBench(argc, argv, "qorniod_refresh_bench",
                                            "/tmp/qorn-bench-iodref-XXXXXX", quick, keep, dir);
    if (rc >= 0)
        return rc;
    const std::string root = dir.path();
    signal(SIGPIPE, SIG_IGN);

    qornbench::QuietStdout quiet;
    out_fd = quiet.fd();
    realDaemon(root, quick);
    // The real daemon's port is free again once its connections are gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stuckClient();
    if (keep) {
        dprintf(out_fd, "scratch tree kept: %s\n", root.c_str());
        dir.keep();
    }
    return 0;
}
