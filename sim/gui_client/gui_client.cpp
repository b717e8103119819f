// gui_client: a simulated graphical client of the I/O daemon. It connects to
// port 9295, sends one registration line and prints every line it receives.
//
// Usage:
//   gui_client [--addr A] [--port 9295] [--bind A] (--line TEXT | --hex HEX | --size N)
//              [--no-zero] [--half-close] [--stop-reading-after N] [--count N]
//              [--timeout S] [--record FILE] [--check]
//
//   --addr, --port   the daemon (default 127.0.0.1:9295)
//   --bind A         local address to connect from
//   --line TEXT      the registration line's bytes; --hex HEX the same given
//                    as hexadecimal; --size N that many bytes of 'A'
//   --no-zero        leave out the zero byte that ends the line
//   --half-close     shut the sending side down once the line is sent
//   --stop-reading-after N   read nothing more after N lines (the daemon's
//                    writes back up) until the time-out or a signal; then
//                    read what is left, up to the end of the stream (or 5 s
//                    without a byte), so that --check sees all of it
//   --count N        exit 0 as soon as N lines have arrived; 1 when the
//                    connection ends or the time-out passes first
//   --timeout S      seconds from the connection to the end (default 10)
//   --record FILE    also write every output line to FILE, flushed
//   --check          fail (exit 1) on any line that is not one of the words
//                    the daemon writes (ok, fail, REFRESH_TOPOLOGY,
//                    REFRESH_MANAGEMENT, REFRESH_EVENT_LOG), a blank and a
//                    number, or "READ_STATISTICS", a blank, a text, a blank
//                    and a number
//
// Output, one line per event, ms counted from the connection:
//   LINE n=K ms=T text=...        a line received (its zero byte not shown)
//   PARTIAL ms=T bytes=N text=... bytes after the last zero byte when the
//                                 connection ended (a line cut short)
//   BAD n=K                       with --check: line K is malformed
//   SENDFAIL ms=T sent=N of=M errno=E   the line could not be sent whole
//   CLOSED ms=T [error=TEXT]      the daemon closed the connection
//   TIMEOUT ms=T                  the time-out passed
//   STOPPED ms=T                  SIGTERM or SIGINT ended it
//   RESUMED ms=T                  reading again after --stop-reading-after
// Bytes outside 0x20-0x7E, and the backslash, are shown as \xNN.
//
// Exit status: 0 when --count lines arrived (without --count: the end came
// and --check found nothing), 1 otherwise, 2 for a usage or connection error.

#include "HexText.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    std::string addr = "127.0.0.1";
    int port = 9295;
    std::string bind_addr;
    std::string line;
    bool have_line = false;
    bool zero = true;
    bool half_close = false;
    long stop_reading_after = -1;
    long count = -1;
    double timeout_s = 10.0;
    std::string record;
    bool check = false;
};

volatile sig_atomic_t stop_signal = 0;
void onSignal(int) { stop_signal = 1; }

FILE* record_file = nullptr;
std::chrono::steady_clock::time_point started;

long msSinceStart()
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count());
}

void out(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    if (record_file != nullptr) {
        std::fprintf(record_file, "%s\n", text.c_str());
        std::fflush(record_file);
    }
}

std::string shown(const std::string& bytes)
{
    std::string s;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s;
}

bool isNumber(const std::string& s)
{
    size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

// One of the words the daemon writes, a blank and a number; or
// READ_STATISTICS, a blank, any text, a blank and a number.
bool wellFormed(const std::string& line)
{
    const std::string stats = "READ_STATISTICS ";
    if (line.compare(0, stats.size(), stats) == 0) {
        const size_t last = line.rfind(' ');
        return last >= stats.size() && isNumber(line.substr(last + 1));
    }
    static const char* const words[] = {"ok", "fail", "REFRESH_TOPOLOGY", "REFRESH_MANAGEMENT",
                                        "REFRESH_EVENT_LOG"};
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    bool known = false;
    for (const char* w : words)
        known = known || line.compare(0, blank, w) == 0;
    return known && isNumber(line.substr(blank + 1));
}

const char* const USAGE =
    "usage: gui_client [--addr A] [--port 9295] [--bind A] (--line TEXT | --hex HEX | --size N)\n"
    "                  [--no-zero] [--half-close] [--stop-reading-after N] [--count N]\n"
    "                  [--timeout S] [--record FILE] [--check]\n"
    "A simulated graphical client of the I/O daemon: sends one registration line and\n"
    "prints every line it receives (LINE n=K ms=T text=...). See sim/README.md.\n";

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "gui_client: %s\n%s", why, USAGE);
    std::exit(2);
}

bool toLong(const char* s, long& v)
{
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s, &end, 10);
    return errno == 0 && end != s && *end == '\0' && v >= 0;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usage(("missing value of " + a).c_str());
            return argv[++i];
        };
        long n = 0;
        if (a == "--addr") {
            o.addr = value();
        } else if (a == "--port") {
            if (!toLong(value(), n) || n < 1 || n > 65535)
                usage("bad --port");
            o.port = static_cast<int>(n);
        } else if (a == "--bind") {
            o.bind_addr = value();
        } else if (a == "--line" || a == "--hex" || a == "--size") {
            if (o.have_line)
                usage("give one of --line, --hex and --size");
            o.have_line = true;
            const char* v = value();
            if (a == "--line")
                o.line = v;
            else if (a == "--hex" && !simtext::fromHex(v, o.line))
                usage("bad --hex");
            else if (a == "--size") {
                if (!toLong(v, n))
                    usage("bad --size");
                o.line.assign(static_cast<size_t>(n), 'A');
            }
        } else if (a == "--no-zero") {
            o.zero = false;
        } else if (a == "--half-close") {
            o.half_close = true;
        } else if (a == "--stop-reading-after") {
            if (!toLong(value(), o.stop_reading_after))
                usage("bad --stop-reading-after");
        } else if (a == "--count") {
            if (!toLong(value(), o.count))
                usage("bad --count");
        } else if (a == "--timeout") {
            char* end = nullptr;
            const char* v = value();
            o.timeout_s = std::strtod(v, &end);
            if (end == v || *end != '\0' || o.timeout_s <= 0)
                usage("bad --timeout");
        } else if (a == "--record") {
            o.record = value();
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    if (!o.have_line)
        usage("give one of --line, --hex and --size");
    if (o.zero)
        o.line += '\0';
    return o;
}

int connectTo(const Options& o)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(o.port));
    if (inet_pton(AF_INET, o.addr.c_str(), &to.sin_addr) != 1) {
        std::fprintf(stderr, "gui_client: bad --addr %s\n", o.addr.c_str());
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!o.bind_addr.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, o.bind_addr.c_str(), &from.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            std::fprintf(stderr, "gui_client: cannot bind %s: %s\n", o.bind_addr.c_str(),
                         std::strerror(errno));
            close(fd);
            return -1;
        }
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "gui_client: cannot connect to %s:%d: %s\n", o.addr.c_str(), o.port,
                     std::strerror(errno));
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The lines received so far, and what --check found.
struct Lines {
    explicit Lines(bool check_them) : check(check_them) {}
    bool check;
    long count = 0;
    bool bad = false;
    std::string pending; // bytes after the last zero byte
    std::string held;    // bytes read but not looked at while reading was stopped
};

// Prints each complete line of the bytes until stop() holds; the bytes
// after that are held for later.
template <typename Stop>
void feed(Lines& lines, const char* bytes, size_t n, Stop stop)
{
    size_t i = 0;
    for (; i < n && !stop(); ++i) {
        if (bytes[i] != '\0') {
            lines.pending += bytes[i];
            continue;
        }
        ++lines.count;
        out("LINE n=" + std::to_string(lines.count) + " ms=" + std::to_string(msSinceStart()) +
            " text=" + shown(lines.pending));
        if (lines.check && !wellFormed(lines.pending)) {
            out("BAD n=" + std::to_string(lines.count));
            lines.bad = true;
        }
        lines.pending.clear();
    }
    lines.held.append(bytes + i, n - i);
}

// One read, fed as above. True at the end of the stream, which is printed
// with any cut line before it.
template <typename Stop>
bool readSome(int fd, Lines& lines, Stop stop)
{
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        feed(lines, buf, static_cast<size_t>(n), stop);
        return false;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    const int e = n < 0 ? errno : 0;
    if (!lines.pending.empty())
        out("PARTIAL ms=" + std::to_string(msSinceStart()) + " bytes=" +
            std::to_string(lines.pending.size()) + " text=" + shown(lines.pending));
    std::string closed = "CLOSED ms=" + std::to_string(msSinceStart());
    if (e != 0)
        closed += std::string(" error=") + std::strerror(e);
    out(closed);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    if (!o.record.empty()) {
        record_file = std::fopen(o.record.c_str(), "w");
        if (record_file == nullptr) {
            std::fprintf(stderr, "gui_client: cannot write %s\n", o.record.c_str());
            return 2;
        }
    }
    // The signals end the run only inside the wait, so none is missed.
    sigset_t block, during_wait;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &during_wait);
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int fd = connectTo(o);
    if (fd < 0)
        return 2;
    started = std::chrono::steady_clock::now();
    const auto deadline =
        started + std::chrono::microseconds(static_cast<long long>(o.timeout_s * 1e6));

    size_t sent = 0;
    bool sending = true;
    bool reading = true;
    Lines lines(o.check);
    const char* end_reason = nullptr;
    bool closed = false;

    while (end_reason == nullptr && !closed) {
        if (o.count >= 0 && lines.count >= o.count)
            break;
        if (sending && sent == o.line.size()) {
            sending = false;
            if (o.half_close)
                shutdown(fd, SHUT_WR);
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            end_reason = "TIMEOUT";
            break;
        }
        pollfd p{fd, 0, 0};
        if (sending)
            p.events |= POLLOUT;
        if (reading)
            p.events |= POLLIN;
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        const int r = ppoll(&p, p.events != 0 ? 1 : 0, &ts, &during_wait);
        if (stop_signal) {
            end_reason = "STOPPED";
            break;
        }
        if (r <= 0)
            continue;
        if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w =
                send(fd, o.line.data() + sent, o.line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                sent += static_cast<size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                out("SENDFAIL ms=" + std::to_string(msSinceStart()) + " sent=" +
                    std::to_string(sent) + " of=" + std::to_string(o.line.size()) +
                    " errno=" + std::to_string(errno));
                sending = false;
            }
        }
        if (reading && (p.revents & (POLLIN | POLLERR | POLLHUP))) {
            const long stop_after = o.stop_reading_after;
            closed = readSome(fd, lines, [&] { return stop_after >= 0 && lines.count >= stop_after; });
            if (stop_after >= 0 && lines.count >= stop_after)
                reading = false;
        }
    }
    if (end_reason != nullptr)
        out(std::string(end_reason) + " ms=" + std::to_string(msSinceStart()));
    if (end_reason != nullptr && !reading && !closed) {
        // What the daemon wrote meanwhile, to its end.
        out("RESUMED ms=" + std::to_string(msSinceStart()));
        const std::string held = lines.held;
        lines.held.clear();
        feed(lines, held.data(), held.size(), [] { return false; });
        while (!closed) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            closed = readSome(fd, lines, [] { return false; });
        }
    }
    close(fd);
    if (record_file != nullptr)
        std::fclose(record_file);
    if (lines.bad)
        return 1;
    if (o.count >= 0)
        return lines.count >= o.count ? 0 : 1;
    return 0;
}
