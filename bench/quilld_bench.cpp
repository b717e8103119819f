// The trace-logging daemon end to end (root: own namespaces):
//
//   build/bench/quilld_bench [--records N] [--switches S]
//
// The daemon's process (quilldMain) runs in a forked child whose clock
// shortens only the long pauses of start-up and of the configuration pass
// (20 s, 60 s); the one-second pause of a trace-file switch stays as it is.
// A listener of the bench stands in for the hardware server. Reported:
// 1. For 1, 16 and 200 clients sending N records in all (default 20000):
//    records per second from the first write to the last line in the trace
//    file, p50 and p99 of the latency (log time minus invocation time, both
//    on every line), and the records lost (sent minus lines).
// 2. A baseline in the same run: a plain poll loop that reads the same
//    records and appends their raw bytes to a file; the ratio daemon / baseline.
// 3. The daemon's resident size before and after.
// 4. The records per second while two clients alternate SET_FILENAME
//    between two files, S switches in all (default 6), each bounded by the
//    one-second pause of the switch.
#include "BenchNetns.h"
#include "BenchProgram.h"
#include "Clock.h"
#include "HardwareLink.h"
#include "QuilldMain.h"
#include "RecordQueue.h"
#include "RecordClient.h"
#include "trace_rec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint16_t BASELINE_PORT = 9319;

double nowS()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Real time of day; pauses of 5 s and more take a thousandth of their time.
class FastStartClock : public ufra::Clock {
public:
    timeval now() override
    {
        timeval t{};
        gettimeofday(&t, nullptr);
        return t;
    }
    void sleepFor(std::chrono::microseconds d) override
    {
        if (d >= std::chrono::seconds(5))
            d /= 1000;
        std::this_thread::sleep_for(d);
    }
};

int listenOn(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 512) != 0)
        return -1;
    return fd;
}

trace_rec_bytes_t benchRecord(const std::string& msg)
{
    return qorntest::traceRecordBytes("bench", WARNING, msg);
}

// clients threads send per_client records each to port, tagged "tag-c-i";
// the number of records handed over (a client whose connection cannot be
// made sends none).
size_t sendFromClients(uint16_t port, int clients, int per_client, const std::string& tag)
{
    std::atomic<size_t> sent{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([=, &sent] {
            const int fd = qorntest::connectFrom(nullptr, port);
            if (fd < 0)
                return;
            for (int i = 0; i < per_client; ++i) {
                const std::string msg = tag + "-" + std::to_string(c) + "-" + std::to_string(i);
                if (!qorntest::sendRecord(fd, benchRecord(msg)))
                    break;
                sent.fetch_add(1);
            }
            close(fd);
        });
    for (std::thread& t : threads)
        t.join();
    return sent.load();
}

// Latencies (s) of the trace file's lines whose message begins with tag.
std::vector<double> latencies(const std::string& trace, const std::string& tag)
{
    std::vector<double> out;
    const std::string key = " \"" + tag + "-";
    size_t pos = 0;
    while ((pos = trace.find(key, pos)) != std::string::npos) {
        const size_t start = trace.rfind('\n', pos) + 1;
        long inv_s = 0, inv_us = 0, log_s = 0, log_us = 0;
        if (std::sscanf(trace.c_str() + start, "%ld.%ld %ld.%ld", &inv_s, &inv_us, &log_s, &log_us) == 4)
            out.push_back(static_cast<double>(log_s - inv_s) + (log_us - inv_us) / 1e6);
        pos += key.size();
    }
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

long rssKb(pid_t pid)
{
    const std::string s = qornbench::readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = s.find("VmRSS:");
    return at == std::string::npos ? -1 : std::strtol(s.c_str() + at + 6, nullptr, 10);
}

// Waits until progress() reaches target or stays the same for 5 s; the
// time of the last change.
double waitSettled(const std::function<size_t()>& progress, size_t target)
{
    size_t last = progress();
    double last_change = nowS();
    for (;;) {
        const size_t now = progress();
        if (now >= target)
            return nowS();
        if (now != last) {
            last = now;
            last_change = nowS();
        } else if (nowS() - last_change > 5) {
            return last_change;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The baseline: one poll loop over a listening socket and its clients,
// appending every byte read to path, until SIGTERM.
[[noreturn]] void baselineLoop(int lfd, const std::string& path)
{
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    std::vector<pollfd> fds{{lfd, POLLIN, 0}};
    std::vector<char> buf(16 * TRACE_REC_SIZE);
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            const int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                fds.push_back({c, POLLIN, 0});
        }
        for (size_t i = 1; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                if (write(out, buf.data(), static_cast<size_t>(n)) != n)
                    _exit(1);
                ++i;
            } else {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
}

// The sum of N over the debug log's "ERROR. N trace records dropped" lines.
long droppedRecords(const std::string& debug_log)
{
    const std::string text = qornbench::readFile(debug_log);
    const std::string key = " trace records dropped";
    long sum = 0;
    for (size_t pos = 0; (pos = text.find(key, pos)) != std::string::npos; pos += key.size()) {
        const size_t start = text.rfind("ERROR. ", pos);
        if (start != std::string::npos)
            sum += std::strtol(text.c_str() + start + 7, nullptr, 10);
    }
    return sum;
}

size_t lineCount(const std::string& path, const std::string& tag)
{
    const std::string text = qornbench::readFile(path);
    const std::string key = " \"" + tag + "-";
    size_t n = 0;
    for (size_t pos = 0; (pos = text.find(key, pos)) != std::string::npos; pos += key.size())
        ++n;
    return n;
}

long fileBytes(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: quilld_bench [--records N] [--switches S]\n\n"
                    "The trace-logging daemon (records per second, p50/p99 latency and records\n"
                    "lost for 1, 16 and 200 clients) beside a plain poll loop appending the raw\n"
                    "records to a file; its resident size before and after; and the throughput\n"
                    "while two clients alternate SET_FILENAME. Needs root (own namespaces).\n");
        return 0;
    }
    long n = 20000;
    long switches = 6;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        long* target = std::strcmp(argv[i], "--records") == 0    ? &n
                       : std::strcmp(argv[i], "--switches") == 0 ? &switches
                                                                 : nullptr;
        if (target != nullptr && i + 1 < argc && (*target = std::strtol(argv[i + 1], &end, 10)) > 0 &&
            *end == '\0') {
            ++i;
        } else {
            std::fprintf(stderr, "quilld_bench: bad argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    if (!qornbench::enterHostNetns("qorn-bench")) {
        std::fprintf(stderr, "quilld_bench: needs root for its own namespaces: %s\n", std::strerror(errno));
        return 1;
    }
    struct stat shm {};
    const std::string base = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    qornbench::ScratchDir dir;
    if (!dir.create(base + "/qorn-quilld-bench-XXXXXX")) {
        std::fprintf(stderr, "quilld_bench: cannot make a scratch directory: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string root = dir.path();
    for (const char* d : {"/var", "/var/ufra", "/var/ufra/log", "/opt", "/opt/ufra", "/opt/ufra/data"})
        mkdir((root + d).c_str(), 0755);
    setenv("UFRA_ROOT", root.c_str(), 1);
    const std::string trace = root + "/var/ufra/log/QornEventLog.txt";
    const std::string debug_log = root + "/var/ufra/log/quilld.debug.log";

    // The hardware server: a listener whose backlog takes the daemon's link.
    const int hw = listenOn(HARDWARE_SERVER_PORT);
    const int baseline_fd = listenOn(BASELINE_PORT);
    if (hw < 0 || baseline_fd < 0) {
        std::fprintf(stderr, "quilld_bench: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    std::fflush(nullptr);
    const pid_t daemon = fork();
    if (daemon == 0) {
        static FastStartClock clock;
        ufra::setClock(&clock);
        quilldMain();
    }
    const pid_t baseline = fork();
    if (baseline == 0)
        baselineLoop(baseline_fd, root + "/var/ufra/log/baseline.bin");
    close(baseline_fd);

    auto cleanup = [&] {
        qornbench::stop(daemon);
        qornbench::stop(baseline);
    };
    const double t_start = nowS();
    while (qornbench::readFile(debug_log).find("bind successful\n") == std::string::npos) {
        if (nowS() - t_start > 30) {
            std::fprintf(stderr, "quilld_bench: the daemon did not listen\n");
            cleanup();
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The first record opens the trace file, with its one-second pause.
    sendFromClients(TRACE_REC_PORT, 1, 1, "warm");
    waitSettled([&] { return lineCount(trace, "warm"); }, 1);
    const long rss_before = rssKb(daemon);
    std::printf("quilld_bench: %ld records per run, scratch tree %s (%s)\n", n, root.c_str(), base.c_str());
    std::printf("%-9s %14s %10s %10s %7s %8s %14s %7s\n", "clients", "daemon rec/s", "p50 ms", "p99 ms",
                "lost", "dropped", "baseline rec/s", "ratio");
    long baseline_bytes = 0;
    for (int clients : {1, 16, 200}) {
        const int per_client = static_cast<int>(std::max(1L, n / clients));
        const size_t wanted = static_cast<size_t>(per_client) * static_cast<size_t>(clients);
        const std::string tag = "b" + std::to_string(clients);
        const long dropped_before = droppedRecords(debug_log);

        const double t0 = nowS();
        const size_t sent = sendFromClients(TRACE_REC_PORT, clients, per_client, tag);
        const double t1 = waitSettled([&] { return lineCount(trace, tag); }, sent);
        const size_t written = lineCount(trace, tag);
        const std::vector<double> lat = latencies(qornbench::readFile(trace), tag);
        // The configuration pass reports the drops of a full trace queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long dropped = droppedRecords(debug_log) - dropped_before;

        const double b0 = nowS();
        const size_t base_sent = sendFromClients(BASELINE_PORT, clients, per_client, tag);
        const long want = baseline_bytes + static_cast<long>(base_sent * TRACE_REC_SIZE);
        const double b1 = waitSettled(
            [&] { return static_cast<size_t>(fileBytes(root + "/var/ufra/log/baseline.bin")); },
            static_cast<size_t>(want));
        baseline_bytes = want;

        const double rate = static_cast<double>(written) / std::max(t1 - t0, 1e-9);
        const double base_rate = static_cast<double>(base_sent) / std::max(b1 - b0, 1e-9);
        std::printf("%-9d %14.0f %10.3f %10.3f %7zu %8ld %14.0f %7.2f\n", clients, rate,
                    percentile(lat, 0.50) * 1e3, percentile(lat, 0.99) * 1e3, sent - std::min(sent, written),
                    dropped, base_rate, rate / base_rate);
        if (sent < wanted || base_sent < wanted)
            std::printf("  (not sent, the connection failed: %zu to the daemon, %zu to the baseline)\n",
                        wanted - sent, wanted - base_sent);
        std::fflush(stdout);
    }
    const long rss_after = rssKb(daemon);
    std::printf("resident size: %ld kB before, %ld kB after\n", rss_before, rss_after);
    std::printf("(lost: sent minus lines; dropped: of those, refused by the full trace queue of %zu)\n",
                RecordQueue::MAX_RECORDS);

    // Two clients taking turns: each sends SET_FILENAME naming its own file
    // and a block of records; the next turn starts once the block is
    // written, so every turn switches the file (and pauses the writer).
    {
        const int per_switch = 50;
        const int fds[2] = {qorntest::connectFrom(nullptr), qorntest::connectFrom(nullptr)};
        const std::string files[2] = {"/var/ufra/log/SwitchA.txt", "/var/ufra/log/SwitchB.txt"};
        size_t written = 0;
        const double t0 = nowS();
        for (long k = 0; k < switches && fds[0] >= 0 && fds[1] >= 0; ++k) {
            const int c = static_cast<int>(k % 2);
            qorntest::sendRecord(fds[c], qorntest::setFilenameBytes(files[c]));
            const std::string tag = "sw" + std::to_string(k);
            for (int i = 0; i < per_switch; ++i)
                qorntest::sendRecord(fds[c], benchRecord(tag + "-" + std::to_string(i)));
            waitSettled([&] { return lineCount(root + files[c], tag); }, per_switch);
            written += lineCount(root + files[c], tag);
        }
        const double took = nowS() - t0;
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        std::printf("two clients alternating SET_FILENAME: %ld switches, %zu of %ld records, %.0f records/s "
                    "(%.2f s, %.2f s a switch)\n",
                    switches, written, switches * per_switch, static_cast<double>(written) / took, took,
                    took / static_cast<double>(switches));
    }
    // What the daemon reported as errors, one line of each kind.
    {
        const std::string log = qornbench::readFile(debug_log);
        std::vector<std::string> kinds;
        std::vector<int> counts;
        for (size_t pos = 0; (pos = log.find("ERROR", pos)) != std::string::npos;) {
            const size_t end = log.find('\n', pos);
            std::string line = log.substr(pos, std::min<size_t>(end - pos, 48));
            for (char& c : line)
                if (c >= '0' && c <= '9')
                    c = 'N';
            auto it = std::find(kinds.begin(), kinds.end(), line);
            if (it == kinds.end()) {
                kinds.push_back(line);
                counts.push_back(1);
            } else {
                ++counts[static_cast<size_t>(it - kinds.begin())];
            }
            pos = end == std::string::npos ? log.size() : end;
        }
        std::printf("error lines in the daemon's debug log: %zu kinds\n", kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i)
            std::printf("  %6d  %s\n", counts[i], kinds[i].c_str());
    }
    std::fflush(stdout);
    cleanup();
    close(hw);
    return 0;
}
