// The poll loop: the daemon's virtual main, the only code that reads from or
// writes to the hub socket and the hardware-server socket. What it reads
// goes to the in-queues; what the workers put on the out-queues it writes.
//
// Each pass writes a socket's out-queue entries until the socket would block
// or the queue is empty, and reads complete messages until the socket has no
// more (both bounded per pass), so each direction keeps up with the
// workers; a pass that moved nothing on a ready socket pauses. Writability
// is asked for only while a socket's out-queue holds entries; an addition to
// either out-queue pokes a wake-up descriptor in the poll set, so the entries
// the workers queue are written at once, not at the end of the poll bound.
//
// A lost socket is closed and taken out of the poll list; it is tried again
// 30 s after its loss and after each failed attempt, while the other one
// goes on being served (error bits on the hub socket re-register at once).
// Out-queue entries survive a loss. A new connection starts them again from
// their first byte, and a write that fails after part of a message went out
// gives the connection up: either way the peer never sees half a message
// followed by another.

#include "Qornteskd.h"

#include "Clock.h"
#include "ErrorText.h"
#include "NmTrace.h"
#include "WakeFd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

const short POLL_BASE = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
const short POLL_FAILURE = POLLERR | POLLHUP | POLLNVAL;
const short POLL_READABLE = POLLIN | POLLPRI;

// Something is there to read on fd, or its end or an error: a read would
// not just find the socket empty.
bool readWaiting(int fd)
{
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

int Qornteskd::main()
{
    startPolling();
    for (;;) {
        if (pollPass() < 0)
            return -1;
    }
}

void Qornteskd::startPolling()
{
    poll_count = 0;
    if (pold_fd >= 0)
        addPollFd(pold_fd);
    else
        armRetry(pold_retry_at);
    if (qornd_fd >= 0)
        addPollFd(qornd_fd);
    else
        armRetry(qornd_retry_at);
    TESKD_TRACE("Start poll on qornd_fd %d and pold_fd %d.", qornd_fd, pold_fd);
    getELAEventData();
    poll_timeout = (pold_fd >= 0 && qornd_fd >= 0) ? -1 : RECONNECT_TIMEOUT_MS;
}

int Qornteskd::pollPass()
{
    if (poll_count == 0) {
        ufra::sleepSeconds(BOTH_LOST_SLEEP_S);
        reconnectDue(true);
        return 0;
    }

    for (int i = 0; i < poll_count; ++i) {
        const int fd = poll_fds[i].fd;
        const int waiting = fd == qornd_fd ? nm_out_queue.sizeQueue(trace, appl_name)
                                           : pold_out_queue.sizeQueue(trace, appl_name);
        poll_fds[i].events = static_cast<short>(POLL_BASE | (waiting != 0 ? POLLOUT : 0));
        poll_fds[i].revents = 0;
    }
    // The wake-up descriptor goes behind the sockets, in a copy of the list.
    pollfd fds[sizeof poll_fds / sizeof poll_fds[0] + 1];
    for (int i = 0; i < poll_count; ++i)
        fds[i] = poll_fds[i];
    int nfds = poll_count;
    if (wake_fd >= 0)
        fds[nfds++] = pollfd{wake_fd, POLLIN, 0};
    int n = poll(fds, static_cast<nfds_t>(nfds), POLL_BOUND_MS);
    for (int i = 0; i < poll_count; ++i)
        poll_fds[i].revents = fds[i].revents;
    if (n > 0 && nfds > poll_count && fds[poll_count].revents != 0) {
        // A worker queued an entry: the sockets' events are asked for again
        // at once (writability with it), without the idle pause.
        qorn::drainWakeFd(wake_fd);
        --n;
    }
    if (n < 0) {
        const int e = errno;
        if (e == EINTR || e == EAGAIN) {
            ufra::sleepFor(std::chrono::microseconds(IDLE_PAUSE_US));
            return 0;
        }
        TESKD_TRACE("poll failed - Exiting. errno = %u, str = %s.", static_cast<unsigned>(e),
                    errorText(e).c_str());
        return -1;
    }

    bool moved = false;
    poll_ready = n;
    for (int i = 0; n > 0 && i < poll_count;) {
        const int fd = poll_fds[i].fd;
        int rc = 0;
        if (fd == qornd_fd)
            rc = serveQornd(i, moved);
        else if (fd == pold_fd)
            rc = servePold(i, moved);
        if (rc < 0)
            return -1;
        // A removed entry moved the one behind it into its place.
        if (rc == 0)
            ++i;
    }

    reconnectDue(false);
    if (n > 0 && !moved)
        ufra::sleepFor(std::chrono::microseconds(IDLE_PAUSE_US));
    return 0;
}

// ---- The hub socket -----------------------------------------------------------

int Qornteskd::serveQornd(int index, bool& moved)
{
    const short rev = poll_fds[index].revents;
    if (rev & POLL_FAILURE) {
        TESKD_TRACE("poll failed on index = %u, qornd socket = %u, revents = 0x%x.",
                    static_cast<unsigned>(index), static_cast<unsigned>(qornd_fd),
                    static_cast<unsigned>(rev));
        const int old_fd = qornd_fd;
        close(qornd_fd);
        TESKD_TRACE("Socket to qornd closed!");
        nm_reading.reset();
        qornd_fd = -1;
        moved = true;
        // The hub is asked at once (its error bits mean it went away or
        // restarted), holding up the loop while it is tried.
        const int rc = registerQorn();
        if (rc == 0) {
            TESKD_TRACE("new qorn fd = %d.", qornd_fd);
            poll_fds[index].fd = qornd_fd;
            restartQorndOut();
            return 0;
        }
        TESKD_TRACE("registerQorn failed rc = %d.", rc);
        removePollFd(old_fd);
        TESKD_TRACE("poll fdsnum = %d, 0 = %d, 1 = %d.", poll_count, pollFdAt(0), pollFdAt(1));
        poll_timeout = RECONNECT_TIMEOUT_MS;
        armRetry(qornd_retry_at);
        return 1;
    }
    if (rev & POLL_READABLE) {
        const int rc = readQornd(index, moved);
        if (rc != 0)
            return rc;
    }
    if (rev & POLLOUT)
        return writeQornd(index, moved);
    return 0;
}

int Qornteskd::dropQornd()
{
    const int old_fd = qornd_fd;
    close(qornd_fd);
    qornd_fd = -1;
    nm_reading.reset();
    removePollFd(old_fd);
    poll_timeout = RECONNECT_TIMEOUT_MS;
    armRetry(qornd_retry_at);
    return old_fd;
}

int Qornteskd::readQornd(int index, bool& moved)
{
    TESKD_TRACE("Reading from qorn socket %u (index = %u). Num packets = %d, revent %#x",
                static_cast<unsigned>(qornd_fd), static_cast<unsigned>(index), poll_ready,
                static_cast<unsigned>(poll_fds[index].revents));
    for (int k = 0; k < MAX_MSGS_PER_PASS; ++k) {
        if (k > 0 && !readWaiting(qornd_fd))
            return 0;
        if (!nm_reading) {
            TESKD_TRACE("Reading new NmMsg packet from qornd.");
            nm_reading.reset(new NmMsg(appl_name, &nm_trace));
        }
        bool complete = false;
        try {
            complete = nm_reading->readMsg(qornd_fd);
        } catch (int e) {
            TESKD_TRACE("qornd socket %u - got readMsg exception %d. str = %s. Dropping packet.",
                        static_cast<unsigned>(qornd_fd), e, errorText(e).c_str());
            const int old_fd = dropQornd();
            TESKD_TRACE("poll fdsnum = %u, 0 = %d, 1 =%d.", static_cast<unsigned>(poll_count),
                        pollFdAt(0), pollFdAt(1));
            TESKD_TRACE("qornd socket %d closed.", old_fd);
            moved = true;
            return 1;
        }
        if (!complete)
            return 0;
        TESKD_TRACE("NM msg read completed.");
        // The wire carries the sender's written marking; the queue gets the
        // state in which the sender queued it.
        nm_reading->msgReSend();
        nm_reading->dumpPacket("Qornteskd::main");
        if (nm_in_queue.addQueue(*nm_reading, trace, appl_name) < 0) {
            TESKD_TRACE("Failed nm_in_msg_queue.addQueue(). Exiting.");
            return -1;
        }
        nm_reading.reset();
        moved = true;
    }
    return 0;
}

int Qornteskd::writeQornd(int index, bool& moved)
{
    (void)index;
    for (int k = 0; k < MAX_MSGS_PER_PASS; ++k) {
        NmMsg send_qornd_msg(appl_name, &nm_trace);
        int rc = nm_out_queue.getQueue(send_qornd_msg, 0, trace, appl_name);
        if (rc < 0) {
            TESKD_TRACE("Write to qornd socket %d failed! Closing qornd socket.", qornd_fd);
            dropQornd();
            TESKD_TRACE("poll fdsnum = %u, 0 = %d, 1 =%d.", static_cast<unsigned>(poll_count),
                        pollFdAt(0), pollFdAt(1));
            moved = true;
            return 1;
        }
        if (rc > 0)
            return 0;

        TESKD_TRACE("Writing to nm socket %d. rc = %d.", qornd_fd, rc);
        bool complete = false;
        try {
            complete = send_qornd_msg.writeMsg(qornd_fd);
        } catch (int e) {
            TESKD_TRACE("send_qornd_msg.writeMsg to qornd socket = %d -> exception = %d.", qornd_fd,
                        e);
            moved = true;
            if (send_qornd_msg.writtenBytes() > 0) {
                // The hub has part of the message: the stream is out of step.
                // The entry stays, to go out whole on the next connection.
                const int old_fd = dropQornd();
                TESKD_TRACE("ERROR: qornd socket %d closed after a partial write of %d bytes.",
                            old_fd, send_qornd_msg.writtenBytes());
                return 1;
            }
            send_qornd_msg.msgSent(NM_SENT_TIMEOUT_S);
            send_qornd_msg.dumpPacket("write-qornd-excep");
            rc = nm_out_queue.rmQueue(send_qornd_msg, trace, appl_name);
            if (rc < 0) {
                TESKD_TRACE("nm_out_queue.rmQueue() failed. rc = %d. Exiting.", rc);
                return -1;
            }
            return 0;
        }
        if (!complete) {
            rc = nm_out_queue.modifyQueue(send_qornd_msg, trace, appl_name);
            if (rc < 0) {
                TESKD_TRACE("nm_out_queue.modifyQueue() failed. rc = %d. Exiting.", rc);
                return -1;
            }
            TESKD_TRACE("nm_out_queue modifyQueue(). rc = %d.", rc);
            return 0;
        }
        send_qornd_msg.msgSent(NM_SENT_TIMEOUT_S);
        TESKD_TRACE("Msg send completed.");
        send_qornd_msg.dumpPacket("main-write");
        rc = nm_out_queue.rmQueue(send_qornd_msg, trace, appl_name);
        if (rc < 0) {
            TESKD_TRACE("nm_out_queue.rmQueue() failed. rc = %d. Exiting.", rc);
            return -1;
        }
        moved = true;
    }
    return 0;
}

void Qornteskd::restartQorndOut()
{
    NmMsg head(appl_name, &nm_trace);
    if (nm_out_queue.getQueue(head, 0, trace, appl_name) != 0)
        return;
    head.restartWrite();
    if (nm_out_queue.modifyQueue(head, trace, appl_name) < 0)
        TESKD_TRACE("ERROR: nm_out_queue.modifyQueue() failed restarting seq = %#x.",
                    static_cast<unsigned>(head.getSequence()));
}

// ---- The hardware-server socket -----------------------------------------------

int Qornteskd::servePold(int index, bool& moved)
{
    const short rev = poll_fds[index].revents;
    if (rev & POLL_FAILURE) {
        TESKD_TRACE("poll pold_fd = %d failure. revents = %#x.", pold_fd,
                    static_cast<unsigned>(rev));
        TESKD_TRACE("poll failed on index %u pold socket %u revents = 0x%x.",
                    static_cast<unsigned>(index), static_cast<unsigned>(pold_fd),
                    static_cast<unsigned>(rev));
        const int before = poll_timeout;
        dropPold();
        TESKD_TRACE("Socket to pold closed!");
        TESKD_TRACE("poll fdsnum = %u, 0 = %d, 1 = %d.", static_cast<unsigned>(poll_count),
                    pollFdAt(0), pollFdAt(1));
        TESKD_TRACE("Try to reconnect after poll timeout = %d.", before);
        moved = true;
        return 1;
    }
    if (rev & POLL_READABLE) {
        const int rc = readPold(index, moved);
        if (rc != 0)
            return rc;
    }
    if (rev & POLLOUT)
        return writePold(index, moved);
    return 0;
}

int Qornteskd::dropPold()
{
    const int old_fd = pold_fd;
    close(pold_fd);
    pold_fd = -1;
    pold_reading.reset();
    removePollFd(old_fd);
    poll_timeout = RECONNECT_TIMEOUT_MS;
    armRetry(pold_retry_at);
    return old_fd;
}

int Qornteskd::readPold(int index, bool& moved)
{
    (void)index;
    TESKD_TRACE("***** Reading from pold. fd = %d. *****", pold_fd);
    for (int k = 0; k < MAX_MSGS_PER_PASS; ++k) {
        if (k > 0 && !readWaiting(pold_fd))
            return 0;
        if (!pold_reading) {
            TESKD_TRACE("Reading new packet.");
            pold_reading.reset(new PoldMsg());
        }
        bool complete = false;
        try {
            complete = pold_reading->readMsg(pold_fd);
        } catch (int e) {
            TESKD_TRACE("pold-socket %u - got exception = %d. str = %s. Dropping packet.",
                        static_cast<unsigned>(pold_fd), e, errorText(e).c_str());
            dropPold();
            TESKD_TRACE("poll fdsnum = %u, 0 = %d, 1 = %d.", static_cast<unsigned>(poll_count),
                        pollFdAt(0), pollFdAt(1));
            moved = true;
            return 1;
        }
        if (!complete)
            return 0;
        TESKD_TRACE("Pold msg read completed.");
        pold_reading->msgReceived();
        pold_reading->dumpPacket("Qornteskd::main", nm_trace);
        const int rc = pold_in_queue.addQueue(*pold_reading, trace, appl_name);
        if (rc < 0) {
            TESKD_TRACE("pold_in_msg_queue.addQueue() failed. rc = %d. Exiting.", rc);
            return -1;
        }
        pold_reading.reset();
        moved = true;
    }
    return 0;
}

int Qornteskd::writePold(int index, bool& moved)
{
    (void)index;
    for (int k = 0; k < MAX_MSGS_PER_PASS; ++k) {
        PoldMsg send_pold_msg;
        int rc = pold_out_queue.getQueue(send_pold_msg, 0, trace, appl_name);
        if (rc < 0) {
            TESKD_TRACE("Write to pold socket %d failed! Closing pold socket.", pold_fd);
            dropPold();
            TESKD_TRACE("poll fdsnum = %u, 0 = %d, 1 = %d.", static_cast<unsigned>(poll_count),
                        pollFdAt(0), pollFdAt(1));
            moved = true;
            return 1;
        }
        if (rc > 0)
            return 0;

        TESKD_TRACE("Writing to pold.");
        bool complete = false;
        try {
            complete = send_pold_msg.writeMsg(pold_fd);
        } catch (int e) {
            TESKD_TRACE("send_pold_msg.writeMsg to pold socket = %d -> exception = %d", pold_fd, e);
            send_pold_msg.dumpPacket("write-pold-excep", nm_trace);
            TESKD_TRACE("Problem with sending msg from pold_out_queue.");
            moved = true;
            if (send_pold_msg.getAlreadyLenWrite() > 0) {
                // As on the hub socket: the entry stays for the next connection.
                const int old_fd = dropPold();
                TESKD_TRACE("ERROR: pold socket %d closed after a partial write of %u bytes.",
                            old_fd, send_pold_msg.getAlreadyLenWrite());
                return 1;
            }
            rc = pold_out_queue.rmQueue(send_pold_msg, trace, appl_name);
            if (rc < 0) {
                TESKD_TRACE("pold_out_queue.rmQueue() failed. rc = %d. Exiting", rc);
                return -1;
            }
            return 0;
        }
        if (!complete) {
            TESKD_TRACE("pold_out_queue - write incomplete.");
            rc = pold_out_queue.modifyQueue(send_pold_msg, trace, appl_name);
            if (rc < 0) {
                TESKD_TRACE("pold_out_queue.modifyQueue() failed. rc = %d. Exiting", rc);
                return -1;
            }
            TESKD_TRACE("pold_out_queue modifyQueue(). rc = %d.", rc);
            return 0;
        }
        send_pold_msg.msgSent();
        TESKD_TRACE("Msg send completed.");
        send_pold_msg.dumpPacket("main-write", nm_trace);
        TESKD_TRACE("Removing msg sent from pold_out_queue.");
        rc = pold_out_queue.rmQueue(send_pold_msg, trace, appl_name);
        if (rc < 0) {
            TESKD_TRACE("pold_queue.rmQueue() failed. rc = %d. Exiting.", rc);
            return -1;
        }
        moved = true;
    }
    return 0;
}

void Qornteskd::restartPoldOut()
{
    PoldMsg head;
    if (pold_out_queue.getQueue(head, 0, trace, appl_name) != 0)
        return;
    if (head.getMsgState() != PoldMsg::MSG_STATE_WRITING && head.getAlreadyLenWrite() == 0)
        return;
    // A copy starts with no write under way.
    const PoldMsg fresh(head);
    if (pold_out_queue.modifyQueue(fresh, trace, appl_name) < 0)
        TESKD_TRACE("ERROR: pold_out_queue.modifyQueue() failed restarting seq = %d.",
                    head.getCorrelatorSeq());
}

// ---- Reconnection and the poll list ---------------------------------------------

void Qornteskd::reconnectDue(bool force)
{
    if (pold_fd == -1 && (force || retryDue(pold_retry_at))) {
        TESKD_TRACE("poll timed out: Trying to reconnect to pold.");
        const int rc = registerPold();
        if (rc == 0) {
            TESKD_TRACE("Connect to pold completed.");
            addPollFd(pold_fd);
            restartPoldOut();
            poll_timeout = -1;
        } else {
            // Connected but the register request not queued: the connection
            // would never be asked for notices, so it is given up.
            if (pold_fd != -1)
                close(pold_fd);
            pold_fd = -1;
            poll_timeout = RECONNECT_TIMEOUT_MS;
            armRetry(pold_retry_at);
        }
        TESKD_TRACE("poll timeout - reconnect pold_fd = %d, poll_timeout = %d", pold_fd,
                    poll_timeout);
    }
    if (qornd_fd == -1 && (force || retryDue(qornd_retry_at))) {
        TESKD_TRACE("poll timed out: Trying to reconnect to qornd.");
        const int rc = registerQorn();
        if (rc == 0) {
            TESKD_TRACE("Connect to qornd completed.");
            addPollFd(qornd_fd);
            restartQorndOut();
            poll_timeout = -1;
        } else {
            poll_timeout = RECONNECT_TIMEOUT_MS;
            armRetry(qornd_retry_at);
        }
        TESKD_TRACE("poll timeout - reconnect qornd_fd = %d, poll_timeout = %d", qornd_fd,
                    poll_timeout);
    }
}

void Qornteskd::armRetry(timeval& at)
{
    at = ufra::timeOfDay();
    at.tv_sec += RECONNECT_TIMEOUT_MS / 1000;
}

bool Qornteskd::retryDue(const timeval& at) const
{
    const timeval now = ufra::timeOfDay();
    return now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_usec >= at.tv_usec);
}

void Qornteskd::addPollFd(int fd)
{
    if (poll_count >= static_cast<int>(sizeof poll_fds / sizeof poll_fds[0]))
        return;
    poll_fds[poll_count++] = pollfd{fd, POLL_BASE, 0};
}

void Qornteskd::removePollFd(int fd)
{
    for (int i = 0; i < poll_count; ++i) {
        if (poll_fds[i].fd != fd)
            continue;
        for (int j = i + 1; j < poll_count; ++j)
            poll_fds[j - 1] = poll_fds[j];
        --poll_count;
        poll_fds[poll_count] = pollfd{-1, 0, 0};
        return;
    }
}

int Qornteskd::pollFdAt(int i) const { return i < poll_count ? poll_fds[i].fd : -1; }
