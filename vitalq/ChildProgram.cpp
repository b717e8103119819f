/*
 * Forks and execs a program, then collects its status. The parent blocks on a pipe until the child
 * execs or exits; a pid it returns must later go to waitProgram, or the ended child stays a
 * zombie.
 */
#include "ChildProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

pid_t startProgram(const std::string& program, const std::vector<std::string>& args, int out_fd)
{
    // Everything the child needs is built before the fork.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // By reference, since argv points into these strings: words must stay unchanged until execv.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    // Output the tool buffered so far must not reach the child's copy.
    std::cout.flush();
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 onto the same descriptor does nothing and would leave close-on-exec set, so the
        // flag is cleared instead.
        if (out_fd == STDOUT_FILENO) {
            if (::fcntl(out_fd, F_SETFD, 0) != 0)
                ::_exit(127);
        } else if (::dup2(out_fd, STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        int e = errno;
        ssize_t w = ::write(report[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -1;
    }
    int e = 0;
    ssize_t n;
    do
        n = ::read(report[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // An errno arrived, so execv failed; the exiting child is reaped here because the caller gets
    // no pid.
    if (n != 0) {
        waitProgram(pid);
        return -1;
    }
    return pid;
}

int waitProgram(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}
