/*
 * Plays the client side of the record port: opens loopback TCP connections, builds encoded records
 * and writes them to the socket. A builder fills a trace_rec_t and encodes it through its trace or
 * error-log form; the resulting bytes can then go to sendBytes, whole or cut short. The descriptor
 * from connectFrom belongs to the caller, who closes it after closedByPeerWithin or any other use.
 */
#include "RecordClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace qorntest {

int connectFrom(const char* from, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The source port stays 0, so the kernel picks a free one and only the address is fixed.
    if (from != nullptr) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<const sockaddr*>(&src), sizeof src) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendBytes(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE,
        // which by default ends the process. A short write just advances p.
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

trace_rec_bytes_t traceRecordBytes(const std::string& appl, uint32_t level, const std::string& msg,
                                   uint32_t cmd)
{
    trace_rec_t r = makeTraceRecord();
    r.trace_type = FORMATTED_MESG;
    r.remote_cmd = cmd;
    trace_record& t = r.tracerec;
    t.detail_level = level;
    setTraceText(t.appl_name, appl.c_str());
    setTraceText(t.file_name, "test.cpp");
    setTraceText(t.file_version, "1.0");
    setTraceText(t.hostname, "localhost");
    setTraceText(t.trace_msg, msg.c_str());
    timeval now{};
    gettimeofday(&now, nullptr);
    t.appl_ts_sec = static_cast<uint32_t>(now.tv_sec);
    t.appl_ts_usec = static_cast<uint32_t>(now.tv_usec);
    return encodeTraceRecord(r);
}

trace_rec_bytes_t setFilenameBytes(const std::string& name)
{
    trace_rec_t r = makeTraceRecord();
    r.remote_cmd = SET_FILENAME;
    setTraceText(r.errlogrec.primaryData, name.c_str());
    return encodeErrlogRecord(r);
}

trace_rec_bytes_t errlogCommandBytes(uint32_t cmd)
{
    trace_rec_t r = makeTraceRecord();
    r.remote_cmd = cmd;
    setTraceText(r.errlogrec.primaryData, "/var/ufra/log/some.file");
    // 23 is the length of the path above without its terminating NUL.
    r.errlogrec.primaryDataLen = 23;
    return encodeErrlogRecord(r);
}

bool closedByPeerWithin(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    // A pending byte makes recv return 1, so the answer is false and that byte is consumed.
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

} // namespace qorntest
