/*
 * Two flags under one mutex form a handshake: close() raises closed and then waits for in_pass to
 * fall, while enterPass() waits for closed to fall and then raises in_pass. One condition variable
 * serves both directions, so each waiter tests its own flag again after every wake-up. A pass that
 * was entered has to be left, or close() waits for ever.
 */
#include "StatsGate.h"

#include "QorniodSeams.h"

// Takes the gate's mutex for a scope; releases it also when a cancelled wait
// unwinds the stack.
class StatsGate::Hold {
public:
    explicit Hold(pthread_mutex_t& m) : mtx(m) { rc = qorniodSeams().gate_lock(&mtx); }
    ~Hold()
    {
        // After release() the mutex may belong to another thread, so it must not be unlocked
        // twice.
        if (rc == 0 && !released)
            pthread_mutex_unlock(&mtx);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    int result() const { return rc; }
    int release()
    {
        released = true;
        return pthread_mutex_unlock(&mtx);
    }

private:
    pthread_mutex_t& mtx;
    int rc = 0;
    bool released = false;
};

StatsGate::StatsGate()
{
    if (qorniodSeams().mutex_init(&mtx, nullptr) != 0)
        throw -1;
    if (qorniodSeams().cond_init(&changed, nullptr) != 0) {
        pthread_mutex_destroy(&mtx);
        throw -1;
    }
}

StatsGate::~StatsGate()
{
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&mtx);
}

int StatsGate::close()
{
    Hold h(mtx);
    if (h.result() != 0)
        return h.result();
    // Set before the wait, so no new pass slips in when the running one ends.
    closed = true;
    while (in_pass)
        pthread_cond_wait(&changed, &mtx);
    return h.release();
}

int StatsGate::open()
{
    Hold h(mtx);
    if (h.result() != 0)
        return h.result();
    closed = false;
    pthread_cond_broadcast(&changed);
    return h.release();
}

int StatsGate::enterPass()
{
    Hold h(mtx);
    if (h.result() != 0)
        return h.result();
    while (closed)
        pthread_cond_wait(&changed, &mtx);
    in_pass = true;
    return h.release();
}

int StatsGate::leavePass()
{
    Hold h(mtx);
    if (h.result() != 0)
        return h.result();
    in_pass = false;
    pthread_cond_broadcast(&changed);
    return h.release();
}

bool StatsGate::isClosed()
{
    Hold h(mtx);
    return h.result() == 0 && closed;
}
