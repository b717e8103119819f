#ifndef WORKER_CANCEL_H
#define WORKER_CANCEL_H

// The worker threads run with cancellation switched off and switch it on
// only where they wait: a cancelled worker then never stops in the middle of
// a queue operation or a trace line, and the daemon's destructor, which
// cancels and joins them, knows they have let go of everything.

#include <pthread.h>
#include <unistd.h>

namespace teskd {

inline void workerStart() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }

// Cancellation is on for the scope.
class CancelPoint {
public:
    CancelPoint() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous); }
    ~CancelPoint() { pthread_setcancelstate(previous, nullptr); }
    CancelPoint(const CancelPoint&) = delete;
    CancelPoint& operator=(const CancelPoint&) = delete;

private:
    int previous = PTHREAD_CANCEL_DISABLE;
};

// The pause after each pass of a worker (real time: a fake clock would turn
// it into a busy loop); cancellation is on while it lasts.
inline void pauseBetweenPasses()
{
    CancelPoint pause_here;
    usleep(100000);
}

} // namespace teskd

#endif
