#include "DebugLog.h"

#include "Clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <streambuf>

std::atomic<int> srvTraceDebug{0};

namespace quilld {
namespace {

// Guards descriptors 1 and 2 for every line and for the rotation.
std::mutex debug_mutex;

void writeAllLocked(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere to report it: the debug log is where errors go
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void writeLines(int fd, const char* p, std::size_t n)
{
    const int saved = errno;
    std::lock_guard<std::mutex> g(debug_mutex);
    writeAllLocked(fd, p, n);
    errno = saved;
}

// Collects what one of the standard streams is given, per thread, and hands
// each finished line (and, on sync, what is pending) to the debug log. No
// put area: every character comes through here, so nothing is shared
// between threads but the lock.
class LineCollector : public std::streambuf {
public:
    // index: 0, 1 or 2 for std::cout, std::cerr, std::clog.
    explicit LineCollector(int index) : slot(index), fd(index == 0 ? 1 : 2) {}

    void handOver(bool partial_too)
    {
        std::string& p = pending();
        const std::size_t nl = p.rfind('\n');
        const std::size_t end = partial_too ? p.size() : nl == std::string::npos ? 0 : nl + 1;
        if (end == 0)
            return;
        writeLines(fd, p.data(), end);
        p.erase(0, end);
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        pending().push_back(traits_type::to_char_type(c));
        if (c == '\n')
            handOver(false);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        pending().append(s, static_cast<std::size_t>(n));
        if (std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr)
            handOver(false);
        return n;
    }

    // std::endl and flush: the finished lines go; an unfinished one waits
    // for its end, so that it is never cut by another thread's line.
    int sync() override
    {
        handOver(false);
        return 0;
    }

private:
    std::string& pending()
    {
        thread_local std::string per_stream[3];
        return per_stream[slot];
    }

    int slot;
    int fd;
};

LineCollector* collectors[3] = {nullptr, nullptr, nullptr};

// Opens path, or /dev/null when path is null, and puts it on 1 and 2.
bool putOnOutputs(const char* path)
{
    const int fd = path != nullptr
                       ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)
                       : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int err = 0;
    if (::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
        err = errno;
    ::close(fd);
    if (err != 0) {
        errno = err;
        return false;
    }
    return true;
}

std::tm localNow()
{
    const timeval tv = ufra::timeOfDay();
    const time_t secs = tv.tv_sec;
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

std::string formatTime(const std::tm& tm)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string formatDate(const std::tm& tm)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    return buf;
}

} // namespace

void debugLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    writeLines(1, line.data(), line.size());
}

std::string errnoText(int err) { return std::to_string(err) + " - " + std::strerror(err); }

void installLineStreams()
{
    if (collectors[0] != nullptr)
        return;
    // Never destroyed: other threads may still write while the process ends.
    for (int i = 0; i < 3; ++i)
        collectors[i] = new LineCollector(i);
    std::cout.rdbuf(collectors[0]);
    std::cerr.rdbuf(collectors[1]);
    std::clog.rdbuf(collectors[2]);
}

void flushLineStreams()
{
    for (LineCollector* c : collectors)
        if (c != nullptr)
            c->handOver(true);
}

bool openDebugLog(const std::string& path)
{
    std::lock_guard<std::mutex> g(debug_mutex);
    return putOnOutputs(path.c_str());
}

bool debugLogToDevNull()
{
    std::lock_guard<std::mutex> g(debug_mutex);
    return putOnOutputs(nullptr);
}

DebugLogRotation rotateDebugLog(const std::string& path)
{
    DebugLogRotation r;
    std::lock_guard<std::mutex> g(debug_mutex);
    const std::string old = path + ".old";
    if (std::rename(path.c_str(), old.c_str()) != 0)
        r.rename_errno = errno;
    if (!putOnOutputs(path.c_str())) {
        r.open_errno = errno;
        return r;
    }
    // Created 0644, but a file that was there already keeps its mode.
    if (::fchmod(1, 0644) != 0)
        r.chmod_errno = errno;
    return r;
}

std::string timeStamp() { return formatTime(localNow()); }

std::string dateStamp() { return formatDate(localNow()); }

std::string dateTimeStamp()
{
    const std::tm tm = localNow();
    return formatDate(tm) + " " + formatTime(tm);
}

} // namespace quilld
