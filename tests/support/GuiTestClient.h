#ifndef QORN_TEST_GUI_TEST_CLIENT_H
#define QORN_TEST_GUI_TEST_CLIENT_H

// A graphical client of the I/O daemon for byte checks in tests: one TCP
// connection to a port of 127.0.0.1, optionally from another local address,
// over which the test sends raw bytes and reads the daemon's zero-terminated
// lines. Every wait is bounded by the real time the caller gives.

#include <cstdint>
#include <string>
#include <vector>

namespace qorntest {

class GuiTestClient {
public:
    GuiTestClient() = default;
    ~GuiTestClient();
    GuiTestClient(const GuiTestClient&) = delete;
    GuiTestClient& operator=(const GuiTestClient&) = delete;

    // rcvbuf > 0 shrinks the receive buffer before connecting (a client whose
    // buffer fills fast once it stops reading).
    bool connect(uint16_t port = 9295, const std::string& from = std::string(), int rcvbuf = 0);
    // connect, then the line and its zero byte.
    bool registerAs(const std::string& line, uint16_t port = 9295);
    bool sendBytes(const std::string& bytes);
    void halfClose();
    void close();
    int fd() const { return sock; }

    // The next line, without its zero byte; false when none ended within
    // timeout_ms or the stream ended first (the bytes of a cut line stay
    // in partial()).
    bool readLine(std::string& line, int timeout_ms);
    // Lines until the stream ends or timeout_ms passes; ended tells which.
    std::vector<std::string> readLines(int timeout_ms, bool* ended = nullptr);
    // True when the stream ends within timeout_ms with no byte before it.
    bool closedWithin(int timeout_ms);
    const std::string& partial() const { return pending; }
    bool ended() const { return at_end; }

private:
    // Reads what is there, waiting up to timeout_ms for the first byte:
    // false on time-out or at the end of the stream.
    bool fill(int timeout_ms);

    int sock = -1;
    std::string pending;
    bool at_end = false;
};

} // namespace qorntest

#endif
