// The hub's program entry and its fatal-signal handler.
//
// The handler may interrupt the hub anywhere, also while the trace writer
// holds its lock or is inside the C library's allocator or stdio. So it
// touches none of them: every line is formatted by hand into a stack buffer
// and handed to write(2) on the trace file's descriptor, and the time comes
// from clock_gettime plus the offset of local time recorded at start-up.
//
// The descriptor is the trace writer's own (found by the file's identity), so
// the lines share its file position: whatever the writer flushes later goes
// after them instead of over them.

#include "Qornd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "Scribo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

NmTrace* qornd_nm_trace_ptr = nullptr;

namespace {

const char* const MAIN_REVISION = QORND_REVISION;

// Prepared outside any signal by qorndPrepareSignalTrace.
char signal_trace_path[4096];
long signal_utc_offset_s = 0;

// The system's descriptions of the signals, as a fixed table.
const char* const SIGNAL_TEXTS[] = {
    nullptr,
    "Hangup",
    "Interrupt",
    "Quit",
    "Illegal instruction",
    "Trace/breakpoint trap",
    "Aborted",
    "Bus error",
    "Floating point exception",
    "Killed",
    "User defined signal 1",
    "Segmentation fault",
    "User defined signal 2",
    "Broken pipe",
    "Alarm clock",
    "Terminated",
    "Stack fault",
    "Child exited",
    "Continued",
    "Stopped (signal)",
    "Stopped",
    "Stopped (tty input)",
    "Stopped (tty output)",
    "Urgent I/O condition",
    "CPU time limit exceeded",
    "File size limit exceeded",
    "Virtual timer expired",
    "Profiling timer expired",
    "Window changed",
    "I/O possible",
    "Power failure",
    "Bad system call",
};

// One trace line built without the C library's formatting. Overlong lines
// are cut; the newline always fits.
class SignalLine {
public:
    void text(const char* s)
    {
        while (*s != '\0')
            ch(*s++);
    }
    void ch(char c)
    {
        if (n < sizeof buf - 1)
            buf[n++] = c;
    }
    void dec(long long v)
    {
        unsigned long long u;
        if (v < 0) {
            ch('-');
            u = 0ULL - static_cast<unsigned long long>(v);
        } else {
            u = static_cast<unsigned long long>(v);
        }
        udec(u, 1);
    }
    void udec(unsigned long long u, int min_digits)
    {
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
    void hex(unsigned long long u)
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
    // The prefix of every trace line: local time of day, the (empty)
    // application name, method, file and line, revision.
    void prefix(const char* method, const char* file, int line)
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        long long day = (static_cast<long long>(ts.tv_sec) + signal_utc_offset_s) % 86400;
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
        ch(' '); // empty application name
        text(method);
        ch(' ');
        text(file);
        ch(':');
        dec(line);
        ch(' ');
        text(MAIN_REVISION);
        text(":  ");
    }
    void writeTo(int fd)
    {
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

private:
    char buf[512];
    size_t n = 0;
};

// The trace writer's descriptor of the current trace file, or -1. Only
// async-signal-safe calls.
int traceWriterFd()
{
    struct stat want{};
    if (stat(signal_trace_path, &want) != 0)
        return -1;
    for (int fd = 0; fd < 4096; ++fd) {
        struct stat st{};
        if (fstat(fd, &st) != 0 || st.st_dev != want.st_dev || st.st_ino != want.st_ino)
            continue;
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
            return fd;
    }
    return -1;
}

// The last path component of a compile-time file name.
const char* baseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/')
            base = p + 1;
    }
    return base;
}

} // namespace

void qorndPrepareSignalTrace(const std::string& trace_file_path)
{
    const size_t n = std::min(trace_file_path.size(), sizeof signal_trace_path - 1);
    std::memcpy(signal_trace_path, trace_file_path.data(), n);
    signal_trace_path[n] = '\0';

    time_t now = ufra::timeOfDay().tv_sec;
    struct tm lt{};
    if (localtime_r(&now, &lt) != nullptr)
        signal_utc_offset_s = lt.tm_gmtoff;
    // Everything above is in place before the handler can see the pointer.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void handler_sigTerm(int signum, siginfo_t* si, void* scp)
{
    (void)scp;
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGTERM, SIGABRT, SIGBUS, SIGSEGV})
        sigaction(sig, &dfl, nullptr);

    if (qornd_nm_trace_ptr != nullptr) {
        const char* const method = "handler_sigTerm";
        const char* const file = baseName(__FILE__);
        int fd = traceWriterFd();
        const bool own_fd = fd < 0;
        if (own_fd)
            fd = open(signal_trace_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            SignalLine l;
            l.prefix(method, file, __LINE__);
            const char* desc = signum > 0 && signum < static_cast<int>(sizeof SIGNAL_TEXTS /
                                                                        sizeof SIGNAL_TEXTS[0])
                                   ? SIGNAL_TEXTS[signum]
                                   : nullptr;
            l.text("Caught fatal signal ");
            l.dec(signum);
            if (desc != nullptr) {
                l.text(", ");
                l.text(desc);
            }
            l.text(", exiting");
            l.writeTo(fd);

            if (si != nullptr) {
                l.prefix(method, file, __LINE__);
                l.text("Debug data: si_signo=");
                l.dec(si->si_signo);
                l.text(", si_errno=");
                l.dec(si->si_errno);
                l.text(", si_code=0x");
                l.hex(static_cast<unsigned>(si->si_code));
                l.writeTo(fd);

                l.prefix(method, file, __LINE__);
                l.text("Debug data: si_pid=");
                l.dec(si->si_pid);
                l.text(", si_uid=");
                l.dec(static_cast<long long>(si->si_uid));
                l.text(", si_status=");
                l.dec(si->si_status);
                l.writeTo(fd);

                l.prefix(method, file, __LINE__);
                l.text("Debug data: si_utime=");
                l.dec(static_cast<long long>(si->si_utime));
                l.text(", si_stime=");
                l.dec(static_cast<long long>(si->si_stime));
                l.text(", si_value=");
                l.dec(si->si_value.sival_int);
                l.writeTo(fd);

                l.prefix(method, file, __LINE__);
                l.text("Debug data: si_addr=0x");
                l.hex(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(si->si_addr)));
                l.text(", si_band=");
                l.dec(static_cast<long long>(si->si_band));
                l.text(", si_fd=");
                l.dec(si->si_fd);
                l.writeTo(fd);
            }
            if (own_fd)
                close(fd);
        }
    }

    if (signum == SIGTERM)
        _exit(15);
    abort();
}

#ifndef QORND_NO_PROGRAM_ENTRY

namespace {

void mainRecord(unsigned int line, const char* text, int rc, bool with_rc)
{
    Scribo scribo;
    if (with_rc)
        scribo.Trace(1, 1, "", loc_id_t{0, 0}, 0, "QORND", "QorndMain", MAIN_REVISION, line,
                     "localhost", 0, ufra::timeOfDay(), 0, 0, nullptr, "main: done. rc=%u.",
                     static_cast<unsigned>(rc));
    else
        scribo.Trace(1, 1, "", loc_id_t{0, 0}, 0, "QORND", "QorndMain", MAIN_REVISION, line,
                     "localhost", 0, ufra::timeOfDay(), 0, 0, nullptr, "%s", text);
}

} // namespace

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    mainRecord(__LINE__, "main: start.", 0, false);

    int rc = 0;
    try {
        std::unique_ptr<Qornd> hub(new Qornd());
        rc = hub->init();
        if (rc == 0)
            rc = hub->main();
        if (rc == 0)
            rc = hub->end(0, 0);
    } catch (int e) {
        rc = e;
    }

    mainRecord(__LINE__, nullptr, rc, true);
    return rc;
}

#endif
