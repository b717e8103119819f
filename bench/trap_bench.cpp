// The trap road of the switch daemon, in a private network namespace:
//   - traps: the real qornsmd beside a stand-in hub that reads its frames;
//     v2c link-down traps sent with net-snmp's own snmp_sess_send from four
//     127.0.0.x switch sources at 100, 1,000 and 5,000 traps/s: traps sent,
//     DEV_ASYNCs received, latency p50/p99, UDP receive-buffer errors and
//     trace bytes per trap; then a burst, whose sustained rate is given as a
//     ratio against a bare net-snmp trap session that only counts, in the
//     same run;
//   - decoding: TsTrap::parseTrap on prebuilt link and vendor PDUs, ns per
//     trap, with and without the daemon's trace;
//   - watchdog: 50 answering and 5 silent switches with a 100 ms time-out:
//     the cycle time and the longest a concurrent devCopy waited.
// Every count and time is bounded; figures are printed, never checked.
//   trap_bench [--quick]   (root; --help)

#include "BenchNetns.h"
#include "BenchProgram.h"
#include "BenchRatio.h"
#include "BenchSnmp.h"
#include "BenchTraps.h"
#include "FakeClock.h"
#include "FakeHub.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmTrace.h"
#include "Qornsmd.h"
#include "QornsmdTestAccess.h"
#include "SwitchRig.h"
#include "snmp/Session.h"
#include "snmp/SnmpSettings.h"
#include "traps/decoder/TsTrap.h"

#include <dirent.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qornbench::now;

// Each address stands for one switch: the daemon gets these four in its device list, and the trap
// senders bind to the same ones, so both places must stay in step.
const char* const SOURCES[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
const int SOURCE_COUNT = 4;

double pct(std::vector<double> v, double p)
{
    // v is the caller's samples by value, so sorting leaves the caller's order alone. The index is
    // cut to the last element: four samples at p 0.5 give index 2, the upper of the middle two. No
    // samples give 0.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * p))];
}

// Udp RcvbufErrors of this namespace.
long rcvbufErrors()
{
    // The kernel writes two lines that start with "Udp:", first the column names and then the
    // values. The colon in the test keeps "UdpLite:" lines out.
    std::ifstream in("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Udp:") != 0)
            continue;
        if (names.empty())
            names = line;
        else
            values = line;
    }
    // Both lines are walked word by word in step, so a value is found by its column name and not
    // by a fixed position, which differs between kernels.
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
        if (name == "RcvbufErrors")
            return std::atol(value.c_str());
    // Reached when the file or the column is absent. Callers only use the difference of two
    // readings, so this value cancels out if both lack it.
    return -1;
}

// Bytes of the daemon's trace files (the current one and the saved ones).
long traceBytes(const std::string& dir)
{
    // A directory that cannot be opened counts as 0 bytes. The 11 characters compared below are a
    // prefix, which also takes in saved files with a suffix but leaves out NmTrace.Bench.
    long total = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, "NmTrace.Smd", 11) != 0)
                continue;
            struct stat st;
            if (stat((dir + "/" + e->d_name).c_str(), &st) == 0)
                total += st.st_size;
        }
        closedir(d);
    }
    return total;
}

// One net-snmp session per source, each bound to its address.
struct Senders {
    qornbench::TrapSenders senders;
    explicit Senders(int port) : senders(std::vector<std::string>(SOURCES, SOURCES + SOURCE_COUNT), port) {}
    bool ok() const { return senders.ok(); }
    // A link-down trap whose ifIndex carries n (slot and port: 11 bits).
    void send(int n) { senders.linkDown(static_cast<size_t>(n), n & 0x7FF); }
};

// The stand-in hub's side: every DEV_ASYNC with the time it was read,
// keyed by the ifIndex it carries (INDEX and CARDNUM).
struct HubReader {
    // The caller sets fd before start() and closes it only after finish(), since the thread reads
    // from it in between. seen and frames are guarded by m.
    int fd = -1;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::map<int, double> seen; // ifIndex -> arrival
    long frames = 0;
    std::thread th;

    void start()
    {
        th = std::thread([this] {
            // A failed or timed-out read comes back here, so stop is noticed even when no frames
            // arrive.
            while (!stop) {
                qorntest::HubFrame f;
                if (!qorntest::readFrame(fd, f, 200))
                    continue;
                if (f.command != DEV_ASYNC)
                    continue;
                // The time is taken before the payload is searched and the lock is waited for, so
                // neither adds to the latency.
                const double t = now();
                int index = -1;
                const size_t at = f.payload.find(" INDEX ");
                // After the 7 characters of " INDEX " come a 2-byte port, 9 bytes in between and
                // the card number at offset 11. The length test comes first so that a short
                // payload is not read past its end.
                if (at != std::string::npos && at + 7 + 2 + 9 + 4 <= f.payload.size()) {
                    const auto* p = reinterpret_cast<const unsigned char*>(f.payload.data() + at + 7);
                    const int port = p[0] | (p[1] << 8);
                    const int card = p[11] | (p[12] << 8);
                    // This undoes the split of ifIndex into card and port: trap 100 comes back as
                    // card 1 and port 36, and 1 * 64 + 36 = 100. A frame that does not parse keeps
                    // -1, which matches no trap sent.
                    index = card * 64 + port;
                }
                std::lock_guard<std::mutex> g(m);
                // frames counts repeats too, while seen keeps one entry per index with the latest
                // arrival, so the two can differ.
                ++frames;
                seen[index] = t;
            }
        });
    }
    void finish()
    {
        // The flag must be set before the join, or the thread would never leave its loop. The
        // joinable test allows a call when start() never ran.
        stop = true;
        if (th.joinable())
            th.join();
    }
    long count()
    {
        std::lock_guard<std::mutex> g(m);
        return frames;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m);
        seen.clear();
        frames = 0;
    }
    double lastArrival()
    {
        std::lock_guard<std::mutex> g(m);
        // The result stays 0 when nothing arrived, which callers detect by comparing it with their
        // start time.
        double t = 0;
        for (const auto& e : seen)
            t = std::max(t, e.second);
        return t;
    }
};

// Waits until got() reaches want or stops growing for quiet seconds.
void settle(const std::function<long()>& got, long want, double quiet, double bound)
{
    // bound caps the whole wait, even while the count is still growing.
    const double end = now() + bound;
    long last = -1;
    double since = now();
    while (now() < end) {
        const long n = got();
        if (n >= want)
            return;
        // last starts at -1, so the first pass restarts the quiet period even for a count of 0. If
        // 1990 of 2000 traps arrive, the wait ends once quiet seconds have passed since the 1990th
        // was noticed.
        if (n != last) {
            last = n;
            since = now();
        } else if (now() - since > quiet) {
            return;
        }
        usleep(2000);
    }
}

// Each rate is one round: clear the hub's record, read the counters, send on a schedule, wait for
// the events to settle, then match arrivals to send times by trap number.
void trapRates(const std::string& root, HubReader& hub, bool quick)
{
    std::printf("traps to qornsmd (4 sources, v2c link-down, snmp_sess_send):\n");
    std::printf("  %8s %8s %8s %10s %10s %8s %12s\n", "rate/s", "sent", "events", "p50 ms", "p99 ms", "rcvbuf",
                "trace B/trap");
    Senders senders(162);
    if (!senders.ok()) {
        std::printf("  senders could not be opened\n");
        return;
    }
    const int rates[] = {100, 1000, 5000};
    for (int rate : rates) {
        // Full runs send 200, 2000 and 2000 traps, quick ones 40, 220 and 1020. The cap of 2000
        // stays under the 2048 values that the 11-bit ifIndex can carry; above that, numbers would
        // repeat and arrivals would be matched to the wrong trap.
        const int count = std::min(2000, quick ? rate / 5 + 20 : rate * 2);
        hub.clear();
        const long errors_before = rcvbufErrors();
        const long trace_before = traceBytes(root + "/var/ufra/qorn");
        std::vector<double> sent_at(static_cast<size_t>(count));
        const double t0 = now();
        for (int i = 0; i < count; ++i) {
            // Due times are counted from t0 and not from the previous send, so a late trap does
            // not shift the later ones. At 1000/s, trap 500 is due 0.5 s after t0.
            const double due = t0 + static_cast<double>(i) / rate;
            // Sleeping 80 percent of the time left and checking again closes in on the due time in
            // shrinking steps, as usleep may sleep longer than asked.
            while (now() < due)
                usleep(static_cast<useconds_t>(std::max(0.0, (due - now()) * 1e6 * 0.8)));
            // Stamped before the send, so the latency includes the time spent in snmp_sess_send.
            sent_at[static_cast<size_t>(i)] = now();
            senders.send(i);
        }
        settle([&] { return hub.count(); }, count, 2.0, 30.0);
        std::vector<double> lat;
        {
            std::lock_guard<std::mutex> g(hub.m);
            for (int i = 0; i < count; ++i) {
                // Traps that never arrived have no entry and are left out of the percentiles; they
                // show only as events below sent.
                auto it = hub.seen.find(i);
                if (it != hub.seen.end())
                    lat.push_back((it->second - sent_at[static_cast<size_t>(i)]) * 1e3);
            }
        }
        // This stays outside the block above because count() takes hub.m itself, and locking that
        // mutex twice in one thread would hang.
        const long events = hub.count();
        const long trace = traceBytes(root + "/var/ufra/qorn") - trace_before;
        // The trace figure is the growth of the trace files divided by events received, not by
        // traps sent.
        std::printf("  %8d %8d %8ld %10.3f %10.3f %8ld %12.0f\n", rate, count, events, pct(lat, 0.5),
                    pct(lat, 0.99), rcvbufErrors() - errors_before,
                    events > 0 ? static_cast<double>(trace) / static_cast<double>(events) : 0.0);
    }
}

// A bare trap session that only counts what the library hands it.
std::atomic<long> bare_count{0};
// Both counters are atomic because the callback runs in bareRate's reader thread while the sending
// thread polls them.
std::atomic<double> bare_last{0};
int bareCount(int op, netsnmp_session*, int, netsnmp_pdu*, void*)
{
    // net-snmp also calls back for other operations, such as time-outs, which must not count as
    // traps. Returning 1 tells the library that the message was dealt with.
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) {
        ++bare_count;
        bare_last = now();
    }
    return 1;
}

// Gives the yardstick for the daemon's burst: the same senders and traps, but a receiver that does
// no more than count. Returns 0 when the session cannot be opened or nothing arrived.
double bareRate(int count)
{
    netsnmp_session s;
    snmp_sess_init(&s);
    std::string peer = "127.0.0.1:1162";
    s.peername = &peer[0];
    s.version = SNMP_VERSION_2c;
    // With a non-zero local_port net-snmp takes peername as the address to listen on, so the
    // session receives. Port 1162 keeps it apart from the daemon, which still holds 162.
    s.local_port = 1;
    s.callback = bareCount;
    s.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
    void* h = snmp_sess_open(&s);
    if (h == nullptr)
        return 0;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            int maxfd = 0, block = 0;
            fd_set set;
            FD_ZERO(&set);
            timeval tv{0, 100000};
            snmp_sess_select_info(h, &maxfd, &set, &tv, &block);
            // snmp_sess_select_info may have changed tv, so it is set again to 100 ms. That bounds
            // how long the reader takes to notice stop.
            tv = {0, 100000};
            if (select(maxfd, &set, nullptr, nullptr, &tv) > 0)
                snmp_sess_read(h, &set);
        }
    });
    Senders senders(1162);
    bare_count = 0;
    const double t0 = now();
    for (int i = 0; i < count; ++i)
        senders.send(i);
    settle([] { return bare_count.load(); }, count, 0.5, 10.0);
    // Up to the last arrival: the quiet wait for lost ones does not count.
    const double rate = bare_last > t0 ? static_cast<double>(bare_count) / (bare_last - t0) : 0.0;
    // The reader uses h in its loop, so it must be stopped and joined before the session is
    // closed.
    stop = true;
    reader.join();
    snmp_sess_close(h);
    return rate;
}

// Sends the traps with no pacing and divides the events by the time to the last arrival, so the
// quiet wait in settle does not lower the rate. 2000 events with the last after 0.5 s give 4000
// events/s.
void sustained(HubReader& hub, bool quick)
{
    const int count = quick ? 500 : 2000;
    Senders senders(162);
    hub.clear();
    const long errors_before = rcvbufErrors();
    const double t0 = now();
    for (int i = 0; i < count; ++i)
        senders.send(i);
    settle([&] { return hub.count(); }, count, 2.0, 60.0);
    const long events = hub.count();
    const double last = hub.lastArrival();
    const double smd = last > t0 ? static_cast<double>(events) / (last - t0) : 0.0;
    // Taken before bareRate runs, because both receivers share the namespace's one error counter
    // and the bare session's losses would otherwise be added here.
    const long smd_errors = rcvbufErrors() - errors_before;
    const long bare_errors_before = rcvbufErrors();
    // Kept in a variable of its own because bare_count is read in the printf below, and the order
    // in which arguments are evaluated is not fixed.
    const double bare = bareRate(count);
    std::printf("burst of %d traps: qornsmd %ld events (%ld receive-buffer errors), %.0f events/s; bare trap "
                "session %ld traps (%ld errors), %.0f traps/s; ratio %.3f\n",
                count, events, smd_errors, smd, bare_count.load(), rcvbufErrors() - bare_errors_before, bare,
                bare > 0 ? smd / bare : 0.0);
}

// The PDUs are built once, outside the timed loop, so building them is not in the figures.
void decoding(const std::string& root, bool quick)
{
    std::printf("decoding (TsTrap::parseTrap):\n");
    netsnmp_pdu* link = snmp_pdu_create(SNMP_MSG_TRAP2);
    netsnmp_pdu* vendor = snmp_pdu_create(SNMP_MSG_TRAP2);
    auto add = [](netsnmp_pdu* p, const char* name, char type, const char* value) {
        const std::vector<oid> n = qornbench::oidOf(name);
        snmp_add_var(p, n.data(), n.size(), type, value);
    };
    // A v2c trap begins with sysUpTime and then snmpTrapOID, so the variables are added in that
    // order and the trap's own data follows.
    for (netsnmp_pdu* p : {link, vendor})
        add(p, "1.3.6.1.2.1.1.3.0", 't', "1");
    add(link, "1.3.6.1.6.3.1.1.4.1.0", 'o', "1.3.6.1.6.3.1.1.5.3");
    // 197 is card 3, port 5 in the split that HubReader undoes: 3 * 64 + 5.
    add(link, "1.3.6.1.2.1.2.2.1.1.197", 'i', "197");
    add(vendor, "1.3.6.1.6.3.1.1.4.1.0", 'o', "1.3.6.1.4.1.6203.1.41.8");
    add(vendor, "1.3.6.1.4.1.6203.1.42.2.0", 'i', "2");
    add(vendor, "1.3.6.1.4.1.6203.1.42.3.0", 'i', "14");
    add(vendor, "1.3.6.1.4.1.6203.1.42.4.0", 's',
        "subnet-prefix=fe80::1,node-guid=00:05:ad:00:00:00:0b:01,pkey=0x7fff,ptype=full,port-num=3,"
        "descr=partition member added");
    NmTrace trace(root + "/var/ufra/qorn/NmTrace.Bench");
    const int n = quick ? 2000 : 20000;
    for (bool traced : {false, true}) {
        // The trace is switched through this global pointer. It points at a local object, so it is
        // cleared below before the function returns.
        qornsmd_nm_tr_ptr = traced ? &trace : nullptr;
        for (netsnmp_pdu* p : {link, vendor}) {
            const double secs = qornbench::bestSeconds(3, [&] {
                for (int i = 0; i < n; ++i) {
                    // A new decoder and new strings for each pass keep state from one trap out of
                    // the next; their construction is part of the time.
                    TsTrap d;
                    std::string oid_text, temp = "NA_DST";
                    int type = 0, subtype = 0;
                    benchmark::DoNotOptimize(d.parseTrap(p, "127.0.0.11", oid_text, type, subtype, temp));
                }
            });
            std::printf("  %-8s %-10s %10.0f ns/trap\n", p == link ? "link" : "vendor", traced ? "traced" : "untraced",
                        secs / n * 1e9);
        }
    }
    qornsmd_nm_tr_ptr = nullptr;
    snmp_free_pdu(link);
    snmp_free_pdu(vendor);
}

// Runs one cycle of a daemon object inside this process while a second thread keeps calling
// devCopy, to show how long such a caller is held up by polls that time out.
void watchdog(const std::string& root)
{
    std::printf("watchdog (50 answering, 5 silent switches, 100 ms time-out, no retry):\n");
    const std::string mib = root + "/answering.mib";
    {
        std::ofstream(mib) << "1.3.6.1.2.1.1.2.0 objectid .1.3.6.1.4.1.6203.6.1\n";
    }
    std::vector<std::unique_ptr<qorntest::ScriptAgent>> agents;
    for (int i = 1; i <= 50; ++i) {
        const std::string addr = "127.0.1." + std::to_string(i);
        agents.push_back(std::make_unique<qorntest::ScriptAgent>(QORN_BINARY_DIR, mib, addr,
                                                                 root + "/agent-" + std::to_string(i) + ".log"));
        if (!agents.back()->ok()) {
            std::printf("  agent %s did not start\n", addr.c_str());
            return;
        }
    }
    // Only the time-out and the retries are changed in a copy of the current settings, so the
    // others stay as they were. 100000 us is the 100 ms in the heading.
    SnmpSettings settings = processSnmpSettings();
    settings.timeout_us = 100000;
    settings.retries = 0;
    setProcessSnmpSettings(settings);
    auto daemon = std::make_unique<Qornsmd>();
    QornsmdTestAccess::nameQueues(*daemon);
    for (int i = 1; i <= 55; ++i) {
        const std::string ip = i <= 50 ? "127.0.1." + std::to_string(i) : "127.0.2." + std::to_string(i - 50);
        QornsmdTestAccess::setRecord(*daemon, DevMap(20000 + i, ip, DevMap::SEQ_EMPTY));
    }
    qorntest::ScopedFakeClock clock; // the 180 s pause after the cycle passes at once
    std::atomic<bool> done{false};
    // longest and copies need no lock: the copier thread alone writes them, and they are read only
    // after the join.
    double longest = 0;
    long copies = 0;
    std::thread copier([&] {
        while (!done) {
            int rc = 0;
            const double t0 = now();
            daemon->devCopy(20001, &rc);
            longest = std::max(longest, now() - t0);
            ++copies;
            usleep(200);
        }
    });
    const double t0 = now();
    QornsmdTestAccess::watchDogCycle(*daemon);
    const double cycle = now() - t0;
    done = true;
    copier.join();
    const std::vector<NmMsg> out = QornsmdTestAccess::entries(*daemon, daemon->out_nm_queue);
    std::printf("  cycle %.3f s; SWITCH_DOWN messages %zu; %ld concurrent devCopy calls, the longest %.3f ms\n",
                cycle, out.size(), copies, longest * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: trap_bench [--quick]\n\n"
                    "In a private network namespace (root): the real qornsmd beside a stand-in hub, receiving v2c\n"
                    "link-down traps from four switch addresses at 100, 1,000 and 5,000/s (sent, events, latency\n"
                    "p50/p99, UDP receive-buffer errors, trace bytes per trap) and one burst against a bare\n"
                    "net-snmp trap session; parseTrap on prebuilt link and vendor PDUs; one watchdog cycle over\n"
                    "50 answering and 5 silent switches with a concurrent devCopy. --quick: fewer traps.\n");
        return 0;
    }
    bool quick = false;
    // A result of 0 or more is an exit status to return at once; a negative one means carry on
    // with quick filled in.
    if (int rc = qornbench::quickOption(argc, argv, "trap_bench", quick); rc >= 0)
        return rc;
    // This comes before any socket is opened, so the ports and the UDP counters belong to the
    // private namespace and not to the host.
    if (!qornbench::enterHostNetns("qorn-bench")) {
        std::perror("trap_bench: private namespaces (needs root)");
        return 1;
    }
    qornbench::ScratchDir scratch("/tmp/trap-bench-XXXXXX");
    if (!scratch.ok()) {
        std::perror("trap_bench: scratch directory");
        return 1;
    }
    const std::string root = scratch.path();
    qornbench::setUpSnmpBench(root);
    // mkdir makes one level at a time, so the parents come first.
    mkdir((root + "/opt").c_str(), 0755);
    mkdir((root + "/opt/ufra").c_str(), 0755);
    mkdir((root + "/opt/ufra/data").c_str(), 0755);
    mkdir((root + "/opt/ufra/data/qorn").c_str(), 0755);
    // The daemon's settings: the switches have no agents, so registration
    // and the watchdog's polls time out quickly and are left alone.
    qorntest::writeSnmpSettings(root, "read_community=public\nwrite_community=private\ntimeout_ms=100\nretries=0\n");
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the daemon starts. Its OID is the standard linkDown trap.
        std::ofstream(root + "/opt/ufra/data/qorn/ElaSwEvents") << "1.3.6.1.6.3.1.1.5.3 NA_ET NA_ET NA_DST 0x12345678\n";
    }

    std::map<int, NmDevice> devs;
    for (int i = 0; i < SOURCE_COUNT; ++i) {
        NmDevice d("BENCH", nullptr, 10005 + i, 1, DEV_IB_SW, 0);
        d.setIpAddr(SOURCES[i]);
        devs.emplace(10005 + i, d);
    }
    NmMsg list;
    list.setDeviceList(devs, DEV_IB_SW);
    qorntest::FakeHub fake;
    fake.addPlan({qorntest::FakeHub::readFrame(), qorntest::FakeHub::ack(0, list.getPayload()),
                  qorntest::FakeHub::handOver()});
    if (!fake.start()) {
        std::fprintf(stderr, "trap_bench: the stand-in hub could not listen\n");
        return 1;
    }
    // Started only after the hub is listening, so that the daemon has something to connect to.
    const pid_t smd = qornbench::spawn({std::string(QORN_BINARY_DIR) + "/qornsmd/qornsmd"}, root, root + "/qornsmd.out");
    HubReader hub;
    hub.fd = fake.takeSocket(0, 20000);
    const std::string trace_path = root + "/var/ufra/qorn/NmTrace.Smd";
    bool listening = false;
    // Traps sent before the daemon listens would be lost, so its trace is searched for the line
    // about the session, up to 400 times 100 ms apart, which is 40 s. Without a hub connection the
    // loop is skipped.
    for (int i = 0; hub.fd >= 0 && i < 400 && !listening; ++i) {
        listening = qornbench::readFile(trace_path).find("okay to open session") != std::string::npos;
        if (!listening)
            usleep(100000);
    }
    if (listening) {
        hub.start();
        trapRates(root, hub, quick);
        sustained(hub, quick);
        // Joins the reader before the socket is closed below, so the thread is not left reading a
        // closed descriptor.
        hub.finish();
    } else {
        std::printf("traps: qornsmd did not listen within 40 s (see %s)\n", trace_path.c_str());
    }
    qornbench::stop(smd);
    if (hub.fd >= 0)
        close(hub.fd);
    fake.stop();

    decoding(root, quick);
    watchdog(root);
    return 0;
}
