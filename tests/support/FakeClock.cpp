/*
 * Two clocks that take the place of the library's current clock while in scope and put the
 * previous one back at the end, so nested ones must end in reverse order. One stands still until
 * it is set, advanced or slept on; the other runs at k times real speed and shortens real sleeps
 * to match.
 */
#include "FakeClock.h"

#include <sys/time.h>

#include <cerrno>
#include <cmath>
#include <ctime>

namespace qorntest {

ScopedFakeClock::ScopedFakeClock(timeval start) : t(start), previous(nullptr)
{
    previous = ufra::setClock(this);
}

ScopedFakeClock::~ScopedFakeClock() { ufra::setClock(previous); }

timeval ScopedFakeClock::now()
{
    std::lock_guard<std::mutex> g(m);
    return t;
}

void ScopedFakeClock::set(timeval nt)
{
    std::lock_guard<std::mutex> g(m);
    t = nt;
}

void ScopedFakeClock::advance(std::chrono::microseconds d)
{
    std::lock_guard<std::mutex> g(m);
    // A negative d may leave tv_usec below zero, hence the borrow: 5 s 200000 us minus 500000 us
    // gives -300000, then 4 s 700000 us.
    long long us = static_cast<long long>(t.tv_usec) + d.count();
    t.tv_sec += static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    if (t.tv_usec < 0) {
        t.tv_usec += 1000000;
        t.tv_sec -= 1;
    }
}

void ScopedFakeClock::sleepFor(std::chrono::microseconds d)
{
    // Must run before the lock is taken: advance locks the same non-recursive mutex.
    advance(d);
    std::lock_guard<std::mutex> g(m);
    recorded.push_back(d);
}

std::vector<std::chrono::microseconds> ScopedFakeClock::pauses() const
{
    std::lock_guard<std::mutex> g(m);
    return recorded;
}

ScopedScaledClock::ScopedScaledClock(double factor)
    : k(factor > 0 ? factor : 1.0), start_tod{}, start_real(std::chrono::steady_clock::now()),
      previous(nullptr)
{
    gettimeofday(&start_tod, nullptr);
    previous = ufra::setClock(this);
}

ScopedScaledClock::~ScopedScaledClock() { ufra::setClock(previous); }

timeval ScopedScaledClock::now()
{
    const double real_us = std::chrono::duration<double, std::micro>(
                               std::chrono::steady_clock::now() - start_real)
                               .count();
    const long long us = static_cast<long long>(start_tod.tv_usec) +
                         static_cast<long long>(real_us * k);
    timeval t{};
    t.tv_sec = start_tod.tv_sec + static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return t;
}

void ScopedScaledClock::sleepFor(std::chrono::microseconds d)
{
    if (d.count() <= 0)
        return;
    // At k = 100, a sleep of 1 s becomes 10000000 ns, or 10 ms.
    const long long real_ns = static_cast<long long>(static_cast<double>(d.count()) * 1000.0 / k);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(real_ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(real_ns % 1000000000LL);
    // When a signal interrupts it, nanosleep stores the remaining time in ts, so the loop sleeps
    // just the rest.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

std::chrono::microseconds ScopedScaledClock::realWait(std::chrono::microseconds d)
{
    // Rounded up so the wait is not too short: 1000 us at k = 300 gives 4 us.
    return std::chrono::microseconds(
        static_cast<long long>(std::ceil(static_cast<double>(d.count()) / k)));
}

} // namespace qorntest
