#ifndef QORN_TEST_DAE_RIG_H
#define QORN_TEST_DAE_RIG_H

#include "Proc.h"

#include <sys/ipc.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qorntest {

// One result line of tests/tools/dae_probe: its KEY=VALUE fields.
struct ProbeLine {
    std::map<std::string, std::string> fields;

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    // "" (str) or -999999 (num) when the field is missing.
    std::string str(const std::string& key) const;
    long num(const std::string& key) const;
};

// The complete lines of a probe's result file (a line still being written is
// left out).
std::vector<ProbeLine> readProbeLines(const std::string& path);

// Waits up to timeout_ms for the file to hold at least count complete lines.
bool waitProbeLines(const std::string& path, size_t count, int timeout_ms,
                    std::vector<ProbeLine>& lines);

// State letter of /proc/PID/stat ('?' when the process is gone).
char procState(pid_t pid);

// Waits up to timeout_ms until the process is gone or a zombie.
bool waitProcessEnded(pid_t pid, int timeout_ms);

// A signal mask of /proc/PID/status ("SigIgn", "SigCgt", "SigBlk").
unsigned long long procSignalMask(pid_t pid, const std::string& name);
inline bool maskHas(unsigned long long mask, int signo) { return (mask >> (signo - 1)) & 1ULL; }

// A dae_probe started by the test (its "shell") with "--out out" added. A
// probe that became a daemon is no child of the test: the destructor ends it
// (SIGKILL) too, when its command line still names the result file.
class ProbeRun {
public:
    ProbeRun(const std::string& probe, const std::string& out, const std::vector<std::string>& args,
             const std::string& stderr_path = std::string());
    // The probe with descriptors 0 to 2 taken from the three given ones.
    ProbeRun(const std::string& probe, const std::string& out, const std::vector<std::string>& args,
             int in, int out_fd, int err);
    ~ProbeRun();
    ProbeRun(const ProbeRun&) = delete;
    ProbeRun& operator=(const ProbeRun&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return proc_.pid(); }
    const std::string& out() const { return out_; }
    // Waits for the started process to end: its waitpid status.
    bool waitExit(int& status, int timeout_ms = 10000);
    // Waits for the result file to hold count lines; line(i) reads them.
    bool waitLines(size_t count = 1, int timeout_ms = 10000);
    const ProbeLine& line(size_t i = 0) const;
    // The process that wrote the first line (the daemon, after a migration).
    pid_t daemonPid() const;
    void signalDaemon(int signo);

private:
    bool isThisProbe(pid_t pid) const;

    Proc proc_;
    std::string out_;
    bool started_ = false;
    std::vector<ProbeLine> lines_;
};

// A lock file for the exclusive-instance lock whose System V key no set uses
// yet; every set made for it (any project byte used through key()) is removed
// when the scope ends, also when the test fails, and so is the file.
class SemLockFile {
public:
    explicit SemLockFile(const std::string& dir);
    ~SemLockFile();
    SemLockFile(const SemLockFile&) = delete;
    SemLockFile& operator=(const SemLockFile&) = delete;

    const std::string& path() const { return path_; }
    key_t key(unsigned char project);
    // Semaphore id of the set for the project byte, -1 when there is none.
    int setId(unsigned char project);
    // Value of semaphore 0 of that set, -1 when there is none.
    int value(unsigned char project);

private:
    std::string path_;
    std::vector<key_t> keys_;
};

// One IPv4 TCP connection accepted on 127.0.0.1 (an ephemeral port): the
// accepted end is what inetd hands a server on descriptors 0 to 2.
class LoopbackConnection {
public:
    LoopbackConnection();
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    bool ok() const { return accepted >= 0; }
    // "socket:[INODE]" of the accepted end, as /proc/PID/fd shows it.
    std::string procName() const;

    int listener = -1;
    int client = -1;
    int accepted = -1;
};

// In the current process: descriptors 0 to 2 become sock, as under inetd.
// Returns a copy of the former standard error (for the test's messages), or -1.
int becomeInetdServer(int sock);
// Puts that copy back on descriptor 2.
void restoreStderr(int saved);

// The "ipcs -s" line of a key ("" when ipcs does not list it).
std::string ipcsLine(key_t key);

} // namespace qorntest

#endif
