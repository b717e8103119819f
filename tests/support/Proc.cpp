/*
 * Starts programs for tests, exchanges text with them and reads facts about processes from /proc.
 * A Proc holds one child: start() forks it, writeLine() and readLine() use its pipes, and
 * running(), wait() and the destructor share the reaped flag, so that its status is collected once
 * and its number is not used afterwards. runProgram() is the one-shot form, gathering both outputs
 * until they end or time runs out. Both prepare arguments and environment before the fork, then
 * exec directly without a shell; runCommand() is the one that goes through a shell.
 */
#include "Proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qorntest {
namespace {

// The environment a child execs with: the test's, with each "NAME=VALUE" of
// extra set (a bare "NAME" removes it, as putenv would). Made before the
// fork: a child of a process with threads must not allocate before its exec,
// since an allocator lock another thread held at the fork stays locked in it.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const std::string& x : extra) {
        // The "=" belongs to the prefix, so setting PATH leaves a variable named PATHX alone.
        const std::string prefix = x.substr(0, x.find('=')) + "=";
        const auto named = [&](const std::string& e) {
            return e.compare(0, prefix.size(), prefix) == 0;
        };
        // Older values go first, so the last one wins: "A=1" then "A=2" leaves just "A=2".
        env.erase(std::remove_if(env.begin(), env.end(), named), env.end());
        if (x.find('=') != std::string::npos)
            env.push_back(x);
    }
    return env;
}

// argv or envp for exec: pointers into strings, then a null.
std::vector<char*> execVector(const std::vector<std::string>& strings)
{
    // The pointers lead into the caller's strings, which must stay alive and unchanged until the
    // exec.
    std::vector<char*> v;
    for (const std::string& s : strings)
        v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    return v;
}

} // namespace

Proc::~Proc()
{
    // A child still running is killed and then waited for, so that a test leaves neither a process
    // nor a zombie behind. SIGKILL cannot be caught, so the wait needs no time limit.
    if (child > 0 && !reaped) {
        ::kill(child, SIGKILL);
        int st = 0;
        while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (to_child >= 0)
        close(to_child);
    if (from_child >= 0)
        close(from_child);
}

bool Proc::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 bool pipes, const std::string& stderr_path)
{
    // The child's number stays set after it is reaped, so one Proc starts one program; after a
    // failed fork it is -1 and start() may be tried again.
    if (argv.empty() || child > 0)
        return false;
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    // Close-on-exec rids the program of the original pipe ends, while the dup2 copies stay open.
    // If it kept the write end of its own input, it would never see that input end.
    if (pipes && (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0))
        return false;

    // Everything the child needs is prepared before the fork.
    const std::vector<char*> args = execVector(argv);
    const std::vector<std::string> env_strings = childEnvironment(env);
    const std::vector<char*> envp = execVector(env_strings);
    const std::string err_target = stderr_path.empty() ? "/dev/null" : stderr_path;

    // Text still buffered goes out now, ahead of what the child may write to the same place.
    std::fflush(nullptr);
    child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (stdio[0] >= 0) {
            // Out of the way first, so that no dup2 below overwrites a source.
            int high[3];
            // With in = 1 and out = 0, a direct dup2(1, 0) would destroy the source of out before
            // its turn. F_DUPFD picks free numbers from 10 up, clear of 0 to 2.
            for (int i = 0; i < 3; ++i)
                high[i] = fcntl(stdio[i], F_DUPFD, 10);
            for (int i = 0; i < 3; ++i) {
                dup2(high[i], i);
                close(high[i]);
            }
        } else if (pipes) {
            dup2(in_pipe[0], STDIN_FILENO);
            dup2(out_pipe[1], STDOUT_FILENO);
        } else {
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, STDIN_FILENO);
                dup2(devnull, STDOUT_FILENO);
            }
        }
        // Given descriptors already include standard error, hence the -1. Otherwise the file is
        // opened for appending, which keeps what it held before.
        int err = stdio[0] >= 0 ? -1 : open(err_target.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        // A test may block signals; the program starts with none blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // execve() does not search PATH, so argv[0] must be a path. The signal mask survives an
        // exec, which is why it is emptied beforehand.
        execve(args[0], args.data(), envp.data());
        // Reached only when the exec failed. _exit() skips the test's own exit handlers, which
        // must not run in this copy.
        _exit(127);
    }
    if (pipes) {
        // The parent gives up the child's ends; while it held the write end of the output,
        // readLine() would never see that output end.
        close(in_pipe[0]);
        close(out_pipe[1]);
        to_child = in_pipe[1];
        from_child = out_pipe[0];
    }
    return true;
}

bool Proc::startWithStdio(const std::vector<std::string>& argv, int in, int out, int err)
{
    if (in < 0 || out < 0 || err < 0)
        return false;
    // Set for this one start() only: the forked child has its own copy, so the fields can be reset
    // at once. The caller's descriptors stay open in the parent and remain the caller's to close.
    stdio[0] = in;
    stdio[1] = out;
    stdio[2] = err;
    bool ok = start(argv);
    stdio[0] = stdio[1] = stdio[2] = -1;
    return ok;
}

bool Proc::running()
{
    if (child <= 0 || reaped)
        return false;
    int st = 0;
    pid_t r = waitpid(child, &st, WNOHANG);
    if (r == child) {
        // Kept for a later wait(), since the system hands out the status only once.
        reaped = true;
        last_status = st;
        return false;
    }
    return true;
}

bool Proc::writeLine(const std::string& line)
{
    if (to_child < 0)
        return false;
    std::string text = line + "\n";
    size_t off = 0;
    while (off < text.size()) {
        // A pipe may take just part of the text, so the rest is sent from off onward.
        ssize_t n = write(to_child, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void Proc::closeInput()
{
    if (to_child >= 0)
        close(to_child);
    // Makes later writeLine() calls fail and keeps the destructor from closing the same number
    // twice.
    to_child = -1;
}

bool Proc::readLine(std::string& line, int timeout_ms)
{
    if (from_child < 0)
        return false;
    // One deadline covers the whole line, so output that trickles in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // One read may bring several lines: after "a\nb\nc" the next two calls return "a" and "b"
        // without touching the pipe, and "c" waits for its newline. Looking here first also means
        // a buffered line is returned even with a time-out of 0.
        auto nl = pending.find('\n');
        if (nl != std::string::npos) {
            line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{from_child, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(from_child, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of the output, text without a newline is not returned as a line; it stays in
        // pending.
        if (n <= 0)
            return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

bool Proc::wait(int& status, int timeout_ms)
{
    if (child <= 0)
        return false;
    // Asking again gives the same status; a second waitpid() would find no such child.
    if (reaped) {
        status = last_status;
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int st = 0;
        // waitpid() has no time limit of its own, so it is polled every 5 ms. The check comes
        // before the deadline test, so even a time-out of 0 notices a child that has ended. On
        // time-out the child is left running.
        pid_t r = waitpid(child, &st, WNOHANG);
        if (r == child) {
            reaped = true;
            last_status = st;
            status = st;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Proc::signal(int sig)
{
    // Once reaped, the number may belong to another process.
    if (child > 0 && !reaped)
        ::kill(child, sig);
}

int ProgramRun::exitCode() const
{
    // Gives -1 both for a run cut off by the time-out and for a death by signal.
    return finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& cwd, int timeout_ms)
{
    ProgramRun run;
    if (argv.empty())
        return run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    const std::vector<char*> args = execVector(argv);
    const std::vector<std::string> env_strings = childEnvironment(env);
    const std::vector<char*> envp = execVector(env_strings);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // 126 tells a directory that cannot be entered from a failed exec, which gives 127.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // Without this the parent's own write ends would keep both pipes from ever reaching their end.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Both pipes are watched together, since a program blocks once a pipe nobody reads is full.
    // poll() skips negative descriptors, so -1 marks an output that has ended.
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* text[2] = {&run.out, &run.err};
    bool killed = false;
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // The loop ends with the outputs, not with the program: a descendant that keeps one open
        // holds it here until the deadline. Text read before then stays in the result.
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int r = poll(p, 2, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // Not tested for POLLIN alone, because a closed pipe may report just POLLHUP; the read
            // then returns 0 and the output is marked as ended.
            if (p[i].fd < 0 || p[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(p[i].fd);
                p[i].fd = -1;
            } else {
                text[i]->append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd& q : p)
        if (q.fd >= 0)
            close(q.fd);
    while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    run.finished = !killed;
    return run;
}

bool waitChild(pid_t pid, int& status, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // On time-out the child is killed and reaped here, so the caller gets false and must not wait
    // for it again.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    // A status that is neither, such as that of a stopped process, is shown as its raw number.
    return "status " + std::to_string(status);
}

int countOpenFds(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        // Leaves out "." and "..". When pid is the calling process, the descriptor that opendir()
        // holds is counted too.
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(d);
    return n;
}

long long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks; the fields after it are plain.
    auto close_paren = text.rfind(')');
    // The last parenthesis is searched for because the name may contain one itself: in "12 (a) b)
    // S 1" the fields start at "S", two characters after it.
    if (close_paren == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string f;
    long long utime = -1;
    long long stime = -1;
    // Fields 3 (state) onward; utime is field 14, stime field 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::atoll(f.c_str());
        if (i == 15)
            stime = std::atoll(f.c_str());
    }
    // Both start at -1, so a line that breaks off before field 15 is reported as unknown. The sum
    // is in clock ticks, not seconds.
    if (utime < 0 || stime < 0)
        return -1;
    return utime + stime;
}

std::string readProcFile(const std::string& path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    // Read to the end in pieces, because files in /proc usually report a size of 0. A file that
    // cannot be opened gives the same empty text as an empty one.
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

std::string runCommand(const std::string& command_line, int* status)
{
    std::string out;
    std::fflush(nullptr);
    FILE* p = popen(command_line.c_str(), "r");
    if (p == nullptr) {
        if (status != nullptr)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is a wait status, not an exit code: exit 1 arrives as 256, and describeStatus() turns
    // it into "exit 1".
    int st = pclose(p);
    if (status != nullptr)
        *status = st;
    return out;
}

} // namespace qorntest
