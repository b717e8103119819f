#ifndef QUILLD_HARDWARE_LINK_H
#define QUILLD_HARDWARE_LINK_H

// The daemon's connection to the hardware server (TCP port 8877 of the
// console's own address), opened and registered once, 20 s after start
// (connect). The main loop is its only reader: it watches fd() and calls
// readPushed when it is readable, which reassembles the bytes into
// messages; pushes come back as records from the hardware server, and the
// answers to the sender's requests go to the sender through a small queue
// (waitSendReply). Every write to the link holds one lock.

#include "PushedMessage.h"
#include "trace_rec.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The hardware server's port on the console's own address.
constexpr uint16_t HARDWARE_SERVER_PORT = 8877;

class HardwareLink {
public:
    // The registration mask of this daemon.
    static const uint32_t REGISTRATION_MASK;
    // How long the registration answer is waited for (real time, ms).
    static constexpr int REPLY_WAIT_MS = 20000;
    // Answers kept for the sender at most (older ones are dropped).
    static constexpr std::size_t MAX_SEND_REPLIES = 16;

    HardwareLink() = default;
    ~HardwareLink() { close(); }
    HardwareLink(const HardwareLink&) = delete;
    HardwareLink& operator=(const HardwareLink&) = delete;

    // ConnectToHardwareServer: connects (10 attempts 5 s apart; when all
    // fail the daemon ends with -2), registers with master as the address
    // and waits for the answer. 0, or -8 (host name lookup), -2 (socket),
    // -11 (non-blocking setting), with the link closed.
    int connect(uint32_t master);
    // The socket, -1 while none is open.
    int fd() const { return sk_to_poldsvr; }
    // Reads what arrived; appends every complete push to out. False when
    // the link is gone (the daemon then ends with -2).
    bool readPushed(std::vector<trace_rec_t>& out);
    // Pushes that came before the registration answer wait for readPushed.
    bool pending() const { return !early.empty(); }
    void close();

    // One request written whole, in two writes (header, then the rest),
    // under the write lock; false when a write failed.
    bool writeRequest(const uint8_t* header, std::size_t hlen, const uint8_t* rest,
                      std::size_t rlen);
    // Waits up to timeout_ms (real time) for the next answer to a
    // send-to-client request; its minor, or -1 when none came.
    int waitSendReply(int timeout_ms);
    // Forgets answers nobody waited for.
    void dropSendReplies();

private:
    // Handles the complete messages of the buffer: pushes to out, answers
    // to the sender's queue; registration answers are checked.
    void drain(std::vector<trace_rec_t>& out);
    void pushMessage(const LinkMessage& m, std::vector<trace_rec_t>& out);
    // Reads what is there without waiting: bytes read, 0 at the end of
    // the stream, -1 when nothing was there, -2 on an error.
    long readAvailable();
    // more: MSG_MORE when the next write completes this one's message, else 0.
    bool writeAll(const uint8_t* p, std::size_t n, int more = 0);
    void registrationAnswer(const LinkMessage& m);

    int sk_to_poldsvr = -1;
    LinkFramer framer;
    bool registered_answer = false;
    // Messages that came before the registration answer.
    std::vector<LinkMessage> early;

    std::mutex write_mutex;
    std::mutex reply_mutex;
    std::condition_variable reply_cond;
    std::deque<uint8_t> replies;
};

// The link of this build.
std::unique_ptr<HardwareLink> makeHardwareLink();

#endif
