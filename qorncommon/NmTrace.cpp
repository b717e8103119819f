#include "NmTrace.h"

#include "Clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>

const int NmTrace::TRACE_EXCEPTION;
const int NmTrace::DUMP_MIN;
const int NmTrace::DUMP_MAX;

namespace {

const char* const WRITER_APPL = "NmTrace";
const char* const WRITER_REVISION = "1.5";
// Lines are estimated at this many bytes when an existing file is reopened.
const long long BYTES_PER_LINE = 100;
const int DUMP_ROW_BYTES = 20;

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

} // namespace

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
    if (func_name == nullptr)
        return std::string();
    const std::string sig(func_name);

    // The first "::" that does not close a "std" qualifier of the return type.
    std::string::size_type start = std::string::npos;
    for (std::string::size_type p = sig.find("::"); p != std::string::npos;
         p = sig.find("::", p + 1)) {
        if (p < 3 || sig.compare(p - 3, 3, "std") != 0) {
            start = p + 2;
            break;
        }
    }
    if (start == std::string::npos) {
        const std::string::size_type blank = sig.find(' ');
        if (blank == std::string::npos)
            return sig;
        start = blank + 1;
    }
    const std::string::size_type paren = sig.find('(', start);
    if (paren == std::string::npos)
        return sig;
    return sig.substr(start, paren - start);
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
    LockGuard guard(*this, use_lock.load());
    const std::string method = shortMethodName(func_name);
    const char* file = shortFileName(file_name);
    va_list ap;
    va_start(ap, trace_string);
    writeLine(appl_name, method, file, line_number, file_version, trace_string, ap);
    va_end(ap);
    guard.release();
}

void NmTrace::dumpBytes(const char* appl_name, const char* func_name, const char* file_name,
                        int line_number, const char* file_version, const char* eye_catcher,
                        const void* addr, int length, const char* trace_string, ...)
{
    if (trace_string != nullptr && trace_string[0] != '\0') {
        // The text is its own locked line: another thread's line may fall
        // between it and the dump.
        LockGuard guard(*this, use_lock.load());
        const std::string method = shortMethodName(func_name);
        const char* file = shortFileName(file_name);
        va_list ap;
        va_start(ap, trace_string);
        writeLine(appl_name, method, file, line_number, file_version, trace_string, ap);
        va_end(ap);
        guard.release();
    }
    dumpBytes(appl_name, func_name, file_name, line_number, file_version, eye_catcher, addr,
              length);
}

void NmTrace::dumpBytes(const char* appl_name, const char* func_name, const char* file_name,
                        int line_number, const char* file_version, const char* eye_catcher,
                        const void* addr, int length)
{
    LockGuard guard(*this, use_lock.load());
    const std::string method = shortMethodName(func_name);
    const char* file = shortFileName(file_name);
    dumpLocked(appl_name, method, file, line_number, file_version, eye_catcher, addr, length);
    guard.release();
}

void NmTrace::setMaxDumpBytes(int n)
{
    LockGuard guard(*this, use_lock.load());
    dump_max_print = n;
    guard.release();
}

void NmTrace::setUseLock(bool flag)
{
    // Taken whatever the current setting, so the switch itself never races
    // with a locked writer.
    LockGuard guard(*this, true);
    use_lock = flag;
    const std::string method = shortMethodName(__PRETTY_FUNCTION__);
    if (flag)
        writeLinef(WRITER_APPL, method, shortFileName(__FILE__), __LINE__, WRITER_REVISION,
                   "Locking enabled, NmTrace is now multi-thread safe.");
    else
        writeLinef(WRITER_APPL, method, shortFileName(__FILE__), __LINE__, WRITER_REVISION,
                   "Locking disabled, NmTrace is no longer multi-thread safe.");
    guard.release();
}

void NmTrace::stampNow()
{
    trace_time_stamp = ufra::timeOfDay();
    const time_t secs = trace_time_stamp.tv_sec;
    localtime_r(&secs, &format_time_stamp);
}

void NmTrace::writePrefix(const char* appl_name, const std::string& method, const char* file,
                          int line_number, const char* file_version)
{
    std::fprintf(trace_file_ptr, "%02i:%02i:%02i.%06li %s %s %s:%i %s:  ",
                 format_time_stamp.tm_hour, format_time_stamp.tm_min, format_time_stamp.tm_sec,
                 static_cast<long>(trace_time_stamp.tv_usec), orEmpty(appl_name), method.c_str(),
                 orEmpty(file), line_number, orEmpty(file_version));
}

void NmTrace::writeLine(const char* appl_name, const std::string& method, const char* file,
                        int line_number, const char* file_version, const char* fmt, va_list ap)
{
    if (!openTraceFile(false))
        return;
    stampNow();
    writePrefix(appl_name, method, file, line_number, file_version);
    if (fmt != nullptr)
        std::vfprintf(trace_file_ptr, fmt, ap);
    std::fputc('\n', trace_file_ptr);
    std::fflush(trace_file_ptr);
    countLine();
}

void NmTrace::writeLinef(const char* appl_name, const std::string& method, const char* file,
                         int line_number, const char* file_version, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    writeLine(appl_name, method, file, line_number, file_version, fmt, ap);
    va_end(ap);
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
    if (trace_file_ptr != nullptr)
        std::fclose(trace_file_ptr);
    trace_file_ptr = nullptr;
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
    // "e": the file must not leak into programs the daemons start.
    if (!new_file && exists && static_cast<long long>(st.st_size) < limit) {
        trace_file_ptr = std::fopen(name, "ae");
        if (trace_file_ptr != nullptr)
            trace_entry_count = static_cast<int>(st.st_size / BYTES_PER_LINE);
    } else {
        shuffleSavedFiles();
        // A fresh file is written in append mode too: another writer of the
        // same file (a daemon's process entry and the daemon share one) then
        // cannot write over these lines from a stale file position.
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        trace_file_ptr = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (trace_file_ptr == nullptr && fd >= 0)
            close(fd);
        if (trace_file_ptr != nullptr)
            trace_entry_count = 0;
    }
    if (trace_file_ptr == nullptr)
        return false; // dropped quietly; the next write tries again
    trace_file_opened = true;

    // The starting line counts like any other, so it may rotate the file at
    // once; the caller's line then goes to the new file.
    stampNow();
    writePrefix(WRITER_APPL, shortMethodName(__PRETTY_FUNCTION__), shortFileName(__FILE__),
                __LINE__, WRITER_REVISION);
    std::fprintf(trace_file_ptr, "Starting NmTrace on DATE: %04i-%02i-%02i %02i:%02i:%02i.%06li\n",
                 format_time_stamp.tm_year + 1900, format_time_stamp.tm_mon + 1,
                 format_time_stamp.tm_mday, format_time_stamp.tm_hour, format_time_stamp.tm_min,
                 format_time_stamp.tm_sec, static_cast<long>(trace_time_stamp.tv_usec));
    std::fflush(trace_file_ptr);
    countLine();
    return trace_file_opened;
}

void NmTrace::shuffleSavedFiles()
{
    // A missing saved file simply fails to rename and is passed over.
    for (int n = saved_files - 1; n >= 1; --n) {
        const std::string from = trace_file_name + "." + std::to_string(n);
        const std::string to = trace_file_name + "." + std::to_string(n + 1);
        std::rename(from.c_str(), to.c_str());
    }
    if (saved_files > 0)
        std::rename(trace_file_name.c_str(), (trace_file_name + ".1").c_str());
}

void NmTrace::dumpLocked(const char* appl_name, const std::string& method, const char* file,
                         int line_number, const char* file_version, const char* eye_catcher,
                         const void* addr, int length)
{
    const char* eye = orEmpty(eye_catcher);
    if (length < DUMP_MIN || length > DUMP_MAX) {
        writeLinef(appl_name, method, file, line_number, file_version,
                   "%s Invalid number of bytes, %i. %i < length <= %i", eye, length, DUMP_MIN,
                   DUMP_MAX);
        return;
    }
    // A negative cut (setMaxDumpBytes takes any value) dumps nothing.
    const int cut = std::max(0, dump_max_print.load());
    if (length > cut) {
        writeLinef(appl_name, method, file, line_number, file_version,
                   "%s Truncating requested length (%i) to %i.", eye, length, cut);
        length = cut;
    }
    // Nothing can be read behind a null address.
    if (addr == nullptr)
        length = 0;

    if (!openTraceFile(false))
        return;
    stampNow();
    writePrefix(appl_name, method, file, line_number, file_version);
    std::fprintf(trace_file_ptr, "%s Dumping %u bytes, starting at addr 0x%08" PRIXPTR "\n", eye,
                 static_cast<unsigned>(length), reinterpret_cast<uintptr_t>(addr));
    ++trace_entry_count;

    static const char HEX[] = "0123456789ABCDEF";
    const unsigned char* bytes = static_cast<const unsigned char*>(addr);
    std::string row;
    for (int first = 0; first < length; first += DUMP_ROW_BYTES) {
        const int n = std::min(DUMP_ROW_BYTES, length - first);
        row.assign(9, ' ');
        row += eye;
        char range[32];
        std::snprintf(range, sizeof range, " (%05i-%05i)  ", first, first + n - 1);
        row += range;
        // Missing bytes of a short last row keep their width, so the text
        // column stands at the same place in every row.
        for (int j = 0; j < DUMP_ROW_BYTES; ++j) {
            if (j < n) {
                const unsigned char b = bytes[first + j];
                row += HEX[b >> 4];
                row += HEX[b & 0x0F];
            } else {
                row.append(2, ' ');
            }
            if (j % 4 == 3)
                row += ' ';
        }
        row += "    \"";
        for (int j = 0; j < n; ++j) {
            const unsigned char b = bytes[first + j];
            row += (b >= 0x21 && b <= 0x7E) ? static_cast<char>(b) : ' ';
            if (j % 4 == 3 && j != n - 1)
                row += ' ';
        }
        row += "\"\n";
        std::fwrite(row.data(), 1, row.size(), trace_file_ptr);
        ++trace_entry_count;
    }
    std::fflush(trace_file_ptr);
    // A dump is never split across files: the count is checked at its end.
    if (trace_entry_count >= max_lines)
        rotate();
}
