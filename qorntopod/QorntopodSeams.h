#ifndef QORNTOPOD_SEAMS_H
#define QORNTOPOD_SEAMS_H

// What the tests replace in the topology daemon: the poll of the main loop,
// the creation of the worker threads and the in worker's handlers. Defaults
// are the system's calls.

#include <poll.h>
#include <pthread.h>

class NmMsg;
class Qorntopod;

struct QorntopodSeams {
    int (*poll_call)(pollfd*, nfds_t, int) = ::poll;
    int (*thread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
        pthread_create;
    // When set, called by the in worker instead of the handler of every
    // command that has one (tests and benchmarks of the walk).
    int (*in_handler)(Qorntopod&, NmMsg&, bool&) = nullptr;
};
QorntopodSeams& qorntopodSeams();

#endif
