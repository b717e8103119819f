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

// Installs a clock for the scope on which seam time runs factor times faster
// than real time: now() starts at the real time of day and advances factor
// seconds per real second, and sleepFor(d) really sleeps d / factor (a
// cancellation point, resumed after signals). For running whole daemons whose
// pauses are minutes long. The previous clock comes back at the end.
class ScopedScaledClock : public ufra::Clock {
public:
    explicit ScopedScaledClock(double factor);
    ~ScopedScaledClock() override;

    timeval now() override;
    void sleepFor(std::chrono::microseconds d) override;

    double factor() const { return k; }

private:
    double k;
    timeval start_tod;
    std::chrono::steady_clock::time_point start_real;
    ufra::Clock* previous;
};

} // namespace qorntest

#endif
