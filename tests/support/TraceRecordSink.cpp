/*
 * Collects trace records sent over loopback TCP so a test can wait for them and inspect them. The
 * constructor sets up a listening socket and a wake pipe, then starts one thread that runs run().
 * That thread polls the pipe, the listener and the connections, cuts the byte streams into
 * fixed-size records and appends them to received. The list and the counters are shared under mu,
 * and the getters return copies. stop() wakes the thread through the pipe and joins it before the
 * descriptors are closed.
 */
#include "TraceRecordSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qorntest {

namespace {

// Owned by run(), which closes fd. Between rounds pending holds less than one record.
struct Conn {
    int fd;
    std::vector<uint8_t> pending; // bytes of a record still incomplete
};

} // namespace

TraceRecordSink::TraceRecordSink(uint16_t port) : listen_port(port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error_text = std::string("socket: ") + std::strerror(errno);
        return;
    }
    int one = 1;
    // Lets a new sink bind the fixed port while closed connections of an earlier one are still in
    // TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 64) != 0) {
        error_text = std::string("bind/listen 127.0.0.1:") + std::to_string(port) + ": " +
                     std::strerror(errno);
        close(s);
        return;
    }
    if (pipe2(wake_fds, O_CLOEXEC) != 0) {
        error_text = std::string("pipe2: ") + std::strerror(errno);
        close(s);
        return;
    }
    // Set last, so ok() stays false after a failed step, and before the thread starts, because
    // run() reads it without a lock.
    listen_fd = s;
    reader = std::thread([this] { run(); });
}

TraceRecordSink::~TraceRecordSink()
{
    stop();
}

void TraceRecordSink::stop()
{
    // The thread is joinable only if the constructor got to its end; otherwise nobody waits on the
    // pipe.
    if (reader.joinable()) {
        char c = 'x';
        ssize_t w;
        do {
            w = write(wake_fds[1], &c, 1);
        } while (w < 0 && errno == EINTR);
        reader.join();
    }
    // Closed only after the join, since the reader polls these descriptors. The -1 keeps a
    // repeated call from closing a number that has been reused.
    for (int& fd : wake_fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (listen_fd >= 0)
        close(listen_fd);
    listen_fd = -1;
}

void TraceRecordSink::run()
{
    std::vector<Conn> conns;
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{wake_fds[0], POLLIN, 0});
        fds.push_back(pollfd{listen_fd, POLLIN, 0});
        for (const Conn& c : conns)
            fds.push_back(pollfd{c.fd, POLLIN, 0});
        int r = poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Stopping wins over data: bytes that became ready in the same round are not read.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            // Takes one connection a round. Others stay in the backlog and make the next poll()
            // return at once.
            int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                conns.push_back(Conn{c, {}});
                std::lock_guard<std::mutex> g(mu);
                ++accepted;
            }
        }
        // Walk the connections polled this round; new ones wait for the next.
        std::vector<Conn> keep;
        for (std::size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            // Entries 0 and 1 are the pipe and the listener, so conns[i] matches fds[i + 2]. With
            // two old connections fds has 4 entries; one just accepted is at i = 2, looks for
            // entry 4, gets 0 and is kept.
            short ev = (i + 2 < fds.size()) ? fds[i + 2].revents : 0;
            if (ev == 0) {
                keep.push_back(std::move(c));
                continue;
            }
            ssize_t n = recv(c.fd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) {
                keep.push_back(std::move(c));
                continue;
            }
            // End of stream and errors end the connection alike. Whole records have already left
            // pending, so leftover bytes mean a cut-off record.
            if (n <= 0) {
                if (!c.pending.empty()) {
                    std::lock_guard<std::mutex> g(mu);
                    ++short_count;
                }
                close(c.fd);
                continue;
            }
            c.pending.insert(c.pending.end(), buf.data(), buf.data() + n);
            // TCP keeps no record boundaries, so one read may hold part of a record or several.
            // With 2768-byte records, 6000 pending bytes give 2 records and leave 464 for the next
            // read.
            std::size_t whole = c.pending.size() / TRACE_REC_SIZE;
            if (whole > 0) {
                std::lock_guard<std::mutex> g(mu);
                for (std::size_t k = 0; k < whole; ++k) {
                    trace_rec_bytes_t rec;
                    std::memcpy(rec.data(), c.pending.data() + k * TRACE_REC_SIZE, TRACE_REC_SIZE);
                    received.push_back(rec);
                }
                arrived.notify_all();
            }
            c.pending.erase(c.pending.begin(),
                            c.pending.begin() + static_cast<std::ptrdiff_t>(whole * TRACE_REC_SIZE));
            keep.push_back(std::move(c));
        }
        conns.swap(keep);
    }
    for (Conn& c : conns)
        close(c.fd);
}

bool TraceRecordSink::waitForRecords(std::size_t n, std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> g(mu);
    // The condition is tested before waiting, so records that are already there return true at
    // once, and a time-out returns false.
    return arrived.wait_for(g, bound, [&] { return received.size() >= n; });
}

std::vector<trace_rec_bytes_t> TraceRecordSink::rawRecords() const
{
    std::lock_guard<std::mutex> g(mu);
    return received;
}

std::vector<trace_rec_t> TraceRecordSink::records() const
{
    std::vector<trace_rec_t> out;
    std::lock_guard<std::mutex> g(mu);
    out.reserve(received.size());
    for (const trace_rec_bytes_t& b : received)
        out.push_back(decodeTraceRecord(b));
    return out;
}

std::size_t TraceRecordSink::recordCount() const
{
    std::lock_guard<std::mutex> g(mu);
    return received.size();
}

std::size_t TraceRecordSink::shortRecords() const
{
    std::lock_guard<std::mutex> g(mu);
    return short_count;
}

std::size_t TraceRecordSink::connections() const
{
    std::lock_guard<std::mutex> g(mu);
    return accepted;
}

} // namespace qorntest
