/*
 * Writes trace records to a text file as they arrive, and opens, rotates and reopens that file. A
 * record goes through writeTrace, which switches files if asked, formats the line and flushes it;
 * checkLog compares the path with the open descriptor and moves a full file aside. Both reach the
 * file through attachFile, which puts a new buffer under the one output stream. The private
 * helpers rely on their caller holding iomutex, except during construction. Stream errors are
 * cleared after a write, so one failure does not block the next record.
 */
#include "TraceMgr.h"

#include "Clock.h"
#include "Scribo.h"
#include "TraceFileName.h"
#include "TraceLine.h"
#include "UfraPath.h"

#include <ext/stdio_filebuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

namespace {

// Guards the stream and the file names. Never taken with another lock.
std::mutex iomutex;

// Serialises making and deleting the object; instance() reads the pointer below without it once
// the object exists.
std::mutex instance_mutex;
std::atomic<TraceMgr*> my_tracemgr{nullptr};

const char* const HEADER_COLUMNS =
    "# invocation_time(sec.usec) | log_time(sec.usec) | detail_level | board_mtms | "
    "network (part of Location_ID) | type (part of Location_ID) | "
    "frame (part of Location_ID) | slot (part of Location_ID) | "
    "chip (part of Location_ID) | host_name | port | appl_name | file_name | file_version | "
    "line | switch_tod | bpa_time | formatted_message | data_type | data_len | data";

std::ostream& errnoText(std::ostream& os, int err)
{
    return os << err << " - " << std::strerror(err);
}

// The mode is set on the open descriptor: the name may have changed since.
bool setTraceMode(int fd, const std::string& name)
{
    if (fchmod(fd, 0644) == 0)
        return true;
    // Saved before the stream output below, which may change errno.
    const int err = errno;
    errnoText(std::cerr << "chmod(" << name << ") failed, errno: ", err) << std::endl;
    return false;
}

// An inode number is unique only within its device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// The object is never deleted, so it stays usable while the process shuts down. The static local
// makes the first call thread-safe.
Scribo* Scribo::instance()
{
    static Scribo* const my_scribo = new Scribo;
    return my_scribo;
}

// The acquire load pairs with the release store below: a thread that sees the pointer also sees
// the finished object.
TraceMgr* TraceMgr::instance()
{
    TraceMgr* p = my_tracemgr.load(std::memory_order_acquire);
    if (p != nullptr)
        return p;
    std::lock_guard<std::mutex> g(instance_mutex);
    // Another thread may have made the object while this one waited for the mutex. The mutex
    // already orders the memory, so a relaxed load is enough.
    p = my_tracemgr.load(std::memory_order_relaxed);
    if (p == nullptr) {
        p = new TraceMgr;
        my_tracemgr.store(p, std::memory_order_release);
    }
    return p;
}

// The pointer is emptied before the object is deleted, and a second call deletes null, which does
// nothing. Pointers handed out earlier by instance() dangle afterwards, so the threads using them
// must be finished.
void TraceMgr::destroyInstance()
{
    std::lock_guard<std::mutex> g(instance_mutex);
    delete my_tracemgr.exchange(nullptr, std::memory_order_acq_rel);
}

TraceMgr::TraceMgr()
{
    const std::string given = Scribo::instance()->getTraceFileName();
    // Must be set before the name check below, which compares against it.
    logDir = ufraPath(TRACE_LOG_DIR);
    traceFile = ufraPath(given.empty() ? DEFAULT_TRACE_FILE : given);
    if (!traceFileNameAllowed(traceFile, logDir)) {
        std::cerr << "ERROR. trace file name refused: " << traceFile << std::endl;
        traceFile = ufraPath(DEFAULT_TRACE_FILE);
    }
    // Follows traceFile at each change, because checkLog renames from one to the other.
    oldTraceFile = traceFile + ".old";
    openTraceFile();
}

TraceMgr::~TraceMgr()
{
    if (TraceMgrDebug)
        std::cout << "inside trace manager destructor" << std::endl;
    std::lock_guard<std::mutex> lock(iomutex);
    closeFile();
}

// A stream buffer that writes to a descriptor the writer opened itself, so
// the file's mode and checks stay in its own hands.
struct TraceMgr::FileBuffer : __gnu_cxx::stdio_filebuf<char> {
    using __gnu_cxx::stdio_filebuf<char>::stdio_filebuf;
};

// A closed buffer stays in filebuf until the next attachFile, so a non-null pointer alone does not
// mean an open file.
bool TraceMgr::fileOpen() const { return filebuf && filebuf->is_open(); }

bool TraceMgr::closeFile()
{
    // close() writes out what is still buffered first, so a failed last write also ends up here.
    if (!fileOpen() || filebuf->close() == nullptr) {
        outfile.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

bool TraceMgr::attachFile()
{
    // Noted before the open, so a failed attempt also starts the waiting time of retryOpenIfDue.
    lastOpenAttempt = ufra::timeOfDay();
    openAttempted = true;
    const int fd = openTraceFileFd(traceFile);
    if (fd < 0)
        return false;
    // From here the buffer owns the descriptor and closes it when it is closed or destroyed. The
    // close below is for the case where the buffer did not take it.
    auto fb = std::make_unique<FileBuffer>(fd, std::ios::out | std::ios::app);
    if (!fb->is_open()) {
        // The library may fail without setting errno; callers print the number, so it must not be
        // 0.
        const int err = errno != 0 ? errno : ENOMEM;
        close(fd);
        errno = err;
        return false;
    }
    // The stream must point to the new buffer before the move destroys the old one, or it would be
    // left with a dangling pointer. Setting the buffer also clears the stream's state.
    outfile.rdbuf(fb.get());
    filebuf = std::move(fb);
    return true;
}

void TraceMgr::fileOpened()
{
    // Called after each successful open; the losses are reported once, then the count starts again
    // from 0.
    if (lostRecords == 0)
        return;
    std::cerr << "ERROR. " << lostRecords << " trace records lost while " << lostFile
              << " could not be opened" << std::endl;
    lostRecords = 0;
    lostFile.clear();
}

void TraceMgr::retryOpenIfDue()
{
    if (openAttempted) {
        const timeval now = ufra::timeOfDay();
        // The microsecond difference may be negative: from 100.900000 to 101.100000 is 1000000 -
        // 800000 = 200000 us, well under the 60 s interval, so no attempt is made.
        const long long elapsed_us =
            (static_cast<long long>(now.tv_sec) - lastOpenAttempt.tv_sec) * 1000000LL +
            (now.tv_usec - lastOpenAttempt.tv_usec);
        // A clock set back counts as due, so a step back cannot stop the retries.
        if (elapsed_us >= 0 && elapsed_us < REOPEN_INTERVAL_S * 1000000LL)
            return;
    }
    openTraceFile();
}

void TraceMgr::openTraceFile()
{
    const bool debug = TraceMgrDebug;
    if (debug)
        std::cout << "inside openTraceFile - count = " << count << std::endl;
    // Skipped at the very first open, when there is nothing to close. A failed close is not
    // reported here; the state it leaves is cleared below.
    if (count != 0 || fileOpen())
        closeFile();
    if (debug)
        std::cout << " *** before opening file: " << traceFile << " *** " << std::endl;

    // Cleared first and saved right after, so the number reported below belongs to this attempt
    // and not to the debug output in between.
    errno = 0;
    const bool opened = attachFile();
    const int open_errno = errno;
    if (!opened)
        outfile.setstate(std::ios::failbit);

    if (debug) {
        if (outfile.rdstate() & std::ios::failbit)
            std::cout << "openTraceFile: fail bit is on." << std::endl;
        if (outfile.rdstate() & std::ios::badbit)
            std::cout << "openTraceFile: bad bit is on." << std::endl;
        if (outfile.rdstate() & std::ios::eofbit)
            std::cout << "openTraceFile: eof bit is on." << std::endl;
    }
    // With no buffer attached yet, clear() leaves the bad bit on, so flushTrace and checkLog still
    // answer -1.
    outfile.clear();

    // The 0644 given to open is cut by the umask and does not affect an existing file, so the mode
    // is set here as well. A failure is reported but does not stop the trace.
    if (opened)
        setTraceMode(filebuf->fd(), traceFile);

    // The pause follows a failed open as well as a good one. When writeTrace or checkLog calls,
    // iomutex is held throughout, so the other thread waits too.
    ufra::sleepSeconds(1);

    if (!opened) {
        errnoText(std::cerr << "Error opening log file " << traceFile << ", errno ", open_errno)
            << std::endl;
        std::cerr << "caught exception opening trace file" << std::endl;
        return;
    }

    // The file is opened for appending, so one that already has content gets a further header in
    // its middle.
    printHeader();
    if (debug && count == 0)
        std::cout << "  count == 0 here ";
    // Counts successful opens made here; the rotation in checkLog does not raise it.
    ++count;
    fileOpened();
}

void TraceMgr::printHeader()
{
    outfile << "#__TRACELOG__\n" << HEADER_COLUMNS << "\n\n";
    outfile.flush();
    outfile.clear();
}

void TraceMgr::writeTrace(std::string fileName, trace_rec_t record)
{
    std::lock_guard<std::mutex> lock(iomutex);
    const bool debug = TraceMgrDebug;
    if (debug)
        std::cout << "Start writeTrace. filename" << fileName << std::endl;

    // An empty name or the current one skips the switch. After a refusal traceFile is unchanged
    // and the record goes on to the current file.
    if (!fileName.empty() && fileName != traceFile) {
        if (!traceFileNameAllowed(fileName, logDir)) {
            std::cerr << "ERROR. trace file name refused: " << fileName << std::endl;
        } else {
            // The new name stays even when the open fails: later retries go to it, and the old
            // file is already closed.
            traceFile = fileName;
            oldTraceFile = fileName + ".old";
            std::cout << "before calling openTraceFile " << std::endl;
            openTraceFile();
        }
    }

    if (!fileOpen()) {
        // If the switch above has just failed, its attempt is too recent to be due, so the same
        // record does not try twice.
        retryOpenIfDue();
        if (!fileOpen()) {
            // Only the name at the first loss is kept; losses under a later name add to the same
            // count.
            if (lostRecords++ == 0)
                lostFile = traceFile;
            return;
        }
    }

    const timeval log_time = ufra::timeOfDay();
    const trace_record& t = record.tracerec;
    const std::string detail = detailLevelName(t.detail_level);
    if (debug)
        std::cout << "TraceMgr - detail: " << detail << std::endl;

    char buf[TRACE_LINE_BUF];
    formatTraceFixed(traceFixedFields(t, log_time), buf);

    outfile.clear();
    outfile << buf << traceLineTail(t, record.trace_type);
    // Flushed for each record, so a reader sees it at once and the size checkLog gets from stat is
    // up to date.
    outfile.flush();
    outfile.clear();

    if (debug)
        debugDump(buf, record, log_time, detail);
}

// Shows the fixed part as written and then the record's fields one by one. Runs under writeTrace's
// lock, so traceFile cannot change meanwhile.
void TraceMgr::debugDump(const char (&buf)[TRACE_LINE_BUF], const trace_rec_t& r,
                         timeval log_time, const std::string& detail) const
{
    const trace_record& t = r.tracerec;
    const TraceLocation loc = splitLocationId(t.location_id);
    std::ostream& o = std::cout;
    o << " \n *** writing to trace file : " << traceFile << " *** \n";
    o << " *** printing out str now *** ";
    o.write(buf, TRACE_LINE_BUF);
    o << " *** end of print str now *** \n";
    o << "**** in writeTrace **** " << '\n';
    o << "buf.tracerec.appl_ts.tv_sec  = " << static_cast<int32_t>(t.appl_ts_sec) << '\n';
    o << "buf.tracerec.appl_ts.tv_usec = " << static_cast<int32_t>(t.appl_ts_usec) << '\n';
    o << "log_time.tv_sec              = " << log_time.tv_sec << '\n';
    o << "log_time.tv_usec             = " << log_time.tv_usec << '\n';
    o << "detail.c_str()               = " << detail << '\n';
    o << "buf.tracerec.entity_id       = " << traceText(t.entity_id) << '\n';
    o << "tmp_loc.network              = " << loc.network << '\n';
    o << "tmp_loc.type                 = " << loc.type << '\n';
    o << "tmp_loc.frame                = " << loc.frame << '\n';
    o << "tmp_loc.uid                  = " << loc.slot << '\n';
    o << "tmp_loc.chip                 = " << loc.chip << '\n';
    o << "buf.tracerec.hostname        = " << traceText(t.hostname) << '\n';
    o << "buf.tracerec.port_number     = " << static_cast<int>(t.port_number) << '\n';
    o << "buf.tracerec.appl_name       = " << traceText(t.appl_name) << '\n';
    o << "buf.tracerec.file_name       = " << traceText(t.file_name) << '\n';
    o << "buf.tracerec.file_version    = " << traceText(t.file_version) << '\n';
    o << "buf.tracerec.line_number     = " << static_cast<int32_t>(t.line_number) << '\n';
    o << "buf.tracerec.TOD             = " << t.TOD << '\n';
    o << "buf.tracerec.BPA_ts          = " << t.BPA_ts << '\n';
    o << "buf.tracerec.trace_msg       = " << traceText(t.trace_msg) << '\n';
    o << "trace_type                   = " << traceDataType(r.trace_type) << '\n';
    o << "buf.tracerec.data_len        = " << t.data_len << std::endl;
}

int TraceMgr::flushTrace()
{
    std::lock_guard<std::mutex> lock(iomutex);
    if (!outfile.good())
        return -1;
    outfile.flush();
    return 0;
}

// Runs in order: stream state, file present, same file as the open one, size. Only a file that
// passes the first three is measured against the limit and rotated.
int TraceMgr::checkLog()
{
    std::lock_guard<std::mutex> lock(iomutex);
    if (!outfile.good()) {
        std::cerr << "CheckLog: trace file is not good for i/o" << std::endl;
        if (outfile.rdstate() & std::ios::failbit)
            std::cerr << "CheckLog: fail bit is on." << std::endl;
        if (outfile.rdstate() & std::ios::badbit)
            std::cerr << "CheckLog: bad bit is on." << std::endl;
        // Cleared after the report, so that the next call can get past this test once a buffer is
        // attached.
        outfile.clear();
        return -1;
    }
    const bool debug = TraceMgrDebug;
    if (debug)
        std::cout << "** inside checkLog - trace file = " << traceFile << std::endl;

    struct stat st {};
    if (stat(traceFile.c_str(), &st) != 0) {
        const int err = errno;
        if (err != ENOENT) {
            errnoText(std::cerr << "stat(" << traceFile << ") failed, errno: ", err) << std::endl;
            return -1;
        }
        // Removed under us: the stream would go on writing into the
        // removed file, so start the file again instead.
        openTraceFile();
        return 0;
    }
    // Read once, so the debug line and the comparison use the same value even if setByteLimit runs
    // meanwhile.
    const int limit = byte_limit;
    if (debug)
        std::cout << "\n buf.st_size = " << st.st_size << " byte_limit = " << limit << std::endl;

    struct stat open_st {};
    if (!fileOpen() || fstat(filebuf->fd(), &open_st) != 0 || !sameFile(st, open_st)) {
        // Replaced under us, or not open at all.
        openTraceFile();
        return 0;
    }
    // With the default limit, 5999999 bytes stay in place and 6000000 are moved.
    if (st.st_size < static_cast<off_t>(limit))
        return 0;

    // A failed step below sets rc but does not end the rotation, so an open is still attempted and
    // tracing can go on.
    int rc = 0;
    if (!closeFile()) {
        const int err = errno;
        errnoText(std::cerr << "fclose(" << traceFile << ") failed, errno: ", err) << std::endl;
        outfile.clear();
        rc = -1;
    }
    // rename replaces an earlier ".old" file, so one older file is kept. If it fails, the open
    // below takes up the same full file again and the next call retries the move.
    if (std::rename(traceFile.c_str(), oldTraceFile.c_str()) != 0) {
        const int err = errno;
        errnoText(std::cerr << "rename(" << traceFile << ") to .old failed, errno: ", err)
            << std::endl;
        rc = -1;
    }
    // Uses attachFile directly and not openTraceFile, which avoids the one-second pause and lets a
    // failure be returned.
    errno = 0;
    const bool opened = attachFile();
    const int open_errno = errno;
    outfile.clear();
    if (!opened) {
        errnoText(std::cerr << "Error opening " << traceFile << ", errno: ", open_errno)
            << std::endl;
        rc = -1;
    }
    std::cout << "In checkLog, before printHeader" << std::endl;
    printHeader();
    if (opened) {
        if (!setTraceMode(filebuf->fd(), traceFile))
            rc = -1;
        fileOpened();
    }
    return rc;
}

void TraceMgr::setByteLimit(int limit)
{
    // The limit is stored before the flag, so a thread that sees the flag set also reads a
    // configured limit.
    byte_limit = limit;
    byteLimitSet = true;
}

int TraceMgr::getByteLimit() const { return byte_limit; }

bool TraceMgr::isByteLimitSet() const { return byteLimitSet; }

void TraceMgr::setTraceDebug(bool toggle) { TraceMgrDebug = toggle; }

// Reads "key=value" lines to the end of the file; the last line with a recognised value decides,
// so "Yes" followed later by "No" gives 0. A missing file counts as 0.
int TraceMgr::checkVerifyMode()
{
    const bool debug = TraceMgrDebug;
    std::FILE* f = std::fopen(ufraPath(VERIFY_CONFIG).c_str(), "re");
    if (f == nullptr) {
        if (debug)
            std::cout << "Could not open elaMasterConfig file" << std::endl;
        return 0;
    }
    int result = 0;
    char line[500];
    // fgets takes at most 499 characters, so a longer line arrives in pieces, each parsed as a
    // line.
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char* eq = std::strchr(line, '=');
        if (eq == nullptr) {
            // A key without a value changes nothing.
            if (debug && std::strncmp(line, "VerifyMode", 10) != 0)
                std::cout << "Did not compare to VerifyMode." << std::endl
                          << "str = " << line << std::endl;
            continue;
        }
        *eq = '\0';
        const char* key = line;
        char* value = eq + 1;
        value[std::strcspn(value, "\n")] = '\0';
        // Ten characters are compared, so a key that merely begins with "VerifyMode" matches,
        // while one with a blank in front does not. The values below are matched by their
        // beginning too.
        if (std::strncmp(key, "VerifyMode", 10) != 0) {
            if (debug)
                std::cout << "Did not compare to VerifyMode." << std::endl
                          << "str = " << key << std::endl;
            continue;
        }
        if (*value == '\0')
            continue;
        if (std::strncmp(value, "Yes", 3) == 0) {
            result = 1;
            if (debug)
                std::cout << " VerifyMode = Yes " << std::endl;
        } else if (std::strncmp(value, "No", 2) == 0) {
            result = 0;
            if (debug)
                std::cout << " VerifyMode = No " << std::endl;
        } else if (debug) {
            std::cout << "did not compare to Yes or No " << std::endl
                      << "tmp = " << value << std::endl;
        }
    }
    if (std::fclose(f) == 0) {
        if (debug)
            std::cout << "checkVerifyMode - fclose() successful " << std::endl;
    } else if (debug) {
        const int err = errno;
        std::cout << "checkVerifyMode - fclose() ERROR. errno: " << err << " "
                  << std::strerror(err) << std::endl;
    }
    return result;
}

void* watch_for_timeout(void*)
{
    std::cout << "starting watch_for_timeout thread" << std::endl;
    for (;;)
        ufra::sleepSeconds(30);
}
