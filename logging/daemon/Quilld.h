#ifndef QUILLD_H
#define QUILLD_H

// The trace-logging daemon quilld: one process that receives trace records
// from the console's programs on TCP port 9318 (and, over its link,
// records from the hardware server), and hands them to worker threads
// through three record queues:
//
//   eventq                  client trace records     -> trace_writer_thr (slot 0)
//   remote_receiver_eventq  hardware-server records  -> remote_receiver_thr (slot 2)
//   remote_send_eventq      client SEND_ERRLOG and SEND_FILE -> the sender (slot 1,
//                           started only by startSenderThreads, which nothing in
//                           the program calls: until then these records are
//                           dropped and counted)
//
// config_check_thr (slot 5) re-reads the configuration every 60 s, applies
// the trace filter and the trace file's byte limit, and rotates the trace
// file and the debug log when they are full.
//
// The main thread alone accepts, reads and closes sockets, dispatches
// records, changes the environment and resolves paths; it also carries out
// the signals, which the handlers only post to it through a pipe. Every
// line of the debug log (the daemon's standard output and error) is whole.
//
// This header is the daemon object alone. Beside it: QuilldMain.h (the
// process, signals, exits; QuilldMain.cpp), QuilldLoop.h (start-up of the
// sockets, the poll loop, dispatch; QuilldLoop.cpp), DebugLog.h (the debug
// level and log), RecordDump.h (the record dumps of debug level 2),
// HardwareLink.h (the link; PoldLink.cpp), ErrlogReceiver.h (error logs and
// file chunks), QuilldSender.h (the sender and the master configuration
// watcher, an object the daemon owns; QuilldSender.cpp). The object's
// members are defined in Quilld.cpp and QuilldThreads.cpp (queues, threads,
// filter, configuration pass).

#include "HardwareLink.h"
#include "QuilldConfig.h"
#include "QuilldSender.h"
#include "RecordQueue.h"
#include "SafePath.h"
#include "trace_rec.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The six thread slots.
enum QuilldSlot {
    SLOT_TRACE_WRITER = 0,
    SLOT_REMOTE_SEND = 1,
    SLOT_REMOTE_RECEIVER = 2,
    SLOT_MB_CONFIG_CHECK = 3,
    SLOT_UNUSED = 4,
    SLOT_CONFIG_CHECK = 5,
    SLOT_COUNT = 6
};

class Quilld {
public:
    static constexpr const char* DEFAULT_TRACE_FILE = "/var/ufra/log/QornEventLog.txt";
    static constexpr const char* DEBUG_LOG = "/var/ufra/log/quilld.debug.log";
    static constexpr int DEFAULT_DEBUG_FILE_SIZE = 6000000;
    static constexpr unsigned CONFIG_PERIOD_S = 60;
    // How long stopAllThreads waits for each thread.
    static constexpr int THREAD_STOP_WAIT_MS = 2000;

    // The process's object, made at the first call (by main, before any
    // thread): it resolves its fixed paths and reads "QUILLD_SET_DEBUG_FZ".
    static Quilld* instance();
    // Destroys it (the exit paths); closes the hardware-server link.
    static void destroyInstance();

    // ---- accessors (any thread) ----
    std::string getFilteredAppl();
    void setFilteredAppl(const std::string& appl);
    int getFilteredLevel();
    void setFilteredLevel(int level);
    uint32_t getMasterKELM() const { return master; }
    void setMasterKELM(uint32_t a) { master = a; }
    uint32_t getBackupKELM() const { return backup; }
    void setBackupKELM(uint32_t a) { backup = a; }
    // Both addresses at once, under the daemon's mutex.
    void setMasterAndBackupKELM(uint32_t master_address, uint32_t backup_address);
    void setDebugFileSize(int bytes) { debugFileByte_limit = bytes; }
    int getDebugFileSize() const { return debugFileByte_limit; }

    // The current trace file (a path resolved through ufraPath), under a lock.
    void setTraceFileName(const std::string& name);
    std::string getTraceFileName();

    // The error lines of the settings read at construction, written to the
    // debug log once it is open.
    const std::vector<std::string>& settingErrors() const { return setting_errors; }

    const std::string& debugLogPath() const { return debug_log_path; }
    const std::string& configPath() const { return config_path; }
    // Where pushed files may go and sent files may come from, resolved at
    // construction (main thread, before any other).
    const quilld::ResolvedDirs& chunkTargetDirs() const { return chunk_dirs; }
    const quilld::ResolvedDirs& sendSourceDirs() const { return send_dirs; }

    // ---- the hardware-server link ----
    // Opens and registers the link: 0, -8, -2 or -11 (HardwareLink::connect).
    int ConnectToHardwareServer();
    HardwareLink& link() { return *hw_link; }

    // A client connection to the daemon's own port (into listenfd when that
    // is above 100 or negative); nothing calls it.
    int ConnectToQuilld();

    // ---- the sender to the master console (QuilldSender.h) ----
    // Starts slots 1 (the sender) and 3 (the master configuration watcher);
    // the send queue then takes records. Nothing in the program calls it.
    // 0, or -6 when a thread cannot be started.
    int startSenderThreads();

    // ---- debug log (QuilldMain.cpp) ----
    // Every 60 s from the configuration pass: moves the debug log to its
    // ".old" name once it has reached the size limit. 0 or -1.
    int checkDebugLog();

    // ---- queues and threads (QuilldThreads.cpp) ----
    // Starts slots 0, 5 and 2: 0, or -6 when the trace writer or the
    // receiver cannot be started.
    int startAllThreads();
    // Asks every started thread to stop and waits up to 2 s for each.
    void stopAllThreads();
    // True when every started thread has ended (the trace-file writer may go).
    bool threadsGone() const;
    // Appends a copy to the send queue (dropped and counted while no sender runs).
    void putOnQueue(trace_rec_t* record);
    // Appends a copy to the trace queue, bound to the current trace file.
    void putOnTraceQueue(const trace_rec_t& record);
    // Appends a copy to the receiver queue.
    void putOnReceiverQueue(const trace_rec_t& record);
    // Waits up to timeout_ms for the trace writer to have written every
    // queued record; false when time ran out.
    bool waitTraceQueueDrained(int timeout_ms);
    // Waits up to timeout_ms for the first configuration pass.
    bool waitFirstConfigPass(int timeout_ms);
    // True once stopAllThreads has asked the threads to stop.
    bool isStopping() const { return stopping; }
    // Sleeps seconds of clock time, in steps, until then or stop.
    void sleepUnlessStopping(unsigned seconds);

    void trace_writer_thr();
    void remote_receiver_thr();
    void config_check_thr();

    Quilld(const Quilld&) = delete;
    Quilld& operator=(const Quilld&) = delete;

private:
    Quilld();
    ~Quilld();

    // One pass of the configuration watcher.
    void configPass();
    // Reports the records dropped since the last pass.
    void reportDropped();
    // Starts entry on obj (the daemon object when null) in slot.
    int startSlot(int slot, void* (*entry)(void*), void* obj = nullptr);

    // The trace filter and the byte limit handed to the trace-file writer.
    std::mutex mutex;
    std::string filtered_appl;
    int filtered_level = QuilldConfig::DEFAULT_LEVEL;

    std::mutex name_mutex;
    std::string quilldfilename;

    std::atomic<uint32_t> master{0};
    std::atomic<uint32_t> backup{0};
    std::atomic<int> debugFileByte_limit{DEFAULT_DEBUG_FILE_SIZE};

    std::string debug_log_path;
    std::string config_path;
    std::vector<std::string> setting_errors;
    quilld::ResolvedDirs chunk_dirs;
    quilld::ResolvedDirs send_dirs;

    std::unique_ptr<HardwareLink> hw_link;

    RecordQueue eventq{true};
    RecordQueue remote_receiver_eventq{true};
    RecordQueue remote_send_eventq{false};
    QuilldSender send_handler{*this, remote_send_eventq};

    // The configuration watcher's own state.
    QuilldConfig config;
    bool config_seen = false;
    time_t config_mtime = 0;
    int config_passes = 0;
    std::mutex pass_mutex;
    std::condition_variable pass_cond;

    pthread_t thr[SLOT_COUNT] = {};
    bool started[SLOT_COUNT] = {};
    bool joined[SLOT_COUNT] = {};
    std::atomic<bool> stopping{false};

    // Thread entries: each runs its member on the daemon object it is given.
    static void* c_trace_writer_thr(void* obj);
    static void* c_remote_receiver_thr(void* obj);
    static void* c_config_check_thr(void* obj);
};

#endif
