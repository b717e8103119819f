#ifndef POLDSIM_SERVER_H
#define POLDSIM_SERVER_H

// The simulated hardware server: one poll loop over the listening socket,
// the client connections and the control socket.

#include "Answers.h"
#include "Fabric.h"
#include "Faults.h"
#include "Frame.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace poldsim {

struct Options {
    std::string fabric_path;
    std::string log_path;
    std::string control_path;
    int port = 8877;
};

// Largest request payload taken from a client; a header announcing more
// closes the connection. The largest request of any client of the system
// (the test tool's) is 8192 bytes.
const size_t MAX_REQUEST = 8192;
// A connection is not read while this much output waits for it.
const size_t MAX_PENDING_OUTPUT = 1u << 20;

class Sim {
public:
    Sim(const Fabric& fabric, const Options& options);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // Opens the log, the listening socket and the control socket; prints the
    // ready line. false (with a reason) when one cannot be opened.
    bool start(std::string& err);
    // Runs the poll loop until SIGTERM, SIGINT or "quit"; returns the exit code.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    struct Out {
        Bytes bytes;
        size_t off = 0;
        Clock::time_point not_before{};
        bool held = false;      // until "resume"
        size_t chunk = 0;       // split fault: bytes per write, 0 for all
        uint32_t gap_ms = 0;    // split fault: pause between writes
        long close_after = -1;  // close-mid fault: close once this many bytes are out
    };

    struct Delayed {  // an answer a delay fault holds out of the queue
        Clock::time_point due{};
        Out out;
    };

    struct Conn {
        int id = 0;
        int fd = -1;
        std::string peer;
        Bytes in;
        size_t in_off = 0;
        uint32_t mask = 0;
        std::deque<Out> out;
        std::deque<Delayed> delayed;  // joins out when due, behind what is there
        size_t out_bytes = 0;         // of out and delayed
        Clock::time_point read_after{};
        bool closing = false;     // no more reading; closed once its output is out
        std::string close_reason;
        bool dead = false;
    };

    struct Ctl {
        int fd = -1;
        std::string in;
        std::string out;
        bool dead = false;
        bool close_after_write = false;
    };

    using Handler = Answer (Sim::*)(Conn&, const Header&, const Bytes&, std::vector<std::string>&);

    // Log, one flushed line each.
    void logLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void logFrame(const char* what, const Conn& c, const Bytes& frame);

    bool openListener(std::string& err);
    void closeListener();
    bool openControl(std::string& err);

    void acceptClients();
    void acceptControl();
    void readClient(Conn& c);
    bool takeMessage(Conn& c);
    void writeClient(Conn& c);
    void closeConn(Conn& c, const std::string& reason);
    // Stops reading; the replies already queued still go out, then it closes.
    void closeAfterOutput(Conn& c, const std::string& reason);
    bool outputStuck(const Conn& c) const;
    bool headWritable(const Conn& c, Clock::time_point now) const;

    void handleRequest(Conn& c, const Header& h, const Bytes& payload);
    Answer onRegister(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onQuery(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onRemoveSwitch(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onPassThrough(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);

    // The test tool's requests (ToolRequests.cpp).
    void addToolHandlers();
    Answer onToolQuery(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onToolRegister(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onAddSwitch(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onConnectionAdmin(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onVirtualSerial(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);

    // The test tool's pass-through commands (ToolPassThrough.cpp).
    void addToolPassThroughHandlers();
    bool bpaReachable(uint32_t vport) const;
    Answer onCspCommand(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onBpaCommand(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onBpaAck(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    Answer onPrkBpaCommand(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);

    Fault* takeFault(std::initializer_list<FaultKind> kinds, const Header& h, int op);
    void useFault(Fault* f);
    void queueFrame(Conn& c, const Bytes& frame, const Fault* stall, const Fault* close_mid,
                    const Fault* delay = nullptr);
    // Moves the delayed answers that are due (all of them when all) to the
    // output queue; returns the earliest due time of those left.
    Clock::time_point releaseDelayed(Conn& c, Clock::time_point now, bool all);
    int sendNotice(uint32_t mask_bits, const Bytes& frame);
    // The server as its answers see it: an unexpanded generated server is
    // built into a one-server cache.
    Server& answerView(Server& s);

    void readControl(Ctl& k);
    std::string control(const std::string& line);
    std::string controlNotify(const std::vector<Token>& toks);
    std::string controlRaw(const std::vector<Token>& toks);
    // The trace-logging daemon's side (ErrlogPush.cpp).
    std::string controlPush(const std::vector<Token>& toks);
    Answer onSendToClient(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns);
    // "set ..." (Set.cpp): changes the fabric; notices on "notify".
    std::string controlSet(const std::vector<Token>& toks);
    std::string setServer(const std::vector<Token>& toks);
    std::string setSpHca(const std::vector<Token>& toks);
    std::string setHca(const std::vector<Token>& toks);
    std::string setLpar(const std::vector<Token>& toks);
    std::string setPort(const std::vector<Token>& toks);
    std::string setPages(const std::vector<Token>& toks);
    // Sends a notice of server s as "notify" does, to the connections holding
    // 0x00100000; returns the number reached.
    int sendServerNotice(size_t s, const Bytes& payload);
    // An HCA-change notice of server s with drc as its one topology change,
    // with the server's next token.
    int sendHcaNotice(size_t s, uint32_t drc);
    std::string applyFault(const Fault& f);
    std::string statusText() const;

    Fabric fab;
    Options opt;
    FILE* log = nullptr;
    int listen_fd = -1;
    int control_fd = -1;
    int sig_pipe[2] = {-1, -1};
    bool quit = false;
    int next_conn_id = 1;
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<std::unique_ptr<Ctl>> ctls;
    std::map<std::pair<uint8_t, uint8_t>, Handler> handlers;

    std::vector<Fault> faults;  // matched faults, in the order given
    bool split_on = false;
    uint32_t split_bytes = 0;
    uint32_t split_gap_ms = 0;
    bool slow_read_on = false;
    uint32_t slow_read_bytes = 0;
    uint32_t slow_read_gap_ms = 0;
    bool refusing = false;
    bool stall_forever = false;
    Clock::time_point stall_until{};
    Clock::time_point accept_after{};
    // Event masks of the power-controller side, by vport (set through 0x50/0x73).
    std::map<uint32_t, uint32_t> bpa_event_masks;
    // answerView's cache: which server it holds (SIZE_MAX: none) and the copy.
    size_t view_index = SIZE_MAX;
    Server view;
};

} // namespace poldsim

#endif
