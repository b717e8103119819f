// The send path of every request: one gather write of the header and the
// payload parts to the command connection, completed when the non-blocking
// socket takes only part of it, since a cut request would break the
// server's framing for every request after it. The plain writes of the DCA
// acknowledgements and the bad header are completed the same way.

#include "GorrTest.h"

#include "Clock.h"
#include "GorrOutput.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <string>

bool GorrTest::requestFits(size_t n)
{
    if (n <= VOSK_MAX_REQUEST_PAYLOAD)
        return true;
    gorrPrint("Request too long: payload over 8192 bytes.");
    return false;
}

void GorrTest::sendMessage_Fd(int to_fd, VoskMessage& msg)
{
    const iovec part{msg.payload, static_cast<size_t>(msg.payload_len)};
    sendParts(to_fd, msg, &part, 1);
}

void GorrTest::sendMessage_Fd(int to_fd, VoskMessage& msg, const void* data, size_t data_len)
{
    const iovec part{const_cast<void*>(data), data_len};
    sendParts(to_fd, msg, &part, 1);
}

void GorrTest::sendMessage_Fd(int to_fd, VoskMessage& msg, const void* fixed, size_t fixed_len, const void* data,
                              size_t data_len)
{
    const iovec parts[2] = {{const_cast<void*>(fixed), fixed_len}, {const_cast<void*>(data), data_len}};
    sendParts(to_fd, msg, parts, 2);
}

void GorrTest::sendParts(int to_fd, VoskMessage& msg, const iovec* parts, int nparts, const std::string& dump)
{
    size_t payload = 0;
    for (int i = 0; i < nparts; ++i)
        payload += parts[i].iov_len;
    if (!requestFits(payload))
        return;
    hostToLittle_Header(msg.voskGetHdrPtr());
    outgoing_packet[0].iov_base = msg.header;
    outgoing_packet[0].iov_len = static_cast<size_t>(msg.header_len);
    for (int i = 0; i < nparts; ++i)
        outgoing_packet[1 + i] = parts[i];
    out_timestamp = ufra::timeOfDay();
    if (!dump.empty())
        gorrWrite(dump);
    writeCompletely(to_fd, 1 + nparts);
}

namespace {

std::string notSentCompletely(size_t done, size_t total)
{
    return "Request not sent completely: " + std::to_string(done) + " of " + std::to_string(total) + " bytes.";
}

} // namespace

void GorrTest::writeCompletely(int to_fd, int nparts)
{
    size_t total = 0;
    for (int i = 0; i < nparts; ++i)
        total += outgoing_packet[i].iov_len;
    const size_t done = writeAll(to_fd, outgoing_packet, nparts, false);
    if (done != total)
        gorrPrint(notSentCompletely(done, total));
}

void GorrTest::writePlain(int to_fd, const void* data, size_t n)
{
    const iovec part{const_cast<void*>(data), n};
    const size_t done = writeAll(to_fd, &part, 1, true);
    if (done != n)
        gorrPrint(notSentCompletely(done, n));
}

namespace {

// Gather send on a connection: a peer that has gone answers with an error
// (EPIPE), not with SIGPIPE, which would end the tool.
ssize_t sendGathered(int to_fd, const iovec* parts, int nparts)
{
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(parts);
    m.msg_iovlen = static_cast<size_t>(nparts);
    return sendmsg(to_fd, &m, MSG_NOSIGNAL);
}

} // namespace

size_t GorrTest::writeAll(int to_fd, const iovec* parts, int nparts, bool plain)
{
    size_t total = 0;
    for (int i = 0; i < nparts; ++i)
        total += parts[i].iov_len;

    ssize_t w = plain ? send(to_fd, parts[0].iov_base, parts[0].iov_len, MSG_NOSIGNAL)
                      : sendGathered(to_fd, parts, nparts);
    if (w >= 0 && static_cast<size_t>(w) == total)
        return total;

    // The rest, from a copy of the gather list: the caller's list keeps the
    // request as it was built.
    iovec left[3];
    for (int i = 0; i < nparts; ++i)
        left[i] = parts[i];
    int first = 0;
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(send_completion_ms);
    for (;;) {
        if (w > 0) {
            done += static_cast<size_t>(w);
            size_t k = static_cast<size_t>(w);
            while (first < nparts && k >= left[first].iov_len) {
                k -= left[first].iov_len;
                ++first;
            }
            if (first < nparts) {
                left[first].iov_base = static_cast<char*>(left[first].iov_base) + k;
                left[first].iov_len -= k;
            }
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        if (done == total)
            return done;
        const bool interrupted = w < 0 && errno == EINTR;
        w = 0;
        if (!interrupted) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                break;
            const int ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
            pollfd p{to_fd, POLLOUT, 0};
            const int r = poll(&p, 1, ms);
            if (r < 0 && errno != EINTR)
                break;
            if (r == 0)
                continue;  // the deadline check above ends it
        }
        w = sendGathered(to_fd, left + first, nparts - first);
    }
    return done;
}
