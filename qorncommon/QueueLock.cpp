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
    if (failures.lock_skip > 0)
        --failures.lock_skip;
    else if (failures.lock_count > 0) {
        --failures.lock_count;
        return failures.lock_code;
    }
    return pthread_mutex_lock(&mtx);
}

int QueueLock::unlock()
{
    int rc = pthread_mutex_unlock(&mtx);
    if (rc == 0 && failures.unlock_skip > 0)
        --failures.unlock_skip;
    else if (rc == 0 && failures.unlock_count > 0) {
        --failures.unlock_count;
        return failures.unlock_code;
    }
    return rc;
}

namespace queuelock {

void failNextLocks(int code, int count, int after)
{
    failures.lock_skip = after;
    failures.lock_code = code;
    failures.lock_count = count;
}

void failNextUnlocks(int code, int count, int after)
{
    failures.unlock_skip = after;
    failures.unlock_code = code;
    failures.unlock_count = count;
}

void failNextInits(int count) { failures.init_count = count; }

void clearFailures() { failures = Failures{}; }

} // namespace queuelock
