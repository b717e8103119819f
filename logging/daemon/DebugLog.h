#ifndef QUILLD_DEBUG_LOG_H
#define QUILLD_DEBUG_LOG_H

// The trace-logging daemon's debug log: its standard output and standard
// error, both on one file. Every thread writes whole lines only: a line is
// written with one write(2) under one lock, and the rotation to the ".old"
// name takes the same lock, so no line is cut, mixed with another or lost
// across a rotation.
//
// The daemon's own lines go through debugLine (or DebugLine); the writes of
// std::cout, std::cerr and std::clog (the trace-file writer's lines) are
// collected per thread by installLineStreams and handed over line by line.

#include <atomic>
#include <sstream>
#include <string>

// Debug level 0, 1 (progress lines of the loop) or 2 (record dumps), cycled
// by SIGUSR1.
extern std::atomic<int> srvTraceDebug;

namespace quilld {

// Writes text and a line end to standard output as one whole line.
void debugLine(const std::string& text);

// Builds one line with << and writes it when it goes out of scope.
class DebugLine {
public:
    DebugLine() = default;
    ~DebugLine() { debugLine(os.str()); }
    DebugLine(const DebugLine&) = delete;
    DebugLine& operator=(const DebugLine&) = delete;

    template <typename T>
    DebugLine& operator<<(const T& v)
    {
        os << v;
        return *this;
    }

private:
    std::ostringstream os;
};

// "N - text of N", the form of every error number in the debug log.
std::string errnoText(int err);

// Puts line collectors under std::cout (to standard output), std::cerr and
// std::clog (to standard error, the same file once the debug log is open),
// so that what other code writes there becomes whole lines too, written
// under the same lock. Once per process, before the threads start.
void installLineStreams();

// Hands over the calling thread's unfinished lines on the three streams as
// they stand (what "flushing standard output" means here).
void flushLineStreams();

// Opens path for writing (created 0644, emptied) and puts it on descriptors
// 1 and 2, under the lock. False with errno when the open or dup2 failed
// (descriptors unchanged).
bool openDebugLog(const std::string& path);

// Puts /dev/null on descriptors 1 and 2; false with errno.
bool debugLogToDevNull();

// What a rotation of the debug log did.
struct DebugLogRotation {
    int rename_errno = 0; // 0 when the rename worked
    int open_errno = 0;   // 0 when the new file was opened and put on 1 and 2
    int chmod_errno = 0;  // 0 when its mode was set (or no file was opened)
};

// Under the lock: renames path to path + ".old", opens a new path and puts
// it on 1 and 2, and sets its mode to 0644. Every step is tried whatever
// the one before did.
DebugLogRotation rotateDebugLog(const std::string& path);

// Local time as the debug log shows it: "hh:mm:ss", "MM/DD/YY" (year
// modulo 100), and both as "MM/DD/YY hh:mm:ss" from one reading of the
// clock. Each returns its own text (no shared buffer).
std::string timeStamp();
std::string dateStamp();
std::string dateTimeStamp();

} // namespace quilld

#endif
