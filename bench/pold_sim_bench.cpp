// Replies per second of the simulated hardware server for 10,000 pipelined
// data queries, and explore sequences per second over 50 generated servers
// (4 HCAs, 8 partitions each) beside the raw echo rate of as many frames, so
// later benchmarks can show the simulator is not their limit. Runs the real
// build/sim/pold_sim with the sample fabric in a private network namespace
// (needs root). Usage: build/bench/pold_sim_bench [count [passes]]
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
#include <utility>
#include <vector>

#ifndef QORN_BINARY_DIR
// With this fallback the simulator is looked for at ./sim/pold_sim, so the program then depends on
// the directory it is started from.
#define QORN_BINARY_DIR "."
#endif
#ifndef QORN_SOURCE_DIR
#define QORN_SOURCE_DIR "."
#endif

namespace {

// The simulator has just been forked and may not be listening yet, so a refused connection is
// retried up to 200 times with 20 ms between tries, about 4 s of waiting. Returns a blocking
// socket that the caller closes, or -1.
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
        // A socket whose connect failed is in an unspecified state, so the next try starts with a
        // new one.
        close(fd);
        usleep(20000);
    }
    return -1;
}

// Sends each batch of frames at once and reads as many answers as it holds
// frames; returns the seconds taken, or -1 when the simulator stops
// answering. bad counts the answers that are no pass-through response.
double runBatches(int fd, const std::vector<std::pair<std::string, int>>& batches, long& bad)
{
    // Bytes received but not yet consumed. TCP keeps no frame boundaries, so the tail of a partial
    // answer has to survive until a later recv completes it.
    std::string in;
    char buf[65536];
    auto t0 = std::chrono::steady_clock::now();
    // A batch is written whole before any of its answers is read. This needs batches small enough
    // for the socket buffers: with a very large one both ends could block in send, which is why
    // main gives its single big burst a writer thread.
    for (const auto& b : batches) {
        size_t off = 0;
        while (off < b.first.size()) {
            ssize_t n = send(fd, b.first.data() + off, b.first.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return -1;
            off += static_cast<size_t>(n);
        }
        int answers = 0;
        while (answers < b.second) {
            size_t at = 0;
            for (;;) {
                if (in.size() - at < VOSK_HEADER_SIZE)
                    break;
                // A message built from the header alone is enough to learn the payload length,
                // which gives the total size of the frame.
                PoldMsg r(in.substr(at, VOSK_HEADER_SIZE), std::string());
                size_t total = VOSK_HEADER_SIZE + r.getPayloadBytes();
                if (in.size() - at < total)
                    break;
                const unsigned char major = static_cast<unsigned char>(in[at + 4]);
                const unsigned char minor = static_cast<unsigned char>(in[at + 5]);
                // An answer with another major value still counts towards the batch but is not
                // judged here.
                if (major == 0x50 && minor != 0x61)
                    ++bad;
                at += total;
                ++answers;
            }
            // Consumed frames are removed in one go after the walk, which avoids shifting the
            // buffer for each frame and leaves a partial frame at the front.
            in.erase(0, at);
            if (answers >= b.second)
                break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return -1;
            in.append(buf, static_cast<size_t>(n));
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// These must agree with the --generate-* arguments given to the simulator in main, and with the
// figures written into its result line.
const unsigned GEN_SERVERS = 50, GEN_HCAS = 4, GEN_LPARS = 8;

// What the service-processor daemon asks in one exploration of generated
// server s: mask, acknowledgement, name, state, HCA list, the VPD of each
// HCA, the hypervisor's HCA information, each HCA's topology and each
// logical HCA's partition name.
std::string exploreSequence(unsigned s, int& frames)
{
    const unsigned vport = 0x00100000u + s;
    const int dev = 10000 + static_cast<int>(s);
    std::string all;
    // Set afresh on each call, not added to. It ends at 46: 5 opening requests, 4 VPD, 1 HCA
    // information, 4 topology and 4 * 8 partition names.
    frames = 0;
    // The one message object is refilled for each request, so its packet must be copied out before
    // the next msg call changes it.
    auto add = [&](PoldMsg& m) {
        all += m.getPacket();
        ++frames;
    };
    PoldMsg m;
    m.msgRegisterForTeskAsyncs(1, vport, dev);
    add(m);
    m.msgAckPendingTeskEvents(1, vport, dev);
    add(m);
    m.msgGetCecName(1, vport, dev);
    add(m);
    m.msgGetCecState(1, vport, dev);
    add(m);
    m.msgGetCecHcaInfo(1, vport, dev);
    add(m);
    for (unsigned h = 1; h <= GEN_HCAS; ++h) {
        // The server number sits in the second byte and the HCA in the lowest: server 3, HCA 2
        // gives 0x01000302. Both must stay below 256 to keep the fields apart.
        m.msgGetCecVpd(1, vport, dev, 0x01000000u | s << 8 | h);
        add(m);
    }
    m.msgGetZaltHcaInfo(1, vport, dev, 0, 0);
    add(m);
    for (unsigned h = 1; h <= GEN_HCAS; ++h) {
        m.msgGetHcaTopology(1, vport, dev, 0x22000000u | s << 8 | h, 0);
        add(m);
    }
    for (unsigned h = 1; h <= GEN_HCAS; ++h)
        for (unsigned l = 1; l <= GEN_LPARS; ++l) {
            // Server, HCA and partition take one byte each above an empty low byte: server 3, HCA
            // 2, partition 5 gives 0x0200DD0003020500.
            m.msgGetLparName(1, vport, dev, static_cast<unsigned short>(l),
                             0x0200DD0000000000ull | uint64_t(s) << 24 | uint64_t(h) << 16 | uint64_t(l) << 8);
            add(m);
        }
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: pold_sim_bench [COUNT [PASSES]]\n\n"
                    "Sends COUNT pipelined service-processor data queries (default 10000,\n"
                    "1..1000000) to build/sim/pold_sim on the sample fabric and prints the\n"
                    "replies per second. Then explores its 50 generated servers (4 HCAs and\n"
                    "8 partitions each) PASSES times (default 20, 1..1000), one server's\n"
                    "requests at a time, and prints the explore sequences per second beside\n"
                    "the rate of as many data queries sent in the same batches. Runs in a\n"
                    "private network namespace (root).\n");
        return 0;
    }
    long count = 10000;
    if (argc > 1) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older error would
        // otherwise reject a good number. Empty text, trailing characters as in "12x" and overflow
        // turn into 0, which the range check below refuses.
        errno = 0;
        count = std::strtol(argv[1], &end, 10);
        if (errno != 0 || end == argv[1] || *end != '\0')
            count = 0;
    }
    long passes = 20;
    if (argc > 2) {
        char* end = nullptr;
        errno = 0;
        passes = std::strtol(argv[2], &end, 10);
        if (errno != 0 || end == argv[2] || *end != '\0')
            passes = 0;
    }
    if (argc > 3 || count <= 0 || count > 1000000 || passes <= 0 || passes > 1000) {
        std::fprintf(stderr, "pold_sim_bench: count must be 1..1000000, passes 1..1000 (see --help)\n");
        return 2;
    }
    // This comes before the fork so that the simulator inherits the namespace and both ends share
    // the same private loopback.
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
        execl(sim.c_str(), sim.c_str(), "--fabric", fabric.c_str(), "--generate-sps", "50", "--generate-hcas", "4",
              "--generate-lpars", "8", static_cast<char*>(nullptr));
        // Reached when execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, which notices the failure when connectSim gives up.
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
    // The same bytes serve the pipelined burst here and the echo batches further down.
    std::string frame = q.getPacket();
    std::string all;
    // The whole burst is built before the clock starts, so the time covers sending and answering
    // but not encoding.
    all.reserve(frame.size() * static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        all += frame;

    auto t0 = std::chrono::steady_clock::now();
    // Sending runs beside the reading below. If one thread wrote everything first, unread replies
    // could fill the buffers, the simulator would stop reading and both sides would wait forever.
    // The thread holds references to fd and all, which must stay unchanged until the join.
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
    // An end of stream or an error leaves the loop with too few replies, which the exit status
    // then reports as a failure.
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
    // Taken before the join, so the time ends with the last reply and not with the end of the
    // writer thread.
    auto t1 = std::chrono::steady_clock::now();
    writer.join();
    double s = std::chrono::duration<double>(t1 - t0).count();
    std::printf("pold_sim: %ld pipelined data queries, %ld replies in %.3f s: %.0f replies/s\n", count,
                replies, s, s > 0 ? replies / s : 0.0);

    // Explore sequences, and the raw echo of as many frames in the same batches.
    std::vector<std::pair<std::string, int>> explore, echo;
    long frames = 0;
    for (long pass = 0; pass < passes; ++pass) {
        for (unsigned srv = 1; srv <= GEN_SERVERS; ++srv) {
            int n = 0;
            // emplace_back takes n by reference and reads it when the pair is built, after
            // exploreSequence has set it. A copy taken while the arguments are evaluated could
            // still be 0.
            explore.emplace_back(exploreSequence(srv, n), n);
            std::string same;
            for (int i = 0; i < n; ++i)
                same += frame;
            // The echo batch has as many frames as the explore batch of the same server, so the
            // two runs differ in the kind of request and not in the batching.
            echo.emplace_back(same, n);
            frames += n;
        }
    }
    long bad = 0, echo_bad = 0;
    const double te = runBatches(fd, explore, bad);
    const double tr = runBatches(fd, echo, echo_bad);
    // With the default 20 passes this is 20 * 50 = 1000 sequences, or 46000 frames.
    const long sequences = passes * static_cast<long>(GEN_SERVERS);
    if (te > 0 && tr > 0) {
        std::printf("pold_sim: %ld explore sequences of %ld frames (50 generated servers, 4 HCAs, 8 partitions) in "
                    "%.3f s: %.0f sequences/s, %.0f frames/s\n",
                    sequences, frames / sequences, te, sequences / te, frames / te);
        std::printf("pold_sim: raw echo of the same %ld frames (data queries, same batches) in %.3f s: %.0f frames/s\n",
                    frames, tr, frames / tr);
    } else {
        std::fprintf(stderr, "pold_sim_bench: the simulator stopped answering\n");
    }
    if (bad > 0)
        std::fprintf(stderr, "pold_sim_bench: %ld explore answers were not responses\n", bad);
    close(fd);
    kill(pid, SIGTERM);
    // Reaps the simulator, so it has ended before this program returns.
    waitpid(pid, nullptr, 0);
    // Success needs the full reply count, both batch runs finished and no bad explore answer.
    // Speed does not affect the status.
    return replies == count && te > 0 && tr > 0 && bad == 0 ? 0 : 1;
}
