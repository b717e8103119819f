#ifndef QORNIOD_SEAMS_H
#define QORNIOD_SEAMS_H

// The system calls through which the I/O daemon makes its mutexes, condition
// variables, worker threads and listening sockets, takes the statistics
// gate's lock, and writes lines to its graphical clients. The defaults are
// the real calls; tests replace them (before the daemon starts) to make one
// of them fail, and may watch the process's shut-down.

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>

struct QorniodSeams {
    int (*mutex_init)(pthread_mutex_t*, const pthread_mutexattr_t*) = pthread_mutex_init;
    int (*cond_init)(pthread_cond_t*, const pthread_condattr_t*) = pthread_cond_init;
    int (*gate_lock)(pthread_mutex_t*) = pthread_mutex_lock;
    // The main loop's release of the client tables after a registration or
    // a close.
    int (*clients_unlock)(pthread_mutex_t*) = pthread_mutex_unlock;
    int (*thread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
        pthread_create;
    int (*open_socket)(int, int, int) = nullptr; // null: socket(2)
    // Every write of a line to a graphical client (null: send(2)).
    ssize_t (*client_send)(int, const void*, size_t, int) = nullptr;

    // Called by the process entry while it shuts down (null: nothing): stage
    // SHUTDOWN_LOOP_DONE with the daemon still alive after init, main and end,
    // stage SHUTDOWN_DESTROYED after the daemon object is gone.
    enum { SHUTDOWN_LOOP_DONE = 1, SHUTDOWN_DESTROYED = 2 };
    void (*on_shutdown)(int stage) = nullptr;
};

// The one table of the process.
QorniodSeams& qorniodSeams();

#endif
