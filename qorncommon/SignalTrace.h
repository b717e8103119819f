#ifndef SIGNAL_TRACE_H
#define SIGNAL_TRACE_H

// Trace lines written from inside a signal handler. The handler may interrupt
// its process anywhere, also while a trace writer holds its lock or the C
// library's allocator or stdio are busy, so it touches none of them: a line
// is formatted by hand into a stack buffer and handed to write(2), and the
// time comes from clock_gettime plus the offset of local time recorded
// beforehand. Everything here after qorndPrepareSignalTrace is
// async-signal-safe.

#include <cstddef>
#include <string>

// Records, outside any signal, what the handler needs: the trace file's path
// and the offset of local time from the system clock. Call it again to
// change the path.
void qorndPrepareSignalTrace(const std::string& trace_file_path);

// The prepared path ("" before the first preparation).
const char* signalTracePath();

// A descriptor open for writing on the current file at the prepared path
// (found by the file's identity, so lines share a trace writer's file
// position), or -1 when none is open.
int traceWriterFd();

// The trace writer's descriptor, else one opened for appending (own is then
// true and the caller closes it); -1 when neither can be had.
int signalTraceFd(bool& own);

// True when the file on fd is empty or its last byte is a line end, so that
// a line written now starts a line of its own.
bool atLineStart(int fd);

// One whole line of fixed text, from a signal handler: to the trace writer's
// descriptor (or one opened for appending, closed again), after a line end
// when the file does not end with one.
void writeSignalTraceLine(const char* appl, const char* method, const char* file, int line,
                          const char* revision, const char* text);

// The last path component of a compile-time file name.
const char* signalBaseName(const char* path);

// One trace line built without the C library's formatting. Overlong lines
// are cut; the newline always fits.
class SignalLine {
public:
    void text(const char* s);
    void ch(char c);
    void dec(long long v);
    void udec(unsigned long long u, int min_digits);
    void hex(unsigned long long u);
    // The prefix of every trace line: local time of day with microseconds,
    // application name, method, file and line, revision.
    void prefix(const char* appl, const char* method, const char* file, int line,
                const char* revision);
    // Writes the line and its newline to fd, and starts a new line.
    void writeTo(int fd);

private:
    char buf[512];
    size_t n = 0;
};

#endif
