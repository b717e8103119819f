#ifndef QORN_TEST_TRACE_MGR_TEST_ACCESS_H
#define QORN_TEST_TRACE_MGR_TEST_ACCESS_H

// Test access to the trace-file writer of the test's own process. Header
// only: only the trace-logging daemon's tests (which link its library)
// include it. The writer is one object per process: destroy it between
// cases (reset), after the case's ScratchRoot and clock are in place.

#include "TraceMgr.h"

#include <ios>
#include <string>

struct TraceMgrTestAccess {
    static void reset() { TraceMgr::destroyInstance(); }
    static void setStreamState(TraceMgr& m, std::ios::iostate s) { m.outfile.setstate(s); }
    static std::ios::iostate streamState(TraceMgr& m) { return m.outfile.rdstate(); }
    static std::string traceFile(TraceMgr& m) { return m.traceFile; }
    static bool fileOpen(TraceMgr& m) { return m.fileOpen(); }
};

#endif
