// The trace-logging daemon as a process (quilldMain in a forked child under
// the scaled clock, beside the simulated hardware server): its start-up
// lines, the trace filter and the configuration file, the dispatch of
// records by command, the debug log (rotation, debug levels, the writer's
// own lines) and its standard descriptors.

#include "HostNs.h"
#include "Proc.h"
#include "QuilldChild.h"
#include "RecordClient.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using qorntest::closedByPeerWithin;
using qorntest::connectFrom;
using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::sendRecord;
using qorntest::traceRecordBytes;

namespace {

// Configuration tests run their passes faster: a period is 0.1 s.
const double FAST_CLOCK = 600;

// One connection per call: the records of one client are written in order.
bool sendOne(const trace_rec_bytes_t& r)
{
    const int fd = connectFrom(nullptr);
    if (fd < 0)
        return false;
    const bool ok = sendRecord(fd, r);
    close(fd);
    return ok;
}

// Writes the configuration file in one step (a pass never reads half of
// it) with the modification time mtime.
void writeConfig(const ScratchRoot& root, const std::string& text, time_t mtime)
{
    const std::string path = root.at("/opt/ufra/data/quilld.config");
    const std::string tmp = path + ".tmp";
    ASSERT_TRUE(qorntest::writeFile(tmp, text));
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
}

bool diedBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// Sends the records of a case, then a marker that every filter lets
// through; once the marker is written, the records before it are written
// or filtered out.
struct Sent {
    const char* appl;
    uint32_t level;
    bool written;
};

void expectFiltered(QuilldChild& d, const std::string& step, const std::vector<Sent>& records)
{
    static int serial = 0;
    std::vector<std::string> msgs;
    for (const Sent& s : records) {
        msgs.push_back(step + "-" + std::to_string(++serial));
        ASSERT_TRUE(sendOne(traceRecordBytes(s.appl, s.level, msgs.back())));
    }
    const std::string marker = step + "-marker-" + std::to_string(++serial);
    ASSERT_TRUE(sendOne(traceRecordBytes("marker", HARDWARE_ERR, marker)));
    ASSERT_TRUE(d.waitTraceMsg(marker)) << step;
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(d.hasTraceMsg(msgs[i]), records[i].written)
            << step << ": " << records[i].appl << " level " << records[i].level;
}

} // namespace

TEST(QuilldDaemon, StartsListensWritesRecordsAndEndsBySigint)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening()) << d.debugLog();

        const std::vector<std::string> lines = d.debugLines();
        ASSERT_FALSE(lines.empty());
        // The first line: date, time, " no error with freopen () ".
        EXPECT_TRUE(qorntest::stampedLine(lines[0], " no error with freopen () ")) << lines[0];
        const std::vector<std::string> order = {
            "no error with chmod()",
            "Quilld::startAllThreads() - creating all threads",
            "Quilld::startAllThreads - create trace writer thr",
            "Quilld::startAllThreads : created config check thread ",
            "Quilld::startAllThreads - create remote receiver thread ",
            "Quilld::ConnectToHardwareServer() - inside  - sk_to_poldsvr -1",
            "Successful connecting pold_svr, sk_to_poldsvr: ",
            "listening on port 9318",
            "bind successful",
            "maxfd = "};
        size_t at = 0;
        for (const std::string& want : order) {
            while (at < lines.size() && lines[at].find(want) == std::string::npos)
                ++at;
            EXPECT_LT(at, lines.size()) << "missing or out of order: " << want << "\n" << d.debugLog();
        }
        // The hardware server saw the link's connection.
        EXPECT_TRUE(d.sim().waitLog("CONNECT ", 1, 5000));

        // Listening on every address with a backlog of 50.
        const std::string ss = qorntest::runCommand("ss -ltnH 'sport = :9318'");
        EXPECT_NE(ss.find("0.0.0.0:9318"), std::string::npos) << ss;
        EXPECT_NE(ss.find(" 50 "), std::string::npos) << ss;

        ASSERT_TRUE(sendOne(traceRecordBytes("qornd", WARNING, "first record")));
        ASSERT_TRUE(d.waitTraceMsg("first record")) << d.debugLog();
        EXPECT_EQ(qorntest::countStamped(d.debugLines(), " cmd is TRACE_RECORD"), 1u);
        // The trace file begins with its header; the client library's
        // default file got a header only.
        EXPECT_EQ(d.trace().compare(0, 14, "#__TRACELOG__\n"), 0);
        EXPECT_EQ(qorntest::countLines(d.tracePath("nmtrace.txt")), 3);
        // Files are not writable by others.
        struct stat st {};
        ASSERT_EQ(stat(d.tracePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        ASSERT_EQ(stat(d.debugLogPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);

        d.proc().signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(d.proc().wait(status, 10000));
        EXPECT_TRUE(diedBy(status, SIGINT)) << qorntest::describeStatus(status);
        const std::string log = d.debugLog();
        const size_t term = log.find(" handler_sigTerm: exitcode: 15\n");
        ASSERT_NE(term, std::string::npos) << log;
        EXPECT_NE(log.find("handler_sigTerm: flushing logs\n", term), std::string::npos);
        EXPECT_NE(log.find("handler_sigTerm: closing sockets to: 50\n", term), std::string::npos);
        EXPECT_EQ(log.find("handler_sigTerm: deleting TraceMgr"), std::string::npos);
    });
}

TEST(QuilldDaemon, FilterFollowsTheConfigurationFile)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening({}, FAST_CLOCK)) << d.debugLog();
        const time_t t1 = 1600000000;

        // No file: every record of level 1 or more, whatever its name.
        expectFiltered(d, "none", {{"x", TRACE_NOTIFY, true}, {"x", 0, false}, {"GORR", 0, true}});

        writeConfig(root, "detail_level=WARNING\nappl_name=qornd\n", t1);
        ASSERT_TRUE(d.waitPassesFromNow());
        expectFiltered(d, "warning",
                       {{"qornd", COMMENTS, true}, {"x", WARNING, true}, {"x", COMMENTS, false}});

        // A level word in lower case changes nothing.
        writeConfig(root, "detail_level=warning\n", t1 + 10);
        ASSERT_TRUE(d.waitPassesFromNow());
        expectFiltered(d, "lower", {{"x", COMMENTS, false}, {"qornd", COMMENTS, true}});

        // Rewritten with the same modification time: not read again.
        writeConfig(root, "detail_level=TRACE_NOTIFY\nappl_name=x\n", t1 + 10);
        ASSERT_TRUE(d.waitPassesFromNow());
        expectFiltered(d, "same-time", {{"x", COMMENTS, false}});

        // Deleted: "GORR" and level 1 at the next pass.
        ASSERT_EQ(std::remove(root.at("/opt/ufra/data/quilld.config").c_str()), 0);
        ASSERT_TRUE(d.waitPassesFromNow());
        expectFiltered(d, "deleted",
                       {{"x", TRACE_NOTIFY, true}, {"GORR", 0, true}, {"qornd", 0, false}});

        // Back with the time it had before it was deleted: read again, not
        // taken for the file already read.
        writeConfig(root, "detail_level=TRACE_NOTIFY\nappl_name=x\n", t1 + 10);
        ASSERT_TRUE(d.waitPassesFromNow());
        expectFiltered(d, "back", {{"x", 0, true}, {"GORR", 0, false}});

        // byte_limit=1000: the trace file, past 1000 bytes by now, moves to
        // ".old" at the next pass and starts again with its header.
        const std::string old = d.tracePath("QornEventLog.txt.old");
        ASSERT_FALSE(qorntest::fileExists(old));
        ASSERT_GT(qorntest::fileSize(d.tracePath()), 1000);
        writeConfig(root, "byte_limit=1000\n", t1 + 20);
        ASSERT_TRUE(qorntest::waitUntil([&] { return qorntest::fileExists(old); }, 20000));
        ASSERT_TRUE(d.waitPassesFromNow());
        const std::string fresh = d.trace();
        EXPECT_EQ(fresh.compare(0, 14, "#__TRACELOG__\n"), 0);
        EXPECT_LT(fresh.size(), 1000u);
        const std::string rotated = qorntest::readFile(old);
        EXPECT_NE(rotated.find("\"back-"), std::string::npos);

        // A limit that is no positive number is refused with an error line;
        // the limit of 1000 stays, so the small file is not rotated (which
        // would replace the ".old" file).
        int t = 30;
        for (const char* bad : {"0", "-5", "abc"}) {
            writeConfig(root, std::string("byte_limit=") + bad + "\n", t1 + t);
            t += 10;
            ASSERT_TRUE(d.waitDebug(std::string("ERROR. byte_limit \"") + bad +
                                    "\" is not a positive decimal number; the limit stays 1000"))
                << bad;
            ASSERT_TRUE(d.waitPassesFromNow());
            EXPECT_EQ(d.trace(), fresh) << bad;
            EXPECT_EQ(qorntest::readFile(old), rotated) << bad;
        }
    });
}

namespace {

long rssKb(pid_t pid)
{
    const std::string status = qorntest::readProcFile("/proc/" + std::to_string(pid) + "/status");
    long long kb = -1;
    qorntest::intAfter(status, "VmRSS:", kb);
    return static_cast<long>(kb);
}

// The sum of N over the debug log's lines "ERROR. N send records dropped: ...".
long long sendDropped(const QuilldChild& d)
{
    long long sum = 0;
    for (const std::string& line : d.debugLines()) {
        long long n = 0;
        if (line.find(" send records dropped: no sender running") != std::string::npos &&
            qorntest::intAfter(line, "ERROR. ", n))
            sum += n;
    }
    return sum;
}

} // namespace

TEST(QuilldDaemon, DispatchByCommand)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening()) << d.debugLog();

        // In one write: a record, SET_FILENAME, a record. The file name
        // changes for the records after it only.
        std::string batch;
        for (const trace_rec_bytes_t& r :
             {traceRecordBytes("x", WARNING, "before switch"),
              qorntest::setFilenameBytes("/var/ufra/log/Other.txt"),
              traceRecordBytes("x", WARNING, "after switch")})
            batch.append(reinterpret_cast<const char*>(r.data()), r.size());
        const int fd = connectFrom(nullptr);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(qorntest::sendBytes(fd, batch.data(), batch.size()));
        ASSERT_TRUE(d.waitTraceMsg("after switch", "Other.txt")) << d.debugLog();
        EXPECT_TRUE(d.hasTraceMsg("before switch"));
        EXPECT_FALSE(d.hasTraceMsg("after switch"));
        EXPECT_FALSE(d.hasTraceMsg("before switch", "Other.txt"));
        EXPECT_EQ(d.trace("Other.txt").compare(0, 14, "#__TRACELOG__\n"), 0);

        // Refused names keep the current file and say so.
        ASSERT_EQ(symlink(root.at("/etc-target").c_str(), d.tracePath("link.txt").c_str()), 0);
        const char* refused[] = {"/etc/quilld-x", "/var/ufra/log/../quilld-x", "Relative.txt",
                                 "/var/ufra/log/link.txt", "/var/ufra/log/"};
        int n = 0;
        for (const char* name : refused) {
            const std::string msg = "kept " + std::to_string(++n);
            ASSERT_TRUE(sendRecord(fd, qorntest::setFilenameBytes(name)));
            ASSERT_TRUE(sendRecord(fd, traceRecordBytes("x", WARNING, msg)));
            ASSERT_TRUE(d.waitTraceMsg(msg, "Other.txt")) << name << "\n" << d.debugLog();
            EXPECT_EQ(d.debugCount(std::string("ERROR. trace file name refused: ") + name + " ("), 1u)
                << name;
        }
        EXPECT_FALSE(qorntest::fileExists(root.at("/etc/quilld-x")));
        EXPECT_FALSE(qorntest::fileExists(root.at("/var/ufra/quilld-x")));
        EXPECT_FALSE(qorntest::fileExists(root.at("/etc-target")));

        // RECEIVE_ERRLOG from a client is a trace record like any other.
        ASSERT_TRUE(sendRecord(fd, traceRecordBytes("x", WARNING, "command 3", RECEIVE_ERRLOG)));
        ASSERT_TRUE(d.waitTraceMsg("command 3", "Other.txt"));
        const std::vector<std::string> lines = d.debugLines();
        EXPECT_EQ(qorntest::countStamped(lines, " cmd is SET_FILENAME"), 1u + 5u);
        EXPECT_EQ(qorntest::countStamped(lines, " cmd is TRACE_RECORD"), 2u + 5u);
        EXPECT_EQ(qorntest::countStamped(lines, " cmd is UNKNOWN"), 1u);

        // SEND_ERRLOG and SEND_FILE never reach the trace file, and with no
        // sender they are not kept: 20000 of them leave the resident size
        // flat. They carry what would pass the filter as a trace record.
        const long before = rssKb(d.proc().pid());
        ASSERT_GT(before, 0);
        const trace_rec_bytes_t errlog = traceRecordBytes("x", HARDWARE_ERR, "sent on", SEND_ERRLOG);
        const trace_rec_bytes_t file = traceRecordBytes("x", HARDWARE_ERR, "sent on", SEND_FILE);
        std::string many;
        for (int i = 0; i < 1000; ++i)
            for (const trace_rec_bytes_t* r : {&errlog, &file})
                many.append(reinterpret_cast<const char*>(r->data()), r->size());
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(qorntest::sendBytes(fd, many.data(), many.size()));
        ASSERT_TRUE(sendRecord(fd, traceRecordBytes("x", WARNING, "after the send records")));
        ASSERT_TRUE(d.waitTraceMsg("after the send records", "Other.txt", 60000));
        const long after = rssKb(d.proc().pid());
        // A queue of 20000 records would hold 55 MB, a bounded one 27 MB.
        EXPECT_LT(after - before, 8 * 1024) << before << " kB before, " << after << " kB after";
        EXPECT_TRUE(qorntest::waitUntil([&] { return sendDropped(d) == 20000; }, 20000))
            << sendDropped(d);
        EXPECT_FALSE(d.hasTraceMsg("sent on", "Other.txt"));
        EXPECT_FALSE(d.hasTraceMsg("sent on"));
        close(fd);
    });
}

TEST(QuilldDaemon, DebugLevelsAndTheWriterLinesInTheDebugLog)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        // The trace client's default file cannot be opened: the writer says
        // so on its standard error, which is the debug log too.
        ASSERT_EQ(mkdir(root.at("/var/ufra/log/nmtrace.txt").c_str(), 0755), 0);
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening()) << d.debugLog();
        EXPECT_EQ(d.debugCount("ERROR. trace file name refused: " + d.tracePath("nmtrace.txt")), 1u);
        EXPECT_EQ(d.debugCount("Error opening log file " + d.tracePath("nmtrace.txt") + ", errno "), 1u);
        EXPECT_EQ(d.debugCount("caught exception opening trace file\n"), 1u);

        struct Step {
            const char* level_line;
            const char* announced;
            const char* present; // a line of this level, after a record
        } steps[] = {
            {"handler_dump_state_routine: debug level 1\n",
             "test: debug level 1 GORR_SET_TRACE_DEBUG=(unset)\n", "reading mesg size: 2768 should be: 2768 sd: "},
            {"handler_dump_state_routine: debug level 2\n", "test: debug level 2 GORR_SET_TRACE_DEBUG=1\n",
             "$$$$$$$$$ TEMPTRACEFILENAME "},
            {"handler_dump_state_routine: debug OFF\n",
             "test: debug level 0 GORR_SET_TRACE_DEBUG=(unset)\n", nullptr},
        };
        int i = 0;
        for (const Step& s : steps) {
            d.proc().signal(SIGUSR1);
            ASSERT_TRUE(d.waitDebug(s.announced)) << s.level_line << d.debugLog();
            EXPECT_EQ(d.debugCount("in handler_dump_state_routine: signal=10\n"), static_cast<size_t>(++i));
            EXPECT_EQ(d.debugCount(s.level_line), 1u);
            const std::string msg = "at step " + std::to_string(i);
            ASSERT_TRUE(sendOne(traceRecordBytes("x", WARNING, msg)));
            ASSERT_TRUE(d.waitTraceMsg(msg));
            if (s.present != nullptr) {
                EXPECT_GE(d.debugCount(s.present), 1u) << s.present;
            }
        }
        // Level 1 shows the loop, level 2 the records and the writer's own
        // debug lines; off shows neither for the last record.
        EXPECT_GE(d.debugCount("select()ing on: "), 1u);
        EXPECT_GE(d.debugCount("detail_level     = 8\n"), 1u);
        EXPECT_GE(d.debugCount("Start writeTrace. filename"), 1u);
        const std::string log = d.debugLog();
        const size_t off = log.find("handler_dump_state_routine: debug OFF\n");
        ASSERT_NE(off, std::string::npos);
        EXPECT_EQ(log.find("select()ing on: ", off), std::string::npos);
        EXPECT_EQ(log.find("Start writeTrace. filename", off), std::string::npos);
    });
}

TEST(QuilldDaemon, DebugLogRotationKeepsEveryLineWhole)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        ASSERT_EQ(setenv("QUILLD_SET_DEBUG_FZ", "2000", 1), 0);
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening({}, FAST_CLOCK)) << d.debugLog();
        unsetenv("QUILLD_SET_DEBUG_FZ");
        const std::string old = d.debugLogPath() + ".old";

        // Fifty records take the log past 2000 bytes; the next pass moves
        // it. What the new file holds then is far under 2000 bytes, so it
        // stays until the test has looked.
        const int records = 50;
        std::string batch;
        for (int i = 0; i < records; ++i) {
            const trace_rec_bytes_t r = traceRecordBytes("x", WARNING, "rot " + std::to_string(i));
            batch.append(reinterpret_cast<const char*>(r.data()), r.size());
        }
        const int fd = connectFrom(nullptr);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(qorntest::sendBytes(fd, batch.data(), batch.size()));
        ASSERT_TRUE(d.waitTraceMsg("rot " + std::to_string(records - 1)));
        ASSERT_TRUE(qorntest::waitUntil(
            [&] { return qorntest::countOccurrences(qorntest::readFile(old), "cmd is TRACE_RECORD") > 0; }, 20000));

        std::vector<std::string> lines = qorntest::fileLines(old);
        for (const std::string& l : d.debugLines())
            lines.push_back(l);
        EXPECT_EQ(qorntest::countStamped(lines, " cmd is TRACE_RECORD"), static_cast<size_t>(records));

        // Lines of every thread go on in the new file: the main thread's,
        // the configuration thread's and the trace writer's (a file switch).
        const int passes = d.configPasses();
        ASSERT_TRUE(sendRecord(fd, qorntest::setFilenameBytes("/var/ufra/log/B.txt")));
        ASSERT_TRUE(sendRecord(fd, traceRecordBytes("x", WARNING, "in B")));
        ASSERT_TRUE(d.waitTraceMsg("in B", "B.txt"));
        ASSERT_TRUE(d.waitPassesFromNow(1));
        const std::string now = d.debugLog();
        EXPECT_NE(now.find(" cmd is SET_FILENAME\n"), std::string::npos) << now;
        EXPECT_NE(now.find("before calling openTraceFile \n"), std::string::npos) << now;
        EXPECT_NE(now.find("test: config pass " + std::to_string(passes + 1) + "\n"), std::string::npos)
            << now;

        // No line is cut or mixed with another.
        for (const std::string& path : {old, d.debugLogPath()}) {
            for (const std::string& l : qorntest::fileLines(path)) {
                if (l.find("cmd is ") != std::string::npos) {
                    EXPECT_TRUE(qorntest::stampedLine(l, " cmd is TRACE_RECORD") ||
                                qorntest::stampedLine(l, " cmd is SET_FILENAME"))
                        << l;
                }
                if (l.find("test: config pass ") != std::string::npos) {
                    EXPECT_EQ(l.rfind("test: config pass ", 0), 0u) << l;
                }
            }
        }
        close(fd);
    });
}

TEST(QuilldDaemon, ServesWithTheStandardDescriptorsClosedAtStart)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening([] {
            close(0);
            close(1);
            close(2);
        })) << d.debugLog();
        ASSERT_TRUE(sendOne(traceRecordBytes("x", WARNING, "served")));
        ASSERT_TRUE(d.waitTraceMsg("served")) << d.debugLog();
        EXPECT_EQ(qorntest::countStamped(d.debugLines(), " cmd is TRACE_RECORD"), 1u);
        const std::string fd = "/proc/" + std::to_string(d.proc().pid()) + "/fd/";
        char target[256] = {};
        ASSERT_GT(readlink((fd + "0").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/dev/null");
        for (const char* out : {"1", "2"}) {
            std::fill(std::begin(target), std::end(target), '\0');
            ASSERT_GT(readlink((fd + out).c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(target, d.debugLogPath());
        }
    });
}
