#ifndef QORN_WAKE_FD_H
#define QORN_WAKE_FD_H

// A poll loop's wake-up: an eventfd that any thread pokes after it queued
// work for the loop, kept in the loop's poll set so the loop sees the work
// at once instead of at the end of its poll bound. Pokes add up in the
// counter until the loop drains it; a poke never blocks.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qorn {

// Pokes the eventfd fd (nothing when fd is negative).
inline void pokeWakeFd(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    ssize_t w;
    do
        w = write(fd, &one, sizeof one);
    while (w < 0 && errno == EINTR);
}

// Takes every poke so far: the descriptor is quiet until the next.
inline void drainWakeFd(int fd)
{
    if (fd < 0)
        return;
    uint64_t count = 0;
    ssize_t r;
    do
        r = read(fd, &count, sizeof count);
    while (r < 0 && errno == EINTR);
}

// A non-blocking, close-on-exec eventfd; -1 when none can be made.
inline int openWakeFd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

} // namespace qorn

#endif
