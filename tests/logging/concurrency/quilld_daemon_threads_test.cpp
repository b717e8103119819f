// The trace-logging daemon with everything happening at once: clients
// writing, one of them switching the trace file between two names, SIGUSR1
// every few milliseconds (the debug level cycling through its dumps), the
// configuration rewritten, the debug log rotating. Every record ends up as
// one whole line in one of the two files, the debug log has no cut line,
// and SIGTERM still ends the daemon (no deadlock). Under TSan a race ends
// the daemon with the sanitizer's status.

#include "HostNs.h"
#include "QuilldChild.h"
#include "RecordClient.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

using qorntest::connectFrom;
using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::sendRecord;
using qorntest::traceRecordBytes;

namespace {

const int CLIENTS = 4;
const int PER_CLIENT = 150;

// A record line as the writer makes it, for a record of traceRecordBytes
// without data: it starts with the two time stamps and ends with the
// quoted message, the data type and "0 (NULL) ". Returns the message, or
// "" when the line is not whole.
std::string recordMessage(const std::string& line)
{
    size_t i = 0;
    for (int stamp = 0; stamp < 2; ++stamp) {
        const size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        if (i == start || i >= line.size() || line[i] != '.')
            return "";
        ++i;
        const size_t frac = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        if (i == frac || i >= line.size() || line[i] != ' ')
            return "";
        ++i;
    }
    const std::string tail = "\" unknown_format 0 (NULL) ";
    if (line.size() < tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    const size_t open = line.rfind(" \"", line.size() - tail.size());
    if (open == std::string::npos)
        return "";
    return line.substr(open + 2, line.size() - tail.size() - open - 2);
}

// The messages of every record line of the three trace files; a line that
// is not whole adds "".
std::multiset<std::string> writtenMessages(const QuilldChild& d)
{
    std::multiset<std::string> seen;
    for (const char* name : {"QornEventLog.txt", "A.txt", "B.txt"})
        for (const std::string& line : qorntest::fileLines(d.tracePath(name))) {
            if (line.empty() || line == " " || line[0] == '#')
                continue;
            seen.insert(recordMessage(line));
        }
    return seen;
}

} // namespace

TEST(QuilldDaemonThreads, EverythingAtOnceLeavesWholeLinesAndNoDeadlock)
{
    runInNetnsResolving(
        [] {
            ScratchRoot root;
            ASSERT_EQ(setenv("QUILLD_SET_DEBUG_FZ", "200000", 1), 0);
            QuilldChild d(root);
            ASSERT_TRUE(d.startListening({}, 600)) << d.debugLog();
            unsetenv("QUILLD_SET_DEBUG_FZ");

            std::atomic<bool> done{false};
            std::vector<std::thread> threads;
            for (int c = 0; c < CLIENTS; ++c)
                threads.emplace_back([c] {
                    const int fd = connectFrom(nullptr);
                    ASSERT_GE(fd, 0);
                    const char* files[] = {"/var/ufra/log/A.txt", "/var/ufra/log/B.txt"};
                    for (int i = 0; i < PER_CLIENT; ++i) {
                        if (c == 0 && i % 5 == 0) {
                            ASSERT_TRUE(sendRecord(fd, qorntest::setFilenameBytes(files[(i / 5) % 2])));
                        }
                        ASSERT_TRUE(sendRecord(
                            fd, traceRecordBytes("x", WARNING,
                                                 "c" + std::to_string(c) + " r" + std::to_string(i))));
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    close(fd);
                });
            std::thread signaller([&] {
                while (!done.load()) {
                    d.proc().signal(SIGUSR1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
            });
            std::thread configurer([&] {
                const std::string path = root.at("/opt/ufra/data/quilld.config");
                const char* texts[] = {"detail_level=COMMENTS\nappl_name=x\n",
                                       "detail_level=TRACE_NOTIFY\nbyte_limit=6000000\n",
                                       "appl_name=other\ndetail_level=WARNING\n"};
                for (time_t t = 1600000000; !done.load(); ++t) {
                    const std::string tmp = path + ".tmp";
                    qorntest::writeFile(tmp, texts[t % 3]);
                    const timespec times[2] = {{t, 0}, {t, 0}};
                    utimensat(AT_FDCWD, tmp.c_str(), times, 0);
                    std::rename(tmp.c_str(), path.c_str());
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            for (int c = 0; c < CLIENTS; ++c)
                threads[c].join();
            const size_t total = CLIENTS * PER_CLIENT;
            int status = 0;
            bool ended = false;
            const bool all_written = qorntest::waitUntil(
                [&] {
                    ended = d.proc().wait(status, 0);
                    return ended || writtenMessages(d).size() >= total;
                },
                60000);
            done = true;
            signaller.join();
            configurer.join();
            // A sanitizer's report goes to standard error: the debug log.
            if (ended) {
                const std::string log = d.debugLog();
                FAIL() << "the daemon ended: " << qorntest::describeStatus(status) << "\n"
                       << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
            }
            ASSERT_TRUE(all_written) << writtenMessages(d).size() << " of " << total;

            d.proc().signal(SIGTERM);
            ASSERT_TRUE(d.proc().wait(status, 30000)) << "no end after SIGTERM";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
                << qorntest::describeStatus(status);

            // Every record once, as a whole line, in one of the files.
            const std::multiset<std::string> seen = writtenMessages(d);
            EXPECT_EQ(seen.count(""), 0u) << "lines that are not whole";
            EXPECT_EQ(seen.size(), total);
            for (int c = 0; c < CLIENTS; ++c)
                for (int i = 0; i < PER_CLIENT; ++i) {
                    const std::string msg = "c" + std::to_string(c) + " r" + std::to_string(i);
                    EXPECT_EQ(seen.count(msg), 1u) << msg;
                }

            // The debug log moved while all this went on, and the signals
            // were carried out.
            EXPECT_TRUE(qorntest::fileExists(d.debugLogPath() + ".old"));
            EXPECT_GE(qorntest::countOccurrences(
                          qorntest::readFile(d.debugLogPath() + ".old") + d.debugLog(),
                          "in handler_dump_state_routine: signal=10\n"),
                      20u);

            // No line of the debug log is cut or mixed with another.
            for (const std::string& path : {d.debugLogPath() + ".old", d.debugLogPath()})
                for (const std::string& l : qorntest::fileLines(path)) {
                    if (l.find("cmd is ") != std::string::npos) {
                        EXPECT_TRUE(qorntest::stampedLine(l, " cmd is TRACE_RECORD") ||
                                    qorntest::stampedLine(l, " cmd is SET_FILENAME"))
                            << l;
                    }
                    EXPECT_EQ(l.find("ThreadSanitizer"), std::string::npos) << l;
                }
        },
        180);
}
