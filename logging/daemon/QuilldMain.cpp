// The daemon's process: its entry, the set-up of signals and descriptors,
// the debug log's redirection, the signals carried out by the main loop,
// and the exits.
//
// A signal handler only writes the signal's number to a pipe the main loop
// watches (and, for SIGTERM, sets a flag, so a pipe full of SIGUSR1 cannot
// lose it); the main loop, or a wait of the start-up before it, then writes
// the lines, changes the debug level and the environment, or ends the
// process. Nothing else runs in signal context.

#include "QuilldMain.h"

#include "Clock.h"
#include "DebugLog.h"
#include "Quilld.h"
#include "QuilldKarsh.h"
#include "QuilldLoop.h"
#include "QuilldSeams.h"
#include "Torvel.h"
#include "TraceMgr.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using quilld::DebugLine;
using quilld::errnoText;

bool RUN_KARSH = false;
int usr1Cnt = 0;

namespace {

// The event pipe lives above the descriptors DaemonInit closes.
const int EVENT_FD_MIN = 16;
// Descriptors DaemonInit closes (the inherited ones).
const int CLOSE_FROM = 3;
const int CLOSE_TO = 15;
// How long SIGTERM waits for the trace writer to write what was read.
const int TERM_DRAIN_MS = 5000;

int event_pipe[2] = {-1, -1};
volatile sig_atomic_t term_pending = 0;
// The thread that carries out the signals (the one that ran quilldRun).
pthread_t main_thread;
bool main_thread_known = false;
bool trace_writer_made = false;
void (*client_closer)() = nullptr;

struct sigaction no_action;
struct sigaction sigTerm_action;
struct sigaction sigUsr1_action;
struct sigaction default_action;

void onSignal(int sig)
{
    const int saved = errno;
    if (sig == SIGTERM)
        term_pending = 1;
    postMainLoopEvent(static_cast<unsigned char>(sig));
    errno = saved;
}

// Descriptors 0 to 2 closed at start would be taken by the first sockets
// and files: put /dev/null on them.
void holdStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

bool makeEventPipe()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        event_pipe[i] = fcntl(p[i], F_DUPFD_CLOEXEC, EVENT_FD_MIN);
        close(p[i]);
        if (event_pipe[i] < 0)
            return false;
    }
    return true;
}

// The closing step of every start-up failure.
[[noreturn]] void startupFailed(int err)
{
    if (listenfd >= 0)
        close(listenfd);
    listenfd = -1;
    Quilld::instance()->link().close();
    trace_exit(err);
}

void writeStderr(const std::string& text)
{
    const std::string line = text + "\n";
    const ssize_t w = write(2, line.data(), line.size());
    (void)w;
}

} // namespace

QuilldSeams& quilldSeams()
{
    static QuilldSeams seams;
    return seams;
}

void postMainLoopEvent(unsigned char event)
{
    if (event_pipe[1] >= 0) {
        const ssize_t w = write(event_pipe[1], &event, 1);
        (void)w;
    }
}

int mainLoopEventFd() { return event_pipe[0]; }

void renewMainLoopEvents()
{
    if (event_pipe[0] >= 0 && fcntl(event_pipe[0], F_GETFD) >= 0 && event_pipe[1] >= 0 &&
        fcntl(event_pipe[1], F_GETFD) >= 0)
        return;
    event_pipe[0] = event_pipe[1] = -1;
    if (!makeEventPipe())
        DebugLine() << "ERROR. main(): event pipe not renewed, errno " << errnoText(errno);
}

void setClientSocketCloser(void (*closer)()) { client_closer = closer; }

void makeTraceWriter()
{
    TraceMgr::instance();
    trace_writer_made = true;
}

namespace {

bool inMainThread()
{
    return main_thread_known && pthread_equal(pthread_self(), main_thread) != 0;
}

// Milliseconds left until deadline, rounded up, at least 0.
int msLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits until deadline (real time) for fd (-1: none), carrying out the
// signals posted meanwhile: true when fd became readable.
bool waitCarryingOutSignals(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd p[2] = {{event_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int rc = poll(p, fd >= 0 ? 2 : 1, msLeft(deadline));
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc > 0 && p[0].revents != 0)
            runPostedEvents();
        // A signal whose byte found the pipe full.
        runMissedTerm();
        if (fd >= 0 && rc > 0 && p[1].revents != 0)
            return true;
        if (msLeft(deadline) == 0)
            return false;
    }
}

} // namespace

void runPostedEvents()
{
    if (event_pipe[0] < 0)
        return;
    unsigned char events[64];
    for (;;) {
        const ssize_t n = read(event_pipe[0], events, sizeof events);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t i = 0; i < n; ++i)
            runMainLoopEvent(events[i]);
    }
    runMissedTerm();
}

void startupPause(std::chrono::microseconds d)
{
    if (!inMainThread() || event_pipe[0] < 0) {
        ufra::sleepFor(d);
        return;
    }
    runPostedEvents();
    waitCarryingOutSignals(-1, std::chrono::steady_clock::now() + ufra::realWait(d));
}

bool startupWaitReadable(int fd, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (!inMainThread() || event_pipe[0] < 0) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, msLeft(deadline)) > 0;
    }
    runPostedEvents();
    return waitCarryingOutSignals(fd, deadline);
}

int DaemonInit()
{
    if (!makeEventPipe()) {
        DebugLine() << "ERROR. main(): (child) failed to set up signal handlers, errno "
                    << errnoText(errno);
        startupFailed(errno);
    }

    sigemptyset(&no_action.sa_mask);
    no_action.sa_handler = SIG_IGN;
    no_action.sa_flags = SA_NODEFER;
    sigaction(SIGHUP, &no_action, nullptr);

    sigemptyset(&sigTerm_action.sa_mask);
    sigTerm_action.sa_handler = onSignal;
    sigTerm_action.sa_flags = SA_NODEFER;
    sigemptyset(&sigUsr1_action.sa_mask);
    sigUsr1_action.sa_handler = onSignal;
    sigUsr1_action.sa_flags = SA_NODEFER;
    sigemptyset(&default_action.sa_mask);
    default_action.sa_handler = SIG_DFL;
    default_action.sa_flags = SA_SIGINFO;

    struct sigaction int_action {};
    sigemptyset(&int_action.sa_mask);
    int_action.sa_handler = SIG_DFL;

    const struct {
        int sig;
        const struct sigaction* act;
    } steps[] = {{SIGTTOU, &no_action},     {SIGTTIN, &no_action},     {SIGTSTP, &no_action},
                 {SIGTERM, &sigTerm_action}, {SIGBUS, &default_action}, {SIGUSR1, &sigUsr1_action},
                 {SIGSEGV, &default_action},
                 // SIGTERM ends the process by SIGINT: a parent that left SIGINT
                 // ignored (a shell's background job) must not change that.
                 {SIGINT, &int_action}};
    for (const auto& s : steps) {
        if (s.sig == SIGINT && RUN_KARSH)
            continue;
        if (sigaction(s.sig, s.act, nullptr) != 0) {
            const int err = errno;
            DebugLine() << "ERROR. main(): (child) failed to set up signal handlers, errno "
                        << errnoText(err);
            startupFailed(err);
        }
    }

    if (RUN_KARSH && setsid() < 0) {
        const int err = errno;
        DebugLine() << "ERROR. main(): (child) setsid() failed, errno " << errnoText(err);
        startupFailed(err);
    }

    for (int fd = CLOSE_FROM; fd <= CLOSE_TO; ++fd) {
        if (close(fd) != 0 && errno != EBADF) {
            const int err = errno;
            DebugLine() << "ERROR. close of descriptor " << fd << " failed: errno " << errnoText(err);
            startupFailed(err);
        }
    }

    // Descriptor 0 stays taken (by /dev/null), so no socket or file of the
    // daemon lands on it.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != 0) {
        dup2(null_fd, 0);
        close(null_fd);
    }
    errno = 0;

    if (chdir("/") != 0) {
        const int err = errno;
        DebugLine() << "ERROR. chdir() to / failed: errno " << errnoText(err);
        startupFailed(err);
    }
    // Files are made 0644 explicitly; nothing needs to be writable by others.
    umask(022);
    return 0;
}

void redirectStdout()
{
    const std::string& path = Quilld::instance()->debugLogPath();
    std::rename(path.c_str(), (path + ".old").c_str());
    if (!quilld::openDebugLog(path)) {
        writeStderr("freopen of stdout or stdout failed, errno " + errnoText(errno));
        if (!quilld::debugLogToDevNull()) {
            const int err = errno;
            writeStderr("freopen of stdout or stderr failed, errno " + errnoText(err));
            Quilld::instance()->link().close();
            trace_exit(err);
        }
    }
    quilld::debugLine(quilld::dateTimeStamp() + " no error with freopen () ");
    if (fchmod(1, 0644) != 0)
        DebugLine() << "ERROR. chmod(" << path << ") failed, errno: " << errnoText(errno);
    else
        quilld::debugLine(quilld::dateTimeStamp() + " no error with chmod()");
}

void handler_dump_state_routine(int signal)
{
    DebugLine() << "in handler_dump_state_routine: signal=" << signal;
    ++usr1Cnt;
    switch (usr1Cnt % 3) {
    case 1:
        srvTraceDebug = 1;
        quilld::debugLine("handler_dump_state_routine: debug level 1");
        break;
    case 2:
        srvTraceDebug = 2;
        quilld::debugLine("handler_dump_state_routine: debug level 2");
        setenv("GORR_SET_TRACE_DEBUG", "1", 1);
        if (trace_writer_made)
            TraceMgr::instance()->setTraceDebug(true);
        break;
    default:
        srvTraceDebug = 0;
        quilld::debugLine("handler_dump_state_routine: debug OFF");
        unsetenv("GORR_SET_TRACE_DEBUG");
        if (trace_writer_made)
            TraceMgr::instance()->setTraceDebug(false);
        break;
    }
    if (quilldSeams().on_debug_level != nullptr)
        quilldSeams().on_debug_level(srvTraceDebug);
}

void handler_sigTerm(int xc)
{
    quilld::debugLine(quilld::dateTimeStamp() + " handler_sigTerm: exitcode: " + std::to_string(xc));
    quilld::debugLine("handler_sigTerm: flushing logs");
    Quilld* q = Quilld::instance();
    // Every record read before the signal belongs in the trace file.
    if (!q->waitTraceQueueDrained(TERM_DRAIN_MS))
        quilld::debugLine("ERROR. handler_sigTerm: trace records still queued");
    if (trace_writer_made)
        TraceMgr::instance()->flushTrace();
    quilld::flushLineStreams();
    quilld::debugLine("handler_sigTerm: closing sockets to: 50");
    if (client_closer != nullptr)
        client_closer();
    raise(SIGINT);

    // SIGINT ignored (resource-controller mode): the orderly end.
    quilld::debugLine("handler_sigTerm: deleting TraceMgr");
    q->stopAllThreads();
    if (trace_writer_made && q->threadsGone())
        TraceMgr::destroyInstance();
    quilld::debugLine("handler_sigTerm: deleting Quilld");
    Quilld::destroyInstance();
    _exit(xc & 0xFF);
}

void runMainLoopEvent(unsigned char event)
{
    if (event == SIGUSR1)
        handler_dump_state_routine(SIGUSR1);
    else if (event == SIGTERM)
        handler_sigTerm(SIGTERM);
    else if (event == KARSH_EVENT)
        karshRunPending();
}

void runMissedTerm()
{
    if (term_pending)
        handler_sigTerm(SIGTERM);
}

void trace_exit(int xc)
{
    quilld::debugLine(quilld::dateTimeStamp() + "trace_exit: exitcode: " + std::to_string(xc));
    if (trace_writer_made)
        TraceMgr::instance()->flushTrace();
    quilld::flushLineStreams();
    Quilld* q = Quilld::instance();
    q->stopAllThreads();
    const bool gone = q->threadsGone();
    Quilld::destroyInstance();
    // A thread that did not end may still be inside the writer.
    if (trace_writer_made && gone)
        TraceMgr::destroyInstance();
    if (listenfd >= 0)
        close(listenfd);
    listenfd = -1;
    _exit(xc & 0xFF);
}

void DaemonExit(int signal, int ret)
{
    (void)signal;
    if (listenfd >= 0)
        close(listenfd);
    listenfd = -1;
    Quilld::instance()->link().close();
    trace_exit(ret);
}

int quilldMain()
{
    srvTraceDebug = 0;
    RUN_KARSH = false;
    quilldRun();
}

void quilldRun()
{
    main_thread = pthread_self();
    main_thread_known = true;
    holdStandardDescriptors();
    quilld::installLineStreams();
    // Time zone read once, here: the threads' time texts must not read the
    // environment the main thread changes.
    tzset();
    // Paths too: the receiver thread records event-log entries while this
    // thread changes the environment (SIGUSR1).
    torvel::fixLogPath();
    Quilld::instance();
    DaemonInit();
    if (RUN_KARSH)
        karsh_setup();
    DaemonMain();
}
