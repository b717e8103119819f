// The graphical clients' registration and closing, on the main thread.
//
// A connection from the local host is read for one registration line,
// entered in the client tables by the kind its word names and answered "ok",
// or answered "fail" and closed. The answer is written while
// io_clients_mutex is held, as every notice is, so it is the client's first
// line. Any later event on a client's socket ends the client.
//
// The statistics gate opens with the first statistics client and closes
// after the last one; the gate is never touched with io_clients_mutex held.

#include "Qorniod.h"
#include "QorniodSeams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The peer's IPv4 address equals the local address of the accepted socket.
bool fromLocalHost(int fd)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t ll = sizeof local;
    socklen_t pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
        return false;
    return local.sin_family == AF_INET && peer.sin_family == AF_INET &&
           local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

} // namespace

int Qorniod::acceptClient()
{
    QORNIOD_TRACE("Qorniod::main: New client on listen_socket %u.", static_cast<unsigned>(listen_fd));
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        QORNIOD_TRACE("Qorniod::main: accept() failed, errno=%d", errno);
        return 0;
    }
    if (!fromLocalHost(fd)) {
        close(fd);
        return 0;
    }
    QORNIOD_TRACE("Qorniod::main: New local connection on socket %u.", static_cast<unsigned>(fd));

    IoClient rec;
    IoCmd cmd;
    if (cmd.receive(fd, nm_trace) != 0) {
        cmd.acknowledge(IoCmd::CMD_ACK_FAILED);
        QORNIOD_TRACE("Qorniod::main: 2 ack=%s", cmd.getCommand().c_str());
        answerClient(fd, cmd, rec);
        close(fd);
        return 0;
    }
    return registerClient(fd, cmd);
}

int Qorniod::registerClient(int fd, IoCmd& cmd)
{
    QORNIOD_TRACE("Qorniod::main: New local IO on socket=%u: type=%s", static_cast<unsigned>(fd),
                  cmd.getCommand().c_str());
    IoClient rec;
    rec.setType(cmd.getCommand());
    rec.setSocket(fd);

    if (pthread_mutex_lock(&io_clients_mutex) != 0) {
        cmd.acknowledge(IoCmd::CMD_ACK_FAILED);
        QORNIOD_TRACE("Qorniod::main: ack=%s", cmd.getCommand().c_str());
        answerClient(fd, cmd, rec);
        close(fd);
        return 0;
    }

    if (rec.getType() == IoClient::TYPE_STATISTICS) {
        rec.setLocation(cmd.getLocation());
        if (!takeStatisticsLocation(rec)) {
            pthread_mutex_unlock(&io_clients_mutex);
            close(fd);
            return -1;
        }
    }

    std::vector<IoClient>& list = io_clients[rec.getType()];
    const bool first_statistics = rec.getType() == IoClient::TYPE_STATISTICS && list.empty();
    list.push_back(rec);
    QORNIOD_TRACE("Qorniod::main: add client fd=%u, type=%u, ack=%s", static_cast<unsigned>(fd),
                  static_cast<unsigned>(rec.getType()), IoCmd::CMD_ACK_OK.c_str());
    addPollFdToList(fd, ppoll_fd, n_poll_fd);
    cmd.acknowledge(IoCmd::CMD_ACK_OK);
    // Still under the lock: no notice can come before the answer.
    answerClient(fd, cmd, rec);

    if (qorniodSeams().clients_unlock(&io_clients_mutex) != 0) {
        QORNIOD_TRACE("Qorniod::main: fatal error unlocking io_clients_mutex. Exit.");
        return -1;
    }
    if (first_statistics && main_holds_gate) {
        if (stats_gate.open() != 0) {
            QORNIOD_TRACE("Qorniod::main: fatal error unlocking timed_op_mutex. Exit.");
            return -1;
        }
        main_holds_gate = false;
    }
    return 0;
}

bool Qorniod::takeStatisticsLocation(IoClient& rec)
{
    const auto known = statistical_devs.find(rec.getLocation());
    if (known != statistical_devs.end()) {
        rec.setDeviceId(known->second.getDeviceId());
        return true;
    }
    NmMsg req(appl_name, &nm_trace);
    req.msgGetDeviceId(my_source_id, rec.getLocation());
    int rc = nm_out_queue.addQueue(req, nm_trace, qornd_appl_name);
    if (rc < 0) {
        QORNIOD_TRACE("Qorniod: Fatal error nm_out_queue.addQueue GET_DEVICE_ID rc=%d", rc);
        return false;
    }
    rc = nm_sent_queue.addQueue(req, nm_trace, qornd_appl_name);
    if (rc < 0) {
        QORNIOD_TRACE("Qorniod: Fatal error nm_sent_queue.addQueue GET_DEVICE_ID rc=%d", rc);
        return false;
    }
    // Device -1 until the topology daemon's answer names it.
    statistical_devs[rec.getLocation()] = IoClient();
    return true;
}

void Qorniod::answerClient(int fd, IoCmd& cmd, const IoClient& rec)
{
    // Its result is not looked at: a client that does not read its answer
    // stays registered, and its socket tells the loop when it goes.
    cmd.send(fd, nm_trace);
    QORNIOD_TRACE("Qorniod::main: found new client fd=%d type=%u.", fd,
                  static_cast<unsigned>(rec.getType()));
}

int Qorniod::client_close(pollfd*& poll_fds, unsigned int& n_fds, unsigned int& icon)
{
    const int fd = poll_fds[icon].fd;
    QORNIOD_TRACE("Qorniod::main: lost client socket=%u", static_cast<unsigned>(fd));
    if (pthread_mutex_lock(&io_clients_mutex) == 0) {
        forgetClient(fd);
        const bool statistics_left = statisticsClientsLeft();
        if (qorniodSeams().clients_unlock(&io_clients_mutex) != 0) {
            QORNIOD_TRACE("Qorniod::main: fatal error unlocking io_clients_mutex. Exit.");
            return -1;
        }
        if (!statistics_left && !main_holds_gate) {
            // Waits for a running pass of the timed statistics worker.
            const int rc = stats_gate.close();
            if (rc != 0) {
                QORNIOD_TRACE("Qorniod::main: Unable to get timed operations lock, rc=%d", rc);
                return -1;
            }
            main_holds_gate = true;
        }
    }
    QORNIOD_TRACE("Qorniod::main: close client socket=%u, and remove it from poll",
                  static_cast<unsigned>(fd));
    close(fd);
    rmPollFdFromList(fd, poll_fds, n_fds);
    return 0;
}

void Qorniod::forgetClient(int fd)
{
    bool removed_statistics = false;
    IoClient removed;
    for (auto& kind : io_clients) {
        std::vector<IoClient>& list = kind.second;
        for (auto it = list.begin(); it != list.end();) {
            if (it->getSocket() != fd) {
                ++it;
                continue;
            }
            if (it->getType() == IoClient::TYPE_STATISTICS) {
                removed_statistics = true;
                removed = *it;
            }
            it = list.erase(it);
        }
    }
    if (!removed_statistics)
        return;

    // A location is kept only for another client of the same location whose
    // device is known; one still waiting for its device is asked for again
    // by the next registration of the location.
    bool shared = false;
    if (removed.getDeviceId() != -1) {
        const auto stats = io_clients.find(IoClient::TYPE_STATISTICS);
        if (stats != io_clients.end()) {
            for (const IoClient& c : stats->second) {
                if (c.getLocation() == removed.getLocation()) {
                    shared = true;
                    break;
                }
            }
        }
    }
    if (!shared)
        statistical_devs.erase(removed.getLocation());
}

bool Qorniod::statisticsClientsLeft() const
{
    const auto stats = io_clients.find(IoClient::TYPE_STATISTICS);
    return stats != io_clients.end() && !stats->second.empty();
}
