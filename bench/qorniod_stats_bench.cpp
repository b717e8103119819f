// Benchmark of the I/O daemon's statistics polling, in private network,
// host-name and mount namespaces (needs root):
//
//   build/bench/qorniod_stats_bench [--quick] [--keep]
//
// The simulated hardware server with ten switches, the real build/qornd/qornd,
// two fake plug-ins (build/sim/fake_plugin): one as the topology daemon, whose
// GET_DEVICE_ID requests this program answers, and one as the switch daemon,
// answering every READ_STATISTICS at once with a counter text (or, for the
// silent runs, never). The I/O daemon is a daemon object of its library in this
// process (the same code as the program): its main loop and hub-message worker
// on threads of their own, registered with the real hub; its polling passes run
// on a thread that repeats the timed worker's body (the pass, then the 15 s
// sleep), so each pass can be timed, and then wakes the daemon's main loop
// (see bench()). Everything runs under a clock 15 times faster than real time
// (--quick: 30), so a period lasts a second (half a second).
//
// For 10, 50 and 100 statistics locations (--quick: 10 and 50), one client
// each, over 1 and 10 switches it prints:
// - lock cost: the median time of a pass, which holds io_clients_mutex for all
//   but its scan for stale requests, as a ratio to a plain loop that builds
//   and copies the same READ_STATISTICS messages into two vectors;
// - queue growth: requests per pass, and the size of nm_sent_queue after 20
//   passes, with answering switches and with silent ones (given up after four
//   periods);
// - line spacing: the interval between one client's lines, in the daemon's
//   seconds, smallest, median and largest over every client;
// - registration: the median time of a new statistics client's registration
//   (connection to "ok 1") begun together with a pass, as a ratio to the same
//   while no pass runs.
//
// The scratch tree under /tmp holds the traces; it is removed at the end
// unless --keep is given (its path is then printed).

#include "BenchIod.h"
#include "BenchNetns.h"
#include "BenchProgram.h"
#include "BenchRatio.h"
#include "QorniodTestAccess.h"

#include "FakeClock.h"
#include "FakeHub.h"
#include "GuiTestClient.h"
#include "HubRig.h"

#include "Clock.h"
#include "NmMsg.h"
#include "NmMsgEnums.h"
#include "QorndRc.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef QORN_BINARY_DIR
#define QORN_BINARY_DIR "."
#endif
#ifndef QORN_SOURCE_DIR
#define QORN_SOURCE_DIR "."
#endif

namespace {

using A = QorniodTestAccess;
using Clock = std::chrono::steady_clock;
using qorntest::FakePlugin;
using qorntest::GuiTestClient;
using qorntest::le32;

const std::string BIN = QORN_BINARY_DIR;
const int SWITCHES = 10;
const int PASSES = 20;
const std::string PORT = "3";
const std::string GUID = "0x0200BB000000000B";
const std::string PREFIX = "0xFE80000000000001";
int out_fd = 1;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string toHex(const std::string& bytes)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 0xF];
    }
    return h;
}

std::string location(int i)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "U1234.AB1.%07d-P1-C3-T1", i + 1);
    return buf;
}

// The sample fabric with eight switches more: ten in all.
std::string writeFabric(const std::string& root)
{
    const std::string path = root + "/bench.fabric";
    std::ofstream out(path);
    out << qornbench::readFile(std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric") << "\n";
    for (int i = 3; i <= SWITCHES; ++i)
        out << "switch name=sw" << i << " ip=127.0.0." << (10 + i) << "\n";
    return path;
}

// The switches' device ids, from the hub's trace.
std::vector<int> switchIds(const std::string& hub_trace)
{
    std::vector<int> ids;
    const std::string text = qornbench::readFile(hub_trace);
    const std::string key = "Add IB_SW device-id=";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const int id = std::atoi(text.c_str() + at + key.size());
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

size_t smdRequests(FakePlugin& smd)
{
    const std::string a = smd.cmd("frames");
    return a.compare(0, 10, "ok frames=") == 0 ? std::strtoul(a.c_str() + 10, nullptr, 10) : 0;
}

// ---- The statistics clients ----------------------------------------------------------

// The clients' lines, read by one thread, with their arrival times.
class Readers {
public:
    ~Readers() { stop(); }
    void start(std::vector<std::unique_ptr<GuiTestClient>>& cl)
    {
        clients = &cl;
        arrivals.assign(cl.size(), {});
        running = true;
        reader = std::thread([this] { loop(); });
    }
    void stop()
    {
        running = false;
        if (reader.joinable())
            reader.join();
    }
    // Intervals between each client's lines after `from`, in seconds.
    std::vector<double> intervals(Clock::time_point from)
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<double> out;
        for (const auto& a : arrivals) {
            for (size_t i = 1; i < a.size(); ++i)
                if (a[i - 1] >= from)
                    out.push_back(std::chrono::duration<double>(a[i] - a[i - 1]).count());
        }
        return out;
    }

private:
    void loop()
    {
        std::vector<pollfd> fds;
        for (const auto& c : *clients)
            fds.push_back(pollfd{c->fd(), POLLIN, 0});
        std::vector<std::string> pending(fds.size());
        while (running.load()) {
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            const auto now = Clock::now();
            std::lock_guard<std::mutex> g(m);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buf[8192];
                const ssize_t n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    fds[i].fd = -1;
                    continue;
                }
                for (ssize_t k = 0; k < n; ++k)
                    if (buf[k] == '\0')
                        arrivals[i].push_back(now);
            }
        }
    }

    std::vector<std::unique_ptr<GuiTestClient>>* clients = nullptr;
    std::mutex m;
    std::vector<std::vector<Clock::time_point>> arrivals;
    std::thread reader;
    std::atomic<bool> running{false};
};

// ---- The passes ----------------------------------------------------------------------

// The timed worker's body on a thread of this program: a pass, then the
// period's sleep on the daemon's clock. Each pass is timed.
class Passer {
public:
    Passer(Qorniod& daemon, std::function<void()> after_pass) : d(daemon), wake(std::move(after_pass)) {}
    ~Passer() { stop(); }
    void start()
    {
        running = true;
        t = std::thread([this] {
            while (running.load()) {
                const auto t0 = Clock::now();
                A::timedPass(d);
                wake();
                {
                    std::lock_guard<std::mutex> g(m);
                    times.push_back(secondsSince(t0));
                }
                passes.fetch_add(1);
                ufra::sleepSeconds(Qorniod::STATS_PERIOD_S);
            }
        });
    }
    void stop()
    {
        running = false;
        if (t.joinable())
            t.join();
    }
    int count() const { return passes.load(); }
    bool waitPasses(int n, int timeout_s)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
        while (passes.load() < n) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::vector<double> passTimes()
    {
        std::lock_guard<std::mutex> g(m);
        return times;
    }

private:
    Qorniod& d;
    std::function<void()> wake;
    std::thread t;
    std::atomic<bool> running{false};
    std::atomic<int> passes{0};
    std::mutex m;
    std::vector<double> times;
};

// The plain loop of the lock cost: the same messages built and copied twice.
double baselineSeconds(int source_id, const std::vector<std::string>& locs, const std::vector<int>& devs)
{
    return qornbench::bestSeconds(7, [&] {
        std::vector<NmMsg> out, sent;
        for (size_t i = 0; i < locs.size(); ++i) {
            NmMsg req;
            req.msgReadStatistics(source_id, locs[i], devs[i], PORT, GUID, PREFIX);
            out.push_back(req);
            sent.push_back(req);
        }
    });
}

// The time of one statistics registration, to its "ok 1"; -1 when it failed.
double registrationSeconds(const std::string& loc)
{
    GuiTestClient c;
    const auto t0 = Clock::now();
    std::string l;
    if (!c.registerAs("REGISTER_STATISTICS " + loc) || !c.readLine(l, 15000) || l != "ok 1")
        return -1;
    const double took = secondsSince(t0);
    c.close();
    return took;
}

// n registrations, each begun with a pass of its own when with_pass.
std::vector<double> registrations(Qorniod& d, const std::string& loc, int n, bool with_pass)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        std::thread pass;
        if (with_pass)
            pass = std::thread([&] { A::timedPass(d); });
        const double s = registrationSeconds(loc);
        if (pass.joinable())
            pass.join();
        if (s >= 0)
            out.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
}

// ---- One run --------------------------------------------------------------------------

struct World {
    Qorniod& d;
    std::function<void()> wake; // ends the loop's idle poll
    FakePlugin& topo;
    FakePlugin& smd;
    const std::vector<int>& switches;
    double factor;
    std::set<int> answered; // GET_DEVICE_ID sequences answered
};

// Answers every GET_DEVICE_ID not yet answered, naming the switch of its
// location's number.
void answerDeviceIds(World& w, const std::vector<std::string>& locs, int devices)
{
    for (const qorntest::RecordedFrame& f : w.topo.frames()) {
        if (f.scmd != GET_DEVICE_ID || !w.answered.insert(f.seq).second)
            continue;
        const auto at = std::find(locs.begin(), locs.end(), f.payload);
        const int i = at == locs.end() ? 0 : static_cast<int>(at - locs.begin());
        const int dev = w.switches[static_cast<size_t>(i % devices)];
        const std::string payload = le32(0) + le32(dev) + f.payload + '\0' + PORT + '\0' + GUID +
                                    '\0' + PREFIX + '\0';
        w.topo.cmd("send cmd=NM_REPLY scmd=GET_DEVICE_ID seq=" + std::to_string(f.seq) +
                   " src=" + std::to_string(f.src) + " dest=" + std::to_string(f.dest) +
                   " state=4 via=send hex=" + toHex(payload));
    }
}

bool allKnown(Qorniod& d, size_t n)
{
    const auto devs = A::statisticalDevs(d);
    if (devs.size() < n)
        return false;
    for (const auto& e : devs)
        if (e.second.getDeviceId() < 1)
            return false;
    return true;
}

bool waitFor(const std::function<bool()>& pred, int timeout_s)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (!pred()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void run(World& w, int n, int devices, const std::string& counter_rule)
{
    Qorniod& d = w.d;
    std::vector<std::string> locs;
    std::vector<int> devs;
    for (int i = 0; i < n; ++i) {
        locs.push_back(location(i));
        devs.push_back(w.switches[static_cast<size_t>(i % devices)]);
    }
    dprintf(out_fd, "%d locations over %d switch%s\n", n, devices, devices == 1 ? "" : "es");

    std::vector<std::unique_ptr<GuiTestClient>> clients;
    for (const std::string& loc : locs) {
        clients.emplace_back(new GuiTestClient);
        std::string l;
        if (!clients.back()->registerAs("REGISTER_STATISTICS " + loc) ||
            !clients.back()->readLine(l, 15000) || l != "ok 1") {
            dprintf(out_fd, "  a client could not register\n");
            return;
        }
    }
    if (!waitFor(
            [&] {
                answerDeviceIds(w, locs, devices);
                return allKnown(d, locs.size());
            },
            30)) {
        dprintf(out_fd, "  the devices were not all named\n");
        return;
    }

    // ---- Answering switches: lock cost, growth, spacing
    w.smd.cmd(counter_rule);
    Readers readers;
    readers.start(clients);
    const size_t asked0 = smdRequests(w.smd);
    const auto t_start = Clock::now();
    Passer passer(d, w.wake);
    passer.start();
    if (!passer.waitPasses(PASSES, 120)) {
        dprintf(out_fd, "  the passes did not run\n");
        return;
    }
    const size_t sent_after = static_cast<size_t>(A::queued(d, A::sentQueue(d)));
    passer.stop();
    const int passes = passer.count();
    const auto pass_times = passer.passTimes();
    // Every request of the passes reaches the switch daemon.
    waitFor([&] { return smdRequests(w.smd) - asked0 >= static_cast<size_t>(n * passes); }, 10);
    const size_t asked = smdRequests(w.smd) - asked0;
    // The first interval of each client may begin before the passes.
    const auto spacing = readers.intervals(t_start + std::chrono::milliseconds(
                                                         static_cast<int>(15000.0 / w.factor)));
    const double base = baselineSeconds(A::mySourceId(d), locs, devs);
    const double pass = median(pass_times);
    dprintf(out_fd, "  lock cost: pass %.3f ms, plain loop %.3f ms, ratio %.2f\n", pass * 1e3,
            base * 1e3, base > 0 ? pass / base : 0.0);
    dprintf(out_fd,
            "  answering: %.1f requests per pass; nm_sent_queue %zu after %d passes (%d locations)\n",
            static_cast<double>(asked) / std::max(1, passes), sent_after, passes, n);
    if (!spacing.empty()) {
        std::vector<double> s = spacing;
        std::sort(s.begin(), s.end());
        const double k = w.factor;
        dprintf(out_fd, "  line spacing: %.2f s / %.2f s / %.2f s (smallest / median / largest of %zu), "
                        "spread %.2f s\n",
                s.front() * k, median(s) * k, s.back() * k, s.size(), (s.back() - s.front()) * k);
    } else {
        dprintf(out_fd, "  line spacing: no lines\n");
    }

    // ---- Registration of a known location, idle and begun with a pass
    {
        const auto idle = registrations(d, locs[0], 10, false);
        const auto during = registrations(d, locs[0], 10, true);
        const double mi = median(idle), md = median(during);
        dprintf(out_fd, "  registration: idle %.3f ms, during passes %.3f ms, ratio %.2f\n", mi * 1e3,
                md * 1e3, mi > 0 ? md / mi : 0.0);
    }
    // Their passes' answers come back before the silent run.
    waitFor([&] { return A::queued(d, A::sentQueue(d)) == 0; }, 10);

    // ---- Silent switches
    w.smd.cmd("answer scmd=READ_STATISTICS with=silent");
    const size_t silent0 = smdRequests(w.smd);
    Passer silent(d, w.wake);
    silent.start();
    silent.waitPasses(PASSES, 120);
    const int spasses = silent.count();
    const size_t silent_sent = static_cast<size_t>(A::queued(d, A::sentQueue(d)));
    silent.stop();
    waitFor([&] { return smdRequests(w.smd) - silent0 >= static_cast<size_t>(n * spasses); }, 10);
    dprintf(out_fd,
            "  silent:    %.1f requests per pass; nm_sent_queue %zu after %d passes (bound %d)\n",
            static_cast<double>(smdRequests(w.smd) - silent0) / std::max(1, spasses), silent_sent,
            spasses, 4 * n);
    readers.stop();

    // The clients go; their locations leave the tables and the gate closes.
    for (auto& c : clients)
        c->close();
    waitFor([&] { return A::statisticalDevs(d).empty() && A::mainHoldsGate(d); }, 20);
}

int bench(const std::string& root, bool quick)
{
    // Fast enough for a short run, slow enough that the hub, the plug-ins
    // and the traces keep up with 100 locations: at 60 times real time they
    // do not, the requests go stale before their answers, and the answers
    // then go to every client of the switch.
    const double factor = quick ? 30.0 : 15.0;
    qorntest::SimProcess sim;
    if (!sim.start(BIN, root, writeFabric(root))) {
        dprintf(out_fd, "the simulated hardware server did not start\n");
        return 1;
    }
    qorntest::HubProcess hub;
    if (!hub.start(BIN, root) || !hub.waitTrace("QORND_STATE_POLD_STEADY", 30000)) {
        dprintf(out_fd, "the hub did not start (trace %s)\n", hub.tracePath().c_str());
        return 1;
    }
    const std::vector<int> switches = switchIds(hub.tracePath());
    FakePlugin topo, smd;
    if (switches.size() < static_cast<size_t>(SWITCHES) ||
        !topo.start(BIN, {"--type", "QORN_TOPO"}, root + "/topo.rec") ||
        !smd.start(BIN, {"--type", "QORN_SMD"}, root + "/smd.rec")) {
        dprintf(out_fd, "the plug-ins did not start (%zu switches)\n", switches.size());
        return 1;
    }
    // What the switch daemon answers: a counter text as it writes it.
    read_statistics_results counters{};
    counters.SEC = 0x2;
    counters.PRP = 0x4d2;
    NmMsg answer;
    answer.setStats(switches[0], counters, 0);
    const std::string counter_rule =
        "answer scmd=READ_STATISTICS with=hex:" + toHex(answer.getPayload());

    qorntest::ScopedScaledClock clock(factor);
    Qorniod d;
    if (d.registerQorn() != NM_SUCCESS || d.listenClients() != NM_SUCCESS || A::startLoop(d) != 0 ||
        A::closeGateAsInit(d) != 0) {
        dprintf(out_fd, "the I/O daemon object did not start\n");
        return 1;
    }
    A::inQueue(d).signalQueue();
    if (A::startWorker(d, c_process_qornd_thr) != 0) {
        dprintf(out_fd, "the hub-message worker did not start\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load() && A::pollOnce(d) == 0) {
        }
    });
    dprintf(out_fd, "clock %.0f times real time: a 15 s period in %.0f ms\n", factor,
            15000.0 / factor);

    // Under the fast clock the loop's idle poll of a real second would hold
    // each request for four periods; a signal without restart ends it after
    // every pass, as a request in real time waits at most a second of its
    // fifteen.
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    const pthread_t loop_thread = loop.native_handle();
    World w{d, [loop_thread] { pthread_kill(loop_thread, SIGUSR1); }, topo, smd, switches, factor, {}};
    for (int n : {10, 50, 100}) {
        if (quick && n == 100)
            break;
        for (int devices : {1, SWITCHES})
            run(w, n, devices, counter_rule);
    }

    stop = true;
    loop.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: qorniod_stats_bench [--quick] [--keep]\n\n"
                    "The I/O daemon's statistics polling against the real hub, a fake topology\n"
                    "plug-in and a fake switch daemon: the pass's lock cost beside a plain loop,\n"
                    "requests per pass and the awaited requests after 20 passes with answering\n"
                    "and silent switches, the spacing of a client's lines, and a registration's\n"
                    "latency during passes beside idle. Runs in private namespaces (root).\n\n"
                    "  --quick  a clock 30 times real time instead of 15, without the 100 locations\n"
                    "  --keep   keep the scratch tree (the traces) and print its path\n");
        return 0;
    }
    return qornbench::runScratchBench(argc, argv, "qorniod_stats_bench", "/tmp/qorn-bench-iodstats-XXXXXX",
                                      out_fd, bench);
}
