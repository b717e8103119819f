#ifndef QORN_TEST_FAKE_CLOCK_H
#define QORN_TEST_FAKE_CLOCK_H

#include "Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <thread>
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

// The fake clock of the tests whose daemon waits on something real (a hub
// coming back): every pause is recorded and passes at once in seam time, but
// takes a millisecond of real time, so a loop of failed registrations does
// not spin; and while held, a pause waits (up to 20 s) to be released.
class PacedClock : public ScopedFakeClock {
public:
    void sleepFor(std::chrono::microseconds d) override
    {
        ScopedFakeClock::sleepFor(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::unique_lock<std::mutex> g(gate_m);
        gate_cv.wait_for(g, std::chrono::seconds(20), [&] { return !held; });
    }
    void hold(bool on)
    {
        std::lock_guard<std::mutex> g(gate_m);
        held = on;
        gate_cv.notify_all();
    }
    size_t count(std::chrono::seconds d) const
    {
        size_t n = 0;
        for (auto p : pauses())
            if (p == d)
                ++n;
        return n;
    }

private:
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool held = false;
};

// At the end of a scope (also one an assertion leaves early): releases the
// clock's pauses, then joins the thread that may wait in one.
struct PacedJoin {
    std::thread& th;
    PacedClock& c;
    ~PacedJoin()
    {
        c.hold(false);
        if (th.joinable())
            th.join();
    }
};

// Installs a clock for the scope on which seam time runs factor times faster
// than real time: now() starts at the real time of day and advances factor
// seconds per real second, and sleepFor(d) really sleeps d / factor (a
// cancellation point, resumed after signals), as do the bounded waits of the
// queues. For running whole daemons whose pauses are minutes long. The
// previous clock comes back at the end.
class ScopedScaledClock : public ufra::Clock {
public:
    explicit ScopedScaledClock(double factor);
    ~ScopedScaledClock() override;

    timeval now() override;
    void sleepFor(std::chrono::microseconds d) override;
    std::chrono::microseconds realWait(std::chrono::microseconds d) override;

    double factor() const { return k; }

private:
    double k;
    timeval start_tod;
    std::chrono::steady_clock::time_point start_real;
    ufra::Clock* previous;
};

} // namespace qorntest

#endif
