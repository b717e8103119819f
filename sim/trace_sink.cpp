// trace_sink: a stand-in for the receiving end of the trace-logging daemon.
// Listens on 127.0.0.1 (port 9318 unless --port says otherwise), reads whole
// 2768-byte records from every connection and prints one line per record:
//
//   TRACE_RECORD type=1 level=trace_notify appl=Demo file=demo.cpp:42 rev=1.1
//       host=localhost ts=1700000000.000123 data_len=5 msg="hello"
//
// (one line). A connection that ends inside a record has sent no record; that
// is reported on standard error only. Each line is flushed at once so that a
// script can follow the output.

#include "trace_rec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Collects fixed-size trace records from many TCP connections in one thread and prints each as a
// line of text. main opens the listening socket and then loops in poll until an error there ends
// it. TCP keeps no record boundaries, so each connection gathers bytes in its own buffer, and each
// whole record goes through printRecord, which decodes and escapes it. Records of one connection
// stay in order, while those of different connections mix.
void usage()
{
    std::fprintf(stderr, "usage: trace_sink [--port N]\n");
}

// Record texts come from other programs: keep each record on one line and
// show what is not printable as \xNN.
std::string printable(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        // Backslash and quote are escaped too, so a bare quote in the output line is a delimiter
        // and a backslash starts an escape: a newline gives \x0A, a quote \x22.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

void printRecord(const trace_rec_bytes_t& bytes)
{
    trace_rec_t r = decodeTraceRecord(bytes);
    const trace_record& t = r.tracerec;
    const char* cmd = remoteCmdName(r.remote_cmd);
    // cmd may point into this buffer, so it must live until the printf below.
    char cmd_text[32];
    if (cmd == nullptr) {
        std::snprintf(cmd_text, sizeof cmd_text, "cmd=%" PRIu32, r.remote_cmd);
        cmd = cmd_text;
    }
    std::string msg = traceText(t.trace_msg);
    // The missing quotes tell an empty message from one whose text is (NULL).
    std::string msg_text = msg.empty() ? std::string("(NULL)") : "\"" + printable(msg) + "\"";
    std::printf("%s type=%" PRId32 " level=%s appl=%s file=%s:%" PRIu32 " rev=%s host=%s"
                " ts=%" PRIu32 ".%06" PRIu32 " data_len=%" PRIu32 " msg=%s\n",
                cmd, r.trace_type, detailLevelName(t.detail_level),
                printable(traceText(t.appl_name)).c_str(),
                printable(traceText(t.file_name)).c_str(), t.line_number,
                printable(traceText(t.file_version)).c_str(),
                printable(traceText(t.hostname)).c_str(), t.appl_ts_sec, t.appl_ts_usec,
                t.data_len, msg_text.c_str());
    std::fflush(stdout);
}

// One accepted connection with the bytes that do not yet make a record; between rounds pending is
// shorter than one record. Nothing here closes fd, so main must do so before it drops an entry.
struct Conn {
    int fd;
    std::vector<uint8_t> pending;
};

} // namespace

int main(int argc, char** argv)
{
    long port = TRACE_REC_PORT;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--port" || a == "-p") && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            port = std::strtol(argv[++i], &end, 10);
            // Each test catches a different failure: errno a number too large for long, end ==
            // argv[i] no digits at all, *end trailing text as in "93x".
            if (errno != 0 || end == argv[i] || *end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "trace_sink: bad port \"%s\"\n", argv[i]);
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }

    // If the reader of standard output goes away, writes fail instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ls < 0) {
        std::fprintf(stderr, "trace_sink: socket: %s\n", std::strerror(errno));
        return 1;
    }
    int one = 1;
    // Lets a restarted sink bind while connections of an earlier run are still in TIME_WAIT.
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 64) != 0) {
        std::fprintf(stderr, "trace_sink: cannot listen on 127.0.0.1:%ld: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    // Printed only once listen has succeeded, so a script that waits for this line can connect at
    // once.
    std::printf("trace_sink: listening port=%ld\n", port);
    std::fflush(stdout);

    std::vector<Conn> conns;
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
        // Rebuilt each round: entry 0 is the listener and entry i + 1 belongs to conns[i]. To keep
        // that pairing, survivors move to keep and a new connection is added only after the loop.
        std::vector<pollfd> fds;
        fds.push_back(pollfd{ls, POLLIN, 0});
        for (const Conn& c : conns)
            fds.push_back(pollfd{c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "trace_sink: poll: %s\n", std::strerror(errno));
            return 1;
        }
        std::vector<Conn> keep;
        for (std::size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            // Any event leads to recv, not just POLLIN: a hang-up or error shows there as 0 or -1
            // and closes the connection.
            if (fds[i + 1].revents == 0) {
                keep.push_back(std::move(c));
                continue;
            }
            ssize_t n = recv(c.fd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) {
                keep.push_back(std::move(c));
                continue;
            }
            if (n <= 0) {
                if (!c.pending.empty()) {
                    std::fprintf(stderr, "trace_sink: connection ended inside a record (%zu bytes)\n",
                                 c.pending.size());
                    std::fflush(stderr);
                }
                close(c.fd);
                continue;
            }
            c.pending.insert(c.pending.end(), buf.data(), buf.data() + n);
            // A read may bring part of a record or several. With 1000 bytes pending and 5000 new,
            // two records are printed, off ends at 5536 and 464 bytes stay for the next round.
            std::size_t off = 0;
            while (c.pending.size() - off >= TRACE_REC_SIZE) {
                trace_rec_bytes_t rec;
                std::memcpy(rec.data(), c.pending.data() + off, TRACE_REC_SIZE);
                printRecord(rec);
                off += TRACE_REC_SIZE;
            }
            c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(off));
            keep.push_back(std::move(c));
        }
        conns.swap(keep);
        // Takes one connection per round; others stay queued and make the next poll return at
        // once.
        if (fds[0].revents & POLLIN) {
            int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                conns.push_back(Conn{c, {}});
            else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
                std::fprintf(stderr, "trace_sink: accept: %s\n", std::strerror(errno));
        }
    }
}
