// The hardware-server link: connecting, the 46-byte registration and its
// answer, and reading what the server pushes. Bytes go through one
// reassembly buffer (LinkFramer), so a message is handled only once it is
// complete, however it arrives, and the registration answer is never taken
// for a push.

#include "HardwareLink.h"

#include "Clock.h"
#include "DebugLog.h"
#include "NoDelay.h"
#include "PoldMsg.h"
#include "Quilld.h"
#include "QuilldMain.h"
#include "RecordDump.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

using quilld::DebugLine;
using quilld::debugLine;
using quilld::errnoText;

// Sent in the last four bytes of the registration, low byte first.
const uint32_t HardwareLink::REGISTRATION_MASK = VOSK_ERRLOG_LISTEN;

namespace {

const int CONNECT_ATTEMPTS = 10;
const unsigned CONNECT_PAUSE_S = 5;
// With READS_PER_CYCLE this bounds one readPushed() call to 16 x 65536 = 1048576 bytes.
const std::size_t READ_CHUNK = 65536;
// Applies to each writeAll() call. A request in two parts may therefore wait up to 4 s for the
// header and 4 s more for the rest, with write_mutex held throughout.
const int WRITE_WAIT_MS = 4000;
const int READS_PER_CYCLE = 16;
const std::size_t REGISTRATION_SIZE = 46;

// The first IPv4 address of the local host name (not the loopback name):
// false when the name does not resolve.
bool consoleAddress(in_addr& addr)
{
    // One byte is held back from gethostname(), so a cut name is still zero-terminated.
    char host[64] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        DebugLine() << "ERROR. ConnectToHardwareServer - gethostname() failed, errno "
                    << errnoText(errno);
        std::strcpy(host, "localhost");
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        const int err = errno;
        // gai_strerror() has no detail for EAI_SYSTEM; the reason is then in errno, which was
        // saved before logging could change it.
        DebugLine() << "ERROR. ConnectToHardwareServer - gethostbyname_r() failed, errno " << err
                    << " - " << (rc == EAI_SYSTEM ? std::strerror(err) : gai_strerror(rc));
        if (res != nullptr)
            freeaddrinfo(res);
        return false;
    }
    // Valid as an IPv4 address because the hints ask for AF_INET only; it has to be copied before
    // the list is freed.
    addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// Each text begins with a space because it is appended straight to the time stamp.
const char* pushedCmdText(uint32_t cmd)
{
    switch (cmd) {
    case SEND_FILE: return " cmd is SEND_FILE";
    case SEND_ERRLOG: return " cmd is SEND_ERRLOG";
    case RECEIVE_ERRLOG: return " cmd is RECEIVE_ERRLOG";
    case SET_FILENAME: return " cmd is SET_FILENAME";
    case TRACE_RECORD: return " cmd is TRACE_RECORD";
    default: return " cmd is UNKNOWN";
    }
}

} // namespace

std::unique_ptr<HardwareLink> makeHardwareLink() { return std::make_unique<HardwareLink>(); }

// Takes write_mutex, so the descriptor cannot be closed while another thread is writing to it; a
// later writeRequest() finds -1 and fails. The mutex is not recursive, so a caller must not hold
// it.
void HardwareLink::close()
{
    std::lock_guard<std::mutex> g(write_mutex);
    if (sk_to_poldsvr >= 0)
        ::close(sk_to_poldsvr);
    sk_to_poldsvr = -1;
}

// The caller must hold write_mutex. One deadline covers the whole buffer and is not renewed by
// progress. On false some bytes may already be sent, so the stream can be left in the middle of a
// message.
bool HardwareLink::writeAll(const uint8_t* p, std::size_t n, int more)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITE_WAIT_MS);
    std::size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL matters for the registration, which is sent before connect() sets SIGPIPE
        // to be ignored: a closed peer gives EPIPE and no signal.
        const ssize_t w = ::send(sk_to_poldsvr, p + done, n - done, MSG_NOSIGNAL | more);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // The socket buffer is full. The result of poll() needs no check: whether it saw room,
        // timed out or was interrupted, the next send() or the deadline decides.
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            pollfd pfd{sk_to_poldsvr, POLLOUT, 0};
            poll(&pfd, 1, static_cast<int>(left));
            continue;
        }
        return false;
    }
    return true;
}

bool HardwareLink::writeRequest(const uint8_t* header, std::size_t hlen, const uint8_t* rest,
                                std::size_t rlen)
{
    // Held over both parts, so that requests from two threads cannot mix their bytes on the link.
    // The descriptor is checked under the same lock that close() takes. With rlen 0 the second
    // write succeeds without sending.
    std::lock_guard<std::mutex> g(write_mutex);
    if (sk_to_poldsvr < 0)
        return false;
    // The header waits for the rest (MSG_MORE): sent alone, the server's
    // delayed acknowledgement would hold the rest back.
    return writeAll(header, hlen, rlen != 0 ? MSG_MORE : 0) && writeAll(rest, rlen);
}

// Returns the minor code of the oldest queued reply, or -1 on timeout. The condition is tested
// before waiting, so a reply that came early is not missed. Replies are queued by drain(), so the
// thread that runs drain() must not wait here: nothing would arrive meanwhile.
int HardwareLink::waitSendReply(int timeout_ms)
{
    std::unique_lock<std::mutex> g(reply_mutex);
    if (!reply_cond.wait_for(g, std::chrono::milliseconds(timeout_ms),
                             [this] { return !replies.empty(); }))
        return -1;
    const int minor = replies.front();
    replies.pop_front();
    return minor;
}

// Throws away replies nobody fetched. Unless this is done before a new request goes out,
// waitSendReply() could return the answer to an older one.
void HardwareLink::dropSendReplies()
{
    std::lock_guard<std::mutex> g(reply_mutex);
    replies.clear();
}

// Does one successful read and hands the bytes to the framer. Returns the byte count, 0 at the end
// of the stream, -1 when nothing is waiting and -2 on an error; callers treat 0 and -2 as the end
// of the link.
long HardwareLink::readAvailable()
{
    uint8_t buf[READ_CHUNK];
    for (;;) {
        const ssize_t n = ::read(sk_to_poldsvr, buf, sizeof buf);
        if (n > 0) {
            framer.feed(buf, static_cast<std::size_t>(n));
            return n;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        DebugLine() << "ERROR. hardware-server link read failed, errno " << errnoText(errno);
        return -2;
    }
}

// Returns 0 once the link is up, -8 when the host name does not resolve, -2 when no socket can be
// made and -11 when the socket cannot be made non-blocking. A refused or unanswered registration
// is logged and still gives 0. Exhausted attempts and a link that ends before the answer go
// through trace_exit(-2).
int HardwareLink::connect(uint32_t master)
{
    DebugLine() << "Quilld::ConnectToHardwareServer() - inside  - sk_to_poldsvr " << sk_to_poldsvr;
    const bool debug = srvTraceDebug >= 2;
    if (debug)
        debugLine("inside ConnectToHardwareServer ");

    in_addr addr{};
    if (!consoleAddress(addr))
        return -8;

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(HARDWARE_SERVER_PORT);
    target.sin_addr = addr;

    // The socket stays in this local until it is fully set up, so writeRequest() in another thread
    // cannot use it half prepared.
    int s = -1;
    int last_errno = 0;
    for (int attempt = 1; attempt <= CONNECT_ATTEMPTS; ++attempt) {
        s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            DebugLine() << "ERROR. ConnectToHardwareServer - socket() failed, errno "
                        << errnoText(errno);
            return -2;
        }
        if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
            break;
        // Kept for the messages, because close() may overwrite errno.
        last_errno = errno;
        ::close(s);
        s = -1;
        if (debug)
            DebugLine() << "ConnectToHardwareServer - connect() failed, errno " << last_errno << " "
                        << std::strerror(last_errno) << "  Will retry.";
        // Also runs after the last attempt: ten failures ask for 10 x 5 = 50 s of pauses in all.
        startupPause(std::chrono::seconds(CONNECT_PAUSE_S));
    }
    if (s < 0) {
        DebugLine() << "ERROR. ConnectToHardwareServer - connect() failed, errno "
                    << errnoText(last_errno) << " Exiting";
        trace_exit(-2);
    }
    if (debug)
        debugLine("connect() to pold_srv is sucessful");

    // From here on reads and writes return at once: readAvailable() reports -1 when nothing is
    // waiting, and writeAll() can keep its deadline. The connect() above still ran in blocking
    // mode.
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        DebugLine() << "ERROR. ConnectToHardwareServer - fcntl() failed, errno " << errnoText(errno);
        ::close(s);
        return -11;
    }
    // Failure is only logged, since the link works without the option, just with possible delays
    // for small writes.
    if (!qorn::setNoDelay(s))
        DebugLine() << "ConnectToHardwareServer - TCP_NODELAY not set, errno " << errnoText(errno);
    {
        std::lock_guard<std::mutex> g(write_mutex);
        sk_to_poldsvr = s;
    }

    // The registration: header (length 16), master as stored, time 0, mask.
    uint8_t reg[REGISTRATION_SIZE] = {};
    // Bytes 0 to 3 hold the start mark, 4 and 5 the codes, 6 and 7 the length, 30 to 33 the master
    // and 42 to 45 the mask, which ends the 46 bytes. All others stay zero from the initialiser.
    wire::put32le(reg, VOSK_BOP);
    reg[4] = VOSK_REGISTER;
    reg[5] = REG_MASK_REQUEST;
    wire::put16le(reg + 6, 16);
    // Copied byte for byte, without the low-byte-first step the other numbers get, so it goes out
    // in the order it has in memory.
    std::memcpy(reg + 30, &master, 4);
    wire::put32le(reg + 42, REGISTRATION_MASK);
    bool written;
    {
        // The lock covers the write alone. Held during the wait below, it would deadlock when
        // close() takes it there.
        std::lock_guard<std::mutex> g(write_mutex);
        written = writeAll(reg, sizeof reg);
    }
    if (debug)
        DebugLine() << "Quilld::ConnectToHardwareServer - writing hardware server - size "
                    << (written ? static_cast<long>(sizeof reg) : -1L);
    if (!written)
        DebugLine() << "ERROR. ConnectToHardwareServer - writing the registration failed, errno "
                    << errnoText(errno);

    // Its answer, within a bounded wait. Pushes that come first stay in the
    // buffer for the main loop.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLY_WAIT_MS);
    std::size_t got = 0;
    // Cleared for each connection, so that an answer on an earlier link does not count for this
    // one.
    registered_answer = false;
    // Each pass first takes the complete messages out of the framer and only then waits for more
    // bytes. If the answer arrives in two pieces, the first pass after the first piece finds
    // nothing and waits again, and the pass after the second finds it.
    while (written && !registered_answer) {
        LinkMessage m;
        bool any = false;
        while (!registered_answer && framer.next(m)) {
            any = true;
            if (m.kind == LinkMessage::Kind::RegisterReply)
                registrationAnswer(m);
            else
                early.push_back(m);
        }
        if (registered_answer || any)
            continue;
        // Measured against one fixed deadline, so a steady flow of incomplete data cannot stretch
        // the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            DebugLine() << "ERROR. ConnectToHardwareServer - no answer to the registration within "
                        << REPLY_WAIT_MS / 1000 << " s";
            break;
        }
        // A wait that ends without data goes back to the deadline check, which ends the loop when
        // the time is up.
        if (!startupWaitReadable(s, static_cast<int>(left)))
            continue;
        const long n = readAvailable();
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || n == -2) {
            DebugLine() << "ERROR. ConnectToHardwareServer - the link closed before the "
                           "registration was answered";
            close();
            trace_exit(-2);
        }
    }
    if (debug)
        DebugLine() << "ConnectToHardwareServer - reading back from poldsvr - nbytes " << got;

    signal(SIGPIPE, SIG_IGN);
    DebugLine() << "Successful connecting pold_svr, sk_to_poldsvr: " << sk_to_poldsvr;
    return 0;
}

// Called from connect() and also from drain(): an answer that comes after connect() has stopped
// waiting is still accepted there as the first. A refusal counts as an answer too, so it ends the
// wait.
void HardwareLink::registrationAnswer(const LinkMessage& m)
{
    if (registered_answer) {
        DebugLine() << "ERROR. hardware-server link: a second registration answer (minor 0x"
                    << std::hex << static_cast<int>(m.minor) << std::dec << ") ignored";
        return;
    }
    registered_answer = true;
    if (m.minor != REG_MASK_RESPONSE)
        DebugLine() << "ERROR. ConnectToHardwareServer - registration refused by pold_svr: minor 0x"
                    << std::hex << static_cast<int>(m.minor) << std::dec;
}

void HardwareLink::pushMessage(const LinkMessage& m, std::vector<trace_rec_t>& out)
{
    const bool progress = srvTraceDebug >= 1;
    const bool debug = srvTraceDebug >= 2;
    const std::size_t payload = m.length - PUSH_PREFIX_SIZE;
    if (progress) {
        DebugLine() << "reading header. bytes = " << LINK_HEADER_SIZE;
        DebugLine() << "reading tmp_mask. bytes = 4";
        DebugLine() << "reading tmp_pold_ip. bytes = 4";
        DebugLine() << "reading payload. received= " << payload << " requested_len=" << payload;
    }
    const errlog_record& e = m.record.errlogrec;
    if (debug) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "tmp_mask             =  %u", m.mask);
        debugLine(buf);
        std::snprintf(buf, sizeof buf, "tmp_pold_ip           =  %u", m.sender);
        debugLine(buf);
        // Built with an explicit size because the field has a fixed length and need not end in a
        // zero byte.
        debugLine("*** printing primary data now *** \n" +
                  std::string(e.primaryData, sizeof e.primaryData) +
                  "\n*** end of printing here *** \n");
        DebugLine() << "whichLog             =  " << e.whichLog;
    }
    std::string line = quilld::dateTimeStamp() + pushedCmdText(m.record.remote_cmd);
    if (m.record.remote_cmd == SEND_ERRLOG) {
        char buf[96];
        // The two numbers are printed back to back without padding: logType 1 and errorId 0x2a
        // give 0x12a. The precision in %12.12s reads at most 12 characters, so eventName needs no
        // terminator, and a shorter name is padded on the left.
        std::snprintf(buf, sizeof buf, "\n  - errorId: 0x%x%x eventName: %12.12s\n",
                      static_cast<unsigned>(e.logType), static_cast<unsigned>(e.errorId),
                      e.eventName);
        line += buf;
    }
    debugLine(line);
    printMesg(m.record);
    out.push_back(m.record);
}

// Hands on what is complete and leaves a partial message in the framer for the next call. Records
// are appended to out in the order they arrived.
void HardwareLink::drain(std::vector<trace_rec_t>& out)
{
    // Messages set aside while connect() waited for its answer came before anything still in the
    // framer, so they go first.
    for (const LinkMessage& m : early)
        pushMessage(m, out);
    early.clear();
    LinkMessage m;
    while (framer.next(m)) {
        switch (m.kind) {
        case LinkMessage::Kind::Push: pushMessage(m, out); break;
        case LinkMessage::Kind::ShortPush:
            DebugLine() << "ERROR. hardware-server link: a message of length " << m.length
                        << " (major 0x" << std::hex << static_cast<int>(m.major) << " minor 0x"
                        << static_cast<int>(m.minor) << std::dec << ") is shorter than "
                        << PUSH_MIN_LENGTH << " bytes: nothing recorded";
            break;
        case LinkMessage::Kind::RegisterReply: registrationAnswer(m); break;
        case LinkMessage::Kind::SendReply: {
            std::lock_guard<std::mutex> g(reply_mutex);
            // The queue stays bounded when nobody waits for replies: at the limit the oldest is
            // dropped and the newest kept.
            if (replies.size() >= MAX_SEND_REPLIES)
                replies.pop_front();
            replies.push_back(m.minor);
            reply_cond.notify_all();
            break;
        }
        }
    }
    if (const std::size_t n = framer.takeSkipped())
        DebugLine() << "ERROR. hardware-server link: " << n
                    << " bytes before a header skipped (no AB AB AB AB)";
}

bool HardwareLink::readPushed(std::vector<trace_rec_t>& out)
{
    // At most READS_PER_CYCLE reads, so the cycle ends and the poll runs
    // again. The loop still gives a cycle with a readable link to the link
    // alone: while a flood lasts, the clients wait.
    for (int reads = 0;; ++reads) {
        // At the limit -1 stands for "nothing more now", so the call ends with true. Bytes left in
        // the socket keep it readable, and the next poll reports it again.
        const long n = reads < READS_PER_CYCLE ? readAvailable() : -1;
        if (n > 0) {
            drain(out);
            continue;
        }
        // What is complete is handled before the end of the link is.
        drain(out);
        // Leftover bytes at the end of the stream are a message whose rest will not come, so they
        // are logged and not recorded.
        if (n == 0) {
            if (framer.buffered() > 0)
                DebugLine() << "ERROR. hardware-server link closed with " << framer.buffered()
                            << " bytes of an incomplete message";
            return false;
        }
        // Only "nothing more now" keeps the link; a read error (-2) gives false, like the end of
        // the stream.
        return n == -1;
    }
}
