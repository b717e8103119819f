// The I/O daemon's poll loop over the listening socket, the hub socket and
// the client sockets; the listening socket; the poll array.
//
// The loop never spins: with nothing for the hub it waits 1000 ms in poll;
// with messages for the hub it polls without waiting and, when nothing is
// ready, writes as if the hub socket had become writable (one message, or
// part of one, per pass). The writes never block, so after one that left
// data behind the loop waits, at most 1000 ms, for the socket to take more.

#include "Qorniod.h"

#include "Clock.h"
#include "QorndRc.h"
#include "QorniodSeams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const short POLL_FAILURE = POLLERR | POLLHUP | POLLNVAL;

} // namespace

// ---- The loop ----------------------------------------------------------------------

int Qorniod::main()
{
    if (startLoop() != 0)
        return -1;
    for (;;) {
        if (pollOnce() < 0)
            return -1;
    }
}

int Qorniod::startLoop()
{
    incomplete_msg = NmMsg(appl_name, &nm_trace);
    // A descriptor is present from 0 up: a daemon started with its standard
    // input closed may well be given descriptor 0 for a socket.
    const unsigned present = (listen_fd >= 0 ? 1u : 0u) + (qornd_fd >= 0 ? 1u : 0u);
    if (present == 0) {
        QORNIOD_TRACE("Qorniod::main: nothing to poll. exit.");
        return -1;
    }
    freePollArray();
    ppoll_fd = new pollfd[present];
    n_poll_fd = 0;
    for (int fd : {listen_fd, qornd_fd}) {
        if (fd >= 0)
            ppoll_fd[n_poll_fd++] = pollfd{fd, POLL_EVENTS, 0};
    }
    QORNIOD_TRACE("Qorniod::main: start poll on listen_fd and qornd_fd.");
    return 0;
}

int Qorniod::pollOnce()
{
    const int waiting = nm_out_queue.sizeQueue(nm_trace, qornd_appl_name);
    const int hub = pollIndexOf(qornd_fd);
    int ready;
    if (waiting > 0 && hub >= 0 && hub_write_stalled) {
        ppoll_fd[hub].events = static_cast<short>(POLL_EVENTS | POLLOUT);
        ready = poll(ppoll_fd, n_poll_fd, IDLE_POLL_MS);
        ppoll_fd[hub].events = POLL_EVENTS;
        // Tried again after the wait either way: at most one write a second
        // to a hub that takes nothing.
        hub_write_stalled = false;
    } else if (waiting > 0 && hub >= 0) {
        ready = poll(ppoll_fd, n_poll_fd, 0);
        if (ready == 0) {
            for (unsigned i = 0; i < n_poll_fd; ++i)
                ppoll_fd[i].revents = 0;
            ppoll_fd[hub].revents = POLLOUT;
            ready = 1;
        }
    } else {
        ready = poll(ppoll_fd, n_poll_fd, IDLE_POLL_MS);
    }
    if (ready < 0) {
        if (errno == EINTR)
            return 0;
        QORNIOD_TRACE("Qorniod::main: poll error. Exit.");
        return -1;
    }
    return ready > 0 ? dispatch() : 0;
}

int Qorniod::dispatch()
{
    // The count changes as entries come and go; the walk never steps back,
    // so an entry that moves down into a looked-at place waits for the next
    // pass.
    for (unsigned i = 0; i < n_poll_fd; ++i) {
        const short rev = ppoll_fd[i].revents;
        if (rev == 0)
            continue;
        const int fd = ppoll_fd[i].fd;
        int rc = 0;
        if (rev & POLL_FAILURE) {
            if (fd == listen_fd)
                rc = listenBroken(i);
            else if (fd == qornd_fd)
                rc = hubBroken(i);
            else
                rc = client_close(ppoll_fd, n_poll_fd, i);
        } else if (fd == listen_fd) {
            rc = acceptClient();
        } else if (fd == qornd_fd) {
            // The hub socket is never handed to the clients' close.
            if (rev & POLLIN)
                rc = hubInput(i);
            else if (rev & POLLPRI)
                hubUrgent();
            else if (rev & POLLOUT)
                rc = hubOutput();
        } else {
            rc = client_close(ppoll_fd, n_poll_fd, i);
        }
        if (rc < 0)
            return rc;
    }
    return 0;
}

// ---- The hub's entry ---------------------------------------------------------------

int Qorniod::hubInput(unsigned int index)
{
    QORNIOD_TRACE("Qorniod::main: Input from socket=%u", static_cast<unsigned>(qornd_fd));
    const int rc = queueEvent(incomplete_msg);
    ppoll_fd[index].revents = 0;
    if (rc == 0)
        return 0;
    if (rc == 1) {
        QORNIOD_TRACE("Qorniod::main: qornd socket fail. close and rereopen.");
        const int old_fd = qornd_fd;
        const int old_id = my_source_id;
        rmPollFdFromList(old_fd, ppoll_fd, n_poll_fd);
        close(old_fd);
        qornd_fd = -1;
        if (registerQorn() == NM_SUCCESS && qornd_fd >= 0) {
            addPollFdToList(qornd_fd, ppoll_fd, n_poll_fd);
            QORNIOD_TRACE("Qorniod::main: qornd socket reopen fd=%u", static_cast<unsigned>(qornd_fd));
            hubLinkRenewed(old_id);
            return 0;
        }
        return hubGone();
    }
    QORNIOD_TRACE("Qorniod::main: qornd socket=%u fatal error. exit.", static_cast<unsigned>(qornd_fd));
    close(qornd_fd);
    qornd_fd = -1;
    QORNIOD_TRACE("Qorniod::main: total fail. exit");
    return -1;
}

void Qorniod::hubUrgent()
{
    // Urgent data has no meaning on the hub link: read it out of the way so
    // that poll stops reporting it, and go on with the stream.
    char byte = 0;
    ssize_t r;
    do {
        r = recv(qornd_fd, &byte, 1, MSG_OOB | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    QORNIOD_TRACE("Qorniod::main: urgent data from qornd dropped.");
}

int Qorniod::hubOutput()
{
    QORNIOD_TRACE("Qorniod::main: output on socket=%u", static_cast<unsigned>(qornd_fd));
    if (nm_out_queue.sizeQueue(nm_trace, qornd_appl_name) != 0 && sendQornd() < 0) {
        QORNIOD_TRACE("Qorniod::main: fatal error after sendQornd(). exit.");
        return -1;
    }
    return 0;
}

int Qorniod::hubBroken(unsigned int index)
{
    const int old_id = my_source_id;
    closeBrokenEntry(index, qornd_fd);
    if (registerQorn() == NM_SUCCESS && qornd_fd >= 0) {
        ppoll_fd[index].fd = qornd_fd;
        hubLinkRenewed(old_id);
        return 0;
    }
    return hubGone();
}

int Qorniod::hubGone()
{
    closeEveryPolled();
    QORNIOD_TRACE("Qorniod::main: socket fatal error on qornd=%u. exit.",
                  static_cast<unsigned>(qornd_fd));
    return -1;
}

void Qorniod::closeBrokenEntry(unsigned int index, int& fd)
{
    close(fd);
    fd = -1;
    // The entry no longer names an open socket of ours.
    ppoll_fd[index].fd = -1;
    ppoll_fd[index].revents = 0;
}

void Qorniod::hubLinkRenewed(int old_source_id)
{
    // A message half read from the old link would take the new link's first
    // bytes as the rest of it.
    incomplete_msg = NmMsg(appl_name, &nm_trace);
    hub_write_stalled = false;
    restartHeadWrite();
    reRegistered(old_source_id);
}

void Qorniod::restartHeadWrite()
{
    // The head may be part-written on the old link; the hub would read the
    // rest of that frame as a header.
    NmMsg head(appl_name, &nm_trace);
    if (nm_out_queue.getQueue(head, 0, nm_trace, qornd_appl_name) != 0)
        return;
    head.restartWrite();
    nm_out_queue.modifyQueue(head, nm_trace, qornd_appl_name);
}

// ---- The listening entry -------------------------------------------------------------

int Qorniod::listenBroken(unsigned int index)
{
    closeBrokenEntry(index, listen_fd);
    if (listenClients() == NM_SUCCESS) {
        ppoll_fd[index].fd = listen_fd;
        return 0;
    }
    closeEveryPolled();
    QORNIOD_TRACE("Qorniod::main: socket fatal error on listen GUI=%u. exit.",
                  static_cast<unsigned>(listen_fd));
    return -1;
}

bool Qorniod::openListenSocket()
{
    auto open_socket = qorniodSeams().open_socket;
    listen_fd = open_socket != nullptr ? open_socket(AF_INET, SOCK_STREAM, 0)
                                       : ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd >= 0)
        return true;
    const int e = errno;
    QORNIOD_TRACE("Qorniod::listenClients: Failed open socket. errno=%d, str=%s.", e,
                  std::strerror(e));
    return false;
}

int Qorniod::listenClients()
{
    if (!openListenSocket())
        return NM_FAIL_OPEN_LISTEN_SOC;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(IO_LISTEN_PORT);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // No address reuse: a port still held by an earlier instance's
    // connections is waited for.
    unsigned failures = 0;
    while (bind(listen_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int e = errno;
        if (failures < BIND_RETRIES) {
            ufra::sleepSeconds(BIND_PAUSE_S);
            QORNIOD_TRACE("Qorniod::listenClients: Failed bind socket to local address. errno=%d, "
                          "str=%s retry=%u.",
                          e, std::strerror(e), failures);
            ++failures;
            continue;
        }
        // Ten failures on one socket: try a fresh one, at once.
        close(listen_fd);
        if (!openListenSocket())
            return NM_FAIL_OPEN_LISTEN_SOC;
        failures = 0;
    }
    listen(listen_fd, LISTEN_BACKLOG);
    QORNIOD_TRACE("Qorniod::listenClients: listen socket fd =%u. ", static_cast<unsigned>(listen_fd));
    return NM_SUCCESS;
}

// ---- The poll array ------------------------------------------------------------------

int Qorniod::pollIndexOf(int fd) const
{
    if (fd < 0)
        return -1;
    for (unsigned i = 0; i < n_poll_fd; ++i) {
        if (ppoll_fd[i].fd == fd)
            return static_cast<int>(i);
    }
    return -1;
}

void Qorniod::addPollFdToList(int fd, pollfd*& poll_fds, unsigned int& n_fds)
{
    for (unsigned i = 0; i < n_fds; ++i) {
        if (poll_fds[i].fd == fd) {
            QORNIOD_TRACE("Qorniod::addPollFdToList: fd %d already found in index %u out of %u. "
                          "return",
                          fd, i, n_fds);
            return;
        }
    }
    pollfd* grown = new pollfd[n_fds + 1];
    for (unsigned i = 0; i < n_fds; ++i)
        grown[i] = poll_fds[i];
    grown[n_fds] = pollfd{fd, POLL_EVENTS, 0};
    delete[] poll_fds;
    poll_fds = grown;
    ++n_fds;
    QORNIOD_TRACE("Qorniod::addPollFdToList: fd %d index %u added to poll. count fds=%u.", fd,
                  n_fds - 1, n_fds);
}

void Qorniod::rmPollFdFromList(int fd, pollfd*& poll_fds, unsigned int& n_fds)
{
    unsigned at = n_fds;
    for (unsigned i = 0; i < n_fds; ++i) {
        if (poll_fds[i].fd == fd) {
            at = i;
            break;
        }
    }
    if (at == n_fds)
        return;
    pollfd* shrunk = n_fds > 1 ? new pollfd[n_fds - 1] : nullptr;
    for (unsigned i = 0, j = 0; i < n_fds; ++i) {
        if (i != at)
            shrunk[j++] = poll_fds[i];
    }
    delete[] poll_fds;
    poll_fds = shrunk;
    --n_fds;
    QORNIOD_TRACE("Qorniod::rmPollFdFromList: fd %d index %u removed from poll. count fds %u.", fd,
                  at, n_fds);
}

void Qorniod::closeEveryPolled()
{
    // Nothing is closed twice: the records that named a closed descriptor
    // forget it, so the destructor cannot close a number reused meanwhile.
    const bool tables = pthread_mutex_lock(&io_clients_mutex) == 0;
    for (unsigned i = 0; i < n_poll_fd; ++i) {
        const int fd = ppoll_fd[i].fd;
        if (fd < 0)
            continue;
        close(fd);
        if (fd == listen_fd)
            listen_fd = -1;
        if (fd == qornd_fd)
            qornd_fd = -1;
        if (tables) {
            for (auto& kind : io_clients) {
                for (IoClient& c : kind.second) {
                    if (c.getSocket() == fd)
                        c.setSocket(-1);
                }
            }
        }
    }
    if (tables)
        pthread_mutex_unlock(&io_clients_mutex);
    freePollArray();
}

void Qorniod::freePollArray()
{
    delete[] ppoll_fd;
    ppoll_fd = nullptr;
    n_poll_fd = 0;
}
