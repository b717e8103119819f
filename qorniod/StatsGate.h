#ifndef STATS_GATE_H
#define STATS_GATE_H

// The gate of the timed statistics worker. The main thread closes it while
// no statistics client is registered and opens it for the first one; the
// worker passes it once per polling pass. Built from a mutex, a condition
// variable and two flags rather than from a mutex the main thread keeps
// locked: a worker waiting at a locked mutex cannot be cancelled, and a
// mutex still locked cannot be destroyed.
//
// Every operation returns 0, or the result of the lock that could not be
// taken (nothing changed) or released. Waits are cancellation points; a
// cancelled waiter leaves the gate's mutex free.

#include <pthread.h>

class StatsGate {
public:
    StatsGate(); // throws the int -1 when the mutex or condition variable cannot be made
    ~StatsGate();
    StatsGate(const StatsGate&) = delete;
    StatsGate& operator=(const StatsGate&) = delete;

    // Closes the gate; waits while a pass runs, so no pass runs afterwards.
    int close();
    int open();
    // Waits while the gate is closed, then marks a pass as running.
    int enterPass();
    int leavePass();

    bool isClosed();

private:
    class Hold;

    pthread_mutex_t mtx;
    pthread_cond_t changed;
    bool closed = false;
    bool in_pass = false;
};

#endif
