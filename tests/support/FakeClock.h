#ifndef QORN_TEST_FAKE_CLOCK_H
#define QORN_TEST_FAKE_CLOCK_H

#include "Clock.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace qorntest {

// Installs a settable clock for the scope. sleepFor advances the time at once
// and records the pause; the previous clock comes back at the end.
class ScopedFakeClock : public ufra::Clock {
public:
    explicit ScopedFakeClock(timeval start = timeval{1700000000, 0});
    ~ScopedFakeClock() override;

    timeval now() override;
    void sleepFor(std::chrono::microseconds d) override;

    void set(timeval t);
    void advance(std::chrono::microseconds d);
    std::vector<std::chrono::microseconds> pauses() const;

private:
    mutable std::mutex m;
    timeval t;
    std::vector<std::chrono::microseconds> recorded;
    ufra::Clock* previous;
};

// Installs, for the scope, a clock whose time runs factor times as fast as
// real time from start (the real time of day by default): a pause of d
// sleeps d / factor of real time. For waits that must really pass, shortened.
class ScopedScaledClock : public ufra::Clock {
public:
    explicit ScopedScaledClock(double factor);
    ScopedScaledClock(double factor, timeval start);
    ~ScopedScaledClock() override;

    timeval now() override;
    void sleepFor(std::chrono::microseconds d) override;

private:
    double k;
    timeval start;
    std::chrono::steady_clock::time_point base;
    ufra::Clock* previous;
};

} // namespace qorntest

#endif
