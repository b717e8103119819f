#ifndef QORN_TEST_FAKE_HUB_H
#define QORN_TEST_FAKE_HUB_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorntest {

// One frame of the hub protocol: seven 32-bit little-endian words, then the
// payload. Coded here on its own, so tests check the library against an
// independent reading of the wire.
struct HubFrame {
    int32_t command = 0;
    int32_t sub_command = 0;
    int32_t sequence = 0;
    int32_t source_id = 0;
    int32_t destination_device_id = 0;
    int32_t destination_state = 0;
    int32_t payload_bytes = 0; // word 6 as sent or received; may lie on purpose
    std::string payload;

    // A frame whose word 6 is the payload's length.
    static HubFrame make(int32_t cmd, int32_t scmd, int32_t seq, int32_t src, int32_t dest,
                         int32_t state, const std::string& payload = std::string());

    std::string header() const; // the 28 header bytes
    std::string encode() const; // header, then the payload as it stands
};

// Little-endian helpers for hand-made frames.
std::string le32(int32_t v);
int32_t getLe32(const char* p);
// Parses 28 header bytes into f (payload untouched).
void decodeHeader(const char* hdr, HubFrame& f);

// Blocking helpers over a socket, each bounded by timeout_ms of real time.
// readExact returns the bytes read (fewer on time-out, end of stream or error).
size_t readExact(int fd, char* buf, size_t n, int timeout_ms);
bool writeAll(int fd, const std::string& bytes);
// Reads one whole frame; false on time-out, close or a payload count outside
// 0..max_payload.
bool readFrame(int fd, HubFrame& f, int timeout_ms, int32_t max_payload = 16 * 1024 * 1024);

// Socket rigs. A connected loopback TCP pair (ephemeral port on 127.0.0.1),
// both ends blocking; false when it cannot be made.
bool tcpPair(int& client, int& server);
// A blocking TCP connection to port on 127.0.0.1, or -1.
int connectLoopback(uint16_t port);
// Shrinks the kernel buffers of fd (0 leaves one as it is) so transfers go in
// pieces.
void setSocketBuffers(int fd, int sndbuf, int rcvbuf);
void setNonBlocking(int fd, bool on);

// A scripted stand-in for the hub: listens on a TCP port (9294 by default, on
// every local address) and plays one plan per accepted connection, in order.
// A connection beyond the plans given plays the default plan: read the
// REGISTER, acknowledge it with the next client id (from 1 upward), then keep
// reading and recording frames until the peer closes. Start it inside
// runInNetns so the fixed port is private to the test.
class FakeHub {
public:
    struct Action {
        enum Kind {
            READ_FRAME,   // wait (up to 10 s) for one frame from the client
            SEND_FRAME,   // send frame
            SEND_RAW,     // send raw bytes as they stand
            ACK_REGISTER, // NM_REPLY (state REPLIED) to the last frame read: its
                          // sequence, source id as given, payload from ack()
            CLOSE,        // close the connection
            HOLD,         // keep reading and recording until the peer closes
            SILENT,       // keep the connection open, reading nothing, until stop
            HAND_OVER,    // give the connection to the test (takeSocket), which
                          // then owns it; the plan ends here
            SEND_OOB,     // send the first byte of raw as urgent data (MSG_OOB)
            PAUSE,        // do nothing (read nothing) for pause_ms, or until stop
            RESET         // close with a reset (SO_LINGER 0): the peer sees a
                          // hang-up, also with bytes it has not read yet
        };
        Kind kind = HOLD;
        HubFrame frame;
        std::string raw;
        int32_t source_id = 0; // ACK_REGISTER: 0 takes the next client id
        int pause_ms = 0;
    };
    using Plan = std::vector<Action>;

    static Action readFrame();
    static Action send(const HubFrame& f);
    static Action sendRaw(const std::string& bytes);
    static Action ack(int32_t source_id = 0, const std::string& payload = std::string());
    static Action close();
    static Action reset();
    static Action hold();
    static Action silent();
    static Action handOver();
    static Action urgent(char byte);
    // Splits writes apart in time, so the peer sees them arrive in pieces.
    static Action pause(int ms);

    explicit FakeHub(uint16_t port = 9294);
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    // Queue the plan of the next connection not yet accepted.
    void addPlan(const Plan& plan);

    // Binds and listens (backlog 16); false when the port cannot be had.
    bool start();
    // Closes everything and joins the threads. Called by the destructor.
    void stop();

    uint16_t port() const { return listen_port; }
    int connections() const;
    // Frames received on connection i (0-based, in order of acceptance).
    std::vector<HubFrame> received(size_t i) const;
    // Waits up to timeout_ms for connection i to have n frames.
    bool waitReceived(size_t i, size_t n, int timeout_ms) const;
    // Source ids handed out by ACK_REGISTER, in order.
    std::vector<int32_t> acknowledged() const;
    // Waits up to timeout_ms for connection i to reach HAND_OVER; its socket
    // (the caller closes it), or -1.
    int takeSocket(size_t i, int timeout_ms);

private:
    void acceptLoop();
    void serve(size_t index, int fd, Plan plan);
    bool stopping() const;

    uint16_t listen_port;
    int listen_fd = -1;
    int wake_pipe[2] = {-1, -1};
    std::thread acceptor;
    std::vector<std::thread> workers;
    mutable std::mutex m;
    std::deque<Plan> plans;
    std::vector<std::vector<HubFrame>> frames;
    std::vector<int32_t> acks;
    std::vector<int> handed; // by connection; -1 until handed over or once taken
    int32_t next_client_id = 1;
    bool stop_flag = false;
};

// A FakeHub in a process of its own, playing the plans given, then the
// default plan, until the end of the object. The test's process stays free
// of the hub's threads, so a child it forks afterwards to run a daemon's body
// (or a death test) cannot inherit a lock one of them held at the fork. For
// tests that need nothing back from the hub but its answers; start it while
// the test's process has no thread of its own.
class FakeHubProcess {
public:
    explicit FakeHubProcess(uint16_t port = 9294) : hub_port(port) {}
    ~FakeHubProcess();
    FakeHubProcess(const FakeHubProcess&) = delete;
    FakeHubProcess& operator=(const FakeHubProcess&) = delete;

    // False when the hub port cannot be had.
    bool start(const std::vector<FakeHub::Plan>& plans = {});

private:
    uint16_t hub_port;
    pid_t pid = -1;
};

} // namespace qorntest

#endif
