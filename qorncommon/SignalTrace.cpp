/*
 * Builds and writes a trace line from a signal handler using only static storage, the stack and
 * system calls. Preparation runs first, outside any signal, and fills the path and time offset
 * that the later calls read. A write then looks for a descriptor already open on that file or
 * opens one, checks how the file ends, collects prefix and text in a SignalLine and sends it with
 * write(2). Without a prepared path or a descriptor the line is dropped.
 */
#include "SignalTrace.h"

#include "Clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Prepared outside any signal by qorndPrepareSignalTrace.
char signal_trace_path[4096];
// Seconds east of UTC as last recorded; a daylight-saving change shows only after the next
// preparation.
long signal_utc_offset_s = 0;

} // namespace

void qorndPrepareSignalTrace(const std::string& trace_file_path)
{
    const size_t n = std::min(trace_file_path.size(), sizeof signal_trace_path - 1);
    std::memcpy(signal_trace_path, trace_file_path.data(), n);
    signal_trace_path[n] = '\0';

    time_t now = ufra::timeOfDay().tv_sec;
    // localtime_r may take the C library's time zone lock and read files, so it runs here and not
    // in the handler. If it fails, the earlier offset stays.
    struct tm lt{};
    if (localtime_r(&now, &lt) != nullptr)
        signal_utc_offset_s = lt.tm_gmtoff;
    // Everything above is in place before a handler can run on it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

const char* signalTracePath() { return signal_trace_path; }

int traceWriterFd()
{
    struct stat want{};
    if (signal_trace_path[0] == '\0' || stat(signal_trace_path, &want) != 0)
        return -1;
    // Tries descriptor numbers in turn, since listing the open ones through opendir would allocate
    // memory. Device and inode together identify the file, so one renamed away from the path does
    // not match.
    for (int fd = 0; fd < 4096; ++fd) {
        struct stat st{};
        if (fstat(fd, &st) != 0 || st.st_dev != want.st_dev || st.st_ino != want.st_ino)
            continue;
        // On a descriptor open only for reading, write would fail.
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
            return fd;
    }
    return -1;
}

int signalTraceFd(bool& own)
{
    own = false;
    int fd = traceWriterFd();
    if (fd >= 0 || signal_trace_path[0] == '\0')
        return fd;
    fd = open(signal_trace_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Made here: 0644 whatever the file-creation mask (the daemons run
        // with 0). Only a file this call made has its mode set.
        fd = open(signal_trace_path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // EEXIST means another process made the file between the two opens; it is then opened as
        // it stands.
        if (fd >= 0)
            (void)fchmod(fd, 0644);
        else if (errno == EEXIST)
            fd = open(signal_trace_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    own = fd >= 0;
    return fd;
}

bool atLineStart(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        return true;
    char last = '\n';
    if (pread(fd, &last, 1, st.st_size - 1) != 1)
        return true;
    return last == '\n';
}

void writeSignalTraceLine(const char* appl, const char* method, const char* file, int line,
                          const char* revision, const char* text)
{
    bool own_fd = false;
    const int fd = signalTraceFd(own_fd);
    if (fd < 0)
        return;
    SignalLine l;
    // A line another thread's stdio left unfinished ends first.
    if (!atLineStart(fd))
        l.ch('\n');
    l.prefix(appl, method, signalBaseName(file), line, revision);
    l.text(text);
    l.writeTo(fd);
    if (own_fd)
        close(fd);
}

const char* signalBaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/')
            base = p + 1;
    }
    return base;
}

void SignalLine::text(const char* s)
{
    while (*s != '\0')
        ch(*s++);
}

void SignalLine::ch(char c)
{
    if (n < sizeof buf - 1)
        buf[n++] = c;
}

void SignalLine::dec(long long v)
{
    unsigned long long u;
    if (v < 0) {
        ch('-');
        // Negating in unsigned arithmetic also covers the smallest long long, whose positive value
        // does not fit the signed type.
        u = 0ULL - static_cast<unsigned long long>(v);
    } else {
        u = static_cast<unsigned long long>(v);
    }
    udec(u, 1);
}

void SignalLine::udec(unsigned long long u, int min_digits)
{
    // Digits are stored lowest first and sent in reverse: 7 with min_digits 2 is stored as 7, 0
    // and gives 07.
    char d[24];
    int k = 0;
    do {
        d[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0 && k < 24);
    while (k < min_digits && k < 24)
        d[k++] = '0';
    while (k > 0)
        ch(d[--k]);
}

void SignalLine::hex(unsigned long long u)
{
    static const char HEX[] = "0123456789ABCDEF";
    char d[16];
    int k = 0;
    do {
        d[k++] = HEX[u & 0xF];
        u >>= 4;
    } while (u != 0 && k < 16);
    while (k > 0)
        ch(d[--k]);
}

void SignalLine::prefix(const char* appl, const char* method, const char* file, int line,
                        const char* revision)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long day = (static_cast<long long>(ts.tv_sec) + signal_utc_offset_s) % 86400;
    // A negative sum leaves a negative remainder: 3600 s with an offset of -18000 gives -14400,
    // moved up to 72000, which is 20:00.
    if (day < 0)
        day += 86400;
    udec(static_cast<unsigned long long>(day / 3600), 2);
    ch(':');
    udec(static_cast<unsigned long long>(day / 60 % 60), 2);
    ch(':');
    udec(static_cast<unsigned long long>(day % 60), 2);
    ch('.');
    udec(static_cast<unsigned long long>(ts.tv_nsec / 1000), 6);
    ch(' ');
    text(appl);
    ch(' ');
    text(method);
    ch(' ');
    text(file);
    ch(':');
    dec(line);
    ch(' ');
    text(revision);
    text(":  ");
}

void SignalLine::writeTo(int fd)
{
    // ch() stops at 511 characters, so index 511 is still free for the newline.
    buf[n++] = '\n';
    const char* p = buf;
    size_t left = n;
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    n = 0;
}
