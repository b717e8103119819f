// Running the chosen line as the superuser.
//
// The parent keeps the caller's real user id (so the caller can still stop
// the run with a signal) and the effective user id 0 of the set-user-id
// install (so it can signal the root child); it never takes the real id 0.
// The child alone becomes the superuser for good, in a process group of its
// own, so that a handled signal ends the script and everything it started
// with one kill from the handler itself.

#include "Chswqorn.h"

#include "UfraPath.h"

#include <grp.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const SCRIPT = "/opt/ufra/bin/chswqorn.bash";
const char* const SHELL = "/bin/sh";
// The superuser's shell gets this environment and nothing of the caller's.
const char* const FIXED_ENV[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                                 "LOGNAME=root",  "USER=root",
                                 "SHELL=/bin/sh", "LANG=C"};
const int HANDLED[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM};

const int EXIT_CANNOT_RUN = 1;
const int EXIT_COMMAND_LINE = 2;
const int EXIT_NOT_SUPERUSER = 126;
const int EXIT_NO_SHELL = 127;
const int EXIT_SIGNAL_BASE = 128;

// Shared with the signal handler. running_child: the process id, and so the
// process group, of the script's shell while it runs; 0 before it starts
// and once it has ended. terminal_lent: the script's group holds the
// terminal's foreground.
volatile sig_atomic_t running_child = 0;
volatile sig_atomic_t terminal_lent = 0;
// Set before the handlers are installed, only read afterwards.
uid_t caller_uid = 0;
pid_t own_group = 0;

// One line "chswqorn: <what>: <system text>" on standard error, without
// stdio, so the child can use it too.
void complain(const char* what, int err)
{
    const std::string m = std::string("chswqorn: ") + what + ": " + std::strerror(err) + "\n";
    if (write(STDERR_FILENO, m.data(), m.size()) < 0) {
        // Nowhere left to say it.
    }
}

sigset_t handledSignals()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : HANDLED)
        sigaddset(&s, sig);
    return s;
}

// Gives the terminal's foreground to group. SIGTTOU is held off, since the
// caller may be in the background when it asks. Async-signal-safe.
void lendTerminal(pid_t group)
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// No shell, no stdio, no allocation: only calls that are safe in a handler.
extern "C" void onSignal(int sig)
{
    const pid_t child = running_child;
    if (child > 0)
        kill(-child, SIGKILL);
    if (terminal_lent)
        lendTerminal(own_group);
    if (setuid(caller_uid) != 0) {
        // The process ends now either way.
    }
    _exit(EXIT_SIGNAL_BASE + sig);
}

// The script's group has stopped on sig. Asking for the terminal while the
// wrapper's own group holds it, the script gets it and goes on. Otherwise
// the wrapper takes the terminal back and stops its own group with the same
// signal, so the caller's shell sees the job stop; once continued, it lends
// the terminal again when it is in the foreground, and continues the script.
// guard: the signals held off while the terminal changes hands.
void followStop(pid_t child, int sig, const sigset_t& guard)
{
    sigset_t before;
    sigprocmask(SIG_BLOCK, &guard, &before);
    const bool ours = tcgetpgrp(STDIN_FILENO) == own_group;
    if (!((sig == SIGTTIN || sig == SIGTTOU) && ours)) {
        if (terminal_lent) {
            lendTerminal(own_group);
            terminal_lent = 0;
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        // An orphaned group discards the terminal's stop signals: then the
        // wrapper does not stop, and the script goes on at once. A SIGSTOP
        // of the script stops the wrapper as ^Z would, so that this holds
        // for it too.
        kill(0, sig == SIGSTOP ? SIGTSTP : sig);
        sigprocmask(SIG_BLOCK, &guard, nullptr);
    }
    if (tcgetpgrp(STDIN_FILENO) == own_group) {
        lendTerminal(child);
        terminal_lent = 1;
    }
    kill(-child, SIGCONT);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool allowedInRoot(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '.' || c == '_' || c == '-';
}

// The script to run, and the UFRA_ROOT handed on to it (empty for none).
// False when UFRA_ROOT holds a character that could change what the shell
// line does.
bool scriptPath(std::string& path, std::string& root)
{
    root.clear();
    // With raised privileges the caller's environment decides nothing.
    if (getauxval(AT_SECURE) != 0) {
        path = SCRIPT;
        return true;
    }
    const char* r = std::getenv("UFRA_ROOT");
    if (r != nullptr && *r != '\0') {
        for (const char* p = r; *p != '\0'; ++p) {
            if (!allowedInRoot(*p))
                return false;
        }
        root = r;
    }
    path = ufraPath(SCRIPT);
    return true;
}

void closeDescriptorsFrom(int first)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0)
        return;
#endif
    rlimit lim{};
    long top = 1L << 20;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
        lim.rlim_cur < static_cast<rlim_t>(top))
        top = static_cast<long>(lim.rlim_cur);
    for (long fd = first; fd < top; ++fd)
        close(static_cast<int>(fd));
}

// In the child: become the superuser for good and start the shell with a
// clean slate. Never returns.
[[noreturn]] void startScript(char* const* argv, char* const* envp, bool terminal)
{
    setpgid(0, 0);
    // SIGTTOU is still held off by the mask of the fork.
    if (terminal)
        tcsetpgrp(STDIN_FILENO, getpid());
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        complain("cannot become the superuser", errno);
        _exit(EXIT_NOT_SUPERUSER);
    }
    umask(022);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr); // fails harmlessly for KILL, STOP and reserved ones
    closeDescriptorsFrom(STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(SHELL, argv, envp);
    _exit(EXIT_NO_SHELL);
}

} // namespace

int runChoice(const ChswChoice& choice)
{
    std::string path, root;
    if (!scriptPath(path, root)) {
        std::fputs("chswqorn: bad UFRA_ROOT\n", stderr);
        return EXIT_CANNOT_RUN;
    }
    // Everything the child needs is made before the fork.
    std::string line = path + " -" + choice.letter;
    std::vector<std::string> env(std::begin(FIXED_ENV), std::end(FIXED_ENV));
    if (!root.empty())
        env.push_back("UFRA_ROOT=" + root);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, &line[0], nullptr};

    caller_uid = getuid();
    own_group = getpgrp();
    // An ignored SIGCHLD, inherited from the caller, would have the child
    // reaped before it can be waited for.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
    const sigset_t handled = handledSignals();
    struct sigaction act {};
    act.sa_handler = onSignal;
    act.sa_mask = handled;
    act.sa_flags = 0;
    for (int sig : HANDLED)
        sigaction(sig, &act, nullptr);
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);

    // A controlling terminal on standard input; the script gets its
    // foreground when the wrapper has it.
    const bool terminal = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) >= 0;
    const bool foreground = terminal && tcgetpgrp(STDIN_FILENO) == own_group;

    // The handlers are held off until the child's process id is known, so
    // none can come between the fork and the note of it.
    sigset_t guard = handled;
    sigaddset(&guard, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &guard, &before);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        complain("cannot run the script", e);
        return EXIT_CANNOT_RUN;
    }
    if (pid == 0)
        startScript(argv, envp.data(), foreground);
    setpgid(pid, pid); // the child does so too: whichever comes first
    if (foreground) {
        tcsetpgrp(STDIN_FILENO, pid);
        terminal_lent = 1;
    }
    running_child = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);

    // Waited for without reaping, so the process id, and the group, stay the
    // script's until the handlers no longer use them. On a terminal its
    // stops and continuations are followed too, as a job-control shell does.
    const int watched = WEXITED | WNOWAIT | (terminal ? WSTOPPED | WCONTINUED : 0);
    siginfo_t info{};
    int waited;
    for (;;) {
        info = siginfo_t{};
        waited = waitid(P_PID, static_cast<id_t>(pid), &info, watched);
        if (waited != 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
            break;
        // A stop or a continuation, taken off so the next wait sees the next.
        siginfo_t taken{};
        waitid(P_PID, static_cast<id_t>(pid), &taken, WSTOPPED | WCONTINUED | WNOHANG);
        if (info.si_code == CLD_STOPPED)
            followStop(pid, info.si_status, guard);
    }
    const int wait_errno = errno;
    // The script has ended: from here on a signal kills nothing.
    sigprocmask(SIG_BLOCK, &guard, nullptr);
    running_child = 0;
    if (waited == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (terminal_lent) {
        tcsetpgrp(STDIN_FILENO, own_group);
        terminal_lent = 0;
    }

    if (setresuid(caller_uid, caller_uid, caller_uid) != 0) {
        complain("cannot return to the caller's user id", errno);
        return EXIT_CANNOT_RUN;
    }
    if (waited != 0) {
        complain("cannot run the script", wait_errno);
        return EXIT_CANNOT_RUN;
    }
    if (choice.error)
        return EXIT_COMMAND_LINE;
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return EXIT_SIGNAL_BASE + info.si_status;
}
