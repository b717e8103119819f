// The hardware-server link as it stands until the server's pushes are read:
// it connects (10 attempts 5 s apart, then the daemon ends with -2), writes
// nothing, and reads and discards whatever arrives; the end of the stream
// ends the daemon with -2.

#include "HardwareLink.h"

#include "Clock.h"
#include "DebugLog.h"
#include "Quilld.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using quilld::DebugLine;
using quilld::errnoText;

namespace {

const int CONNECT_ATTEMPTS = 10;
const unsigned CONNECT_PAUSE_S = 5;
const std::size_t DISCARD_CHUNK = 65536;

// Holds one descriptor, where -1 means no link. connect() stores it only after a connection
// succeeds, readPushed() empties it, and close() gives it back; a false return from readPushed()
// is the sign that the stream is over.
class StandInLink : public HardwareLink {
public:
    ~StandInLink() override { close(); }

    int connect() override;
    int fd() const override { return sk_to_poldsvr; }
    bool readPushed(std::vector<trace_rec_t>& out) override;
    // May be called more than once: the member goes back to -1, so the destructor after an
    // explicit close() does not close a number the system may have handed out again.
    void close() override
    {
        if (sk_to_poldsvr >= 0)
            ::close(sk_to_poldsvr);
        sk_to_poldsvr = -1;
    }

private:
    // The first IPv4 address of the local host name; false when the name
    // does not resolve.
    static bool consoleAddress(in_addr& addr);

    int sk_to_poldsvr = -1;
};

bool StandInLink::consoleAddress(in_addr& addr)
{
    // Zeroed, and gethostname() is offered one byte less than the size, so a name cut at 63
    // characters still ends in a zero byte.
    char host[64] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        DebugLine() << "ERROR. ConnectToHardwareServer - gethostname() failed, errno "
                    << errnoText(errno);
        std::strcpy(host, "localhost");
    }
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in below valid.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        DebugLine() << "ERROR. ConnectToHardwareServer - gethostbyname_r() failed, errno "
                    << errno << " - " << gai_strerror(rc);
        return false;
    }
    // The address is copied out before freeaddrinfo() releases the list it lies in.
    addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

int StandInLink::connect()
{
    DebugLine() << "Quilld::ConnectToHardwareServer() - inside  - sk_to_poldsvr " << sk_to_poldsvr;
    if (srvTraceDebug >= 2)
        DebugLine() << "inside ConnectToHardwareServer ";

    in_addr addr{};
    if (!consoleAddress(addr))
        // Without the server the daemon cannot do its work: as when it
        // refuses every connection.
        trace_exit(-2);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(HARDWARE_SERVER_PORT);
    target.sin_addr = addr;

    int last_errno = 0;
    // Each attempt uses a fresh socket, because a socket whose connect() failed cannot be reused
    // portably. The pause follows each failed attempt, the tenth included, so 10 x 5 = 50 s of
    // pauses pass before the error is reported.
    for (int attempt = 1; attempt <= CONNECT_ATTEMPTS; ++attempt) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            DebugLine() << "ERROR. ConnectToHardwareServer - socket() failed, errno "
                        << errnoText(errno);
            trace_exit(-2);
        }
        if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
            sk_to_poldsvr = s;
            break;
        }
        // Saved at once, since close() may overwrite errno before it is logged.
        last_errno = errno;
        ::close(s);
        if (srvTraceDebug >= 2)
            DebugLine() << "ConnectToHardwareServer - connect() failed, errno " << last_errno << " "
                        << std::strerror(last_errno) << "  Will retry.";
        ufra::sleepSeconds(CONNECT_PAUSE_S);
    }
    if (sk_to_poldsvr < 0) {
        DebugLine() << "ERROR. ConnectToHardwareServer - connect() failed, errno "
                    << errnoText(last_errno) << " Exiting";
        trace_exit(-2);
    }
    if (srvTraceDebug >= 2)
        DebugLine() << "connect() to pold_srv is sucessful";

    // Made non-blocking only now: connect() above could thus wait for its result, while
    // readPushed() needs a read that returns when nothing has arrived. The old flags are read
    // first so that O_NONBLOCK is added to them and replaces none.
    const int flags = fcntl(sk_to_poldsvr, F_GETFL);
    if (flags < 0 || fcntl(sk_to_poldsvr, F_SETFL, flags | O_NONBLOCK) != 0) {
        DebugLine() << "ERROR. ConnectToHardwareServer - fcntl() failed, errno " << errnoText(errno);
        trace_exit(-2);
    }
    // Applies to the whole process: a write to a connection the peer has closed then fails with
    // EPIPE and does not kill the daemon.
    signal(SIGPIPE, SIG_IGN);
    DebugLine() << "Successful connecting pold_svr, sk_to_poldsvr: " << sk_to_poldsvr;
    return 0;
}

// One successful read per call; what is left stays in the socket for the next call. True means the
// link still stands, even when nothing was read, and out is never filled.
bool StandInLink::readPushed(std::vector<trace_rec_t>& out)
{
    (void)out;
    char buf[DISCARD_CHUNK];
    for (;;) {
        const ssize_t n = ::read(sk_to_poldsvr, buf, sizeof buf);
        if (n > 0) {
            if (srvTraceDebug >= 1)
                DebugLine() << "hardware-server link: " << n << " bytes read and discarded";
            return true;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        // Nothing to read at the moment is no error: the link is still up.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        DebugLine() << "ERROR. hardware-server link read failed, errno " << errnoText(errno);
        return false;
    }
}

} // namespace

// The one name here that other files can link to, as the class is in an unnamed namespace.
// PoldLink.cpp defines the same function, so a program can link just one of the two.
std::unique_ptr<HardwareLink> makeHardwareLink() { return std::make_unique<StandInLink>(); }
