// Stands in for the resource controller's master process: its name, its own
// session and no terminal are what daemons check for. Started as process 2
// under a PID namespace's process 1, it is a master "adopted by process 1".
//
//   karshmstr [--] COMMAND [ARG...]
//
// Starts the command, waits for it and ends with its exit status (128 plus
// the signal number when a signal ended it).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: karshmstr [--] COMMAND [ARG...]\n");
    return 2;
}

int runChild(char** command)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "karshmstr: fork failed: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        execvp(command[0], command);
        std::fprintf(stderr, "karshmstr: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "karshmstr: waitpid failed: %s\n", std::strerror(errno));
            return 1;
        }
    }
    if (WIFEXITED(status)) {
        std::fprintf(stderr, "karshmstr: %s exited %d\n", command[0], WEXITSTATUS(status));
        return WEXITSTATUS(status);
    }
    std::fprintf(stderr, "karshmstr: %s ended by signal %d\n", command[0], WTERMSIG(status));
    return 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc)
        return usage();
    // A master runs in a session of its own, without a terminal.
    if (setsid() < 0) {
        std::fprintf(stderr, "karshmstr: setsid failed: %s\n", std::strerror(errno));
        return 1;
    }
    return runChild(argv + first);
}
