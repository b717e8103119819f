// Start-up of the sockets and the main loop: one poll over the event pipe,
// the hardware-server link, the listening socket on 9318 and every client
// socket; accepting, the peer check, reading records, dispatch.
//
// Each client has a receive buffer: every complete 2768 bytes is one record,
// however the bytes arrive, and a connection ends only at the end of its
// stream or on a read error (an incomplete rest is then dropped). At most
// MAX_CLIENTS clients are held; a cycle serves at most CLIENTS_PER_CYCLE of
// the readable ones, the next cycle going on after the last one served.

#include "QuilldLoop.h"

#include "Clock.h"
#include "DebugLog.h"
#include "Quilld.h"
#include "QuilldMain.h"
#include "QuilldSeams.h"
#include "RecordDump.h"
#include "TraceFileName.h"
#include "UfraPath.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

using quilld::DebugLine;
using quilld::debugLine;
using quilld::errnoText;

int listenfd = -1;

namespace {

const unsigned START_WAIT_S = 20;
const int BIND_ATTEMPTS = 11;
const unsigned BIND_PAUSE_S = 30;
const int LISTEN_BACKLOG = 50;
const int CLIENT_RCVBUF = 0x80000;
const std::size_t MAX_CLIENTS = 256;
const std::size_t CLIENTS_PER_CYCLE = 32;
// Connections taken in one cycle at most. A burst of clients beyond the
// backlog of 50 would otherwise overflow it while the cycle serves the
// others, and the kernel drops connections (and what their clients wrote).
const int ACCEPTS_PER_CYCLE = 32;
// What one read of one client may take in a cycle.
const std::size_t READ_CHUNK = 16 * TRACE_REC_SIZE;
// Accepting pauses this long (real time) when the process or the system is
// out of descriptors, so the loop serves the others meanwhile.
const std::chrono::milliseconds ACCEPT_PAUSE(100);
const int FIRST_PASS_WAIT_MS = 10000;
// The first-pass wait looks at the posted signals this often.
const int FIRST_PASS_SLICE_MS = 50;

struct Client {
    int fd = -1;
    // The start of a record whose rest has not arrived (< TRACE_REC_SIZE).
    std::vector<uint8_t> pending;
};

class MainLoop {
public:
    explicit MainLoop(Quilld& d) : q(d), rbuf(READ_CHUNK) {}

    [[noreturn]] void run();
    void closeClients();

private:
    enum class Kind { Event, Link, Listen, Client };

    void buildPollSet();
    // Takes one waiting connection: false when none was waiting or the
    // accept failed.
    bool acceptOne(std::vector<int>& active);
    void serve(int fd);
    void dispatchBytes(const uint8_t* bytes);
    void dropClient(std::size_t index, bool shut_read);
    std::size_t indexOf(int fd) const;
    void drainEvents();
    int maxFd() const;

    Quilld& q;
    std::vector<Client> clients;
    std::vector<pollfd> pfds;
    std::vector<Kind> kinds;
    std::vector<uint8_t> rbuf;
    std::size_t next_start = 0;
    std::chrono::steady_clock::time_point accept_paused_until{};
};

MainLoop* the_loop = nullptr;

void closeLoopClients()
{
    if (the_loop != nullptr)
        the_loop->closeClients();
}

bool setNonBlocking(int fd, bool report)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        if (report)
            DebugLine() << "ERROR. fcntl get failure - errno = " << errnoText(errno);
        return false;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        if (report)
            DebugLine() << "ERROR. fcntl set failure - errno = " << errnoText(errno);
        return false;
    }
    return true;
}

const char* clientCmdText(uint32_t cmd)
{
    if (cmd == SET_FILENAME)
        return " cmd is SET_FILENAME";
    if (cmd == TRACE_RECORD)
        return " cmd is TRACE_RECORD";
    return " cmd is UNKNOWN";
}

} // namespace

bool isConnectionAllowed(int sock)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    int rc = getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len);
    if (rc != 0) {
        const int err = errno;
        DebugLine() << "ERROR. getsockname() returned rc = " << rc << " , errno = " << err << " "
                    << std::strerror(err);
        return false;
    }
    sockaddr_in peer{};
    len = sizeof peer;
    rc = getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len);
    if (rc != 0) {
        DebugLine() << "ERROR. getpeername() returned rc = " << rc << " , errno = " << errno;
        return false;
    }
    return local.sin_family == AF_INET && peer.sin_family == AF_INET &&
           local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void dispatchRecord(const trace_rec_t& record, RecordSource from)
{
    Quilld* q = Quilld::instance();
    const bool debug = srvTraceDebug >= 2;
    switch (routeRecord(record.remote_cmd, from)) {
    case RecordRoute::FileName: {
        const std::string name = newTraceFileName(record.errlogrec);
        if (debug)
            debugLine("inside SET_FILENAME - tracefn " + name);
        const std::string resolved = ufraPath(name);
        if (traceFileNameAllowed(resolved))
            q->setTraceFileName(resolved);
        else
            debugLine("ERROR. trace file name refused: " + name + " (the trace file stays " +
                      q->getTraceFileName() + ")");
        break;
    }
    case RecordRoute::SendQueue: {
        trace_rec_t copy = record;
        if (record.remote_cmd == SEND_FILE) {
            if (debug)
                debugLine("mesg.remote_cmd == SEND_FILE ");
        } else {
            printMesg(record);
        }
        q->putOnQueue(&copy);
        break;
    }
    case RecordRoute::TraceQueue:
        if (debug)
            debugLine("Quilld:: got a trace entry - before pushing onto event q");
        q->putOnTraceQueue(record);
        if (debug)
            debugLine("trace has been sent to trace_write_thr ");
        break;
    case RecordRoute::ReceiverQueue:
        if (debug)
            debugLine(" log entry coming from hardware server - LINUX ");
        q->putOnReceiverQueue(record);
        if (debug)
            debugLine("Quilld:: pushed into remote receiver event q ");
        break;
    }
}

void MainLoop::closeClients()
{
    for (Client& c : clients)
        close(c.fd);
    clients.clear();
}

int MainLoop::maxFd() const
{
    int m = -1;
    for (const pollfd& p : pfds)
        m = std::max(m, p.fd);
    return m;
}

void MainLoop::buildPollSet()
{
    pfds.clear();
    kinds.clear();
    auto add = [this](int fd, Kind k) {
        pfds.push_back(pollfd{fd, POLLIN, 0});
        kinds.push_back(k);
    };
    add(mainLoopEventFd(), Kind::Event);
    if (q.link().fd() >= 0)
        add(q.link().fd(), Kind::Link);
    if (std::chrono::steady_clock::now() >= accept_paused_until)
        add(listenfd, Kind::Listen);
    for (const Client& c : clients)
        add(c.fd, Kind::Client);
}

std::size_t MainLoop::indexOf(int fd) const
{
    for (std::size_t i = 0; i < clients.size(); ++i)
        if (clients[i].fd == fd)
            return i;
    return clients.size();
}

void MainLoop::dropClient(std::size_t index, bool shut_read)
{
    if (shut_read)
        shutdown(clients[index].fd, SHUT_RD);
    close(clients[index].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
}

bool MainLoop::acceptOne(std::vector<int>& active)
{
    const bool progress = srvTraceDebug >= 1;
    if (progress)
        DebugLine() << "Accept()ing: " << listenfd;
    const int fd = accept4(listenfd, nullptr, nullptr, SOCK_CLOEXEC);
    const int err = errno;
    if (progress)
        debugLine("after accept ");
    if (fd < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
            return false; // nothing (more) waiting
        DebugLine() << "ERROR. accept failure - errno = " << errnoText(err);
        // Out of descriptors: the waiting connection stays, and the loop
        // would find it at once again.
        if (err == EMFILE || err == ENFILE)
            accept_paused_until = std::chrono::steady_clock::now() + ACCEPT_PAUSE;
        return false;
    }
    if (clients.size() >= MAX_CLIENTS) {
        DebugLine() << "ERROR. too many clients, closing sd " << fd;
        close(fd);
        return true;
    }
    if (!isConnectionAllowed(fd)) {
        close(fd);
        return true;
    }
    setNonBlocking(fd, true);
    Client c;
    c.fd = fd;
    clients.push_back(std::move(c));
    active.push_back(fd);
    if (progress)
        DebugLine() << "FD_SET -> sockFd= " << fd;
    const int rcvbuf = CLIENT_RCVBUF;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
        DebugLine() << "Quilld setsockopt() ERROR - errno = " << errno;
    else if (progress)
        DebugLine() << "Successful setsockopt() for sockFd= " << fd;
    return true;
}

void MainLoop::dispatchBytes(const uint8_t* bytes)
{
    trace_rec_bytes_t raw;
    std::memcpy(raw.data(), bytes, TRACE_REC_SIZE);
    const uint32_t cmd = trace_rec_bytes::getU32(raw, REC_OFF_REMOTE_CMD);
    debugLine(quilld::dateTimeStamp() + clientCmdText(cmd));
    const trace_rec_t rec = routeRecord(cmd, RecordSource::Client) == RecordRoute::TraceQueue
                                ? decodeTraceRecord(raw)
                                : decodeErrlogRecord(raw);
    printMesg(rec);
    dispatchRecord(rec, RecordSource::Client);
}

void MainLoop::serve(int fd)
{
    const std::size_t index = indexOf(fd);
    if (index == clients.size())
        return;
    const bool progress = srvTraceDebug >= 1;
    ssize_t n;
    do {
        n = read(fd, rbuf.data(), rbuf.size());
    } while (n < 0 && errno == EINTR);
    const int err = n < 0 ? errno : 0;
    if (progress)
        DebugLine() << "reading mesg size: " << n << " should be: " << TRACE_REC_SIZE
                    << " sd: " << fd;

    if (n > 0) {
        std::size_t used = 0;
        const std::size_t got = static_cast<std::size_t>(n);
        std::vector<uint8_t>& pending = clients[index].pending;
        if (!pending.empty()) {
            used = std::min(got, TRACE_REC_SIZE - pending.size());
            pending.insert(pending.end(), rbuf.begin(), rbuf.begin() + static_cast<std::ptrdiff_t>(used));
            if (pending.size() < TRACE_REC_SIZE)
                return;
            dispatchBytes(pending.data());
            pending.clear();
        }
        while (got - used >= TRACE_REC_SIZE) {
            dispatchBytes(rbuf.data() + used);
            used += TRACE_REC_SIZE;
        }
        // Dispatch does not touch the client list, so index still holds.
        clients[index].pending.assign(rbuf.begin() + static_cast<std::ptrdiff_t>(used),
                                      rbuf.begin() + static_cast<std::ptrdiff_t>(got));
        return;
    }
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        if (progress)
            DebugLine() << "readn() 0 : errno: " << err << " " << std::strerror(err)
                        << " - Closing socket: " << fd;
        return;
    }
    if (n < 0) {
        if (progress)
            DebugLine() << "readn() -1 : errno: " << err << " " << std::strerror(err)
                        << " Close socket";
        dropClient(index, true);
        return;
    }
    if (progress)
        DebugLine() << "Client close: " << clients[index].pending.size() << " errno: " << err << " "
                    << std::strerror(err) << " sd: " << fd;
    dropClient(index, false);
}

void MainLoop::drainEvents() { runPostedEvents(); }

void MainLoop::run()
{
    for (;;) {
        buildPollSet();
        const bool progress = srvTraceDebug >= 1;
        if (progress)
            DebugLine() << "select()ing on: " << maxFd() + 1 << " (maxfd +1)";
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        if (now < accept_paused_until)
            timeout = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(accept_paused_until - now)
                    .count() + 1);
        if (q.link().pending())
            timeout = 0;
        const int rc = poll(pfds.data(), pfds.size(), timeout);
        if (rc < 0) {
            // A signal: its byte is in the event pipe.
            if (errno != EINTR)
                DebugLine() << "ERROR. select failure - errno = " << errnoText(errno);
            continue;
        }
        if (progress)
            DebugLine() << "select() rc:  " << rc;
        if (rc == 0 && !q.link().pending())
            continue;

        bool events = false;
        bool link = q.link().pending();
        bool listening = false;
        std::vector<int> readable;
        for (std::size_t i = 0; i < pfds.size(); ++i) {
            if (pfds[i].revents == 0)
                continue;
            if (progress)
                DebugLine() << "SIDE --> FD_ISSET -> fd= " << pfds[i].fd;
            switch (kinds[i]) {
            case Kind::Event: events = true; break;
            case Kind::Link: link = true; break;
            case Kind::Listen: listening = true; break;
            case Kind::Client: readable.push_back(pfds[i].fd); break;
            }
        }

        // A cycle in which the link is readable serves nothing else.
        if (link) {
            std::vector<trace_rec_t> pushed;
            const bool open = q.link().readPushed(pushed);
            for (const trace_rec_t& r : pushed)
                dispatchRecord(r, RecordSource::HardwareServer);
            if (!open)
                trace_exit(-2);
            continue;
        }

        std::vector<int> active;
        for (int n = 0; listening && n < ACCEPTS_PER_CYCLE; ++n)
            if (!acceptOne(active))
                break;

        // This cycle's share of the readable clients, from where the last
        // cycle stopped, so none waits for ever behind busy ones.
        if (!readable.empty()) {
            const std::size_t start = next_start % readable.size();
            const std::size_t share = std::min(readable.size(), CLIENTS_PER_CYCLE);
            for (std::size_t k = 0; k < share; ++k)
                active.push_back(readable[(start + k) % readable.size()]);
            next_start = start + share;
        }
        for (int fd : active)
            serve(fd);

        if (events)
            drainEvents();
    }
}

void DaemonMain()
{
    Quilld* q = Quilld::instance();
    redirectStdout();
    for (const std::string& line : q->settingErrors())
        debugLine(line);
    makeTraceWriter();
    if (q->startAllThreads() != 0)
        trace_exit(-6);
    if (quilldSeams().on_threads_started != nullptr)
        quilldSeams().on_threads_started();

    startupPause(std::chrono::seconds(START_WAIT_S));
    // Without the link (the host name did not resolve, no socket, no
    // non-blocking mode) the daemon cannot do its work: it ends as when the
    // server accepts no connection.
    const int link_rc = q->ConnectToHardwareServer();
    if (link_rc != 0) {
        DebugLine() << "ERROR. no link to the hardware server (" << link_rc << "). Exiting";
        q->link().close();
        trace_exit(-2);
    }
    // The filter is in force before the first record can come.
    const auto pass_deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FIRST_PASS_WAIT_MS);
    while (!q->waitFirstConfigPass(FIRST_PASS_SLICE_MS) &&
           std::chrono::steady_clock::now() < pass_deadline)
        runPostedEvents();

    listenfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenfd < 0) {
        DebugLine() << "ERROR. Could not open socket, errno " << errnoText(errno);
        q->link().close();
        trace_exit(-2);
    }
    DebugLine() << "listening on port " << QUILLD_PORT;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(QUILLD_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    for (int failures = 0;;) {
        if (bind(listenfd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            break;
        const int err = errno;
        ++failures;
        DebugLine() << "ERROR. Could not bind local address, errno " << errnoText(err) << " retried "
                    << failures << " times";
        if (failures >= BIND_ATTEMPTS) {
            close(listenfd);
            listenfd = -1;
            q->link().close();
            trace_exit(-3);
        }
        startupPause(std::chrono::seconds(BIND_PAUSE_S));
    }
    debugLine("bind successful");
    if (listen(listenfd, LISTEN_BACKLOG) != 0) {
        DebugLine() << "ERROR. listen failure - errno = " << errnoText(errno);
        close(listenfd);
        listenfd = -1;
        q->link().close();
        trace_exit(-2);
    }
    // A connection reset before it is taken must not hold the loop in accept.
    setNonBlocking(listenfd, true);

    signal(SIGCHLD, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    DebugLine() << "maxfd = " << std::max(listenfd, q->link().fd()) << "   listenfd = " << listenfd
                << "   sk_to_poldsvr = " << q->link().fd();

    static MainLoop loop(*q);
    the_loop = &loop;
    setClientSocketCloser(closeLoopClients);
    loop.run();
}
