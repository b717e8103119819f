#ifndef QORNTOPOD_HUB_LINK_H
#define QORNTOPOD_HUB_LINK_H

// The topology daemon's link to the hub: the queues its threads pass
// messages through, the connection's socket and client id, which the workers
// and tests use; and the connection's own state (the poll record, the
// message being read, the socket lock, the connection generation and the
// out worker's part-written entries), which only the main loop and the out
// worker (Qorntopod.cpp, QorntopodWorkers.cpp) touch. A base of Qorntopod,
// so these stay its members.

#include "NmMsg.h"
#include "NmQueue.h"

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class NmTrace;

struct QorntopodHubLink {
    static constexpr int POLL_TIMEOUT_MS = 40000;      // one poll of the main loop
    static constexpr unsigned RECONNECT_SLEEP_SEC = 30; // before each new registration
    static constexpr int REGISTER_ATTEMPTS = 4;         // per registration, 60 s apart
    static constexpr int HUB_DOWN_PAUSE_MS = 1000;      // out worker while no hub socket
    static constexpr int WRITE_WAIT_MS = 1000;          // out worker, a write that took nothing

    // in_msg reads under appl_name, tracing to trace.
    QorntopodHubLink(const std::string& appl_name, NmTrace* trace) : in_msg(appl_name, trace) {}

    std::atomic<int> my_source_id{0};
    NmQueue in_nm_queue;
    NmQueue out_nm_queue;
    NmQueue sent_nm_queue;
    NmQueue pending_nm_queue;
    std::atomic<int> qornd_fd{-1};
    std::string in_nm_appl_name = "QORNTOPOD_IN";
    std::string out_nm_appl_name = "QORNTOPOD_OUT";
    std::string sent_nm_appl_name = "QORNTOPOD_SENT";
    std::string pending_nm_appl_name = "QORNTOPOD_PENDING";

protected:
    // The poll record of the main loop (its descriptor is qornd_fd).
    pollfd poll_rec{-1, 0, 0};
    // The message being read from the hub; it carries a part-read message
    // into the next readable event.
    NmMsg in_msg;

    // Guards every write on the hub socket and every change of it.
    std::mutex hub_fd_mutex;
    // Advanced at every registration: a write started under an older one
    // restarts from its first byte.
    std::atomic<unsigned> connection_generation{0};
    // Queue entries numbered below this were queued for an older connection:
    // they carry the old client id, or are meant for clients of the old hub,
    // whose ids are handed out anew. Under hub_fd_mutex.
    uint64_t connection_first_entry = 0;
    // Out worker only: the generation under which each part-written entry
    // began, by its sequence, sub-command, source and destination.
    std::map<std::vector<int>, unsigned> partial_writes;
};

#endif
