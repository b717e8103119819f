#ifndef QORN_TEST_PROC_H
#define QORN_TEST_PROC_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace qorntest {

// A program started by a test: fork and exec, optionally with pipes on its
// standard input and output, killed (SIGKILL) and reaped by the destructor
// when it still runs. Standard error goes to a file when one is named, else
// to /dev/null.
class Proc {
public:
    Proc() = default;
    ~Proc();
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    // argv[0] is the program's path. env holds "NAME=VALUE" entries that are
    // set in the child on top of the test's environment.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               bool pipes = false, const std::string& stderr_path = std::string());
    // As start, with the child's descriptors 0, 1 and 2 duplicated from the
    // three given ones (a socket handed over as by inetd, say).
    bool startWithStdio(const std::vector<std::string>& argv, int in, int out, int err);

    pid_t pid() const { return child; }
    bool running();

    // Pipes only: one line (the newline is added), and one line read within
    // timeout_ms of real time (without its newline).
    bool writeLine(const std::string& line);
    bool readLine(std::string& line, int timeout_ms);
    // Pipes only: closes the child's standard input, which then reads its end.
    void closeInput();

    // Waits up to timeout_ms for the child to end; true with its waitpid
    // status. A child already reaped keeps its status.
    bool wait(int& status, int timeout_ms);
    void signal(int sig);

private:
    pid_t child = -1;
    int stdio[3] = {-1, -1, -1};
    bool reaped = false;
    int last_status = 0;
    int to_child = -1;
    int from_child = -1;
    std::string pending;
};

// What a program run to its end by runProgram printed, and how it ended.
struct ProgramRun {
    std::string out, err;
    int status = -1;       // waitpid status
    bool finished = false; // false when it could not be started or was killed
    // The exit status; -1 when it did not exit.
    int exitCode() const;
};

// Runs argv[0] (a path) with argv, no shell, in directory cwd (the test's
// own when empty), with env's "NAME=VALUE" entries set on top of the test's
// environment and standard input on /dev/null, and captures its standard
// output and error (and those of the children that keep them) until both
// are closed. A program still running after timeout_ms is killed.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      const std::string& cwd = std::string(), int timeout_ms = 60000);
// Waits up to timeout_ms of real time for the child pid to end; true with its
// waitpid status. On time-out the child is killed (SIGKILL) and reaped, and
// the result is false.
bool waitChild(pid_t pid, int& status, int timeout_ms);

// "exit N" or "signal N" for a waitpid status, for messages.
std::string describeStatus(int status);

// Number of open descriptors of a process (entries of /proc/PID/fd), -1 when
// it cannot be read.
int countOpenFds(pid_t pid);

// CPU time (user + system) a process has used, in clock ticks; -1 when
// /proc/PID/stat cannot be read.
long long cpuTicks(pid_t pid);

// Whole text of a small file such as /proc/PID/cmdline; "" when it cannot be
// read (a process that ends meanwhile is no error).
std::string readProcFile(const std::string& path);

// Runs a shell command line (/bin/sh -c) and returns its standard output.
std::string runCommand(const std::string& command_line, int* status = nullptr);

} // namespace qorntest

#endif
