#ifndef QUILLD_TRACE_MGR_H
#define QUILLD_TRACE_MGR_H

// The trace-logging daemon's trace file: every trace record that passes the
// daemon's filter becomes one line of it (TraceLine.h), with a header at
// every open. The file is switched when a record names another one, and
// moved to its ".old" name by checkLog when it reaches the byte limit.
//
// One object per process (instance). Two daemon threads use it: the trace
// writer (writeTrace, getByteLimit, setByteLimit) and the configuration
// thread (setByteLimit, checkLog, flushTrace). One mutex guards the stream
// and the file names; the byte limit and the debug flag are atomics.
// Standard error receives the error lines, standard output the debug lines
// while the debug flag is on.

#include "trace_rec.h"

#include <sys/time.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

class TraceMgr {
public:
    // The trace file used when the trace client names none.
    static constexpr const char* DEFAULT_TRACE_FILE = "/var/ufra/log/nmtrace.txt";
    // The byte limit until the configuration sets one.
    static constexpr int DEFAULT_BYTE_LIMIT = 6000000;
    // While no trace file is open, opening it is tried again at most this often.
    static constexpr long REOPEN_INTERVAL_S = 60;
    // The master-console configuration read by checkVerifyMode.
    static constexpr const char* VERIFY_CONFIG = "/var/opt/bexa/sornmgr/data/elaMasterConfig";

    // The process's object, made at the first call (from any thread): it
    // opens the trace client's trace file, or DEFAULT_TRACE_FILE, through
    // ufraPath and writes a header there.
    static TraceMgr* instance();
    // Destroys the object (the daemon's exit path); a later instance() call
    // makes a new one.
    static void destroyInstance();

    // Appends one record, read as its trace alternative, to fileName (a name
    // resolved through ufraPath; empty for the current file). A new name is
    // opened first when traceFileNameAllowed accepts it; a refused name is
    // reported and the record goes to the current file.
    void writeTrace(std::string fileName, trace_rec_t record);
    // 0, or -1 (nothing flushed, state kept) when the stream is not good.
    int flushTrace();
    // Moves the file to its ".old" name and starts a new one when it has
    // reached the byte limit; reopens it when it went missing or was
    // replaced. 0, or -1 when a step failed.
    int checkLog();

    void setByteLimit(int limit);
    int getByteLimit() const;
    // False until the first setByteLimit.
    bool isByteLimitSet() const;
    void setTraceDebug(bool toggle);

    // 1 when the master-console configuration says "VerifyMode=Yes", else 0.
    int checkVerifyMode();

    TraceMgr(const TraceMgr&) = delete;
    TraceMgr& operator=(const TraceMgr&) = delete;

private:
    friend struct TraceMgrTestAccess;

    TraceMgr();
    ~TraceMgr();

    // Both run with iomutex held by their caller, or during construction.
    void openTraceFile();
    void printHeader();

    bool fileOpen() const;
    // Closes the stream's file; false (fail state set) when nothing was
    // open or the close failed.
    bool closeFile();
    // Opens traceFile safely and puts it under the stream; false with errno.
    bool attachFile();
    // Bookkeeping of the records lost while no file could be opened.
    void fileOpened();
    void retryOpenIfDue();
    void debugDump(const char (&buf)[512], const trace_rec_t& r, timeval log_time,
                   const std::string& detail) const;

    std::atomic<bool> byteLimitSet{false};
    std::string traceFile;
    std::string oldTraceFile;
    // The trace-log directory, resolved once at construction: writeTrace
    // runs in a thread that must not read the environment.
    std::string logDir;
    std::atomic<int> byte_limit{DEFAULT_BYTE_LIMIT};
    // The stream buffer over the open file's descriptor: a library
    // extension, so it is named only beside the writer's code.
    struct FileBuffer;
    std::unique_ptr<FileBuffer> filebuf;
    std::ostream outfile{nullptr};
    int count = 0;
    std::atomic<bool> TraceMgrDebug{false};

    unsigned long lostRecords = 0;
    std::string lostFile;
    bool openAttempted = false;
    timeval lastOpenAttempt{};
};

// Offered to a daemon that wants it; nothing starts it. Writes one line,
// then sleeps 30 s at a time for ever.
[[noreturn]] void* watch_for_timeout(void*);

#endif
