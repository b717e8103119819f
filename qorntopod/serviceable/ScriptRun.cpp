#include "ScriptRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the intermediate child writes to the status pipe.
struct StatusRecord {
    int exec_errno; // 0 when the program was started
    int fork_errno; // 0 when the program's fork worked
    int status;     // its waitpid status
};

// Closes every descriptor from first to last inclusive. Async-signal-safe.
void closeRange(int first, int last, long fallback_top)
{
    if (first > last)
        return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) == 0)
        return;
#endif
    const long top = last < fallback_top ? last : fallback_top - 1;
    for (long fd = first; fd <= top; ++fd)
        close(static_cast<int>(fd));
}

void defaultSignals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr); // fails harmlessly for KILL, STOP and reserved ones
}

// The program's own process: nothing open but 0, 1, 2 (and the close-on-exec
// pipe that reports a failed exec). Never returns.
[[noreturn]] void execProgram(char* const* argv, char* const* envp, int exec_w, long fd_top)
{
    defaultSignals();
    closeRange(STDERR_FILENO + 1, exec_w - 1, fd_top);
    closeRange(exec_w + 1, ~0U >> 1, fd_top);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    const int e = errno;
    ssize_t n;
    do {
        n = write(exec_w, &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    _exit(127);
}

// The intermediate child. Never returns.
[[noreturn]] void intermediate(char* const* argv, char* const* envp, int status_w, long fd_top)
{
    setpgid(0, 0);
    defaultSignals();
    // The group's SIGTERM is for the program: this process stays to reap it
    // and report how it ended.
    signal(SIGTERM, SIG_IGN);
    StatusRecord rec{0, 0, 0};
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
        rec.fork_errno = errno;
    } else {
        const pid_t pid = fork();
        if (pid == 0) {
            close(exec_pipe[0]);
            close(status_w);
            execProgram(argv, envp, exec_pipe[1], fd_top);
        }
        close(exec_pipe[1]);
        if (pid < 0) {
            rec.fork_errno = errno;
        } else {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            int e = 0;
            ssize_t n;
            do {
                n = read(exec_pipe[0], &e, sizeof e);
            } while (n < 0 && errno == EINTR);
            if (n == static_cast<ssize_t>(sizeof e))
                rec.exec_errno = e;
            while (waitpid(pid, &rec.status, 0) < 0 && errno == EINTR) {
            }
        }
        close(exec_pipe[0]);
    }
    ssize_t n;
    do {
        n = write(status_w, &rec, sizeof rec);
    } while (n < 0 && errno == EINTR);
    _exit(0);
}

int msLeft(SteadyClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads the status record, waiting until deadline (no deadline when
// forever). 1: record read; 0: the pipe closed without one; -1: time-out.
int readStatus(int fd, StatusRecord& rec, bool forever, SteadyClock::time_point deadline)
{
    size_t got = 0;
    char* p = reinterpret_cast<char*>(&rec);
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = poll(&pfd, 1, forever ? -1 : msLeft(deadline));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (r == 0)
            return -1;
        const ssize_t n = read(fd, p + got, sizeof rec - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return 0;
        }
        if (n == 0)
            return 0;
        got += static_cast<size_t>(n);
        if (got == sizeof rec)
            return 1;
    }
}

// Waits for the intermediate's end: the status pipe closes when it exits.
// false when it is still there at the deadline.
bool waitPipeClosed(int fd, SteadyClock::time_point deadline)
{
    char buf[64];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = poll(&pfd, 1, msLeft(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return true;
    }
}

// Reaps the intermediate; under an ignored SIGCHLD the kernel has done so
// and waitpid reports ECHILD once it has ended.
void reap(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

// No process of the group is left but zombies, which run nothing and are
// their parents' to reap (the script's orphans are init's).
bool groupGone(pid_t group)
{
    if (kill(-group, 0) != 0 && errno == ESRCH)
        return true;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool live = false;
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const std::string path = std::string("/proc/") + e->d_name + "/stat";
        FILE* f = std::fopen(path.c_str(), "re");
        if (f == nullptr)
            continue;
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        // pid (comm) state ppid pgrp ...; comm may hold blanks and ')'.
        const char* close_paren = std::strrchr(buf, ')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (close_paren != nullptr && std::sscanf(close_paren + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z') {
            live = true;
            break;
        }
    }
    closedir(proc);
    return !live;
}

// Polls until the group has no process left, at most until deadline.
bool waitGroupGone(pid_t group, SteadyClock::time_point deadline)
{
    for (;;) {
        if (groupGone(group))
            return true;
        if (SteadyClock::now() >= deadline)
            return false;
        poll(nullptr, 0, 10);
    }
}

} // namespace

ScriptRunResult runScript(const std::vector<std::string>& argv, int time_limit_s, int kill_grace_ms)
{
    ScriptRunResult res;
    if (argv.empty()) {
        res.kind = ScriptRunResult::NOT_STARTED;
        res.err = ENOENT;
        return res;
    }
    // Everything the children use is made before the fork.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (std::string& a : args)
        cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    char** envp = environ;
    long fd_top = 1L << 16;
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
        lim.rlim_cur < static_cast<rlim_t>(fd_top))
        fd_top = static_cast<long>(lim.rlim_cur);

    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        res.err = errno;
        return res;
    }
    // No handler of the daemon's may run in the child before it has reset
    // the signal actions.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = fork();
    if (pid == 0)
        intermediate(cargv.data(), envp, status_pipe[1], fd_top);
    const int fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(status_pipe[1]);
    if (pid < 0) {
        close(status_pipe[0]);
        res.err = fork_errno;
        return res;
    }
    // Done by the child too: whichever comes first, the group exists before
    // it may have to be signalled.
    setpgid(pid, pid);
    res.group = pid;

    const bool forever = time_limit_s <= 0;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(forever ? 0 : time_limit_s);
    StatusRecord rec{};
    const int got = readStatus(status_pipe[0], rec, forever, deadline);
    if (got < 0) {
        res.kind = ScriptRunResult::TIMED_OUT;
        kill(-pid, SIGTERM);
        const auto grace = SteadyClock::now() + std::chrono::milliseconds(kill_grace_ms);
        bool gone = waitPipeClosed(status_pipe[0], grace);
        if (gone)
            reap(pid);
        if (!gone || !waitGroupGone(pid, grace)) {
            kill(-pid, SIGKILL);
            const auto last = SteadyClock::now() + std::chrono::milliseconds(kill_grace_ms);
            if (!gone && waitPipeClosed(status_pipe[0], last)) {
                reap(pid);
                gone = true;
            }
            res.group_gone = gone && waitGroupGone(pid, last);
        }
        close(status_pipe[0]);
        return res;
    }
    close(status_pipe[0]);
    reap(pid);
    if (got == 0) {
        res.err = EPIPE;
        return res;
    }
    if (rec.fork_errno != 0) {
        res.err = rec.fork_errno;
    } else if (rec.exec_errno != 0) {
        res.kind = ScriptRunResult::NOT_STARTED;
        res.err = rec.exec_errno;
    } else if (WIFEXITED(rec.status)) {
        res.kind = ScriptRunResult::EXITED;
        res.code = WEXITSTATUS(rec.status);
    } else if (WIFSIGNALED(rec.status)) {
        res.kind = ScriptRunResult::SIGNALLED;
        res.code = WTERMSIG(rec.status);
    }
    return res;
}
