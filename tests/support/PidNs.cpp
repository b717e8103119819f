#include "PidNs.h"

#include "Forked.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qorntest {

bool enterNewPidNs()
{
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
        return false;
    std::fflush(nullptr);
    pid_t init = fork();
    if (init < 0)
        return false;
    if (init > 0) {
        int status = 0;
        while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
        }
        // Passed on as it came: a death by signal (for process 2, told by
        // process 1 as an exit status above 128) as the same death here.
        int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) > 128)
            sig = WEXITSTATUS(status) - 128;
        if (sig != 0) {
            signal(sig, SIG_DFL);
            raise(sig);
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    // When the test kills the process outside (time-out), the namespace goes
    // with it: the end of process 1 ends every process inside.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        _exit(1);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

namespace {

// Process 1 stays behind as a reaper; only process 2 returns.
bool enterAsChildOfPidNsInit()
{
    if (!enterNewPidNs())
        return false;
    std::fflush(nullptr);
    pid_t body = fork();
    if (body < 0)
        return false;
    if (body == 0)
        return true;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(-1, &status, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            _exit(1);
        if (r != body)
            continue;
        // Process 1 cannot die of a signal it sends itself.
        _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    }
}

} // namespace

bool runUnderPidNsInit(const std::function<void()>& body, int timeout_s)
{
    return runForked(enterAsChildOfPidNsInit, body, timeout_s, {"PID namespace", "PID namespaces"});
}

bool runInPidNs(const std::function<void()>& body, int timeout_s)
{
    return runForked(enterNewPidNs, body, timeout_s, {"PID namespace", "PID namespaces"});
}

} // namespace qorntest
