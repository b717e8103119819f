// The trap receiver: the console's row in a switch's trap-receiver table,
// the trap session on the console's address, and its callback, which hands
// every notification of a known switch to its sender's decoding lane
// (TrapLanes.h), from where the decoded trap goes to the switch event queue.

#include "snmp/Session.h"
#include "snmp/SetExchange.h"
#include "snmp/TrapLanes.h"

#include "Clock.h"
#include "QorndRc.h"
#include "traps/SwQueue.h"
#include "traps/decoder/TsTrap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#define TRAP_REVISION "1.6"
// Takes nm_trace and appl_name from the scope it is used in, so it works only inside Session's
// non-static methods; the static callback traces through its context instead.
#define OP_TRACE(op, ...) nm_trace.trace(appl_name.c_str(), op, __FILE__, __LINE__, TRAP_REVISION, __VA_ARGS__)

namespace {

// Two columns of the same table, 13 numbers each. The row's index, the four numbers of an IPv4
// address, is appended before use.
const oid TRAP_RECV_ROW_STATUS_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1, 5};
const oid TRAP_RECV_RECEIVE_EVENTS_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1, 6};

// The four numbers of a dotted-decimal IPv4 address; false for anything else.
bool addressNumbers(const std::string& text, oid out[4])
{
    // c_str() ends at the first zero byte, so without the search a text with more characters after
    // that byte would pass as a valid address.
    in_addr a{};
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    for (int i = 0; i < 4; ++i)
        out[i] = b[i];
    return true;
}

// The sender's IPv4 address from the datagram's own source address.
std::string senderAddress(const netsnmp_pdu* pdu)
{
    // The length is checked before the cast, so no sockaddr_in is read from a shorter buffer. The
    // empty string stands for an unknown sender, and the callback ignores such a pdu.
    if (pdu->transport_data == nullptr || pdu->transport_data_length < static_cast<int>(sizeof(sockaddr_in)))
        return std::string();
    // UDP keeps the remote address first (netsnmp_indexed_addr_pair).
    const auto* sa = static_cast<const sockaddr*>(pdu->transport_data);
    if (sa->sa_family != AF_INET)
        return std::string();
    char text[INET_ADDRSTRLEN] = "";
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
        return std::string();
    return text;
}

} // namespace

// What the callback needs of the listening Session (its magic).
struct Session::TrapContext {
    // The context is a local of the listening method and points into its Session, so both must
    // outlive the open trap session. The callback runs inside snmp_sess_read on the listening
    // thread, which is why the counters below need no lock.
    void* sessp;
    const SenderFilter* filter;
    NmTrace* trace;
    std::string appl_name;
    // The "dropped" line at most once a second, with the count held back.
    time_t last_drop_report = 0;
    // Counts drops since the last traced line, including the one being handled. If one drop is
    // traced and five more follow in the same second, the next drop in a later second reports 6.
    long drops_unreported = 0;
    // Likewise for traps dropped at a full decoding lane.
    time_t last_full_report = 0;
    long full_unreported = 0;
};

int Session::registerAsTrapReceiver(const std::string& my_sw_kelm_addr)
{
    const char* op = "Session::registerAsTrapReceiver";
    OP_TRACE(op, "my host address=%s", my_sw_kelm_addr.c_str());
    oid index[4];
    if (!addressNumbers(my_sw_kelm_addr, index)) {
        OP_TRACE(op, "ERROR: my host address=%s is not a dotted-decimal IPv4 address. Nothing sent.",
                 my_sw_kelm_addr.c_str());
        return ERR_SNMP_ADD_VAR;
    }
    std::vector<oid> status_name(TRAP_RECV_ROW_STATUS_OID, TRAP_RECV_ROW_STATUS_OID + 13);
    std::vector<oid> events_name(TRAP_RECV_RECEIVE_EVENTS_OID, TRAP_RECV_RECEIVE_EVENTS_OID + 13);
    status_name.insert(status_name.end(), index, index + 4);
    events_name.insert(events_name.end(), index, index + 4);

    // The callbacks capture this method's locals by reference, so they are valid only while
    // setExchange runs.
    SetTexts t;
    t.op = op;
    t.response = [&](int status) { OP_TRACE(op, "response back. status=%d", status); };
    t.accepted = [&](int) { OP_TRACE(op, "done."); };
    t.error_status = [&](int, const char* reason) { OP_TRACE(op, "Error in packet. Reason=%s", reason); };
    t.failed_object = [&](int) { OP_TRACE(op, "Failed object"); };
    t.stderr_op = op;
    t.other_status = [&](int status) { OP_TRACE(op, "status=%d", status); };
    t.add_failed = [](const std::vector<int>&) { snmp_perror(""); };
    // createAndGo and receive events, in one request.
    return setExchange(t, {{status_name, 'i', "4"}, {events_name, 'i', "1"}});
}

// Called from another thread to end the listening loop. The flag covers a stop that comes before
// the pipe exists; the byte wakes a select already waiting. Holding wake_m keeps the listener from
// closing the descriptor during the write.
void Session::stopListening()
{
    std::lock_guard<std::mutex> g(wake_m);
    stop_requested = true;
    // The pipe does not block, so a full one makes write fail at once. That loses nothing, as
    // unread bytes already keep the read end ready.
    if (wake_fds[1] >= 0) {
        const char byte = 1;
        ssize_t r;
        do {
            r = write(wake_fds[1], &byte, 1);
        } while (r < 0 && errno == EINTR);
    }
}

// The loop calls these two functions through pointers, so they can be replaced without changing
// it.
int (*Session::trap_select_info)(void*, int*, fd_set*, struct timeval*, int*) = snmp_sess_select_info;
int (*Session::trap_select)(int, fd_set*, fd_set*, fd_set*, struct timeval*) = ::select;

// Runs on the caller's thread until a stop, a select error or a session with nothing left to wait
// on. Returns 3 when the session cannot be opened and 0 for every other end, so the return value
// does not tell an error in select from a requested stop.
int Session::listenTrapCallbackForever(const std::string& my_sw_kelm_addr)
{
    const char* op = "Session::listenTrapCallbackForever";
    closeSession(); // the trap session takes sessp
    std::string peer = my_sw_kelm_addr + ":162";
    netsnmp_session session;
    snmp_sess_init(&session);
    OP_TRACE(op, "my_sw_kelm_addr=%s", peer.c_str());
    session.version = SNMP_VERSION_2c;
    session.retries = SNMP_DEFAULT_RETRIES;
    session.timeout = SNMP_DEFAULT_TIMEOUT;
    session.community_len = 0;
    // peername points into the local string, which therefore has to stay unchanged and alive while
    // the session is opened.
    session.peername = &peer[0];
    session.local_port = 1; // listen on the peer name
    session.authenticator = nullptr;
    session.callback = &Session::snmpTrapInput;
    session.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;

    sessp = snmp_sess_open(&session);
    if (sessp == nullptr) {
        OP_TRACE(op, "Failed to open session ex");
        OP_TRACE(op, "STAT_ERROR - errstr = %s.", openError(session).c_str());
        return 3;
    }
    session_openned = true;
    TrapContext context{sessp, &sender_filter, &nm_trace, appl_name};
    // The context needs sessp, which exists only after the open, so it is attached to the opened
    // session rather than to the template. Nothing is read before the loop, so the callback does
    // not run without it.
    snmp_sess_session(sessp)->callback_magic = &context;
    OP_TRACE(op, "okay to open session");

    {
        std::lock_guard<std::mutex> g(wake_m);
        if (pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0)
            wake_fds[0] = wake_fds[1] = -1;
        // Pipe and flag are handled under the same lock as in stopListening: an earlier stop is
        // seen here and skips the loop, a later one finds the pipe.
        trap_running = !stop_requested;
    }
    while (trap_running) {
        int maxfd = 0;
        fd_set fdset;
        FD_ZERO(&fdset);
        // Set afresh on each pass, since the select-info call writes to both timeout and block and
        // select may change the timeout.
        timeval timeout{5, 0};
        int block = 0;
        const int num_open_ses = trap_select_info(sessp, &maxfd, &fdset, &timeout, &block);
        if (num_open_ses == 0 || maxfd <= 0) {
            OP_TRACE(op, "No more switches in list. return 0.");
            break;
        }
        OP_TRACE(op, "after select info - maxfd=%d, block=%d, num_open_ses=%d", maxfd, block, num_open_ses);
        const int wake = wake_fds[0];
        if (wake >= 0) {
            FD_SET(wake, &fdset);
            // select wants the highest descriptor plus one: with wake at 7, maxfd must be at least
            // 8.
            if (wake + 1 > maxfd)
                maxfd = wake + 1;
        }
        if (block == 1)
            OP_TRACE(op, "will block");
        const int count = trap_select(maxfd, &fdset, nullptr, nullptr, block == 1 ? nullptr : &timeout);
        if (count > 0) {
            // The wake pipe is checked before the trap socket, so a stop takes effect even while
            // traps keep arriving.
            if (wake >= 0 && FD_ISSET(wake, &fdset)) {
                OP_TRACE(op, "asked to stop listening.");
                trap_running = false;
                break;
            }
            OP_TRACE(op, "read something count=%d, sessp=%#lx..................", count,
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sessp)));
            // This call reads the datagram and runs snmpTrapInput on this thread, so time spent in
            // the callback delays the next read.
            snmp_sess_read(sessp, &fdset);
        } else if (count == 0) {
            OP_TRACE(op, "ret from select count=%d", 0);
            if (block != 1)
                snmp_sess_timeout(sessp);
        } else if (count == -1) {
            // Tracing may change errno, so it is saved first. A signal (EINTR) only starts another
            // pass; other errors end the loop.
            const int e = errno;
            OP_TRACE(op, "select rc=%d", -1);
            if (e != EINTR) {
                errno = e;
                snmp_log_perror("select");
                trap_running = false;
            }
        } else {
            OP_TRACE(op, "select returned=%d", count);
            trap_running = false;
        }
    }
    trap_running = false;
    // Closed before the method returns, because the session still holds a pointer to the local
    // context.
    if (sessp != nullptr) {
        snmp_sess_close(sessp);
        sessp = nullptr;
        session_openned = false;
    }
    // Closing and resetting to -1 under the lock means stopListening sees either an open
    // descriptor or -1, not a number that has since been reused.
    std::lock_guard<std::mutex> g(wake_m);
    for (int& fd : wake_fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    return 0;
}

// Filters, acknowledges and hands on one notification; each path returns 1, which tells the
// library that the pdu is dealt with. Commands other than inform and version 2 trap are ignored
// without a trace. The order matters: the sender is checked before anything is sent back to it.
int Session::snmpTrapInput(int op, netsnmp_session* session, int req_id, netsnmp_pdu* pdu, void* magic)
{
    (void)session;
    (void)req_id;
    if (op != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr || magic == nullptr)
        return 1;
    auto* ctx = static_cast<TrapContext*>(magic);
    const std::string generator_ip = senderAddress(pdu);
    if ((pdu->command != SNMP_MSG_INFORM && pdu->command != SNMP_MSG_TRAP2) || generator_ip.empty())
        return 1;

    // The decoder speaks to the sender with the write community: only a
    // switch of the map may have it, or be acknowledged.
    if (*ctx->filter == nullptr || !(*ctx->filter)(generator_ip)) {
        ++ctx->drops_unreported;
        const time_t now = ufra::timeOfDay().tv_sec;
        if (now != ctx->last_drop_report) {
            ctx->trace->trace(ctx->appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, TRAP_REVISION,
                              "Trap from ip=%s not in switch map, dropped.", generator_ip.c_str());
            if (ctx->drops_unreported > 1)
                ctx->trace->trace(ctx->appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                  TRAP_REVISION, "%ld traps from senders not in the switch map dropped.",
                                  ctx->drops_unreported);
            ctx->last_drop_report = now;
            ctx->drops_unreported = 0;
        }
        return 1;
    }

    // An inform is answered before the decoding, which may take the time
    // of a switch query: without the answer the switch sends it again.
    if (pdu->command == SNMP_MSG_INFORM) {
        // The clone keeps the request id and the bindings, by which the sender matches the answer
        // to its inform; only the command and the error fields change.
        netsnmp_pdu* reply = snmp_clone_pdu(pdu);
        if (reply != nullptr) {
            reply->command = SNMP_MSG_RESPONSE;
            reply->errstat = 0;
            reply->errindex = 0;
            // On success the library takes over the reply and frees it; a return of 0 leaves it to
            // the caller.
            if (snmp_sess_send(ctx->sessp, reply) == 0)
                snmp_free_pdu(reply);
        }
    }

    // Decoded on the sender's lane: a query of a silent switch must not stop
    // the reading of the other switches' traps.
    netsnmp_pdu* copy = snmp_clone_pdu(pdu);
    if (copy != nullptr) {
        const TrapLanes::Handed h = trapLanes().hand(copy, generator_ip);
        if (h == TrapLanes::TAKEN)
            return 1;
        // A lane that did not take the copy leaves its ownership here. The fallback below decodes
        // the library's pdu instead.
        snmp_free_pdu(copy);
        if (h == TrapLanes::LANE_FULL) {
            ++ctx->full_unreported;
            const time_t now = ufra::timeOfDay().tv_sec;
            if (now != ctx->last_full_report) {
                ctx->trace->trace(ctx->appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                  TRAP_REVISION,
                                  "ERROR: Trap from ip=%s dropped: %d traps of that switch wait for "
                                  "decoding.",
                                  generator_ip.c_str(), static_cast<int>(TrapLanes::TRAP_LANE_LIMIT));
                if (ctx->full_unreported > 1)
                    ctx->trace->trace(ctx->appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                      TRAP_REVISION, "%ld traps dropped at full decoding lanes.",
                                      ctx->full_unreported);
                ctx->last_full_report = now;
                ctx->full_unreported = 0;
            }
            return 1;
        }
    }
    // No copy or no lane thread: decoded here, as the last resort.
    ctx->trace->trace(ctx->appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, TRAP_REVISION,
                      "ERROR: no decoding lane for trap from ip=%s. decode it here.",
                      generator_ip.c_str());
    decodeAndQueue(pdu, generator_ip);
    return 1;
}

// Runs on lane threads, several at once for different senders, and on the listening thread as the
// fallback. The decoder and its results are therefore locals, and the shared step is the queue. It
// does not free the pdu.
void Session::decodeAndQueue(netsnmp_pdu* pdu, const std::string& generator_ip)
{
    TsTrap decoder;
    std::string trap_oid;
    int event_type = 0;
    int event_subtype = 0;
    std::string dev_sensor_temp = "NA_DST";
    const std::string decoded =
        decoder.parseTrap(pdu, generator_ip, trap_oid, event_type, event_subtype, dev_sensor_temp);
    const std::string payload = "IP " + generator_ip + " " + decoded;
    const SwMsg sw_msg(SwMsg::TRAP, generator_ip, trap_oid, event_type, event_subtype, dev_sensor_temp,
                       static_cast<int>(payload.size()), payload);
    in_sw_queue.addQueue(sw_msg);
}

TrapLanes& trapLanes()
{
    // Initialising a function's static is thread-safe in C++, so simultaneous first calls still
    // make one object. It uses the default limit, the same TRAP_LANE_LIMIT that the callback
    // prints for a full lane.
    static TrapLanes* lanes = new TrapLanes(&Session::decodeAndQueue);
    return *lanes;
}
