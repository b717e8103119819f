// Benchmark of the road of a hardware-server notice: from the simulator's
// control socket through the real service-processor daemon and the real hub
// to a client registered as the topology daemon, in private namespaces of
// its own (needs root):
//
//   build/bench/teskd_event_bench [--quick] [--help]
//
// For 10 and 100 generated servers (4 HCAs, 8 partitions each), 100 and 1000
// notices (server state, partition and HCA changes mixed) are sent in waves
// of one notice per server; each wave waits (at most 20 s) for its events.
// Printed: notice-to-event latency p50 and p99, events lost or timed out,
// hardware-server requests per notice and daemon trace bytes per event,
// beside a baseline measured in the same run on the same notices: the time
// they take to reach a plain client of the simulator registered with the
// notice mask 0x00100000. Then the ratio of the p50 latencies. --quick runs
// the smaller case only. --phases also splits, after each case, each
// event's latency by the simulator's time-stamped log of the requests the
// daemon sent for it and of their answers: the bursts of requests (one per
// pass of the daemon's reply thread), the waits between an answer and the
// next burst, and the last answer to the event reaching the client.

#include "HubRig.h"
#include "ScratchRoot.h"

#include "BenchNetns.h"
#include "BenchRatio.h"

#include "PoldMsg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
const int DEV_ASYNC_CMD = 9;
const uint32_t GEN_VPORT = 0x00100000;
const int WAVE_BOUND_MS = 20000;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Milliseconds since local midnight: the clock of the simulator's log.
double timeOfDayMs()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const time_t t = tv.tv_sec;
    tm lt{};
    ::localtime_r(&t, &lt);
    return ((lt.tm_hour * 60.0 + lt.tm_min) * 60.0 + lt.tm_sec) * 1000.0 + tv.tv_usec / 1000.0;
}

using qornbench::percentile;

// New FRAME lines of the plug-in's record file since the last call.
class RecordTail {
public:
    explicit RecordTail(std::string p) : path(std::move(p)) {}
    struct Frame {
        int cmd = 0, src = 0, seq = 0;
        size_t len = 0;
    };
    std::vector<Frame> poll()
    {
        std::vector<Frame> out;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return out;
        char buf[1 << 16];
        ssize_t n;
        while ((n = ::pread(fd, buf, sizeof buf, offset)) > 0) {
            offset += n;
            partial.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        size_t start = 0, nl;
        while ((nl = partial.find('\n', start)) != std::string::npos) {
            Frame f;
            long long idx = 0;
            int scmd = 0, dest = 0, state = 0;
            if (std::sscanf(partial.c_str() + start,
                            "FRAME n=%lld cmd=%d scmd=%d seq=%d src=%d dest=%d state=%d len=%zu", &idx,
                            &f.cmd, &scmd, &f.seq, &f.src, &dest, &state, &f.len) == 8)
                out.push_back(f);
            start = nl + 1;
        }
        partial.erase(0, start);
        return out;
    }

private:
    std::string path;
    off_t offset = 0;
    std::string partial;
};

// A plain client of the simulator registered for the notices: the vports of
// the notices it has read since the last call.
class PlainClient {
public:
    bool connect(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        PoldMsg reg;
        reg.msgRegister(fd, false); // the service-processor daemon's mask
        const std::string pkt = reg.getPacket();
        if (::write(fd, pkt.data(), pkt.size()) != static_cast<ssize_t>(pkt.size()))
            return false;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        // Its registration answer.
        const auto until = Steady::now() + std::chrono::seconds(5);
        while (Steady::now() < until) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            for (const Frame& f : read())
                if (f.major == 0x20)
                    return true;
        }
        return false;
    }
    struct Frame {
        unsigned major;
        uint32_t vport;
    };
    std::vector<Frame> read()
    {
        std::vector<Frame> out;
        char buf[1 << 16];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            in.append(buf, static_cast<size_t>(n));
        while (in.size() >= 30) {
            const size_t len = static_cast<unsigned char>(in[6]) |
                               (static_cast<unsigned char>(in[7]) << 8);
            if (in.size() < 30 + len)
                break;
            uint32_t vport = 0;
            std::memcpy(&vport, in.data() + 8, 4);
            out.push_back({static_cast<unsigned char>(in[4]), vport});
            in.erase(0, 30 + len);
        }
        return out;
    }
    ~PlainClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;

private:
    std::string in;
};

// One data event as the bench saw it: the notice's kind (0 server state,
// 1 partition, 2 HCA), the event's sequence, and when the notice was sent
// and the event came (milliseconds since local midnight).
struct Tracked {
    int kind = 0, seq = 0;
    double sent_tod = 0, got_tod = 0;
};

struct Result {
    std::vector<double> event_ms, base_ms;
    std::vector<Tracked> tracked;
    std::vector<std::string> sim_log;
    int lost = 0, timed_out = 0, empty_events = 0, notices = 0;
    long requests = 0;
    long long trace_bytes = 0;
    int data_events = 0;
};

long fileSizeOf(const std::string& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

bool runCase(int servers, int notices, Result& r, std::string& why)
{
    const std::string bin = QORN_BINARY_DIR;
    qorntest::ScratchRoot root;
    qorntest::writeFile(root.at("/opt/ufra/data/qorn/ElaCecEvents"),
                        qorntest::readFile(std::string(QORN_SOURCE_DIR) +
                                           "/qornteskd/data/ElaCecEvents"));
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::TeskdProcess teskd;
    qorntest::FakePlugin topo;
    const std::string fabric = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
    if (!sim.start(bin, root.path(), fabric,
                   {"--generate-sps", std::to_string(servers), "--generate-hcas", "4",
                    "--generate-lpars", "8"})) {
        why = "simulator";
        return false;
    }
    char last[80];
    std::snprintf(last, sizeof last, "now points to vport %#010x.", GEN_VPORT + servers);
    if (!hub.start(bin, root.path()) || !hub.waitTrace("QORND_STATE_POLD_STEADY", 20000) ||
        !teskd.start(bin, root.path()) ||
        !teskd.waitTrace("Successfully registered with Hardware Server.", 20000) ||
        !teskd.waitTrace(last, 30000) ||
        !topo.start(bin, {"--type", "7"}, root.path() + "/topo.rec")) {
        why = "daemons";
        return false;
    }
    PlainClient plain;
    // The message library echoes the register request on standard output.
    std::fflush(stdout);
    const int saved_out = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null_fd, 1);
    const bool connected = plain.connect(8877);
    std::fflush(stdout);
    ::dup2(saved_out, 1);
    ::close(saved_out);
    ::close(null_fd);
    if (!connected) {
        why = "plain client";
        return false;
    }
    // Server i's device id, from the daemon's map lines.
    std::map<int, int> server_of_dev;
    {
        const std::string t = teskd.trace();
        for (int i = 1; i <= servers; ++i) {
            char key[64];
            std::snprintf(key, sizeof key, " now points to vport %#010x.", GEN_VPORT + i);
            const size_t at = t.rfind(key);
            const size_t id = at == std::string::npos ? at : t.rfind("Device ID ", at);
            if (id == std::string::npos) {
                why = "no device for a generated server";
                return false;
            }
            server_of_dev[std::atoi(t.c_str() + id + 10)] = i;
        }
    }

    RecordTail tail(topo.recordPath());
    (void)tail.poll();
    (void)plain.read();
    const std::string trace_path = teskd.tracePath();
    long trace_size = fileSizeOf(trace_path);
    const size_t recv_before = sim.logLines("RECV ").size();

    const int waves = notices / servers;
    for (int w = 0; w < waves; ++w) {
        std::vector<Steady::time_point> sent(servers + 1);
        std::vector<double> sent_tod(servers + 1, 0.0);
        std::vector<int> kind_of(servers + 1, 0);
        std::vector<bool> got(servers + 1, false), base(servers + 1, false);
        int empties = 0;
        int data = 0, baseline = 0;
        auto collect = [&]() {
            const auto now = Steady::now();
            for (const PlainClient::Frame& f : plain.read()) {
                const int i = static_cast<int>(f.vport - GEN_VPORT);
                if (f.major == 0xA0 && i >= 1 && i <= servers && !base[i]) {
                    base[i] = true;
                    ++baseline;
                    r.base_ms.push_back(ms(now - sent[i]));
                }
            }
            for (const RecordTail::Frame& f : tail.poll()) {
                if (f.cmd != DEV_ASYNC_CMD)
                    continue;
                if (f.len == 0) {
                    ++empties;
                    continue;
                }
                const auto it = server_of_dev.find(f.src);
                if (it == server_of_dev.end() || got[it->second])
                    continue;
                got[it->second] = true;
                ++data;
                const double l = ms(now - sent[it->second]);
                r.event_ms.push_back(l);
                r.tracked.push_back(
                    {kind_of[it->second], f.seq, sent_tod[it->second], timeOfDayMs()});
                if (l >= 60000)
                    ++r.timed_out;
            }
            const long size = fileSizeOf(trace_path);
            r.trace_bytes += size >= trace_size ? size - trace_size : size; // a rotation
            trace_size = size;
        };
        for (int i = 1; i <= servers; ++i) {
            char vport[16], drc[16];
            std::snprintf(vport, sizeof vport, "%#010x", GEN_VPORT + i);
            std::snprintf(drc, sizeof drc, "%#010x", 0x22000000u + i * 0x100u + 1u + (w % 4));
            const int kind = (i + w) % 3;
            const std::string cmd =
                kind == 0 ? std::string("notify vport=") + vport + " cec-change mask=0x20000000"
                : kind == 1 ? std::string("notify vport=") + vport + " lpar-change ids=" +
                                  std::to_string(1 + w % 8)
                            : std::string("notify vport=") + vport + " hca-change topo=" + drc;
            kind_of[i] = kind;
            sent_tod[i] = timeOfDayMs();
            sent[i] = Steady::now();
            if (sim.control(cmd) != "ok sent=2") {
                why = "notice not sent: " + cmd;
                return false;
            }
            ++r.notices;
            // Read while sending: a notice is timed when it comes, not when
            // the wave has gone out.
            collect();
        }
        const auto until = Steady::now() + std::chrono::milliseconds(WAVE_BOUND_MS);
        while ((data < servers || empties < servers || baseline < servers) && Steady::now() < until) {
            pollfd p{plain.fd, POLLIN, 0};
            ::poll(&p, 1, 1);
            collect();
        }
        r.lost += servers - data;
        r.data_events += data;
        r.empty_events += empties;
    }
    size_t requests = 0;
    const std::vector<std::string> recv = sim.logLines("RECV ");
    for (size_t k = recv_before; k < recv.size(); ++k)
        if (recv[k].find("mjr=0x50") != std::string::npos)
            ++requests;
    r.requests = static_cast<long>(requests);
    r.sim_log = sim.logLines("");
    return true;
}

// A simulator log line's fields: its keyword, the number after " key=" and
// its time stamp (milliseconds since local midnight).
bool logField(const std::string& line, const char* key, long long& out)
{
    const std::string k = std::string(" ") + key + "=";
    const size_t at = line.find(k);
    if (at == std::string::npos)
        return false;
    out = std::strtoll(line.c_str() + at + k.size(), nullptr, 0);
    return true;
}

bool logTime(const std::string& line, double& out)
{
    const size_t at = line.rfind(" at=");
    int h = 0, m = 0;
    double sec = 0;
    if (at == std::string::npos || std::sscanf(line.c_str() + at + 4, "%d:%d:%lf", &h, &m, &sec) != 3)
        return false;
    out = ((h * 60.0 + m) * 60.0 + sec) * 1000.0;
    return true;
}

// Where each event's latency goes, from the simulator's log of the
// pass-through requests the daemon sent under the event's sequence and of
// their answers. Requests less than BURST_GAP_MS apart are one burst (what
// one pass of the reply thread sends).
void printPhases(const Result& r)
{
    const double BURST_GAP_MS = 20.0;
    struct Stamp {
        double t;
        bool request;
    };
    std::map<int, std::vector<Stamp>> by_seq;
    for (const std::string& l : r.sim_log) {
        const bool recv = l.compare(0, 5, "RECV ") == 0, send = l.compare(0, 5, "SEND ") == 0;
        long long mjr = 0, seq = 0, dev = -1;
        double t = 0;
        if ((!recv && !send) || !logField(l, "mjr", mjr) || mjr != 0x50 || !logField(l, "seq", seq) ||
            !logField(l, "dev", dev) || dev != 0 || !logTime(l, t))
            continue;
        by_seq[static_cast<int>(seq)].push_back({t, recv});
    }
    const char* names[3] = {"server state", "partition", "HCA"};
    std::printf("\nphases (ms, p50/p99 over the events of each kind; a burst is one pass's requests):\n");
    std::printf("%-13s %6s | %17s | %7s | %17s | %17s | %17s\n", "notice", "events", "latency",
                "bursts", "notice->1st req", "answers wait", "last ans->client");
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<double> lat, bursts, first, waits, tail;
        for (const Tracked& e : r.tracked) {
            if (e.kind != kind)
                continue;
            std::vector<Stamp> st = by_seq[e.seq];
            std::sort(st.begin(), st.end(), [](const Stamp& a, const Stamp& b) { return a.t < b.t; });
            double last_req = -1, last_answer = -1, wait = 0;
            int n_bursts = 0;
            double first_req = -1;
            for (const Stamp& x : st) {
                if (x.t > e.got_tod)
                    break;
                if (x.request) {
                    if (last_req < 0 || x.t - last_req > BURST_GAP_MS) {
                        ++n_bursts;
                        if (first_req < 0)
                            first_req = x.t;
                        else if (last_answer >= 0)
                            wait += x.t - last_answer; // answers waiting for a pass
                    }
                    last_req = x.t;
                } else {
                    last_answer = x.t;
                }
            }
            lat.push_back(e.got_tod - e.sent_tod);
            bursts.push_back(n_bursts);
            if (first_req >= 0)
                first.push_back(first_req - e.sent_tod);
            waits.push_back(wait);
            if (last_answer >= 0)
                tail.push_back(e.got_tod - last_answer);
        }
        std::printf("%-13s %6zu | %8.2f %8.2f | %7.1f | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f\n",
                    names[kind], lat.size(), percentile(lat, 0.5), percentile(lat, 0.99),
                    percentile(bursts, 0.5), percentile(first, 0.5), percentile(first, 0.99),
                    percentile(waits, 0.5), percentile(waits, 0.99), percentile(tail, 0.5),
                    percentile(tail, 0.99));
    }
    std::printf("notice->1st req: the notice sent until the first request under its event's sequence;\n"
                "answers wait: summed over the bursts after the first, the last answer before a burst\n"
                "until that burst; last ans->client: the last answer until the event reached the client\n");
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: teskd_event_bench [--quick] [--phases]\n\n"
                        "In private namespaces (root): the real qornteskd and hub beside the simulated hardware\n"
                        "server; 10 and 100 servers, 100 and 1000 notices each, sent in waves of one per server.\n"
                        "Prints notice-to-event latency p50/p99 beside a plain client of the same notices, lost\n"
                        "and timed-out events, hardware-server requests per notice, trace bytes per event and the\n"
                        "ratio of the p50 latencies. --quick: 10 servers and 100 notices only.\n"
                        "--phases: after each case, where each kind of notice's latency goes, from the simulator's\n"
                        "time-stamped log of the requests sent for each event and of their answers.\n");
            return 0;
        }
    bool quick = false, phases = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--phases") == 0) {
            phases = true;
        } else {
            std::fprintf(stderr, "teskd_event_bench: unknown argument (see --help)\n");
            return 2;
        }
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "teskd_event_bench: needs root (private namespaces)\n");
        return 2;
    }
    if (!qornbench::enterHostNetns("qornbench-host")) {
        std::fprintf(stderr, "teskd_event_bench: cannot enter the namespaces\n");
        return 2;
    }
    std::printf("teskd_event_bench: notice -> DEV_ASYNC at the topology client, beside the notice\n"
                "reaching a plain client registered with mask 0x00100000 (same notices, same run)\n\n");
    std::printf("%8s %8s | %9s %9s | %9s %9s | %5s %9s %10s %12s | %7s\n", "servers", "notices",
                "p50 ms", "p99 ms", "base p50", "base p99", "lost", "timed out", "req/notice",
                "trace B/evt", "p50 x");
    const std::vector<std::pair<int, int>> cases =
        quick ? std::vector<std::pair<int, int>>{{10, 100}}
              : std::vector<std::pair<int, int>>{{10, 100}, {10, 1000}, {100, 100}, {100, 1000}};
    int rc = 0;
    for (const auto& c : cases) {
        Result r;
        std::string why;
        if (!runCase(c.first, c.second, r, why)) {
            std::printf("%8d %8d | failed: %s\n", c.first, c.second, why.c_str());
            rc = 1;
            continue;
        }
        const double p50 = percentile(r.event_ms, 0.5), p99 = percentile(r.event_ms, 0.99);
        const double b50 = percentile(r.base_ms, 0.5), b99 = percentile(r.base_ms, 0.99);
        std::printf("%8d %8d | %9.2f %9.2f | %9.3f %9.3f | %5d %9d %10.2f %12.0f | %7.1f\n",
                    c.first, c.second, p50, p99, b50, b99, r.lost, r.timed_out,
                    r.notices ? static_cast<double>(r.requests) / r.notices : 0.0,
                    r.data_events + r.empty_events
                        ? static_cast<double>(r.trace_bytes) / (r.data_events + r.empty_events)
                        : 0.0,
                    b50 > 0 ? p50 / b50 : 0.0);
        if (phases)
            printPhases(r);
        std::fflush(stdout);
    }
    return rc;
}
