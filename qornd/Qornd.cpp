// The hub object: construction and start-up, the poll loop, the poll array,
// the socket handlers, client registration and routing, the write paths of
// both kinds of socket, the hardware-server queries and the closing of
// connections. The handlers of complete messages live in QorndNmThr.cpp and
// QorndPoldThr.cpp.

#include "Qornd.h"

#include "Clock.h"
#include "FileMode.h"
#include "NmTrace.h"
#include "NoDelay.h"
#include "QorndRc.h"
#include "UfraPath.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

namespace {

const char* const HUB_TRACE_FILE = "/var/ufra/qorn/NmTrace.Qornd";
const char* const STUB_TRACE_FILE = "/var/ufra/qorn/NmTrace.QornStub";

// Requested events of every used entry of the poll array.
const short POLL_EVENTS = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
// poll reports these three whether or not they were requested. dispatchReady tests them before the
// readable and writable events of the same entry.
const short POLL_FAILURE = POLLERR | POLLHUP | POLLNVAL;
const short POLL_READABLE = POLLIN | POLLPRI;

// Calls of the two start-up connections, and the pause after each failed one.
const int START_CALLS = 5;
// The pause also follows the last failed call, so a connection that never succeeds costs five
// pauses, 25 seconds, on top of the time the calls themselves take.
const unsigned START_PAUSE_S = 5;
const int LISTEN_RETRY = 10;
const int POLD_CONNECT_ATTEMPTS = 4;

} // namespace

// ---- Construction and destruction ----------------------------------------------

Qornd::Qornd()
    : NmDaemon("QORND", ufraPath(HUB_TRACE_FILE)), qornd_state(QORND_STATE_POLD_REGISTER),
      listen_fd(-1), pold_fd(-1), p_poll_fds(new pollfd[POLL_ARRAY_SIZE]), max_fd(0),
      next_device_id(MIN_DEVICE_ID), next_client_id(1), nm_arrival_fd(-1)
{
    // Every line of the hub carries an empty application name.
    appl_name = "";
    // A descriptor is its own index in this array: slot 7 is either descriptor 7 or empty. An
    // empty slot holds -1, which poll skips, so gaps between used slots do no harm.
    for (int i = 0; i < POLL_ARRAY_SIZE; ++i)
        p_poll_fds[i] = pollfd{-1, 0, 0};
}

Qornd::~Qornd()
{
    QORND_TRACE("ndevs=%d, nclnts=%d, nm-incomplete=%d", static_cast<int>(devs.size()),
                static_cast<int>(clnts.size()), static_cast<int>(incomplete_nm_in_msg.size()));

    // Each client descriptor is closed once, however many tables name it: a
    // second close could hit a descriptor that was reused meanwhile.
    std::set<int> closed;
    // The set remembers what has been closed: insert reports true for the first sight of a number
    // only. A descriptor waiting in new_clnts_fd also has an entry in incomplete_nm_in_msg, so
    // repeats are normal here.
    auto closeOnce = [&closed](int fd) {
        if (fd >= 0 && closed.insert(fd).second)
            close(fd);
    };
    for (int fd : new_clnts_fd)
        closeOnce(fd);
    for (const auto& c : clnts)
        closeOnce(c.second.getSocket());
    // Accepted connections that have sent nothing yet are only known here.
    for (const auto& b : incomplete_nm_in_msg)
        closeOnce(b.first);
    QORND_TRACE("Close NM plugin clients sockets.");

    if (listen_fd > 0)
        close(listen_fd);
    if (pold_fd > 0)
        close(pold_fd);

    new_clnts_fd.clear();
    incomplete_nm_in_msg.clear();
    devs.clear();
    clnts.clear();
    kelms_info.clear();
    pold_out_msg_queue.clearQueue(nm_trace, appl_name);
    nm_out_queues.clear();
    p_poll_fds.reset();
    incomplete_pold_in_msg.reset();
    std::fflush(stdout);
    std::fflush(stderr);
}

// ---- Start-up ------------------------------------------------------------------

int Qornd::init()
{
    NmDaemon::init();

    // The trace file name and the trace pointer are set before installFatalSignalHandlers runs
    // below, so that a signal caught by those handlers finds both in place.
    qorndPrepareSignalTrace(nm_trace.getTraceFileName());
    qornd_nm_trace_ptr = &nm_trace;

    QORND_TRACE("Qornd initializing");

    chmodStubTrace();

    NmDaemon::ignoreChildAndPipe();

    installFatalSignalHandlers();

    // Leaves only through success or exit. The listening descriptor enters the poll array here,
    // and this happens before the hardware-server connection is tried, so a failure to listen ends
    // the process with 1 and never reaches the second loop.
    for (int call = 1;; ++call) {
        int rc = NmMsg::listenConnect(listen_fd, static_cast<int>(LISTEN_TO_N_NEW_PLUGINS),
                                      nm_trace, appl_name, LISTEN_RETRY);
        QORND_TRACE("listenConnect rc=%d, listen_fd=%d", rc, listen_fd);
        if (rc == 0) {
            addPollFdToList(listen_fd);
            break;
        }
        ufra::sleepSeconds(START_PAUSE_S);
        if (call >= START_CALLS) {
            QORND_TRACE("FATAL ERROR: Could not bind to Nm Client socket after 5 tries.  Exitting.");
            exit(1);
        }
    }

    // Same pattern as the loop above, with exit status 2 to tell the two failures apart. Once both
    // loops are done, listen_fd and pold_fd are valid, which dispatchReady needs to tell these two
    // sockets from client sockets.
    for (int call = 1;; ++call) {
        int rc = PoldMsg::clientConnect(pold_fd, appl_name, false, POLD_CONNECT_ATTEMPTS);
        QORND_TRACE("clientConnect rc=%d, pold_fd=%d", rc, pold_fd);
        if (rc == 0) {
            addPollFdToList(pold_fd);
            break;
        }
        ufra::sleepSeconds(START_PAUSE_S);
        if (call >= START_CALLS) {
            QORND_TRACE("FATAL ERROR: Could not connect to POLD  after 5 tries.  Exitting.");
            exit(2);
        }
    }

    nm_sent_msg_queue.nameQueue("nm_sent_msg_queue");
    pold_out_msg_queue.nameQueue("pold_out_msg_queue");
    pold_sent_msg_queue.nameQueue("pold_sent_msg_queue");
    return 0;
}

void Qornd::chmodStubTrace()
{
    // Only a regular file there is changed (no link followed), and nothing
    // is created; the outcome does not matter to the hub.
    (void)setModeIfRegularFile(ufraPath(STUB_TRACE_FILE), 0777);
}

void Qornd::installFatalSignalHandlers()
{
    struct sigaction act{};
    act.sa_sigaction = handler_sigTerm;
    sigemptyset(&act.sa_mask);
    // SA_RESETHAND puts the default action back as the handler is entered, and SA_NODEFER leaves
    // the signal unblocked meanwhile. A second fault of the same kind inside the handler therefore
    // ends the process instead of entering the handler again.
    act.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESETHAND;
    for (int sig : {SIGTERM, SIGABRT, SIGBUS, SIGSEGV})
        sigaction(sig, &act, nullptr);
}

int Qornd::end(int signal, int ret)
{
    (void)signal;
    (void)ret;
    return 0;
}

time_t Qornd::dTime(time_t start)
{
    const time_t now = ufra::timeOfDay().tv_sec;
    // The distance between the two times without a sign, so a clock that was set back gives no
    // negative result: start 100 and now 90 yield 10.
    return now >= start ? now - start : start - now;
}

// ---- Poll loop -------------------------------------------------------------------

int Qornd::main()
{
    NmMsg::timeStamp(ufra::timeOfDay());
    QORND_TRACE("Starting QORND.");

    // A failure here is traced but does not stop the hub; the loop starts in any case.
    int rc = checkQorndPoldState();
    if (rc != 0)
        QORND_TRACE("ERROR: checkQorndPoldState Failed, rc=%d.", rc);

    QORND_TRACE("max_fd=%d, listen_fd=%d, pold_fd=%d, poll_timeout=%d", max_fd, listen_fd, pold_fd,
                -1);
    // With -1 poll waits without limit, so the hub sleeps until a descriptor has an event or a
    // signal arrives. The loop returns only when pollOnce reports a real poll error; fatal socket
    // failures leave through exit in their handlers.
    for (;;) {
        if (pollOnce(-1) < 0)
            return -1;
    }
}

int Qornd::pollOnce(int timeout_ms)
{
    // The count is max_fd + 1 because slots are indexed by descriptor: with max_fd 7, slots 0 to 7
    // must be looked at.
    int n = poll(p_poll_fds.get(), static_cast<nfds_t>(max_fd + 1), timeout_ms);
    if (n < 0) {
        // errno is copied first, since the trace call could change it. An interrupted wait counts
        // as a round without events, returned as 0, and the caller simply polls again.
        const int e = errno;
        if (e == EINTR || e == EAGAIN)
            return 0;
        QORND_TRACE("Poll failed. Exit. errno=%d %s", e, strerror(e));
        return -1;
    }
    if (n > 0)
        dispatchReady();
    return n;
}

void Qornd::dispatchReady()
{
    // Every entry up to max_fd, which the handlers may change; the returned
    // events are read afresh before each test, since a handler that removed
    // the entry has cleared them.
    for (int i = 0; i <= max_fd; ++i) {
        const int fd = p_poll_fds[i].fd;
        if (fd < 0)
            continue;
        // Failure is tested first in each branch. When a client entry has both POLLHUP and POLLIN,
        // closeClient clears the slot, and the read test that follows then sees no events and
        // leaves the closed descriptor alone.
        if (fd == listen_fd) {
            if (p_poll_fds[i].revents & POLL_FAILURE)
                handleNmServerSocketFailure(i);
            if (p_poll_fds[i].revents & POLL_READABLE)
                handleNmServerSocketRead(i);
        } else if (fd == pold_fd) {
            if (p_poll_fds[i].revents & POLL_FAILURE)
                handlePoldSocketFailure(i);
            if (p_poll_fds[i].revents & POLL_READABLE)
                handlePoldSocketRead(i);
            if (p_poll_fds[i].revents & POLLOUT)
                handlePoldSocketWrite(i);
        } else {
            if (p_poll_fds[i].revents & POLL_FAILURE)
                handleNmClientSocketFailure(i);
            if (p_poll_fds[i].revents & POLL_READABLE)
                handleNmClientSocketRead(i);
            if (p_poll_fds[i].revents & POLLOUT)
                handleNmClientSocketWrite(i);
        }
    }
}

// ---- Poll array ------------------------------------------------------------------

bool Qornd::validPollFd(int fd)
{
    // Guards each use of a descriptor as an array index. Negative numbers are refused as well, so
    // a member already reset to -1 can be passed without touching memory before the array.
    if (fd >= 0 && fd < POLL_ARRAY_SIZE)
        return true;
    QORND_TRACE("FATAL ERROR: fd=%d > POLL_ARRAY_SIZE=%d", fd, POLL_ARRAY_SIZE);
    return false;
}

void Qornd::addPollFdToList(int new_dev_fd)
{
    if (!validPollFd(new_dev_fd))
        return;
    // revents is not touched: a free slot already has 0 there, from the constructor or from
    // removePollFdFromList. A socket accepted in the middle of a dispatch pass therefore causes no
    // handler call until the next poll.
    p_poll_fds[new_dev_fd].fd = new_dev_fd;
    p_poll_fds[new_dev_fd].events = POLL_EVENTS;
    QORND_TRACE("Adding fd=%d to poll list. events=0x%X", new_dev_fd,
                static_cast<unsigned>(POLL_EVENTS));
    if (new_dev_fd > max_fd) {
        QORND_TRACE("old max_fd=%d, new max_fd=%d", max_fd, new_dev_fd);
        max_fd = new_dev_fd;
    }
}

void Qornd::removePollFdFromList(int rm_fd)
{
    if (!validPollFd(rm_fd))
        return;
    // Clearing revents together with fd matters, because dispatchReady may still be in the middle
    // of testing this very slot.
    p_poll_fds[rm_fd] = pollfd{-1, 0, 0};
    QORND_TRACE("fd=%d removed from poll.", rm_fd);
    if (rm_fd != max_fd)
        return;
    // max_fd must stay the highest used slot, so the search goes down from the removed one: with
    // 3, 6 and 9 in use, removing 9 makes it 6. If no used slot is below, max_fd stays as it is
    // and poll skips the empty slots.
    for (int i = rm_fd - 1; i >= 0; --i) {
        if (p_poll_fds[i].fd != -1) {
            QORND_TRACE("old max_fd=%d, new max_fd=%d", rm_fd, p_poll_fds[i].fd);
            max_fd = p_poll_fds[i].fd;
            return;
        }
    }
}

void Qornd::setPollFdWrite(int fd)
{
    if (!validPollFd(fd))
        return;
    // An empty slot is refused, since events set on it would be ignored by poll and would be
    // overwritten by the next addPollFdToList.
    if (p_poll_fds[fd].fd != fd) {
        QORND_TRACE("ERROR: fd=%d is not in the poll list.", fd);
        return;
    }
    if (p_poll_fds[fd].events & POLLOUT)
        return;
    // Only the POLLOUT bit is added and the other requested events stay. On Linux the traced mask
    // goes from 0x3B to 0x3F. It should be set only while output is waiting, because a socket with
    // room in its send buffer makes poll return at once.
    p_poll_fds[fd].events = static_cast<short>(p_poll_fds[fd].events | POLLOUT);
    QORND_TRACE("POLLOUT added to fd=%d, events=0x%X.", fd,
                static_cast<unsigned>(p_poll_fds[fd].events));
}

void Qornd::clearPollFdWrite(int fd)
{
    if (!validPollFd(fd))
        return;
    if (p_poll_fds[fd].fd != fd) {
        QORND_TRACE("ERROR: fd=%d is not in the poll list.", fd);
        return;
    }
    if (!(p_poll_fds[fd].events & POLLOUT))
        return;
    p_poll_fds[fd].events = static_cast<short>(p_poll_fds[fd].events & ~POLLOUT);
    QORND_TRACE("POLLOUT removed from fd=%d, events=0x%X.", fd,
                static_cast<unsigned>(p_poll_fds[fd].events));
}

// ---- Listening socket ------------------------------------------------------------

bool Qornd::isSameKelm(int new_dev_fd)
{
    // A connection made on this machine to one of its own addresses normally has the same IPv4
    // address at both ends, so equal addresses mean a local peer. Ports are not compared. If
    // either address cannot be read the answer is false, and handleNmServerSocketRead then closes
    // the connection.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    int rc = getsockname(new_dev_fd, reinterpret_cast<sockaddr*>(&local), &len);
    if (rc != 0) {
        const int e = errno;
        QORND_TRACE("Failed getsockname() on fd=%d, rc=%d, errno=%d %s.", new_dev_fd, rc, e,
                    strerror(e));
        return false;
    }
    sockaddr_in peer{};
    len = sizeof peer;
    rc = getpeername(new_dev_fd, reinterpret_cast<sockaddr*>(&peer), &len);
    if (rc != 0) {
        const int e = errno;
        QORND_TRACE("Failed getpeername() on fd=%d, rc=%d, errno=%d %s.", new_dev_fd, rc, e,
                    strerror(e));
        return false;
    }
    return local.sin_family == AF_INET && peer.sin_family == AF_INET &&
           local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void Qornd::handleNmServerSocketRead(int poll_index)
{
    (void)poll_index;
    // Accepted sockets are non-blocking: a client that sends half a message,
    // or stops reading, must never hold up the hub's one thread.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        QORND_TRACE("ERROR: accept(listen_fd) failed, errno=%d %s.", e, strerror(e));
        return;
    }
    if (!isSameKelm(fd)) {
        QORND_TRACE("ERROR: Connection is not from the local KELM, close socket and continue.");
        close(fd);
        return;
    }
    // From here on the connection is only polled and given a read buffer. It has no client record
    // and no output queue until registerClient handles its first registration.
    QORND_TRACE("Accepted new Nm client connection, socket=%d", fd);
    // Not fatal: without the option small messages may be delayed, but the connection still works.
    if (!qorn::setNoDelay(fd))
        QORND_TRACE("TCP_NODELAY not set on socket %d. errno = %d.", fd, errno);
    addPollFdToList(fd);
    if (fd >= POLL_ARRAY_SIZE) {
        // The poll array cannot hold it, so nothing would ever read it.
        close(fd);
        return;
    }
    // A new connection starts with a fresh buffer, never with bytes of an
    // earlier connection that had the same number.
    incomplete_nm_in_msg.insert_or_assign(fd, NmMsg(appl_name, &nm_trace));
}

void Qornd::handleNmServerSocketFailure(int poll_index)
{
    QORND_TRACE("ERROR: NM Server Socket failure socket=%d, revents=0x%X.", listen_fd,
                static_cast<unsigned>(p_poll_fds[poll_index].revents));
    // poll_index rather than listen_fd names the slot to remove, since listen_fd is already -1 by
    // then. The same holds for the hardware-server handlers, where closePold resets pold_fd first.
    close(listen_fd);
    listen_fd = -1;
    removePollFdFromList(poll_index);
    QORND_TRACE("FATAL ERROR: NM Server Socket closed, exitting to restart. exit(2).");
    exit(2);
}

// ---- Hardware-server socket ------------------------------------------------------

void Qornd::handlePoldSocketFailure(int poll_index)
{
    QORND_TRACE("ERROR: POLD socket failure socket=%d, revents=0x%X.", pold_fd,
                static_cast<unsigned>(p_poll_fds[poll_index].revents));
    closePold();
    removePollFdFromList(poll_index);
    incomplete_pold_in_msg.reset();
    QORND_TRACE("FATAL ERROR: POLD socket closed, exitting to restart. exit(3).");
    exit(3);
}

void Qornd::handlePoldSocketRead(int poll_index)
{
    try {
        // The message object outlives the visit. While readMsg returns false it stays in
        // incomplete_pold_in_msg and the next readable event continues it; once processed it is
        // dropped, so the next visit starts with a new one.
        if (!incomplete_pold_in_msg) {
            QORND_TRACE("Reading new packet.");
            incomplete_pold_in_msg.reset(new PoldMsg());
        }
        if (!incomplete_pold_in_msg->readMsg(pold_fd))
            return;
        incomplete_pold_in_msg->msgReceived();
        incomplete_pold_in_msg->dumpPacket("Qornd::main:pold_read");
        processPoldMessage(*incomplete_pold_in_msg);
        incomplete_pold_in_msg.reset();
    } catch (int e) {
        // No data yet or an interrupted call is no failure: the partly read message is kept and
        // the hub goes back to polling. Any other number ends the process, as nothing here opens
        // the connection again.
        if (e == EAGAIN || e == EINTR)
            return;
        QORND_TRACE("ERROR: Received exception=%d %s on pold_fd=%d.", e, strerror(e), pold_fd);
        closePold();
        removePollFdFromList(poll_index);
        incomplete_pold_in_msg.reset();
        QORND_TRACE("FATAL ERROR: POLD socket closed, exitting to restart. exit(4).");
        exit(4);
    }
}

void Qornd::handlePoldSocketWrite(int poll_index)
{
    const int fd = p_poll_fds[poll_index].fd;
    // A write that ends part-way ends the visit: the socket is full, and the
    // next writable report goes on from there. The queue size tells a
    // partial write (the head stays) from a finished or dropped one.
    int size = pold_out_msg_queue.sizeQueue(nm_trace, appl_name);
    // Sends until the queue is empty or stops shrinking. With three messages queued, a finished
    // first one leaves 2 and the loop goes on; a partial second one leaves the size at 2, so the
    // loop breaks and POLLOUT stays requested.
    while (size > 0) {
        int rc = sendPold();
        if (rc < 0) {
            QORND_TRACE("FATAL ERROR: Write to POLD socket failed, socket=%d, rc=%d", pold_fd, rc);
            closePold();
            removePollFdFromList(poll_index);
            exit(6);
        }
        int left = pold_out_msg_queue.sizeQueue(nm_trace, appl_name);
        if (left >= size)
            break;
        size = left;
    }
    // Once nothing is waiting, POLLOUT has to go: an idle socket is nearly always writable, and
    // poll would return without pause.
    if (size == 0)
        clearPollFdWrite(fd);
}

// ---- Client sockets --------------------------------------------------------------

void Qornd::handleNmClientSocketFailure(int poll_index)
{
    const int fd = p_poll_fds[poll_index].fd;
    QORND_TRACE("ERROR: Client socket failure socket=%d, revents=0x%X.", fd,
                static_cast<unsigned>(p_poll_fds[poll_index].revents));
    closeClient(fd);
}

void Qornd::handleNmClientSocketRead(int poll_index)
{
    const int fd = p_poll_fds[poll_index].fd;
    // A nonzero result covers a closed peer, a read error and a missing read buffer. A partial
    // message and a dropped one both give 0, so they leave the connection open.
    int rc = queueEvent(fd);
    QORND_TRACE("Read from client socket=%d, rc=%d, revents=0x%X.", fd, rc,
                static_cast<unsigned>(p_poll_fds[poll_index].revents));
    if (rc != 0) {
        QORND_TRACE("ERROR: Read from client socket failed, socket=%d, rc=%d", fd, rc);
        closeClient(fd);
    }
}

void Qornd::handleNmClientSocketWrite(int poll_index)
{
    const int fd = p_poll_fds[poll_index].fd;
    // Queues are keyed by descriptor. A descriptor without one has nothing to send, so the write
    // request is withdrawn, or poll would report the socket again and again.
    auto it = nm_out_queues.find(fd);
    if (it == nm_out_queues.end()) {
        QORND_TRACE("ERROR: Could not find output queue for poll_index=%d, fd=%d", poll_index, fd);
        clearPollFdWrite(fd);
        return;
    }
    NmQueue& queue = it->second;
    int size = queue.sizeQueue(nm_trace, appl_name);
    while (size > 0) {
        int rc = sendClient(fd, queue);
        if (rc < 0) {
            QORND_TRACE("ERROR: Write to client socket failed, socket=%d, rc=%d", fd, rc);
            // closeClient erases the queue that the reference above names, so nothing may use it
            // afterwards and the handler has to return at once.
            closeClient(fd);
            return;
        }
        // The head stayed: the socket took only part of it (or the queue
        // could not be read). Wait for the next writable report.
        int left = queue.sizeQueue(nm_trace, appl_name);
        if (left >= size)
            return;
        size = left;
    }
    clearPollFdWrite(fd);
}

// ---- Registration and routing ----------------------------------------------------

bool Qornd::hasClientRecord(int fd) const
{
    // clnts is keyed by client id, so finding a socket takes a walk over the records.
    for (const auto& c : clnts) {
        if (c.second.matchBySocket(fd))
            return true;
    }
    return false;
}

int Qornd::queueEvent(int fd)
{
    // The buffer was made when the connection was accepted and is kept until closeClient. It
    // collects a message over as many visits as needed, and each call here passes on at most one
    // complete message.
    auto it = incomplete_nm_in_msg.find(fd);
    if (it == incomplete_nm_in_msg.end()) {
        QORND_TRACE("ERROR: incomplete msg not found for fd=%d, rc=%d", fd, -1);
        return -1;
    }
    NmMsg& msg = it->second;

    try {
        QORND_TRACE("In try read block");
        if (!msg.readMsg(fd)) {
            QORND_TRACE("Read a partial message from client fd=%d", fd);
            // Only connections that have not registered wait in the pending
            // list; a registered client's message in pieces is no sign of a
            // connection that never registered.
            if (!hasClientRecord(fd) &&
                std::find(new_clnts_fd.begin(), new_clnts_fd.end(), fd) == new_clnts_fd.end())
                new_clnts_fd.push_back(fd);
            return 0;
        }
    } catch (int e) {
        if (e == -1)
            QORND_TRACE("Client socket has closed fd=%d exception=%d rc=%d.", fd, e, -1);
        else
            QORND_TRACE("Read failed on client socket fd=%d errno=%d rc=%d.", fd, e, -1);
        return -1;
    }

    const eNmMsgSubCommand scmd = msg.getSubCommand();
    QORND_TRACE("Read a complete message fd=%d sub-cmd=%d.", fd, static_cast<int>(scmd));
    // Either subcommand makes a client out of the connection. registerClient runs before
    // processNmMessage, so the message is handled with a record and an output queue already in
    // place, and with its source id set to the new number if one was given.
    if (scmd == REGISTER || scmd == QUERY_RPM) {
        registerClient(fd, msg);
    } else if (!hasClientRecord(fd)) {
        // Only a registration may come from a connection the hub does not
        // know yet.
        QORND_TRACE("ERROR: Message from unregistered socket fd=%d dropped, cmd=%d, sub-cmd=%d.",
                    fd, static_cast<int>(msg.getCommand()), static_cast<int>(scmd));
        return 0;
    }

    // Publishes the descriptor the message came from while processNmMessage runs, for
    // arrivalClient to look up. The destructor resets it on each way out, exceptions included. It
    // resets to -1 and not to an earlier value, so scopes must not be nested.
    struct ArrivalScope {
        int& slot;
        ArrivalScope(int& s, int fd_value) : slot(s) { slot = fd_value; }
        ~ArrivalScope() { slot = -1; }
    } arrival(nm_arrival_fd, fd);
    processNmMessage(msg);
    return 0;
}

void Qornd::registerClient(int fd, NmMsg& msg)
{
    const int claimed_id = msg.getSourceId();
    const eNmMsgPlugInType claimed_type = msg.getClientType();
    QORND_TRACE("Got REGISTER request from client fd=%d, client-id=%d client-type=%d", fd,
                claimed_id, static_cast<int>(claimed_type));

    auto rec = clnts.end();
    // 0 and -1 stand for a client that has no id yet and are not looked up. An id that is looked
    // up but not found leaves rec at the end, which leads to a new record below.
    if (claimed_id != 0 && claimed_id != -1)
        rec = clnts.find(claimed_id);

    // The id alone is not enough, the type has to match too. If client 7 comes back on descriptor
    // 12 with its old type, record 7 is pointed at 12. When the old descriptor is closed later,
    // removeClient no longer finds a record for it, so client 7 stays.
    if (rec != clnts.end() && rec->second.getClientType() == claimed_type) {
        rec->second.reconnectClient(fd);
        QORND_TRACE("Got REGISTER reconnect from client fd=%d,  client-id=%d client-type=%d", fd,
                    claimed_id, static_cast<int>(claimed_type));
        // The devices are picked by the plug-in type that serves them, not by the client id stored
        // in them, and are then handed this client's id.
        for (auto& d : devs) {
            if (rec->second.isOwnedDevice(d.second.getDeviceType(), appl_name))
                d.second.deviceUp(claimed_id);
        }
        // The client is reached on its new connection; that connection gets
        // a queue of its own unless it has one already.
        addOutQueue(fd, claimed_id);
    } else {
        // Ids count up from 1 and are not given out twice. Clients and devices share one number
        // range, split at MIN_DEVICE_ID, which getClientSock relies on. If that limit were 1000,
        // handing out 999 would raise the counter to 1000 and exit, so 998 would be the last
        // usable id.
        const int id = next_client_id;
        ++next_client_id;
        if (next_client_id >= MIN_DEVICE_ID) {
            QORND_TRACE("FATAL ERROR: next_client_id=%d  overflowed into MIN_DEVICE_ID=%d, exit(20)",
                        next_client_id, MIN_DEVICE_ID);
            exit(20);
        }
        // The new id is written into the message itself, so that processNmMessage sees the sender
        // under its assigned number and not the one it claimed.
        msg.setSourceId(id);
        clnts.emplace(id, NmClient(fd, id));
        addOutQueue(fd, id);
        QORND_TRACE("Add new client-id=%d, fd=%d", id, fd);
    }
    erasePending(fd, true);
}

void Qornd::addOutQueue(int fd, int client_id)
{
    // The pieces are built in place, so no NmQueue is copied or moved. If the descriptor already
    // has a queue, emplace changes nothing: its waiting messages and its name stay.
    auto res = nm_out_queues.emplace(std::piecewise_construct, std::forward_as_tuple(fd),
                                     std::forward_as_tuple());
    if (res.second)
        res.first->second.nameQueue("nm_out client-id=" + std::to_string(client_id) +
                                    " fd=" + std::to_string(fd));
}

void Qornd::erasePending(int fd, bool registering)
{
    // A connection whose first message arrived in one piece was never put in the list, so finding
    // nothing is normal. The flag only chooses the trace text.
    auto it = std::find(new_clnts_fd.begin(), new_clnts_fd.end(), fd);
    if (it == new_clnts_fd.end())
        return;
    new_clnts_fd.erase(it);
    if (registering)
        QORND_TRACE("Remove fd=%d from new_clnts_fd.", fd);
    else
        QORND_TRACE("Found fd=%d in new_clients, erase it.", fd);
}

int Qornd::getClientSock(NmMsg& msg)
{
    const eNmMsgCommand cmd = msg.getCommand();
    QORND_TRACE("cmd=%d", static_cast<int>(cmd));

    int id;
    // Requests and notices go to their destination, while a reply goes back to the requester,
    // whose id it still carries as source. A reply to a request of client 7 thus has source 7 and
    // yields the socket of client 7.
    switch (cmd) {
    case APPL_QUERY:
    case NM_ASYNC:
    case DEV_ASYNC:
        id = msg.getDestination();
        QORND_TRACE("Message is an Application Query or Async, dest=%d", id);
        break;
    case NM_REPLY:
    case APPL_REPLY:
    case COM_REPLY:
    case DEV_REPLY:
        id = msg.getSourceId();
        QORND_TRACE("Message is a Reply, dest=%d", id);
        break;
    default:
        QORND_TRACE("ERROR: Unknown message type, dest=%d", -1);
        return -1;
    }

    // 0 addresses the hub itself and negative numbers are no id, so neither has a socket.
    if (id < 1)
        return -1;

    if (id < MIN_DEVICE_ID) {
        auto c = clnts.find(id);
        if (c == clnts.end()) {
            QORND_TRACE("ERROR: Could not find client-id=%d.", id);
            return -1;
        }
        QORND_TRACE("Found client-id=%d, socket=%d", id, c->second.getSocket());
        return c->second.getSocket();
    }

    // A device has no socket of its own. Its record names the client that serves it, and that
    // client's record gives the socket, so two lookups have to succeed; a device whose client has
    // gone yields -1.
    auto d = devs.find(id);
    if (d == devs.end()) {
        QORND_TRACE("ERROR: Could not find device-id=%d.", id);
        return -1;
    }
    const int owner = d->second.getClientId();
    auto c = clnts.find(owner);
    if (c == clnts.end()) {
        QORND_TRACE("ERROR: Could not find client-id=%d, needed for device-id=%d.", owner, id);
        return -1;
    }
    QORND_TRACE("Found device-id=%d, client-id=%d, socket=%d", id, owner, c->second.getSocket());
    return c->second.getSocket();
}

const NmClient* Qornd::arrivalClient() const
{
    // Outside processNmMessage there is no arrival and the result is null. Several records may
    // share one socket, in which case the last one in the table's order is returned. The pointer
    // leads into clnts and is valid only until that record is erased.
    if (nm_arrival_fd < 0)
        return nullptr;
    const NmClient* found = nullptr;
    for (const auto& c : clnts) {
        if (c.second.matchBySocket(nm_arrival_fd))
            found = &c.second;
    }
    return found;
}

// ---- Writing to clients ----------------------------------------------------------

int Qornd::sendClient(int fd, NmQueue& queue)
{
    // The result is 1 for a message written whole, 0 for an empty queue, a partial write or a
    // dropped message, and negative when a queue operation failed. handleNmClientSocketWrite
    // closes the connection only on a negative result and judges progress by the queue size.
    if (queue.sizeQueue(nm_trace, appl_name) == 0) {
        QORND_TRACE("sendClient called with an empty out queue.");
        return 0;
    }
    NmMsg msg;
    int rc = queue.getQueue(msg, 0, nm_trace, appl_name);
    if (rc != 0)
        return rc;

    msg.dumpPacket("sendClient");

    const eNmMsgCommand cmd = msg.getCommand();
    bool complete = false;
    try {
        if (!msg.writeMsg(fd)) {
            QORND_TRACE("writeMsg complete=false.");
            // msg is a local object that knows how much has been written. It has to go back into
            // the queue, or the next visit would send the message again from its beginning.
            rc = queue.modifyQueue(msg, nm_trace, appl_name);
            if (rc < 0) {
                QORND_TRACE("ERROR: nm_out_queue.modifyQueue failed, rc=%d", rc);
                return rc;
            }
            return 0;
        }
        complete = true;
        QORND_TRACE("writeMsg complete=true");
        // Notices are never answered, so they never enter the sent queue.
        if (msg.expectReply() && cmd != NM_ASYNC && cmd != DEV_ASYNC) {
            QORND_TRACE("Reply expected, move to sent queue.");
            // The message is already on its way, so a failure here is only traced and the message
            // still leaves the output queue. Its reply may then find no request.
            rc = addSentMsg(msg);
            if (rc < 0)
                QORND_TRACE("ERROR: nm_sent_msg_queue.addQueue failed, rc=%d", rc);
        }
    } catch (int e) {
        QORND_TRACE("ERROR: Caught exception, drop packet, socket=%d, seq=%d exception=%d %s", fd,
                    msg.getSequence(), e, strerror(e));
    }

    // Reached after a whole write and after an exception alike. A message that cannot be written
    // is dropped rather than tried again, so it cannot block the ones behind it.
    rc = queue.rmQueue(msg, nm_trace, appl_name);
    if (rc < 0) {
        QORND_TRACE("ERROR: nm_out_queue.rmQueue failed, rc=%d", rc);
        return rc;
    }
    QORND_TRACE("Sent packet removed from nm_out_queue, socket=%d, new size=%d", fd,
                queue.sizeQueue(nm_trace, appl_name));
    return complete ? 1 : 0;
}

// ---- The client sent queue -------------------------------------------------------

int Qornd::addSentMsg(NmMsg& msg)
{
    // Requests awaiting a reply are kept twice: the messages in nm_sent_msg_queue, and their
    // identifying fields with the time of adding in nm_sent_entries. The second list is what
    // expiry, purging and findSentRequest walk, so additions and removals have to go through these
    // helpers to keep both in step.
    pruneSentMsgs();
    int rc = nm_sent_msg_queue.addQueue(msg, nm_trace, appl_name);
    if (rc != 1) {
        nm_sent_entries.push_back(SentEntry{msg.getCommand(), msg.getSubCommand(),
                                            msg.getSequence(), msg.getSourceId(),
                                            msg.getDestination(), ufra::timeOfDay().tv_sec});
    }
    return rc;
}

bool Qornd::findSentMsg(NmMsg& found, int seq)
{
    // Pruning first means that a reply arriving after the expiry finds no request. The search goes
    // by sequence alone, which may also match another client's request; findSentRequest is the
    // stricter lookup.
    pruneSentMsgs();
    return nm_sent_msg_queue.findQueueBySeq(found, seq, nm_trace, appl_name);
}

bool Qornd::findSentRequest(NmMsg& found, const NmMsg& reply)
{
    // Every client numbers its own requests, so a sequence alone may belong
    // to several requesters. A reply keeps its request's source id and
    // destination: the requester must match, and among that requester's
    // entries of the sequence (a request and its forwarded copies) one to the
    // reply's destination goes first. An answer to a request made to the hub
    // itself (destination 0) takes the newest, its latest forwarded copy.
    pruneSentMsgs();
    const SentEntry* pick = nullptr;
    // Runs from newest to oldest. Say requester 5 has sequence 9 sent to 0, then 12, then 14. A
    // reply with destination 12 picks the entry for 12, one with destination 0 picks 14, and one
    // with destination 20 matches none and falls back to the newest, 14.
    for (auto it = nm_sent_entries.rbegin(); it != nm_sent_entries.rend(); ++it) {
        if (it->sequence != reply.getSequence() || it->source_id != reply.getSourceId())
            continue;
        if (reply.getDestination() == 0 || it->destination == reply.getDestination()) {
            pick = &*it;
            break;
        }
        if (pick == nullptr)
            pick = &*it;
    }
    if (pick == nullptr)
        return false;
    // The caller gets a message rebuilt from the five identifying fields, not the stored message
    // with its contents.
    found = sentKey(*pick);
    return true;
}

int Qornd::removeSentMsg(NmMsg& msg)
{
    int rc = nm_sent_msg_queue.rmQueue(msg, nm_trace, appl_name);
    if (rc == 0) {
        // The entry is erased only after the queue reported success, and all five fields must
        // agree, since forwarded copies of one request may differ in nothing but the destination.
        // At most one entry goes per call.
        for (auto it = nm_sent_entries.begin(); it != nm_sent_entries.end(); ++it) {
            if (it->command == msg.getCommand() && it->sub_command == msg.getSubCommand() &&
                it->sequence == msg.getSequence() && it->source_id == msg.getSourceId() &&
                it->destination == msg.getDestination()) {
                nm_sent_entries.erase(it);
                break;
            }
        }
    }
    return rc;
}

NmMsg Qornd::sentKey(const SentEntry& e)
{
    // Builds a key by writing a header image and decoding it. The five fields sit in 4-byte steps,
    // least significant byte first, so sequence 258 becomes 02 01 00 00 from offset 8. The offsets
    // must agree with what decodeHeader reads; the rest of the header stays zero.
    unsigned char image[NmMsg::HEADER_BYTES] = {};
    wire::putI32le(image + 0, e.command);
    wire::putI32le(image + 4, e.sub_command);
    wire::putI32le(image + 8, e.sequence);
    wire::putI32le(image + 12, e.source_id);
    wire::putI32le(image + 16, e.destination);
    NmMsg key;
    key.decodeHeader(image);
    return key;
}

int Qornd::dropSentEntry(std::deque<SentEntry>::iterator it)
{
    // Takes only the message out of the queue. The caller erases the list entry itself, because
    // both callers are walking the list and need to control the iterator.
    NmMsg key = sentKey(*it);
    return nm_sent_msg_queue.rmQueue(key, nm_trace, appl_name);
}

void Qornd::pruneSentMsgs()
{
    // Entries stand in the order they were added, so the expired ones are at
    // the front. A clock set back far enough counts as expiry as well.
    const time_t now = ufra::timeOfDay().tv_sec;
    while (!nm_sent_entries.empty()) {
        auto it = nm_sent_entries.begin();
        const time_t age = now - it->added;
        // With an expiry of 60 seconds, ages from -59 to 59 would be kept. The first entry that is
        // kept ends the loop, as those behind it were added later.
        if (age < NM_SENT_MSG_EXPIRY_S && age > -NM_SENT_MSG_EXPIRY_S)
            break;
        QORND_TRACE("Sent queue entry expired: seq=%d, src=%d, dest=%d, age=%ld s.", it->sequence,
                    it->source_id, it->destination, static_cast<long>(age));
        dropSentEntry(it);
        nm_sent_entries.erase(it);
    }
}

void Qornd::purgeSentMsgs(int client_id)
{
    for (auto it = nm_sent_entries.begin(); it != nm_sent_entries.end();) {
        // Covers requests the client made and requests sent to it. Its record is already gone when
        // removeClient calls this, so a reply could no longer be routed to it, and a request to it
        // will not be answered.
        if (it->source_id == client_id || it->destination == client_id) {
            QORND_TRACE("Sent queue entry of client-id=%d removed: seq=%d, src=%d, dest=%d.",
                        client_id, it->sequence, it->source_id, it->destination);
            dropSentEntry(it);
            it = nm_sent_entries.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- Writing to the hardware server ----------------------------------------------

int Qornd::sendPold()
{
    if (pold_out_msg_queue.sizeQueue(nm_trace, appl_name) == 0) {
        QORND_TRACE("sendPold called with an empty out queue.");
        return 0;
    }
    PoldMsg msg;
    int rc = pold_out_msg_queue.getQueue(msg, 0, nm_trace, appl_name);
    // A positive result means no message was fetched, but it is not treated as fatal. The queue
    // keeps its size, so handlePoldSocketWrite stops and waits for the next event.
    if (rc > 0)
        return 0;
    if (rc < 0)
        return -1;

    QORND_TRACE("Sending a message to POLD.");
    msg.dumpPacket(appl_name, nm_trace);

    try {
        if (!msg.writeMsg(pold_fd)) {
            QORND_TRACE("writeMsg complete=false.");
            rc = pold_out_msg_queue.modifyQueue(msg, nm_trace, appl_name);
            if (rc < 0) {
                QORND_TRACE("ERROR: pold_out_msg_queue.modifyQueue failed, rc=%d", rc);
                return -1;
            }
            return 0;
        }
    } catch (int e) {
        QORND_TRACE("ERROR: Caught exception, drop packet, socket=%d, seq=%d, device-id=%d, "
                    "exception=%d %s",
                    pold_fd, msg.getCorrelatorSeq(), msg.getCorrelatorDevId(), e, strerror(e));
        // The message is dropped and 0 returned, so the write handler sees a shorter queue and
        // goes on with the next message. Only a failed queue operation is reported as -1, which
        // ends the process there.
        rc = pold_out_msg_queue.rmQueue(msg, nm_trace, appl_name);
        if (rc < 0) {
            QORND_TRACE("ERROR: pold_out_msg_queue.rmQueue failed, rc=%d", rc);
            return -1;
        }
        return 0;
    }

    QORND_TRACE("writeMsg complete=true.");
    msg.msgSent();
    msg.dumpPacket("sendPold-write");
    // A failure to record the sent message is remembered while the message is still taken off the
    // output queue, because it has been written and must not go out twice. The -1 is returned
    // after that.
    int result = 0;
    rc = pold_sent_msg_queue.addQueue(msg, nm_trace, appl_name);
    if (rc < 0) {
        QORND_TRACE("ERROR: pold_sent_msg_queue.addQueue failed, rc=%d", rc);
        result = -1;
    }
    rc = pold_out_msg_queue.rmQueue(msg, nm_trace, appl_name);
    if (rc < 0) {
        QORND_TRACE("ERROR: pold_out_msg_queue.rmQueue failed, rc=%d", rc);
        return -1;
    }
    return result;
}

int Qornd::poldQueryHwDevices()
{
    if (pold_fd < 1) {
        QORND_TRACE("ERROR: The socket to POLD is not open. pold_fd=%d", pold_fd);
        return 0;
    }
    // One message object serves all three queries and is cleared in between, so that nothing of
    // the previous query is carried over. Only the result of the last query is returned; the first
    // two show up in the trace alone.
    PoldMsg msg;
    msg.msgQueryCecs();
    msg.dumpPacket("poldQueryHwDevices:Cecs");
    int rc = enqueuePoldOut(msg);
    QORND_TRACE("enqueuePoldOut msgQueryCecs rc=%d", rc);

    msg.clear();
    msg.msgQueryBpcs();
    msg.dumpPacket("poldQueryHwDevices:Bpcs");
    rc = enqueuePoldOut(msg);
    QORND_TRACE("enqueuePoldOut msgQueryBpcs rc=%d", rc);

    msg.clear();
    msg.msgQueryIbSws();
    msg.dumpPacket("poldQueryHwDevices:IbSws");
    rc = enqueuePoldOut(msg);
    QORND_TRACE("enqueuePoldOut msgQueryIbSws rc=%d", rc);
    return rc;
}

int Qornd::poldQueryKelms()
{
    if (pold_fd < 1) {
        QORND_TRACE("ERROR: The socket to POLD is not open. pold_fd=%d", pold_fd);
        return 0;
    }
    PoldMsg msg;
    msg.msgQueryKelms();
    msg.dumpPacket("poldQueryKelms:Kelms");
    int rc = enqueuePoldOut(msg);
    QORND_TRACE("enqueuePoldOut msgQueryKelms rc=%d", rc);
    return rc;
}

// ---- Closing ---------------------------------------------------------------------

void Qornd::closeClient(int fd)
{
    // A descriptor in the pending list has no client record yet, so only the list is changed. A
    // connection that closes before sending anything is in neither place; removeClient then finds
    // nothing and merely traces that.
    if (std::find(new_clnts_fd.begin(), new_clnts_fd.end(), fd) != new_clnts_fd.end()) {
        erasePending(fd, false);
    } else {
        removeClient(fd, appl_name);
        QORND_TRACE("Found fd=%d in the established clients, erase it.", fd);
    }

    if (incomplete_nm_in_msg.erase(fd) == 0)
        QORND_TRACE("ERROR: Could not find the incoming message buffer for fd=%d.", fd);

    // What was queued for this connection is for it alone: a later
    // connection with the same number must never receive it.
    auto q = nm_out_queues.find(fd);
    if (q != nm_out_queues.end()) {
        QORND_TRACE("Out queue of fd=%d discarded with %d messages.", fd,
                    q->second.sizeQueue(nm_trace, appl_name));
        nm_out_queues.erase(q);
    }

    // The descriptor is closed only after the tables keyed by it have been emptied. The system may
    // give the same number to the next accepted connection, which must not meet leftovers of this
    // one.
    close(fd);

    // The range is tested before the slot is read, as the number is used as an index here.
    if (fd >= 0 && fd < POLL_ARRAY_SIZE && p_poll_fds[fd].fd == -1)
        QORND_TRACE("ERROR: fd=%d was not found in the poll list.", fd);
    else
        removePollFdFromList(fd);
}

void Qornd::removeClient(int fd, const std::string& application_name)
{
    (void)application_name;
    // Every record that points at the socket goes: a record left behind
    // would keep a dead descriptor that a later connection may reuse.
    bool found = false;
    for (auto it = clnts.begin(); it != clnts.end();) {
        if (it->second.matchBySocket(fd)) {
            // The id is copied before erase destroys the record, because purgeSentMsgs still needs
            // it.
            const int id = it->first;
            QORND_TRACE("client-id=%d, socket=%d removed", id, fd);
            it = clnts.erase(it);
            purgeSentMsgs(id);
            found = true;
        } else {
            ++it;
        }
    }
    if (!found)
        QORND_TRACE("ERROR: Client socket %d not found.", fd);
}

void Qornd::closePold()
{
    // Leaves the poll array alone: callers have to remove the slot themselves, by an index they
    // saved, because pold_fd no longer names it. The state goes back to the one the constructor
    // sets.
    close(pold_fd);
    pold_fd = -1;
    qornd_state = QORND_STATE_POLD_REGISTER;
}
