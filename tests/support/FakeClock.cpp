#include "FakeClock.h"

#include <cerrno>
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
    advance(d);
    std::lock_guard<std::mutex> g(m);
    recorded.push_back(d);
}

std::vector<std::chrono::microseconds> ScopedFakeClock::pauses() const
{
    std::lock_guard<std::mutex> g(m);
    return recorded;
}

namespace {

timeval realTimeOfDay()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

} // namespace

ScopedScaledClock::ScopedScaledClock(double factor) : ScopedScaledClock(factor, realTimeOfDay()) {}

ScopedScaledClock::ScopedScaledClock(double factor, timeval start_at)
    : k(factor > 0 ? factor : 1.0), start(start_at), base(std::chrono::steady_clock::now()),
      previous(nullptr)
{
    previous = ufra::setClock(this);
}

ScopedScaledClock::~ScopedScaledClock() { ufra::setClock(previous); }

timeval ScopedScaledClock::now()
{
    const auto real = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - base)
                          .count();
    const long long us = static_cast<long long>(start.tv_usec) +
                         static_cast<long long>(static_cast<double>(real) * k);
    timeval t = start;
    t.tv_sec += static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return t;
}

void ScopedScaledClock::sleepFor(std::chrono::microseconds d)
{
    if (d.count() <= 0)
        return;
    const long long us = static_cast<long long>(static_cast<double>(d.count()) / k);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>((us % 1000000) * 1000);
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

} // namespace qorntest
