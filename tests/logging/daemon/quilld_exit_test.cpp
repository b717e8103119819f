// How the trace-logging daemon ends: SIGTERM (by SIGINT, every record read
// before it written), port 9318 taken for good, no hardware server, the
// hardware server closing the link, a worker thread that cannot start; and
// the shipped program, run as the main job runs it.

#include "HostNs.h"
#include "Netns.h"
#include "Proc.h"
#include "QuilldChild.h"
#include "RecordClient.h"
#include "Scribo.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using qorntest::connectFrom;
using qorntest::QUILLD_CLOCK;
using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::sendRecord;
using qorntest::traceRecordBytes;

namespace {

int creates = 0;

// Thread creations that fail: the first (the trace writer) or the third
// (the receiver, after the configuration watcher).
int failCreate(int which, pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg)
{
    if (++creates == which)
        return EPERM;
    return pthread_create(t, a, f, arg);
}
int failFirstCreate(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg)
{
    return failCreate(1, t, a, f, arg);
}
int failThirdCreate(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg)
{
    return failCreate(3, t, a, f, arg);
}

std::string describe(int status) { return qorntest::describeStatus(status); }

} // namespace

TEST(QuilldExit, CausesAndStatuses)
{
    struct Case {
        const char* cause;
        // Before the daemon starts (the simulator is running) and once it
        // runs; each returns false on a failure of the rig.
        std::function<bool(QuilldChild&)> before;
        void (*setup)();
        std::function<bool(QuilldChild&)> then;
        int status;             // exit status
        double min_seam_s;      // seam time the daemon must have spent first
        std::vector<std::string> lines;
        bool listens;
    };
    int held = -1;
    const Case cases[] = {
        {"port 9318 held the whole time",
         [&](QuilldChild&) { return (held = qorntest::listenTcp(TRACE_REC_PORT, true)) >= 0; },
         nullptr, nullptr, 253, 10 * 30.0,
         {"ERROR. Could not bind local address, errno 98 - Address already in use retried 1 times\n",
          "ERROR. Could not bind local address, errno 98 - Address already in use retried 11 times\n",
          "trace_exit: exitcode: -3\n", "stopAllThreads: Finsihed\n"},
         false},
        {"no hardware server",
         [](QuilldChild& d) { return d.sim().control("refuse on").compare(0, 2, "ok") == 0; }, nullptr,
         nullptr, 254, 10 * 5.0,
         {"ERROR. ConnectToHardwareServer - connect() failed, errno 111 - Connection refused Exiting\n",
          "trace_exit: exitcode: -2\n"},
         false},
        {"the hardware server closes the link", nullptr, nullptr,
         [](QuilldChild& d) {
             if (!d.waitDebug("bind successful"))
                 return false;
             d.sim().proc().signal(SIGTERM);
             return true;
         },
         254, 20.0, {"trace_exit: exitcode: -2\n", "stopAllThreads: Finsihed\n"}, true},
        {"the trace writer cannot start", nullptr, [] { quilldSeams().thread_create = failFirstCreate; },
         nullptr, 250, 0.0,
         {"create thread handling trace calls: Operation not permitted\n", "trace_exit: exitcode: -6\n"},
         false},
        {"the receiver cannot start", nullptr, [] { quilldSeams().thread_create = failThirdCreate; },
         nullptr, 250, 0.0,
         {"create thread handling remote request calls: Operation not permitted\n",
          "trace_exit: exitcode: -6\n", "stopAllThreads: Killing c_config_check_thr\n"},
         false},
    };
    for (const Case& c : cases) {
        runInNetnsResolving([&] {
            ScratchRoot root;
            QuilldChild d(root);
            ASSERT_TRUE(d.startSim()) << c.cause;
            if (c.before) {
                ASSERT_TRUE(c.before(d)) << c.cause;
            }
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_TRUE(d.start(c.setup)) << c.cause;
            if (c.then) {
                ASSERT_TRUE(c.then(d)) << c.cause << "\n" << d.debugLog();
            }
            int status = 0;
            ASSERT_TRUE(d.proc().wait(status, 60000)) << c.cause << "\n" << d.debugLog();
            const double real_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
                << c.cause << ": " << describe(status) << "\n" << d.debugLog();
            EXPECT_GE(real_s, c.min_seam_s / QUILLD_CLOCK) << c.cause;
            const std::string log = d.debugLog();
            for (const std::string& line : c.lines) {
                EXPECT_NE(log.find(line), std::string::npos) << c.cause << ": " << line << "\n" << log;
            }
            EXPECT_EQ(log.find("bind successful") != std::string::npos, c.listens) << c.cause;
            if (held >= 0) {
                EXPECT_EQ(qorntest::countOccurrences(log, "ERROR. Could not bind local address"), 11u);
                close(held);
                held = -1;
            }
        });
    }
}

TEST(QuilldExit, SigtermWritesEveryRecordReadBeforeItThenEndsBySigint)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening()) << d.debugLog();
        // Each file switch holds the writer up for a second of seam time,
        // so records are still queued when the signal comes.
        const int fd = connectFrom(nullptr);
        ASSERT_GE(fd, 0);
        const char* files[] = {"/var/ufra/log/A.txt", "/var/ufra/log/B.txt"};
        const int records = 60;
        for (int i = 0; i < records; ++i) {
            if (i % 10 == 0) {
                ASSERT_TRUE(sendRecord(fd, qorntest::setFilenameBytes(files[(i / 10) % 2])));
            }
            ASSERT_TRUE(sendRecord(fd, traceRecordBytes("x", WARNING, "term " + std::to_string(i))));
        }
        ASSERT_TRUE(d.waitRecordsRead(records));
        d.proc().signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(d.proc().wait(status, 20000));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << describe(status);
        const std::string both = d.trace("A.txt") + d.trace("B.txt");
        for (int i = 0; i < records; ++i) {
            EXPECT_NE(both.find(" \"term " + std::to_string(i) + "\" "), std::string::npos) << i;
        }
        const std::vector<std::string> lines = d.debugLines();
        EXPECT_EQ(qorntest::countStamped(lines, " handler_sigTerm: exitcode: 15"), 1u);
        const std::string log = d.debugLog();
        const size_t at = log.find(" handler_sigTerm: exitcode: 15\n");
        ASSERT_NE(at, std::string::npos);
        const size_t flushing = log.find("\nhandler_sigTerm: flushing logs\n", at);
        ASSERT_NE(flushing, std::string::npos) << log.substr(at);
        EXPECT_NE(log.find("\nhandler_sigTerm: closing sockets to: 50\n", flushing), std::string::npos)
            << log.substr(at);
        // The client's socket was closed.
        EXPECT_TRUE(qorntest::closedByPeerWithin(fd, 5000));
        close(fd);
    });
}

// The program itself: 20 s of real time before it listens.
TEST(QuilldExit, TheProgramServesTheTraceClientAndEndsBySigint)
{
    runInNetnsResolving(
        [] {
            ScratchRoot root;
            QuilldChild d(root);
            ASSERT_TRUE(d.startSim());
            qorntest::Proc quilld;
            ASSERT_TRUE(quilld.start({std::string(QORN_BINARY_DIR) + "/logging/quilld"}));
            ASSERT_TRUE(d.waitDebug("bind successful", 1, 60000)) << d.debugLog();

            Scribo client;
            timeval now{};
            gettimeofday(&now, nullptr);
            ASSERT_EQ(client.Trace(SOFTWARE_ERR, FORMATTED_MESG, "", loc_id_t{0, 0}, 0, "scribo-test",
                                   "test.cpp", "1.0", 7, "localhost", 0, now, 0, 0, nullptr,
                                   "from the %s", "trace client"),
                      0);
            ASSERT_TRUE(d.waitTraceMsg("from the trace client")) << d.debugLog();
            EXPECT_NE(d.trace().find(" software_error "), std::string::npos);

            quilld.signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(quilld.wait(status, 20000));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << describe(status);
            EXPECT_EQ(qorntest::countStamped(d.debugLines(), " handler_sigTerm: exitcode: 15"), 1u);
        },
        120);
}
