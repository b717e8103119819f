// Resumable reading and writing of one message on a socket, for poll loops.
// Progress is kept in the message itself, so a call that would block returns
// false and the next call goes on where this one stopped.

#include "PoldMsg.h"

#include "ErrorText.h"
#include "NmTrace.h"
#include "Scribo.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Moves one message over a socket in steps that never wait, so a poll loop can call again when the
// socket is ready. msg_state says whether a transfer is starting, under way or complete; a read
// measures its progress by the sizes of header and payload, a write by already_len_write. True
// means the message is complete, false means it is not, and failures are thrown as ints: -1 or an
// errno value. An interrupted call counts as one that would block, so it too ends in false and is
// resumed by the next call.
bool wouldBlock(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

} // namespace

bool PoldMsg::readMsg(int socket)
{
    Scribo client;
    Report rep(client, print_nm, __PRETTY_FUNCTION__);
    return readMsgWith(socket, rep);
}

bool PoldMsg::readMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr)
{
    Report rep(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    return readMsgWith(socket, rep);
}

bool PoldMsg::writeMsg(int socket)
{
    Scribo client;
    Report rep(client, print_nm, __PRETTY_FUNCTION__);
    return writeMsgWith(socket, rep);
}

bool PoldMsg::writeMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr)
{
    Report rep(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    return writeMsgWith(socket, rep);
}

// Goes on reading until the message is complete or the socket has no more to give, so one call may
// do several recv calls. True leaves the message FULL, and it must be cleared before the next
// read, since FULL is refused below.
bool PoldMsg::readMsgWith(int socket, Report& rep)
{
    switch (msg_state) {
    // Clearing both strings matters because their sizes are the read position; bytes left from an
    // abandoned read would be taken as progress.
    case MSG_STATE_EMPTY:
        std::printf("PoldMsg::readMsg: msg clear and start.\n");
        msg_state = MSG_STATE_READING;
        already_len_read = 0;
        header.clear();
        payload.clear();
        break;
    // Resuming needs no setup: the header loop is skipped once the header is whole, and the
    // payload loop goes on from its current size.
    case MSG_STATE_READING:
        break;
    case MSG_STATE_WRITING:
    case MSG_STATE_FULL:
    default:
        // A held message is never read over: callers read into a new or
        // cleared object, and a write under way must not lose its bytes.
        std::printf("PoldMsg::readMsg: msg busy state=%d. Throw -1\n", static_cast<int>(msg_state));
        rep.say(1, __LINE__, nullptr, "PoldMsg::readMsg: socket=%u. PoldMsg is busy. state=%u.",
                static_cast<unsigned int>(socket), static_cast<unsigned int>(msg_state));
        throw -1;
    }

    // Header: never ask for more than it lacks, so the next message stays in
    // the socket.
    while (header.size() < VOSK_HEADER_SIZE) {
        char buf[VOSK_HEADER_SIZE];
        const size_t want = VOSK_HEADER_SIZE - header.size();
        // MSG_DONTWAIT keeps this call from waiting even if the socket itself is in blocking mode.
        const ssize_t n = recv(socket, buf, want, MSG_DONTWAIT);
        if (n > 0) {
            header.append(buf, static_cast<size_t>(n));
            already_len_read += static_cast<uint32_t>(n);
            continue;
        }
        // The peer has closed. Going back to EMPTY makes the next read start a new message instead
        // of joining its bytes to this partial header.
        if (n == 0) {
            std::printf("PoldMsg::readMsg: socket=%d. Connection closed.\n", socket);
            rep.say(1, __LINE__, nullptr, "PoldMsg::readMsg: socket=%u. Connection closed.",
                    static_cast<unsigned int>(socket));
            msg_state = MSG_STATE_EMPTY;
            already_len_read = 0;
            throw -1;
        }
        // Saved at once, because the printing below may change errno.
        const int err = errno;
        // The state stays READING, which is what lets the next call continue.
        if (wouldBlock(err))
            return false;
        std::printf("PoldMsg::readMsg: socket=%d. Fatal error.\n", socket);
        msg_state = MSG_STATE_EMPTY;
        already_len_read = 0;
        throw err;
    }

    // Payload, exactly the header's length.
    const size_t length = getPayloadBytes();
    while (payload.size() < length) {
        const size_t have = payload.size();
        const size_t want = length - have;
        // The string is grown to full length so that recv can write straight into it, then cut
        // back to what really arrived. With length 100 and 30 bytes held, a recv of 20 leaves 50;
        // a failed one leaves 30. Without the cut, the size would no longer show the progress.
        payload.resize(length);
        const ssize_t n = recv(socket, &payload[have], want, MSG_DONTWAIT);
        payload.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n > 0) {
            already_len_read += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            std::printf("PoldMsg::readMsg: socket=%d. Connection closed.\n", socket);
            rep.say(1, __LINE__, nullptr, "PoldMsg::readMsg: socket=%u. Connection closed.",
                    static_cast<unsigned int>(socket));
            msg_state = MSG_STATE_EMPTY;
            already_len_read = 0;
            throw -1;
        }
        const int err = errno;
        if (wouldBlock(err))
            return false;
        // The bytes held so far stay; the caller gives up the connection.
        throw err;
    }

    msg_state = MSG_STATE_FULL;
    already_len_read = 0;
    return true;
}

// Makes at most one send for the header and one for the payload per call. False means either that
// bytes remain or that the message was EMPTY, so msg_state is needed to tell them apart.
bool PoldMsg::writeMsgWith(int socket, Report& rep)
{
    switch (msg_state) {
    // A new write starts from the first header byte, so a message already written can be sent
    // again.
    case MSG_STATE_FULL:
        msg_state = MSG_STATE_WRITING;
        already_len_write = 0;
        break;
    case MSG_STATE_WRITING:
        break;
    case MSG_STATE_READING:
        std::printf("PoldMsg::writeMsg: msg_state = MSG_STATE_READING.\n");
        rep.say(1, __LINE__, nullptr, "PoldMsg::writeMsg: socket=%u. PoldMsg is busy. state=%u.",
                static_cast<unsigned int>(socket), static_cast<unsigned int>(msg_state));
        throw -1;
    case MSG_STATE_EMPTY:
    default:
        // Nothing to write; no system call.
        return false;
    }

    // The state is already WRITING here, but the count is untouched, so a later call with a real
    // socket goes on from the same byte.
    if (socket == -1) {
        std::printf("PoldMsg::writeMsg: socket -1\n");
        throw -1;
    }

    const size_t hsize = header.size();
    // already_len_write counts header and payload as one run of bytes; at or beyond hsize, the
    // header is done and is not sent again.
    if (already_len_write < hsize) {
        // MSG_NOSIGNAL: a server that closed gives EPIPE, not a killed process.
        // With a payload to follow, MSG_MORE lets the header wait for it:
        // sent alone, the peer's delayed acknowledgement would hold the
        // payload back for tens of milliseconds.
        const int more = payload.empty() ? 0 : MSG_MORE;
        const ssize_t n = send(socket, header.data() + already_len_write, hsize - already_len_write,
                               MSG_NOSIGNAL | MSG_DONTWAIT | more);
        if (n > 0) {
            already_len_write += static_cast<uint32_t>(n);
        } else if (n == 0) {
            msg_state = MSG_STATE_FULL;
            rep.say(1, __LINE__, nullptr,
                    "PoldMsg::writeMsg: socket=%u. Closed write header already-write=%u.",
                    static_cast<unsigned int>(socket), already_len_write);
            throw -1;
        } else {
            const int err = errno;
            if (wouldBlock(err))
                return false;
            // Back to FULL, so a later call sends the whole message from its first byte instead of
            // resuming in the middle.
            msg_state = MSG_STATE_FULL;
            const std::string text = errorText(err);
            rep.say(1, __LINE__, nullptr,
                    "PoldMsg::writeMsg: socket=%u. Error write header already-write=%u. "
                    "errno=%d str=%s.",
                    static_cast<unsigned int>(socket), already_len_write, err, text.c_str());
            throw err;
        }
        // After a short send the payload must not follow yet, or its bytes would land inside the
        // header.
        if (already_len_write < hsize)
            return false;
    }

    const size_t total = hsize + payload.size();
    // With an empty payload total equals hsize, so this part is skipped.
    if (already_len_write < total) {
        // With a 40-byte header, a 100-byte payload and a count of 60, done is 20 and the
        // remaining 80 bytes are sent from payload offset 20.
        const size_t done = already_len_write - hsize;
        const ssize_t n = send(socket, payload.data() + done, payload.size() - done,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            already_len_write += static_cast<uint32_t>(n);
        } else if (n == 0) {
            msg_state = MSG_STATE_FULL;
            rep.say(1, __LINE__, nullptr,
                    "PoldMsg::writeMsg: socket=%u, len=%d. Closed after write payload "
                    "already-write=%u.",
                    static_cast<unsigned int>(socket), static_cast<int>(payload.size()),
                    already_len_write);
            throw -1;
        } else {
            const int err = errno;
            if (wouldBlock(err))
                return false;
            msg_state = MSG_STATE_FULL;
            const std::string text = errorText(err);
            rep.say(1, __LINE__, nullptr,
                    "PoldMsg::writeMsg: socket=%u. Error after write payload already-write=%u. "
                    "errno=%d str=%s.",
                    static_cast<unsigned int>(socket), already_len_write, err, text.c_str());
            throw err;
        }
        if (already_len_write < total)
            return false;
    }

    // The count is not reset here, so the record below can show the total; the next write from
    // FULL sets it to 0.
    msg_state = MSG_STATE_FULL;
    rep.say(1, __LINE__, nullptr, "PoldMsg::writeMsg: socket=%u. write done. already-write=%u.",
            static_cast<unsigned int>(socket), already_len_write);
    std::printf("PoldMsg::writeMsg: socket=%d, corr:seq=%d, mjr=0x%x, mnr=0x%x. write done.\n",
                socket, getCorrelatorSeq(), static_cast<unsigned int>(getMajor()),
                static_cast<unsigned int>(getMinor()));
    return true;
}
