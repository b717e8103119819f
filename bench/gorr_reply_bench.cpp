// Cost of the test tool's reply side: the reassembly of what arrives
// (packageMessages_Fd) over 1000 messages with 65535-byte payloads and
// 100000 with 24-byte payloads, written into a socket pair in 64 KiB writes
// by a second thread, beside a plain read loop that copies the same bytes
// into one buffer; and the printing of one message with a 65535-byte payload
// (parseResponse, to /dev/null) beside a plain loop that formats the same
// bytes as hex. Each ratio is measured in the same run. The printing is also
// given in ns per payload byte at 4096 and 65535 bytes: both stay linear.

#include "BenchProgram.h"
#include "BenchRatio.h"
#include "GorrTest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const size_t WRITE_SIZE = 65536;

// One message: a reply of the given major and minor with a patterned payload.
std::string frame(unsigned char major, unsigned char minor, size_t n)
{
    std::string f = {'\xAB', '\xAB', '\xAB', '\xAB', static_cast<char>(major), static_cast<char>(minor),
                     static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), 1, 1, 0, 0};
    f.append(18, '\0');
    for (size_t i = 0; i < n; ++i)
        f.push_back(static_cast<char>(i * 31 + 7));
    return f;
}

std::string stream(size_t count, size_t payload)
{
    // A pass-through answer that the vport-list parser takes without a word.
    const std::string one = frame(0x50, 0x61, payload);
    std::string s;
    s.reserve(one.size() * count);
    for (size_t i = 0; i < count; ++i)
        s += one;
    return s;
}

void writeStream(int fd, const std::string& s)
{
    for (size_t at = 0; at < s.size();) {
        const ssize_t w = write(fd, s.data() + at, std::min(WRITE_SIZE, s.size() - at));
        if (w <= 0)
            return;
        at += static_cast<size_t>(w);
    }
}

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
    ~Pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

// Time of reading the whole stream through the tool's reassembly; each
// complete message is taken off the queue by the vport-list parser, which
// prints nothing for it.
double throughTool(const std::string& s, size_t count)
{
    Pair p;
    GorrTest t("localhost", 8877, 0xDEADBEEF);
    t.fd_vp = p.fd[0];
    fcntl(p.fd[0], F_SETFL, O_NONBLOCK);
    size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread writer(writeStream, p.fd[1], std::cref(s));
    while (got < count) {
        pollfd pf{p.fd[0], POLLIN, 0};
        poll(&pf, 1, 1000);
        const PackageResult r = t.packageMessagesForVportList();
        if (r.kind != PackageResult::Messages)
            break;
        for (int i = 0; i < r.messages; ++i)
            t.parseResponseForVportList();
        got += static_cast<size_t>(r.messages);
    }
    writer.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (got != count)
        std::fprintf(stderr, "gorr_reply_bench: %zu of %zu messages\n", got, count);
    return secs;
}

// The same bytes read in 64 KiB blocks into one buffer.
double plainRead(const std::string& s)
{
    Pair p;
    std::vector<char> buf(WRITE_SIZE);
    size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread writer(writeStream, p.fd[1], std::cref(s));
    while (got < s.size()) {
        const ssize_t r = read(p.fd[0], buf.data(), buf.size());
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    writer.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One message queued and printed by parseResponse (a vport list: hex and
// character dumps and the word list).
double printOnce(GorrTest& t, const VoskMessage& m)
{
    return qornbench::bestSeconds(1, [&] {
        t.in_queue.push_back(m);
        t.parseResponse();
    });
}

VoskMessage queued(size_t n)
{
    VoskMessage m;
    const std::string f = frame(0x10, 0x15, n);
    std::memcpy(m.header, f.data(), VOSK_HEADER_SIZE);
    std::memcpy(m.payload, f.data() + VOSK_HEADER_SIZE, n);
    m.header_len = static_cast<int>(VOSK_HEADER_SIZE);
    m.payload_len = static_cast<int>(n);
    return m;
}

// The same payload as hex, a blank after every fourth byte, in one write.
void plainHex(const VoskMessage& m, int fd)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<size_t>(m.payload_len) * 3);
    for (int i = 0; i < m.payload_len; ++i) {
        out.push_back(digits[m.payload[i] >> 4]);
        out.push_back(digits[m.payload[i] & 0x0F]);
        if (i % 4 == 3)
            out.push_back(' ');
    }
    out.push_back('\n');
    if (write(fd, out.data(), out.size()) < 0)
        std::perror("gorr_reply_bench: write");
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: gorr_reply_bench [--quick]\n\n"
                    "Reads 1000 messages with 65535-byte payloads and 100000 with 24-byte payloads\n"
                    "through the test tool's reassembly beside a plain read loop of the same bytes,\n"
                    "and prints one message with a 65535-byte payload through parseResponse to\n"
                    "/dev/null beside a plain hex loop of the same bytes; then the printing's cost\n"
                    "per payload byte at 4096 and 65535 bytes. --quick runs each once.\n");
        return 0;
    }
    bool quick = false;
    if (int rc = qornbench::quickOption(argc, argv, "gorr_reply_bench", quick); rc >= 0)
        return rc;
    const int runs = quick ? 1 : 5;

    // What the tool prints goes to /dev/null, the report to standard output.
    qornbench::QuietStdout quiet;
    if (!quiet.ok()) {
        std::perror("gorr_reply_bench: /dev/null");
        return 1;
    }
    std::ostream& out = quiet.report();

    out << "reassembly (socket pair, 64 KiB writes):\n";
    struct Load {
        const char* what;
        size_t count;
        size_t payload;
    };
    for (const Load& l : {Load{"1000 messages of 65535 payload bytes", 1000, 65535},
                          Load{"100000 messages of 24 payload bytes", 100000, 24}}) {
        const std::string s = stream(l.count, l.payload);
        double tool = 1e30, base = 1e30;
        for (int i = 0; i < runs; ++i) {
            tool = std::min(tool, throughTool(s, l.count));
            base = std::min(base, plainRead(s));
        }
        qornbench::reportRatio(out, l.what, tool, base);
    }

    out << "printing (parseResponse to /dev/null):\n";
    GorrTest t("localhost", 8877, 0xDEADBEEF);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    double per_byte[2] = {0, 0};
    const size_t sizes[2] = {4096, 65535};
    for (int k = 0; k < 2; ++k) {
        const VoskMessage m = queued(sizes[k]);
        const int reps = sizes[k] < 65535 ? 16 : 1;
        const double tool = qornbench::bestSeconds(runs * 3, [&] {
            for (int r = 0; r < reps; ++r)
                printOnce(t, m);
        }) / reps;
        const double base = qornbench::bestSeconds(runs * 3, [&] {
            for (int r = 0; r < reps; ++r)
                plainHex(m, null);
        }) / reps;
        per_byte[k] = tool / static_cast<double>(sizes[k]) * 1e9;
        if (k == 1)
            qornbench::reportRatio(out, "one message of 65535 payload bytes", tool, base);
    }
    close(null);
    char line[160];
    std::snprintf(line, sizeof line, "  ns per payload byte: %.2f at 4096, %.2f at 65535 (ratio %.2f)\n",
                  per_byte[0], per_byte[1], per_byte[1] / per_byte[0]);
    out << line;
    return 0;
}
