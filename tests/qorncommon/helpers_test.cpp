/*
 * Tests the helpers that other tests stand on: the path prefix from the environment, the scratch
 * directory, the fake clock, and the runners that execute a body in its own network or process
 * namespace. The runners are tried with bodies that succeed, fail, crash and hang. Where a failure
 * is the expected result, the test intercepts it and checks its text, so that the failure does not
 * count against the test itself.
 */
#include "Clock.h"
#include "FakeClock.h"
#include "Netns.h"
#include "PidNs.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "UfraPath.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Saves one environment variable and puts it back at the end of the scope. The had flag keeps an
// unset variable apart from an empty one, so an unset one is removed again. The name is kept as a
// pointer and must outlive the guard; the callers here pass literals.
class EnvGuard {
public:
    explicit EnvGuard(const char* n) : name(n)
    {
        const char* v = std::getenv(n);
        had = v != nullptr;
        if (had)
            old = v;
    }
    ~EnvGuard()
    {
        if (had)
            setenv(name, old.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    bool had = false;
    std::string old;
};

TEST(UfraPath, PrefixesTheRootFromTheEnvironment)
{
    EnvGuard g("UFRA_ROOT");
    struct Row { const char* root; const char* in; const char* out; };
    // An unset root and an empty one both leave the path alone. Slashes at the end of the root are
    // dropped, because the path brings its own: "/tmp/r//" and "/opt/..." join as
    // "/tmp/r/opt/...".
    const std::vector<Row> rows = {
        {nullptr, "/var/ufra/qorn/NmTrace.Qornd", "/var/ufra/qorn/NmTrace.Qornd"},
        {"", "/var/ufra/qorn/NmTrace.Qornd", "/var/ufra/qorn/NmTrace.Qornd"},
        {"/tmp/r", "/var/ufra/qorn/NmTrace.Qornd", "/tmp/r/var/ufra/qorn/NmTrace.Qornd"},
        {"/tmp/r/", "/var/ufra/qorn/NmTrace.Qornd", "/tmp/r/var/ufra/qorn/NmTrace.Qornd"},
        {"/tmp/r//", "/opt/ufra/data/QORN_RPM", "/tmp/r/opt/ufra/data/QORN_RPM"},
    };
    for (const Row& r : rows) {
        if (r.root)
            setenv("UFRA_ROOT", r.root, 1);
        else
            unsetenv("UFRA_ROOT");
        EXPECT_EQ(ufraPath(r.in), r.out) << "root=" << (r.root ? r.root : "(unset)");
    }
}

TEST(ScratchRoot, SetsAndRestoresTheRoot)
{
    EnvGuard g("UFRA_ROOT");
    // A known value set beforehand shows that the scratch root restores what it found and does not
    // just clear the variable.
    setenv("UFRA_ROOT", "/before", 1);
    std::string path;
    {
        qorntest::ScratchRoot root;
        path = root.path();
        EXPECT_EQ(ufraPath("/var/ufra/qorn/x"), path + "/var/ufra/qorn/x");
        for (const char* d : {"/var/ufra/qorn", "/var/ufra/log", "/opt/ufra/data/qorn", "/opt/ufra/bin"})
            EXPECT_TRUE(qorntest::fileExists(root.at(d))) << d;
    }
    EXPECT_STREQ(std::getenv("UFRA_ROOT"), "/before");
    EXPECT_FALSE(qorntest::fileExists(path));
}

TEST(FakeClock, RecordsPausesAndAdvancesTime)
{
    timeval before_real = ufra::timeOfDay();
    {
        // The start is one microsecond short of a full second, to test the carry: 100.999999 +
        // 0.000001 gives 101, 60 seconds more give 161, and 5 ms more give 161.005.
        qorntest::ScopedFakeClock fake(timeval{100, 999999});
        ufra::sleepFor(std::chrono::microseconds(1));
        ufra::sleepSeconds(60);
        ufra::sleepFor(std::chrono::milliseconds(5));
        timeval t = ufra::timeOfDay();
        EXPECT_EQ(t.tv_sec, 161);
        EXPECT_EQ(t.tv_usec, 5000);
        std::vector<std::chrono::microseconds> want = {std::chrono::microseconds(1),
                                                       std::chrono::seconds(60),
                                                       std::chrono::milliseconds(5)};
        EXPECT_EQ(fake.pauses(), want);
    }
    // The real clock is back.
    EXPECT_GE(ufra::timeOfDay().tv_sec, before_real.tv_sec);
}

// Binds the trace port inside the namespace; run by two tests so that, run in
// parallel, they would collide without their own namespaces.
void bindTracePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9318);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is fixed, so a second bind in the same namespace would fail while the first socket
    // is still open.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(listen(fd, 1), 0);
    // Hold it long enough for the other test's namespace to overlap.
    usleep(300000);
    close(fd);
}

TEST(RunInNetns, BindsTheFixedPortInItsOwnNamespaceA) { EXPECT_TRUE(qorntest::runInNetns(bindTracePort)); }
TEST(RunInNetns, BindsTheFixedPortInItsOwnNamespaceB) { EXPECT_TRUE(qorntest::runInNetns(bindTracePort)); }

TEST(RunInNetns, TwoNamespacesAtOnceBothBind)
{
    // Two children at once from one test: each gets its own 9318.
    pid_t a = fork();
    if (a == 0) {
        bool ok = qorntest::runInNetns(bindTracePort);
        // The child reports through its exit status, since failures recorded in its copy of the
        // test are not seen by the parent. _exit leaves at once, without running the rest of the
        // test program a second time.
        _exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
    }
    bool ok = qorntest::runInNetns(bindTracePort);
    int st = 0;
    waitpid(a, &st, 0);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

void failingBody() { ADD_FAILURE() << "deliberate failure inside the namespace"; }
void crashingBody() { std::abort(); }
void hangingBody() { for (;;) pause(); }

TEST(RunInNetns, AFailingBodyFailsItsTest)
{
    // Three ways to end badly, each with its own message: a failed check gives exit status 1,
    // abort() a signal, and a body that never returns is killed when its limit of 1 runs out.
    EXPECT_NONFATAL_FAILURE(qorntest::runInNetns(failingBody), "failed (exit 1)");
    EXPECT_NONFATAL_FAILURE(qorntest::runInNetns(crashingBody), "died of signal");
    EXPECT_NONFATAL_FAILURE(qorntest::runInNetns(hangingBody, 1), "was killed");
}

TEST(RunInPidNs, BodyIsProcessOneOrTwo)
{
    EXPECT_TRUE(qorntest::runInPidNs([] {
        EXPECT_EQ(getpid(), 1);
        // A /proc of the namespace's own.
        EXPECT_TRUE(access("/proc/2", F_OK) != 0);
    }));
    // Here process 1 is an init and the body is its child, so the body gets number 2.
    EXPECT_TRUE(qorntest::runUnderPidNsInit([] {
        EXPECT_EQ(getpid(), 2);
        EXPECT_EQ(getppid(), 1);
    }));
    EXPECT_NONFATAL_FAILURE(qorntest::runUnderPidNsInit(failingBody), "failed (exit 1)");
    // (Process 1 itself cannot die of its own abort(): the kernel ignores it.)
    EXPECT_NONFATAL_FAILURE(qorntest::runUnderPidNsInit(crashingBody), "died of signal");
}

namespace {

// Processes of this machine whose command line holds marker.
int countProcessesWith(const std::string& marker)
{
    int n = 0;
    DIR* d = opendir("/proc");
    // With -1 the waiting loop below ends and the comparison with 0 fails, so an unreadable /proc
    // is not mistaken for no processes left.
    if (d == nullptr)
        return -1;
    while (dirent* e = readdir(d)) {
        const std::string cmd = qorntest::readProcFile(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmd.find(marker) != std::string::npos)
            ++n;
    }
    closedir(d);
    return n;
}

} // namespace

TEST(RunInPidNs, KilledBodyTakesItsProcessesAlong)
{
    // The marker is both the search text and the sleep time, so it has to be a number. The process
    // id makes it particular to this run, and the digits around it make it long: id 1234 gives
    // 712341 seconds, far beyond the wait below.
    const std::string marker = "7" + std::to_string(getpid()) + "1";
    for (auto run : {qorntest::runInPidNs, qorntest::runUnderPidNsInit}) {
        EXPECT_NONFATAL_FAILURE(run(
                                    [&] {
                                        qorntest::Proc sleeper;
                                        sleeper.start({"/bin/sleep", marker});
                                        // The body never returns, so sleeper's destructor does not
                                        // run and cannot end the sleep. The process has to go with
                                        // its namespace.
                                        for (;;)
                                            pause();
                                    },
                                    1),
                                "was killed");
        // Killed processes may take a moment to disappear from /proc, so the count is polled for
        // up to five seconds before it is judged.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (countProcessesWith(marker) > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(countProcessesWith(marker), 0) << "a process outlived its namespace";
    }
}

TEST(RunInNetns, RefusedUnshareFailsInCi)
{
    // A process without privileges cannot make a namespace; with CI set that
    // must fail the test instead of skipping it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first, because after giving up the user id the process may no
        // longer change its group. Status 3 tells the parent that privileges could not be dropped,
        // which skips the test.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        // Set in the child, so the parent and the other tests keep their own CI setting.
        setenv("CI", "true", 1);
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter rep(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            qorntest::runInNetns([] {});
        }
        // The failure was collected in results and not reported, so the child looks for its text
        // there and passes if it finds it.
        bool saw = false;
        for (int i = 0; i < results.size(); ++i)
            if (results.GetTestPartResult(i).failed() &&
                std::string(results.GetTestPartResult(i).message()).find("required in CI") != std::string::npos)
                saw = true;
        _exit(saw ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 3)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

} // namespace
