/*
 * Opens or removes files on behalf of a peer, but only below a given list of directories.
 * openParent matches the name against the list and walks down one directory at a time, each opened
 * relative to the one before; the last part is then opened or unlinked relative to the descriptor
 * it returns. Failures come back as -1 or false with a reason in why, and the descriptors opened
 * on the way are closed.
 */
#include "SafePath.h"

#include "UfraPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quilld {

const std::vector<std::string> CHUNK_TARGET_DIRS = {"/opt/ufra/data", "/var/ufra"};
const std::vector<std::string> SEND_SOURCE_DIRS = {"/var/opt/bexa/sornmgr/data", "/var/ufra"};

ResolvedDirs resolveDirs(const std::vector<std::string>& dirs)
{
    ResolvedDirs out;
    for (const std::string& d : dirs)
        out.push_back(ResolvedDir{d, ufraPath(d)});
    return out;
}

namespace {

// Empty pieces are dropped, so doubled and trailing slashes do not matter: "a//b/" gives "a" and
// "b".
std::vector<std::string> parts(const std::string& rel)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= rel.size()) {
        const std::size_t slash = rel.find('/', at);
        const std::size_t end = slash == std::string::npos ? rel.size() : slash;
        if (end > at)
            out.push_back(rel.substr(at, end - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return out;
}

// The directory that holds the last part, opened without following a
// link anywhere below the allowed directory; its name in last.
int openParent(const std::string& name, const ResolvedDirs& dirs, std::string& last, std::string& why)
{
    if (name.empty() || name[0] != '/') {
        why = "not an absolute path";
        return -1;
    }
    for (const ResolvedDir& rd : dirs) {
        const std::string& d = rd.name;
        // The character after the prefix must be a slash and something must follow it. For
        // "/var/ufra", the name "/var/ufra/log/x" leaves "log/x", while "/var/ufrax/y" and
        // "/var/ufra/" do not match.
        if (name.compare(0, d.size(), d) != 0 || name.size() <= d.size() + 1 || name[d.size()] != '/')
            continue;
        const std::vector<std::string> p = parts(name.substr(d.size() + 1));
        for (const std::string& x : p)
            if (x == "." || x == "..") {
                why = "a \".\" or \"..\" part";
                return -1;
            }
        if (p.empty())
            continue;
        // The allowed directory itself is opened without O_NOFOLLOW, so it may be a link; the ban
        // on links begins below it.
        int dfd = open(rd.resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) {
            why = std::string("cannot open ") + rd.resolved + ": " + std::strerror(errno);
            return -1;
        }
        for (std::size_t i = 0; i + 1 < p.size(); ++i) {
            const int next = openat(dfd, p[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Kept because close() may change errno before the reason is written.
            const int err = errno;
            close(dfd);
            if (next < 0) {
                why = "directory " + p[i] + ": " +
                      (err == ELOOP || err == ENOTDIR ? "a symbolic link or not a directory"
                                                      : std::strerror(err));
                return -1;
            }
            dfd = next;
        }
        // The descriptor now belongs to the caller, who must close it.
        last = p.back();
        return dfd;
    }
    why = "outside the allowed directories";
    return -1;
}

} // namespace

bool removeTarget(const std::string& name, const ResolvedDirs& dirs, std::string& why)
{
    std::string last;
    const int dfd = openParent(name, dirs, last, why);
    if (dfd < 0)
        return false;
    // Acts on the name itself, so a symbolic link is removed and not the file it points to. With
    // flags 0 a directory is refused.
    const bool done = unlinkat(dfd, last.c_str(), 0) == 0;
    if (!done)
        why = std::strerror(errno);
    close(dfd);
    return done;
}

namespace {

// The last part of name opened with flags (never following a link), a
// regular file (with one link when one_link): a descriptor in blocking
// mode, or -1 with the reason in why.
int openFile(const std::string& name, const ResolvedDirs& dirs, int flags, bool one_link, std::string& why)
{
    std::string last;
    const int dfd = openParent(name, dirs, last, why);
    if (dfd < 0)
        return -1;
    // O_NONBLOCK keeps the open from hanging on a FIFO with no peer; it is cleared below once the
    // file is known to be regular. The mode counts only when flags has O_CREAT.
    const int fd = openat(dfd, last.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    const int err = errno;
    close(dfd);
    if (fd < 0) {
        why = err == ELOOP ? "a symbolic link" : std::strerror(err);
        return -1;
    }
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file that will be used, even
    // if the name is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (one_link && st.st_nlink != 1)) {
        why = !S_ISREG(st.st_mode) ? "not a regular file" : "a file with more than one link";
        close(fd);
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace

int openTargetForWrite(const std::string& name, const ResolvedDirs& dirs, std::string& why)
{
    // Not truncated by open: a file with a second link must stay as it is.
    const int fd = openFile(name, dirs, O_WRONLY | O_CREAT, true, why);
    // Emptied only after openFile has accepted the file. fchmod sets 0644 whatever the umask was,
    // and on a file that existed before as well.
    if (fd >= 0 && (ftruncate(fd, 0) != 0 || fchmod(fd, 0644) != 0)) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int openSourceForRead(const std::string& name, const ResolvedDirs& dirs, std::string& why)
{
    return openFile(name, dirs, O_RDONLY, false, why);
}

} // namespace quilld
