/*
 * Decides by its text and by the file found there whether a path may be used for a trace, then
 * opens it. A missing file passes the check, since the open creates it. The open tests type and
 * link count again on the descriptor, because the path may lead elsewhere by then.
 */
#include "TraceFileName.h"

#include "UfraPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

const char TRACE_SUFFIX[] = ".txt";

} // namespace

bool traceFileBaseAllowed(const std::string& base)
{
    const std::size_t suffix = sizeof TRACE_SUFFIX - 1;
    // Something must stand before the suffix; stopping short names here also keeps the subtraction
    // below from wrapping.
    if (base.size() <= suffix || base[0] == '.' ||
        base.compare(base.size() - suffix, suffix, TRACE_SUFFIX) != 0)
        return false;
    for (const char c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

bool traceFileNameAllowed(const std::string& name)
{
    return traceFileNameAllowed(name, ufraPath(TRACE_LOG_DIR));
}

bool traceFileNameAllowed(const std::string& name, const std::string& log_dir)
{
    // lstat and open would stop at the zero byte and use a shorter name than the one checked.
    if (name.find('\0') != std::string::npos)
        return false;
    const std::string::size_type slash = name.rfind('/');
    if (slash == std::string::npos)
        return false;
    // Compared as text: with log_dir "/d", the name "/d/sub/a.txt" gives "/d/sub" and is refused.
    if (name.substr(0, slash) != log_dir)
        return false;
    if (!traceFileBaseAllowed(name.substr(slash + 1)))
        return false;

    struct stat st {};
    if (lstat(name.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

int openTraceFileFd(const std::string& name)
{
    // O_NONBLOCK: a FIFO put in the file's place between the check and the
    // open must not hold the writer up.
    const int fd = open(name.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_nlink != 1)
        err = EMLINK;
    else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            err = errno;
    }
    if (err != 0) {
        close(fd);
        // close may change errno, so the first error is put back.
        errno = err;
        return -1;
    }
    return fd;
}
