// The switch daemon as a process: exit statuses of a failed thread, a failed
// poll and SIGTERM (also amid heavy tracing, and before start-up), and the
// real program between the real hub, the simulated hardware server and the
// simulated switches: its start-up, registration, switch map and trap
// registrations, a switch added on the hardware server, and a hub that goes
// away and comes back.

#include "qornsmd_test_util.h"

#include "FakeClock.h"
#include "HostNs.h"
#include "Netns.h"
#include "Proc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

using namespace smdtest;
using namespace std::chrono_literals;
using qorntest::FakeHub;
using qorntest::runInNetnsResolving;

namespace {

const std::string BIN = QORN_BINARY_DIR;

// Runs the process entry in a forked child after setup; its pid.
pid_t forkDaemon(const std::function<void()>& setup, void (*prepare)(Qornsmd&) = nullptr)
{
    // The child runs setup after the fork, so seams set there do not change the parent's, and
    // later tests in this process are unaffected.
    const pid_t pid = fork();
    if (pid == 0) {
        setup();
        // An exit status holds eight bits, so a result of -1 arrives as 255 and 10 stays 10. _exit
        // skips the exit handlers and the flushing of stdio buffers that the child inherited from
        // the test program.
        _exit(qornsmdRun(prepare) & 0xff);
    }
    return pid;
}

// The exit status of a child that exited within timeout_ms, else -1 (it is
// then killed).
int exitStatus(pid_t pid, int timeout_ms = 20000)
{
    int status = 0;
    if (!qorntest::waitChild(pid, status, timeout_ms)) {
        // The second wait reaps the killed child, so a hanging daemon neither outlives its test
        // nor stays as a zombie.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    // Death by a signal gives a value below -1000, for example -1009 for SIGKILL, which cannot be
    // mistaken for an exit status or for the -1 of a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

std::string smdTrace(const qorntest::ScratchRoot& root)
{
    return qorntest::readWholeFile(root.at("/var/ufra/qorn/NmTrace.Smd"));
}

// Counted in the forked child, whose copy starts at the parent's value. The parent creates no
// threads through failThird, so that value is 0.
std::atomic<int> creations{0};
int failThird(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg)
{
    // The first two calls create real threads, so there are workers to cancel when the third
    // fails. EAGAIN is 11 on Linux, the rc in the expected trace line.
    if (++creations == 3)
        return EAGAIN;
    return pthread_create(t, a, f, arg);
}

int failingPoll(pollfd*, nfds_t, int)
{
    // EBADF is 9, which the poll failure line must report together with its text.
    errno = EBADF;
    return -1;
}

// Declared ahead for traceHeavily. The default size stands here, so the definition below must not
// repeat it.
std::string fileHead(const std::string& path, size_t n = 64 * 1024);

// A thread that traces without a pause, through the daemon's own writer,
// once the start-up is done (before, it would starve the start-up's lines).
void traceHeavily(Qornsmd& d)
{
    // The thread is detached and never ends by itself; it holds a reference to the daemon and runs
    // until the process exits.
    std::thread([&d] {
        const std::string path = A::tracePath(d);
        // Looks at the head of the file because the awaited line comes early, and sleeps between
        // reads to leave time for the start-up.
        while (fileHead(path).find("All threads created.") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (unsigned long i = 0;; ++i)
            d.nm_trace.trace("NOISE", "noise", __FILE__, __LINE__, "1.0",
                             "line %lu of a trace that never pauses, long enough to take a while "
                             "to write ..........................................................",
                             i);
    }).detach();
}

// Returns at most n bytes from the start of the file, so polling a trace that keeps growing costs
// the same each time. A missing file or a failed read gives an empty string, which callers take as
// "not there yet".
std::string fileHead(const std::string& path, size_t n)
{
    std::string out(n, '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    const ssize_t r = pread(fd, &out[0], n, 0);
    close(fd);
    // Cuts the buffer to what was read, so a short file does not end in null bytes that a search
    // would run over.
    out.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return out;
}

const char* const SETTINGS = "read_community=public\nwrite_community=private\ntimeout_ms=1000\nretries=0\n";

} // namespace

// Checks both the exit status and the order of the trace lines: two workers created, the third
// failing, then the cancelling, with no attempt to reach the hub.
TEST(ProcessTest, TheThirdThreadFailingEndsWithStatus10BeforeAnyRegistration)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        qorntest::ScratchRoot root;
        qorntest::writeSnmpSettings(root.path(), SETTINGS);
        const pid_t pid = forkDaemon([] { qornsmdSeams().thread_create = failThird; });
        EXPECT_EQ(exitStatus(pid), 10);
        const std::string tr = smdTrace(root);
        // The first two workers are created, in order, the third fails, and
        // the end that cancels the created ones runs after it.
        const std::vector<std::string> texts = qorntest::traceTexts(tr);
        // Gives the index of the first line that starts with head, or -1. Comparing indexes then
        // compares the order in which the lines were written.
        auto first = [&](const std::string& head) {
            for (size_t i = 0; i < texts.size(); ++i)
                if (texts[i].compare(0, head.size(), head) == 0)
                    return static_cast<long>(i);
            return -1L;
        };
        const long in_nm = first("in_nm_queue_thr="), out_nm = first("out_nm_queue_thr=");
        const long failed = first("Could not create thread handling incoming sw requests. rc=11.");
        const long cancel = first("signal=0, return=");
        ASSERT_GE(in_nm, 0) << tr;
        // " created." has nine characters, so finding it at size minus nine means the line ends
        // with it. If it were missing, npos would not match.
        EXPECT_EQ(texts[static_cast<size_t>(in_nm)].find(" created."), texts[static_cast<size_t>(in_nm)].size() - 9);
        EXPECT_GT(out_nm, in_nm) << tr;
        EXPECT_GT(failed, out_nm) << tr;
        EXPECT_GT(cancel, failed) << "the created workers are cancelled at the end\n" << tr;
        // The two prefixes are 16 and 17 characters long, so what is compared is the thread value
        // that follows the equals sign.
        EXPECT_NE(texts[static_cast<size_t>(in_nm)].substr(16), texts[static_cast<size_t>(out_nm)].substr(17))
            << "two threads";
        EXPECT_TRUE(qorntest::hasTraceText(tr, "main: done. rc=10.")) << tr;
        EXPECT_EQ(tr.find("All threads created."), std::string::npos) << tr;
        // Without a connection line the daemon must have given up before registering, so a
        // half-started daemon never shows up at the hub.
        EXPECT_EQ(tr.find("clientConnect"), std::string::npos) << "a registration was tried";
        EXPECT_EQ(tr.find("in_sw_queue_thr="), std::string::npos) << tr;
    }));
}

// Lets the registration succeed first, because poll is reached only by a daemon that is connected,
// and then makes poll fail.
TEST(ProcessTest, APollFailureIsAFailureExit)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        qorntest::ScratchRoot root;
        qorntest::writeSnmpSettings(root.path(), SETTINGS);
        // In a process of its own: the daemon is forked from this one.
        qorntest::FakeHubProcess hub;
        // The hub reads the registration, acknowledges it with client id 2 and keeps the
        // connection open, so the failing poll is the one thing that goes wrong.
        ASSERT_TRUE(hub.start({{FakeHub::readFrame(), FakeHub::ack(2), FakeHub::hold()}}));
        const pid_t pid = forkDaemon([] { qornsmdSeams().poll_call = failingPoll; });
        EXPECT_EQ(exitStatus(pid), 255);
        const std::string tr = smdTrace(root);
        EXPECT_TRUE(qorntest::hasTraceText(tr, "connected as qornd client source-id=2.")) << tr;
        EXPECT_TRUE(qorntest::hasTraceText(tr, "poll failed - Exiting. errno=9, str=Bad file descriptor."))
            << tr;
        // The result -1 is traced as an unsigned 32-bit number, 4294967295, and its low eight bits
        // are the 255 checked above.
        EXPECT_TRUE(qorntest::hasTraceText(tr, "main: done. rc=4294967295.")) << tr;
        EXPECT_TRUE(qorntest::hasTraceText(tr, "end.")) << "the destructor runs";
    }));
}

// Where the signal lands relative to a trace write differs from run to run, so the case is
// repeated 100 times. A handler that blocked on a lock held by the writing thread would show as a
// timeout, which exitStatus reports as -1.
TEST(ProcessTest, SigtermAmidHeavyTracingAlwaysEndsWithZero)
{
    EXPECT_TRUE(runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot root;
            qorntest::writeSnmpSettings(root.path(), SETTINGS);
            const std::string path = root.at("/var/ufra/qorn/NmTrace.Smd");
            for (int run = 0; run < 100; ++run) {
                // Without this the wait below would find the line of the previous run and send the
                // signal before the new daemon is up.
                unlink(path.c_str());
                // No hub: the main thread waits between registration attempts.
                const pid_t pid = forkDaemon([] {}, traceHeavily);
                // The line is near the start of a file that keeps growing.
                ASSERT_TRUE(qorntest::waitUntil(
                    [&] { return fileHead(path).find("All threads created.") != std::string::npos; },
                    10000))
                    << "run " << run;
                kill(pid, SIGTERM);
                ASSERT_EQ(exitStatus(pid, 10000), 0) << "run " << run;
                // The file is read in full after the exit, since the handler's line comes behind
                // the noise and may lie far beyond the head that fileHead reads.
                const std::string tr = qorntest::readWholeFile(path);
                ASSERT_TRUE(qorntest::hasTraceText(tr, "handler_sigTerm: got SIGTERM."))
                    << "run " << run;
            }
        },
        120));
}

// Builds the state between installing the handler and starting up by hand, and raises the signal
// there.
TEST(ProcessTest, SigtermBeforeStartUpEndsWithZeroAndNoLine)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        qorntest::ScratchRoot root;
        const pid_t pid = fork();
        if (pid == 0) {
            // As the start-up leaves it just after installing the handler.
            struct sigaction act{};
            act.sa_sigaction = handler_sigTerm;
            act.sa_flags = SA_SIGINFO;
            sigaction(SIGTERM, &act, nullptr);
            Qornsmd d;
            // raise returns only after the handler has returned, so status 99 would mean that the
            // handler did not end the process.
            raise(SIGTERM);
            _exit(99);
        }
        EXPECT_EQ(exitStatus(pid), 0);
        const std::string tr = smdTrace(root);
        // The constructor's line shows that tracing reached the file, which gives meaning to the
        // missing SIGTERM line below.
        EXPECT_TRUE(qorntest::hasTraceText(tr, "start.")) << tr;
        EXPECT_EQ(tr.find("SIGTERM"), std::string::npos) << tr;
    }));
}

// Follows the whole path with real processes: the hardware server's switch list travels through
// the hub to the daemon, which fills its map and registers for traps. Then a switch is added while
// everything runs, and SIGTERM ends the daemon.
TEST(ProcessTest, TheProgramBetweenTheHubTheHardwareServerAndTheSwitches)
{
    EXPECT_TRUE(runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot root;
            qorntest::SwitchRig rig(QORN_SOURCE_DIR, BIN, root.path(), qorntest::sampleFabric());
            ASSERT_TRUE(rig.ok()) << rig.error();
            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            qorntest::SmdProcess smd;
            std::string why;
            ASSERT_TRUE(qorntest::startSwitchDaemonStack(BIN, root.path(), qorntest::sampleFabric(), SETTINGS,
                                                         "dev=10006 ip-addr=127.0.0.12.", sim, hub, smd, why))
                << why;

            const std::string tr = smd.trace();
            for (const char* text :
                 {"start.", "All threads created.", "Registration complete. my pluggin source_id=1.",
                  "vport_addr=0x7f00000b ip_addr=127.0.0.11.",
                  "new device ip_addr=127.0.0.11. register for traps.",
                  "new device ip_addr=127.0.0.12. register for traps.",
                  "Using KELM ethernet ip-addr=127.0.0.1.", "device ip_list size=2.",
                  "dev=10005 ip-addr=127.0.0.11.", "dev=10006 ip-addr=127.0.0.12."})
                EXPECT_TRUE(qorntest::hasTraceText(tr, text)) << text << "\n" << tr;
            // The thread value differs between runs, so the name and the " created." after it are
            // looked up separately.
            for (const char* created : {"in_nm_queue_thr=", "out_nm_queue_thr=", "in_sw_queue_thr=",
                                        "process_explore_req_thr=", "watch_dog_thr=",
                                        "listenForTrapsThr="}) {
                const size_t at = tr.find(created);
                ASSERT_NE(at, std::string::npos) << created;
                const size_t end = tr.find('\n', at);
                // Limited to the rest of this line, so that another thread's " created." further
                // down cannot satisfy the check.
                const std::string rest = tr.substr(at, end - at);
                EXPECT_NE(rest.find(" created."), std::string::npos) << rest;
            }
            // One line for each of the two switches; the switch added below must bring the third.
            EXPECT_EQ(qorntest::countOccurrences(tr, "my host address=127.0.0.1"), 2u) << tr;
            EXPECT_EQ(tr.find("ERROR: SNMP settings"), std::string::npos) << tr;

            EXPECT_NE(sim.control("notify switch-added ip=127.0.0.19"), "");
            // The list, the registration and their trace lines arrive some time after the notice,
            // so both are awaited before the trace is read as a whole.
            ASSERT_TRUE(smd.waitTrace("device ip_list size=3.", 20000)) << smd.trace();
            ASSERT_TRUE(smd.waitTrace("my host address=127.0.0.1", 20000, 3)) << smd.trace();
            const std::string after = smd.trace();
            // The added switch must come in as a device list through the in-queue, the same way as
            // an NM_ASYNC request in the worker's own tests.
            EXPECT_NE(after.find("got UPDATE_DEV_MAP request to device="), std::string::npos) << after;
            EXPECT_TRUE(qorntest::hasTraceText(after, "new device ip_addr=127.0.0.19. register for traps."))
                << after;

            smd.proc().signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(smd.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << qorntest::describeStatus(status);
            EXPECT_TRUE(qorntest::hasTraceText(smd.trace(), "handler_sigTerm: got SIGTERM."));
        },
        90));
}

// The real hub goes away and comes back: the daemon registers again under a
// new client id, with the switches of the new hub's list.
TEST(ProcessTest, RestartingTheHubGivesANewRegistration)
{
    EXPECT_TRUE(runInNetnsResolving(
        [&] {
            // The killed hub's connections would hold its port in TIME_WAIT.
            ASSERT_TRUE(qorntest::writeFile("/proc/sys/net/ipv4/tcp_max_tw_buckets", "0\n"));
            SeamsReset reset;
            std::atomic<int> registrations{0};
            qornsmdSeams().register_for_traps = [&](const std::string&) {
                ++registrations;
                return 0;
            };
            qorntest::PacedClock clock;
            Daemon t(SETTINGS);
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(BIN, t.root.path(), qorntest::sampleFabric()));
            auto hub = std::make_unique<qorntest::HubProcess>();
            ASSERT_TRUE(hub->start(BIN, t.root.path()));
            // The hub has to be ready before the daemon's first registration, so that the start
            // does not depend on a retry.
            ASSERT_TRUE(hub->waitTrace("QORND_STATE_POLD_STEADY", 20000)) << hub->trace();
            A::startLoop(*t);
            ASSERT_EQ(A::map(*t).size(), 2u) << t.trace();
            const int first_id = t->my_source_id;

            // SIGKILL gives the hub no chance to say goodbye, so the daemon learns of the loss
            // from the closed connection alone.
            hub->proc().signal(SIGKILL);
            int status = 0;
            ASSERT_TRUE(hub->proc().wait(status, 10000));
            // One pass: the hang-up, then registrations until one works.
            std::thread loop([&] {
                int ret = 0;
                // This call does not return until a registration works, which needs the new hub,
                // so it has to run beside the thread that starts that hub.
                A::mainPass(*t, ret);
            });
            // An ASSERT below leaves the lambda early, and destroying a std::thread that is still
            // joinable would end the process, so the joiner is tied to the thread right away.
            qorntest::PacedJoin joiner{loop, clock};
            // A 60-second wait shows that the daemon noticed the loss and is now pausing between
            // registration attempts.
            ASSERT_TRUE(qorntest::waitUntil([&] { return clock.count(60s) >= 1; }, 20000));
            // Holds the daemon's paced waits while the new hub starts, and lets them go once that
            // hub is steady.
            clock.hold(true);
            hub = std::make_unique<qorntest::HubProcess>();
            ASSERT_TRUE(hub->start(BIN, t.root.path()));
            // The second occurrence is awaited, as the first one was written by the killed hub.
            ASSERT_TRUE(hub->waitTrace("QORND_STATE_POLD_STEADY", 20000, 2)) << hub->trace();
            clock.hold(false);
            // After the join no other thread runs a main pass, so the id, the descriptor and the
            // map can be compared.
            loop.join();

            const std::string tr = t.trace();
            // Either line is right: the loss can show as a failed read or as a disconnect.
            EXPECT_TRUE(qorntest::hasTraceText(tr, "got readMsg excpetion=-1. Close socket and re-open.") ||
                        qorntest::hasTraceText(tr, "got disconnected for qornd. Reconnect."))
                << tr;
            EXPECT_EQ(qorntest::countOccurrences(tr, "Registration complete. my pluggin source_id="), 2u);
            EXPECT_GE(t->qornd_fd, 0);
            // A new hub hands out ids from 1 again.
            EXPECT_EQ(t->my_source_id, 1) << "first id " << first_id;
            EXPECT_EQ(A::map(*t).size(), 2u);
            // Both registrations date from the first start. The new hub's list holds the same
            // devices at the same addresses, so replacing the map must not register them again.
            EXPECT_EQ(registrations, 2) << "same switches, same addresses: no new registration";
        },
        90));
}
