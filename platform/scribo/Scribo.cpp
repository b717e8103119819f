#include "Scribo.h"

#include "trace_rec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// How long opening the connection may hold up a caller. The daemon is local,
// so a connect that does not finish at once means it is not there.
const std::chrono::milliseconds CONNECT_BOUND(100);

// Keeps the caller's errno across a call.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved(errno) {}
    ~ErrnoKeeper() { errno = saved; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved;
};

// The process's one connection to the trace-logging daemon, shared by every
// Scribo object. Opened at the first record, reopened at the next record after
// it was lost. A record is handed to the kernel in one non-blocking send, so
// a stalled daemon never holds up a caller.
class TraceLink {
public:
    static TraceLink& instance()
    {
        // Never destroyed: records may still be sent while statics go away.
        static TraceLink* link = new TraceLink;
        return *link;
    }

    // 0 when the whole record was handed over, -1 when it was dropped.
    int sendRecord(const trace_rec_bytes_t& rec)
    {
        std::lock_guard<std::mutex> guard(mu);
        dropStaleConnection();
        if (fd < 0 && !connectLocked())
            return -1;

        ssize_t n;
        do {
            n = ::send(fd, rec.data(), rec.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);

        if (n == static_cast<ssize_t>(rec.size()))
            return 0;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return -1; // daemon behind: drop this one, the connection stays good
        // A part of a record would shift every later record on this stream,
        // and any other error means the connection is gone: start afresh.
        closeLocked();
        return -1;
    }

private:
    TraceLink() = default;

    // The daemon never writes to us, so a readable end-of-stream or an error
    // means it closed the connection (restarted, or gave up on us). Catching
    // that before sending saves the record that would otherwise vanish into
    // the dead connection. A connection inherited over fork belongs to the
    // parent's stream and is left to it.
    void dropStaleConnection()
    {
        if (fd < 0)
            return;
        if (owner != ::getpid()) {
            ::close(fd);
            fd = -1;
            return;
        }
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN | POLLRDHUP;
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            closeLocked();
    }

    bool connectLocked()
    {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(TRACE_REC_PORT);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno != EINPROGRESS && errno != EINTR) {
                ::close(s);
                return false;
            }
            if (!waitConnected(s)) {
                ::close(s);
                return false;
            }
        }
        fd = s;
        owner = ::getpid();
        return true;
    }

    static bool waitConnected(int s)
    {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + CONNECT_BOUND;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() < 0)
                return false;
            pollfd p{};
            p.fd = s;
            p.events = POLLOUT;
            int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
                return false;
            return true;
        }
    }

    void closeLocked()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    std::mutex mu;
    int fd = -1;
    pid_t owner = 0;
};

} // namespace

Scribo::Scribo() = default;

Scribo::~Scribo() = default;

void Scribo::setTraceFileName(const std::string& name) { trace_file_name = name; }

int Scribo::localSendFile(const char* local, const char* remote, trace_rec_t* record)
{
    if (record == nullptr)
        return -1;
    *record = makeTraceRecord();
    if (local == nullptr || remote == nullptr)
        return -1;
    const std::string both = std::string(local) + "$" + remote;
    // primaryData keeps a zero after the text; each path field one after its path.
    if (both.size() >= PRIMARY_DATA_SIZE || std::strlen(local) >= SF_PATH_SIZE ||
        std::strlen(remote) >= SF_PATH_SIZE || std::strchr(local, '$') != nullptr)
        return -1;
    record->trace_type = REMOTE_SEND;
    record->remote_cmd = SEND_FILE;
    setTraceText(record->sendfilerec.localpathname, local);
    setTraceText(record->sendfilerec.remotepathname, remote);
    setTraceText(record->errlogrec.primaryData, both.c_str());
    return 0;
}

int Scribo::Trace(unsigned int detail_level, int trace_type, const char* entity_id,
                  loc_id_t location_id, unsigned char port_number, const char* appl_name,
                  const char* file_name, const char* file_version, unsigned int line_number,
                  const char* hostname, unsigned long long tod, timeval appl_ts,
                  unsigned long long bpa_ts, unsigned int data_len, const char* data,
                  const char* format, ...)
{
    ErrnoKeeper keep;
    try {
        trace_rec_t rec = makeTraceRecord();
        rec.trace_type = trace_type;
        rec.remote_cmd = TRACE_RECORD;

        trace_record& t = rec.tracerec;
        t.detail_level = detail_level;
        if (!trace_file_name.empty())
            setTraceText(t.trace_file_name, trace_file_name.c_str());
        setTraceText(t.entity_id, entity_id);
        t.location_id = location_id.value;
        t.port_number = port_number;
        setTraceText(t.appl_name, appl_name);
        setTraceText(t.file_name, file_name);
        setTraceText(t.file_version, file_version);
        t.line_number = line_number;
        setTraceText(t.hostname, hostname);
        t.TOD = tod;
        t.appl_ts_sec = static_cast<uint32_t>(appl_ts.tv_sec);
        t.appl_ts_usec = static_cast<uint32_t>(appl_ts.tv_usec);
        t.BPA_ts = bpa_ts;
        if (data != nullptr && data_len > 0) {
            std::size_t n = std::min<std::size_t>(data_len, MAX_TRACE_DATA_LEN);
            std::memcpy(t.data, data, n);
            t.data_len = static_cast<uint32_t>(n);
        }
        if (format != nullptr) {
            va_list ap;
            va_start(ap, format);
            int r = std::vsnprintf(t.trace_msg, MAX_MESG_SIZE, format, ap);
            va_end(ap);
            if (r < 0)
                std::memset(t.trace_msg, 0, MAX_MESG_SIZE);
            t.trace_msg[MAX_MESG_SIZE - 1] = '\0';
        }

        trace_rec_bytes_t bytes;
        encodeTraceRecord(rec, bytes);
        return TraceLink::instance().sendRecord(bytes);
    } catch (...) {
        // A trace record is never worth failing the caller over.
        return -1;
    }
}
