#ifndef QORN_TEST_UDP_LISTENER_H
#define QORN_TEST_UDP_LISTENER_H

// A UDP socket bound to one address and port (inside runInNetns), for tests
// that check what reaches a port: a trap, say.

#include <string>

namespace qorntest {

class UdpListener {
public:
    // Binds addr:port ("127.0.0.1", 162); ok() tells whether it worked.
    UdpListener(const std::string& addr, int port);
    ~UdpListener();
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    bool ok() const { return fd >= 0; }
    // One datagram within timeout_ms of real time: its bytes and the sender's
    // dotted address. False on time-out.
    bool receive(std::string& bytes, std::string& sender, int timeout_ms);

private:
    int fd = -1;
};

} // namespace qorntest

#endif
