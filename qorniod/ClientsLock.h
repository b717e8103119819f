#ifndef QORNIOD_CLIENTS_LOCK_H
#define QORNIOD_CLIENTS_LOCK_H

// io_clients_mutex for a scope. A worker may be cancelled at a cancellation
// point while it holds the lock (a write to a client's socket, a trace line);
// the unwinding then releases it, so the main thread and the daemon's
// destruction never meet a lock left taken by a dead thread.

#include <pthread.h>

class ClientsLock {
public:
    explicit ClientsLock(pthread_mutex_t& m) : mtx(m), rc(pthread_mutex_lock(&m)) {}
    ~ClientsLock()
    {
        if (rc == 0)
            pthread_mutex_unlock(&mtx);
    }
    ClientsLock(const ClientsLock&) = delete;
    ClientsLock& operator=(const ClientsLock&) = delete;

    bool held() const { return rc == 0; }
    // The lock's result: 0, or why it could not be taken.
    int result() const { return rc; }
    // Releases it early: the unlock's result.
    int release()
    {
        rc = -1;
        return pthread_mutex_unlock(&mtx);
    }

private:
    pthread_mutex_t& mtx;
    int rc;
};

#endif
