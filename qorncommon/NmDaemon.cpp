/*
 * Holds the start-up and shutdown steps that daemon objects share. init sets the signal
 * dispositions, moves to the root directory, clears the umask and redirects the standard streams
 * to the two file names held in the object, so those names must be set before it runs. Worker
 * threads recorded through addThread stay in a list until end cancels them.
 */
#include "NmDaemon.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const TRACE_VERSION = "1.4";

} // namespace

NmDaemon::NmDaemon(std::string use_appl_name, std::string nm_trace_file)
    : trace(), appl_name(std::move(use_appl_name)), hostname("localhost"),
      nm_trace(nm_trace_file), threads()
{
    // Output is discarded by default; a daemon that wants to keep it must change these names
    // before init opens them.
    nm_outfile = "/dev/null";
    nm_errfile = "/dev/null";
}

NmDaemon::~NmDaemon() = default;

int NmDaemon::init()
{
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, TRACE_VERSION,
                   "NM_DAEMON_START start.");

    struct sigaction term_act{};
    term_act.sa_sigaction = handler_sigTerm;
    sigemptyset(&term_act.sa_mask);
    // SA_SIGINFO is needed because the handler takes three arguments. SA_RESTART is not set, so a
    // blocking call that SIGTERM interrupts can fail with EINTR.
    term_act.sa_flags = SA_SIGINFO;

    struct sigaction ign_act{};
    ign_act.sa_handler = SIG_IGN;
    sigemptyset(&ign_act.sa_mask);

    struct sigaction dfl_act{};
    dfl_act.sa_handler = SIG_DFL;
    sigemptyset(&dfl_act.sa_mask);
    dfl_act.sa_flags = SA_SIGINFO;

    // SIGBUS gets the default action, like SIGSEGV; a daemon that wants its
    // own handler installs it in its own init.
    struct {
        int sig;
        const struct sigaction* act;
    } const steps[] = {
        {SIGTTOU, &ign_act}, {SIGTTIN, &ign_act}, {SIGTSTP, &ign_act},
        {SIGTERM, &term_act}, {SIGBUS, &dfl_act}, {SIGSEGV, &dfl_act},
    };
    for (const auto& s : steps) {
        if (sigaction(s.sig, s.act, nullptr) != 0) {
            // errno is saved first, because the trace call may change it before the exit code is
            // taken.
            int err = errno;
            nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           TRACE_VERSION,
                           "(child) failed to set up signal handlers. errno=%d, str=%s. "
                           "exit(errno).",
                           err, strerror(err));
            exit(err);
        }
    }

    errno = 0;
    // From here on relative paths start at "/", including relative names in nm_outfile and
    // nm_errfile, which are opened below.
    if (chdir("/") != 0) {
        int err = errno;
        nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, TRACE_VERSION,
                       "(child) failed chdir to /. errno=%d, str=%s. exit(errno).", err,
                       strerror(err));
        exit(err);
    }

    umask(0);

    // Mode "w" empties an existing file, so output from an earlier run is lost at each start.
    if (freopen(nm_outfile.c_str(), "w", stdout) == nullptr ||
        freopen(nm_errfile.c_str(), "w", stderr) == nullptr) {
        int err = errno;
        nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, TRACE_VERSION,
                       "(child) failed freopen of stdout or stderr. errno=%d, str=%s. "
                       "exit(errno).",
                       err, strerror(err));
        exit(err);
    }

    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, TRACE_VERSION,
                   "(child) redirected stdout and stderr. return rc=%d", 0);
    return 0;
}

// A non-zero result stops the sequence of calls, so a daemon that does not override main never
// reaches end.
int NmDaemon::main() { return -1; }

// Cancelling only requests the stop: by default a thread goes on until its next cancellation
// point, so workers may still run briefly after this returns.
int NmDaemon::end(int signal, int ret)
{
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, TRACE_VERSION,
                   "signal=%d, return=%d.", signal, ret);
    // The workers run forever; nothing waits for them to finish.
    for (unsigned long thr : threads)
        pthread_cancel(static_cast<pthread_t>(thr));
    // With the list emptied, a second call does not cancel the same thread ids again.
    threads.clear();
    return ret;
}

void NmDaemon::addThread(unsigned long thr) { threads.push_back(thr); }

// init does not call this, so a daemon that needs it must do so itself. With SIGCHLD ignored,
// Linux reaps ended children at once, and a later waitpid for one fails with ECHILD instead of
// giving its status.
void NmDaemon::ignoreChildAndPipe()
{
    struct sigaction ign{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGCHLD, &ign, nullptr);
    sigaction(SIGPIPE, &ign, nullptr);
}
