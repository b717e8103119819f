#ifndef QORN_TEST_TCP_PAIR_H
#define QORN_TEST_TCP_PAIR_H

// A connected loopback TCP pair for the socket tests: a, the end under test,
// and b, the peer the test reads and writes; both closed at the end of the
// scope. Also the seconds since a steady-clock time, which those tests time
// their bounded operations with.

#include "FakeHub.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace qorntest {

inline double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct TcpPair {
    int a = -1; // the end under test
    int b = -1; // the peer
    TcpPair()
    {
        if (!tcpPair(a, b))
            ADD_FAILURE() << "cannot make a loopback pair: " << std::strerror(errno);
    }
    ~TcpPair()
    {
        closeA();
        closeB();
    }
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;
    void closeA()
    {
        if (a >= 0)
            close(a);
        a = -1;
    }
    void closeB()
    {
        if (b >= 0)
            close(b);
        b = -1;
    }
    // n bytes the peer received, fewer when they do not come within ms.
    std::string drain(size_t n, int ms = 2000)
    {
        std::string s(n, '\0');
        s.resize(readExact(b, &s[0], n, ms));
        return s;
    }
    // Everything the peer has received so far (waits briefly for stragglers).
    std::string drainAll()
    {
        std::string out;
        char buf[65536];
        for (;;) {
            pollfd p{b, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                break;
            const ssize_t r = recv(b, buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // The peer sends s.
    void put(const std::string& s) { ASSERT_TRUE(writeAll(b, s)); }
};

} // namespace qorntest

#endif
