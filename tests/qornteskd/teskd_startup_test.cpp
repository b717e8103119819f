// The service-processor daemon's start-up and the ways it ends before its
// poll loop: the program's body runs in a forked child with a fake clock (so
// the 60 s pauses between connection attempts pass at once), against a fake
// hub and the simulated hardware server or against nothing.

#include "FakeClock.h"
#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "QornteskdTestAccess.h"
#include "QueueLock.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using qorntest::describeStatus;
using qorntest::hasTraceText;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
const char* const TRACE_REL = "/var/ufra/qorn/NmTrace.Teskd";

// What a run of the program's body left behind in its child.
struct BodyRun {
    int status = -1;
    std::vector<long long> pauses_us; // the fake clock's pauses, in order
    int threads_after = -1;           // threads of the child once the body returned
    int hub_sockets_after = -1;       // sockets still connected to the hub port
    std::string trace;
};

int countThreads()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

int hubSockets()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == NmMsg::NEW_PLUGIN_PORT)
            ++n;
    }
    return n;
}

// Runs qornteskdRun in a child: before() first (in the child), prepare as
// the body's seam. The test's process must have no other thread (peers run
// in processes of their own).
BodyRun runBody(const ScratchRoot& root, const std::function<void()>& before,
            void (*prepare)(Qornteskd&) = nullptr)
{
    const std::string result_path = root.path() + "/run.result";
    const pid_t pid = fork();
    if (pid == 0) {
        qorntest::ScopedFakeClock clock;
        if (before)
            before();
        const int rc = qornteskdRun(prepare);
        // A body that lowered the descriptor limit must not keep the result
        // from being written.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        std::ofstream out(result_path);
        out << countThreads() << " " << hubSockets();
        for (auto p : clock.pauses())
            out << " " << p.count();
        out.close();
        _exit(rc);
    }
    BodyRun r;
    int status = 0;
    EXPECT_TRUE(qorntest::waitChild(pid, status, 60000));
    r.status = status;
    std::istringstream in(qorntest::readFile(result_path));
    in >> r.threads_after >> r.hub_sockets_after;
    long long p;
    while (in >> p)
        r.pauses_us.push_back(p);
    r.trace = qorntest::readFile(root.at(TRACE_REL));
    return r;
}

void expectExitedWith(const BodyRun& r, int code)
{
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == code)
        << describeStatus(r.status) << "\n"
        << r.trace;
}

// The last line is the program's own, with the result.
void expectLastLine(const BodyRun& r, const std::string& text)
{
    const auto t = qorntest::traceTexts(r.trace);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), text);
}

int failThreadCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

int second_create_calls = 0;
int failSecondThreadCreate(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg)
{
    if (++second_create_calls == 2)
        return EAGAIN;
    return pthread_create(t, a, f, arg);
}

// Once the loop runs, allows one open descriptor: the next poll, over two,
// fails (EINVAL).
void failPollOnceLooping(Qornteskd& q)
{
    const std::string path = q.nm_trace.getTraceFileName();
    std::thread([path] {
        if (!qorntest::waitUntil(
                [&] { return qorntest::readFile(path).find("Start poll on") != std::string::npos; },
                20000))
            return;
        rlimit one{};
        getrlimit(RLIMIT_NOFILE, &one);
        one.rlim_cur = 1;
        setrlimit(RLIMIT_NOFILE, &one);
    }).detach();
}

// Both peers, each in a process of its own.
struct Peers {
    qorntest::FakeHubProcess hub;
    ScratchRoot sim_root;
    SimProcess sim;
    bool start() { return hub.start() && sim.start(BIN, sim_root.path(), SAMPLE); }
};

} // namespace

TEST(TeskdStartup, HubAbsentEndsWithSixteenAfterFourAttempts)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        const BodyRun r = runBody(root, nullptr);
        expectExitedWith(r, 16);
        // Four attempts, each followed by its 60 s pause.
        EXPECT_EQ(r.pauses_us, std::vector<long long>(4, 60000000LL));
        EXPECT_TRUE(hasTraceText(r.trace, "Failed clientConnect. rc = 16."));
        EXPECT_TRUE(hasTraceText(r.trace, "Unable to register to qornd socket -1. rc = 16."));
        // Both workers were started, then cancelled and gone before the end.
        EXPECT_EQ(qorntest::countOccurrences(r.trace, "Run forever on new thread pid = "), 2u);
        EXPECT_TRUE(hasTraceText(r.trace, "signal=0, return=0."));
        EXPECT_TRUE(hasTraceText(r.trace, "qornteskd threads closed."));
        EXPECT_EQ(r.threads_after, 1);
        expectLastLine(r, "qornteskd exiting. rc = 16.");
    });
}

// The trace file rotated away while the daemon runs (as its own writer does
// after its line limit): the closing line goes to the current file, not to
// the renamed one the start-up writer still holds.
void rotateTraceFile(Qornteskd& q)
{
    const std::string path = q.nm_trace.getTraceFileName();
    ASSERT_EQ(std::rename(path.c_str(), (path + ".rotated").c_str()), 0);
}

TEST(TeskdStartup, TheClosingLineFollowsARotatedTraceFile)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        const BodyRun r = runBody(root, nullptr, rotateTraceFile);
        expectExitedWith(r, 16);
        expectLastLine(r, "qornteskd exiting. rc = 16.");
        const std::string old = qorntest::readFile(root.at(TRACE_REL) + ".rotated");
        EXPECT_NE(old.find("qornteskd starting."), std::string::npos) << old;
        EXPECT_EQ(old.find("qornteskd exiting."), std::string::npos);
    });
}

TEST(TeskdStartup, HardwareServerAbsentEndsWithSixteenAndClosesTheHubSocket)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        qorntest::FakeHubProcess hub;
        ASSERT_TRUE(hub.start());
        const BodyRun r = runBody(root, nullptr);
        expectExitedWith(r, 16);
        EXPECT_EQ(r.pauses_us, std::vector<long long>(4, 60000000LL));
        EXPECT_NE(r.trace.find(", my source ID = 1."), std::string::npos);
        EXPECT_TRUE(hasTraceText(r.trace, "Unable to register to hardware server socket -1. rc = 16."));
        EXPECT_TRUE(hasTraceText(r.trace, "Sockets to qornd and pold closed!"));
        EXPECT_EQ(r.hub_sockets_after, 0);
        EXPECT_EQ(r.threads_after, 1);
        expectLastLine(r, "qornteskd exiting. rc = 16.");
    });
}

TEST(TeskdStartup, ThreadCreationFailureEndsWithTen)
{
    struct Case {
        void (*prepare)(Qornteskd&);
        const char* line;
        size_t started;
    };
    const std::vector<Case> cases = {
        {[](Qornteskd& q) { QornteskdTestAccess::setThreadCreate(q, failThreadCreate); },
         "Could not create thread to process the NmMsg qornd queue. rc = 11.", 0},
        {[](Qornteskd& q) { QornteskdTestAccess::setThreadCreate(q, failSecondThreadCreate); },
         "Could not create thread to process the PoldMsg pold_srvr queue. rc = 11.", 1},
    };
    for (const Case& c : cases) {
        ScratchRoot root;
        const BodyRun r = runBody(root, nullptr, c.prepare);
        expectExitedWith(r, 10);
        EXPECT_TRUE(hasTraceText(r.trace, c.line)) << r.trace;
        EXPECT_EQ(qorntest::countOccurrences(r.trace, "Started thread "), c.started);
        EXPECT_EQ(r.threads_after, 1);
        EXPECT_TRUE(r.pauses_us.empty());
        expectLastLine(r, "qornteskd exiting. rc = 10.");
    }
}

TEST(TeskdStartup, RegisterRequestNotQueuedEndsWithTheQueueResult)
{
    runInNetnsResolving([] {
        Peers peers;
        ASSERT_TRUE(peers.start());
        struct Case {
            std::function<void()> before;
            int status;
            const char* last;
        };
        // The register request is the main thread's first queue operation:
        // a lock that cannot be taken gives 1, one that cannot be released -1.
        const std::vector<Case> cases = {
            {[] { queuelock::failNextLocks(EBUSY, 1); }, 1, "qornteskd exiting. rc = 1."},
            {[] { queuelock::failNextUnlocks(EPERM, 1); }, 255,
             "qornteskd exiting. rc = 4294967295."},
        };
        for (const Case& c : cases) {
            ScratchRoot root;
            const BodyRun r = runBody(root, c.before);
            expectExitedWith(r, c.status);
            EXPECT_NE(r.trace.find("Registered to qornd socket"), std::string::npos);
            EXPECT_NE(r.trace.find("Unable to register to hardware server socket "),
                      std::string::npos);
            EXPECT_EQ(r.hub_sockets_after, 0);
            expectLastLine(r, c.last);
        }
    });
}

TEST(TeskdStartup, AQueueThatCannotBeMadeEndsWith255)
{
    ScratchRoot root;
    const BodyRun r = runBody(root, [] { queuelock::failNextInits(1); });
    expectExitedWith(r, 255);
    EXPECT_TRUE(hasTraceText(r.trace, "qornteskd starting."));
    EXPECT_EQ(r.trace.find("NM_DAEMON_START"), std::string::npos);
    expectLastLine(r, "qornteskd exiting. rc = 4294967295.");
}

TEST(TeskdStartup, AFailingPollEndsTheProcessWith255)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks need descriptors the lowered limit denies
    // them (the poll test makes the same failure in the daemon's process).
    GTEST_SKIP() << "needs a limit of one descriptor, which the sanitizers cannot work under";
#endif
    runInNetnsResolving([] {
        Peers peers;
        ASSERT_TRUE(peers.start());
        ScratchRoot root;
        const BodyRun r = runBody(root, nullptr, failPollOnceLooping);
        expectExitedWith(r, 255);
        EXPECT_NE(r.trace.find("poll failed - Exiting. errno = 22, str = Invalid argument."),
                  std::string::npos);
        expectLastLine(r, "qornteskd exiting. rc = 4294967295.");
    });
}
