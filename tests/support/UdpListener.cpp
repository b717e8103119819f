/*
 * Receives UDP datagrams on one IPv4 address and port, one for each receive() call. The
 * constructor leaves fd at -1 if a step fails, and the destructor closes it otherwise.
 */
#include "UdpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qorntest {

UdpListener::UdpListener(const std::string& addr, int port)
{
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton accepts only a dotted address, so a host name fails here before bind is tried.
    if (fd >= 0 && (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
                    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)) {
        close(fd);
        fd = -1;
    }
}

UdpListener::~UdpListener()
{
    if (fd >= 0)
        close(fd);
}

bool UdpListener::receive(std::string& bytes, std::string& sender, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (r <= 0)
        return false;
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so nothing is cut. An empty datagram
    // returns true with empty bytes.
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return false;
    bytes.assign(buf, static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    sender = text;
    return true;
}

} // namespace qorntest
