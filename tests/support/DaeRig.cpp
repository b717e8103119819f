/*
 * Runs a probe as a separate process and watches it from outside, through its result file and
 * /proc. ProbeRun adds the result path to the arguments, waitLines polls that file and keeps the
 * parsed lines, and the pid on the first line decides which process signalDaemon and the
 * destructor act on. So waitLines must have read a line before a signal can reach the daemon. The
 * other helpers supply its surroundings: a lock file whose semaphore keys are unused, a loopback
 * connection for inetd-style starts, and a lookup in the ipcs listing.
 */
#include "DaeRig.h"

#include "Proc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qorntest {

std::string ProbeLine::str(const std::string& key) const
{
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

long ProbeLine::num(const std::string& key) const
{
    // An empty value counts as missing too. Digits are read up to the first other character, so
    // "12ab" gives 12.
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty())
        return -999999;
    return std::strtol(it->second.c_str(), nullptr, 10);
}

std::vector<ProbeLine> readProbeLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ProbeLine> lines;
    size_t start = 0;
    // The scan advances from newline to newline, so "a=1\nb=2" yields one line and the unfinished
    // tail is dropped. An empty line still counts, with no fields.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        ProbeLine line;
        std::istringstream fields(text.substr(start, nl - start));
        std::string f;
        while (std::getline(fields, f, '\t')) {
            // Splits at the first '=', so "k=x=y" gives k the value "x=y". A repeated key keeps
            // its last value.
            auto eq = f.find('=');
            if (eq != std::string::npos)
                line.fields[f.substr(0, eq)] = f.substr(eq + 1);
        }
        lines.push_back(line);
    }
    return lines;
}

bool waitProbeLines(const std::string& path, size_t count, int timeout_ms,
                    std::vector<ProbeLine>& lines)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The read comes before the deadline test, so a timeout of 0 still gets one look. After a
        // false return, lines holds whatever was read last.
        lines = readProbeLines(path);
        if (lines.size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

char procState(pid_t pid)
{
    const std::string text = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or ')', so the last ')'
    // is the reliable mark: in "42 (a) b) S 1" the state is two characters after it.
    auto paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size())
        return '?';
    return text[paren + 2];
}

bool waitProcessEnded(pid_t pid, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        char s = procState(pid);
        // A child nobody has waited for stays a zombie, so waiting for its /proc entry to vanish
        // could use up the whole timeout.
        if (s == '?' || s == 'Z' || s == 'X')
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

unsigned long long procSignalMask(pid_t pid, const std::string& name)
{
    std::istringstream in(readProcFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    // With the colon, a name can't match a longer one that starts the same way. The mask after it
    // is hexadecimal; strtoull skips the tab between them.
    const std::string key = name + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 16);
    }
    return 0;
}

namespace {

std::vector<std::string> probeArgv(const std::string& probe, const std::string& out,
                                   const std::vector<std::string>& args)
{
    std::vector<std::string> argv{probe};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--out");
    argv.push_back(out);
    return argv;
}

} // namespace

ProbeRun::ProbeRun(const std::string& probe, const std::string& out,
                   const std::vector<std::string>& args, const std::string& stderr_path)
    : out_(out)
{
    started_ = proc_.start(probeArgv(probe, out, args), {}, false, stderr_path);
}

ProbeRun::ProbeRun(const std::string& probe, const std::string& out,
                   const std::vector<std::string>& args, int in, int out_fd, int err)
    : out_(out)
{
    started_ = proc_.startWithStdio(probeArgv(probe, out, args), in, out_fd, err);
}

ProbeRun::~ProbeRun()
{
    const pid_t pid = daemonPid();
    // The started process itself is Proc's to end.
    if (pid > 0 && pid != proc_.pid() && isThisProbe(pid))
        kill(pid, SIGKILL);
}

bool ProbeRun::waitExit(int& status, int timeout_ms) { return proc_.wait(status, timeout_ms); }

bool ProbeRun::waitLines(size_t count, int timeout_ms)
{
    return waitProbeLines(out_, count, timeout_ms, lines_);
}

const ProbeLine& ProbeRun::line(size_t i) const
{
    // Static because a reference is returned. A reference to a real line lasts until the next
    // waitLines, which replaces lines_.
    static const ProbeLine none;
    return i < lines_.size() ? lines_[i] : none;
}

pid_t ProbeRun::daemonPid() const
{
    // Without a pid field num gives -999999, which ends up as -1 here, so callers need only test
    // for a positive pid.
    long pid = line(0).num("pid");
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

void ProbeRun::signalDaemon(int signo)
{
    const pid_t pid = daemonPid();
    // The started process is signalled through Proc. Any other pid is first checked by its command
    // line, since the number may have been reused after the daemon ended.
    if (pid > 0 && pid == proc_.pid())
        proc_.signal(signo);
    else if (pid > 0 && isThisProbe(pid))
        kill(pid, signo);
}

bool ProbeRun::isThisProbe(pid_t pid) const
{
    const std::string cmd = readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
    return cmd.find("dae_probe") != std::string::npos && cmd.find(out_) != std::string::npos;
}

SemLockFile::SemLockFile(const std::string& dir)
{
    // Another file when some set uses the key already (ftok keeps only 16
    // bits of the inode number).
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string tmpl = dir + "/lock-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        close(fd);
        bool free = true;
        for (int project = 1; project < 256 && free; ++project) {
            key_t k = ftok(buf.data(), project);
            // Without IPC_CREAT, semget only looks the key up, and ENOENT alone proves that no set
            // has it; EACCES, for instance, means one exists. One taken key among projects 1 to
            // 255 rejects the whole file.
            free = k != (key_t)-1 && semget(k, 0, 0) < 0 && errno == ENOENT;
        }
        if (free) {
            path_ = buf.data();
            return;
        }
        unlink(buf.data());
    }
    throw std::runtime_error("no free System V key for a lock file");
}

SemLockFile::~SemLockFile()
{
    for (key_t k : keys_) {
        // A key asked for several times is listed several times; once its set is removed, the
        // later lookups fail and are skipped.
        int id = semget(k, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
    unlink(path_.c_str());
}

key_t SemLockFile::key(unsigned char project)
{
    key_t k = ftok(path_.c_str(), project);
    // Recorded on every call, so setId and value also mark the key for removal. ftok needs the
    // file to exist still.
    keys_.push_back(k);
    return k;
}

int SemLockFile::setId(unsigned char project) { return semget(key(project), 0, 0); }

int SemLockFile::value(unsigned char project)
{
    int id = setId(project);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

LoopbackConnection::LoopbackConnection()
{
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the kernel choose one, and getsockname writes it into a for the connect below.
    // On failure accepted stays -1, and the destructor closes what was opened.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The listen backlog completes the connection before accept4 runs, so one thread can do both
    // ends.
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return;
    accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

LoopbackConnection::~LoopbackConnection()
{
    for (int fd : {accepted, client, listener}) {
        if (fd >= 0)
            close(fd);
    }
}

std::string LoopbackConnection::procName() const
{
    struct stat st {};
    if (accepted < 0 || fstat(accepted, &st) != 0)
        return std::string();
    return "socket:[" + std::to_string(st.st_ino) + "]";
}

int becomeInetdServer(int sock)
{
    // The copy is numbered 10 or higher, out of reach of the dup2 calls on 0 to 2.
    int saved = fcntl(2, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd) {
        if (dup2(sock, fd) != fd)
            return -1;
    }
    return saved;
}

void restoreStderr(int saved)
{
    if (saved >= 0)
        dup2(saved, 2);
}

std::string ipcsLine(key_t key)
{
    char hex[16];
    // ipcs prints keys as eight padded hex digits, so key 0x1a2b is sought as "0x00001a2b" at the
    // line start.
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(key));
    std::istringstream out(runCommand("ipcs -s 2>/dev/null"));
    std::string line;
    while (std::getline(out, line)) {
        if (line.compare(0, std::string(hex).size(), hex) == 0)
            return line;
    }
    return std::string();
}

} // namespace qorntest
