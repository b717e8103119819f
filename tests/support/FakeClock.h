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

} // namespace qorntest

#endif
