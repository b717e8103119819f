// The topology daemon's process: its entry, its exit statuses and its
// SIGTERM handler. Built into the program, and without main() into the
// library the tests link (they run the entry through qorntopodRun).

#include "Qorntopod.h"

#include "NmTrace.h"
#include "UfraPath.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

// The write end of the SIGTERM pipe while a daemon has started up; -1
// otherwise. Defined here, beside the handler, so that whatever links the
// daemon links the handler too.
std::atomic<int> qorntopod_term_fd{-1};

// Only what is safe in a signal handler: one byte to the watcher thread,
// which writes the trace line and ends the process.
void handler_sigTerm(int signum, siginfo_t* si, void* scp)
{
    (void)signum;
    (void)si;
    (void)scp;
    const int saved = errno;
    const int fd = qorntopod_term_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        ssize_t r;
        do {
            r = write(fd, &byte, 1);
        } while (r < 0 && errno == EINTR);
    }
    errno = saved;
}

int qorntopodRun()
{
    const char* const appl = Qorntopod::APPL_NAME;
    auto main_trace = std::make_unique<NmTrace>(ufraPath(Qorntopod::NM_TOPO_TRACE_FILE));
    std::unique_ptr<Qorntopod> daemon;
    try {
        daemon = std::make_unique<Qorntopod>();
    } catch (int) {
        // Nothing of the daemon exists: no start-up, no teardown.
        main_trace->trace(appl, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNTOPOD_REVISION,
                          "FATAL ERROR: Could not construct Qorntopod. exit.");
        return -1;
    }
    int rc = 0;
    try {
        rc = daemon->init();
        if (rc == 0)
            rc = daemon->main();
        if (rc == 0)
            rc = daemon->end(0, 0);
    } catch (int e) {
        rc = e;
    }
    main_trace->trace(appl, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNTOPOD_REVISION,
                      "done. rc=%u.", static_cast<unsigned>(rc));
    daemon.reset();
    main_trace.reset();
    return rc;
}

#ifndef QORNTOPOD_NO_PROGRAM_ENTRY
int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return qorntopodRun();
}
#endif
