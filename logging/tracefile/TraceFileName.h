#ifndef QUILLD_TRACE_FILE_NAME_H
#define QUILLD_TRACE_FILE_NAME_H

// Which files the trace-logging daemon may write its trace to. The name of a
// trace file comes from any local client and from the hardware server
// (SET_FILENAME), and the daemon runs as root: a name is only taken when it
// names a plain file directly in the trace-log directory, and only with the
// name shape of the trace files ("QornEventLog.txt", "nmtrace.txt"): so the
// daemon's debug log, the console's event log, the saved ".old" files and
// whatever else lives in that directory are never written as a trace.

#include <string>

// The directory of every trace file (resolved through ufraPath).
constexpr const char* TRACE_LOG_DIR = "/var/ufra/log";

// True when base has the shape of a trace file's name: letters, digits,
// ".", "_" and "-", not beginning with ".", ending in ".txt".
bool traceFileBaseAllowed(const std::string& base);

// True when name, already resolved through ufraPath, lies directly in the
// trace-log directory, its last part has the shape of a trace file's name
// (traceFileBaseAllowed), and it is either missing or a regular file with
// one link. The SET_FILENAME dispatch and the trace-file writer both call
// this.
bool traceFileNameAllowed(const std::string& name);
// The same against a trace-log directory resolved beforehand, for threads
// that must not read the environment (another thread may change it).
bool traceFileNameAllowed(const std::string& name, const std::string& log_dir);

// Opens name for appending, creating it with mode 0644 when missing, without
// following a symbolic link and without blocking on a FIFO. The descriptor
// is returned only for a regular file with one link; otherwise -1 and errno
// (ELOOP for a link, EMLINK for a file with several links, EINVAL for
// anything else that is not a regular file).
int openTraceFileFd(const std::string& name);

#endif
