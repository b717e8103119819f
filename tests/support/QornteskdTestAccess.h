#ifndef QORN_TEST_QORNTESKD_TEST_ACCESS_H
#define QORN_TEST_QORNTESKD_TEST_ACCESS_H

// Test access to a service-processor daemon in the test's own process, and a
// harness that turns its poll loop one pass at a time against real loopback
// peers (a FakeHub, the simulated hardware server). Header-only: only the
// daemon's tests (which link its library) include it. Construct the daemon
// after a ScratchRoot, inside runInNetnsResolving, and never call init here:
// it changes the working directory, the umask and the standard streams of
// the whole process (use qornteskdRun in a forked child for that).

#include "Qornteskd.h"

#include "FakeClock.h"
#include "FakeHub.h"
#include "HubRig.h"
#include "NmTrace.h"
#include "ScratchRoot.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct QornteskdTestAccess {
    using ThreadCreate = Qornteskd::ThreadCreate;

    static void setThreadCreate(Qornteskd& q, ThreadCreate f) { q.create_thread = f; }
    static void startPolling(Qornteskd& q) { q.startPolling(); }
    static int pollPass(Qornteskd& q) { return q.pollPass(); }
    static int pollCount(Qornteskd& q) { return q.poll_count; }
    static int pollFd(Qornteskd& q, int i) { return q.pollFdAt(i); }
    static int wakeFd(Qornteskd& q) { return q.wake_fd; }
    static bool readingHub(Qornteskd& q) { return q.nm_reading != nullptr; }
    static bool readingPold(Qornteskd& q) { return q.pold_reading != nullptr; }

    // One pass of the hub-request thread over the whole of nm_in_queue (and
    // the second pass its loop makes after a device-map update); its result.
    static int nmPass(Qornteskd& q)
    {
        bool changed = false;
        int rc = q.nmPass(q.nm_in_queue.sizeQueue(q.nm_trace, q.nm_appl_name), &changed);
        if (rc == 0 && changed)
            rc = q.nmPass(q.nm_in_queue.sizeQueue(q.nm_trace, q.nm_appl_name), &changed);
        return rc;
    }
    // The reply thread's handling of one message (not taken from or removed
    // from pold_in_queue); its result.
    static int handlePold(Qornteskd& q, PoldMsg& m) { return q.handlePoldMessage(m); }
    // One pass of the reply thread over pold_in_queue as it stands (taking
    // and removing its messages; without the pause that follows); its result.
    static int poldPass(Qornteskd& q)
    {
        return q.poldPass(q.pold_in_queue.sizeQueue(q.nm_trace, q.pold_appl_name));
    }
    // How long a reply pass waits for the next answer it expects.
    static void setAnswerWait(Qornteskd& q, int ms) { q.answer_wait_ms = ms; }
    // The DRC index a device event's HCA notice left in its record.
    static unsigned int eventDrcIndex(Qornteskd& q, const NmMsg& event)
    {
        return q.eventDrcIndex(event);
    }
    // Called with a device event once it is written back and before each
    // group of its requests is queued.
    static void setEventGroupProbe(Qornteskd& q,
                                   std::function<void(const NmMsg&, size_t)> probe)
    {
        q.event_group_probe = std::move(probe);
    }

    // Starts one worker as init does (recorded, cancelled and joined by the
    // destructor).
    static bool startWorker(Qornteskd& q, void* (*routine)(void*))
    {
        pthread_t t{};
        if (pthread_create(&t, nullptr, routine, &q) != 0)
            return false;
        q.addThread(static_cast<unsigned long>(t));
        q.workers.push_back(t);
        return true;
    }

    static std::vector<NmMsg> entries(Qornteskd& q, NmQueue& queue)
    {
        std::vector<NmMsg> out;
        for (int i = 0;; ++i) {
            NmMsg m;
            if (queue.getQueue(m, i, q.nm_trace, q.appl_name) != 0)
                break;
            out.push_back(m);
        }
        return out;
    }
    static std::deque<PoldMsg> entries(Qornteskd& q, PoldQueue& queue)
    {
        // Taken in place and never moved (a deque): a copy of a message
        // starts without its write progress, and tests look at it.
        std::deque<PoldMsg> out;
        for (int i = 0;; ++i) {
            out.emplace_back();
            if (queue.getQueue(out.back(), i, q.nm_trace, q.appl_name) != 0) {
                out.pop_back();
                break;
            }
        }
        return out;
    }
};

namespace qorntest {

// A daemon in the test's process whose poll loop the test turns.
class TeskdHarness {
public:
    TeskdHarness() : daemon(new Qornteskd()) {}

    Qornteskd& q() { return *daemon; }

    // One pass; its result.
    int pass() { return QornteskdTestAccess::pollPass(*daemon); }
    // Passes until pred holds, at most max_passes; the passes made, or -1.
    int passUntil(const std::function<bool()>& pred, int max_passes = 200)
    {
        for (int n = 0; n <= max_passes; ++n) {
            if (pred())
                return n;
            if (n < max_passes && pass() < 0)
                return -1;
        }
        return -1;
    }
    // Passes until pred holds or ms of real time are over: the pass count
    // that takes, or -1 (time over or a failed pass). For waits on other
    // threads' work, whose pace no count of passes can bound: a pass ends
    // as soon as a worker queues something.
    int passUntilWithin(const std::function<bool()>& pred, int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (int n = 0;; ++n) {
            if (pred())
                return n;
            if (std::chrono::steady_clock::now() >= deadline || pass() < 0)
                return -1;
        }
    }
    // Passes for ms of real time.
    void passFor(int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline)
            pass();
    }

    std::string tracePath() { return daemon->nm_trace.getTraceFileName(); }
    std::string trace() { return readFile(tracePath()); }
    size_t traceMark() { return trace().size(); }
    std::string traceSince(size_t mark)
    {
        const std::string t = trace();
        return mark < t.size() ? t.substr(mark) : std::string();
    }

    std::vector<NmMsg> nmIn() { return QornteskdTestAccess::entries(*daemon, daemon->nm_in_queue); }
    std::vector<NmMsg> nmOut()
    {
        return QornteskdTestAccess::entries(*daemon, daemon->nm_out_queue);
    }
    std::deque<PoldMsg> poldIn()
    {
        return QornteskdTestAccess::entries(*daemon, daemon->pold_in_queue);
    }
    std::deque<PoldMsg> poldOut()
    {
        return QornteskdTestAccess::entries(*daemon, daemon->pold_out_queue);
    }

    // Drops the daemon (its destructor closes the sockets, ends the workers).
    void reset() { daemon.reset(); }

private:
    std::unique_ptr<Qornteskd> daemon;
};

// The daemon in the test's process between its two real peers, a FakeHub and
// the simulated hardware server with the sample fabric, under a fake clock.
// connect registers with both; start also starts the loop and lets the
// register request be answered (its answer is then cleared from
// pold_in_queue). With
// hand_over the test holds the hub's end of the connection (hub_fd) and
// speaks for the hub itself.
struct TeskdLoopRig {
    ScratchRoot root;
    ScopedFakeClock clock;
    SimProcess sim;
    FakeHub hub;
    TeskdHarness h;
    int hub_fd = -1;
    // Further simulator arguments (generated servers, say), set before start.
    std::vector<std::string> sim_args;

    ~TeskdLoopRig()
    {
        h.reset();
        if (hub_fd >= 0)
            ::close(hub_fd);
    }

    // A simulator with its files in a directory of its own under the root.
    bool startSim(SimProcess& s, const std::string& dir)
    {
        const std::string work = root.path() + "/" + dir;
        mkdir(work.c_str(), 0755);
        return s.start(QORN_BINARY_DIR, work,
                       std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric", sim_args);
    }

    // The peers up and both registrations made; the loop not started.
    bool connect(bool hand_over)
    {
        // The message library's lines on standard output (whole payloads of
        // every queue operation) would drown the test's own.
        std::fflush(stdout);
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            return false;
        if (hand_over)
            hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::handOver()});
        if (!startSim(sim, "sim") || !hub.start())
            return false;
        if (h.q().registerQorn() != 0 || h.q().registerPold() != 0)
            return false;
        return !hand_over || (hub_fd = hub.takeSocket(0, 5000)) >= 0;
    }

    // Reads every frame the daemon has written to the handed-over hub
    // socket so far into got; false when a frame could not be read whole.
    bool drainHub(std::vector<HubFrame>& got)
    {
        pollfd p{hub_fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            HubFrame f;
            if (!readFrame(hub_fd, f, 2000))
                return false;
            got.push_back(f);
        }
        return true;
    }

    bool start(bool hand_over)
    {
        if (!connect(hand_over))
            return false;
        QornteskdTestAccess::startPolling(h.q());
        if (h.passUntil([&] { return h.poldIn().size() == 1; }) < 0)
            return false;
        h.q().pold_in_queue.clearQueue(h.q().nm_trace, "TEST");
        return true;
    }
};

} // namespace qorntest

#endif
