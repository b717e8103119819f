// The I/O daemon's process: its entry, its exit code, and SIGTERM.
//
// SIGTERM ends the process with status 0 after one trace line, at any point
// after start-up has installed the handler: during registration, in the poll
// loop, during shut-down. A signal handler may not trace (the trace writer
// locks and allocates), so the handler only writes one byte to a pipe; a
// thread of its own reads it, writes the line through a trace writer of its
// own and calls _exit(0). Neither end nor the destructor runs, and no
// "done." line is written.
//
// The process's own end and SIGTERM exclude each other through exit_mutex:
// the main thread takes it before its "done." line and keeps it while the
// process exits; the SIGTERM thread takes it before its line. A SIGTERM that
// came before the main thread took it wins even when its thread has not run
// yet: the main thread then waits for it.

#include "Qorniod.h"

#include "NmTrace.h"
#include "QorniodSeams.h"
#include "UfraPath.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

const char* const MAIN_APPL = "QORNIOD";

int term_pipe[2] = {-1, -1};
std::atomic<bool> term_seen{false};
pthread_mutex_t exit_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t watch_start_mutex = PTHREAD_MUTEX_INITIALIZER;
bool watch_started = false;

// How long the main thread waits for the SIGTERM thread to end the process
// before it ends it itself, with the same status.
const int TERM_WAIT_MS = 5000;

[[noreturn]] void exitOnTerm()
{
    pthread_mutex_lock(&exit_mutex);
    try {
        NmTrace trace(ufraPath(Qorniod::NM_IO_TRACE_FILE));
        trace.trace(MAIN_APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNIOD_REVISION,
                    "Qorniod-handler_sigTerm: got SIGTERM.");
    } catch (int) {
        // No trace file: the exit status still says it.
    }
    _exit(0);
}

void* watchSigTerm(void*)
{
    for (;;) {
        char c = 0;
        const ssize_t r = read(term_pipe[0], &c, 1);
        if (r == 1)
            exitOnTerm();
        if (r < 0 && errno == EINTR)
            continue;
        return nullptr;
    }
}

// A SIGTERM that came first ends the process; otherwise the main thread's
// own end follows, and a later SIGTERM waits for the process to exit.
void holdExit()
{
    pthread_mutex_lock(&exit_mutex);
    if (!term_seen.load())
        return;
    pthread_mutex_unlock(&exit_mutex);
    for (int waited = 0; waited < TERM_WAIT_MS; waited += 10) {
        timespec ts{0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    exitOnTerm();
}

void shutdownStage(int stage)
{
    if (qorniodSeams().on_shutdown != nullptr)
        qorniodSeams().on_shutdown(stage);
}

} // namespace

void handler_sigTerm(int signum, siginfo_t* si, void* scp)
{
    (void)signum;
    (void)si;
    (void)scp;
    const int saved = errno;
    term_seen.store(true);
    if (term_pipe[1] < 0)
        _exit(0); // no thread to do it (the handler was installed by hand)
    const char c = 'T';
    // Non-blocking: a burst of signals cannot stop the handler on a full pipe.
    ssize_t w = write(term_pipe[1], &c, 1);
    (void)w;
    errno = saved;
}

int startSigTermWatch()
{
    pthread_mutex_lock(&watch_start_mutex);
    int rc = 0;
    if (!watch_started) {
        if (pipe2(term_pipe, O_CLOEXEC) != 0) {
            rc = errno;
        } else {
            fcntl(term_pipe[1], F_SETFL, fcntl(term_pipe[1], F_GETFL) | O_NONBLOCK);
            pthread_t thr{};
            rc = pthread_create(&thr, nullptr, watchSigTerm, nullptr);
            if (rc == 0) {
                pthread_detach(thr);
                watch_started = true;
            } else {
                close(term_pipe[0]);
                close(term_pipe[1]);
                term_pipe[0] = term_pipe[1] = -1;
            }
        }
    }
    pthread_mutex_unlock(&watch_start_mutex);
    return rc;
}

int qorniodProcess()
{
    std::unique_ptr<NmTrace> trace;
    try {
        trace.reset(new NmTrace(ufraPath(Qorniod::NM_IO_TRACE_FILE)));
    } catch (int e) {
        return e;
    }
    trace->trace(MAIN_APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNIOD_REVISION, "start.");

    int rc = 0;
    try {
        Qorniod daemon;
        rc = daemon.init();
        if (rc == 0)
            rc = daemon.main();
        if (rc == 0)
            rc = daemon.end(0, 0);
        shutdownStage(QorniodSeams::SHUTDOWN_LOOP_DONE);
    } catch (int e) {
        rc = e;
    }
    shutdownStage(QorniodSeams::SHUTDOWN_DESTROYED);

    holdExit();
    trace->trace(MAIN_APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNIOD_REVISION,
                 "done. rc=%u.", static_cast<uint32_t>(rc));
    return rc;
}

#ifndef QORNIOD_NO_PROGRAM_ENTRY

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return qorniodProcess();
}

#endif
