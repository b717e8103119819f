// Benchmarks of the hub qornd, with the real build/qornd/qornd and
// build/sim/pold_sim in a private network namespace (needs root):
//
//   build/bench/qornd_bench [--quick] [--keep]
//
// 1. Relay. Two plug-ins register; A sends APPL_QUERY to B's client id, B
//    answers each with a DEV_REPLY of the same payload, which the hub routes
//    back to A by source id. Payloads of 0 B, 1 KB and 100 KB: throughput
//    with a fixed window of outstanding requests, and round-trip latency
//    (p50, p99) one request at a time. The same clients and counts run
//    against a baseline forwarder written for this bench (one thread, one
//    poll loop, non-blocking sockets, the same 28-byte framing, forwarding by
//    header id from a static table, no trace, no queues), and each figure is
//    printed beside the baseline's with the ratio hub / baseline. A second
//    baseline, the same forwarder that also writes per message the hub's
//    trace lines and bytes (measured first, one write(2) per line, rotated
//    like the hub's file), is the floor of a hub that must write its trace:
//    the ratio hub / that floor follows. Then the hub's trace lines and bytes
//    per relayed message, and the targets the figures are held to.
// 2. Start-up. The simulated server announces 100, then 1000 server service
//    processors (with the sample's switches and consoles): the time from
//    starting qornd to a registered topology client holding its first
//    non-empty device list, the bytes delivered to that client and the
//    hub's trace bytes.
//
// Counts are fixed and every phase is bounded in time (--quick: smaller
// counts). Each phase has a scratch tree under /tmp, removed at the end
// unless --keep is given or the run fails; kept trees are named.

#include "BenchNetns.h"
#include "BenchProgram.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <map>
#include <memory>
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

using Clock = std::chrono::steady_clock;

const int HUB_PORT = 9294;
const int BASELINE_PORT = 9394;
const int TRACED_PORT = 9395;
const size_t HDR = 28;

// Hub message codes used here.
const int32_t CMD_NEW_PLUGIN = 2;
const int32_t CMD_APPL_QUERY = 3;
const int32_t CMD_NM_REPLY = 4;
const int32_t CMD_APPL_REPLY = 5;
const int32_t CMD_COM_REPLY = 6;
const int32_t CMD_DEV_REPLY = 7;
const int32_t CMD_NM_ASYNC = 8;
const int32_t CMD_DEV_ASYNC = 9;
const int32_t SCMD_REGISTER = 2;
const int32_t SCMD_EXPLORE = 4;
const int32_t SCMD_UPDATE_DEV_MAP = 6;
const int32_t STATE_SEND = 1;
const int32_t STATE_REPLY = 3;
const int32_t TYPE_EIO = 6;
const int32_t TYPE_TOPO = 7;

struct Frame {
    int32_t cmd = 0, scmd = 0, seq = 0, src = 0, dest = 0, state = 0;
    std::string payload;
};

std::string encode(const Frame& f)
{
    std::string out(HDR, '\0');
    wire::putI32le(&out[0], f.cmd);
    wire::putI32le(&out[4], f.scmd);
    wire::putI32le(&out[8], f.seq);
    wire::putI32le(&out[12], f.src);
    wire::putI32le(&out[16], f.dest);
    wire::putI32le(&out[20], f.state);
    wire::putI32le(&out[24], static_cast<int32_t>(f.payload.size()));
    out += f.payload;
    return out;
}

// Takes one whole frame off the front of buf; false when none is complete.
bool takeFrame(std::string& buf, size_t& off, Frame& f)
{
    if (buf.size() - off < HDR)
        return false;
    const char* h = buf.data() + off;
    const int32_t len = wire::getI32le(h + 24);
    if (len < 0 || buf.size() - off - HDR < static_cast<size_t>(len))
        return false;
    f.cmd = wire::getI32le(h);
    f.scmd = wire::getI32le(h + 4);
    f.seq = wire::getI32le(h + 8);
    f.src = wire::getI32le(h + 12);
    f.dest = wire::getI32le(h + 16);
    f.state = wire::getI32le(h + 20);
    f.payload.assign(h + HDR, static_cast<size_t>(len));
    off += HDR + static_cast<size_t>(len);
    return true;
}

void compact(std::string& buf, size_t& off)
{
    if (off > 0) {
        buf.erase(0, off);
        off = 0;
    }
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int connectTo(int port, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        if (Clock::now() >= deadline)
            return -1;
        usleep(1000);
    }
}

bool writeAll(int fd, const std::string& b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads frames until pred accepts one; the bytes read are counted.
bool readUntil(int fd, std::string& buf, size_t& off, Frame& f, int timeout_ms,
               size_t* bytes_read, const std::function<bool(const Frame&)>& pred)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (takeFrame(buf, off, f)) {
            if (pred(f)) {
                compact(buf, off);
                return true;
            }
        }
        compact(buf, off);
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char tmp[65536];
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            return false;
        if (bytes_read != nullptr)
            *bytes_read += static_cast<size_t>(n);
        buf.append(tmp, static_cast<size_t>(n));
    }
}

// REGISTER as type; the client id, or -1.
int registerAs(int fd, int32_t type)
{
    Frame r;
    r.cmd = CMD_NEW_PLUGIN;
    r.scmd = SCMD_REGISTER;
    r.seq = 1;
    r.state = STATE_SEND;
    std::string p(4, '\0');
    wire::putI32le(&p[0], type);
    r.payload = p;
    if (!writeAll(fd, encode(r)))
        return -1;
    std::string buf;
    size_t off = 0;
    Frame ack;
    if (!readUntil(fd, buf, off, ack, 10000, nullptr, [](const Frame& f) {
            return f.cmd == CMD_NM_REPLY && f.scmd == SCMD_REGISTER;
        }))
        return -1;
    return ack.src;
}

// ---- Processes and the namespace ---------------------------------------------

using qornbench::readFile;
using qornbench::spawn;
using qornbench::stop;

bool keep_roots = false;

std::vector<std::unique_ptr<qornbench::ScratchDir>>& roots()
{
    static std::vector<std::unique_ptr<qornbench::ScratchDir>> r;
    return r;
}

std::string makeRoot(const std::string& tag)
{
    auto dir = std::make_unique<qornbench::ScratchDir>("/tmp/qorn-bench-" + tag + "-XXXXXX");
    if (!dir->ok())
        return std::string();
    const std::string root = dir->path();
    roots().push_back(std::move(dir));
    for (const char* d : {"/var", "/var/ufra", "/var/ufra/qorn", "/var/ufra/log", "/opt", "/opt/ufra",
                          "/opt/ufra/data", "/opt/ufra/data/qorn", "/opt/ufra/bin"})
        mkdir((root + d).c_str(), 0755);
    return root;
}

// On failure or with --keep the trees stay, and their paths are printed.
int finish(int rc)
{
    if (rc == 0 && !keep_roots)
        return rc;
    for (auto& d : roots()) {
        std::fprintf(stderr, "qornd_bench: scratch tree kept: %s\n", d->path().c_str());
        d->keep();
    }
    return rc;
}

// Lines and bytes of the hub's trace, its saved files included.
struct TraceSize {
    long long lines = 0;
    long long bytes = 0;
};

TraceSize traceSize(const std::string& root)
{
    TraceSize t;
    const std::string base = root + "/var/ufra/qorn/NmTrace.Qornd";
    for (int i = 0; i <= 4; ++i) {
        const std::string text = readFile(i == 0 ? base : base + "." + std::to_string(i));
        t.bytes += static_cast<long long>(text.size());
        t.lines += std::count(text.begin(), text.end(), '\n');
    }
    return t;
}

// The same of the current trace file alone.
TraceSize currentTrace(const std::string& root)
{
    TraceSize t;
    const std::string text = readFile(root + "/var/ufra/qorn/NmTrace.Qornd");
    t.bytes = static_cast<long long>(text.size());
    t.lines = std::count(text.begin(), text.end(), '\n');
    return t;
}

bool waitTrace(const std::string& root, const char* what, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (readFile(root + "/var/ufra/qorn/NmTrace.Qornd").find(what) != std::string::npos)
            return true;
        usleep(5000);
    }
    return false;
}

// ---- The baseline forwarder ------------------------------------------------------

// What the traced baseline writes for each frame it forwards, by payload
// size: the hub's own lines and bytes per relayed message of that size.
struct TraceLoad {
    double lines = 0;
    double bytes = 0;
};

// The floor of a hub that must write its trace: per forwarded frame, the
// lines of its load, each of the average length and handed over with a
// write(2) of its own, to a file that is moved aside every 60000 lines with
// four older files kept, as the hub's trace is. Fractions carry over to the
// next frame.
class TraceFloor {
public:
    TraceFloor(const std::string& path, const std::map<size_t, TraceLoad>& loads)
        : path_(path), loads_(loads)
    {
        open();
    }
    void frame(size_t payload_size)
    {
        auto it = loads_.find(payload_size);
        if (it == loads_.end() || it->second.lines <= 0)
            return;
        lines_due_ += it->second.lines;
        bytes_due_ += it->second.bytes;
        const double per_line = it->second.bytes / it->second.lines;
        while (lines_due_ >= 1) {
            size_t len = static_cast<size_t>(std::min(bytes_due_, per_line + 0.5));
            len = std::max<size_t>(1, std::min(len, sizeof line_));
            std::memset(line_, 'x', len - 1);
            line_[len - 1] = '\n';
            if (write(fd_, line_, len) < 0)
                _exit(3);
            lines_due_ -= 1;
            bytes_due_ -= static_cast<double>(len);
            if (++count_ >= 60000)
                rotate();
        }
    }

private:
    void open()
    {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        if (fd_ < 0)
            _exit(3);
        count_ = 0;
    }
    void rotate()
    {
        close(fd_);
        for (int n = 4; n >= 1; --n) {
            const std::string from = n == 1 ? path_ : path_ + "." + std::to_string(n - 1);
            const std::string to = path_ + "." + std::to_string(n);
            unlink(to.c_str());
            rename(from.c_str(), to.c_str());
        }
        open();
    }
    std::string path_;
    std::map<size_t, TraceLoad> loads_;
    int fd_ = -1;
    int count_ = 0;
    double lines_due_ = 0;
    double bytes_due_ = 0;
    char line_[65536];
};

// One thread, one poll loop over non-blocking sockets; a REGISTER gets the
// next id and an empty acknowledgement; every other frame goes to the socket
// its header names (requests and notices by destination, replies by source)
// through a static table. Only the bytes a socket would not take wait. With
// a floor, each forwarded frame also writes its trace load.
[[noreturn]] void runBaseline(int port, TraceFloor* floor)
{
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 16) != 0)
        _exit(1);
    setNonBlocking(lfd);

    struct Conn {
        std::string in;
        size_t in_off = 0;
        std::string out;
        size_t out_off = 0;
    };
    std::map<int, Conn> conns;
    int table[64] = {};
    int next_id = 1;
    std::vector<pollfd> pfds;
    for (;;) {
        pfds.clear();
        pfds.push_back(pollfd{lfd, POLLIN, 0});
        for (auto& c : conns)
            pfds.push_back(pollfd{c.first, static_cast<short>(
                                               POLLIN | (c.second.out.size() > c.second.out_off
                                                             ? POLLOUT
                                                             : 0)),
                                  0});
        if (poll(pfds.data(), pfds.size(), -1) < 0)
            continue;
        if (pfds[0].revents & POLLIN) {
            int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                conns[fd];
            }
        }
        for (size_t i = 1; i < pfds.size(); ++i) {
            const int fd = pfds[i].fd;
            auto it = conns.find(fd);
            if (it == conns.end())
                continue;
            Conn& c = it->second;
            if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char tmp[65536];
                ssize_t n = recv(fd, tmp, sizeof tmp, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(fd);
                    conns.erase(it);
                    continue;
                }
                if (n > 0)
                    c.in.append(tmp, static_cast<size_t>(n));
                Frame f;
                while (takeFrame(c.in, c.in_off, f)) {
                    int to = -1;
                    const bool registration = f.cmd == CMD_NEW_PLUGIN;
                    if (registration) {
                        const int id = next_id++;
                        if (id < 64)
                            table[id] = fd;
                        f.cmd = CMD_NM_REPLY;
                        f.state = STATE_REPLY;
                        f.src = id;
                        f.dest = id;
                        f.payload.clear();
                        to = fd;
                    } else if (f.cmd == CMD_APPL_QUERY || f.cmd == CMD_NM_ASYNC ||
                               f.cmd == CMD_DEV_ASYNC) {
                        to = f.dest > 0 && f.dest < 64 ? table[f.dest] : -1;
                    } else if (f.cmd == CMD_NM_REPLY || f.cmd == CMD_APPL_REPLY ||
                               f.cmd == CMD_COM_REPLY || f.cmd == CMD_DEV_REPLY) {
                        to = f.src > 0 && f.src < 64 ? table[f.src] : -1;
                    }
                    auto dst = conns.find(to);
                    if (dst != conns.end()) {
                        dst->second.out += encode(f);
                        if (floor != nullptr && !registration)
                            floor->frame(f.payload.size());
                    }
                }
                compact(c.in, c.in_off);
            }
        }
        for (auto& e : conns) {
            Conn& c = e.second;
            while (c.out.size() > c.out_off) {
                ssize_t n = send(e.first, c.out.data() + c.out_off, c.out.size() - c.out_off,
                                 MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                c.out_off += static_cast<size_t>(n);
            }
            if (c.out_off == c.out.size()) {
                c.out.clear();
                c.out_off = 0;
            }
        }
    }
}

// ---- The two relay clients ----------------------------------------------------

struct RelayResult {
    long done = 0;
    double seconds = 0;
    std::vector<double> rtt_us;
    bool ok = false;
};

// B: answers every APPL_QUERY with a DEV_REPLY of the same payload.
void answerer(int fd, std::atomic<bool>& stop_flag)
{
    std::string in, out;
    size_t in_off = 0, out_off = 0;
    setNonBlocking(fd);
    while (!stop_flag) {
        pollfd p{fd, static_cast<short>(POLLIN | (out.size() > out_off ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        if (p.revents & POLLIN) {
            char tmp[65536];
            ssize_t n = recv(fd, tmp, sizeof tmp, 0);
            if (n == 0)
                return;
            if (n > 0)
                in.append(tmp, static_cast<size_t>(n));
            Frame f;
            while (takeFrame(in, in_off, f)) {
                if (f.cmd != CMD_APPL_QUERY)
                    continue;
                f.cmd = CMD_DEV_REPLY;
                f.state = STATE_REPLY;
                out += encode(f);
            }
            compact(in, in_off);
        }
        while (out.size() > out_off) {
            ssize_t n = send(fd, out.data() + out_off, out.size() - out_off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            out_off += static_cast<size_t>(n);
        }
        if (out_off == out.size()) {
            out.clear();
            out_off = 0;
        }
    }
}

// A: count requests to B, at most window outstanding; the round trip of
// each is measured.
RelayResult requester(int fd, int my_id, int b_id, size_t size, long count, int window,
                      int time_limit_s)
{
    RelayResult r;
    setNonBlocking(fd);
    const std::string payload(size, 'x');
    std::map<int32_t, Clock::time_point> sent_at;
    std::string in, out;
    size_t in_off = 0, out_off = 0;
    long sent = 0;
    int32_t seq = my_id * 1000;
    const auto t0 = Clock::now();
    const auto deadline = t0 + std::chrono::seconds(time_limit_s);
    while (r.done < count && Clock::now() < deadline) {
        while (sent < count && static_cast<long>(sent_at.size()) < window) {
            Frame q;
            q.cmd = CMD_APPL_QUERY;
            q.scmd = SCMD_EXPLORE;
            q.seq = ++seq;
            q.src = my_id;
            q.dest = b_id;
            q.state = STATE_SEND;
            q.payload = payload;
            out += encode(q);
            sent_at[q.seq] = Clock::now();
            ++sent;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (out.size() > out_off ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (p.revents & POLLOUT) {
            while (out.size() > out_off) {
                ssize_t n = send(fd, out.data() + out_off, out.size() - out_off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                out_off += static_cast<size_t>(n);
            }
            if (out_off == out.size()) {
                out.clear();
                out_off = 0;
            }
        }
        if (p.revents & POLLIN) {
            char tmp[65536];
            ssize_t n = recv(fd, tmp, sizeof tmp, 0);
            if (n == 0)
                break;
            if (n > 0)
                in.append(tmp, static_cast<size_t>(n));
            Frame f;
            while (takeFrame(in, in_off, f)) {
                if (f.cmd != CMD_DEV_REPLY)
                    continue;
                auto it = sent_at.find(f.seq);
                if (it == sent_at.end() || f.payload.size() != size)
                    continue;
                r.rtt_us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
                sent_at.erase(it);
                ++r.done;
            }
            compact(in, in_off);
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.ok = r.done == count;
    return r;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Pair {
    int a = -1, b = -1, a_id = -1, b_id = -1;
};

Pair connectPair(int port)
{
    Pair p;
    p.a = connectTo(port, 10000);
    p.b = connectTo(port, 10000);
    if (p.a < 0 || p.b < 0)
        return p;
    p.a_id = registerAs(p.a, TYPE_EIO);
    p.b_id = registerAs(p.b, TYPE_EIO);
    return p;
}

struct Figures {
    double msgs_s = 0, mb_s = 0, p50 = 0, p99 = 0;
    long done_window = 0, done_single = 0;
    bool ok = false;
};

// Throughput with the window, then latency one at a time, on one pair.
Figures measure(Pair& p, size_t size, long count_window, long count_single, int window)
{
    Figures f;
    std::atomic<bool> stop_flag{false};
    std::thread b([&] { answerer(p.b, stop_flag); });
    RelayResult w = requester(p.a, p.a_id, p.b_id, size, count_window, window, 30);
    RelayResult s = requester(p.a, p.a_id, p.b_id, size, count_single, 1, 30);
    stop_flag = true;
    b.join();
    // Each round trip relays two messages of the payload's size.
    f.msgs_s = w.seconds > 0 ? 2.0 * static_cast<double>(w.done) / w.seconds : 0;
    f.mb_s = w.seconds > 0
                 ? 2.0 * static_cast<double>(w.done) * static_cast<double>(size + HDR) / w.seconds / 1e6
                 : 0;
    f.p50 = percentile(s.rtt_us, 0.50);
    f.p99 = percentile(s.rtt_us, 0.99);
    f.done_window = w.done;
    f.done_single = s.done;
    f.ok = w.ok && s.ok;
    return f;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// ---- Start-up -------------------------------------------------------------------

struct Startup {
    double seconds = 0;
    size_t bytes = 0;
    long long trace_bytes = 0;
    int devices = 0;
    bool ok = false;
};

Startup startup(const std::string& sim, const std::string& hub, const std::string& fabric,
                int sps, std::string& root_out)
{
    Startup s;
    const std::string root = makeRoot("startup" + std::to_string(sps));
    root_out = root;
    // The sample announces 4 server service processors of its own.
    const pid_t sim_pid = spawn({sim, "--fabric", fabric, "--generate-sps", std::to_string(sps - 4),
                                 "--log", root + "/pold_sim.log"},
                                "", root + "/pold_sim.out");
    for (int i = 0; i < 500 && readFile(root + "/pold_sim.out").find("listening") == std::string::npos;
         ++i)
        usleep(10000);

    const auto t0 = Clock::now();
    const pid_t hub_pid = spawn({hub}, root, root + "/qornd.out");
    const int fd = connectTo(HUB_PORT, 30000);
    if (fd >= 0) {
        Frame r;
        r.cmd = CMD_NEW_PLUGIN;
        r.scmd = SCMD_REGISTER;
        r.seq = 1;
        r.state = STATE_SEND;
        r.payload.assign(4, '\0');
        wire::putI32le(&r.payload[0], TYPE_TOPO);
        std::string buf;
        size_t off = 0;
        Frame f;
        if (writeAll(fd, encode(r)) &&
            readUntil(fd, buf, off, f, 60000, &s.bytes, [](const Frame& x) {
                return !x.payload.empty() &&
                       ((x.cmd == CMD_NM_REPLY && x.scmd == SCMD_REGISTER) ||
                        (x.cmd == CMD_NM_ASYNC && x.scmd == SCMD_UPDATE_DEV_MAP));
            })) {
            s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            s.devices = f.payload.size() >= 8 ? wire::getI32le(f.payload.data() + 4) : 0;
            s.ok = true;
        }
        close(fd);
    }
    s.trace_bytes = traceSize(root).bytes;
    stop(hub_pid);
    stop(sim_pid);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: qornd_bench [--quick] [--keep]\n\n"
                    "Relay throughput and latency of build/qornd/qornd beside a baseline forwarder\n"
                    "and beside the same forwarder writing the hub's trace load (one write(2) per\n"
                    "line), with the targets the ratios are held to; then its start-up with 100\n"
                    "and 1000 server service processors announced by\n"
                    "build/sim/pold_sim. Runs in private namespaces (root).\n\n"
                    "  --quick  smaller counts\n"
                    "  --keep   keep the scratch trees (hub traces and outputs) and print their paths\n");
        return 0;
    }
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep_roots = true;
        } else {
            std::fprintf(stderr, "qornd_bench: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    if (!qornbench::enterHostNetns("qorn-bench")) {
        std::fprintf(stderr, "qornd_bench: needs private network, host-name and mount namespaces "
                             "(run as root)\n");
        return 1;
    }
    const std::string sim = std::string(QORN_BINARY_DIR) + "/sim/pold_sim";
    const std::string hub = std::string(QORN_BINARY_DIR) + "/qornd/qornd";
    const std::string fabric = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
    int rc = 0;

    // ---- 1. Relay
    const std::string root = makeRoot("relay");
    const pid_t sim_pid = spawn({sim, "--fabric", fabric}, "", root + "/pold_sim.out");
    for (int i = 0; i < 500 && readFile(root + "/pold_sim.out").find("listening") == std::string::npos;
         ++i)
        usleep(10000);
    const pid_t hub_pid = spawn({hub}, root, root + "/qornd.out");
    const pid_t base_pid = fork();
    if (base_pid == 0)
        runBaseline(BASELINE_PORT, nullptr);
    pid_t traced_pid = -1;
    auto stopAll = [&] {
        stop(hub_pid);
        stop(base_pid);
        stop(traced_pid);
        stop(sim_pid);
    };
    if (!waitTrace(root, "QORND_STATE_POLD_STEADY", 30000)) {
        std::fprintf(stderr, "qornd_bench: the hub did not come up (see %s)\n", root.c_str());
        stopAll();
        return finish(1);
    }
    Pair hp = connectPair(HUB_PORT);
    Pair bp = connectPair(BASELINE_PORT);
    if (hp.a_id < 1 || hp.b_id < 1 || bp.a_id < 1 || bp.b_id < 1) {
        std::fprintf(stderr, "qornd_bench: registration failed\n");
        rc = 1;
    }

    const int window = 16;
    struct Size {
        const char* name;
        size_t bytes;
        long count_window;
        long count_single;
    };
    const std::vector<Size> sizes = {
        {"0 B", 0, quick ? 500 : 5000, quick ? 200 : 1000},
        {"1 KB", 1024, quick ? 500 : 5000, quick ? 200 : 1000},
        {"100 KB", 100 * 1024, quick ? 50 : 300, quick ? 20 : 100},
    };

    // The hub's trace per relayed message of each size, over a batch of its
    // own that the current trace file holds whole: a batch during which the
    // file was rotated (it then starts again, shorter) is run again.
    std::map<size_t, TraceLoad> loads;
    for (const auto& sz : sizes) {
        for (int attempt = 0; rc == 0 && attempt < 3; ++attempt) {
            const TraceSize t0 = currentTrace(root);
            Figures once = measure(hp, sz.bytes, 20, 1, window);
            const TraceSize t1 = currentTrace(root);
            const double relayed = 2.0 * static_cast<double>(once.done_window + once.done_single);
            if (relayed <= 0 || t1.lines < t0.lines)
                continue;
            loads[sz.bytes] = TraceLoad{static_cast<double>(t1.lines - t0.lines) / relayed,
                                        static_cast<double>(t1.bytes - t0.bytes) / relayed};
            break;
        }
    }
    // The second baseline: the same forwarder writing the hub's trace load.
    const std::string floor_dir = root + "/floor";
    mkdir(floor_dir.c_str(), 0755);
    traced_pid = fork();
    if (traced_pid == 0) {
        // The clients' connections are the parent's: a copy held here would
        // keep them open after the parent closed them, and the next hub
        // could not take the port until this process ends.
        for (int fd : {hp.a, hp.b, bp.a, bp.b})
            if (fd >= 0)
                close(fd);
        static TraceFloor floor(floor_dir + "/NmTrace.Floor", loads);
        runBaseline(TRACED_PORT, &floor);
    }
    Pair tp = connectPair(TRACED_PORT);
    if (rc == 0 && (tp.a_id < 1 || tp.b_id < 1)) {
        std::fprintf(stderr, "qornd_bench: registration with the traced baseline failed\n");
        rc = 1;
    }

    std::printf("Relay through qornd (A -> APPL_QUERY -> B, B -> DEV_REPLY -> A), window %d;\n"
                "baseline: one-thread poll forwarder with the same framing, no trace, no queues;\n"
                "traced: the same forwarder writing, per message, the hub's trace lines and bytes\n"
                "with one write(2) per line (the floor of a hub that must write this trace).\n"
                "Relayed messages count both directions; MB/s counts header and payload.\n\n",
                window);
    std::printf("%-7s %-22s %12s %12s %8s %12s %8s\n", "payload", "figure", "qornd", "baseline",
                "ratio", "traced", "ratio");
    std::map<size_t, Figures> hub_figures, base_figures, traced_figures;
    for (const auto& sz : sizes) {
        if (rc != 0)
            break;
        Figures h = measure(hp, sz.bytes, sz.count_window, sz.count_single, window);
        Figures b = measure(bp, sz.bytes, sz.count_window, sz.count_single, window);
        Figures t = measure(tp, sz.bytes, sz.count_window, sz.count_single, window);
        hub_figures[sz.bytes] = h;
        base_figures[sz.bytes] = b;
        traced_figures[sz.bytes] = t;
        auto row = [&](const char* name, const char* figure, int decimals, double hv, double bv,
                       double tv) {
            std::printf("%-7s %-22s %12.*f %12.*f %8.3f %12.*f %8.3f\n", name, figure, decimals, hv,
                        decimals, bv, ratio(hv, bv), decimals, tv, ratio(hv, tv));
        };
        row(sz.name, "relayed msg/s", 0, h.msgs_s, b.msgs_s, t.msgs_s);
        row("", "MB/s", 2, h.mb_s, b.mb_s, t.mb_s);
        row("", "round trip p50 us", 1, h.p50, b.p50, t.p50);
        row("", "round trip p99 us", 1, h.p99, b.p99, t.p99);
        if (!h.ok || !b.ok || !t.ok) {
            std::printf("        (cut short: qornd %ld+%ld, baseline %ld+%ld, traced %ld+%ld of "
                        "%ld+%ld round trips)\n",
                        h.done_window, h.done_single, b.done_window, b.done_single, t.done_window,
                        t.done_single, sz.count_window, sz.count_single);
            rc = 1;
        }
        auto load = loads.find(sz.bytes);
        if (load != loads.end())
            std::printf("%-7s %-22s %12.1f lines %10.0f bytes\n", "", "qornd trace per message",
                        load->second.lines, load->second.bytes);
    }

    // The targets this bench is held to.
    std::printf("\nTargets:\n");
    auto target = [&](const char* what, double value, bool at_most, double bound) {
        const bool holds = at_most ? value <= bound : value >= bound;
        std::printf("  %-52s %8.3f  %s %.2f: %s\n", what, value, at_most ? "<=" : ">=", bound,
                    holds ? "holds" : "MISSED");
    };
    if (hub_figures.count(0) && hub_figures.count(1024)) {
        target("0 B relayed msg/s, qornd / baseline", ratio(hub_figures[0].msgs_s, base_figures[0].msgs_s),
               false, 0.25);
        target("1 KB relayed msg/s, qornd / baseline",
               ratio(hub_figures[1024].msgs_s, base_figures[1024].msgs_s), false, 0.08);
        target("0 B round trip p99, qornd / baseline", ratio(hub_figures[0].p99, base_figures[0].p99),
               true, 3.0);
        target("0 B relayed msg/s, qornd / traced baseline",
               ratio(hub_figures[0].msgs_s, traced_figures[0].msgs_s), false, 0.6);
        target("1 KB relayed msg/s, qornd / traced baseline",
               ratio(hub_figures[1024].msgs_s, traced_figures[1024].msgs_s), false, 0.6);
    }
    std::printf("\n");
    for (int fd : {hp.a, hp.b, bp.a, bp.b, tp.a, tp.b})
        if (fd >= 0)
            close(fd);
    stopAll();

    // ---- 2. Start-up
    std::printf("Start-up: qornd started to a registered topology client holding its first "
                "non-empty device list\n(the sample's switches and consoles, plus generated "
                "server service processors).\n\n");
    std::printf("%-20s %10s %8s %16s %16s\n", "server SPs announced", "seconds", "devices",
                "bytes to client", "qornd trace bytes");
    for (int sps : {100, 1000}) {
        std::string sroot;
        Startup s = startup(sim, hub, fabric, sps, sroot);
        if (!s.ok) {
            std::printf("%-20d %10s   (no list; see %s)\n", sps, "-", sroot.c_str());
            rc = 1;
            continue;
        }
        std::printf("%-20d %10.3f %8d %16zu %16lld\n", sps, s.seconds, s.devices, s.bytes,
                    s.trace_bytes);
    }
    return finish(rc);
}
