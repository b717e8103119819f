/*
 * Wraps a pthread mutex whose construction, lock and unlock can be made to fail on demand, and
 * supplies monotonic-clock helpers for timed condition waits. The failNext functions arm counters
 * private to the calling thread; QueueLock's methods use them up, and clearFailures disarms them.
 */
#include "QueueLock.h"

namespace {

// Pending injected failures of this thread: how many calls fail, and with what.
struct Failures {
    int lock_skip = 0;
    int lock_count = 0;
    int lock_code = 0;
    int unlock_skip = 0;
    int unlock_count = 0;
    int unlock_code = 0;
    int init_count = 0;
};

thread_local Failures failures;

} // namespace

QueueLock::QueueLock()
{
    if (failures.init_count > 0) {
        --failures.init_count;
        throw -1;
    }
    if (pthread_mutex_init(&mtx, nullptr) != 0)
        throw -1;
}

QueueLock::~QueueLock() { pthread_mutex_destroy(&mtx); }

int QueueLock::lock()
{
    // Skips go first: with skip 1 and count 2, one call reaches the real mutex, then two return
    // the code without taking it.
    if (failures.lock_count > 0 && failures.lock_skip > 0) {
        --failures.lock_skip;
    } else if (failures.lock_count > 0) {
        --failures.lock_count;
        return failures.lock_code;
    }
    return pthread_mutex_lock(&mtx);
}

int QueueLock::unlock()
{
    // The mutex is released before an injected code is returned, so such a failure never leaves it
    // held.
    int rc = pthread_mutex_unlock(&mtx);
    if (rc == 0 && failures.unlock_count > 0 && failures.unlock_skip > 0) {
        --failures.unlock_skip;
    } else if (rc == 0 && failures.unlock_count > 0) {
        --failures.unlock_count;
        return failures.unlock_code;
    }
    return rc;
}

namespace queuelock {

void failNextLocks(int code, int count, int skip)
{
    failures.lock_code = code;
    failures.lock_count = count;
    failures.lock_skip = skip;
}

void failNextUnlocks(int code, int count, int skip)
{
    failures.unlock_code = code;
    failures.unlock_count = count;
    failures.unlock_skip = skip;
}

void failNextInits(int count) { failures.init_count = count; }

void clearFailures() { failures = Failures{}; }

void initMonotonicCond(pthread_cond_t& cond)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        throw -1;
    // Must match the clock monotonicDeadline reads, or timed waits would misjudge the deadline.
    int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0)
        throw -1;
}

bool monotonicDeadline(long long us, timespec& deadline)
{
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
        return false;
    deadline.tv_sec += static_cast<time_t>(us / 1000000);
    deadline.tv_nsec += static_cast<long>(us % 1000000) * 1000;
    // One carry is enough for non-negative us: 700000000 ns plus 500000 us gives 1200000000,
    // stored as one more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return true;
}

} // namespace queuelock
