// The topology at fabric scale with the real programs, in private network,
// host-name and mount namespaces (root). For each size asked for, a fabric
// of `fabric_gen synth` (S switches of one 36-port chip, M servers), one
// snmpd per switch (sim/switches), the simulated hardware server, the hub,
// the switch daemon, the service-processor daemon, a recording I/O plug-in
// and then the topology daemon; per run (a fresh installation root each):
//
// - start-up: from the topology daemon's start to its last rewrite of a
//   complete TopoDB (every switch and server box in it), beside the net-snmp
//   tools walking the same tables of every switch in turn (snmpbulkwalk of
//   each subtree an explore walks, one snmpget of the diagnostics);
// - the topology daemon's CPU per device and trace bytes per device, its
//   rewrites, and its CPU beside a raw write+fsync+rename of the bytes of
//   each of those rewrites (TopoDB's size when each was seen);
// - the switch daemon's VmRSS/VmHWM before the topology daemon starts and
//   after its explores, and the ratio;
// - what the database summary tool says of TopoDB against the switches'
//   facts (mismatches);
// - a storm of link-down traps (v2c, from the switches' own addresses,
//   distinct ports) sent evenly over one second: the events applied per
//   second until the last, its drain time, latency p50/p99 (send to the
//   event's "processDevAsync rc=" trace line), events lost, trace bytes and
//   CPU per event (the topology daemon's, the switch daemon's and the
//   hub's), beside raw write+fsync+rename of the final TopoDB bytes per
//   second.
// Events are matched to traps in order. While the daemons keep up, events
// per second is the send rate; the storm measures throughput only when it
// outruns them. Then min and median over the runs of each column; last,
// unless --no-notice, the report of teskd_event_bench --quick (run first,
// before these namespaces) for notice-to-event latency beside a plain client.
//
// The report goes to standard output; ratios are printed, never checked.

#include "BenchProgram.h"
#include "BenchRatio.h"
#include "BenchRawWrite.h"
#include "BenchRoad.h"
#include "BenchSnmp.h"
#include "BenchTraps.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using qornbench::now;
using qornbench::percentile;
using qornbench::run;

const std::string BIN = QORN_BINARY_DIR;
const std::string LAUNCHER = std::string(QORN_SOURCE_DIR) + "/sim/switches/switches.py";
const std::string FABRIC_GEN = BIN + "/sim/fabric_gen";
const std::string SUMMARY = BIN + "/tests/tools/topodb_summary";
const std::string TOPODB = "/opt/ufra/data/qorn/TopoDB";
const char REWRITE_MARK[] = "writeTopoDB rc=";
const char EVENT_MARK[] = "processDevAsync rc=";

struct Size {
    const char* name;
    int switches;
    int servers;
};
const Size SIZES[] = {{"small", 8, 10}, {"medium", 32, 50}, {"large", 128, 200}};

struct Options {
    std::vector<Size> sizes;
    int runs = 1;
    int storm = -1; // traps per storm; -1: 25 per switch, at most 2000
    bool notice = true;
    bool notice_full = false;
    int bound_s = 900;
};

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: fabric_scale_bench [--sizes=LIST] [--runs=N] [--storm=N] [--bound=S]\n"
                 "                          [--no-notice] [--notice-full] [--help]\n\n"
                 "In private namespaces (root): the real daemons against one snmpd per switch of a\n"
                 "fabric_gen synth fabric; per run, start-up to a complete TopoDB beside snmpbulkwalk of\n"
                 "the same tables, topology CPU and trace bytes per device, the switch daemon's resident\n"
                 "size before and after its explores, and a one-second storm of link-down traps beside\n"
                 "a raw write+fsync+rename of the same TopoDB bytes; min and median over the runs; then\n"
                 "teskd_event_bench for notice-to-event latency beside a plain client.\n\n"
                 "  --sizes=LIST   comma-separated of small (8 switches, 10 servers), medium (32, 50),\n"
                 "                 large (128, 200), or SxM (S switches of 36 ports, M servers);\n"
                 "                 default small\n"
                 "  --runs=N       runs per size (default 1; fresh daemons and root each)\n"
                 "  --storm=N      link-down traps per storm, sent over one second (default 25 per\n"
                 "                 switch, at most 2000; 0: no storm); events/s is the send rate\n"
                 "                 while the daemons keep up\n"
                 "  --bound=S      seconds a start-up or a storm's drain may take (default 900)\n"
                 "  --no-notice    leave out the notice-to-event latency\n"
                 "  --notice-full  teskd_event_bench's full set of cases (default its --quick)\n"
                 "  --help         this text\n");
}

bool parseOptions(int argc, char** argv, Options& o)
{
    std::string sizes = "small";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name, std::string& out) {
            const size_t n = std::strlen(name);
            if (a.compare(0, n, name) != 0)
                return false;
            out = a.substr(n);
            return true;
        };
        std::string v;
        if (value("--sizes=", v))
            sizes = v;
        else if (value("--runs=", v))
            o.runs = std::atoi(v.c_str());
        else if (value("--storm=", v))
            o.storm = std::atoi(v.c_str());
        else if (value("--bound=", v))
            o.bound_s = std::atoi(v.c_str());
        else if (a == "--no-notice")
            o.notice = false;
        else if (a == "--notice-full")
            o.notice_full = true;
        else {
            std::fprintf(stderr, "fabric_scale_bench: unknown argument %s (see --help)\n", a.c_str());
            return false;
        }
    }
    if (o.runs < 1 || o.runs > 20 || o.storm < -1 || o.storm > 20000 || o.bound_s < 10) {
        std::fprintf(stderr, "fabric_scale_bench: --runs 1..20, --storm 0..20000, --bound >= 10\n");
        return false;
    }
    size_t from = 0;
    while (from <= sizes.size()) {
        size_t comma = sizes.find(',', from);
        if (comma == std::string::npos)
            comma = sizes.size();
        const std::string w = sizes.substr(from, comma - from);
        from = comma + 1;
        bool known = false;
        for (const Size& s : SIZES)
            if (w == s.name) {
                o.sizes.push_back(s);
                known = true;
            }
        int sw = 0, srv = 0;
        char tail = 0;
        if (!known && std::sscanf(w.c_str(), "%dx%d%c", &sw, &srv, &tail) == 2 && sw >= 2 && sw <= 250 &&
            srv >= 0 && srv <= 30 * sw) {
            o.sizes.push_back({"custom", sw, srv});
            known = true;
        }
        if (!known) {
            std::fprintf(stderr, "fabric_scale_bench: --sizes: \"%s\" is none of small, medium, large, SxM "
                                 "(2..250 switches, at most 30 servers per switch)\n",
                         w.c_str());
            return false;
        }
    }
    return true;
}

// ---- Following a daemon's trace ---------------------------------------------------------

// Reads a rotating trace file as it grows, through a descriptor kept open, so
// that the bytes written before a rotation are read from the file moved aside
// (or already deleted). Counts every byte and the moments each mark was seen.
class TraceTail {
public:
    TraceTail(std::string p, std::vector<std::string> marks_)
        : path(std::move(p)), marks(std::move(marks_)), seen(marks.size())
    {
        for (const std::string& m : marks)
            keep = std::max(keep, m.size());
    }
    ~TraceTail()
    {
        if (fd >= 0)
            close(fd);
    }
    TraceTail(const TraceTail&) = delete;
    TraceTail& operator=(const TraceTail&) = delete;

    // Reads what is new; true when anything was.
    bool poll()
    {
        const long long before = total;
        for (int turn = 0; turn < 8; ++turn) {
            if (fd < 0) {
                fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat st {};
                if (fd < 0 || fstat(fd, &st) != 0)
                    break;
                inode = st.st_ino;
                carry.clear();
            }
            drain();
            struct stat now_st {};
            if (stat(path.c_str(), &now_st) == 0 && now_st.st_ino == inode)
                break;
            // Rotated: what was written before the move is in this file.
            drain();
            close(fd);
            fd = -1;
        }
        if (total != before)
            last_growth = now();
        return total != before;
    }
    long long bytes() const { return total; }
    size_t count(size_t mark) const { return seen[mark].size(); }
    const std::vector<double>& times(size_t mark) const { return seen[mark]; }
    double lastGrowth() const { return last_growth; }

private:
    void drain()
    {
        static char buf[1 << 20];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            total += n;
            const double t = now();
            carry.append(buf, static_cast<size_t>(n));
            // Marks are counted where they end past the bytes kept from the
            // last pass, so one spanning two reads counts once.
            for (size_t m = 0; m < marks.size(); ++m) {
                const std::string& mark = marks[m];
                size_t at = scanned > mark.size() - 1 ? scanned - (mark.size() - 1) : 0;
                while ((at = carry.find(mark, at)) != std::string::npos) {
                    if (at + mark.size() > scanned)
                        seen[m].push_back(t);
                    at += mark.size();
                }
            }
            const size_t cut = carry.size() > keep ? carry.size() - keep : 0;
            carry.erase(0, cut);
            scanned = carry.size();
        }
    }

    std::string path;
    std::vector<std::string> marks;
    std::vector<std::vector<double>> seen;
    size_t keep = 1;
    int fd = -1;
    ino_t inode = 0;
    std::string carry;
    size_t scanned = 0;
    long long total = 0;
    double last_growth = now();
};

// ---- /proc ------------------------------------------------------------------------------

double cpuSeconds(pid_t pid)
{
    const long long t = qorntest::cpuTicks(pid);
    return t < 0 ? 0 : static_cast<double>(t) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// VmRSS or VmHWM of pid in KiB; 0 when not read.
long statusKb(pid_t pid, const char* field)
{
    const std::string s = qorntest::readProcFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = s.find(std::string(field) + ":");
    return at == std::string::npos ? 0 : std::atol(s.c_str() + at + std::strlen(field) + 1);
}

long long fileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Box lines of TopoDB's chassis section: switches ("Type: SW ") and others.
void countBoxes(const std::string& db, int& switches, int& others)
{
    switches = others = 0;
    size_t at = db.find("\nChassis:\n");
    if (at == std::string::npos)
        return;
    at += 10;
    while (at < db.size() && db[at] != '\n') {
        const size_t nl = db.find('\n', at);
        const size_t end = nl == std::string::npos ? db.size() : nl;
        if (db.compare(at, 9, "Type: SW ") == 0)
            ++switches;
        else if (db.compare(at, 6, "Type: ") == 0)
            ++others;
        at = end + 1;
    }
}

// ---- One run ----------------------------------------------------------------------------

struct Figures {
    double startup_s = 0, bulkwalk_s = 0;
    double topo_cpu_s = 0;
    long long trace_bytes = 0;
    size_t rewrites = 0;
    double raw_rewrites_s = 0;
    long smd_rss_before = 0, smd_rss_after = 0, smd_hwm_after = 0;
    int mismatches = -1;
    long long db_bytes = 0;
    // The storm.
    int sent = 0, applied = 0;
    double storm_rate = 0, drain_s = 0, p50_ms = 0, p99_ms = 0;
    double storm_trace_per_event = 0, storm_cpu_ms_per_event = 0;
    // The switch daemon's and the hub's share of each event on the road.
    double smd_cpu_ms_per_event = 0, smd_trace_per_event = 0;
    double hub_cpu_ms_per_event = 0, hub_trace_per_event = 0;
    double raw_rate = 0;
};

int devicesOf(const Size& s) { return s.switches + s.servers; }

bool waitFor(TraceTail* tail, const std::function<bool()>& done, double bound_s)
{
    const double until = now() + bound_s;
    while (now() < until) {
        if (tail != nullptr)
            tail->poll();
        if (done())
            return true;
        usleep(2000);
    }
    return false;
}

bool runOnce(const Size& size, const Options& o, const std::string& fabric, const std::string& switches_dir,
             bool first_run, Figures& f, std::string& why)
{
    qorntest::ScratchRoot root;
    qorntest::writeFile(root.at("/opt/ufra/data/qorn/ElaCecEvents"),
                        qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents"));
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::SmdProcess smd;
    qorntest::TeskdProcess teskd;
    qorntest::FakePlugin eiod;
    qorntest::TopodProcess topod;
    const std::string settings = "read_community=public\nwrite_community=private\n";
    const std::string map_line = "device ip_list size=" + std::to_string(size.switches) + ".";
    if (!qorntest::startSwitchDaemonStack(BIN, root.path(), fabric, settings, map_line, sim, hub, smd, why))
        return false;
    if (!teskd.start(BIN, root.path()) || !teskd.waitTrace("Successfully registered with Hardware Server.", 20000)) {
        why = "the service-processor daemon did not register with the hardware server";
        return false;
    }
    if (size.servers > 0 && !teskd.waitTrace("now points to vport", 60000, static_cast<size_t>(size.servers))) {
        why = "the service-processor daemon did not map every server";
        return false;
    }
    if (!eiod.start(BIN, {"--type", "5"}, root.path() + "/eiod.rec")) {
        why = "the I/O plug-in: " + eiod.firstAnswer();
        return false;
    }
    // Seen before the explores: their traces may rotate the line out of the
    // switch daemon's trace file before the storm.
    if (o.storm != 0 && !smd.waitTrace("okay to open session", 60000)) {
        why = "the switch daemon does not listen for traps";
        return false;
    }
    const pid_t smd_pid = smd.proc().pid();
    f.smd_rss_before = statusKb(smd_pid, "VmRSS");

    // Start-up.
    TraceTail tail(root.at("/var/ufra/qorn/NmTrace.Topod"), {REWRITE_MARK, EVENT_MARK});
    std::vector<long long> rewrite_sizes;
    const std::string db_path = root.at(TOPODB);
    const double t0 = now();
    if (!topod.start(BIN, root.path())) {
        why = "the topology daemon did not start";
        return false;
    }
    const pid_t topod_pid = topod.proc().pid();
    bool complete = false;
    double checked = 0;
    size_t rewrites_checked = 0;
    const bool up = waitFor(
        &tail,
        [&] {
            while (rewrite_sizes.size() < tail.count(0))
                rewrite_sizes.push_back(fileSize(db_path));
            if (!complete && tail.count(0) != rewrites_checked && now() - checked > 0.2) {
                rewrites_checked = tail.count(0);
                checked = now();
                int sw = 0, other = 0;
                countBoxes(qorntest::readFile(db_path), sw, other);
                complete = sw == size.switches && other >= size.servers;
            }
            // Complete, and nothing traced for 1.5 s: start-up is over.
            return complete && now() - tail.lastGrowth() > 1.5;
        },
        o.bound_s);
    if (!up) {
        why = complete ? "the topology daemon never went quiet" : "TopoDB never held every box";
        return false;
    }
    const std::vector<double>& rw = tail.times(0);
    f.startup_s = rw.empty() ? 0 : rw.back() - t0;
    f.topo_cpu_s = cpuSeconds(topod_pid);
    f.trace_bytes = tail.bytes();
    f.rewrites = rw.size();
    f.smd_rss_after = statusKb(smd_pid, "VmRSS");
    f.smd_hwm_after = statusKb(smd_pid, "VmHWM");
    const std::string db = qorntest::readFile(db_path);
    f.db_bytes = static_cast<long long>(db.size());
    {
        const qorntest::ProgramRun r = qorntest::runProgram({SUMMARY, db_path, switches_dir});
        f.mismatches = 0;
        for (size_t at = 0; (at = r.out.find("MISMATCH ", at)) != std::string::npos; ++at)
            ++f.mismatches;
        if (first_run && f.mismatches > 0) {
            // The first few, so that a reader sees what kind they are.
            size_t from = 0;
            for (int k = 0; k < 3 && (from = r.out.find("MISMATCH ", from)) != std::string::npos; ++k) {
                const size_t nl = r.out.find('\n', from);
                std::printf("    %s\n", r.out.substr(from, nl - from).c_str());
                from = nl;
            }
        }
    }
    // The baselines: raw rewrites of the same sizes, the tools' walks.
    const std::string raw_dir = root.path() + "/raw";
    mkdir(raw_dir.c_str(), 0755);
    {
        const double r0 = now();
        for (long long n : rewrite_sizes)
            qornbench::rawWrite(raw_dir, db.substr(0, n < 0 ? 0 : static_cast<size_t>(n)));
        f.raw_rewrites_s = now() - r0;
    }
    {
        const double w0 = now();
        for (int i = 1; i <= size.switches; ++i)
            qornbench::bulkwalkExplore("127.0.1." + std::to_string(i), i == 1);
        f.bulkwalk_s = now() - w0;
    }
    {
        std::vector<double> raw;
        for (int i = 0; i < 20; ++i) {
            const double r0 = now();
            qornbench::rawWrite(raw_dir, db);
            raw.push_back(now() - r0);
        }
        const double m = qornbench::median(raw);
        f.raw_rate = m > 0 ? 1.0 / m : 0;
    }

    // The storm.
    const int traps = o.storm >= 0 ? o.storm : std::min(2000, 25 * size.switches);
    if (traps == 0)
        return true;
    std::vector<std::string> sources;
    for (int i = 1; i <= size.switches; ++i)
        sources.push_back("127.0.1." + std::to_string(i));
    qornbench::TrapSenders senders(sources, 162);
    if (!senders.ok()) {
        why = "the trap senders could not be opened";
        return false;
    }
    // The switch daemon's and the hub's traces, followed from here on.
    TraceTail smd_tail(root.at("/var/ufra/qorn/NmTrace.Smd"), {});
    TraceTail hub_tail(root.at("/var/ufra/qorn/NmTrace.Qornd"), {});
    smd_tail.poll();
    hub_tail.poll();
    const long long smd_trace_before = smd_tail.bytes(), hub_trace_before = hub_tail.bytes();
    const pid_t hub_pid = hub.proc().pid();
    const double smd_cpu_before = cpuSeconds(smd_pid), hub_cpu_before = cpuSeconds(hub_pid);
    tail.poll();
    const size_t events_before = tail.count(1);
    const long long trace_before = tail.bytes();
    const double cpu_before = cpuSeconds(topod_pid);
    std::vector<double> sent_at;
    const double s0 = now();
    for (int k = 0; k < traps; ++k) {
        // Evenly over one second; trap k goes to switch k % S, port 1 + (k / S) % 36 of chip 1
        // (ifIndex slot x 64 + port), so no two of the first 36 x S name one port.
        const double due = s0 + static_cast<double>(k) / traps;
        while (now() < due) {
            tail.poll();
            usleep(200);
        }
        const size_t sw = static_cast<size_t>(k % size.switches);
        const long if_index = 64 + 1 + (k / size.switches) % 36;
        sent_at.push_back(now());
        if (senders.linkDown(sw, if_index))
            ++f.sent;
    }
    const bool drained = waitFor(
        &tail, [&] { return tail.count(1) - events_before >= static_cast<size_t>(f.sent); }, o.bound_s);
    // A little longer, for events that come late or twice.
    waitFor(&tail, [&] { return now() - tail.lastGrowth() > 1.0; }, 30);
    const std::vector<double>& ev = tail.times(1);
    f.applied = static_cast<int>(ev.size() - events_before);
    const size_t matched = std::min(static_cast<size_t>(f.applied), sent_at.size());
    std::vector<double> lat;
    for (size_t k = 0; k < matched; ++k)
        lat.push_back((ev[events_before + k] - sent_at[k]) * 1e3);
    const double last = matched > 0 ? ev[events_before + matched - 1] : s0;
    f.drain_s = last - s0;
    f.storm_rate = f.drain_s > 0 ? matched / f.drain_s : 0;
    f.p50_ms = percentile(lat, 0.5);
    f.p99_ms = percentile(lat, 0.99);
    f.storm_trace_per_event = f.applied > 0 ? static_cast<double>(tail.bytes() - trace_before) / f.applied : 0;
    f.storm_cpu_ms_per_event = f.applied > 0 ? (cpuSeconds(topod_pid) - cpu_before) * 1e3 / f.applied : 0;
    smd_tail.poll();
    hub_tail.poll();
    if (f.applied > 0) {
        f.smd_cpu_ms_per_event = (cpuSeconds(smd_pid) - smd_cpu_before) * 1e3 / f.applied;
        f.hub_cpu_ms_per_event = (cpuSeconds(hub_pid) - hub_cpu_before) * 1e3 / f.applied;
        f.smd_trace_per_event = static_cast<double>(smd_tail.bytes() - smd_trace_before) / f.applied;
        f.hub_trace_per_event = static_cast<double>(hub_tail.bytes() - hub_trace_before) / f.applied;
    }
    if (!drained)
        std::printf("    storm: %d of %d events within %d s\n", f.applied, f.sent, o.bound_s);
    smd.proc().signal(SIGTERM);
    topod.proc().signal(SIGTERM);
    return true;
}

// ---- The report -------------------------------------------------------------------------

struct Column {
    const char* head;
    int width;
    int precision;
    std::function<double(const Figures&, const Size&)> value;
};

std::vector<Column> startupColumns()
{
    return {
        {"start s", 9, 2, [](const Figures& f, const Size&) { return f.startup_s; }},
        {"walk s", 8, 2, [](const Figures& f, const Size&) { return f.bulkwalk_s; }},
        {"x walk", 7, 2,
         [](const Figures& f, const Size&) { return f.bulkwalk_s > 0 ? f.startup_s / f.bulkwalk_s : 0; }},
        {"cpu s", 8, 2, [](const Figures& f, const Size&) { return f.topo_cpu_s; }},
        {"cpu ms/dev", 10, 2,
         [](const Figures& f, const Size& s) { return f.topo_cpu_s * 1e3 / devicesOf(s); }},
        {"rewrites", 8, 0, [](const Figures& f, const Size&) { return static_cast<double>(f.rewrites); }},
        {"raw s", 7, 3, [](const Figures& f, const Size&) { return f.raw_rewrites_s; }},
        {"cpu x raw", 9, 2,
         [](const Figures& f, const Size&) { return f.raw_rewrites_s > 0 ? f.topo_cpu_s / f.raw_rewrites_s : 0; }},
        {"trace KB/dev", 12, 1,
         [](const Figures& f, const Size& s) { return f.trace_bytes / 1024.0 / devicesOf(s); }},
        {"TopoDB KB", 9, 1, [](const Figures& f, const Size&) { return f.db_bytes / 1024.0; }},
        {"mism", 5, 0, [](const Figures& f, const Size&) { return static_cast<double>(f.mismatches); }},
        {"smd MB", 7, 1, [](const Figures& f, const Size&) { return f.smd_rss_before / 1024.0; }},
        {"->MB", 7, 1, [](const Figures& f, const Size&) { return f.smd_rss_after / 1024.0; }},
        {"x", 5, 2,
         [](const Figures& f, const Size&) {
             return f.smd_rss_before > 0 ? static_cast<double>(f.smd_rss_after) / f.smd_rss_before : 0;
         }},
        {"hwm MB", 7, 1, [](const Figures& f, const Size&) { return f.smd_hwm_after / 1024.0; }},
    };
}

std::vector<Column> stormColumns()
{
    return {
        {"traps", 6, 0, [](const Figures& f, const Size&) { return static_cast<double>(f.sent); }},
        {"events", 6, 0, [](const Figures& f, const Size&) { return static_cast<double>(f.applied); }},
        {"lost", 5, 0,
         [](const Figures& f, const Size&) { return static_cast<double>(std::max(0, f.sent - f.applied)); }},
        {"events/s", 9, 1, [](const Figures& f, const Size&) { return f.storm_rate; }},
        {"raw/s", 8, 1, [](const Figures& f, const Size&) { return f.raw_rate; }},
        {"x raw", 6, 2,
         [](const Figures& f, const Size&) { return f.raw_rate > 0 ? f.storm_rate / f.raw_rate : 0; }},
        {"drain s", 8, 2, [](const Figures& f, const Size&) { return f.drain_s; }},
        {"p50 ms", 9, 1, [](const Figures& f, const Size&) { return f.p50_ms; }},
        {"p99 ms", 9, 1, [](const Figures& f, const Size&) { return f.p99_ms; }},
        {"cpu ms/evt", 10, 2, [](const Figures& f, const Size&) { return f.storm_cpu_ms_per_event; }},
        {"trace KB/evt", 12, 1, [](const Figures& f, const Size&) { return f.storm_trace_per_event / 1024.0; }},
        {"smd ms/evt", 10, 3, [](const Figures& f, const Size&) { return f.smd_cpu_ms_per_event; }},
        {"smd KB/evt", 10, 2, [](const Figures& f, const Size&) { return f.smd_trace_per_event / 1024.0; }},
        {"hub ms/evt", 10, 3, [](const Figures& f, const Size&) { return f.hub_cpu_ms_per_event; }},
        {"hub KB/evt", 10, 2, [](const Figures& f, const Size&) { return f.hub_trace_per_event / 1024.0; }},
    };
}

void printHead(const std::vector<Column>& cols)
{
    std::printf("  %-14s", "");
    for (const Column& c : cols) {
        std::printf(" %*s", c.width, c.head);
    }
    std::printf("\n");
}

void printRow(const char* label, const std::vector<Column>& cols, const std::vector<double>& v)
{
    std::printf("  %-14s", label);
    for (size_t i = 0; i < cols.size(); ++i) {
        std::printf(" %*.*f", cols[i].width, cols[i].precision, v[i]);
    }
    std::printf("\n");
}

void printTable(const char* title, const std::vector<Column>& cols, const Size& s, const std::vector<Figures>& runs)
{
    std::printf("  %s\n", title);
    printHead(cols);
    std::vector<std::vector<double>> by_col(cols.size());
    for (size_t r = 0; r < runs.size(); ++r) {
        std::vector<double> v;
        for (size_t i = 0; i < cols.size(); ++i) {
            v.push_back(cols[i].value(runs[r], s));
            by_col[i].push_back(v.back());
        }
        printRow(("run " + std::to_string(r + 1)).c_str(), cols, v);
    }
    if (runs.size() > 1) {
        std::vector<double> mins, medians;
        for (const auto& c : by_col) {
            mins.push_back(*std::min_element(c.begin(), c.end()));
            medians.push_back(qornbench::median(c));
        }
        printRow("min", cols, mins);
        printRow("median", cols, medians);
    }
}

bool benchSize(const Size& s, const Options& o, const std::string& root, std::vector<Figures>& out)
{
    const std::string dir = root + "/" + std::to_string(s.switches) + "x" + std::to_string(s.servers);
    mkdir(dir.c_str(), 0755);
    const std::string fabric = dir + "/synth.fabric";
    if (run({FABRIC_GEN, "synth", "--switches", std::to_string(s.switches), "--chips", "1", "--ports", "36",
             "--servers", std::to_string(s.servers), "--seed", "1"},
            fabric) != 0) {
        std::fprintf(stderr, "fabric_scale_bench: %s synth failed (build fabric_gen)\n", FABRIC_GEN.c_str());
        return false;
    }
    const std::string switches = dir + "/switches";
    const double u0 = now();
    if (run({"/usr/bin/python3", LAUNCHER, "up", fabric, "--dir", switches, "--fabric-gen", FABRIC_GEN},
            dir + "/switches.out") != 0) {
        std::fprintf(stderr, "fabric_scale_bench: the simulated switches did not start:\n%s\n",
                     qorntest::readWholeFile(dir + "/switches.out").c_str());
        return false;
    }
    std::printf("\n%s: %d switches x 36 ports, %d servers, %d devices (agents up in %.1f s)\n", s.name, s.switches,
                s.servers, devicesOf(s), now() - u0);
    std::fflush(stdout);
    bool ok = true;
    for (int r = 0; r < o.runs && ok; ++r) {
        Figures f;
        std::string why;
        ok = runOnce(s, o, fabric, switches, r == 0, f, why);
        if (!ok)
            std::fprintf(stderr, "fabric_scale_bench: %s run %d: %s\n", s.name, r + 1, why.c_str());
        else
            out.push_back(f);
    }
    run({"/usr/bin/python3", LAUNCHER, "down", switches});
    if (!out.empty()) {
        printTable("start-up to a complete TopoDB (walk: snmpbulkwalk of the same tables; raw: write+fsync+rename "
                   "of each rewrite's bytes; smd: switch daemon VmRSS before -> after its explores)",
                   startupColumns(), s, out);
        if (out[0].sent > 0)
            printTable("link-down storm over one second (raw/s: write+fsync+rename of the final TopoDB per second; "
                       "cpu and trace: the topology daemon's, then the switch daemon's and the hub's)",
                       stormColumns(), s, out);
    }
    std::fflush(stdout);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    Options o;
    if (!parseOptions(argc, argv, o))
        return 2;
    if (geteuid() != 0) {
        std::fprintf(stderr, "fabric_scale_bench: needs root (private namespaces)\n");
        return 2;
    }
    // The notice benchmark enters namespaces of its own, which it cannot do
    // from inside these: it runs first, its report is printed last.
    std::string notice_report;
    int notice_rc = 0;
    if (o.notice) {
        char path[] = "/tmp/fabric-scale-notice-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        std::vector<std::string> args{BIN + "/bench/teskd_event_bench"};
        if (!o.notice_full)
            args.push_back("--quick");
        notice_rc = fd < 0 ? -1 : run(args, path);
        notice_report = qorntest::readWholeFile(path);
        unlink(path);
    }
    qornbench::ScratchDir scratch;
    std::string root;
    if (!qornbench::enterRoadRoot("fabric_scale_bench", scratch, root))
        return 1;
    qornbench::setUpSnmpBench(root);
    std::fflush(stdout);
    bool ok = true;
    for (const Size& s : o.sizes) {
        std::vector<Figures> runs;
        ok = benchSize(s, o, root, runs) && ok;
    }
    if (o.notice) {
        std::printf("\nnotice -> device event (teskd_event_bench%s):\n", o.notice_full ? "" : " --quick");
        std::printf("%s", notice_report.c_str());
        ok = ok && notice_rc == 0;
    }
    return ok ? 0 : 1;
}
