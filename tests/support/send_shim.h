#ifndef QORN_TEST_SEND_SHIM_H
#define QORN_TEST_SEND_SHIM_H

// A shim over send(2) for one chosen socket: it can cap the bytes each call
// may pass on (to force partial writes at exact places) and it records every
// call's request, so the write pattern is seen without tracing the process.
// Include it in one source file of a test program only: it defines send(2)
// for the whole program.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace sendshim {
inline std::atomic<int> fd{-1};
inline std::atomic<size_t> cap{0}; // 0: no cap
inline std::mutex mu;
inline std::vector<size_t> requested; // lengths asked for, one per call on fd

inline void watch(int s, size_t max_per_call = 0)
{
    std::lock_guard<std::mutex> g(mu);
    requested.clear();
    cap = max_per_call;
    fd = s;
}
inline void unwatch() { fd = -1; }
inline std::vector<size_t> calls()
{
    std::lock_guard<std::mutex> g(mu);
    return requested;
}
} // namespace sendshim

extern "C" ssize_t send(int s, const void* buf, size_t len, int flags)
{
    using send_fn = ssize_t (*)(int, const void*, size_t, int);
    static send_fn real = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
    if (s >= 0 && s == sendshim::fd.load()) {
        {
            std::lock_guard<std::mutex> g(sendshim::mu);
            sendshim::requested.push_back(len);
        }
        size_t c = sendshim::cap.load();
        if (c != 0 && len > c)
            len = c;
    }
    return real(s, buf, len, flags);
}

#endif
