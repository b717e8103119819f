#include "FakeClock.h"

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

} // namespace qorntest
