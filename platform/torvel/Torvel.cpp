// The stand-in event log: one escaped line per record, appended under an
// exclusive lock in one write, the file opened and closed per record (one
// object is made per entry).

#include "Torvel.h"

#include "Clock.h"
#include "HexDigit.h"
#include "UfraPath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace torvel {

namespace {

// Raised once per lost record, from whichever thread lost it; atomic so that no count is dropped.
std::atomic<unsigned long> failed{0};

// The path fixed by fixLogPath (written before the flag is set).
std::string fixed_path;
// The release store in fixLogPath pairs with the acquire loads, so a thread that sees true also
// sees the finished fixed_path and may read it without a lock.
std::atomic<bool> path_fixed{false};

std::string logPath()
{
    if (path_fixed.load(std::memory_order_acquire))
        return fixed_path;
    return ufraPath(LOG_FILE);
}

const char HEX[] = "0123456789ABCDEF";

// tm_year counts from 1900 and tm_mon from 0, hence the two additions. Microseconds are padded to
// six digits: 42 prints as .000042, so stamps of equal length sort as text in time order.
std::string utcStamp()
{
    const timeval tv = ufra::timeOfDay();
    const time_t secs = tv.tv_sec;
    struct tm t {};
    gmtime_r(&secs, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<long>(tv.tv_usec));
    return buf;
}

// Without stdio, so that no buffer of the caller's is touched.
void complain(const std::string& path, int err)
{
    const std::string m = "Torvel: cannot record an event in " + path + ": " + std::strerror(err) + "\n";
    if (write(STDERR_FILENO, m.data(), m.size()) < 0) {
        // Nowhere left to say it.
    }
}

// The log opened for appending; created with mode 0644 whatever the umask.
int openLog(const std::string& path)
{
    // O_EXCL tells this process whether it made the file, so only the creator sets the mode and an
    // existing log keeps its own. EEXIST leads to the plain open; if that finds the file gone, the
    // second round tries to create it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // The mode given to open is reduced by the umask (0644 under 077 becomes 0600); fchmod
            // is not.
            fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed between the two opens: create it again.
    }
    // Both rounds lost the race; errno is still ENOENT from the last open, which the caller
    // reports.
    return -1;
}

// Continues after a short write: if 60 of 100 bytes went out, the next call starts at byte 60 with
// 40 left. On false, errno holds the reason.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string escapeValue(const std::string& value)
{
    std::string out;
    out.reserve(value.size() + 8);
    for (const char ch : value) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the c < 0x20 test,
        // so UTF-8 text would be escaped.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                // High half first: 0x1B gives 1, then B.
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

bool unescapeValue(const std::string& text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size())
            return false;
        const char e = text[++i];
        switch (e) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x': {
            // i stands on the x here. For "\x1B" that is index 1 and the digits are at 2 and 3, so
            // the text must be at least 4 long.
            if (i + 2 >= text.size())
                return false;
            const int hi = hexDigit(text[i + 1]);
            const int lo = hexDigit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>((hi << 4) | lo);
            // Moves to the second digit; the loop's own ++i then steps past it.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Builds the whole line before opening the file, so the lock is held only for the write. Keys are
// written as given and only values are escaped, so a key must hold no tab, newline or '='.
bool appendRecord(const std::string& cls, const Fields& fields)
{
    std::string path;
    try {
        path = logPath();
        std::string line = "time=" + utcStamp() + "\tpid=" + std::to_string(getpid()) +
                           "\tclass=" + escapeValue(cls);
        for (const auto& f : fields)
            line += "\t" + f.first + "=" + escapeValue(f.second);
        line += '\n';

        const int fd = openLog(path);
        if (fd < 0) {
            // Saved at once, since the calls that follow may change errno.
            const int e = errno;
            ++failed;
            complain(path, e);
            return false;
        }
        int err = 0;
        // Waits for other writers; a signal only restarts the wait, while another error gives up
        // without writing.
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                err = errno;
                break;
            }
        }
        // Taken before close, which can overwrite errno.
        if (err == 0 && !writeAll(fd, line))
            err = errno;
        // Closing the descriptor releases the lock.
        close(fd);
        if (err != 0) {
            ++failed;
            complain(path, err);
            return false;
        }
        return true;
    } catch (...) {
        // An exception is reported as ENOMEM whatever it was. An empty path means it was thrown
        // before the path was resolved, so the bare LOG_FILE is named instead.
        ++failed;
        complain(path.empty() ? LOG_FILE : path, ENOMEM);
        return false;
    }
}

// Later calls change nothing. The first must not run alongside another, as both could find the
// flag false and write fixed_path together.
void fixLogPath()
{
    if (path_fixed.load(std::memory_order_acquire))
        return;
    fixed_path = ufraPath(LOG_FILE);
    path_fixed.store(true, std::memory_order_release);
}

unsigned long failedRecords() { return failed.load(); }

} // namespace torvel

Torvel::Torvel(uint8_t logType, int16_t errorID, int32_t logOption, const std::string& refCodeExt,
               const std::string& eventName, const std::string& primaryData,
               const std::string& secondaryData)
{
    try {
        char type[8];
        // The cast makes it print as a number of at least two digits: 5 gives 0x05.
        std::snprintf(type, sizeof type, "0x%02X", static_cast<unsigned>(logType));
        torvel::appendRecord("Torvel", {{"logType", type},
                                        {"errorID", std::to_string(errorID)},
                                        {"logOption", std::to_string(logOption)},
                                        {"refCodeExt", refCodeExt},
                                        {"eventName", eventName},
                                        {"primary", primaryData},
                                        {"secondary", secondaryData}});
    } catch (...) {
        // appendRecord counts and reports its own failures; only the
        // building of its arguments can get here.
        ++torvel::failed;
        torvel::complain(torvel::LOG_FILE, ENOMEM);
    }
}
