// Replies per second of the simulated hardware server for 10,000 pipelined
// data queries, so later benchmarks can show the simulator is not their limit.
// Runs the real build/sim/pold_sim with the sample fabric in a private network
// namespace (needs root). Usage: build/bench/pold_sim_bench [count]
#include "BenchNetns.h"
#include "BenchProgram.h"
#include "PoldMsg.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifndef QORN_BINARY_DIR
#define QORN_BINARY_DIR "."
#endif
#ifndef QORN_SOURCE_DIR
#define QORN_SOURCE_DIR "."
#endif

namespace {

int connectSim()
{
    for (int i = 0; i < 200; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(POLD_CLIENTS_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        close(fd);
        usleep(20000);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: pold_sim_bench [COUNT]\n\n"
                    "Sends COUNT pipelined service-processor data queries (default 10000,\n"
                    "1..1000000) to build/sim/pold_sim on the sample fabric and prints the\n"
                    "replies per second. Runs in a private network namespace (root).\n");
        return 0;
    }
    long count = 10000;
    if (argc > 1) {
        char* end = nullptr;
        errno = 0;
        count = std::strtol(argv[1], &end, 10);
        if (errno != 0 || end == argv[1] || *end != '\0')
            count = 0;
    }
    if (argc > 2 || count <= 0 || count > 1000000) {
        std::fprintf(stderr, "pold_sim_bench: count must be 1..1000000 (see --help)\n");
        return 2;
    }
    if (!qornbench::enterNetns()) {
        std::fprintf(stderr, "pold_sim_bench: needs a private network namespace (run as root)\n");
        return 1;
    }
    std::string sim = std::string(QORN_BINARY_DIR) + "/sim/pold_sim";
    std::string fabric = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(sim.c_str(), sim.c_str(), "--fabric", fabric.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int fd = connectSim();
    if (fd < 0) {
        std::fprintf(stderr, "pold_sim_bench: cannot reach %s\n", sim.c_str());
        kill(pid, SIGTERM);
        return 1;
    }

    // One data query for the first service processor, sent count times.
    PoldMsg q;
    q.msgQueryCecsData(0x101, 10000);
    std::string frame = q.getPacket();
    std::string all;
    all.reserve(frame.size() * static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        all += frame;

    auto t0 = std::chrono::steady_clock::now();
    std::thread writer([&] {
        size_t off = 0;
        while (off < all.size()) {
            ssize_t n = send(fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    });
    // Count replies by walking their headers with the client library's reader.
    std::string in;
    long replies = 0;
    char buf[65536];
    while (replies < count) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
        size_t off = 0;
        for (;;) {
            if (in.size() - off < VOSK_HEADER_SIZE)
                break;
            PoldMsg r(in.substr(off, VOSK_HEADER_SIZE), std::string());
            size_t total = VOSK_HEADER_SIZE + r.getPayloadBytes();
            if (in.size() - off < total)
                break;
            off += total;
            ++replies;
        }
        in.erase(0, off);
    }
    auto t1 = std::chrono::steady_clock::now();
    writer.join();
    double s = std::chrono::duration<double>(t1 - t0).count();
    std::printf("pold_sim: %ld pipelined data queries, %ld replies in %.3f s: %.0f replies/s\n", count,
                replies, s, s > 0 ? replies / s : 0.0);
    close(fd);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return replies == count ? 0 : 1;
}
