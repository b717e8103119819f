// Connecting to the hardware server, and the blocking send and receive of
// one message through the socket stream.

#include "PoldMsg.h"

#include "Clock.h"
#include "NmTrace.h"
#include "NoDelay.h"
#include "QorndRc.h"
#include "Scribo.h"
#include "SockStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Connects a TCP socket to the hardware server's port on this host's own IPv4 address, and sends
// or receives one whole message with blocking stream calls. The public overloads differ only in
// where records go: each builds a Report over its own Scribo or the caller's NmTrace and passes it
// to the shared ...With method. Connecting resolves the address once, then tries and pauses until
// a socket opens or the retries run out. Sending and receiving move msg_state, which the resumable
// readMsg and writeMsg also use, and turn int exceptions into return codes.
const int HOST_NAME_BUF = 64;
// Holds the strings and address list that the lookup result points to. If it is too small,
// gethostbyname_r returns an error and the lookup counts as failed.
const int LOOKUP_WORK_BUF = 4096;
const int CONNECT_PAUSE_S = 60;
const time_t SEND_STREAM_TIMEOUT_S = 20;
// Passed separately to the header write and the payload write, so the two do not share one
// allowance.
const time_t SEND_PART_LIMIT_S = 4;

// The correlator as the records show it: its bytes up to the first zero.
std::string correlatorText(const std::string& corr)
{
    const std::string::size_type z = corr.find('\0');
    // With no zero byte the whole string is kept; the bytes "ab", zero, "cd" give "ab".
    return corr.substr(0, z == std::string::npos ? corr.size() : z);
}

// The first IPv4 address of the local host name, or false when the name does
// not resolve. rc receives the lookup's own result.
bool lookUpOwnHost(in_addr& addr, int& rc)
{
    char name[HOST_NAME_BUF];
    if (gethostname(name, sizeof name) != 0) {
        std::strcpy(name, "localhost");
    }
    // A name cut to fit the buffer may arrive without its terminator, so the last byte is always
    // set before the lookup reads it.
    name[sizeof name - 1] = '\0';

    hostent he{};
    hostent* found = nullptr;
    int herr = 0;
    char work[LOOKUP_WORK_BUF];
    // rc alone does not decide the outcome: a null result, or an entry refused by the address
    // checks below, also returns false, and rc may then be 0 in the caller's record.
    rc = gethostbyname_r(name, &he, work, sizeof work, &found, &herr);
    if (rc != 0 || found == nullptr)
        return false;
    // Only an IPv4 entry with at least one address will do.
    if (found->h_addrtype != AF_INET || found->h_length != static_cast<int>(sizeof(in_addr)) ||
        found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr)
        return false;
    // The address list lies in the local work buffer, so the address must be copied out before
    // returning.
    std::memcpy(&addr, found->h_addr_list[0], sizeof addr);
    return true;
}

// One connection attempt; the socket, or -1.
int connectOnce(const in_addr& addr, bool blocking)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(POLD_CLIENTS_PORT);
    sa.sin_addr = addr;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    if (!blocking) {
        // The existing flags are read first and kept, because F_SETFL replaces the whole set.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

} // namespace

// ---- clientConnect -------------------------------------------------------------------

int PoldMsg::clientConnect(int& pold_fd, const std::string& tr_appl_nm, bool blocking, int retry)
{
    // Declared before the Report that uses it, so it is destroyed after it.
    Scribo client;
    Report rep(client, tr_appl_nm, __PRETTY_FUNCTION__);
    return clientConnectWith(pold_fd, rep, blocking, retry);
}

int PoldMsg::clientConnect(int& pold_fd, const std::string& tr_appl_nm, NmTrace& tr,
                           bool blocking, int retry)
{
    Report rep(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    return clientConnectWith(pold_fd, rep, blocking, retry);
}

// Returns NM_SUCCESS with an open socket in pold_fd, or an error code with pold_fd at -1. A failed
// host lookup returns at once without any retry or pause, and the address found is reused for
// every attempt.
int PoldMsg::clientConnectWith(int& pold_fd, Report& rep, bool blocking, int retry)
{
    pold_fd = -1;

    in_addr addr{};
    int lookup_rc = 0;
    if (!lookUpOwnHost(addr, lookup_rc)) {
        rep.say(1, __LINE__, nullptr,
                "PoldMsg::clientConnect: sock=%d: Failed gethostbyname_r rc=%d. return=%d", -1,
                lookup_rc, NM_FAIL_GET_HOST_NAME);
        return NM_FAIL_GET_HOST_NAME;
    }

    int attempts = 0;
    for (;;) {
        pold_fd = connectOnce(addr, blocking);
        if (pold_fd >= 0)
            break;
        // The pause follows every failed attempt, the last one included.
        ufra::sleepFor(std::chrono::seconds(CONNECT_PAUSE_S));
        // A retry of -1 tries for ever. Otherwise it is the number of attempts: 3 means three
        // attempts and three 60-second pauses, so about 180 seconds before failure. A retry of 0
        // still makes one attempt, as the count is tested only after it.
        if (retry != -1) {
            ++attempts;
            if (attempts >= retry)
                break;
        }
    }

    if (pold_fd < 0) {
        rep.say(64, __LINE__, nullptr, "PoldMsg::clientConnect: sock=%d: Failed connect. return=%d",
                -1, NM_FAIL_CONNECT_CLIENT);
        return NM_FAIL_CONNECT_CLIENT;
    }
    // Failure here is only recorded; the connection is still returned as a success.
    if (!qorn::setNoDelay(pold_fd))
        rep.say(1, __LINE__, nullptr, "TCP_NODELAY not set on socket %d. errno = %d.", pold_fd,
                errno);
    rep.say(1, __LINE__, nullptr, "PoldMsg::clientConnect: done. sock=%d.", pold_fd);
    std::printf("PoldMsg::clientConnect: done. sock=%d\n", pold_fd);
    return NM_SUCCESS;
}

// ---- Blocking send -------------------------------------------------------------------

int PoldMsg::sendMsg(int socket)
{
    Scribo client;
    Report rep(client, print_nm, __PRETTY_FUNCTION__);
    return sendMsgWith(socket, rep);
}

int PoldMsg::sendMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr)
{
    Report rep(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    return sendMsgWith(socket, rep);
}

// Returns 0 when both parts were written, otherwise the stream's code or the int it threw. The
// state held on entry is not checked, only printed.
int PoldMsg::sendMsgWith(int socket, Report& rep)
{
    std::printf("PoldMsg::sendMsg: msg_state=%d\n", static_cast<int>(msg_state));
    msg_state = MSG_STATE_WRITING;

    int rc = 0;
    try {
        SockStream stream(socket, print_nm, SEND_STREAM_TIMEOUT_S);
        // The dump goes to the caller's NmTrace if the report carries one, otherwise to the
        // overload that opens its own Scribo.
        if (rep.trace() != nullptr)
            dumpPacket("sendMsg", *rep.trace());
        else
            dumpPacket("sendMsg");

        // Header and payload go as two writes; the cork sends them together.
        SockStream::cork(socket, true);
        rc = stream.writeStream(header.data(), static_cast<int>(header.size()), SEND_PART_LIMIT_S);
        std::printf("PoldMsg::sendMsg: header rc=%d, corr:seq=%d, mjr=0x%x, mnr=0x%x\n", rc,
                    getCorrelatorSeq(), static_cast<unsigned int>(getMajor()),
                    static_cast<unsigned int>(getMinor()));
        // A failed header write skips the payload, and a message without payload is complete after
        // the header.
        if (rc == 0 && !payload.empty()) {
            rc = stream.writeStream(payload.data(), static_cast<int>(payload.size()),
                                    SEND_PART_LIMIT_S);
            std::printf("PoldMsg::sendMsg: payload rc=%d\n", rc);
        }
    } catch (int e) {
        rc = e;
        std::printf("PoldMsg::sendMsg: exception rc=%d\n", rc);
    }
    // Placed after the catch so that the cork is also taken off when a write threw an int.
    SockStream::cork(socket, false);

    const std::string packet = getPacket();
    const std::string corr = correlatorText(getCorrelator());
    rep.say(1, __LINE__, &packet, "PoldMsg::sendMsg: sock=%d: mjr=%d, mnr=%d, vport=%d, corr=%s",
            socket, static_cast<int>(getMajor()), static_cast<int>(getMinor()),
            static_cast<int>(getVport()), corr.c_str());
    // Set on failure too: the message still holds its bytes and can be sent again.
    msg_state = MSG_STATE_FULL;
    return rc;
}

// ---- Blocking receive ------------------------------------------------------------------

int PoldMsg::receiveMsg(int socket, int rcv_timeout)
{
    Scribo client;
    // The message is cleared first, so its records carry the default name.
    Report rep(client, DEFAULT_PRINT_NAME, __PRETTY_FUNCTION__);
    return receiveMsgWith(socket, rep, rcv_timeout);
}

int PoldMsg::receiveMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr, int rcv_timeout)
{
    Report rep(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    return receiveMsgWith(socket, rep, rcv_timeout);
}

// Whatever the message held is dropped before the first read. Returns 0 for a complete message,
// otherwise the stream's code or the int it threw.
int PoldMsg::receiveMsgWith(int socket, Report& rep, int rcv_timeout)
{
    std::printf("PoldMsg::receiveMsg: msg_state=%d\n", static_cast<int>(msg_state));
    clear();
    msg_state = MSG_STATE_READING;

    int rc = 0;
    try {
        SockStream stream(socket, print_nm, rcv_timeout);
        rc = stream.readStrStream(header, static_cast<int>(VOSK_HEADER_SIZE), 0);
        // The length comes from the header just read, so this must follow that read; it is used
        // only if the read succeeded.
        const uint32_t length = getPayloadBytes();
        if (rc == 0 && length > 0) {
            rc = stream.readStrStream(payload, static_cast<int>(length), 0);
            // Dumped even when the payload read failed, but a message with no payload gets no
            // dump, only the record below.
            if (rep.trace() != nullptr)
                dumpPacket("receiveMsg", *rep.trace());
            else
                dumpPacket("receiveMsg");
        }
    } catch (int e) {
        rc = e;
    }

    const std::string packet = getPacket();
    const std::string corr = correlatorText(getCorrelator());
    rep.say(1, __LINE__, &packet,
            "PoldMsg::receiveMsg: sock=%d: mjr=%d, mnr=%d, vport=%d, corr=%s. rc=%d", socket,
            static_cast<int>(getMajor()), static_cast<int>(getMinor()),
            static_cast<int>(getVport()), corr.c_str(), rc);
    std::printf("PoldMsg::receiveMsg: sock=%d, rc=%d, mjr=0x%x, mnr=0x%x, vport=%08x, corr:seq=%d\n",
                socket, rc, static_cast<unsigned int>(getMajor()),
                static_cast<unsigned int>(getMinor()), getVport(), getCorrelatorSeq());
    // EMPTY after a failure makes a later readMsg clear any partial bytes and start afresh.
    msg_state = rc == 0 ? MSG_STATE_FULL : MSG_STATE_EMPTY;
    return rc;
}
