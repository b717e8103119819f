// The event path's cost with the real programs. In private network,
// host-name and mount namespaces (root), with a scratch installation root,
// the main job's set-up: the sample fabric's simulated switches, the
// simulated hardware server, the hub, the switch daemon with its switch
// event table (link-down: 0xCB10E006), the topology daemon with the sample
// topology event table and the stand-in snapshot script, and a recording
// plug-in as the I/O daemon.
//
// 1. Storm. A sender of its own (hand-encoded SNMPv2c link-down traps over
//    UDP from each switch's address, in turn) sends 10, 100 and 500 traps a
//    second for 10 s each, the table's snapshot flag off. Per rate: traps
//    sent, device events handled (the topology daemon's trace), database
//    rewrites, event-log entries, trap-to-entry latency p50 and p99 (the
//    entry's time against the send time, in order), and the sustained
//    entries a second. Then once more at 1 a second with the snapshot on
//    (a topology daemon started again with that table).
//    Then a silent switch: the trap-to-TopoDB latency of single link-down
//    traps of 127.0.0.11 (sent one at a time; the time until the database
//    file is replaced), first with every switch answering, then with
//    127.0.0.12's agent silent (still in the map) and a fan trap from its
//    address whose model query waits out the session's time-out; p50 and
//    p99 of both and the ratio silent / all answering (target: at most 1.5).
// 2. Per event, on one generated model: writeTopoDB beside a raw write of
//    the same bytes, and logAsyncEvent (snapshot off) beside the event-log
//    append alone with the same arguments; both ratios printed.
//
//   event_path_bench [--quick]   (--quick: 3 s per rate; --help)
// Bounded: every wait has its limit; the scratch root is removed at the end.
// Ratios are printed, never checked.

#include "BenchRoad.h"
#include "BenchProgram.h"
#include "BenchRatio.h"
#include "BenchRawWrite.h"
#include "BenchSnmp.h"
#include "BenchTopoModel.h"
#include "HubRig.h"
#include "NmTrace.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"
#include "TopoFixture.h"
#include "TopoModel.h"
#include "Torvel.h"
#include "TorvelLog.h"
#include "UfraPath.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using qornbench::median;
using qornbench::now;
using qornbench::percentile;

const std::string BIN = QORN_BINARY_DIR;
const std::string SRC = QORN_SOURCE_DIR;
const char SETTINGS[] = "read_community=public\nwrite_community=private\n";
const char SW_EVENTS[] = "1.3.6.1.6.3.1.1.5.3 NA_ET NA_ET NA_DST 0xCB10E006\n";

// ---- A v2c trap, encoded by hand ------------------------------------------------------

std::string tlv(unsigned char tag, const std::string& value)
{
    std::string out(1, static_cast<char>(tag));
    const size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else if (n <= 0xFF) {
        out.push_back(static_cast<char>(0x81));
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back(static_cast<char>(0x82));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    }
    return out + value;
}

std::string integer(unsigned char tag, long long v)
{
    std::string b;
    do {
        b.insert(b.begin(), static_cast<char>(v & 0xFF));
        v >>= 8;
    } while (v != 0 && v != -1);
    if ((v == 0 && (b[0] & 0x80) != 0) || (v == -1 && (b[0] & 0x80) == 0))
        b.insert(b.begin(), static_cast<char>(v == 0 ? 0 : 0xFF));
    return tlv(tag, b);
}

std::string oid(const std::vector<unsigned>& arcs)
{
    std::string b(1, static_cast<char>(arcs[0] * 40 + arcs[1]));
    for (size_t i = 2; i < arcs.size(); ++i) {
        std::string enc;
        unsigned a = arcs[i];
        enc.insert(enc.begin(), static_cast<char>(a & 0x7F));
        while ((a >>= 7) != 0)
            enc.insert(enc.begin(), static_cast<char>(0x80 | (a & 0x7F)));
        b += enc;
    }
    return tlv(0x06, b);
}

// linkDown of ifIndex, as the switches' agents send it.
std::string linkDownTrap(int request_id, unsigned ticks, unsigned ifindex)
{
    const std::string binds =
        tlv(0x30, oid({1, 3, 6, 1, 2, 1, 1, 3, 0}) + integer(0x43, ticks)) +
        tlv(0x30, oid({1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}) + oid({1, 3, 6, 1, 6, 3, 1, 1, 5, 3})) +
        tlv(0x30, oid({1, 3, 6, 1, 2, 1, 2, 2, 1, 1, ifindex}) + integer(0x02, ifindex));
    const std::string pdu = integer(0x02, request_id) + integer(0x02, 0) + integer(0x02, 0) + tlv(0x30, binds);
    return tlv(0x30, integer(0x02, 1) + tlv(0x04, "public") + tlv(0xA7, pdu));
}

// fanDown of fan 1, as the switches' agents send it: its decoding asks the
// switch for its model.
std::string fanDownTrap(int request_id, unsigned ticks)
{
    const std::string binds =
        tlv(0x30, oid({1, 3, 6, 1, 2, 1, 1, 3, 0}) + integer(0x43, ticks)) +
        tlv(0x30, oid({1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}) + oid({1, 3, 6, 1, 4, 1, 6203, 1, 41, 4})) +
        tlv(0x30, oid({1, 3, 6, 1, 4, 1, 6203, 1, 2, 2, 1, 1, 1, 1}) + integer(0x02, 1));
    const std::string pdu = integer(0x02, request_id) + integer(0x02, 0) + integer(0x02, 0) + tlv(0x30, binds);
    return tlv(0x30, integer(0x02, 1) + tlv(0x04, "public") + tlv(0xA7, pdu));
}

// A UDP socket bound to the switch's address.
int senderFrom(const char* ip)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    a.sin_port = htons(162);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

double realNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// "2026-12-27T03:02:44.111145Z" as seconds since the epoch.
double recordTime(const std::string& t)
{
    tm parts{};
    const char* rest = strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
    if (rest == nullptr)
        return 0;
    return static_cast<double>(timegm(&parts)) + std::atof(rest);
}

// ---- The road -------------------------------------------------------------------------

// The sample topology table with the link-down row's snapshot flag set.
std::string topoTable(bool snapshot)
{
    std::string text = qornbench::readFile(SRC + "/qorntopod/data/ElaTopoEvents");
    const size_t row = text.find("\n0xCB10E006 ");
    const size_t end = row == std::string::npos ? row : text.find('\n', row + 1);
    if (end == std::string::npos)
        return std::string();
    const size_t flag = text.rfind(' ', end) + 1;
    text.replace(flag, end - flag, snapshot ? "TRUE" : "FALSE");
    return text;
}

size_t entries(const std::string& root)
{
    size_t n = 0;
    for (const TorvelRecord& r : TorvelLog::read(root + torvel::LOG_FILE))
        n += r.get("class") == "Torvel" ? 1 : 0;
    return n;
}

// Counts texts in a trace file as it grows, across its rotations: the
// file is read on from where the last look ended; when it was moved aside
// (to FILE.1) the rest of the moved file is read first. Looked at every
// 20 ms by its own thread, so no rotation passes unseen.
class TraceCounter {
public:
    TraceCounter(const std::string& path, std::vector<std::string> texts)
        : path(path), texts(std::move(texts)), found(this->texts.size(), 0)
    {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            inode = st.st_ino;
            offset = static_cast<long long>(st.st_size);
        }
        watcher = std::thread([this] {
            while (!stopping.load()) {
                look();
                usleep(20000);
            }
            look();
        });
    }
    ~TraceCounter() { stop(); }
    void stop()
    {
        stopping = true;
        if (watcher.joinable())
            watcher.join();
    }
    // The counts so far, in the order of the texts.
    std::vector<size_t> counts()
    {
        std::lock_guard<std::mutex> g(m);
        return found;
    }

private:
    void readFrom(const std::string& file, long long from)
    {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr)
            return;
        std::fseek(f, from, SEEK_SET);
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            carry.append(buf, n);
            offset += static_cast<long long>(n);
            const size_t end = carry.rfind('\n');
            if (end == std::string::npos)
                continue;
            std::lock_guard<std::mutex> g(m);
            for (size_t i = 0; i < texts.size(); ++i)
                for (size_t at = carry.find(texts[i]); at < end; at = carry.find(texts[i], at + 1))
                    ++found[i];
            carry.erase(0, end + 1);
        }
        std::fclose(f);
    }
    void look()
    {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            return;
        if (inode != 0 && st.st_ino != inode) {
            readFrom(path + ".1", offset);
            carry.clear();
            offset = 0;
        }
        inode = st.st_ino;
        readFrom(path, offset);
    }

    std::string path;
    std::vector<std::string> texts;
    std::vector<size_t> found;
    std::mutex m;
    ino_t inode = 0;
    long long offset = 0;
    std::string carry;
    std::atomic<bool> stopping{false};
    std::thread watcher;
};

bool startTopod(qorntest::TopodProcess& topod, const std::string& root, std::string& why)
{
    if (!topod.start(BIN, root) || !topod.waitRegistered(20000)) {
        why = "the topology daemon did not register";
        return false;
    }
    if (!topod.waitTrace("EXPLORE: writeTopoDB rc=0.", 60000, 2)) {
        why = "the topology daemon did not write both switches";
        return false;
    }
    return true;
}

bool stopTopod(qorntest::TopodProcess& topod)
{
    topod.proc().signal(SIGTERM);
    int status = 0;
    return topod.proc().wait(status, 10000);
}

// One rate for seconds: the traps sent in turn from the two switches, then
// a bounded wait for their entries; one line of results.
bool storm(const std::string& root, const qorntest::TopodProcess& topod, int fds[2], int rate,
           double seconds, const char* label)
{
    const size_t entries_before = entries(root);
    TraceCounter trace(topod.tracePath(), {"updateDbWithAsync rc=", "writeTopoDB rc"});
    const size_t total = static_cast<size_t>(rate * seconds);
    std::vector<double> sent;
    sent.reserve(total);
    const auto start = std::chrono::steady_clock::now();
    static int request_id = 1;
    for (size_t i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                  static_cast<long long>(i * 1e6 / rate)));
        const std::string trap = linkDownTrap(request_id++, static_cast<unsigned>(i), 75);
        sent.push_back(realNow());
        if (send(fds[i % 2], trap.data(), trap.size(), 0) != static_cast<ssize_t>(trap.size())) {
            std::fprintf(stderr, "event_path_bench: send failed: %s\n", std::strerror(errno));
            return false;
        }
    }
    // Until every entry is there, or 15 s pass without a new one.
    size_t last = 0;
    double progress = now();
    while (now() - progress < 15) {
        const size_t n = entries(root) - entries_before;
        if (n >= total)
            break;
        if (n != last) {
            last = n;
            progress = now();
        }
        usleep(100000);
    }
    // The last event's trace lines follow its entry.
    usleep(200000);
    trace.stop();
    const std::vector<size_t> traced = trace.counts();
    std::vector<TorvelRecord> recs;
    for (const TorvelRecord& r : TorvelLog::read(root + torvel::LOG_FILE))
        if (r.get("class") == "Torvel")
            recs.push_back(r);
    std::vector<double> latency;
    double last_time = 0;
    for (size_t i = entries_before, k = 0; i < recs.size() && k < sent.size(); ++i, ++k) {
        const double t = recordTime(recs[i].get("time"));
        latency.push_back(t - sent[k]);
        last_time = std::max(last_time, t);
    }
    const size_t got = recs.size() - entries_before;
    const double span = last_time > 0 ? last_time - sent.front() : 0;
    std::printf("  %-14s %6zu %8zu %9zu %8zu %10.2f %10.2f %10.1f\n", label, total, traced[0], traced[1], got,
                percentile(latency, 0.5) * 1e3, percentile(latency, 0.99) * 1e3,
                span > 0 ? got / span : 0.0);
    return true;
}

// The database file's identity: every rewrite renames a new file into place.
std::pair<long long, long long> dbStamp(const std::string& db)
{
    struct stat st {};
    if (stat(db.c_str(), &st) != 0)
        return {0, 0};
    return {static_cast<long long>(st.st_ino),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// samples link-down traps from fd, one at a time: the seconds from each send
// until the database file is replaced; a trap not written within 10 s
// counts 10 s and as missed.
std::vector<double> dbLatencies(const std::string& root, int fd, int samples, size_t& missed)
{
    static int request_id = 500000;
    const std::string db = root + "/opt/ufra/data/qorn/TopoDB";
    std::vector<double> out;
    for (int i = 0; i < samples; ++i) {
        const auto before = dbStamp(db);
        const std::string trap = linkDownTrap(request_id++, static_cast<unsigned>(i), 75);
        const double t0 = now();
        if (send(fd, trap.data(), trap.size(), 0) != static_cast<ssize_t>(trap.size()))
            break;
        double t = now();
        while (dbStamp(db) == before && t - t0 < 10) {
            usleep(500);
            t = now();
        }
        if (dbStamp(db) == before)
            ++missed;
        out.push_back(t - t0);
        usleep(20000); // the rewrite's refresh notice and trace lines settle
    }
    return out;
}

bool silentSwitch(const std::string& root, qorntest::SwitchRig& rig, const qorntest::SmdProcess& smd, int fds[2],
                  int samples)
{
    size_t missed_all = 0, missed_silent = 0;
    const std::vector<double> all = dbLatencies(root, fds[0], samples, missed_all);
    if (!rig.fault("sw2", "silent")) {
        std::fprintf(stderr, "event_path_bench: sw2 could not be silenced\n");
        return false;
    }
    const std::string fan = fanDownTrap(600000, 1);
    if (send(fds[1], fan.data(), fan.size(), 0) != static_cast<ssize_t>(fan.size()) ||
        !smd.waitTrace("got fanDown trap.", 10000)) {
        std::fprintf(stderr, "event_path_bench: the fan trap of the silent switch was not decoded\n");
        rig.fault("sw2", "resume");
        return false;
    }
    const std::vector<double> silent = dbLatencies(root, fds[0], samples, missed_silent);
    rig.fault("sw2", "resume");
    const double p50_all = percentile(all, 0.5), p50_silent = percentile(silent, 0.5);
    const double p99_all = percentile(all, 0.99), p99_silent = percentile(silent, 0.99);
    std::printf("\nTrap-to-TopoDB latency of link downs from 127.0.0.11, %d one at a time:\n", samples);
    std::printf("  %-34s %10s %10s %8s\n", "", "p50 ms", "p99 ms", "missed");
    std::printf("  %-34s %10.2f %10.2f %8zu\n", "all switches answering", p50_all * 1e3, p99_all * 1e3,
                missed_all);
    std::printf("  %-34s %10.2f %10.2f %8zu\n", "127.0.0.12 silent, its fan trap held", p50_silent * 1e3,
                p99_silent * 1e3, missed_silent);
    std::printf("  ratio silent / all answering: p50 %.2f, p99 %.2f (target <= 1.5)\n",
                p50_all > 0 ? p50_silent / p50_all : 0.0, p99_all > 0 ? p99_silent / p99_all : 0.0);
    return missed_all == 0;
}

bool road(const std::string& root, double seconds)
{
    const std::string fabric = SRC + "/sim/fabrics/sample.fabric";
    qorntest::SwitchRig rig(SRC, BIN, root, fabric);
    if (!rig.ok()) {
        std::fprintf(stderr, "event_path_bench: the simulated switches: %s\n", rig.error().c_str());
        return false;
    }
    const std::string vorpex = root + "/opt/ufra/bin/vorpex.snap";
    if (!qorntest::writeFile(root + "/opt/ufra/data/qorn/ElaSwEvents", SW_EVENTS) ||
        !qorntest::writeFile(root + "/opt/ufra/data/qorn/ElaTopoEvents", topoTable(false)) ||
        !qorntest::writeFile(vorpex, qornbench::readFile(SRC + "/platform/vorpex/vorpex.snap")) ||
        chmod(vorpex.c_str(), 0755) != 0) {
        std::fprintf(stderr, "event_path_bench: the tables could not be written\n");
        return false;
    }
    setenv("VORPEX_SNAP_WALK", "0", 1);
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::SmdProcess smd;
    std::string why;
    if (!qorntest::startSwitchDaemonStack(BIN, root, fabric, SETTINGS, "device ip_list size=2.", sim, hub, smd,
                                          why)) {
        std::fprintf(stderr, "event_path_bench: %s\n", why.c_str());
        return false;
    }
    qorntest::FakePlugin eiod;
    if (!eiod.start(BIN, {"--type", "5"}, root + "/eiod.rec")) {
        std::fprintf(stderr, "event_path_bench: I/O plug-in: %s\n", eiod.firstAnswer().c_str());
        return false;
    }
    bool ok = true;
    {
        qorntest::TopodProcess topod;
        ok = startTopod(topod, root, why) && smd.waitTrace("okay to open session", 60000);
        int fds[2] = {senderFrom("127.0.0.11"), senderFrom("127.0.0.12")};
        ok = ok && fds[0] >= 0 && fds[1] >= 0;
        if (!ok)
            std::fprintf(stderr, "event_path_bench: the road did not come up: %s\n", why.c_str());
        if (ok) {
            std::printf("\nStorm of link-down traps from 127.0.0.11 and 127.0.0.12, %.0f s per rate:\n", seconds);
            std::printf("  %-14s %6s %8s %9s %8s %10s %10s %10s\n", "rate", "traps", "events", "rewrites",
                        "entries", "p50 ms", "p99 ms", "entries/s");
            for (int rate : {10, 100, 500}) {
                const std::string label = std::to_string(rate) + "/s";
                ok = ok && storm(root, topod, fds, rate, seconds, label.c_str());
            }
        }
        ok = ok && silentSwitch(root, rig, smd, fds, seconds < 10 ? 10 : 30);
        stopTopod(topod);
        if (ok) {
            ok = qorntest::writeFile(root + "/opt/ufra/data/qorn/ElaTopoEvents", topoTable(true));
            qorntest::TopodProcess snap_topod;
            ok = ok && startTopod(snap_topod, root, why);
            ok = ok && storm(root, snap_topod, fds, 1, std::max(seconds, 3.0), "1/s snapshot");
            stopTopod(snap_topod);
        }
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    smd.proc().signal(SIGTERM);
    int status = 0;
    smd.proc().wait(status, 10000);
    return ok;
}

// ---- Per event, in-process ------------------------------------------------------------

bool perEvent(const std::string& root, int reps)
{
    NmTrace trace(root + "/var/ufra/qorn/NmTrace.PerEvent");
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
    TopoModel m(&trace);
    qorntest::TopoFixture::generate(m, qornbench::topoModelParams(1000));
    // A port-down event of the first switch's first port with a neighbour.
    int dev_id = -1;
    std::string code;
    for (const auto& b : m.topo_devices) {
        if (b.second.box_type != "SW")
            continue;
        for (const auto& n : b.second.box_nodes)
            for (const auto& p : n.second.ports)
                if (code.empty() && !p.second.nbr_location_code.empty()) {
                    code = p.second.port_location_code;
                    dev_id = b.second.dev_id;
                }
    }
    const bool loaded = qorntest::writeFile(root + "/opt/ufra/data/qorn/ElaTopoEvents", topoTable(false)) &&
                        m.loadElaEvent();
    std::string payload = "EVENTTYPE ";
    const auto le = [&payload](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            payload.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    le(6);
    payload += " EVENTID ";
    le(0xCB10E006u);
    payload += " LOCCODE " + code + " ";

    std::vector<double> rewrite, raw, event, append;
    bool ok = loaded && !code.empty();
    for (int i = 0; i < reps && ok; ++i) {
        double t0 = now();
        ok = m.writeTopoDB(TopoModel::TABLE_PORT) == 0;
        rewrite.push_back(now() - t0);
    }
    const std::string db = ufraPath(TopoModel::TOPO_DB_FILE);
    const std::string text = qornbench::readFile(db);
    const std::string dir = db.substr(0, db.rfind('/'));
    for (int i = 0; i < reps && ok; ++i) {
        const double t0 = now();
        ok = qornbench::rawWrite(dir, text);
        raw.push_back(now() - t0);
    }
    const size_t before = entries(root);
    for (int i = 0; i < reps * 10 && ok; ++i) {
        const double t0 = now();
        m.logAsyncEvent(dev_id, payload);
        event.push_back(now() - t0);
    }
    ok = ok && entries(root) == before + static_cast<size_t>(reps) * 10;
    // The append alone, with the arguments the last entry was made with.
    std::vector<TorvelRecord> recs = TorvelLog::read(root + torvel::LOG_FILE);
    const TorvelRecord last = recs.empty() ? TorvelRecord{} : recs.back();
    for (int i = 0; i < reps * 10 && ok; ++i) {
        const double t0 = now();
        Torvel(0x10, -8186, 256, last.get("refCodeExt"), last.get("eventName"), last.get("primary"),
               last.get("secondary"));
        append.push_back(now() - t0);
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (!ok) {
        std::fprintf(stderr, "event_path_bench: the per-event run failed\n");
        return false;
    }
    std::printf("\nPer event on one generated model (%zu boxes), medians:\n", m.topo_devices.size());
    std::printf("  writeTopoDB %.3f ms, raw write of its %zu bytes %.3f ms: ratio %.2f\n", median(rewrite) * 1e3,
                text.size(), median(raw) * 1e3, median(rewrite) / median(raw));
    std::printf("  logAsyncEvent %.3f ms, the event-log append alone %.3f ms: ratio %.2f\n",
                median(event) * 1e3, median(append) * 1e3, median(event) / median(append));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: event_path_bench [--quick]\n\n"
                    "In private network, host-name and mount namespaces (root), the main job's set-up: link-down\n"
                    "traps from the two simulated switches at 10, 100 and 500 a second (10 s each, the snapshot\n"
                    "off), then 1 a second with the snapshot on: traps, device events, rewrites, event-log\n"
                    "entries, trap-to-entry latency and entries a second; the trap-to-TopoDB latency of single\n"
                    "link downs with every switch answering and with one switch silent, and their ratio. Then, per\n"
                    "event, writeTopoDB beside a\n"
                    "raw write and logAsyncEvent beside the event-log append alone.\n"
                    "--quick: 3 s per rate.\n");
        return 0;
    }
    bool quick = false;
    if (int rc = qornbench::quickOption(argc, argv, "event_path_bench", quick); rc >= 0)
        return rc;
    qornbench::ScratchDir scratch;
    std::string root;
    if (!qornbench::enterRoadRoot("event_path_bench", scratch, root))
        return 1;

    const bool stormed = road(root, quick ? 3 : 10);
    const bool measured = perEvent(root, quick ? 5 : 20);
    return stormed && measured ? 0 : 1;
}
