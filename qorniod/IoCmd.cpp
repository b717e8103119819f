// The graphical clients' line protocol: the command words, and one line read
// from or written to a client's socket within its 10 s bound.

#include "IoCmd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "QorniodSeams.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

const std::string IoCmd::CMD_REGISTER_TOPOLOGY = "REGISTER_TOPOLOGY";
const std::string IoCmd::CMD_REGISTER_MANAGEMENT = "REGISTER_MANAGEMENT";
const std::string IoCmd::CMD_REGISTER_EVENT_LOG = "REGISTER_EVENT_LOG";
const std::string IoCmd::CMD_REGISTER_STATISTICS = "REGISTER_STATISTICS";
const std::string IoCmd::CMD_ACK_OK = "ok";
const std::string IoCmd::CMD_ACK_FAILED = "fail";
const std::string IoCmd::CMD_NM_REFRESH_TOPOLOGY = "REFRESH_TOPOLOGY";
const std::string IoCmd::CMD_NM_REFRESH_MANAGEMENT = "REFRESH_MANAGEMENT";
const std::string IoCmd::CMD_NM_REFRESH_EVENT_LOG = "REFRESH_EVENT_LOG";
const std::string IoCmd::CMD_NM_READ_STATISTICS = "READ_STATISTICS";
const std::string IoCmd::CMD_DIAGNOSE = "DIAGNOSE";
const std::string IoCmd::CMD_IDENTIFY = "IDENTIFY";
const std::string IoCmd::CMD_ADMINISTRATE = "ADMINISTRATE";
const std::string IoCmd::CMD_POWER = "POWER";
const std::string IoCmd::CMD_CREATE_SW_PARTITION = "CREATE_SW_PARTITION";
const std::string IoCmd::CMD_REMOVE_SW_PARTITION = "REMOVE_SW_PARTITION";
const std::string IoCmd::CMD_ASSIGN_SW_PARTITION = "ASSIGN_SW_PARTITION";
const std::string IoCmd::CMD_DROP_SW_PARTITION = "DROP_SW_PARTITION";
const std::string IoCmd::CMD_CHANGE_SM_PRIORTY = "CHANGE_SM_PRIORTY";
const std::string IoCmd::CMD_NAME_SW = "NAME_SW";
const std::string IoCmd::CMD_SYNCHRONIZE_TIME = "SYNCHRONIZE_TIME";
const std::string IoCmd::CMD_INSTALL_SW = "INSTALL_SW";
const std::string IoCmd::CMD_NM = "NM";
const std::string IoCmd::CMD_SW_PARTITON = "SW_PARTITON";
const std::string IoCmd::CMD_ASSIGN_MASTER = "ASSIGN_MASTER";
const std::string IoCmd::CMD_SYNC_TIME = "SYNC_TIME";

namespace {

const char* const IOCMD_APPL = "IoCmd";
const char* const IOCMD_REVISION = "1.6";

#define IOCMD_TRACE(tr, ...)                                                                       \
    (tr).trace(IOCMD_APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, IOCMD_REVISION, __VA_ARGS__)

using Mono = std::chrono::steady_clock;

// Milliseconds until the deadline, rounded up so that a wait never ends
// just short of it; 0 once it has passed.
int msLeft(Mono::time_point deadline)
{
    const auto left = deadline - Mono::now();
    if (left <= Mono::duration::zero())
        return 0;
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999))
            .count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits for the socket to become readable (POLLIN) or writable (POLLOUT),
// or to fail, for at most the time left: false once the deadline has passed.
bool waitFor(int sock, short events, Mono::time_point deadline)
{
    const int left = msLeft(deadline);
    if (left == 0)
        return false;
    pollfd p{sock, events, 0};
    poll(&p, 1, left); // an interrupted or failed wait is followed by another try
    return true;
}

ssize_t clientSend(int sock, const void* buf, size_t len)
{
    const int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    auto seam = qorniodSeams().client_send;
    return seam != nullptr ? seam(sock, buf, len, flags) : ::send(sock, buf, len, flags);
}

} // namespace

bool IoCmd::isAccepted(const std::string& word)
{
    static const std::string* const accepted[] = {
        &CMD_REGISTER_TOPOLOGY,   &CMD_REGISTER_MANAGEMENT,   &CMD_REGISTER_EVENT_LOG,
        &CMD_REGISTER_STATISTICS, &CMD_NM_REFRESH_TOPOLOGY,   &CMD_NM_REFRESH_MANAGEMENT,
        &CMD_NM_REFRESH_EVENT_LOG, &CMD_NM_READ_STATISTICS,   &CMD_DIAGNOSE,
        &CMD_IDENTIFY,            &CMD_ADMINISTRATE,          &CMD_POWER,
        &CMD_CREATE_SW_PARTITION, &CMD_REMOVE_SW_PARTITION,   &CMD_ASSIGN_SW_PARTITION,
        &CMD_DROP_SW_PARTITION,   &CMD_CHANGE_SM_PRIORTY,     &CMD_NAME_SW,
        &CMD_SYNCHRONIZE_TIME,    &CMD_INSTALL_SW,            &CMD_NM};
    for (const std::string* w : accepted) {
        if (word == *w)
            return true;
    }
    return false;
}

time_t IoCmd::dTime(long start)
{
    const long long now = static_cast<long long>(ufra::timeOfDay().tv_sec);
    const long long from = static_cast<long long>(start);
    return static_cast<time_t>(now >= from ? now - from : from - now);
}

int IoCmd::receive(int sock, NmTrace& tr)
{
    const Mono::time_point deadline = Mono::now() + std::chrono::seconds(LINE_BOUND_S);
    command.clear();
    location.clear();
    data.clear();
    bool word_done = false;
    bool line_done = false;
    int bytes = 0; // of the line so far, its zero byte not counted

    // One byte at a time: whatever the client sends after its zero byte is
    // left for the main loop, which closes the client on it.
    while (!line_done) {
        char b = 0;
        const ssize_t r = recv(sock, &b, 1, MSG_DONTWAIT);
        if (r == 1) {
            if (b == '\0') {
                line_done = true;
                break;
            }
            if (++bytes > MAX_RECEIVED_BYTES) {
                IOCMD_TRACE(tr, "IoCmd::receive: line longer than 4096 bytes - refused.");
                break;
            }
            if (!word_done) {
                if (b == ' ')
                    word_done = true;
                else
                    command += b;
            } else if (command == CMD_REGISTER_STATISTICS) {
                location += b;
            } else {
                data += b;
            }
            continue;
        }
        const int e = r < 0 ? errno : 0;
        if (r < 0 && e == EINTR)
            continue;
        if (r == 0 || (e != EAGAIN && e != EWOULDBLOCK)) {
            // No more bytes can come: waiting out the bound would only burn
            // the loop's time.
            IOCMD_TRACE(tr, "IoCmd::receive: socket=%d ended before the end of the line. errno=%d.",
                        sock, e);
            break;
        }
        if (!waitFor(sock, POLLIN, deadline)) {
            IOCMD_TRACE(tr, "IoCmd::receive: no end of the line within %d s on socket=%d.",
                        LINE_BOUND_S, sock);
            break;
        }
    }

    int rc = -1;
    if (line_done) {
        IOCMD_TRACE(tr, "IoCmd::receive: read size=%d com=%s, loc=%s, data=%s",
                    static_cast<int>(command.size() + 1), command.c_str(), location.c_str(),
                    data.c_str());
        if (isAccepted(command))
            rc = 0;
        else
            IOCMD_TRACE(tr, "IoCmd::receive: command=%s not recognized", command.c_str());
    }
    IOCMD_TRACE(tr, "IoCmd::receive client fd=%d seq=%d com=%s rc=%d", sock, sequence,
                command.c_str(), rc);
    IOCMD_TRACE(tr, "IoCmd::receive: receive client fd=%d seq=%d command=%s. rc=%d", sock,
                sequence, command.c_str(), rc);
    return rc;
}

std::string IoCmd::lineText(NmTrace& tr) const
{
    const std::string number = std::to_string(sequence);
    if (command == CMD_NM_READ_STATISTICS) {
        // A zero byte would end the line early on the client's side: the
        // text ends at its first one, as a C string would.
        std::string text = data.substr(0, data.find('\0'));
        // The word, two blanks, the number and the zero byte always fit.
        const size_t room = static_cast<size_t>(MAX_LINE_BYTES) - 1 - command.size() - 2 -
                            number.size();
        if (text.size() > room) {
            IOCMD_TRACE(tr, "IoCmd::send: text cut from %d to %d bytes.",
                        static_cast<int>(text.size()), static_cast<int>(room));
            text.resize(room);
        }
        return command + ' ' + text + ' ' + number;
    }
    std::string line = command.substr(0, command.find('\0')) + ' ' + number;
    if (line.size() > static_cast<size_t>(MAX_LINE_BYTES) - 1)
        line.resize(static_cast<size_t>(MAX_LINE_BYTES) - 1); // no command word comes near it
    return line;
}

int IoCmd::send(int sock, NmTrace& tr)
{
    // Counted in unsigned arithmetic: a notice's number comes from a peer and
    // may be the largest int.
    sequence = static_cast<int>(static_cast<uint32_t>(sequence) + 1u);
    std::string line = lineText(tr);
    const int len = static_cast<int>(line.size()) + 1;
    IOCMD_TRACE(tr, "IoCmd::send: socket=%d seq=%d cmd=%s len=%d", sock, sequence, line.c_str(),
                len);
    line += '\0';

    const Mono::time_point deadline = Mono::now() + std::chrono::seconds(LINE_BOUND_S);
    int written = 0;
    while (written < len) {
        const ssize_t w = clientSend(sock, line.data() + written, static_cast<size_t>(len - written));
        if (w > 0) {
            written += static_cast<int>(w);
            continue;
        }
        const int e = w < 0 ? errno : EAGAIN;
        if (e == EINTR)
            continue;
        if (e != EAGAIN && e != EWOULDBLOCK) {
            // A reset or closed connection takes nothing more, however long
            // it is tried.
            IOCMD_TRACE(tr, "IoCmd::send: socket=%d failed. errno=%d, %s.", sock, e,
                        std::strerror(e));
            break;
        }
        if (!waitFor(sock, POLLOUT, deadline))
            break;
    }
    if (written == len)
        return 0;
    if (written > 0) {
        // The rest of this line is lost; the client's next line would be
        // read as its end.
        shutdown(sock, SHUT_RDWR);
        IOCMD_TRACE(tr, "IoCmd::send: line cut after %d of %d bytes on socket=%d - shut down.",
                    written, len, sock);
    }
    return 1;
}
