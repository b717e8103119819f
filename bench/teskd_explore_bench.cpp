// The server road's exploration at scale. In private network, host-name and
// mount namespaces (root), with a scratch installation root per run: the
// simulated hardware server with N generated servers of H HCAs and L
// partitions (N = 1, 10, 50, 200; H and L = 2 and 8), the real hub, and the
// service-processor daemon run in this process with its own threads, so its
// queues can be sampled at every pass of its poll loop. A bench client
// registered as the topology daemon sends EXPLORE to every server at once.
//
// Measured per run: the time until the last DEV_REPLY, the replies that
// came back timed out (or never came within the bound), the hardware-server
// requests per second on 8877 (the simulator's log), the peak sizes of
// nm_in_queue and pold_out_queue, and the daemon's trace bytes per explore
// (rotations included: its size is sampled every 200 us). Baseline, same run, same simulator: a direct client making the
// same pass-through exchanges (the same requests per server, each follow-up
// sent when the answer it follows arrives, every server at once). Printed:
// both times, daemon / direct, and the time per server and per HCA.
//
//   teskd_explore_bench [--quick] [--keep]
//     --quick  N = 1, 10 and 50 only
//     --keep   keep the scratch tree (traces, simulator logs) and print it
// Each run is bounded (300 s for the replies); ratios are printed, never
// checked.

#include "BenchNetns.h"
#include "BenchProgram.h"
#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

const std::string BIN = QORN_BINARY_DIR;
const int REPLY_BOUND_S = 300;
const int DEV_REPLY = 7;
const int TIMED_OUT_STATE = 10; // DEV_TIMED_OUT

using qornbench::say;

double since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

struct Shape {
    unsigned servers, hcas, lpars;
};

struct Result {
    bool ok = false;
    double daemon_s = 0, direct_s = 0;
    size_t timed_out = 0, requests = 0, direct_requests = 0;
    int peak_nm_in = 0, peak_pold_out = 0;
    long long trace_bytes = 0;
};

// The bytes written to a trace file that rotates: sampled often enough (a
// thread of its own, every 200 us), a size below the last one is a
// rotation, and the file it became held at least the last size.
class TraceMeter {
public:
    explicit TraceMeter(std::string p) : path(std::move(p)) { sample(); }
    void sample()
    {
        struct stat st {};
        const long long size = stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        if (size < last)
            rotated += last;
        last = size;
    }
    long long total() const { return rotated + last; }

private:
    std::string path;
    long long rotated = 0, last = 0;
};

// ---- The direct client ----------------------------------------------------------------

// The generated scheme (sim/pold_sim/README.md): vport, handles, DRC
// indexes and logical HCA GUIDs of server s.
uint32_t vportOf(unsigned s) { return 0x00100000u + s; }
uint32_t handleOf(unsigned s, unsigned h) { return 0x01000000u | s << 8 | h; }
uint32_t drcOf(unsigned s, unsigned h) { return 0x22000000u | s << 8 | h; }
uint64_t lhcaOf(unsigned s, unsigned h, unsigned l)
{
    return 0x0200DD0000000000ull | uint64_t(s) << 24 | uint64_t(h) << 16 | uint64_t(l) << 8;
}

// What each answer is, carried as the correlator's device id.
enum Kind { FIRST = 0, STATE = 1, HCA_LIST = 2, VPD = 3, ZALT = 4, TOPOLOGY = 5, NAME = 6 };
int tag(unsigned s, Kind k, unsigned h) { return static_cast<int>(s << 12 | unsigned(k) << 8 | h); }

// The exchanges the daemon makes for one exploration, each follow-up sent
// when the answer it follows arrives: mask, acknowledgement, name and state;
// after the state the HCA list; after it the VPD of each HCA and the
// hypervisor's HCA list; after that each HCA's topology; after each
// topology its partitions' names.
class Direct {
public:
    explicit Direct(const Shape& sh) : shape(sh) {}

    bool run(double& seconds, size_t& requests)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(POLD_CLIENTS_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        const auto t0 = Steady::now();
        for (unsigned s = 1; s <= shape.servers; ++s) {
            PoldMsg m;
            m.msgRegisterForTeskAsyncs(1, vportOf(s), tag(s, FIRST, 0));
            add(m);
            m.msgAckPendingTeskEvents(1, vportOf(s), tag(s, FIRST, 0));
            add(m);
            m.msgGetCecName(1, vportOf(s), tag(s, FIRST, 0));
            add(m);
            m.msgGetCecState(1, vportOf(s), tag(s, STATE, 0));
            add(m);
        }
        std::string in;
        size_t sent = 0;
        while (answers < outstanding_total) {
            if (since(t0) > REPLY_BOUND_S)
                break;
            pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            if (p.revents & POLLOUT) {
                const ssize_t w = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (w > 0)
                    sent += static_cast<size_t>(w);
                if (sent == out.size()) {
                    out.clear();
                    sent = 0;
                }
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[65536];
                const ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                in.append(buf, static_cast<size_t>(r));
                size_t at = 0;
                while (in.size() - at >= VOSK_HEADER_SIZE) {
                    const PoldMsg h(in.substr(at, VOSK_HEADER_SIZE));
                    const size_t total = VOSK_HEADER_SIZE + h.getPayloadBytes();
                    if (in.size() - at < total)
                        break;
                    followUp(PoldMsg(in.substr(at, total)));
                    at += total;
                }
                in.erase(0, at);
            }
        }
        seconds = since(t0);
        requests = outstanding_total;
        close(fd);
        return answers == outstanding_total;
    }

private:
    void add(const PoldMsg& m)
    {
        out += m.getPacket();
        ++outstanding_total;
    }
    void followUp(const PoldMsg& answer)
    {
        ++answers;
        const int t = answer.getCorrelatorDevId();
        if (t < 0)
            return;
        const unsigned s = static_cast<unsigned>(t) >> 12, h = t & 0xFF;
        PoldMsg m;
        switch (static_cast<Kind>((t >> 8) & 0xF)) {
        case STATE:
            m.msgGetCecHcaInfo(1, vportOf(s), tag(s, HCA_LIST, 0));
            add(m);
            break;
        case HCA_LIST:
            for (unsigned x = 1; x <= shape.hcas; ++x) {
                m.msgGetCecVpd(1, vportOf(s), tag(s, VPD, x), handleOf(s, x));
                add(m);
            }
            m.msgGetZaltHcaInfo(1, vportOf(s), tag(s, ZALT, 0), 0, 0);
            add(m);
            break;
        case ZALT:
            for (unsigned x = 1; x <= shape.hcas; ++x) {
                m.msgGetHcaTopology(1, vportOf(s), tag(s, TOPOLOGY, x), drcOf(s, x), 0);
                add(m);
            }
            break;
        case TOPOLOGY:
            for (unsigned l = 1; l <= shape.lpars; ++l) {
                m.msgGetLparName(1, vportOf(s), tag(s, NAME, h), static_cast<unsigned short>(l), lhcaOf(s, h, l));
                add(m);
            }
            break;
        default:
            break;
        }
    }

    Shape shape;
    std::string out;
    size_t outstanding_total = 0, answers = 0;
};

// ---- Through the daemons --------------------------------------------------------------

// The record file's frame lines past offset: the DEV_REPLYs and how many of
// them came timed out.
void countReplies(const std::string& path, long long& offset, std::string& partial, size_t& replies,
                  size_t& timed_out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[1 << 16];
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, offset)) > 0) {
        offset += n;
        partial.append(buf, static_cast<size_t>(n));
        size_t start = 0, nl;
        while ((nl = partial.find('\n', start)) != std::string::npos) {
            // Only the head of a line matters (the payload hex follows).
            const std::string head = partial.substr(start, std::min<size_t>(nl - start, 160));
            if (head.compare(0, 6, "FRAME ") == 0 && head.find(" cmd=" + std::to_string(DEV_REPLY) + " ") != std::string::npos) {
                ++replies;
                if (head.find(" state=" + std::to_string(TIMED_OUT_STATE) + " ") != std::string::npos)
                    ++timed_out;
            }
            start = nl + 1;
        }
        partial.erase(0, start);
    }
    close(fd);
}

bool throughDaemons(const std::string& dir, const Shape& sh, qorntest::SimProcess& sim, Result& r)
{
    qorntest::HubProcess hub;
    if (!hub.start(BIN, dir) || !hub.waitTrace("QORND_STATE_POLD_STEADY", 30000)) {
        say("  the hub did not come to its steady state\n");
        return false;
    }
    NmTrace bench_trace(dir + "/bench.trace");
    Qornteskd q;
    if (q.registerQorn() != 0 || q.registerPold() != 0 || !QornteskdTestAccess::startWorker(q, c_processNmThr) ||
        !QornteskdTestAccess::startWorker(q, c_processPoldThr)) {
        say("  the service-processor daemon did not register\n");
        return false;
    }
    // As the daemon's start-up does: the workers wait on the in-queues.
    q.nm_in_queue.signalQueue();
    q.pold_in_queue.signalQueue();
    QornteskdTestAccess::startPolling(q);
    const std::string trace_path = dir + "/var/ufra/qorn/NmTrace.Teskd";
    // Its server map: one line per generated server's vport.
    std::map<uint32_t, int> dev_of;
    static const std::regex map_line("Device ID ([0-9]+) now points to vport (0x[0-9a-fA-F]+)\\.");
    auto t0 = Steady::now();
    while (dev_of.size() < sh.servers && since(t0) < 60) {
        for (int i = 0; i < 20; ++i)
            if (QornteskdTestAccess::pollPass(q) < 0)
                return false;
        const std::string text = qorntest::readWholeFile(trace_path);
        for (std::sregex_iterator it(text.begin(), text.end(), map_line), end; it != end; ++it)
            dev_of[static_cast<uint32_t>(std::stoul((*it)[2].str(), nullptr, 16))] = std::stoi((*it)[1].str());
    }
    if (dev_of.size() < sh.servers) {
        say("  the daemon's map holds %zu of %u servers\n", dev_of.size(), sh.servers);
        return false;
    }
    qorntest::FakePlugin client;
    const std::string record = dir + "/topo.rec";
    if (!client.start(BIN, {"--type", "QORN_TOPO"}, record)) {
        say("  the bench client did not register: %s\n", client.firstAnswer().c_str());
        return false;
    }
    long long offset = 0;
    std::string partial;
    size_t replies = 0;
    countReplies(record, offset, partial, replies, r.timed_out);
    replies = 0;
    r.timed_out = 0;
    const size_t requests_before = sim.logLines("RECV ").size();
    TraceMeter meter(trace_path);
    const long long trace_before = meter.total();
    std::atomic<bool> metering{true};
    std::thread sampler([&] {
        while (metering) {
            meter.sample();
            usleep(200);
        }
    });

    t0 = Steady::now();
    for (unsigned s = 1; s <= sh.servers; ++s)
        client.cmd("send cmd=APPL_QUERY scmd=EXPLORE dest=" + std::to_string(dev_of[vportOf(s)]) + " via=send");
    auto checked = Steady::now();
    while (replies < sh.servers && since(t0) < REPLY_BOUND_S) {
        if (QornteskdTestAccess::pollPass(q) < 0)
            break;
        r.peak_nm_in = std::max(r.peak_nm_in, q.nm_in_queue.sizeQueue(bench_trace, "BENCH"));
        r.peak_pold_out = std::max(r.peak_pold_out, q.pold_out_queue.sizeQueue(bench_trace, "BENCH"));
        if (since(checked) > 0.005) {
            countReplies(record, offset, partial, replies, r.timed_out);
            checked = Steady::now();
        }
    }
    r.daemon_s = since(t0);
    r.timed_out += sh.servers - std::min<size_t>(replies, sh.servers);
    r.requests = sim.logLines("RECV ").size() - requests_before;
    metering = false;
    sampler.join();
    meter.sample();
    r.trace_bytes = meter.total() - trace_before;
    client.cmd("quit", 2000);
    return replies >= sh.servers;
}

Result runShape(const std::string& root, const Shape& sh, int index)
{
    Result r;
    const std::string dir = root + "/run" + std::to_string(index);
    for (const char* d : {"", "/var", "/var/ufra", "/var/ufra/qorn", "/var/ufra/log", "/opt", "/opt/ufra",
                          "/opt/ufra/data", "/opt/ufra/data/qorn"})
        mkdir((dir + d).c_str(), 0755);
    setenv("UFRA_ROOT", dir.c_str(), 1);
    const std::string fabric = dir + "/empty.fabric";
    if (!qorntest::writeFile(fabric, "# Only generated servers.\n") ||
        !qorntest::writeFile(dir + "/opt/ufra/data/qorn/ElaCecEvents",
                             qorntest::readWholeFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents")))
        return r;
    qorntest::SimProcess sim;
    if (!sim.start(BIN, dir, fabric,
                   {"--generate-sps", std::to_string(sh.servers), "--generate-hcas", std::to_string(sh.hcas),
                    "--generate-lpars", std::to_string(sh.lpars)})) {
        say("  the simulator did not start\n");
        return r;
    }
    const bool daemon_ok = throughDaemons(dir, sh, sim, r);
    Direct direct(sh);
    const bool direct_ok = direct.run(r.direct_s, r.direct_requests);
    if (!direct_ok)
        say("  the direct client's exchanges did not all come back\n");
    r.ok = daemon_ok && direct_ok;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: teskd_explore_bench [--quick] [--keep]\n\n"
                    "In private network, host-name and mount namespaces (root): EXPLORE of every generated\n"
                    "server at once through the hub and the service-processor daemon (in this process), for\n"
                    "N = 1, 10, 50, 200 servers of H = 2 and 8 HCAs and L = 2 and 8 partitions, beside a direct\n"
                    "client making the same exchanges with the simulated hardware server.\n"
                    "  --quick  N = 1, 10 and 50 only\n"
                    "  --keep   keep the scratch tree and print its path\n");
        return 0;
    }
    bool quick = false, keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else {
            std::fprintf(stderr, "teskd_explore_bench: bad argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    if (!qornbench::enterNetns() ||
        !qorntest::enterHostIdentity("qorn-bench", "127.0.0.1 localhost\n127.0.0.1 qorn-bench\n")) {
        std::fprintf(stderr, "teskd_explore_bench: needs private network, host-name and mount namespaces "
                             "(run as root)\n");
        return 1;
    }
    qornbench::ScratchDir scratch("/tmp/qorn-teskd-explore-bench-XXXXXX");
    if (!scratch.ok())
        return 1;
    // The message library writes a line per queue operation on standard output.
    qornbench::QuietStdout quiet;
    if (!quiet.ok())
        return 1;
    qornbench::report_stream = &quiet.report();
    if (keep) {
        scratch.keep();
        say("teskd_explore_bench: scratch tree %s\n", scratch.path().c_str());
    }
    say("EXPLORE of every server at once: through the hub and the service-processor daemon beside a direct "
        "client\n");
    say("%5s %3s %3s %10s %10s %7s %9s %9s %8s %10s %6s %8s %12s\n", "N", "H", "L", "daemon ms", "direct ms",
        "ratio", "ms/server", "ms/HCA", "timedout", "req/s", "nm_in", "pold_out", "trace B/exp");
    bool all_ok = true;
    int index = 0;
    for (unsigned n : {1u, 10u, 50u, 200u}) {
        if (quick && n == 200)
            continue;
        for (unsigned h : {2u, 8u})
            for (unsigned l : {2u, 8u}) {
                const Shape sh{n, h, l};
                const Result r = runShape(scratch.path(), sh, ++index);
                if (!r.ok) {
                    say("%5u %3u %3u   (failed; see above)\n", n, h, l);
                    all_ok = false;
                    continue;
                }
                say("%5u %3u %3u %10.1f %10.1f %7.2f %9.2f %9.3f %8zu %10.0f %6d %8d %12lld\n", n, h, l,
                    r.daemon_s * 1e3, r.direct_s * 1e3, r.daemon_s / r.direct_s, r.daemon_s * 1e3 / n,
                    r.daemon_s * 1e3 / (n * h), r.timed_out, r.requests / r.daemon_s, r.peak_nm_in, r.peak_pold_out,
                    r.trace_bytes / n);
                if (r.requests != r.direct_requests)
                    say("      (the daemon made %zu hardware-server requests, the direct client %zu)\n", r.requests,
                        r.direct_requests);
            }
    }
    return all_ok ? 0 : 1;
}
