#ifndef QUILLD_SEAMS_H
#define QUILLD_SEAMS_H

// Where tests reach into the trace-logging daemon's process: the call that
// makes its threads, and two points at which a test may look (each called
// in the thread named, null by default). Set before quilldMain runs.

#include <pthread.h>

struct QuilldSeams {
    int (*thread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
        pthread_create;
    // The configuration thread, after each pass (1 for the first).
    void (*on_config_pass)(int pass) = nullptr;
    // The main thread, once startAllThreads has started the threads.
    void (*on_threads_started)() = nullptr;
    // The main thread, after SIGUSR1 set the debug level.
    void (*on_debug_level)(int level) = nullptr;
};

// The one table of the process.
QuilldSeams& quilldSeams();

#endif
