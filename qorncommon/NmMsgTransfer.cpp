// Moving NmMsg over its hub connection: connecting and listening, the blocking
// send and receive of registration and the command-line client, the resumable
// reader and writer of the poll loops, and the delivery-state and send time-out
// bookkeeping that goes with writing.

#include "NmMsg.h"

#include "Clock.h"
#include "NmTrace.h"
#include "NoDelay.h"
#include "QorndRc.h"
#include "SockStream.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// clientConnect sleeps this long after each failed attempt, the last one included, so a call with
// retry=3 that cannot reach the hub goes through three pauses, 180 seconds in all, before it
// returns its failure code.
const int CONNECT_PAUSE_S = 60;   // between attempts to reach the hub
const int ACK_WAIT_S = 20;        // for each message while waiting for the acknowledgement
const int SEND_WORD_BOUND_S = 20; // each header word of a blocking send
const int SEND_PAYLOAD_BOUND_S = 4;
const int WRITE_TIMEOUT_S = 10;   // recorded when a resumable write begins
// Scratch space for gethostbyname_r, which lays out the names and address lists of its result in
// it. A host entry that does not fit makes the lookup fail, and clientConnect then returns at once
// without a retry.
const int HOST_LOOKUP_BUF = 4096;

// EINTR counts as "not ready" too: readMsg and writeMsg then return false, keep their byte counts
// and go on from there at the next call, instead of treating the interruption as a broken
// connection. EAGAIN and EWOULDBLOCK are equal on Linux, but POSIX lets them differ.
bool wouldBlock(int e) { return e == EINTR || e == EAGAIN || e == EWOULDBLOCK; }

// F_SETFL replaces the status flags as a whole, so the present ones are read first and O_NONBLOCK
// is added to them. A failure of either fcntl call gives false, which clientConnect treats as a
// failed attempt.
bool setNonBlocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Delivery states and send time-outs

bool NmMsg::msgSent(int timeout)
{
    // The delivery states come in pairs, one value for "still to be sent" and one for "sent". This
    // switch moves to the sent half of the pair and msgReSend moves back, so the kind of message
    // (request, reply or one of the two time-out notices) survives any number of sends. A state
    // already in its sent half stays there, and a state outside the four pairs is left alone.
    switch (destination_state) {
    case SEND:
    case SENT:
        destination_state = SENT;
        break;
    case REPLY:
    case REPLIED:
        destination_state = REPLIED;
        break;
    case COM_TIMED_OUT:
    case COM_TIMED_REPLIED:
        destination_state = COM_TIMED_REPLIED;
        break;
    case DEV_TIMED_OUT:
    case DEV_TIMED_REPLIED:
        destination_state = DEV_TIMED_REPLIED;
        break;
    default:
        break;
    }
    // Recording the time-out restarts the clock of isMsgTimeout and getMsgTimeLeft, even if the
    // state did not change above. A timeout of -1 records that there is no bound. The start is
    // kept in whole seconds, so the time-out can fall due up to one second early against the real
    // moment of sending.
    send_timeout = timeout;
    send_start = ufra::timeOfDay().tv_sec;
    return true;
}

// Undoes the state change of msgSent but leaves send_timeout and send_start as they are, so a
// time-out recorded before still runs afterwards. writeMsg relies on this both when a write fails
// and when it completes.
void NmMsg::msgReSend()
{
    switch (destination_state) {
    case SEND:
    case SENT:
        destination_state = SEND;
        break;
    case REPLY:
    case REPLIED:
        destination_state = REPLY;
        break;
    case COM_TIMED_OUT:
    case COM_TIMED_REPLIED:
        destination_state = COM_TIMED_OUT;
        break;
    case DEV_TIMED_OUT:
    case DEV_TIMED_REPLIED:
        destination_state = DEV_TIMED_OUT;
        break;
    default:
        break;
    }
}

// True for the "still to be sent" half of the four state pairs. The queue's worker logic uses it
// to tell entries that need writing now from those that are waiting.
bool NmMsg::isFirstSend() const
{
    return destination_state == SEND || destination_state == REPLY ||
           destination_state == COM_TIMED_OUT || destination_state == DEV_TIMED_OUT;
}

// A request in either half of its pair expects an answer; replies and the two kinds of time-out
// notice do not.
bool NmMsg::expectReply() const { return destination_state == SEND || destination_state == SENT; }

// Due once the whole-second distance from send_start reaches send_timeout. With a start of 1000
// and a time-out of 10, the answer is false at 1009 and true at 1010.
bool NmMsg::isMsgTimeout() const
{
    if (send_timeout == -1)
        return false;
    time_t now = ufra::timeOfDay().tv_sec;
    // The distance is taken without its sign, so a clock set back far enough also ends the wait:
    // with the same start of 1000 and time-out of 10, a clock that now reads 985 gives a delta of
    // 15 and counts as timed out. A plain subtraction would give -15 and could keep the message
    // pending for a long time.
    time_t delta = now >= send_start ? now - send_start : send_start - now;
    if (delta < send_timeout)
        return false;
    if (pnm_trace)
        pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, NMMSG_REVISION,
                         "now=%ld, start=%ld -> delta=%ld.", static_cast<long>(now),
                         static_cast<long>(send_start), static_cast<long>(delta));
    std::printf("NmMsg::isMsgTimeout: Timed out. now=%ld, start=%ld -> delta=%ld.\n",
                static_cast<long>(now), static_cast<long>(send_start), static_cast<long>(delta));
    return true;
}

// Gives the time that has passed since the send, not the time that is left; getMsgTimeLeft gives
// the latter. The answer is false, with delta untouched, if no time-out is recorded or if it has
// already passed.
bool NmMsg::getMsgSentDelta(timespec& delta) const
{
    if (send_timeout == -1)
        return false;
    time_t now = ufra::timeOfDay().tv_sec;
    time_t d = now >= send_start ? now - send_start : send_start - now;
    if (d >= send_timeout)
        return false;
    // Within the first second the whole-second difference is zero, so half a second is reported in
    // its place and a successful call never hands out a zero time.
    if (d == 0) {
        delta.tv_sec = 0;
        delta.tv_nsec = 500000000;
    } else {
        delta.tv_sec = d;
        delta.tv_nsec = 0;
    }
    return true;
}

// Works in microseconds so that a waiter can sleep right up to the moment the time-out falls due.
// It returns false with delta untouched in two different cases, no time-out recorded and time-out
// already passed, and a caller that must tell them apart has to ask hasMsgTimeout as well, as
// entryAttention in the queue does.
bool NmMsg::getMsgTimeLeft(timespec& delta) const
{
    if (send_timeout == -1)
        return false;
    timeval now = ufra::timeOfDay();
    // With a start of 1000, a time-out of 10 and a clock now at 997, the distance is 3 and seven
    // whole seconds are reported. The microseconds of the present time play no part in this
    // branch.
    if (now.tv_sec < send_start) {
        // The clock went back: count the whole seconds as isMsgTimeout does.
        time_t d = send_start - now.tv_sec;
        if (d >= send_timeout)
            return false;
        delta.tv_sec = send_timeout - d;
        delta.tv_nsec = 0;
        return true;
    }
    // Due at the first instant at which isMsgTimeout is true.
    long long due_us = (static_cast<long long>(send_start) + send_timeout) * 1000000LL;
    // Both instants are widened to 64 bits before the multiplication, since seconds times a
    // million would overflow a 32-bit type. Example: start 1000, time-out 10 and a present time of
    // 1003.25 leave 1010000000 - 1003250000 = 6750000 microseconds, which the division below turns
    // into 6 seconds and 750000000 nanoseconds.
    long long now_us = static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_usec;
    if (now_us >= due_us)
        return false;
    long long left = due_us - now_us;
    delta.tv_sec = static_cast<time_t>(left / 1000000LL);
    delta.tv_nsec = static_cast<long>((left % 1000000LL) * 1000);
    return true;
}

// ---------------------------------------------------------------------------
// Blocking transfer

int NmMsg::sendMsg(int socket)
{
    // The stream reports a failed header word by throwing an int, while writeStream returns its
    // result. Both end up in rc, so the caller sees one kind of answer: zero for success, anything
    // else for failure.
    SockStream stream(socket, appl_name, SEND_WORD_BOUND_S);
    // The header as it goes on the wire, with the payload's real length as
    // the count; the members stay as they are.
    unsigned char image[HEADER_BYTES];
    encodeHeader(image);
    // Byte 24 is the start of the seventh word, the payload count. It is overwritten in the image
    // alone, so a payload_bytes member that lags behind the payload can neither mislead the peer
    // nor be changed by sending.
    wire::putI32le(image + 24, static_cast<int32_t>(payload.size()));

    // The writes themselves stay as they are; the cork only holds them back
    // until the message is complete.
    SockStream::cork(socket, true);
    // The uncork below has to run on every path, or the last partial segment could sit in the
    // kernel until its cork time runs out. That is why a thrown int is caught here and not left to
    // leave the function.
    int rc = 0;
    try {
        for (int i = 0; i < HEADER_BYTES; i += 4) {
            int word = 0;
            // memcpy takes the bytes as they are, with no conversion between byte orders. The
            // image is already in wire order, so turning the word round here would spoil it on a
            // big-endian machine.
            std::memcpy(&word, image + i, 4); // the stream sends its bytes as they lie
            stream << word;
        }
        // An empty payload is skipped altogether, and the peer learns from the count of zero that
        // nothing follows the header.
        if (!payload.empty())
            rc = stream.writeStream(payload.data(), static_cast<int>(payload.size()),
                                    SEND_PAYLOAD_BOUND_S);
    } catch (int e) {
        rc = e;
    }
    SockStream::cork(socket, false);
    // The dump is written after a failed send too, and it does not show rc, so its presence in the
    // trace does not prove that the message went out.
    if (pnm_trace)
        pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION, "SND_NmMsg", payload.data(),
                             static_cast<int>(payload.size()),
                             "sock=%d: cmd=%d, scmd=%d, seq=0x%x, src=%d, dest=%d.", socket,
                             static_cast<int>(command), static_cast<int>(sub_command),
                             static_cast<unsigned>(sequence), source_id, destination_device_id);
    return rc;
}

int NmMsg::receiveMsg(int socket, int rcv_timeout)
{
    // The old payload goes first, so a receive that fails part-way cannot leave the previous
    // message's payload under a new header.
    releasePayload();
    SockStream stream(socket, appl_name, rcv_timeout);
    int rc = 0;
    try {
        for (int i = 0; i < HEADER_BYTES; i += 4) {
            int word = 0;
            stream >> word;
            unsigned char bytes[4];
            std::memcpy(bytes, &word, 4);
            // The stream hands over the word's bytes in the order in which they came; going
            // through a byte array and getI32le makes the value the same on hosts of either byte
            // order.
            int32_t v = wire::getI32le(bytes);
            // Each word takes its place as soon as it is complete.
            switch (i / 4) {
            case 0:
                command = static_cast<eNmMsgCommand>(v);
                break;
            case 1:
                sub_command = static_cast<eNmMsgSubCommand>(v);
                break;
            case 2:
                sequence = v;
                break;
            case 3:
                source_id = v;
                break;
            case 4:
                destination_device_id = v;
                break;
            case 5:
                destination_state = static_cast<eNmMsgDestinationState>(v);
                break;
            default:
                payload_bytes = v;
                break;
            }
        }
        // The count comes from the peer and decides how much is read and stored, so it is checked
        // before the payload is touched. Zero and MAX_NM_PAYLOAD itself are accepted. After a
        // refusal the bytes of that payload are still unread on the socket, so the stream can no
        // longer be followed from one message to the next and the caller should drop the
        // connection, as clientConnect does.
        if (payload_bytes < 0 || payload_bytes > MAX_NM_PAYLOAD) {
            if (pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION,
                                 "sock=%d: Invalid payload length=%d, max=%d. return=-1.", socket,
                                 payload_bytes, MAX_NM_PAYLOAD);
            payload_bytes = 0;
            rc = SockStream::SOCKSTREAM_FAIL;
        } else if (payload_bytes > 0) {
            rc = stream.readStrStream(payload, payload_bytes, rcv_timeout);
        }
    } catch (int e) {
        // The header words read before the failure have already replaced the old members, so after
        // a non-zero result the object can hold parts of two messages and its fields should not be
        // used.
        rc = e;
    }
    if (pnm_trace)
        pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION, "", payload.data(), static_cast<int>(payload.size()),
                             "sock=%d: cmd=%d, scmd=%d, seq=0x%x, src=%d, dest=%d: rc=%d.", socket,
                             static_cast<int>(command), static_cast<int>(sub_command),
                             static_cast<unsigned>(sequence), source_id, destination_device_id, rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Connecting and listening

int NmMsg::clientConnect(int& client_fd, eNmMsgPlugInType plugin_type, bool blocking, int retry)
{
    // Set first so that each failing return hands back -1. On success the caller receives an open
    // descriptor and has to close it.
    client_fd = -1;
    int loop = 0;

    char host[MAX_H_NAME];
    if (gethostname(host, sizeof host) != 0)
        std::snprintf(host, sizeof host, "%s", "localhost");
    // gethostname need not end a name that it had to cut short with a zero byte, so the last byte
    // is set here for both branches.
    host[sizeof host - 1] = '\0';

    hostent entry{};
    hostent* found = nullptr;
    char work[HOST_LOOKUP_BUF];
    int herr = 0;
    int lrc = gethostbyname_r(host, &entry, work, sizeof work, &found, &herr);
    // The lookup can return zero and still find nothing, in which case found is null; the return
    // code alone is not enough. The length check protects the four-byte copy into sin_addr further
    // down.
    if (lrc != 0 || found == nullptr || found->h_addrtype != AF_INET ||
        found->h_length != 4 || found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr) {
        if (pnm_trace)
            pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION,
                             "sock=%d: plugin-type=%d. Failed gethostbyname_r rc=%d. return=%d.",
                             client_fd, static_cast<int>(plugin_type), lrc, NM_FAIL_GET_HOST_NAME);
        return NM_FAIL_GET_HOST_NAME;
    }

    sockaddr_in hub{};
    hub.sin_family = AF_INET;
    hub.sin_port = htons(NEW_PLUGIN_PORT);
    // The host's own name was looked up, so the hub is expected on this machine. The address is
    // copied because found and its lists point into the local work buffer.
    std::memcpy(&hub.sin_addr, found->h_addr_list[0], 4);

    for (;;) {
        if (pnm_trace)
            pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION, "", &hub.sin_addr, 4,
                                 "sock=%d: plugin-type=%d, retry=%d: loop=%d.", client_fd,
                                 static_cast<int>(plugin_type), retry, loop);
        // Every attempt is a new request with a new sequence number.
        msgRegister(plugin_type);

        bool acked = false;
        client_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The order matters: the socket is made non-blocking after connect, so connect itself
        // waits for its result instead of returning EINPROGRESS, which this chain would take for a
        // failure. The first step that fails stops the chain and leads to the close and the pause
        // below.
        if (client_fd >= 0 &&
            connect(client_fd, reinterpret_cast<sockaddr*>(&hub), sizeof hub) == 0 &&
            (blocking || setNonBlocking(client_fd)) && sendMsg(client_fd) == 0) {
            // ACK_WAIT_S starts anew with each message, so it limits the silence between messages
            // and not the whole wait. The loop ends when the acknowledgement arrives or when a
            // receive fails, by time-out or otherwise.
            while (receiveMsg(client_fd, ACK_WAIT_S) == 0) {
                // Receiving overwrites this object's own fields, so the command and sub-command
                // tested here are the hub's. After success the object holds the acknowledgement
                // and no longer the request, and source_id is the value that the hub put into it.
                if (command == NM_REPLY && sub_command == REGISTER) {
                    if (pnm_trace)
                        pnm_trace->trace(
                            appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                            NMMSG_REVISION,
                            "Received registration ack: cmd=%d, scmd=%d, seq=0x%x, src=%d, "
                            "dest=%d: rc=%d.",
                            static_cast<int>(command), static_cast<int>(sub_command),
                            static_cast<unsigned>(sequence), source_id, destination_device_id, 0);
                    acked = true;
                    break;
                }
                if (pnm_trace)
                    pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                     NMMSG_REVISION,
                                     "Received unexpected message instead of ack, discarding: "
                                     "cmd=%d, scmd=%d, seq=0x%x, src=%d, dest=%d: rc=%d.",
                                     static_cast<int>(command), static_cast<int>(sub_command),
                                     static_cast<unsigned>(sequence), source_id,
                                     destination_device_id, 0);
            }
        }
        if (acked) {
            // Failure to set the option costs speed but not correctness, so it is traced and the
            // connection is kept.
            if (!qorn::setNoDelay(client_fd) && pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION, "TCP_NODELAY not set on socket %d. errno = %d.",
                                 client_fd, errno);
            if (pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION, "done. sock=%d: plugin-type=%d, source-id=%d.",
                                 client_fd, static_cast<int>(plugin_type), source_id);
            return NM_SUCCESS;
        }

        // A socket that was used in a failed attempt is closed and not tried again. Leaving it
        // open would lose one descriptor per round of the loop.
        if (client_fd >= 0)
            close(client_fd);
        client_fd = -1;
        ufra::sleepSeconds(CONNECT_PAUSE_S);
        ++loop;
        // The count is tested after the attempt, so at least one attempt is made even with
        // retry=0. With retry=3 the loop value reaches 1, 2 and 3, and the third failure returns.
        // The value -1 means to go on without limit.
        if (retry != -1 && loop >= retry) {
            if (pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION, "sock=%d: plugin-type=%d. Failed connect. return=%d.",
                                 client_fd, static_cast<int>(plugin_type), NM_FAIL_CONNECT_CLIENT);
            return NM_FAIL_CONNECT_CLIENT;
        }
    }
}

int NmMsg::listenConnect(int& listen_fd, int sock_q_deep, NmTrace& nm_trace,
                         const std::string& appl_name, int retry)
{
    int socket_failures = 0;
    int bind_failures = 0;
    for (;;) {
        listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listen_fd < 0) {
            // errno is copied before anything else is called, because tracing may itself change
            // it.
            int e = errno;
            nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           NMMSG_REVISION, "Could not open socket. errno=%d, str=%s. return=%d", e,
                           std::strerror(e), NM_FAIL_OPEN_LISTEN_SOC);
            // With retry=2 the failures are met with counts 0, 1 and 2, so socket() is tried three
            // times, one second apart, before the error is returned. The count covers the whole
            // call and is not reset by a socket that did open.
            if (socket_failures >= retry)
                return NM_FAIL_OPEN_LISTEN_SOC;
            ufra::sleepSeconds(1);
            ++socket_failures;
            continue;
        }

        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(NEW_PLUGIN_PORT);
        // INADDR_ANY accepts connections on all local addresses, so a plug-in gets through
        // whichever address its host name resolves to.
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(listen_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            if (listen(listen_fd, sock_q_deep) == 0) {
                nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                               NMMSG_REVISION, "listen socket fd =%u.",
                               static_cast<unsigned>(listen_fd));
                return NM_SUCCESS;
            }
            // A port that was free a moment ago is taken again: try once more
            // like a failed bind.
        }
        // The value belongs to whichever of bind and listen failed; both arrive here and share one
        // message and one counter.
        int e = errno;
        nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, NMMSG_REVISION,
                       "Could not bind local address. errno=%d, str=%s retry=%u.", e,
                       std::strerror(e), static_cast<unsigned>(bind_failures));
        // The next round opens a fresh socket, since one that was bound before listen failed
        // cannot be bound a second time.
        close(listen_fd);
        listen_fd = -1;
        if (bind_failures < retry) {
            ufra::sleepSeconds(1);
            ++bind_failures;
        } else {
            bind_failures = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Resumable reader

bool NmMsg::readMsg(int socket)
{
    // Progress lives in the object between calls: already_len_read counts header and payload bytes
    // together, hdr_buf and read_buf hold what has come so far, and msg_state is 1. False means
    // that the socket has no more for now and the same object must be given the next call. True
    // means that the message is complete. Failures are thrown as an int, either -1 or the errno
    // value.
    const unsigned usock = static_cast<unsigned>(socket);
    // Every way out but "come again" leaves the object idle, its buffer freed.
    auto endRead = [this] {
        read_first_time = true;
        msg_state = 0;
        std::string().swap(read_buf);
    };
    // msg_state is shared with writeMsg: 0 is idle, 1 is a read under way, 2 a write under way.
    // Testing for 2 here sends a read that meets an unfinished write into the busy branch, even if
    // an earlier read left read_first_time false. Reading on would overwrite hdr_buf, from which
    // the writer is still sending.
    if (read_first_time || msg_state == 2) {
        std::printf("NmMsg::readMsg: socket=%d. read first time.\n", socket);
        if (msg_state != 0) {
            if (pnm_trace)
                pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                     NMMSG_REVISION, "RD_NmMsg", hdr_buf, HEADER_BYTES,
                                     "socket=%u. NmMsg is busy. state=%u. throw -1.", usock,
                                     static_cast<unsigned>(msg_state));
            throw -1;
        }
        releasePayload();
        msg_state = 1;
        already_len_read = 0;
        std::memset(hdr_buf, 0, sizeof hdr_buf);
        read_first_time = false;
        if (pnm_trace)
            pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION, "socket=%u. NmMsg read first time. state=%u.", usock,
                             static_cast<unsigned>(msg_state));
    }

    if (already_len_read < HEADER_BYTES) {
        while (already_len_read < HEADER_BYTES) {
            // MSG_DONTWAIT keeps the call from blocking even on a socket in blocking mode. A
            // header may come in pieces, so each recv is placed behind the bytes already held and
            // asks for no more than is missing; asking for more would take in bytes of the payload
            // or of the next message.
            ssize_t r = recv(socket, hdr_buf + already_len_read,
                             static_cast<size_t>(HEADER_BYTES - already_len_read), MSG_DONTWAIT);
            if (r > 0) {
                already_len_read += static_cast<int32_t>(r);
                continue;
            }
            // Copied at once, because endRead and printf may change errno before it is thrown.
            int e = errno;
            if (r < 0 && wouldBlock(e))
                return false;
            endRead();
            if (r == 0) {
                std::printf("NmMsg::readMsg: socket=%d. Connection closed.\n", socket);
                if (pnm_trace)
                    pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                     NMMSG_REVISION, "socket=%u. Connection closed. throw -1.",
                                     usock);
                throw -1;
            }
            std::printf("NmMsg::readMsg: socket=%d. read failed.\n", socket);
            if (pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION,
                                 "socket=%u. Error read header already-read=%u. errno=%d str=%s. "
                                 "throw errno.",
                                 usock, static_cast<unsigned>(already_len_read), e,
                                 std::strerror(e));
            throw e;
        }

        // Reached once per message, in the call that completes the header. Later calls for the
        // same message skip this block and rely on the payload_bytes decoded here, so that member
        // must not be changed between calls.
        decodeHeader(hdr_buf);
        if (payload_bytes < 0 || payload_bytes > MAX_NM_PAYLOAD) {
            if (pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION,
                                 "socket=%u. Invalid payload length=%d, max=%d. throw -1.", usock,
                                 payload_bytes, MAX_NM_PAYLOAD);
            payload_bytes = 0;
            endRead();
            throw -1;
        }
        if (payload_bytes > 0) {
            try {
                // The buffer gets its full size up front, so the loop below can receive straight
                // into it at any offset. Running out of memory is turned into the same int
                // exception as the other failures, because callers that catch int would miss a
                // bad_alloc.
                read_buf.assign(static_cast<size_t>(payload_bytes), '\0');
            } catch (const std::bad_alloc&) {
                std::printf("NmMsg::readMsg: socket=%d. message buffer allocation failed. throw -1.\n",
                            socket);
                if (pnm_trace)
                    pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                     NMMSG_REVISION,
                                     "socket=%u. Message buffer allocation failed. len=%u.", usock,
                                     static_cast<unsigned>(payload_bytes));
                endRead();
                throw -1;
            }
        }
    }

    // For a payload of 100 bytes of which 60 have come, already_len_read is HEADER_BYTES + 60, the
    // offset is 60 and up to 40 bytes are asked for. A message without a payload does not enter
    // the loop and goes straight to the swap.
    while (already_len_read < payload_bytes + HEADER_BYTES) {
        size_t off = static_cast<size_t>(already_len_read - HEADER_BYTES);
        ssize_t r = recv(socket, &read_buf[off], read_buf.size() - off, MSG_DONTWAIT);
        // errno means something only after a failure, so other results trace a zero instead of an
        // old error.
        int e = r < 0 ? errno : 0;
        if (r > 0)
            already_len_read += static_cast<int32_t>(r);
        if (pnm_trace)
            pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION,
                             "socket=%u. after read payload already-read=%u. rc=%d errno=%d str=%s.",
                             usock, static_cast<unsigned>(already_len_read), static_cast<int>(r), e,
                             std::strerror(e));
        if (r > 0)
            continue;
        if (r < 0 && wouldBlock(e))
            return false;
        if (r == 0) {
            std::printf("NmMsg::readMsg: socket = %d. Connection closed.\n", socket);
            if (pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION, "socket=%u. Connection closed.", usock);
            endRead();
            throw -1;
        }
        if (pnm_trace)
            pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION,
                             "socket=%u. Error after read payload already-read=%u. errno=%d str=%s. "
                             "throw errno.",
                             usock, static_cast<unsigned>(already_len_read), e, std::strerror(e));
        // On a socket error the part that did arrive is kept in payload; off is still its exact
        // length, since the failed recv added nothing. A connection closed by the peer takes the
        // branch above and leaves the payload empty.
        payload.assign(read_buf.data(), off);
        endRead();
        throw e;
    }

    // The swap hands the buffer over without copying it. endRead then frees what came back in
    // exchange and makes the object ready for the next message.
    payload.swap(read_buf);
    endRead();
    if (pnm_trace) {
        // The dump limit is set to the payload's own size before a large message is dumped, so a
        // payload of 2500 bytes sets it to 2500.
        if (payload.size() > 1000)
            pnm_trace->setMaxDumpBytes(static_cast<int>(payload.size()));
        pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION, "RD_NmMsg", payload.data(),
                             static_cast<int>(payload.size()),
                             "socket=%u. already-read=%u. dest=%u. done.", usock,
                             static_cast<unsigned>(already_len_read),
                             static_cast<unsigned>(destination_device_id));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Resumable writer

void NmMsg::restartWrite()
{
    // Drops an unfinished write so that the next writeMsg starts from the first header byte, which
    // is what a new connection needs: its peer has seen nothing of the old one. A message that is
    // being read (state 1) is left untouched.
    if (msg_state == 2) {
        msgReSend();
        msg_state = 0;
    }
    if (msg_state == 0)
        already_len_write = 0;
}

bool NmMsg::writeMsg(int socket)
{
    // Uses the same kind of contract as readMsg: false asks for another call when the socket can
    // take more, true means the whole message was handed to the kernel, and failures are thrown as
    // an int. One call makes at most one send for the header and one for the payload.
    const unsigned usock = static_cast<unsigned>(socket);
    // A failed write leaves the message idle in its state before writing; the
    // next call starts again from the first byte.
    auto endWrite = [this] {
        msgReSend();
        msg_state = 0;
    };
    // A read under way owns hdr_buf and payload_bytes, so a write is refused without changing the
    // state and the read can still go on.
    if (msg_state == 1) {
        if (pnm_trace)
            pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION, "WR_NmMsg", payload.data(),
                                 static_cast<int>(payload.size()),
                                 "socket=%u. NmMsg is busy. state=%u.", usock,
                                 static_cast<unsigned>(msg_state));
        std::printf("NmMsg::writeMsg: socket = %d. NmMsg is busy. state = %d.\n", socket,
                    static_cast<int>(msg_state));
        throw -1;
    }
    if (msg_state == 0) {
        // An idle message starts a new write whatever its delivery state, so
        // the image always says what the members say now.
        if (pnm_trace)
            pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION, "WR_NmMsg", payload.data(),
                                 static_cast<int>(payload.size()),
                                 "socket=%u. first time. cmd=%u, scmd=%u, seq=0x%x, src=%d, "
                                 "dest=%d, destst=%u, hdr-size=%d.",
                                 usock, static_cast<unsigned>(command),
                                 static_cast<unsigned>(sub_command),
                                 static_cast<unsigned>(sequence), source_id, destination_device_id,
                                 static_cast<unsigned>(destination_state), HEADER_BYTES);
        // The order counts here. payload_bytes and the delivery state must be settled before
        // encodeHeader builds the image, or the header would carry the old count and the unsent
        // state. From now until the write ends, the message counts as sent and its time-out runs.
        msg_state = 2;
        already_len_write = 0;
        payload_bytes = static_cast<int32_t>(payload.size());
        msgSent(WRITE_TIMEOUT_S);
        encodeHeader(hdr_buf);
    }

    if (already_len_write < HEADER_BYTES) {
        // With a payload to follow in this call, let the header wait for it, so
        // the peer's delayed acknowledgement cannot hold the payload back.
        int more = payload.empty() ? 0 : MSG_MORE;
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, thrown below like
        // the others; without it SIGPIPE would by default end the process.
        ssize_t r = send(socket, hdr_buf + already_len_write,
                         static_cast<size_t>(HEADER_BYTES - already_len_write),
                         MSG_DONTWAIT | MSG_NOSIGNAL | more);
        int e = r < 0 ? errno : 0;
        if (r > 0) {
            already_len_write += static_cast<int32_t>(r);
        } else if (r < 0 && wouldBlock(e)) {
            return false;
        } else if (r == 0) {
            std::printf("NmMsg::writeMsg: socket = %d. Closed write header already-write = %d.\n",
                        socket, static_cast<int>(already_len_write));
            if (pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION,
                                 "socket=%u. Closed write header already-write=%u. throw -1.", usock,
                                 static_cast<unsigned>(already_len_write));
            endWrite();
            throw -1;
        } else {
            std::printf("NmMsg::writeMsg: socket = %d. Error write header already-write = %d. "
                        "errno = %d str = %s.\n",
                        socket, static_cast<int>(already_len_write), e, std::strerror(e));
            if (pnm_trace)
                pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                 NMMSG_REVISION,
                                 "socket=%u. Error write header already-write=%u. errno=%d str=%s. "
                                 "throw errno.",
                                 usock, static_cast<unsigned>(already_len_write), e,
                                 std::strerror(e));
            endWrite();
            throw e;
        }
        // A header that went out in part ends this call. Going on would make the payload offset
        // below negative, and the conversion to size_t would turn that into a huge number.
        if (already_len_write < HEADER_BYTES)
            return false;
    }

    if (!payload.empty()) {
        // Never past the payload as it stands, even if it was changed mid-write.
        size_t total = std::min(static_cast<size_t>(payload_bytes), payload.size());
        // After 60 bytes of a 100-byte payload have gone out, off is 60 and the next call offers
        // the remaining 40.
        size_t off = static_cast<size_t>(already_len_write - HEADER_BYTES);
        if (off < total) {
            ssize_t r = send(socket, payload.data() + off, total - off, MSG_DONTWAIT | MSG_NOSIGNAL);
            int e = r < 0 ? errno : 0;
            if (r > 0) {
                already_len_write += static_cast<int32_t>(r);
            } else if (r < 0 && wouldBlock(e)) {
                return false;
            } else if (r == 0) {
                std::printf("NmMsg::writeMsg: socket = %d, len = %d. Closed after write payload "
                            "already-write = %d.\n",
                            socket, static_cast<int>(payload.size()),
                            static_cast<int>(already_len_write));
                if (pnm_trace)
                    pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                     NMMSG_REVISION,
                                     "socket=%u. len=%d. Closed after write payload "
                                     "already-write=%u. throw -1.",
                                     usock, static_cast<int>(payload.size()),
                                     static_cast<unsigned>(already_len_write));
                endWrite();
                throw -1;
            } else {
                std::printf("NmMsg::writeMsg: socket = %d. Error after write payload already-write "
                            "= %d. errno = %d str = %s.\n",
                            socket, static_cast<int>(already_len_write), e, std::strerror(e));
                if (pnm_trace)
                    pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                     NMMSG_REVISION,
                                     "socket=%u. Error after write payload already-write=%u. "
                                     "errno=%d str=%s. throw errno.",
                                     usock, static_cast<unsigned>(already_len_write), e,
                                     std::strerror(e));
                endWrite();
                throw e;
            }
        }
        // The kernel may take less than it was offered. The count has been kept, msg_state is
        // still 2, and the next call goes on from the new offset.
        if (static_cast<size_t>(already_len_write - HEADER_BYTES) < total)
            return false;
    }

    msg_state = 0;
    if (pnm_trace && !payload.empty())
        pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION, "WR_NmMsg", payload.data(),
                             static_cast<int>(payload.size()),
                             "socket=%u. write done. already-write=%u. return true.", usock,
                             static_cast<unsigned>(already_len_write));
    // A finished write goes back to the unsent half of its state pair too, so isFirstSend is true
    // again when this returns. The time-out recorded at the start stays in place. A caller that
    // wants the message to count as sent from here on has to call msgSent itself.
    msgReSend();
    return true;
}
