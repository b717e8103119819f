#ifndef QORNTOPOD_LIFECYCLE_H
#define QORNTOPOD_LIFECYCLE_H

// The topology daemon's threads: the timings of its workers, and the state
// of their life and of the SIGTERM watcher, which only the start-up and the
// teardown (Qorntopod.cpp) and the workers' ends touch. A base of Qorntopod,
// so these stay its members.

#include <pthread.h>

#include <condition_variable>
#include <mutex>

class NmTrace;

struct QorntopodLifecycle {
    static constexpr int SENT_TIMEOUT_S = 270;       // a written request awaits its reply
    static constexpr int PENDING_TIMEOUT_S = 180;    // a forwarded operator request
    static constexpr unsigned WORKER_SLEEP_SEC = 30; // sent and pending workers, per pass
    static constexpr int TEARDOWN_WAIT_MS = 2000;    // per cancelled worker

protected:
    enum Worker { W_IN = 0, W_OUT, W_SENT, W_PENDING, W_COUNT };

    // Worker life, for the teardown.
    std::mutex life_m;
    std::condition_variable life_cv;
    bool worker_running[W_COUNT] = {false, false, false, false};

    // SIGTERM: the handler writes a byte to the pipe; the watcher thread
    // writes the line and ends the process.
    int term_pipe[2] = {-1, -1};
    pthread_t term_thread{};
    bool term_thread_started = false;
    NmTrace* term_trace = nullptr;
};

#endif
