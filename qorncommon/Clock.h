#ifndef UFRA_CLOCK_H
#define UFRA_CLOCK_H

#include <sys/time.h>

#include <chrono>

namespace ufra {

// The one source of the time of day and of fixed pauses in the process.
// Tests install a fake to make time stamps exact and pauses instant.
// Bounded waits on sockets and condition variables do not go through here:
// they wait in real time for the bound their caller passes.
class Clock {
public:
    virtual ~Clock() = default;
    virtual timeval now() = 0;
    virtual void sleepFor(std::chrono::microseconds d) = 0;
    // The real time a wait of d of this clock's time takes: d, but less on
    // a clock that runs faster than real time. For bounded waits whose bound
    // comes from this clock's time (a send time-out running out).
    virtual std::chrono::microseconds realWait(std::chrono::microseconds d) { return d; }
};

// The clock in force (the real one unless a fake is installed).
Clock& clock();

// Installs c (nullptr restores the real clock) and returns the previous one.
Clock* setClock(Clock* c);

// Shorthands for clock().now() and clock().sleepFor().
timeval timeOfDay();
void sleepFor(std::chrono::microseconds d);
std::chrono::microseconds realWait(std::chrono::microseconds d);
inline void sleepSeconds(unsigned s) { sleepFor(std::chrono::seconds(s)); }

} // namespace ufra

#endif
