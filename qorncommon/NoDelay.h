#ifndef QORN_NO_DELAY_H
#define QORN_NO_DELAY_H

// Small frames leave at once (TCP_NODELAY). A frame leaves in one write or
// corked, but a daemon's frames often leave as a run: with the option off the
// kernel holds each small one behind the peer's delayed acknowledgement of the
// one before (some 40 ms). Set on every hub and hardware-server socket a
// daemon connects, and on each the hub accepts.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qorn {

// False (errno set) when the socket does not take the option.
inline bool setNoDelay(int fd)
{
    const int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

} // namespace qorn

#endif
