#ifndef QORN_TEST_IO_FAIL_SHIM_H
#define QORN_TEST_IO_FAIL_SHIM_H

// A shim over send(2), recv(2) and read(2) that makes chosen calls fail, so
// a program's handling of a connection or a file that breaks at one exact
// step is reached without races. Include it in one source file of a test
// program only: it defines the three calls for the whole program. Disarmed
// (the default) every call goes straight to the real one.

#include <dlfcn.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace iofail {
enum SendMode {
    SEND_OFF,
    SEND_NEXT,         // the next send fails
    SEND_AFTER_ANSWER, // sends on a socket fail once it has received data
};
inline std::atomic<int> send_mode{SEND_OFF};
inline std::atomic<int> send_errno{EPIPE};
inline std::atomic<int> failed_sends{0};
inline std::mutex mu;
inline std::set<int> answered; // sockets that received data while armed
inline std::string read_path;  // reads of the file at this path fail with EIO
inline std::atomic<int> failed_reads{0};

inline void armSend(SendMode m)
{
    std::lock_guard<std::mutex> g(mu);
    answered.clear();
    failed_sends = 0;
    send_mode = m;
}
inline void armRead(const std::string& path)
{
    std::lock_guard<std::mutex> g(mu);
    read_path = path;
    failed_reads = 0;
}
inline void disarm()
{
    std::lock_guard<std::mutex> g(mu);
    send_mode = SEND_OFF;
    answered.clear();
    read_path.clear();
}
inline bool isReadTarget(int fd)
{
    std::lock_guard<std::mutex> g(mu);
    if (read_path.empty())
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<size_t>(n)) == read_path;
}
} // namespace iofail

extern "C" ssize_t send(int s, const void* buf, size_t len, int flags)
{
    using send_fn = ssize_t (*)(int, const void*, size_t, int);
    static send_fn real = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
    const int mode = iofail::send_mode.load();
    bool fail = false;
    if (mode == iofail::SEND_NEXT) {
        fail = true;
        iofail::send_mode = iofail::SEND_OFF;
    } else if (mode == iofail::SEND_AFTER_ANSWER) {
        std::lock_guard<std::mutex> g(iofail::mu);
        fail = iofail::answered.count(s) != 0;
    }
    if (fail) {
        ++iofail::failed_sends;
        errno = iofail::send_errno.load();
        return -1;
    }
    return real(s, buf, len, flags);
}

extern "C" ssize_t recv(int s, void* buf, size_t len, int flags)
{
    using recv_fn = ssize_t (*)(int, void*, size_t, int);
    static recv_fn real = reinterpret_cast<recv_fn>(dlsym(RTLD_NEXT, "recv"));
    const ssize_t r = real(s, buf, len, flags);
    if (r > 0 && iofail::send_mode.load() == iofail::SEND_AFTER_ANSWER) {
        std::lock_guard<std::mutex> g(iofail::mu);
        iofail::answered.insert(s);
    }
    return r;
}

extern "C" ssize_t read(int fd, void* buf, size_t len)
{
    using read_fn = ssize_t (*)(int, void*, size_t);
    static read_fn real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    if (iofail::isReadTarget(fd)) {
        ++iofail::failed_reads;
        errno = EIO;
        return -1;
    }
    const ssize_t r = real(fd, buf, len);
    if (r > 0 && iofail::send_mode.load() == iofail::SEND_AFTER_ANSWER) {
        std::lock_guard<std::mutex> g(iofail::mu);
        iofail::answered.insert(fd);
    }
    return r;
}

#endif
