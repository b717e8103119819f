// The worker threads and their queues: the trace writer with its filter,
// the receiver of hardware-server records (error logs to the event log,
// file chunks to their files), and the configuration watcher.
//
// Threads are stopped by asking (a flag, the queues woken), never
// cancelled, so none is stopped while it holds a lock or the trace file.

#include "Quilld.h"

#include "Clock.h"
#include "DebugLog.h"
#include "ErrlogReceiver.h"
#include "QuilldMain.h"
#include "QuilldSeams.h"
#include "RecordDump.h"
#include "TraceMgr.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

using quilld::DebugLine;
using quilld::debugLine;

namespace {

// A thread creation that failed with EAGAIN is tried again after this.
const std::chrono::milliseconds CREATE_RETRY_PAUSE(100);

} // namespace

// Static because pthread_create takes a plain function pointer; obj carries the daemon, which
// startSlot passes when it is given no object. The null result is not read, since stopAllThreads
// joins without asking for one.
void* Quilld::c_trace_writer_thr(void* obj)
{
    static_cast<Quilld*>(obj)->trace_writer_thr();
    return nullptr;
}

void* Quilld::c_remote_receiver_thr(void* obj)
{
    static_cast<Quilld*>(obj)->remote_receiver_thr();
    return nullptr;
}

void* Quilld::c_config_check_thr(void* obj)
{
    static_cast<Quilld*>(obj)->config_check_thr();
    return nullptr;
}

// Creates one thread and keeps its handle in thr[slot]. started[slot] is set only when the
// creation succeeded, which is what lets stopAllThreads and threadsGone pass over a slot whose
// handle was not filled. The result is the pthread error number itself, 0 on success, and errno is
// not used.
int Quilld::startSlot(int slot, void* (*entry)(void*), void* obj)
{
    const int rc = quilldSeams().thread_create(&thr[slot], nullptr, entry, obj != nullptr ? obj : this);
    started[slot] = rc == 0;
    return rc;
}

int Quilld::startSenderThreads()
{
    // The queue is opened before the thread exists, so a record put while the sender is starting
    // is kept instead of counted as dropped. If the creation fails, it is closed again, because
    // nothing would empty it.
    remote_send_eventq.setAccepting(true);
    if (startSlot(SLOT_REMOTE_SEND, QuilldSender::c_remote_send_handler_thr, &send_handler) != 0) {
        remote_send_eventq.setAccepting(false);
        debugLine("ERROR. startSenderThreads - cannot start the sender");
        return -6;
    }
    // A failure here also gives -6, but the sender started above keeps running with its queue
    // open. Its slot is marked started, so stopAllThreads still joins it.
    if (startSlot(SLOT_MB_CONFIG_CHECK, QuilldSender::c_mb_config_check_thr, &send_handler) != 0) {
        debugLine("ERROR. startSenderThreads - cannot start the master configuration watcher");
        return -6;
    }
    return 0;
}

// Each failure has its own weight: without the trace writer the code goes to trace_exit, a missing
// configuration watcher is only logged, and a missing receiver makes the result -6.
int Quilld::startAllThreads()
{
    debugLine("Quilld::startAllThreads() - creating all threads");

    int rc = startSlot(SLOT_TRACE_WRITER, c_trace_writer_thr);
    debugLine("Quilld::startAllThreads - create trace writer thr");
    if (rc != 0) {
        DebugLine() << "create thread handling trace calls: " << std::strerror(rc);
        trace_exit(-6);
    }

    // Only EAGAIN, a shortage of resources that may pass, is tried again, after 100 ms and with no
    // limit on the attempts. Success and other errors both leave the loop.
    for (;;) {
        rc = startSlot(SLOT_CONFIG_CHECK, c_config_check_thr);
        debugLine("Quilld::startAllThreads : created config check thread ");
        if (rc != EAGAIN)
            break;
        ufra::sleepFor(CREATE_RETRY_PAUSE);
    }
    if (rc != 0)
        DebugLine() << "create thread handling the configuration: " << std::strerror(rc);

    rc = startSlot(SLOT_REMOTE_RECEIVER, c_remote_receiver_thr);
    debugLine("Quilld::startAllThreads - create remote receiver thread ");
    if (rc != 0) {
        DebugLine() << "create thread handling remote request calls: " << std::strerror(rc);
        return -6;
    }
    return 0;
}

// Asks first and joins afterwards. The flag ends the configuration watcher's loop and the stopped
// queues end the loops that wait in take(). Setting them for every thread before the first join
// lets the threads wind down side by side while this one waits.
void Quilld::stopAllThreads()
{
    stopping = true;
    eventq.stop();
    remote_receiver_eventq.stop();
    remote_send_eventq.stop();

    const struct {
        int slot;
        const char* line;
    } order[] = {{SLOT_TRACE_WRITER, "stopAllThreads: Cancelling c_trace_writer_thr"},
                 {SLOT_REMOTE_RECEIVER, "stopAllThreads: Cancelling thread 2"},
                 {SLOT_REMOTE_SEND, nullptr},
                 {SLOT_MB_CONFIG_CHECK, "stopAllThreads: Cancelling c_mb_config_check_thr"},
                 {SLOT_CONFIG_CHECK, "stopAllThreads: Killing c_config_check_thr"}};
    for (const auto& o : order) {
        if (o.line != nullptr)
            debugLine(o.line);
        const int slot = o.slot;
        // A second call is harmless to threads already joined, which must not be joined again, and
        // gives one that timed out earlier another wait.
        if (!started[slot] || joined[slot])
            continue;
        // pthread_timedjoin_np wants an absolute CLOCK_REALTIME time, not a duration. It is
        // computed afresh for each slot, so a slow thread does not use up the wait of the next.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += THREAD_STOP_WAIT_MS / 1000;
        deadline.tv_nsec += static_cast<long>(THREAD_STOP_WAIT_MS % 1000) * 1000000L;
        // tv_nsec must stay below one second. With a wait of 2500 ms, for example, and a clock at
        // 700000000 ns, the sum is 1200000000 ns, which becomes one more second and 200000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // After a timeout joined stays false, so threadsGone tells the caller that a thread may
        // still be using the daemon object.
        if (pthread_timedjoin_np(thr[slot], nullptr, &deadline) == 0)
            joined[slot] = true;
        else
            DebugLine() << "ERROR. stopAllThreads thread " << slot << " won't die.";
    }
    debugLine("stopAllThreads: Finsihed");
}

// True also when no thread was started. A thread that has returned but was not joined still counts
// as present.
bool Quilld::threadsGone() const
{
    for (int i = 0; i < SLOT_COUNT; ++i)
        if (started[i] && !joined[i])
            return false;
    return true;
}

// Only the record is copied; the trace file name stays empty. A record the queue refuses gives no
// error here: the queue counts it and reportDropped logs the number on the next configuration
// pass.
void Quilld::putOnQueue(trace_rec_t* record)
{
    if (srvTraceDebug >= 1)
        DebugLine() << "putOnQueue. aJob.remote_cmd: " << record->remote_cmd;
    QueuedRecord q;
    q.rec = *record;
    if (remote_send_eventq.put(q) && srvTraceDebug >= 2)
        debugLine("Quilld:: pushed into remote_send event q");
}

void Quilld::putOnTraceQueue(const trace_rec_t& record)
{
    QueuedRecord q;
    q.rec = record;
    q.trace_file = getTraceFileName();
    eventq.put(q);
}

void Quilld::putOnReceiverQueue(const trace_rec_t& record)
{
    QueuedRecord q;
    q.rec = record;
    remote_receiver_eventq.put(q);
}

// Polls every 2 ms until the queue is empty and the writer has called done() for its last record,
// so true means that record was written or filtered out. The steady clock keeps the timeout right
// when the system time is changed. With a timeout of 0 the queue is still checked once.
bool Quilld::waitTraceQueueDrained(int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eventq.idle()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool Quilld::waitFirstConfigPass(int timeout_ms)
{
    // The predicate looks at the count of passes, so a pass that ended before this call is not
    // missed and the wait returns at once.
    std::unique_lock<std::mutex> g(pass_mutex);
    return pass_cond.wait_for(g, std::chrono::milliseconds(timeout_ms),
                              [this] { return config_passes > 0; });
}

void Quilld::trace_writer_thr()
{
    const bool debug = srvTraceDebug >= 2;
    if (debug)
        debugLine("in trace_writer_thr() ");
    TraceMgr* mgr = TraceMgr::instance();
    QueuedRecord q;
    while (eventq.take(q)) {
        if (srvTraceDebug >= 2) {
            debugLine("Quilld::trace_write_thr - received trace ");
            debugLine("pop out from event q ");
        }
        std::string appl;
        int level = 0;
        int limit = 0;
        {
            // The filter is copied for each record under the mutex configPass publishes it with,
            // so application name and level come from the same pass. The lock is released before
            // the write, so slow file output does not hold up the other users of the mutex.
            std::lock_guard<std::mutex> g(mutex);
            appl = filtered_appl;
            level = filtered_level;
            limit = mgr->getByteLimit();
        }
        mgr->setByteLimit(limit);
        if (srvTraceDebug >= 2) {
            debugLine("$$$$$$$$$ TEMPTRACEFILENAME " + q.trace_file);
            for (const std::string& line : traceFieldLines(q.rec))
                debugLine(line);
        }
        if (passesTraceFilter(q.rec.tracerec, appl, level))
            mgr->writeTrace(q.trace_file, q.rec);
        // Comes after the write, and for filtered records too: waitTraceQueueDrained takes this
        // call as the sign that the record is finished.
        eventq.done();
    }
}

void Quilld::remote_receiver_thr()
{
    if (srvTraceDebug >= 2)
        debugLine("Quilld::remote_receiver_thr - inside ");
    // Made once, outside the loop, so the same writer sees the chunks in the order they were
    // queued.
    quilld::FileChunkWriter files(chunk_dirs);
    QueuedRecord q;
    while (remote_receiver_eventq.take(q)) {
        const errlog_record& e = q.rec.errlogrec;
        if (srvTraceDebug >= 2) {
            DebugLine() << "Quilld::remote_receiver_handler - logType: " << static_cast<int>(e.logType);
            DebugLine() << "Quilld::remote_receiver_handler - errorId: " << e.errorId;
            DebugLine() << "Quilld::remote_receiver_handler - logOption: " << e.logOption;
            DebugLine() << "Quilld::remote_receiver_handler - refcodeExt: " << e.refcodeExt;
            DebugLine() << "Quilld::remote_receiver_handler - primaryDataLen: " << e.primaryDataLen;
            DebugLine() << "Quilld::remote_receiver_handler - hasSecondaryDataBlk: "
                        << static_cast<int>(e.hasSecondaryDataBlk);
            DebugLine() << "Quilld::remote_receiver_handler - location_code: " << traceText(e.location_code);
            DebugLine() << "Quilld::remote_receiver_handler - SRC: " << e.SRC;
            DebugLine() << "Quilld::remote_receiver_handler - whichLog: " << e.whichLog;
            // Built with the array's size, so it needs no terminating zero and the line holds the
            // whole array, zero bytes included.
            debugLine("Quilld::remote_receiver_handler - primaryData: " +
                      std::string(e.primaryData, sizeof e.primaryData));
        }
        // Any command other than SEND_ERRLOG is handled as a file chunk, so a new kind of record
        // put on this queue needs its own branch here.
        if (q.rec.remote_cmd == SEND_ERRLOG)
            quilld::recordErrorLog(e);
        else
            files.write(e);
        remote_receiver_eventq.done();
    }
}

void Quilld::config_check_thr()
{
    // The pass comes before the sleep, so the settings are loaded as soon as the thread runs and
    // waitFirstConfigPass need not wait a whole period.
    while (!stopping) {
        configPass();
        sleepUnlessStopping(CONFIG_PERIOD_S);
    }
}

// Sleeps in steps of one second and looks at the flag before each, so a stop is noticed after
// about a second, not after the full period.
void Quilld::sleepUnlessStopping(unsigned seconds)
{
    for (unsigned i = 0; i < seconds && !stopping; ++i)
        ufra::sleepSeconds(1);
}

// One round of upkeep: reads the configuration if its file changed, publishes the settings to the
// trace writer, then looks after the trace and debug logs and reports dropped records. The steps
// after the reading run on every pass, whether or not the file changed or exists.
void Quilld::configPass()
{
    const bool debug = srvTraceDebug >= 2;
    errno = 0;
    struct stat st {};
    if (stat(config_path.c_str(), &st) != 0) {
        config = QuilldConfig::missing();
        // A file that comes back is read whatever its time.
        config_seen = false;
        if (debug)
            debugLine("Config_check_thr -  " + config_path + " does not exist");
    } else {
        if (debug)
            DebugLine() << "Config_check_thr - now: " << st.st_mtime << " save: " << config_mtime;
        // Tests for a different time, not a later one, so a file put back with an older time is
        // read too.
        if (!config_seen || st.st_mtime != config_mtime) {
            config_mtime = st.st_mtime;
            config_seen = true;
            std::FILE* f = std::fopen(config_path.c_str(), "re");
            if (f == nullptr) {
                config = QuilldConfig::missing();
                // Makes the next pass try to open the file again even though its time has not
                // changed.
                config_seen = false;
            } else {
                std::vector<std::string> errors;
                config.applyFile(f, errors);
                for (const std::string& e : errors)
                    debugLine(e);
                if (std::fclose(f) != 0) {
                    // Saved before the output below can change errno. The settings were applied
                    // already, so a failed close costs only a debug line.
                    const int err = errno;
                    if (debug)
                        DebugLine() << "config_check_thr - fclose() ERROR. errno: " << err << " "
                                    << std::strerror(err);
                } else if (debug) {
                    debugLine("config_check_thr - fclose() successful ");
                }
            }
        }
    }

    TraceMgr* mgr = TraceMgr::instance();
    {
        // Level, name and limit change together under the mutex, so the trace writer cannot pick
        // up a mix of two passes.
        std::lock_guard<std::mutex> g(mutex);
        filtered_level = config.detail_level;
        filtered_appl = config.appl_name;
        mgr->setByteLimit(config.byte_limit);
    }
    if (mgr->isByteLimitSet() && mgr->checkLog() != 0)
        debugLine("ERROR. checking the log file size or wrap it");
    checkDebugLog();
    if (mgr->flushTrace() != 0)
        debugLine("ERROR flushing the trace file. ");
    reportDropped();

    int pass = 0;
    {
        // Counted only after the settings are published, so whoever waitFirstConfigPass releases
        // finds them in force. The local copy lets the hook below run without the lock.
        std::lock_guard<std::mutex> g(pass_mutex);
        pass = ++config_passes;
    }
    pass_cond.notify_all();
    if (quilldSeams().on_config_pass != nullptr)
        quilldSeams().on_config_pass(pass);
}

// takeDropped resets each counter, so a line gives the drops since the previous pass, and a queue
// that lost nothing gives no line.
void Quilld::reportDropped()
{
    if (const std::size_t n = remote_send_eventq.takeDropped())
        DebugLine() << "ERROR. " << n << " send records dropped: "
                    << (started[SLOT_REMOTE_SEND] ? "the send queue is full" : "no sender running");
    if (const std::size_t n = eventq.takeDropped())
        DebugLine() << "ERROR. " << n << " trace records dropped: the trace queue is full";
    if (const std::size_t n = remote_receiver_eventq.takeDropped())
        DebugLine() << "ERROR. " << n << " receiver records dropped: the receiver queue is full";
}
