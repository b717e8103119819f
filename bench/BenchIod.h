#ifndef QORN_BENCH_IOD_H
#define QORN_BENCH_IOD_H

// What the I/O daemon's benchmarks share: hub frames written and read by
// hand, a stand-in hub that acknowledges one registration, and the CPU time
// of a process or one of its threads.

#include "BenchNetns.h"
#include "BenchProgram.h"
#include "WireCodec.h"

#include "NmMsg.h"
#include "NmMsgEnums.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qornbench {

const size_t HUB_HDR = 28;

// One hub frame: seven little-endian words (state SEND), then the payload.
inline std::string hubFrame(int32_t cmd, int32_t scmd, int32_t seq, int32_t src, int32_t dest,
                            const std::string& payload)
{
    std::string f(HUB_HDR, '\0');
    const int32_t words[7] = {cmd, scmd, seq, src, dest, SEND, static_cast<int32_t>(payload.size())};
    for (int i = 0; i < 7; ++i)
        wire::putI32le(&f[static_cast<size_t>(i) * 4], words[i]);
    return f + payload;
}

inline bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool readExact(int fd, char* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The hub's port on every address of the namespace, listening: -1 when it
// cannot be had.
inline int listenHubPort()
{
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(NmMsg::NEW_PLUGIN_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l, 4) != 0) {
        if (l >= 0)
            close(l);
        return -1;
    }
    return l;
}

// Accepts one plug-in and acknowledges its registration with client id
// `id`: the connection, or -1.
inline int acceptPlugin(int listen_fd, int32_t id)
{
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    char reg[HUB_HDR + 4];
    if (!readExact(fd, reg, sizeof reg)) {
        close(fd);
        return -1;
    }
    std::string ack = hubFrame(NM_REPLY, REGISTER, wire::getI32le(reg + 8), id, 0, "");
    wire::putI32le(&ack[20], REPLIED);
    if (!writeAll(fd, ack.data(), ack.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connected loopback TCP pair on an ephemeral port, both ends blocking.
inline bool loopbackPair(int& a, int& b)
{
    a = b = -1;
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = l >= 0 && bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              listen(l, 1) == 0 && getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (ok) {
        a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = a >= 0 && connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    if (ok) {
        b = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ok = b >= 0;
    }
    if (l >= 0)
        close(l);
    return ok;
}

// The start of an I/O daemon benchmark after its --help: the options
// --quick and --keep, private network, host-name and mount namespaces, and
// a scratch tree from tmpl installed as UFRA_ROOT. -1 to go on, else the
// exit status (the reason printed).
inline int startIodBench(int argc, char** argv, const char* name, const std::string& tmpl,
                         bool& quick, bool& keep, ScratchDir& dir)
{
    quick = keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            std::fprintf(stderr, "%s: unknown argument %s (see --help)\n", name, argv[i]);
            return 2;
        }
    }
    if (!enterHostNetns("qorn-bench")) {
        std::fprintf(stderr, "%s: needs private network, host-name and mount namespaces (run as root)\n",
                     name);
        return 1;
    }
    if (!dir.create(tmpl)) {
        std::fprintf(stderr, "%s: cannot make a scratch tree\n", name);
        return 1;
    }
    for (const char* d : {"/var", "/var/ufra", "/var/ufra/qorn", "/var/ufra/log"})
        mkdir((dir.path() + d).c_str(), 0755);
    setenv("UFRA_ROOT", dir.path().c_str(), 1);
    return -1;
}

// The main of a benchmark that runs the daemons in private namespaces over a
// scratch tree: startIodBench, standard output quiet (the report goes to
// report_fd), body (the tree's path, --quick), and --keep's line. The exit
// status.
template <typename Body>
int runScratchBench(int argc, char** argv, const char* name, const std::string& tmpl,
                    int& report_fd, Body body)
{
    bool quick = false;
    bool keep = false;
    ScratchDir dir;
    const int rc = startIodBench(argc, argv, name, tmpl, quick, keep, dir);
    if (rc >= 0)
        return rc;
    signal(SIGPIPE, SIG_IGN);
    QuietStdout quiet;
    report_fd = quiet.fd();
    const int status = body(dir.path(), quick);
    if (keep) {
        dprintf(report_fd, "scratch tree kept: %s\n", dir.path().c_str());
        dir.keep();
    }
    return status;
}

// Time on the CPU of one thread (tid) or, with tid 0, of every thread of a
// process, in microseconds; -1 when it cannot be read.
inline double cpuMicros(pid_t pid, pid_t tid = 0)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    auto one = [](const std::string& dir) {
        std::ifstream in(dir + "/schedstat");
        double ns = -1;
        in >> ns;
        return ns;
    };
    if (tid != 0) {
        const double ns = one(task + "/" + std::to_string(tid));
        return ns < 0 ? -1 : ns / 1000.0;
    }
    DIR* d = opendir(task.c_str());
    if (d == nullptr)
        return -1;
    double ns = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const double t = one(task + "/" + e->d_name);
        if (t > 0)
            ns += t;
    }
    closedir(d);
    return ns / 1000.0;
}

} // namespace qornbench

#endif
