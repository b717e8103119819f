/*
 * Puts a test into a forked child, with or without a network namespace of its own, and offers
 * small TCP helpers. Both runners hand runForked a setup step and the body; for a plain child the
 * setup has nothing to do.
 */
#include "Netns.h"

#include "Forked.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qorntest {
namespace {

bool bringLoopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first and then added to, because SIOCSIFFLAGS replaces the whole set.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    // close() may change errno, which has to tell the caller why an ioctl failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

} // namespace

bool enterNewNetns()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    return bringLoopbackUp();
}

bool runInNetns(const std::function<void()>& body, int timeout_s)
{
    return runForked(enterNewNetns, body, timeout_s, {"network namespace", "network namespaces"});
}

bool runInChild(const std::function<void()>& body, int timeout_s)
{
    return runForked([] { return true; }, body, timeout_s, {"child process", "child processes"});
}

int listenTcp(uint16_t port, bool any_address, bool nonblocking)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Must come before bind(): it lets the port be taken again while old connections on it are
    // still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool noDelayOn(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    // A failed query, such as on a descriptor that is no TCP socket, counts as off.
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

} // namespace qorntest
