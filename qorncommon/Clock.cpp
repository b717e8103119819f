#include "Clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace ufra {
namespace {

class RealClock : public Clock {
public:
    timeval now() override
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return tv;
    }

    // Left out of ASan's instrumentation: a thread cancelled in this pause
    // unwinds past the frame without its epilogue, and the redzones of ts
    // left poisoned would trip the sanitizer's own stack checks further up.
    __attribute__((no_sanitize_address)) void sleepFor(std::chrono::microseconds d) override
    {
        if (d.count() <= 0)
            return;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(d.count() / 1000000);
        ts.tv_nsec = static_cast<long>((d.count() % 1000000) * 1000);
        // Resume after signals so a pause is never cut short silently.
        while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
        }
    }
};

RealClock real_clock;
std::atomic<Clock*> current{&real_clock};

} // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

Clock* setClock(Clock* c)
{
    return current.exchange(c ? c : &real_clock, std::memory_order_acq_rel);
}

timeval timeOfDay() { return clock().now(); }

// Not instrumented either, for the same reason as RealClock::sleepFor.
__attribute__((no_sanitize_address)) void sleepFor(std::chrono::microseconds d) { clock().sleepFor(d); }

std::chrono::microseconds realWait(std::chrono::microseconds d) { return clock().realWait(d); }

} // namespace ufra
