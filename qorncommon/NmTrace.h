#ifndef NM_TRACE_H
#define NM_TRACE_H

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

// Writer of one process's rotating trace file: time-stamped lines naming the
// application, method, source file, line and revision, and hex dumps of
// buffers. Shared by all threads of a daemon; every writing operation holds
// the writer's mutex for its whole duration (unless locking is switched off).
//
// Callers pass __PRETTY_FUNCTION__ as the method name and __FILE__ as the file
// name; both are shortened before printing. The file path is taken as given:
// callers resolve fixed paths with ufraPath().
class NmTrace {
public:
    static const int TRACE_EXCEPTION = 123;
    static const int DUMP_MIN = 0;
    static const int DUMP_MAX = 100000;

    explicit NmTrace(const std::string& trace_file_name);
    NmTrace(const std::string& trace_file_name, int max_lines);
    NmTrace(const std::string& trace_file_name, int max_lines, int saved_files);
    ~NmTrace();

    NmTrace(const NmTrace&) = delete;
    NmTrace& operator=(const NmTrace&) = delete;

    void trace(const char* appl_name, const char* func_name, const char* file_name,
               int line_number, const char* file_version, const char* trace_string, ...)
        __attribute__((format(printf, 7, 8)));

    // One line as trace() writes it with trace_string formatted and then
    // the text tail (up to its first zero byte, as "%s" would stop) after
    // it: the same bytes, with no formatting pass over a long tail.
    void traceTail(const char* appl_name, const char* func_name, const char* file_name,
                   int line_number, const char* file_version, const char* tail, size_t tail_len,
                   const char* trace_string, ...) __attribute__((format(printf, 9, 10)));

    // Writes trace_string (when not empty) as one locked line, then the dump.
    void dumpBytes(const char* appl_name, const char* func_name, const char* file_name,
                   int line_number, const char* file_version, const char* eye_catcher,
                   const void* addr, int length, const char* trace_string, ...)
        __attribute__((format(printf, 10, 11)));

    void dumpBytes(const char* appl_name, const char* func_name, const char* file_name,
                   int line_number, const char* file_version, const char* eye_catcher,
                   const void* addr, int length);

    void setMaxDumpBytes(int n);
    int getMaxDumpBytes() const { return dump_max_print; }
    std::string getTraceFileName() const { return trace_file_name; }
    void setUseLock(bool flag);

    // Shortening rules for the method and file names of the line prefix.
    static std::string shortMethodName(const char* func_name);
    static const char* shortFileName(const char* file_name);

private:
    class LockGuard;
    struct Line;

    void init(const std::string& name, int lines, int saved);
    void lock();
    void unlock();
    bool openTraceFile(bool new_file);
    void shuffleSavedFiles();
    void closeFile();
    void rotate();
    void countLine();
    void stampNow();
    // The caller holds the lock when it is in use. writeLine opens the file
    // when needed, reads the time and writes a line built by Line; emit fills
    // in the time already read and hands the line (and extra bytes after it)
    // to the file in one write; end (the line end of a line whose text
    // runs on into extra) follows extra.
    void writeLine(Line& line);
    void emit(Line& line, const char* extra, size_t extra_len, const char* end = nullptr,
              size_t end_len = 0);
    void writeWriterLine(const char* method, int line_number, const char* text);
    void writeDump(const char* appl_name, const char* func_name, const char* file_name,
                   int line_number, const char* file_version, const char* eye_catcher,
                   const void* addr, int length);
    // The time of day of trace_time_stamp as "HH:MM:SS.uuuuuu" into out (at
    // least 32 bytes); its length, 15 unless a field is out of range.
    size_t formatStamp(char* out) const;

    int trace_entry_count = 0;
    bool trace_file_opened = false;
    // The current file, opened for appending: every write lands at its end
    // and reaches the file before the call that made it returns.
    int trace_fd = -1;
    std::string trace_file_name;
    int max_lines = 60000;
    int saved_files = 4;
    timeval trace_time_stamp{};
    struct tm format_time_stamp{};
    // The second format_time_stamp and stamp_hms hold ("HH:MM:SS"); local
    // time is split once a second, not once a line.
    time_t stamp_second = 0;
    bool stamp_valid = false;
    char stamp_hms[8] = {};
    // Read before the lock is taken (and getMaxDumpBytes reads without it).
    std::atomic<bool> use_lock{true};
    pthread_mutex_t trace_mutex;
    std::atomic<int> dump_max_print{1000};
};

#endif
