/*
 * Checks how a daemon is set up and shut down, mostly in forked children, because init changes
 * things that belong to the whole process: working directory, umask, signal actions and standard
 * output. The parent judges a child by its exit status, by its entries under /proc and by the
 * trace file, whose path both know from the fixture. A daemon program runs init, main and end in
 * that order, and a non-zero result stops the sequence. Thread cancellation and plain construction
 * leave the process state alone, so they run in the test process itself.
 */
#include "NmDaemon.h"

#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

// This program's SIGTERM handler: the exit code tells the parent that it ran
// and that it was given the signal information.
void handler_sigTerm(int signum, siginfo_t* si, void*)
{
    // _exit may be called from a signal handler, while exit may not. SIGTERM is 15, so a proper
    // delivery gives exit code 115; 99 means that the signal information was missing or did not
    // match.
    _exit(si != nullptr && si->si_signo == signum ? 100 + signum : 99);
}

namespace {

using qorntest::readFile;

class TestDaemon : public NmDaemon {
public:
    using NmDaemon::NmDaemon;
    int main() override { return 0; }
};

// Standard output onto a file in a directory that does not exist.
class MisdirectedDaemon : public NmDaemon {
public:
    MisdirectedDaemon(const std::string& trace_file, const std::string& out)
        : NmDaemon("MISDIR", trace_file)
    {
        // A base class member cannot be set in the initialiser list, so it is assigned here. It
        // has to be in place before init, which does the redirection.
        nm_outfile = out;
    }
};

// Runs body in a forked child; returns the child's wait status.
int inChild(const std::function<int()>& body)
{
    // Flushing first keeps buffered output from being inherited and written a second time by the
    // child. The child leaves through _exit, so it neither returns into the test framework nor
    // runs exit handlers. The status carries just the low eight bits of body's result.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string procLink(pid_t pid, const std::string& what)
{
    char buf[4096];
    std::string p = "/proc/" + std::to_string(pid) + "/" + what;
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    // readlink adds no terminator, so the string is built from the returned length. An unreadable
    // link gives an empty string, which matches none of the expected targets.
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// A hexadecimal signal mask line of /proc/<pid>/status ("SigIgn", "SigCgt").
uint64_t procMask(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon belongs to the match, so a key cannot hit a longer field name that begins the same
    // way. strtoull skips the blank before the digits.
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 16);
    ADD_FAILURE() << "no " << key << " in status";
    return 0;
}

std::string procField(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) {
            std::string v = line.substr(key.size() + 1);
            return v.substr(v.find_first_not_of(" \t"));
        }
    return "";
}

// Bit 0 stands for signal 1, so SIGTERM (15) is bit 14, mask 0x4000.
bool has(uint64_t mask, int sig) { return (mask >> (sig - 1)) & 1u; }

class DaemonTest : public ::testing::Test {
public:
    // Must stay ahead of trace_path, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    qorntest::ScratchRoot root;
    std::string trace_path = root.at("/var/ufra/qorn/NmTrace.DaemonTest");
};

TEST_F(DaemonTest, InitPreparesTheProcess)
{
    // The child answers through a pipe because init points its standard output at /dev/null. The
    // byte also tells the parent that init is done, so /proc is not read too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        // Start from the opposite of what init sets up.
        umask(022);
        if (chdir("/tmp") != 0)
            _exit(90);
        signal(SIGTTOU, SIG_DFL);
        signal(SIGTTIN, SIG_DFL);
        signal(SIGTSTP, SIG_DFL);
        signal(SIGSEGV, SIG_IGN);
        signal(SIGBUS, SIG_IGN);
        TestDaemon d("DAEMONTEST", trace_path);
        if (d.init() != 0)
            _exit(91);
        // With a null new action, sigaction just reports the one in force.
        struct sigaction sa{};
        sigaction(SIGTERM, nullptr, &sa);
        char ok = (sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction == handler_sigTerm ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1)
            _exit(92);
        // The child has to stay alive while the parent reads /proc. It ends in the handler once
        // SIGTERM arrives.
        for (;;)
            pause();
    }
    // With this copy of the write end closed, a child that exits early makes the read return 0
    // instead of blocking for good.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1) << "the child did not get through init";
    close(ready[0]);

    EXPECT_EQ(ok, 'y') << "SIGTERM is not handler_sigTerm with SA_SIGINFO";
    EXPECT_EQ(procLink(pid, "cwd"), "/");
    EXPECT_EQ(procLink(pid, "fd/1"), "/dev/null");
    EXPECT_EQ(procLink(pid, "fd/2"), "/dev/null");
    EXPECT_EQ(procField(pid, "Umask"), "0000");
    const uint64_t ign = procMask(pid, "SigIgn"), cgt = procMask(pid, "SigCgt");
    for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP})
        EXPECT_TRUE(has(ign, sig)) << strsignal(sig) << " not ignored";
    EXPECT_TRUE(has(cgt, SIGTERM));
    for (int sig : {SIGSEGV, SIGBUS}) {
        EXPECT_FALSE(has(ign, sig)) << strsignal(sig) << " should have its default action";
        EXPECT_FALSE(has(cgt, sig)) << strsignal(sig) << " should have its default action";
    }

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 100 + SIGTERM) << "the handler did not run with siginfo";

    const std::string t = readFile(trace_path);
    EXPECT_NE(t.find(" DAEMONTEST init NmDaemon.cpp:"), std::string::npos) << t;
    EXPECT_NE(t.find(":  NM_DAEMON_START start.\n"), std::string::npos) << t;
    EXPECT_NE(t.find(":  (child) redirected stdout and stderr. return rc=0\n"), std::string::npos)
        << t;
}

TEST_F(DaemonTest, FailedRedirectionEndsWithErrno)
{
    const std::string out = root.path() + "/no/such/dir/out";
    int status = inChild([&] {
        // init is expected to end the process itself, with errno as the exit code. A status of 200
        // would show that it had returned.
        MisdirectedDaemon d(trace_path, out);
        d.init();
        return 200; // not reached
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ENOENT);
    const std::string t = readFile(trace_path);
    EXPECT_NE(t.find("(child) failed freopen of stdout or stderr. errno=2, str=No such file or "
                     "directory. exit(errno).\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("redirected stdout and stderr"), std::string::npos);
}

// The sequence every daemon program runs.
int runProgram(NmDaemon& d)
{
    int rc = d.init();
    if (rc == 0)
        rc = d.main();
    if (rc == 0)
        rc = d.end(0, 0);
    return rc;
}

TEST_F(DaemonTest, ProgramWithoutItsOwnMainExitsWith255)
{
    int status = inChild([&] {
        NmDaemon d("BASE", trace_path);
        return runProgram(d);
    });
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status holds eight bits, so a result of -1 from the sequence would appear here as
    // 255.
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST_F(DaemonTest, ProgramWithItsOwnMainRunsToEnd)
{
    int status = inChild([&] {
        TestDaemon d("OWN", trace_path);
        return runProgram(d);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(readFile(trace_path).find(":  signal=0, return=0.\n"), std::string::npos);
}

void* blockForever(void*)
{
    for (;;)
        pause(); // a cancellation point
    return nullptr;
}

TEST_F(DaemonTest, EndCancelsTheRecordedThreadsOnce)
{
    TestDaemon d("ENDTEST", trace_path);
    pthread_t a, b;
    ASSERT_EQ(pthread_create(&a, nullptr, blockForever, nullptr), 0);
    ASSERT_EQ(pthread_create(&b, nullptr, blockForever, nullptr), 0);
    d.addThread(static_cast<unsigned long>(a));
    d.addThread(static_cast<unsigned long>(b));

    // end hands back its second argument and does not end the process. Cancelling is a request
    // that the threads act on in pause, so the joins below wait for them; they succeed because end
    // leaves the threads joinable.
    EXPECT_EQ(d.end(15, 7), 7);
    for (pthread_t t : {a, b}) {
        void* res = nullptr;
        ASSERT_EQ(pthread_join(t, &res), 0);
        EXPECT_EQ(res, PTHREAD_CANCELED);
    }
    EXPECT_TRUE(d.threads.empty());
    // The joined ids are gone: a second end must not touch them.
    EXPECT_EQ(d.end(0, 0), 0);

    const std::string t = readFile(trace_path);
    EXPECT_NE(t.find(" ENDTEST end NmDaemon.cpp:"), std::string::npos) << t;
    EXPECT_NE(t.find(":  signal=15, return=7.\n"), std::string::npos) << t;
    EXPECT_NE(t.find(":  signal=0, return=0.\n"), std::string::npos) << t;
}

TEST_F(DaemonTest, ConstructionTouchesNothing)
{
    TestDaemon d("QUIET", trace_path);
    EXPECT_EQ(d.nm_outfile, "/dev/null");
    EXPECT_EQ(d.nm_errfile, "/dev/null");
    EXPECT_EQ(d.hostname, "localhost");
    EXPECT_EQ(d.appl_name, "QUIET");
    EXPECT_FALSE(qorntest::fileExists(trace_path)) << "the trace file opens on the first line";
}

} // namespace
