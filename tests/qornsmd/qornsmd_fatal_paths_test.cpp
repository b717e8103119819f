// How the switch daemon's threads end: the main loop's in-queue append that
// cannot release the queue's lock ends the process with 255; each worker's
// wait or copy that cannot release its queue ends that worker with its line;
// a removal or a switch-map rebuild that fails ends the in-queue worker and
// the switch event worker; and what the queues held stays where it was.

#include "qornsmd_test_util.h"

#include "FakeClock.h"
#include "HostNs.h"
#include "Netns.h"
#include "Proc.h"
#include "QueueLock.h"
#include "snmp/Session.h"
#include "traps/SwQueue.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

using namespace smdtest;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::runInNetns;
using qorntest::runInNetnsResolving;

namespace {

// Used by the process test alone, which writes it under its scratch root before the fork so that
// the daemon child starts with these settings.
const char* const SETTINGS = "read_community=public\nwrite_community=private\ntimeout_ms=1000\nretries=0\n";

// Once the hub socket has something to read, this thread's next queue
// unlock fails: the in-queue append of what is read next.
int pollThenFailUnlock(pollfd* p, nfds_t n, int timeout)
{
    // The failure is armed only after poll has returned with data, so it belongs to whatever this
    // thread queues next. A timeout, an error or an event without POLLIN arms nothing. Only the
    // first descriptor is looked at.
    const int r = ::poll(p, n, timeout);
    if (r > 0 && (p[0].revents & POLLIN) != 0)
        queuelock::failNextUnlocks(EPERM, 1);
    return r;
}

// The switch map's lock: the next take or release fails with code (a
// failed release still releases).
int map_lock_fail = 0;
// Both codes are one-shot: zero means no failure, and the hook that uses a code sets it back to
// zero before it returns. A second take or release in the same pass therefore goes through, which
// lets a test tell a single attempt from a repeated one.
int map_unlock_fail = 0;
// Returns the code without touching the mutex, so the caller does not own it and has nothing to
// release.
int failingMapLock(pthread_mutex_t* m)
{
    if (map_lock_fail != 0) {
        const int rc = map_lock_fail;
        map_lock_fail = 0;
        return rc;
    }
    return pthread_mutex_lock(m);
}
// The mutex is really released before the code is handed back. Otherwise the lock would stay held,
// and whatever takes it next would block instead of showing how the caller treats the error. A
// real failure is passed on and leaves the armed code for a later call.
int failingMapUnlock(pthread_mutex_t* m)
{
    const int rc = pthread_mutex_unlock(m);
    if (rc == 0 && map_unlock_fail != 0) {
        const int code = map_unlock_fail;
        map_unlock_fail = 0;
        return code;
    }
    return rc;
}

// A worker's thread body on a thread of the test's, whose queue unlocks
// fail once after the first `after` of them.
struct WorkerRun {
    // Lives on the test's stack and is shared with the worker's thread. The test fills in the
    // first three fields before it creates the thread; only the flag is written afterwards, which
    // is why it alone is atomic.
    Qornsmd* daemon = nullptr;
    void* (*entry)(void*) = nullptr;
    // Number of queue unlocks that succeed first: 0 makes the very first one fail, 1 the second.
    int after = 0;
    std::atomic<bool> returned{false};
};

void* runFailing(void* arg)
{
    auto* r = static_cast<WorkerRun*>(arg);
    // Armed on the worker's own thread, because the failures are counted for the thread that asks
    // for them. The locks the test takes meanwhile to add an entry do not use up the count.
    queuelock::failNextUnlocks(EPERM, 1, r->after);
    r->entry(r->daemon); // detaches this thread
    // Set once the worker body has come back. As the thread is detached it cannot be joined, and
    // this flag is the test's only sign that it ended.
    r->returned = true;
    return nullptr;
}

// Keeps the last 3000 characters of a trace for failure messages, since the lines about a worker's
// end stand at the end of it.
std::string tail(const std::string& s) { return s.size() > 3000 ? s.substr(s.size() - 3000) : s; }

SwMsg trapOf(const std::string& ip)
{
    const std::string payload = "IP " + ip;
    return SwMsg(SwMsg::TRAP, ip, "1.3.6.1.6.3.1.1.5.3", 0, 0, "NA_DST", static_cast<int>(payload.size()),
                 payload);
}

// Asking for the size takes and releases the queue's lock, so inside a pass it uses up one of the
// unlocks counted before the failure. The queue is a global and not a member of the daemon, hence
// the separate helper.
int swQueued(Daemon& t) { return in_sw_queue.sizeQueue(t->nm_trace, "TEST"); }

} // namespace

// Runs the whole daemon in a forked child against a scripted hub. The hub acknowledges the
// registration and sends one request; the poll hook makes the append of that request fail, and the
// parent judges the end by exit status and trace file.
TEST(QornsmdFatalPathsProcess, AnInQueueAppendThatCannotUnlockEndsTheProcessWith255)
{
    EXPECT_TRUE(runInNetnsResolving([&] {
        qorntest::ScratchRoot root;
        qorntest::writeSnmpSettings(root.path(), SETTINGS);
        const HubFrame req = HubFrame::make(APPL_QUERY, VPD, 4711, 2, 10005, SEND);
        // In a process of its own: the daemon is forked from this one.
        qorntest::FakeHubProcess hub;
        ASSERT_TRUE(
            hub.start({{FakeHub::readFrame(), FakeHub::ack(2), FakeHub::send(req), FakeHub::hold()}}));
        const pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the hook exists in the child only and the test process keeps
            // its own poll.
            qornsmdSeams().poll_call = pollThenFailUnlock;
            // The main loop's -1 becomes 255 by the mask. _exit leaves without running the test
            // process's exit handlers a second time in the child.
            _exit(qornsmdRun() & 0xff);
        }
        int status = 0;
        // A child that hangs is killed and then reaped, so neither a stuck daemon nor a zombie
        // outlives the test.
        if (!qorntest::waitChild(pid, status, 20000)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the daemon did not end";
        }
        // Checked first because the exit status means something only after a normal exit; a crash
        // by signal must not pass for one.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 255);
        const std::string tr = qorntest::readWholeFile(root.at("/var/ufra/qorn/NmTrace.Smd"));
        // Shows that the daemon got past the registration and had read the request, so the failure
        // below met this append and no earlier one.
        EXPECT_TRUE(qorntest::hasTraceText(tr, "Got request: cmd=3, sub-cmd=9, src=2, dest=10005, state=1"))
            << tail(tr);
        EXPECT_TRUE(qorntest::hasTraceText(tr, "Failed to unlock in_nm_queue rc=-1. break.")) << tail(tr);
        // The same -1 printed as an unsigned 32-bit number: 4294967295 is 2^32 - 1.
        EXPECT_TRUE(qorntest::hasTraceText(tr, "main: done. rc=4294967295.")) << tail(tr);
        EXPECT_TRUE(qorntest::hasTraceText(tr, "end.")) << "the destructor runs";
    }));
}

// Runs each real worker body on a thread of its own, with a single queue unlock failing at a
// chosen point. The wait and the copy are told apart by the number of unlocks that succeed first
// and by the line traced. In both cases the entry must still be queued, because the removal is a
// later step.
TEST(QornsmdFatalPaths, EachWorkerEndsOnAQueueThatCannotUnlockAndLeavesItsEntry)
{
    enum Q { IN_NM, OUT_NM, EXPLORE_REQ, IN_SW };
    struct Case {
        const char* name;
        void* (*entry)(void*);
        Q queue;
        int after;             // queue unlocks that go through first
        const char* wait_line; // when set: the entry is added once the worker waits
        const char* line;
    };
    // For the in, out and switch event workers the first unlock belongs to the wait and the second
    // to the copy, hence 0 and 1. The explore worker's first unlock is that of its count. With an
    // empty queue the second is the wait's, with an entry present it is the copy's, so both
    // explore cases use 1 and differ only in when the entry is added.
    const Case cases[] = {
        {"in wait", c_process_in_nm_queue_thr, IN_NM, 0, nullptr, "waitQueue fatal error. exit."},
        {"in copy", c_process_in_nm_queue_thr, IN_NM, 1, nullptr, "imsg=0. Fatal error getQueue rc=-1"},
        {"out wait", c_process_out_nm_queue_thr, OUT_NM, 0, nullptr, "waitQueue fatal error. exit."},
        {"out copy", c_process_out_nm_queue_thr, OUT_NM, 1, nullptr, "imsg=0. Fatal error getQueue rc=-1"},
        // The explore worker counts the queue before it waits on it.
        {"explore wait", c_process_explore_req_thr, EXPLORE_REQ, 1,
         "q-name=explore_req_queue: wait for nm signal.", "waitQueue fatal error. exit."},
        {"explore copy", c_process_explore_req_thr, EXPLORE_REQ, 1, nullptr,
         "imsg=0. Fatal error getQueue rc=-1"},
        {"switch event wait", c_process_in_sw_queue_thr, IN_SW, 0, nullptr, "waitQueue fatal error. exit."},
        {"switch event copy", c_process_in_sw_queue_thr, IN_SW, 1, nullptr,
         "imsg=0. Fatal error getQueue rc=-1"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(runInNetns([&] {
            SeamsReset reset;
            qornsmdSeams().register_for_traps = [](const std::string&) { return 0; };
            Daemon t;
            // The switch queue is global and outlives the daemon object, so it is emptied before
            // and after a case; a leftover entry would change the size checked below.
            in_sw_queue.clearQueue(t->nm_trace, "TEST");
            const NmMsg req = message(APPL_QUERY, c.queue == EXPLORE_REQ ? EXPLORE : IO_IDENTIFY, 6001, 2,
                                      10005, SEND);
            auto fill = [&] {
                switch (c.queue) {
                case IN_NM: A::add(*t, t->in_nm_queue, req); break;
                case OUT_NM: A::add(*t, t->out_nm_queue, req); break;
                case EXPLORE_REQ: A::add(*t, t->explore_req_queue, req); break;
                case IN_SW: in_sw_queue.addQueue(trapOf("127.0.0.11")); break;
                }
            };
            // Reads the size of the queue this case filled, so one check at the end serves all
            // four queues.
            auto left = [&]() -> int {
                switch (c.queue) {
                case IN_NM: return static_cast<int>(t.in().size());
                case OUT_NM: return static_cast<int>(t.out().size());
                case EXPLORE_REQ: return static_cast<int>(t.explores().size());
                case IN_SW: return swQueued(t);
                }
                return -1;
            };
            t->in_nm_queue.signalQueue();
            t->out_nm_queue.signalQueue();
            t->explore_req_queue.signalQueue();
            in_sw_queue.signalQueue();
            // Filled before the thread starts, so the worker finds the entry at its first look at
            // the queue.
            if (c.wait_line == nullptr)
                fill();

            WorkerRun run;
            run.daemon = t.d.get();
            run.entry = c.entry;
            run.after = c.after;
            pthread_t thr;
            ASSERT_EQ(pthread_create(&thr, nullptr, runFailing, &run), 0);
            // The trace line proves that the worker has counted an empty queue and gone on to
            // wait. Adding the entry any earlier could let it skip the wait and fail in the copy
            // instead.
            if (c.wait_line != nullptr) {
                ASSERT_TRUE(qorntest::waitUntil([&] { return t.has(c.wait_line); }, 20000))
                    << c.name << "\n" << tail(t.trace());
                fill();
            }
            if (!qorntest::waitUntil([&] { return run.returned.load(); }, 20000)) {
                ADD_FAILURE() << c.name << ": worker still running\n" << tail(t.trace());
                t.d.release(); // the thread still uses it
                return;
            }
            // Exactly one line: the worker ended at the first failure and did not go round again.
            EXPECT_EQ(t.count(c.line), 1u) << c.name << "\n" << tail(t.trace());
            EXPECT_EQ(left(), 1) << c.name;
            in_sw_queue.clearQueue(t->nm_trace, "TEST");
        }));
    }
}

// Calls single passes on the test's own thread instead of starting workers. A pass that returns
// false is one that would end its worker. The table lists, for each failing step, the trace lines,
// the size of the four queues and the size of the switch map, which together show how far the pass
// had come.
TEST(QornsmdFatalPaths, FailedRemovalsAndSwitchMapLocksEndTheWorkerThatMetThem)
{
    // Entries expected in the four queues once the pass has failed.
    struct Sizes {
        int in, out, explore, sw;
    };
    struct Case {
        const char* name;
        std::function<void(Daemon&)> setup;
        std::function<bool(Daemon&)> pass;
        int unlocks_before; // -1: no queue unlock fails
        int map_lock_rc;
        int map_unlock_rc;
        std::vector<const char*> lines;
        Sizes after;
        size_t map_size;
    };
    auto inPass = [](Daemon& t) { return A::inPass(*t); };
    // The argument is evaluated first, so the size's unlock comes before any unlock of the pass
    // itself.
    auto swPass = [](Daemon& t) { return A::inSwPass(*t, swQueued(t)); };
    // Builds a setup step for one request. The payload is captured by value because the step runs
    // later, from the table, when this call's argument is gone.
    auto inReq = [](int scmd, const std::string& payload = std::string()) {
        return [scmd, payload](Daemon& t) {
            // The device list comes as a notice; everything else as a request.
            const int cmd = scmd == UPDATE_DEV_MAP ? NM_ASYNC : APPL_QUERY;
            A::add(*t, t->in_nm_queue, message(cmd, scmd, 6001, 2, 10005, SEND, payload));
        };
    };
    const std::string list = listPayload(smdtest::list({sw(10005, "127.0.0.11")}));
    auto listenCycle = [](Daemon& t) { return A::listenCycle(*t); };
    auto watchDogCycle = [](Daemon& t) { return A::watchDogCycle(*t); };
    auto none = [](Daemon&) {};
    // Puts one switch into the map, which is why the cases using it expect a map size of 1 even
    // when nothing else happened.
    auto oneSwitch = [](Daemon& t) { A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY)); };
    // The trap comes from the address of a switch in the map, so the pass gets as far as making an
    // event for device 10005.
    auto knownTrap = [](Daemon& t) {
        A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY));
        in_sw_queue.addQueue(trapOf("127.0.0.11"));
    };
    const char* const removal = "Qornsmd::process_in_nm_queue_thr: failed unlock in_nm_queue. rc=-1. exit.";
    // Taking "switch event removal" as the example: the size, the copy and the event's append
    // succeed, which makes 3, and the fourth unlock, the removal's, fails. The event is then in
    // the out queue and the trap is gone, so the sizes are 0, 1, 0, 0. With 2 the append fails
    // instead: its entry was added already, but the trap stays queued as well. The codes in the
    // traces are Linux errno values, 35 for EDEADLK and 1 for EPERM.
    const Case cases[] = {
        // The unlocks that go through first count the pass's entry count
        // (inPass, swPass). The copy, then the removal (which took the entry).
        {"VPD removal", inReq(VPD), inPass, 2, 0, 0, {removal}, {0, 0, 0, 0}, 0},
        {"unsupported removal", inReq(99), inPass, 2, 0, 0, {removal}, {0, 0, 0, 0}, 0},
        // The hand-over to the explore worker goes through first.
        {"EXPLORE removal", inReq(EXPLORE), inPass, 3, 0, 0, {removal}, {0, 0, 1, 0}, 0},
        {"UPDATE_DEV_MAP map not taken",
         inReq(UPDATE_DEV_MAP, list), inPass, -1, EDEADLK, 0,
         {"Failed to lock sw_ip_map rc=35.", "Failed to manipulate sw_ip_map rc=-1. exit."}, {1, 0, 0, 0}, 0},
        // The rebuild's changes stay made; the update stays queued.
        {"UPDATE_DEV_MAP map not released",
         inReq(UPDATE_DEV_MAP, list), inPass, -1, 0, EPERM,
         {"Failed to unlock sw_ip_map rc=1.", "Failed to manipulate sw_ip_map rc=-1. exit."}, {1, 0, 0, 0}, 1},
        {"switch event map not taken", knownTrap, swPass, -1, EDEADLK, 0,
         {"Qornsmd::process_in_sw_queue_thr: Failed to lock sw_ip_map."}, {0, 0, 0, 1}, 1},
        {"switch event map not released", knownTrap, swPass, -1, 0, EPERM,
         {"Qornsmd::process_in_sw_queue_thr: failed to unlock sw_ip_map."}, {0, 0, 0, 1}, 1},
        // The copy goes through; the DEV_ASYNC's append fails before the removal.
        {"switch event hand-off", knownTrap, swPass, 2, 0, 0,
         {"Failed to unlock out_nm_queue.addQueue rc=-1. Device event of dev_id=10005 not handed to "
          "the hub queue. exit."},
         {0, 1, 0, 1}, 1},
        {"switch event removal", knownTrap, swPass, 3, 0, 0,
         {"Qornsmd::process_in_sw_queue_thr: failed unlock in_sw_queue. rc=-1. exit."}, {0, 1, 0, 0}, 1},
        {"trap listener map not taken", none, listenCycle, -1, EDEADLK, 0,
         {"Failed to lock sw_ip_map rc=35."}, {0, 0, 0, 0}, 0},
        {"trap listener map not released", oneSwitch, listenCycle, -1, 0, EPERM,
         {"Failed to unlock sw_ip_map rc=1."}, {0, 0, 0, 0}, 1},
        {"watchdog map not taken", oneSwitch, watchDogCycle, -1, EDEADLK, 0,
         {"Failed to lock sw_ip_map rc=35. Exit."}, {0, 0, 0, 0}, 1},
        {"watchdog map not released", oneSwitch, watchDogCycle, -1, 0, EPERM,
         {"Failed to unlock sw_ip_map rc=1. Exit."}, {0, 0, 0, 0}, 1},
        // The switch does not answer; its SWITCH_DOWN is added, the unlock fails.
        {"watchdog SWITCH_DOWN hand-off", oneSwitch, watchDogCycle, 0, 0, 0,
         {"Failed to unlock out_nm_queue.addQueue rc=-1. Exit."}, {0, 1, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(runInNetns([&] {
            SeamsReset reset;
            qornsmdSeams().register_for_traps = [](const std::string&) { return 0; };
            qornsmdSeams().poll_sw = [](const std::string&) { return false; };
            qorntest::ScopedFakeClock clock; // the listener's pauses
            Daemon t;
            in_sw_queue.clearQueue(t->nm_trace, "TEST");
            c.setup(t);
            // Failures are armed after the setup, because adding entries and records takes the
            // same locks and would use them up.
            map_lock_fail = c.map_lock_rc;
            map_unlock_fail = c.map_unlock_rc;
            qornsmdSeams().map_lock = failingMapLock;
            qornsmdSeams().map_unlock = failingMapUnlock;
            if (c.unlocks_before >= 0)
                queuelock::failNextUnlocks(EPERM, 1, c.unlocks_before);
            EXPECT_FALSE(c.pass(t)) << c.name;
            // Disarmed before the checks, since reading the queue sizes and the map takes these
            // locks again.
            queuelock::clearFailures();
            map_lock_fail = 0;
            map_unlock_fail = 0;
            for (const char* l : c.lines)
                EXPECT_EQ(t.count(l), 1u) << c.name << ": " << l << "\n" << tail(t.trace());
            EXPECT_EQ(static_cast<int>(t.in().size()), c.after.in) << c.name;
            EXPECT_EQ(static_cast<int>(t.out().size()), c.after.out) << c.name;
            EXPECT_EQ(static_cast<int>(t.explores().size()), c.after.explore) << c.name;
            EXPECT_EQ(swQueued(t), c.after.sw) << c.name;
            EXPECT_EQ(A::map(*t).size(), c.map_size) << c.name;
            in_sw_queue.clearQueue(t->nm_trace, "TEST");
        }));
    }
}

// A registration whose switch-map rebuild fails keeps its connection: it is
// traced, followed by the 30 s pause, and not repeated.
TEST(QornsmdFatalPaths, ARegistrationWhoseMapRebuildFailsIsNotRepeated)
{
    // Asks for three registration rounds while the hub has a plan for one connection and the first
    // take of the map's lock fails.
    EXPECT_TRUE(runInNetns([&] {
        SeamsReset reset;
        qornsmdSeams().register_for_traps = [](const std::string&) { return 0; };
        qorntest::ScopedFakeClock clock;
        Daemon t;
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(),
                     FakeHub::ack(2, listPayload(smdtest::list({sw(10005, "127.0.0.11")}))),
                     FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        // Fails once only, so a repeated registration would rebuild the map without trouble and
        // trace "success rc=0."; the zero count of that line shows that none was made.
        map_lock_fail = EDEADLK;
        qornsmdSeams().map_lock = failingMapLock;
        A::registerRounds(*t, 3);
        map_lock_fail = 0;
        EXPECT_EQ(t.count("Failed to lock sw_ip_map rc=35."), 1u) << t.trace();
        EXPECT_EQ(t.count("Failed to manipulate sw_ip_map rc=-1."), 1u);
        EXPECT_EQ(t.count("success rc=0."), 0u);
        // The descriptor is still set and the hub saw one connection, so the later rounds found
        // the link up and left it alone.
        EXPECT_NE(t->qornd_fd, -1);
        EXPECT_EQ(hub.connections(), 1);
        EXPECT_EQ(clock.pauses(), std::vector<std::chrono::microseconds>(
                                      1, std::chrono::microseconds(std::chrono::seconds(30))));
        EXPECT_TRUE(A::map(*t).empty());
    }));
}

namespace {

// The listener's select: EINTR for the first `interrupted` calls, then
// result (with errno).
int select_interrupted = 0;
// Together with the errno below, what each call gives once the interruptions are used up. The test
// sets all three before it starts the listener.
int select_result = -1;
int select_errno = EBADF;
// Never waits and leaves the descriptor sets alone, so the listener sees only the chosen results.
int failingSelect(int, fd_set*, fd_set*, fd_set*, timeval*)
{
    if (select_interrupted > 0) {
        --select_interrupted;
        errno = EINTR;
        return -1;
    }
    errno = select_errno;
    return select_result;
}
// Reports no descriptor to wait for, as if the SNMP library held no open session.
int noSessions(void*, int* maxfd, fd_set*, timeval*, int*)
{
    *maxfd = 0;
    return 0;
}

// True when port 162 of 127.0.0.1 is free again (the trap session closed).
bool trapPortFree()
{
    // A UDP bind to an address and port that another socket holds fails, so success means the
    // listener's socket is closed. The probe closes its own socket, leaving the port free for the
    // next case.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(162);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0)
        close(s);
    return ok;
}

} // namespace

// Drives the endless trap loop to its end by replacing the two calls it waits with. Every case
// must return 0 and free the trap port.
TEST(QornsmdFatalPaths, TheTrapReceiverEndsWithZeroWhenSelectFailsOrNoSessionIsLeft)
{
    struct Case {
        const char* name;
        bool no_sessions;
        int interrupted;
        int result;
        int err;
        std::vector<std::pair<const char*, size_t>> lines;
    };
    // Each -1 is traced, including an interrupted one: two interruptions and the final ENOMEM give
    // three lines. An interruption alone does not end the loop. Without a session select is not
    // reached, hence the expected count of 0.
    const Case cases[] = {
        {"select fails", false, 0, -1, EBADF, {{"select rc=-1", 1}}},
        {"select interrupted, then fails", false, 2, -1, ENOMEM, {{"select rc=-1", 3}}},
        {"select gives another negative result", false, 0, -2, 0, {{"select returned=-2", 1}}},
        {"no session left", true, 0, -1, EBADF,
         {{"No more switches in list. return 0.", 1}, {"select rc=-1", 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(runInNetns([&] {
            Daemon t;
            select_interrupted = c.interrupted;
            select_result = c.result;
            select_errno = c.err;
            // These hooks are static members shared by all sessions, so the real ones are kept and
            // put back once the listener is gone.
            const auto real_select = Session::trap_select;
            const auto real_info = Session::trap_select_info;
            Session::trap_select = failingSelect;
            if (c.no_sessions)
                Session::trap_select_info = noSessions;
            // A start value that differs from the expected 0, so a result that was never assigned
            // cannot pass.
            int rc = -100;
            {
                // The inner block destroys the listener before the port is probed.
                Session listener(t->nm_trace, "TEST_TRAPS");
                rc = listener.listenTrapCallbackForever("127.0.0.1");
                // A failed select closes the trap session itself; with no
                // session left the destructor at the latest does.
                if (!c.no_sessions)
                    EXPECT_FALSE(listener.isOpen()) << c.name;
            }
            Session::trap_select = real_select;
            Session::trap_select_info = real_info;
            EXPECT_EQ(rc, 0) << c.name << "\n" << t.trace();
            EXPECT_TRUE(t.has("okay to open session")) << c.name;
            for (const auto& l : c.lines)
                EXPECT_EQ(t.count(l.first), l.second) << c.name << ": " << l.first << "\n" << t.trace();
            EXPECT_TRUE(trapPortFree()) << c.name;
        }));
    }
}
