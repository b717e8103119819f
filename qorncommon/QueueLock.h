#ifndef QUEUE_LOCK_H
#define QUEUE_LOCK_H

#include <pthread.h>
#include <time.h>

// The queue classes' mutex: a plain pthread mutex with default attributes.
// lock() and unlock() return the pthread result code (0 on success), which the
// queues report and turn into their own results.
//
// Tests can make the calling thread's next lock or unlock calls fail (see
// queuelock::failNextLocks). A failed lock leaves the mutex free; a failed
// unlock still releases it, so a test that provokes one does not leave the
// queue blocked for the next case.
class QueueLock {
public:
    QueueLock();  // throws the int -1 when the mutex cannot be made
    ~QueueLock();

    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

    int lock();
    int unlock();

    // For condition-variable waits, which release and retake the mutex.
    pthread_mutex_t* native() { return &mtx; }

private:
    pthread_mutex_t mtx;
};

namespace queuelock {

// Test hooks. They act on the calling thread only, so tests running queues on
// other threads are not disturbed. After skip calls that succeed, count
// calls fail with code, then calls succeed again.
void failNextLocks(int code, int count = 1, int skip = 0);
void failNextUnlocks(int code, int count = 1, int skip = 0);
// The next count QueueLock constructions on this thread throw -1, as when the
// mutex cannot be made (so the queue constructors throw).
void failNextInits(int count = 1);
void clearFailures();

// A queue's condition variable whose timed waits take their deadline on the
// monotonic clock, so a step of the wall clock does not move them. Throws the
// int -1 when it cannot be made.
void initMonotonicCond(pthread_cond_t& cond);
// The monotonic time us microseconds from now, the deadline of such a wait;
// false when the clock cannot be read.
bool monotonicDeadline(long long us, timespec& deadline);

// Releases a held QueueLock when it goes out of scope without release(): the
// path taken when a waiting worker is cancelled and its stack unwinds.
class Holder {
public:
    explicit Holder(QueueLock& l) : lk(l) {}
    ~Holder()
    {
        if (held)
            pthread_mutex_unlock(lk.native());
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Takes the lock; returns the lock result.
    int acquire()
    {
        int rc = lk.lock();
        held = (rc == 0);
        return rc;
    }
    // Gives the lock back; returns the unlock result.
    int release()
    {
        held = false;
        return lk.unlock();
    }

private:
    QueueLock& lk;
    bool held = false;
};

} // namespace queuelock

#endif
