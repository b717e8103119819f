/*
 * Sends and receives bytes through one private loop, transfer(), which keeps the deadline and
 * reports an Outcome plus the bytes moved. The stream operators turn that Outcome into a thrown
 * int through throwOn(); readStream, readStrStream and writeStream turn it into a return code and
 * send a trace record whatever the result. After a failed or timed-out operation part of the data
 * may already have moved, so the next value need not start where the peer expects it.
 */
#include "SockStream.h"

#include "Clock.h"
#include "Scribo.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

namespace {

const char* const SOCKSTREAM_REV = "1.2";

// Longest bound honoured; keeps the deadline arithmetic far from overflow.
const time_t MAX_BOUND_S = 365L * 24 * 3600;

bool retryable(int e) { return e == EINTR || e == EAGAIN || e == EWOULDBLOCK; }

// Milliseconds until deadline, rounded up so a wait never ends early.
int msLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // 2.3 ms left gives 3, and the last 0.2 ms gives 1, so poll is not called with 0 over and
    // over. A year is over 31 billion ms, beyond int; the cap makes poll return early and the loop
    // works out the rest.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

loc_id_t noLocation()
{
    loc_id_t l{};
    return l;
}

} // namespace

SockStream::SockStream(int socket, const std::string& appl_nm, time_t timeo)
    : sock(socket), timeout(timeo), print_nm(appl_nm)
{
}

SockStream::~SockStream() = default;

time_t SockStream::dTime(time_t start)
{
    // Both orders are handled, since the time of day can be set back after start was taken.
    time_t now = ufra::timeOfDay().tv_sec;
    return now >= start ? now - start : start - now;
}

SockStream::Outcome SockStream::transfer(bool sending, char* buf, size_t len, time_t timeo,
                                         size_t& moved)
{
    moved = 0;
    if (len == 0)
        return MOVED_ALL;
    if (sock < 0)
        return FAILED; // poll would pass over it and wait out the bound
    if (timeo > MAX_BOUND_S)
        timeo = MAX_BOUND_S;
    // A bound of 0 or less skips poll and the deadline; MSG_DONTWAIT then makes the single call
    // return at once.
    const bool one_shot = timeo <= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeo);
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // by default would end the process.
    const int flags = sending ? (MSG_DONTWAIT | MSG_NOSIGNAL) : MSG_DONTWAIT;

    for (;;) {
        if (!one_shot) {
            int wait_ms = msLeft(deadline);
            if (wait_ms == 0)
                return TIMED_OUT;
            pollfd p{};
            p.fd = sock;
            p.events = sending ? POLLOUT : POLLIN;
            int pr = poll(&p, 1, wait_ms);
            if (pr < 0) {
                if (errno == EINTR)
                    continue;
                return FAILED;
            }
            if (pr == 0)
                continue; // the deadline test above ends it
            if (p.revents & POLLNVAL)
                return FAILED;
            // POLLERR and POLLHUP fall through: the call below reports them.
        }

        ssize_t r = sending ? send(sock, buf + moved, len - moved, flags)
                            : recv(sock, buf + moved, len - moved, flags);
        if (r > 0) {
            // The next round goes on behind what has moved: with len 10 and a first read of 4, it
            // asks for 6 bytes at buf + 4.
            moved += static_cast<size_t>(r);
            if (moved == len)
                return MOVED_ALL;
        } else if (r == 0) {
            // A read of 0 is the peer's end of stream; a send of 0 moves
            // nothing and is tried again.
            if (!sending)
                return FAILED;
        } else if (!retryable(errno)) {
            return FAILED;
        }
        // EINTR and EAGAIN arrive here too. With a deadline the loop polls again for the time
        // left; with one attempt they count as short, like a partial transfer.
        if (one_shot)
            return ONE_SHOT_SHORT;
    }
}

void SockStream::throwOn(Outcome o)
{
    // One attempt that fell short throws SOCKSTREAM_FAIL for the writers too, while writeStream
    // reports the same outcome as a time-out.
    switch (o) {
    case MOVED_ALL:
        return;
    case TIMED_OUT:
        throw SOCKSTREAM_TIMEOUT;
    case ONE_SHOT_SHORT:
    case FAILED:
        throw SOCKSTREAM_FAIL;
    }
}

void SockStream::operator<<(int v)
{
    size_t moved = 0;
    throwOn(transfer(true, reinterpret_cast<char*>(&v), sizeof v, timeout, moved));
}

void SockStream::operator<<(unsigned char v)
{
    size_t moved = 0;
    throwOn(transfer(true, reinterpret_cast<char*>(&v), sizeof v, timeout, moved));
}

void SockStream::operator<<(char v)
{
    size_t moved = 0;
    throwOn(transfer(true, &v, sizeof v, timeout, moved));
}

void SockStream::operator<<(long long v)
{
    size_t moved = 0;
    throwOn(transfer(true, reinterpret_cast<char*>(&v), sizeof v, timeout, moved));
}

void SockStream::operator<<(const std::string& s)
{
    // Sends the characters alone, without length or end mark, so the reader must learn the size
    // another way. An empty string sends nothing and succeeds. transfer() only reads buf when
    // sending, hence the const_cast.
    size_t moved = 0;
    throwOn(transfer(true, const_cast<char*>(s.data()), s.size(), timeout, moved));
}

void SockStream::operator>>(int& v)
{
    v = 0;
    size_t moved = 0;
    throwOn(transfer(false, reinterpret_cast<char*>(&v), sizeof v, timeout, moved));
}

void SockStream::operator>>(unsigned char& v)
{
    v = 0;
    size_t moved = 0;
    throwOn(transfer(false, reinterpret_cast<char*>(&v), sizeof v, timeout, moved));
}

void SockStream::operator>>(char& v)
{
    v = 0;
    size_t moved = 0;
    throwOn(transfer(false, &v, sizeof v, timeout, moved));
}

void SockStream::operator>>(long long& v)
{
    v = 0;
    size_t moved = 0;
    throwOn(transfer(false, reinterpret_cast<char*>(&v), sizeof v, timeout, moved));
}

int SockStream::readStream(char* buf, int len, time_t timeo)
{
    // A negative timeo is not replaced, so it asks for one attempt whatever the stream's own
    // time-out.
    time_t bound = timeo != 0 ? timeo : timeout;
    size_t moved = 0;
    int rc = SOCKSTREAM_FAIL;
    // A null buffer passes only with len 0, which moves nothing and gives 0.
    if (len >= 0 && (buf != nullptr || len == 0)) {
        Outcome o = transfer(false, buf, static_cast<size_t>(len), bound, moved);
        rc = o == MOVED_ALL ? 0 : o == TIMED_OUT ? SOCKSTREAM_TIMEOUT : SOCKSTREAM_FAIL;
    }
    Scribo tr;
    tr.Trace(1, 1, "", noLocation(), 0, print_nm.c_str(), __FILE__, SOCKSTREAM_REV, __LINE__,
             "localhost", 0, ufra::timeOfDay(), 0, len > 0 && buf ? static_cast<unsigned>(len) : 0,
             buf, "SockStream::readStream sock=%d: len=%u. nread=%u", sock,
             static_cast<unsigned>(len), static_cast<unsigned>(moved));
    return rc;
}

int SockStream::readStrStream(std::string& pyld, int len, time_t timeo)
{
    time_t bound = timeo != 0 ? timeo : timeout;
    size_t moved = 0;
    int rc = SOCKSTREAM_FAIL;
    std::vector<char> buf;
    // The length is tested before the buffer is made, so a refused one takes no memory and leaves
    // the socket alone.
    if (len >= 0 && len <= MAX_STREAM_BYTES) {
        buf.assign(static_cast<size_t>(len), '\0');
        Outcome o = transfer(false, buf.data(), buf.size(), bound, moved);
        rc = o == MOVED_ALL ? 0 : o == TIMED_OUT ? SOCKSTREAM_TIMEOUT : SOCKSTREAM_FAIL;
        // Only the moved bytes go to pyld. The trace record below takes the whole buffer, where
        // zeros stand for what did not arrive.
        pyld.assign(buf.data(), moved);
    } else {
        pyld.clear();
    }
    Scribo tr;
    tr.Trace(1, 1, "", noLocation(), 0, print_nm.c_str(), __FILE__, SOCKSTREAM_REV, __LINE__,
             "localhost", 0, ufra::timeOfDay(), 0, static_cast<unsigned>(buf.size()),
             buf.empty() ? nullptr : buf.data(),
             "SockStream::readStrStream sock=%d: len=%u. nread=%u", sock,
             static_cast<unsigned>(len), static_cast<unsigned>(moved));
    return rc;
}

int SockStream::writeStream(const char* buf, int len, time_t timeo)
{
    time_t bound = timeo != 0 ? timeo : timeout;
    size_t moved = 0;
    int rc = SOCKSTREAM_FAIL;
    if (len >= 0 && (buf != nullptr || len == 0)) {
        Outcome o = transfer(true, const_cast<char*>(buf), static_cast<size_t>(len), bound, moved);
        // With one attempt only, what could not be sent counts as a time-out.
        rc = o == MOVED_ALL ? 0 : o == FAILED ? SOCKSTREAM_FAIL : SOCKSTREAM_TIMEOUT;
    }
    Scribo tr;
    tr.Trace(1, 1, "", noLocation(), 0, print_nm.c_str(), __FILE__, SOCKSTREAM_REV, __LINE__,
             "localhost", 0, ufra::timeOfDay(), 0, len > 0 && buf ? static_cast<unsigned>(len) : 0,
             buf, "SockStream::writeStream sock=%d: len=%u. nwrite=%u", sock,
             static_cast<unsigned>(len), static_cast<unsigned>(moved));
    return rc;
}

void SockStream::cork(int fd, bool on)
{
    int v = on ? 1 : 0;
    // The result is ignored, since corking changes when bytes leave and not which ones. Turning it
    // off sends a held partial segment at once.
    setsockopt(fd, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}
