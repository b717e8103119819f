// Benchmark of the I/O daemon's hub link and of its idle cost, in private
// network, host-name and mount namespaces (needs root):
//
//   build/bench/qorniod_link_bench [--quick] [--keep]
//
// 1. Hub to daemon. A daemon object in this process, its hub socket one end
//    of a loopback TCP pair, its poll loop turned here, its hub-message
//    worker draining nm_in_queue (it drops device events, tracing each):
//    1 KiB DEV_ASYNC messages per second moved from the other end into
//    nm_in_queue, until the last one is queued and drained. Beside it, a plain thread reading the same byte
//    stream from a loopback pair frame by frame (header, then payload).
// 2. Daemon to hub. The same messages queued in nm_out_queue and written by
//    the loop through its made-up write event, a thread reading them off the
//    other end; beside it, one raw write(2) per frame of the same frames.
// 3. Idle. The real build/qorniod/qorniod registered with a minimal hub and
//    left alone for 60 s (--quick: 10 s), beside a process that does nothing
//    but poll(NULL, 0, 1000) in a loop: the CPU time of each (all threads,
//    from /proc/PID/task/*/schedstat) and the ratio, which should be about 1.
//
// The daemon's trace goes to a scratch tree under /tmp, removed at the end
// unless --keep is given (its path is then printed); the library's lines on
// standard output go to /dev/null, as in the daemon.

#include "BenchIod.h"
#include "BenchNetns.h"
#include "BenchProgram.h"
#include "QorniodTestAccess.h"
#include "WireCodec.h"

#include "NmMsgEnums.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef QORN_BINARY_DIR
#define QORN_BINARY_DIR "."
#endif

namespace {

using A = QorniodTestAccess;
using Clock = std::chrono::steady_clock;

const size_t HDR = 28;
const size_t PAYLOAD = 1024;
int out_fd = 1; // where the report goes (standard output as the shell opened it)

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One result line: qorniod's figure, the baseline's, and their ratio.
void report(const char* unit, double daemon, const char* baseline_name, double baseline)
{
    dprintf(out_fd, "  qorniod %.0f %s, %s %.0f %s, ratio %.3f\n", daemon, unit, baseline_name,
            baseline, unit, baseline > 0 ? daemon / baseline : 0.0);
}


using qornbench::readExact;
using qornbench::writeAll;

std::string frame(int32_t cmd, int32_t scmd, int32_t seq, int32_t src, int32_t dest,
                  const std::string& payload)
{
    return qornbench::hubFrame(cmd, scmd, seq, src, dest, payload);
}

// Reads n frames whole; false on a short read.
bool readFrames(int fd, int n)
{
    std::vector<char> buf(HDR + PAYLOAD);
    for (int i = 0; i < n; ++i) {
        if (!readExact(fd, buf.data(), HDR))
            return false;
        const uint32_t len = wire::get32le(buf.data() + 24);
        if (len > PAYLOAD || !readExact(fd, buf.data() + HDR, len))
            return false;
    }
    return true;
}

int available(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// ---- 1. Hub to daemon ----------------------------------------------------------------

void hubToDaemon(int n)
{
    std::string stream;
    for (int i = 0; i < n; ++i)
        stream += frame(DEV_ASYNC, ASYNC, 5000 + i, 7, 1, std::string(PAYLOAD, 'r'));

    double daemon_rate = 0;
    {
        Qorniod d;
        A::gate(d).close();
        A::inQueue(d).signalQueue();
        if (A::startWorkers(d) != 0)
            return;
        int mine = -1, hub = -1;
        if (!qornbench::loopbackPair(mine, hub))
            return;
        A::qorndFd(d) = mine;
        A::startLoop(d);
        std::atomic<bool> written{false};
        const auto t0 = Clock::now();
        std::thread writer([&] {
            writeAll(hub, stream.data(), stream.size());
            written = true;
        });
        // Every byte read and the last message queued, then drained.
        while (!(written.load() && available(mine) == 0 &&
                 A::incompleteMsg(d).getCommand() == CMD_UNDEFINED))
            A::pollOnce(d);
        while (A::queued(d, A::inQueue(d)) > 0)
            std::this_thread::yield();
        daemon_rate = n / secondsSince(t0);
        writer.join();
        close(hub);
    }

    double plain_rate = 0;
    {
        int a = -1, b = -1;
        if (!qornbench::loopbackPair(a, b))
            return;
        const auto t0 = Clock::now();
        std::thread reader([&] { readFrames(a, n); });
        writeAll(b, stream.data(), stream.size());
        reader.join();
        plain_rate = n / secondsSince(t0);
        close(a);
        close(b);
    }
    dprintf(out_fd, "hub to daemon: %d DEV_ASYNC messages of %zu bytes\n", n, PAYLOAD);
    report("msg/s", daemon_rate, "plain reader thread", plain_rate);
}

// ---- 2. Daemon to hub ----------------------------------------------------------------

void daemonToHub(int n)
{
    double daemon_rate = 0;
    std::string frames;
    {
        Qorniod d;
        int mine = -1, hub = -1;
        if (!qornbench::loopbackPair(mine, hub))
            return;
        A::qorndFd(d) = mine;
        for (int i = 0; i < n; ++i) {
            NmMsg m;
            m.msgGetDeviceId(3, "U1234.AB1.0000001-P1-C3-T1");
            m.setSequence(9000 + i);
            m.releasePayload();
            m.addPayload(std::string(PAYLOAD, 'w'));
            A::enqueueOut(d, m);
            frames += frame(APPL_QUERY, GET_DEVICE_ID, 9000 + i, 3, 0, std::string(PAYLOAD, 'w'));
        }
        A::startLoop(d);
        const auto t0 = Clock::now();
        std::thread reader([&] { readFrames(hub, n); });
        while (A::queued(d, A::outQueue(d)) > 0)
            A::pollOnce(d);
        reader.join();
        daemon_rate = n / secondsSince(t0);
        close(hub);
    }

    double raw_rate = 0;
    {
        int a = -1, b = -1;
        if (!qornbench::loopbackPair(a, b))
            return;
        const auto t0 = Clock::now();
        std::thread reader([&] { readFrames(b, n); });
        const size_t each = HDR + PAYLOAD;
        for (int i = 0; i < n; ++i)
            writeAll(a, frames.data() + static_cast<size_t>(i) * each, each);
        reader.join();
        raw_rate = n / secondsSince(t0);
        close(a);
        close(b);
    }
    dprintf(out_fd, "daemon to hub: %d APPL_QUERY messages of %zu bytes\n", n, PAYLOAD);
    report("msg/s", daemon_rate, "raw writes", raw_rate);
}

// ---- 3. Idle ---------------------------------------------------------------------------

double cpuMicros(pid_t pid) { return qornbench::cpuMicros(pid); }

// A hub for one plug-in: acknowledges its registration, then reads and
// drops whatever comes until stop is set.
void minimalHub(int listen_fd, std::atomic<bool>& stop)
{
    const int fd = qornbench::acceptPlugin(listen_fd, 1);
    if (fd < 0)
        return;
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[4096];
            if (read(fd, buf, sizeof buf) <= 0)
                break;
        }
    }
    close(fd);
}

void idle(int seconds, const std::string& root)
{
    const int l = qornbench::listenHubPort();
    if (l < 0) {
        dprintf(out_fd, "idle: cannot listen on the hub port\n");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread hub([&] { minimalHub(l, stop); });

    const pid_t iod = qornbench::spawn({std::string(QORN_BINARY_DIR) + "/qorniod/qorniod"}, root,
                                       root + "/qorniod.out");
    const std::string trace = root + "/var/ufra/qorn/NmTrace.Iod";
    for (int i = 0; i < 1000 && qornbench::readFile(trace).find("Qorniod::main: start poll") ==
                                    std::string::npos;
         ++i)
        usleep(10000);
    const pid_t baseline = fork();
    if (baseline == 0) {
        for (;;)
            poll(nullptr, 0, 1000);
    }
    // Both settle first: the daemon's workers have reached their waits.
    sleep(2);
    const double iod0 = cpuMicros(iod);
    const double base0 = cpuMicros(baseline);
    sleep(static_cast<unsigned>(seconds));
    const double iod_us = cpuMicros(iod) - iod0;
    const double base_us = cpuMicros(baseline) - base0;
    qornbench::stop(baseline);
    qornbench::stop(iod);
    stop = true;
    hub.join();
    close(l);
    dprintf(out_fd, "idle over %d s:\n", seconds);
    report("us CPU", iod_us, "poll(1000) loop", base_us);
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: qorniod_link_bench [--quick] [--keep]\n\n"
                    "The I/O daemon's hub link: messages per second from a loopback hub into its\n"
                    "in queue and from its out queue to the hub, beside a plain reader and raw\n"
                    "writes; then the CPU time of an idle build/qorniod/qorniod beside a\n"
                    "poll(1000) loop. Runs in private namespaces (root).\n\n"
                    "  --quick  smaller counts and a 10 s idle window instead of 60 s\n"
                    "  --keep   keep the scratch tree (the daemon's traces) and print its path\n");
        return 0;
    }
    bool quick = false;
    bool keep = false;
    qornbench::ScratchDir dir;
    const int rc = qornbench::startIodBench(argc, argv, "qorniod_link_bench",
                                            "/tmp/qorn-bench-iod-XXXXXX", quick, keep, dir);
    if (rc >= 0)
        return rc;
    const std::string root = dir.path();

    qornbench::QuietStdout quiet;
    out_fd = quiet.fd();
    const int n = quick ? 5000 : 50000;
    hubToDaemon(n);
    daemonToHub(n);
    idle(quick ? 10 : 60, root);
    if (keep) {
        dprintf(out_fd, "scratch tree kept: %s\n", root.c_str());
        dir.keep();
    }
    return 0;
}
