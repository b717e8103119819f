// The I/O daemon as a process: start-up against the real hub, the notices the
// hub hands it, a hub that is killed and started again, and the exit status
// of every way start-up or the loop can fail (no hub, a registration failing
// inside the loop, seams that make a lock, a mutex, a thread or a socket
// fail).

#include "FakeHub.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "QorniodChild.h"
#include "QorniodTestAccess.h"
#include "ScratchRoot.h"
#include "qorniod_test_util.h"

#include "NmMsgEnums.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using iodtest::BIN;
using iodtest::IOD_TRACE;
using iodtest::linesWith;
using iodtest::missingInOrder;
using iodtest::traceTexts;
using qorntest::DaemonChild;
using qorntest::describeStatus;
using qorntest::FakeHub;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;

namespace {

const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

// The number after key in the first text that holds it, or -1.
long long numberAfter(const std::vector<std::string>& texts, const std::string& key)
{
    for (const auto& t : texts) {
        long long v = 0;
        if (qorntest::intAfter(t, key, v))
            return v;
    }
    return -1;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

} // namespace

TEST(QorniodStartup, RegistersWithTheHubListensAndTakesNotices)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        qorntest::SimProcess sim;
        qorntest::HubProcess hub;
        ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
        ASSERT_TRUE(hub.start(BIN, root.path()) && hub.waitRunning(10000));
        qorntest::IodProcess iod;
        ASSERT_TRUE(iod.start(BIN, root.path()));
        ASSERT_TRUE(iod.waitRunning(10000)) << iod.trace();

        const auto texts = traceTexts(iod.tracePath());
        const long long id = numberAfter(texts, "Qorniod::registerQorn: my pluggin source_id=");
        ASSERT_GT(id, 0);
        const std::string ids = std::to_string(id);
        // The three thread lines, each with its thread's number.
        const std::vector<std::string> jobs = {"incoming NmMsg asynchronous from qornd.",
                                               "incoming IO requests.", "timed operations."};
        for (const auto& job : jobs) {
            size_t n = 0;
            for (const auto& t : texts) {
                long long thr = 0;
                if (t.find(" handling " + job) != std::string::npos &&
                    qorntest::intAfter(t, "Qorniod::init: Started thread ", thr) &&
                    t == "Qorniod::init: Started thread " + std::to_string(thr) + " handling " + job)
                    ++n;
            }
            EXPECT_EQ(n, 1u) << job;
        }
        EXPECT_EQ(missingInOrder(texts,
                                 {"start.",
                                  " handling " + jobs[0],
                                  " handling " + jobs[1],
                                  " handling " + jobs[2],
                                  "Qorniod::registerQorn: my pluggin source_id=" + ids,
                                  "Qorniod::init: registered to qornd socket=",
                                  "Qorniod::listenClients: listen socket fd =",
                                  "Qorniod::init: started listen socket="}),
                  "")
            << iod.trace();
        long long hub_fd = -1;
        long long listen_fd = -1;
        for (const auto& t : texts) {
            if (t.find("Qorniod::init: registered to qornd socket=") == 0) {
                EXPECT_NE(t.find(", my source id=" + ids + " rc=0."), std::string::npos) << t;
                qorntest::intAfter(t, "socket=", hub_fd);
            }
            if (t.find("Qorniod::listenClients: listen socket fd =") == 0) {
                qorntest::intAfter(t, "fd =", listen_fd);
                EXPECT_EQ(t, "Qorniod::listenClients: listen socket fd =" +
                                 std::to_string(listen_fd) + ". ");
            }
        }
        EXPECT_EQ(linesWith(texts, "Qorniod::init: started listen socket=" +
                                       std::to_string(listen_fd) + " to clients rc=0."),
                  1u);

        // The hub registered a plug-in of type 5 under that id.
        EXPECT_NE(hub.trace().find("Got REGISTER client-id=" + ids + ", type=5"), std::string::npos);

        // Listening on every address with a backlog of 15.
        std::istringstream ss(qorntest::runCommand("ss -ltnH 'sport = :9295'"));
        std::string state, recvq, sendq, local;
        ss >> state >> recvq >> sendq >> local;
        EXPECT_EQ(state, "LISTEN");
        EXPECT_EQ(sendq, "15");
        EXPECT_EQ(local, "0.0.0.0:9295");

        // A graphical client registers.
        const int c = qorntest::connectLoopback(9295);
        ASSERT_GE(c, 0);
        ASSERT_TRUE(qorntest::writeAll(c, std::string("REGISTER_TOPOLOGY\0", 18)));
        char ok[5] = {};
        EXPECT_EQ(qorntest::readExact(c, ok, sizeof ok, 5000), sizeof ok);
        EXPECT_TRUE(std::string(ok, sizeof ok) == std::string("ok 1\0", 5));
        EXPECT_TRUE(iod.waitTrace("Qorniod::main: New client on listen_socket " +
                                      std::to_string(listen_fd) + ".",
                                  5000));

        // A refresh notice from the topology daemon to destination 0 reaches
        // the daemon, and the hub-message worker writes it to the client.
        qorntest::FakePlugin topo;
        ASSERT_TRUE(topo.start(BIN, {"--type", "QORN_TOPO"}, root.at("/topo.rec")));
        EXPECT_EQ(topo.cmd("send cmd=NM_ASYNC scmd=REFRESH_TOPO dest=0 seq=4100").compare(0, 2, "ok"), 0);
        EXPECT_TRUE(iod.waitTrace("Qorniod::queueEvent: complete request socket " +
                                      std::to_string(hub_fd) + ", cmd=8, sub-cmd=24.",
                                  10000))
            << iod.trace();
        EXPECT_TRUE(iod.waitTrace("Qorniod::process_qornd_thr: request NM_ASYNC removed from queue.",
                                  10000));
        char line[22] = {};
        EXPECT_EQ(qorntest::readExact(c, line, sizeof line, 5000), sizeof line);
        EXPECT_TRUE(std::string(line, sizeof line) == std::string("REFRESH_TOPOLOGY 4101\0", 22));
        close(c);

        iod.proc().signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(iod.proc().wait(status, 5000));
        EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status);
    });
}

// The hub is killed and started again: the loop reads the end of the link,
// registers again with the new hub and polls the new socket. The daemon runs
// under the scaled clock, so its 60 s pauses between attempts are short.
TEST(QorniodStartup, RegistersAgainWithARestartedHub)
{
    runInNetnsResolving(
        [] {
            ScratchRoot root;
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
            auto hub = std::make_unique<qorntest::HubProcess>();
            ASSERT_TRUE(hub->start(BIN, root.path()) && hub->waitRunning(10000));

            DaemonChild iod;
            ASSERT_TRUE(iod.start(20.0));
            const std::string trace = root.at(IOD_TRACE);
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    return linesWith(traceTexts(trace),
                                     "Qorniod::main: start poll on listen_fd and qornd_fd.") == 1;
                },
                10000));

            hub->proc().signal(SIGKILL);
            int status = 0;
            ASSERT_TRUE(hub->proc().wait(status, 5000));
            // The killed hub's side of its connections waits out TIME_WAIT on
            // the hub port, which the new hub could not bind meanwhile.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    return linesWith(traceTexts(trace),
                                     "Qorniod::main: qornd socket fail. close and rereopen.") == 1;
                },
                10000));
            ASSERT_TRUE(qorntest::waitUntil(
                [] {
                    qorntest::runCommand(
                        "ss -K -tn state time-wait '( sport = :9294 )' >/dev/null 2>&1");
                    return qorntest::runCommand("ss -Htan '( sport = :9294 )'").empty();
                },
                10000));
            hub = std::make_unique<qorntest::HubProcess>();
            ASSERT_TRUE(hub->start(BIN, root.path()) && hub->waitRunning(20000)) << hub->trace();

            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    return linesWith(traceTexts(trace), "Qorniod::main: qornd socket reopen fd=") ==
                           1;
                },
                30000))
                << qorntest::readWholeFile(trace);
            const auto texts = traceTexts(trace);
            EXPECT_EQ(missingInOrder(texts, {"Qorniod::main: start poll on listen_fd and qornd_fd.",
                                             "Qorniod::main: Input from socket=",
                                             "Qorniod::queueEvent: client socket ",
                                             "Qorniod::main: qornd socket fail. close and rereopen.",
                                             "Qorniod::registerQorn: my pluggin source_id=",
                                             "Qorniod::main: qornd socket reopen fd="}),
                      "");
            EXPECT_EQ(linesWith(texts, "Qorniod::registerQorn: my pluggin source_id="), 2u);

            // The new link carries the notices.
            qorntest::FakePlugin topo;
            ASSERT_TRUE(topo.start(BIN, {"--type", "QORN_TOPO"}, root.at("/topo.rec")));
            EXPECT_EQ(topo.cmd("send cmd=NM_ASYNC scmd=REFRESH_MNG dest=0").compare(0, 2, "ok"), 0);
            EXPECT_TRUE(qorntest::waitUntil(
                [&] {
                    return linesWith(traceTexts(trace), ", cmd=8, sub-cmd=25.") == 1;
                },
                10000));
        },
        120);
}

// No hub: four attempts 60 s apart, then exit 16 without a listening socket.
TEST(QorniodStartup, NoHubEndsWithSixteenAfterFourAttempts)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        DaemonChild iod;
        ASSERT_TRUE(iod.start(100.0));
        int status = 0;
        ASSERT_TRUE(iod.wait(status, 30000));
        EXPECT_TRUE(exitedWith(status, 16)) << describeStatus(status);

        const std::string trace = root.at(IOD_TRACE);
        const auto texts = traceTexts(trace);
        EXPECT_EQ(missingInOrder(texts,
                                 {"Qorniod::registerQorn: failed clientConnect. rc=16",
                                  "Qorniod::init: registered to qornd socket=-1, my source id=-1 "
                                  "rc=16.",
                                  "done. rc=16."}),
                  "")
            << qorntest::readWholeFile(trace);
        EXPECT_EQ(linesWith(texts, "Qorniod::listenClients"), 0u);
        EXPECT_EQ(linesWith(texts, "Qorniod::init: started listen socket"), 0u);

        // The attempts, one trace line at the start of each, 60 s apart on
        // the daemon's clock (which also runs 100 times faster through the
        // delays of a loaded machine, hence the wide upper bound).
        const auto stamps = iodtest::stampsOf(trace, "plugin-type=5, retry=4: loop=");
        ASSERT_EQ(stamps.size(), 4u);
        for (double gap : iodtest::gapsOf(stamps)) {
            EXPECT_GE(gap, 59.9);
            EXPECT_LT(gap, 120.0);
        }
    });
}

// The hub goes and every new attempt fails: exit 255 from inside the loop.
TEST(QorniodStartup, RegistrationFailingInsideTheLoopEndsWith255)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        // Forked before the hub's threads exist.
        DaemonChild iod;
        ASSERT_TRUE(iod.startHeld(500.0));
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(), FakeHub::close()});
        for (int i = 0; i < 4; ++i)
            hub.addPlan({FakeHub::readFrame(), FakeHub::close()});
        ASSERT_TRUE(hub.start());
        iod.release();
        int status = 0;
        ASSERT_TRUE(iod.wait(status, 30000));
        EXPECT_TRUE(exitedWith(status, 255)) << describeStatus(status);
        EXPECT_EQ(hub.connections(), 5);

        const std::string trace = root.at(IOD_TRACE);
        EXPECT_EQ(missingInOrder(traceTexts(trace),
                                 {"Qorniod::main: start poll on listen_fd and qornd_fd.",
                                  "Qorniod::main: Input from socket=",
                                  "Qorniod::main: qornd socket fail. close and rereopen.",
                                  "Qorniod::registerQorn: failed clientConnect. rc=16",
                                  "Qorniod::main: socket fatal error on qornd=4294967295. exit.",
                                  "done. rc=4294967295."}),
                  "")
            << qorntest::readWholeFile(trace);
    });
}

namespace {

// Seams of the table below; plain functions, since the seams are function
// pointers.
void* (*failing_entry)(void*) = nullptr;

int failLock(pthread_mutex_t*) { return EDEADLK; }
int failMutexInit(pthread_mutex_t*, const pthread_mutexattr_t*) { return ENOMEM; }
int failCondInit(pthread_cond_t*, const pthread_condattr_t*) { return EAGAIN; }
int failChosenThread(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg)
{
    if (fn == failing_entry)
        return EAGAIN;
    return pthread_create(t, a, fn, arg);
}
int failSocket(int, int, int)
{
    errno = EMFILE;
    return -1;
}

} // namespace

TEST(QorniodStartup, SeamsGiveTheirExitStatuses)
{
    struct Case {
        const char* name;
        void (*install)();
        int status;
        std::vector<std::string> lines; // in order
    };
    const std::vector<Case> cases = {
        {"gate lock",
         [] { qorniodSeams().gate_lock = failLock; },
         243,
         {"Qorniod::init: Could not lock timed_op_mutex. rc=35.", "done. rc=4294967283."}},
        {"mutex",
         [] { qorniodSeams().mutex_init = failMutexInit; },
         255,
         {"start.", "done. rc=4294967295."}},
        {"condition variable",
         [] { qorniodSeams().cond_init = failCondInit; },
         255,
         {"start.", "done. rc=4294967295."}},
        {"hub-message worker",
         [] {
             failing_entry = c_process_qornd_thr;
             qorniodSeams().thread_create = failChosenThread;
         },
         10,
         {"Qorniod::init: Could not create thread handling incoming NmMsg asynchronous from "
          "qornd. rc=11.",
          "done. rc=10."}},
        {"idle worker",
         [] {
             failing_entry = c_process_eio_thr;
             qorniodSeams().thread_create = failChosenThread;
         },
         10,
         {"Qorniod::init: Started thread ",
          "Qorniod::init: Could not create thread handling incoming IO requests. rc=11.",
          "done. rc=10."}},
        {"timed worker",
         [] {
             failing_entry = c_process_timed_op_thr;
             qorniodSeams().thread_create = failChosenThread;
         },
         10,
         {"Qorniod::init: Started thread ", "Qorniod::init: Started thread ",
          "Qorniod::init: Could not create thread handling timed operations. rc=11.",
          "done. rc=10."}},
        {"listening socket",
         [] { qorniodSeams().open_socket = failSocket; },
         12,
         {"Qorniod::init: registered to qornd socket=",
          "Qorniod::listenClients: Failed open socket. errno=24, str=Too many open files.",
          "Qorniod::init: started listen socket=-1 to clients rc=12.", "done. rc=12."}},
    };
    runInNetnsResolving([&] {
        int connections = 0;
        for (const auto& c : cases) {
            ScratchRoot root;
            // Forked before this case's hub starts its threads; the hub of
            // the case before has joined its own.
            DaemonChild iod;
            ASSERT_TRUE(iod.startHeld(100.0, c.install)) << c.name;
            FakeHub hub;
            ASSERT_TRUE(hub.start()) << c.name;
            iod.release();
            int status = 0;
            ASSERT_TRUE(iod.wait(status, 20000)) << c.name;
            EXPECT_TRUE(exitedWith(status, c.status)) << c.name << ": " << describeStatus(status);
            const std::string trace = root.at(IOD_TRACE);
            EXPECT_EQ(missingInOrder(traceTexts(trace), c.lines), "")
                << c.name << "\n"
                << qorntest::readWholeFile(trace);
            EXPECT_EQ(linesWith(traceTexts(trace), "done. rc="), 1u) << c.name;
            connections += hub.connections();
        }
        // Only the listening-socket case got as far as registering.
        EXPECT_EQ(connections, 1);
    });
}
