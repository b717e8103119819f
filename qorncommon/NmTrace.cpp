#include "NmTrace.h"

#include "Clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cctype>
#include <cstring>

// How a line reaches the file: the caller's thread builds it whole in one
// buffer before the lock is taken (prefix with room for the time stamp, the
// formatted text, the line end); under the lock the time is read, the stamp
// filled in, and the buffer handed to the file with one write(2). A dump is
// its head line and all its rows in one writev(2). Nothing is kept in user
// space between calls, so whatever a call traced is in the file when it
// returns, even if the process dies at once.

const int NmTrace::TRACE_EXCEPTION;
const int NmTrace::DUMP_MIN;
const int NmTrace::DUMP_MAX;

namespace {

const char* const WRITER_APPL = "NmTrace";
const char* const WRITER_REVISION = "1.5";
// A trace file made by the writer: written by its process alone.
const mode_t TRACE_FILE_MODE = 0644;
// Lines are estimated at this many bytes when an existing file is reopened.
const long long BYTES_PER_LINE = 100;
const int DUMP_ROW_BYTES = 20;
// "HH:MM:SS.uuuuuu": the width of the stamp when every field is in range.
const size_t STAMP_LEN = 15;

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Tries of the lock before a writer sleeps on it: some microseconds, longer
// than a holder keeps it for one line.
const int LOCK_SPINS = 400;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct Tables {
    char hex[256][2];  // upper-case digits of a byte
    char text[256];    // a byte in the text column: 0x21-0x7E as itself
    char two[100][2];  // 00 to 99
    constexpr Tables() : hex(), text(), two()
    {
        const char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            hex[b][0] = digits[b >> 4];
            hex[b][1] = digits[b & 15];
            text[b] = b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : ' ';
        }
        for (int v = 0; v < 100; ++v) {
            two[v][0] = static_cast<char>('0' + v / 10);
            two[v][1] = static_cast<char>('0' + v % 10);
        }
    }
};
constexpr Tables TABLES{};

// The short method name as a piece of the signature (see shortMethodName).
struct Span {
    const char* p;
    size_t n;
};

Span methodSpan(const char* sig)
{
    if (sig == nullptr)
        return Span{"", 0};
    // The first "::" that does not close a "std" qualifier of the return type,
    // nor a reserved inline namespace inside it (the compiler writes
    // std::string as "std::__cxx11::basic_string<char>").
    const char* start = nullptr;
    for (const char* q = std::strstr(sig, "::"); q != nullptr; q = std::strstr(q + 1, "::")) {
        const char* id = q;
        while (id > sig && (std::isalnum(static_cast<unsigned char>(id[-1])) || id[-1] == '_'))
            --id;
        const bool reserved = q - id >= 2 && id[0] == '_' && id[1] == '_';
        if ((q - sig < 3 || std::memcmp(q - 3, "std", 3) != 0) && !reserved) {
            start = q + 2;
            break;
        }
    }
    if (start == nullptr) {
        const char* blank = std::strchr(sig, ' ');
        if (blank == nullptr)
            return Span{sig, std::strlen(sig)};
        start = blank + 1;
    }
    const char* paren = std::strchr(start, '(');
    if (paren == nullptr)
        return Span{sig, std::strlen(sig)};
    return Span{start, static_cast<size_t>(paren - start)};
}

// Five decimal digits, zero-filled; dump indexes stay below 100000.
void put5(char* p, int v)
{
    p[0] = static_cast<char>('0' + v / 10000);
    std::memcpy(p + 1, TABLES.two[v / 100 % 100], 2);
    std::memcpy(p + 3, TABLES.two[v % 100], 2);
}

// One row of n bytes (1 to 20), written column by column; returns its end.
char* slowRow(char* p, const char* eye, size_t eye_len, int first, const unsigned char* b, int n)
{
    std::memset(p, ' ', 9);
    p += 9;
    std::memcpy(p, eye, eye_len);
    p += eye_len;
    p[0] = ' ';
    p[1] = '(';
    put5(p + 2, first);
    p[7] = '-';
    put5(p + 8, first + n - 1);
    std::memcpy(p + 13, ")  ", 3);
    p += 16;
    // Missing bytes of a short last row keep their width, so the text
    // column stands at the same place in every row.
    for (int j = 0; j < DUMP_ROW_BYTES; ++j) {
        if (j < n) {
            std::memcpy(p, TABLES.hex[b[j]], 2);
        } else {
            p[0] = ' ';
            p[1] = ' ';
        }
        p += 2;
        if (j % 4 == 3)
            *p++ = ' ';
    }
    std::memcpy(p, "    \"", 5);
    p += 5;
    for (int j = 0; j < n; ++j) {
        *p++ = TABLES.text[b[j]];
        if (j % 4 == 3 && j != n - 1)
            *p++ = ' ';
    }
    p[0] = '"';
    p[1] = '\n';
    return p + 2;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The hex digits of a byte as they lie in memory, and four bytes' worth of
// digits or text in one store.
struct WideTables {
    uint16_t hex[256];
    constexpr WideTables() : hex()
    {
        for (int b = 0; b < 256; ++b)
            hex[b] = static_cast<uint16_t>(static_cast<unsigned char>(TABLES.hex[b][0]) |
                                           static_cast<unsigned char>(TABLES.hex[b][1]) << 8);
    }
};
constexpr WideTables WIDE{};

inline void hex4(char* p, const unsigned char* b)
{
    const uint64_t v = static_cast<uint64_t>(WIDE.hex[b[0]]) |
                       static_cast<uint64_t>(WIDE.hex[b[1]]) << 16 |
                       static_cast<uint64_t>(WIDE.hex[b[2]]) << 32 |
                       static_cast<uint64_t>(WIDE.hex[b[3]]) << 48;
    std::memcpy(p, &v, 8);
}

inline void text4(char* p, const unsigned char* b)
{
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(TABLES.text[b[0]])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(TABLES.text[b[1]])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(TABLES.text[b[2]])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(TABLES.text[b[3]])) << 24;
    std::memcpy(p, &v, 4);
}
#endif

// The rows of a dump of length bytes (at least 1) into out, which grows as
// needed and is kept for the next dump of the thread; the bytes used.
size_t buildRows(std::string& out, const char* eye, size_t eye_len, const unsigned char* bytes,
                 int length)
{
    const size_t rows = static_cast<size_t>(length + DUMP_ROW_BYTES - 1) / DUMP_ROW_BYTES;
    // Nine blanks, the eye-catcher, " (00000-00019)  ", 45 columns of hex,
    // four blanks and a quote, at most 24 columns of text, quote, line end.
    const size_t lead = 9 + eye_len + 2;
    const size_t row_max = lead + 14 + 45 + 5 + 24 + 2;
    if (out.size() < rows * row_max)
        out.resize(rows * row_max);
    char* const base = &out[0];
    char* p = base;
    int first = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Every full row is the first one with its indexes, digits and text put
    // in place.
    if (length >= DUMP_ROW_BYTES) {
        char* const tmpl = p;
        p = slowRow(p, eye, eye_len, 0, bytes, DUMP_ROW_BYTES);
        const size_t row_len = static_cast<size_t>(p - tmpl);
        const size_t hex_at = lead + 14;
        const size_t text_at = hex_at + 45 + 5;
        for (first = DUMP_ROW_BYTES; first + DUMP_ROW_BYTES <= length; first += DUMP_ROW_BYTES) {
            const unsigned char* b = bytes + first;
            std::memcpy(p, tmpl, row_len);
            put5(p + lead, first);
            put5(p + lead + 6, first + DUMP_ROW_BYTES - 1);
            for (int g = 0; g < 5; ++g) {
                hex4(p + hex_at + 9 * g, b + 4 * g);
                text4(p + text_at + 5 * g, b + 4 * g);
            }
            p += row_len;
        }
    }
#endif
    for (; first < length; first += DUMP_ROW_BYTES)
        p = slowRow(p, eye, eye_len, first, bytes + first, std::min(DUMP_ROW_BYTES, length - first));
    return static_cast<size_t>(p - base);
}

// The buffer of a thread's dump rows; rows_gone is set when the thread's
// buffer has been destroyed (at its exit).
thread_local bool rows_gone = false;
struct RowBuffer {
    std::string text;
    ~RowBuffer() { rows_gone = true; }
};
thread_local RowBuffer thread_rows;

// Hands the pieces to fd in as few writes as the system allows: one, unless
// it takes only part of them.
void writeAll(int fd, iovec* iov, int count)
{
    while (count > 0) {
        const ssize_t w = count == 1 ? write(fd, iov->iov_base, iov->iov_len) : writev(fd, iov, count);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return; // write errors are ignored
        size_t left = static_cast<size_t>(w);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

} // namespace

// One line as it is built: the stamp's room, the rest of the prefix, the
// text and the line end. Short lines stay on the stack.
struct NmTrace::Line {
    char stack[2048];
    std::string heap;
    char* data = stack;
    size_t len = 0;
    size_t cap = sizeof stack;

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    void reserve(size_t need)
    {
        if (need <= cap)
            return;
        const size_t grown = std::max(need, cap * 2);
        if (data == stack) {
            heap.resize(grown);
            std::memcpy(&heap[0], stack, len);
        } else {
            heap.resize(grown);
        }
        data = &heap[0];
        cap = grown;
    }
    void put(const char* s, size_t n)
    {
        reserve(len + n);
        std::memcpy(data + len, s, n);
        len += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(char c)
    {
        reserve(len + 1);
        data[len++] = c;
    }
    void putDecimal(long long v)
    {
        char d[24];
        int k = 0;
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                     : static_cast<unsigned long long>(v);
        do {
            d[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0)
            d[k++] = '-';
        reserve(len + static_cast<size_t>(k));
        while (k > 0)
            data[len++] = d[--k];
    }
    // At least min_digits upper-case hexadecimal digits.
    void putHex(uintmax_t u, int min_digits)
    {
        char d[2 * sizeof u];
        int k = 0;
        do {
            d[k++] = "0123456789ABCDEF"[u & 15];
            u >>= 4;
        } while (u != 0);
        while (k < min_digits)
            d[k++] = '0';
        reserve(len + static_cast<size_t>(k));
        while (k > 0)
            data[len++] = d[--k];
    }
    __attribute__((format(printf, 2, 0))) void vformat(const char* fmt, va_list ap)
    {
        // Many texts are constant, and many are made by the caller and
        // passed as "%s": both are copied as they stand (a null text as the
        // C library prints it).
        if (std::strchr(fmt, '%') == nullptr) {
            put(fmt);
            return;
        }
        if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
            const char* text = va_arg(ap, const char*);
            put(text != nullptr ? text : "(null)");
            return;
        }
        va_list again;
        va_copy(again, ap);
        reserve(len + 1);
        const int n = std::vsnprintf(data + len, cap - len, fmt, ap);
        if (n >= 0 && static_cast<size_t>(n) >= cap - len) {
            reserve(len + static_cast<size_t>(n) + 2);
            std::vsnprintf(data + len, cap - len, fmt, again);
        }
        va_end(again);
        if (n > 0)
            len += static_cast<size_t>(n);
    }
    __attribute__((format(printf, 2, 3))) void format(const char* fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        vformat(fmt, ap);
        va_end(ap);
    }
    // Room for the stamp, then "%s %s %s:%i %s:  " of the usual prefix.
    void prefix(const char* appl_name, Span method, const char* file, int line_number,
                const char* file_version)
    {
        len = 0;
        reserve(STAMP_LEN + 1);
        std::memset(data, ' ', STAMP_LEN + 1);
        len = STAMP_LEN + 1;
        put(orEmpty(appl_name));
        put(' ');
        put(method.p, method.n);
        put(' ');
        put(orEmpty(file));
        put(':');
        putDecimal(line_number);
        put(' ');
        put(orEmpty(file_version));
        put(":  ", 3);
    }
};

// Holds off the cancellation of the calling thread for the scope: a line or
// dump is written whole or not begun, never cut off by a cancellation at
// its write(2), and no cancellation unwinds through the writer. A pending
// cancellation is acted on at the caller's next cancellation point.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous); }
    ~NoCancel()
    {
        int ignored;
        pthread_setcancelstate(previous, &ignored);
    }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int previous = PTHREAD_CANCEL_ENABLE;
};

// Takes the writer's mutex when asked to and remembers that it did, so that
// the release matches the take even when setUseLock changes the setting in
// between. A failed take or release throws TRACE_EXCEPTION; on any other
// exception the mutex is released quietly.
class NmTrace::LockGuard {
public:
    LockGuard(NmTrace& t, bool take) : trace(t)
    {
        if (take) {
            trace.lock();
            held = true;
        }
    }
    ~LockGuard()
    {
        if (held)
            pthread_mutex_unlock(&trace.trace_mutex);
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void release()
    {
        if (held) {
            held = false;
            trace.unlock();
        }
    }

private:
    NmTrace& trace;
    bool held = false;
};

NmTrace::NmTrace(const std::string& trace_file_name) { init(trace_file_name, 60000, 4); }

NmTrace::NmTrace(const std::string& trace_file_name, int max_lines)
{
    init(trace_file_name, max_lines, 4);
}

NmTrace::NmTrace(const std::string& trace_file_name, int max_lines, int saved_files)
{
    init(trace_file_name, max_lines, saved_files);
}

NmTrace::~NmTrace()
{
    closeFile();
    pthread_mutex_destroy(&trace_mutex);
}

void NmTrace::init(const std::string& name, int lines, int saved)
{
    trace_file_name = name;
    // One line is the starting line itself: below two, every rotation would
    // rotate again from inside itself.
    max_lines = lines < 2 ? 2 : lines;
    saved_files = saved;

    // An error-checking mutex turns a second take by the same thread into a
    // failure (thrown as TRACE_EXCEPTION) instead of a hang.
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        throw TRACE_EXCEPTION;
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    if (rc == 0)
        rc = pthread_mutex_init(&trace_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        throw TRACE_EXCEPTION;
}

void NmTrace::lock()
{
    // A holder keeps the lock for about one write(2): waiting a moment for it
    // costs less than sleeping in the kernel and being woken.
    for (int i = 0; i < LOCK_SPINS; ++i) {
        const int rc = pthread_mutex_trylock(&trace_mutex);
        if (rc == 0)
            return;
        if (rc != EBUSY)
            throw TRACE_EXCEPTION;
        cpuRelax();
    }
    if (pthread_mutex_lock(&trace_mutex) != 0)
        throw TRACE_EXCEPTION;
}

void NmTrace::unlock()
{
    if (pthread_mutex_unlock(&trace_mutex) != 0)
        throw TRACE_EXCEPTION;
}

std::string NmTrace::shortMethodName(const char* func_name)
{
    const Span s = methodSpan(func_name);
    return std::string(s.p, s.n);
}

const char* NmTrace::shortFileName(const char* file_name)
{
    if (file_name == nullptr)
        return "";
    const char* slash = std::strrchr(file_name, '/');
    return slash != nullptr ? slash + 1 : file_name;
}

void NmTrace::trace(const char* appl_name, const char* func_name, const char* file_name,
                    int line_number, const char* file_version, const char* trace_string, ...)
{
    NoCancel no_cancel;
    Line l;
    l.prefix(appl_name, methodSpan(func_name), shortFileName(file_name), line_number, file_version);
    if (trace_string != nullptr) {
        va_list ap;
        va_start(ap, trace_string);
        l.vformat(trace_string, ap);
        va_end(ap);
    }
    l.put('\n');
    LockGuard guard(*this, use_lock.load());
    writeLine(l);
    guard.release();
}

void NmTrace::traceTail(const char* appl_name, const char* func_name, const char* file_name,
                        int line_number, const char* file_version, const char* tail,
                        size_t tail_len, const char* trace_string, ...)
{
    NoCancel no_cancel;
    Line l;
    l.prefix(appl_name, methodSpan(func_name), shortFileName(file_name), line_number, file_version);
    if (trace_string != nullptr) {
        va_list ap;
        va_start(ap, trace_string);
        l.vformat(trace_string, ap);
        va_end(ap);
    }
    // The tail goes to the file from where it lies, between the line's
    // head and its end, in the line's one write: a section of megabytes is
    // neither copied nor formatted.
    size_t len = 0;
    if (tail == nullptr) {
        l.put("(null)");
    } else {
        const void* zero = std::memchr(tail, '\0', tail_len);
        len = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - tail)
                              : tail_len;
    }
    LockGuard guard(*this, use_lock.load());
    if (openTraceFile(false)) {
        stampNow();
        emit(l, tail, len, "\n", 1);
        countLine();
    }
    guard.release();
}

void NmTrace::dumpBytes(const char* appl_name, const char* func_name, const char* file_name,
                        int line_number, const char* file_version, const char* eye_catcher,
                        const void* addr, int length, const char* trace_string, ...)
{
    NoCancel no_cancel;
    if (trace_string != nullptr && trace_string[0] != '\0') {
        // The text is its own locked line: another thread's line may fall
        // between it and the dump.
        Line l;
        l.prefix(appl_name, methodSpan(func_name), shortFileName(file_name), line_number,
                 file_version);
        va_list ap;
        va_start(ap, trace_string);
        l.vformat(trace_string, ap);
        va_end(ap);
        l.put('\n');
        LockGuard guard(*this, use_lock.load());
        writeLine(l);
        guard.release();
    }
    writeDump(appl_name, func_name, file_name, line_number, file_version, eye_catcher, addr,
              length);
}

void NmTrace::dumpBytes(const char* appl_name, const char* func_name, const char* file_name,
                        int line_number, const char* file_version, const char* eye_catcher,
                        const void* addr, int length)
{
    NoCancel no_cancel;
    writeDump(appl_name, func_name, file_name, line_number, file_version, eye_catcher, addr,
              length);
}

void NmTrace::setMaxDumpBytes(int n)
{
    LockGuard guard(*this, use_lock.load());
    dump_max_print = n;
    guard.release();
}

void NmTrace::setUseLock(bool flag)
{
    NoCancel no_cancel;
    // Taken whatever the current setting, so the switch itself never races
    // with a locked writer.
    LockGuard guard(*this, true);
    use_lock = flag;
    if (flag)
        writeWriterLine(__PRETTY_FUNCTION__, __LINE__,
                        "Locking enabled, NmTrace is now multi-thread safe.");
    else
        writeWriterLine(__PRETTY_FUNCTION__, __LINE__,
                        "Locking disabled, NmTrace is no longer multi-thread safe.");
    guard.release();
}

void NmTrace::stampNow()
{
    trace_time_stamp = ufra::timeOfDay();
    const time_t secs = trace_time_stamp.tv_sec;
    if (stamp_valid && secs == stamp_second)
        return;
    localtime_r(&secs, &format_time_stamp);
    stamp_second = secs;
    stamp_valid = true;
    const int h = format_time_stamp.tm_hour;
    const int m = format_time_stamp.tm_min;
    const int s = format_time_stamp.tm_sec;
    if (h >= 0 && h < 100 && m >= 0 && m < 100 && s >= 0 && s < 100) {
        std::memcpy(stamp_hms, TABLES.two[h], 2);
        stamp_hms[2] = ':';
        std::memcpy(stamp_hms + 3, TABLES.two[m], 2);
        stamp_hms[5] = ':';
        std::memcpy(stamp_hms + 6, TABLES.two[s], 2);
    } else {
        stamp_hms[0] = '\0'; // formatted in full by formatStamp
    }
}

size_t NmTrace::formatStamp(char* out) const
{
    long us = static_cast<long>(trace_time_stamp.tv_usec);
    if (stamp_hms[0] != '\0' && us >= 0 && us < 1000000) {
        std::memcpy(out, stamp_hms, 8);
        out[8] = '.';
        for (int i = 14; i >= 9; --i) {
            out[i] = static_cast<char>('0' + us % 10);
            us /= 10;
        }
        return STAMP_LEN;
    }
    const int n = std::snprintf(out, 32, "%02i:%02i:%02i.%06li", format_time_stamp.tm_hour,
                                format_time_stamp.tm_min, format_time_stamp.tm_sec,
                                static_cast<long>(trace_time_stamp.tv_usec));
    return n > 0 ? std::min(static_cast<size_t>(n), size_t(31)) : 0;
}

void NmTrace::emit(Line& line, const char* extra, size_t extra_len, const char* end,
                   size_t end_len)
{
    char stamp[32];
    const size_t n = formatStamp(stamp);
    iovec iov[4];
    int count = 0;
    if (n == STAMP_LEN) {
        std::memcpy(line.data, stamp, STAMP_LEN);
        iov[count++] = iovec{line.data, line.len};
    } else {
        iov[count++] = iovec{stamp, n};
        iov[count++] = iovec{line.data + STAMP_LEN, line.len - STAMP_LEN};
    }
    if (extra_len > 0)
        iov[count++] = iovec{const_cast<char*>(extra), extra_len};
    if (end_len > 0)
        iov[count++] = iovec{const_cast<char*>(end), end_len};
    writeAll(trace_fd, iov, count);
}

void NmTrace::writeLine(Line& line)
{
    if (!openTraceFile(false))
        return;
    stampNow();
    emit(line, nullptr, 0);
    countLine();
}

void NmTrace::writeWriterLine(const char* method, int line_number, const char* text)
{
    Line l;
    l.prefix(WRITER_APPL, methodSpan(method), shortFileName(__FILE__), line_number, WRITER_REVISION);
    l.put(text);
    l.put('\n');
    writeLine(l);
}

void NmTrace::countLine()
{
    ++trace_entry_count;
    if (trace_entry_count >= max_lines)
        rotate();
}

void NmTrace::rotate()
{
    closeFile();
    openTraceFile(true);
}

void NmTrace::closeFile()
{
    if (trace_fd >= 0)
        close(trace_fd);
    trace_fd = -1;
    trace_file_opened = false;
}

bool NmTrace::openTraceFile(bool new_file)
{
    if (trace_file_opened)
        return true;

    const char* name = trace_file_name.c_str();
    struct stat st{};
    const bool exists = stat(name, &st) == 0;
    const long long limit = static_cast<long long>(max_lines) * BYTES_PER_LINE;
    // Appending, also to a new file, so that every write lands at the end
    // whoever else writes there. Close-on-exec: the file must not leak into
    // programs the daemons start.
    int fd;
    if (!new_file && exists && static_cast<long long>(st.st_size) < limit) {
        fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, TRACE_FILE_MODE);
        if (fd >= 0)
            trace_entry_count = static_cast<int>(st.st_size / BYTES_PER_LINE);
    } else {
        shuffleSavedFiles();
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, TRACE_FILE_MODE);
        if (fd >= 0) {
            trace_entry_count = 0;
            // The daemons run with a file-creation mask of 0: a new file is
            // made 0644 here, whatever the mask. Only a regular file: a
            // trace sent to a device (/dev/null) keeps its mode.
            struct stat made{};
            if (fstat(fd, &made) == 0 && S_ISREG(made.st_mode))
                (void)fchmod(fd, TRACE_FILE_MODE);
        }
    }
    if (fd < 0)
        return false; // dropped quietly; the next write tries again
    trace_fd = fd;
    trace_file_opened = true;

    // The starting line counts like any other, so it may rotate the file at
    // once; the caller's line then goes to the new file. Its prefix and its
    // date are of one moment.
    stampNow();
    Line l;
    l.prefix(WRITER_APPL, methodSpan(__PRETTY_FUNCTION__), shortFileName(__FILE__), __LINE__,
             WRITER_REVISION);
    l.format("Starting NmTrace on DATE: %04i-%02i-%02i %02i:%02i:%02i.%06li\n",
             format_time_stamp.tm_year + 1900, format_time_stamp.tm_mon + 1,
             format_time_stamp.tm_mday, format_time_stamp.tm_hour, format_time_stamp.tm_min,
             format_time_stamp.tm_sec, static_cast<long>(trace_time_stamp.tv_usec));
    emit(l, nullptr, 0);
    countLine();
    return trace_file_opened;
}

namespace {

// rename(from, to), with the old to removed first: a rename over an existing
// file makes some file systems (ext4) write the moved file's data out at
// once, which would stall the writer for milliseconds at every rotation.
// When from is missing nothing changes, as with a failed rename.
void moveOver(const std::string& from, const std::string& to)
{
    struct stat st{};
    if (lstat(from.c_str(), &st) != 0)
        return;
    unlink(to.c_str());
    std::rename(from.c_str(), to.c_str());
}

} // namespace

void NmTrace::shuffleSavedFiles()
{
    // Only a regular file is ever moved aside. A trace sent to a device or
    // a pipe (/dev/null above all) is reopened in place: renaming it would
    // replace the system's device node with an ordinary file.
    struct stat st{};
    if (stat(trace_file_name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return;
    // A missing saved file is passed over.
    for (int n = saved_files - 1; n >= 1; --n)
        moveOver(trace_file_name + "." + std::to_string(n),
                 trace_file_name + "." + std::to_string(n + 1));
    if (saved_files > 0)
        moveOver(trace_file_name, trace_file_name + ".1");
}

void NmTrace::writeDump(const char* appl_name, const char* func_name, const char* file_name,
                        int line_number, const char* file_version, const char* eye_catcher,
                        const void* addr, int length)
{
    const Span method = methodSpan(func_name);
    const char* file = shortFileName(file_name);
    const char* eye = orEmpty(eye_catcher);

    if (length < DUMP_MIN || length > DUMP_MAX) {
        Line l;
        l.prefix(appl_name, method, file, line_number, file_version);
        l.format("%s Invalid number of bytes, %i. %i < length <= %i\n", eye, length, DUMP_MIN,
                 DUMP_MAX);
        LockGuard guard(*this, use_lock.load());
        writeLine(l);
        guard.release();
        return;
    }
    // A negative cut (setMaxDumpBytes takes any value) dumps nothing.
    const int cut = std::max(0, dump_max_print.load());
    Line warning;
    const bool truncated = length > cut;
    if (truncated) {
        warning.prefix(appl_name, method, file, line_number, file_version);
        warning.format("%s Truncating requested length (%i) to %i.\n", eye, length, cut);
        length = cut;
    }
    // Nothing can be read behind a null address.
    if (addr == nullptr)
        length = 0;

    Line head;
    head.prefix(appl_name, method, file, line_number, file_version);
    head.put(eye);
    head.put(" Dumping ");
    head.putDecimal(static_cast<unsigned>(length));
    head.put(" bytes, starting at addr 0x");
    head.putHex(reinterpret_cast<uintptr_t>(addr), 8);
    head.put('\n');

    // The rows of each thread go to a buffer of its own, kept for its next
    // dump: the largest dump is about half a megabyte of text. A dump written
    // while the thread ends, after that buffer is gone, uses one of its own.
    std::string own_rows;
    std::string& rows = rows_gone ? own_rows : thread_rows.text;
    const int row_count = (length + DUMP_ROW_BYTES - 1) / DUMP_ROW_BYTES;
    const size_t rows_len =
        length > 0 ? buildRows(rows, eye, std::strlen(eye), static_cast<const unsigned char*>(addr),
                               length)
                   : 0;

    LockGuard guard(*this, use_lock.load());
    if (truncated)
        writeLine(warning);
    if (openTraceFile(false)) {
        stampNow();
        emit(head, rows_len > 0 ? &rows[0] : nullptr, rows_len);
        trace_entry_count += 1 + row_count;
        // A dump is never split across files: the count is checked at its end.
        if (trace_entry_count >= max_lines)
            rotate();
    }
    guard.release();
}
