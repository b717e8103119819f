/*
 * Speaks zero-terminated lines over one IPv4 loopback socket, with every read bounded by a
 * deadline. Received bytes collect in pending: fill makes one wait and one recv, and the readers
 * call it in a loop and cut finished lines off the front. Once at_end is set the readers leave the
 * socket alone, and only close, which connect also calls first, resets that state.
 */
#include "GuiTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qorntest {
namespace {

using steady = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as a wait without end.
int msUntil(steady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

GuiTestClient::~GuiTestClient() { close(); }

bool GuiTestClient::connect(uint16_t port, const std::string& from, int rcvbuf)
{
    close();
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    // The buffer size has to be set before the handshake, where the TCP window scale is settled.
    if (rcvbuf > 0)
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (!from.empty()) {
        // The port stays 0, so the kernel picks a free one on the requested source address.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (inet_pton(AF_INET, from.c_str(), &a.sin_addr) != 1 ||
            bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close();
        return false;
    }
    return true;
}

bool GuiTestClient::registerAs(const std::string& line, uint16_t port)
{
    return connect(port) && sendBytes(line + std::string(1, '\0'));
}

bool GuiTestClient::sendBytes(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into a false return; SIGPIPE would by
        // default kill the test process.
        const ssize_t w = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

void GuiTestClient::halfClose() { shutdown(sock, SHUT_WR); }

void GuiTestClient::close()
{
    if (sock >= 0)
        ::close(sock);
    sock = -1;
    pending.clear();
    at_end = false;
}

bool GuiTestClient::fill(int timeout_ms)
{
    if (at_end)
        return false;
    pollfd p{sock, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    char buf[4096];
    const ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        // EAGAIN or EINTR leaves the stream usable for another try. A zero read or another error,
        // such as a reset, counts as its end.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            at_end = true;
        return false;
    }
    pending.append(buf, static_cast<size_t>(n));
    return true;
}

bool GuiTestClient::readLine(std::string& line, int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Looked for before at_end is tested, so lines that arrived ahead of the end of the stream
        // are still handed out.
        const size_t z = pending.find('\0');
        if (z != std::string::npos) {
            line = pending.substr(0, z);
            pending.erase(0, z + 1);
            return true;
        }
        // A failed fill alone does not end the wait: a wake-up without data is retried until the
        // deadline or the end of the stream.
        if (at_end || (!fill(msUntil(deadline)) && (at_end || msUntil(deadline) == 0)))
            return false;
    }
}

std::vector<std::string> GuiTestClient::readLines(int timeout_ms, bool* ended)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> lines;
    std::string l;
    while (readLine(l, msUntil(deadline)))
        lines.push_back(l);
    if (ended != nullptr)
        *ended = at_end;
    return lines;
}

bool GuiTestClient::closedWithin(int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    // The first byte stops the loop and makes the result false without using up the timeout; bytes
    // left over from an earlier read do the same.
    while (!at_end && pending.empty()) {
        if (!fill(msUntil(deadline)) && !at_end && msUntil(deadline) == 0)
            return false;
    }
    return at_end && pending.empty();
}

} // namespace qorntest
