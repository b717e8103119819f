// Signals during the trace-logging daemon's start-up: every wait before the
// loop (the start wait, the hardware-server connect retries, the answer to
// the registration, the bind retries) carries out SIGTERM and SIGUSR1 as
// they come. SIGTERM ends the daemon at once by SIGINT after its lines;
// SIGUSR1 changes the debug level while the daemon still waits.

#include "HostNs.h"
#include "Netns.h"
#include "Proc.h"
#include "QuilldChild.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;

namespace {

void announceThreadsStarted() { quilld::debugLine("test: threads started"); }

enum class Peer { Simulator, Refusing, Silent };

struct Phase {
    const char* name;
    Peer peer;
    bool hold_port; // port 9318 held by the test for the whole run
    double factor;  // seam clock: long enough that the phase outlasts the signal
    const char* in_phase;   // debug-log text that shows the daemon is in the phase
    const char* past_phase; // text that shows it went past it
};

const Phase PHASES[] = {
    {"start wait, simulator up", Peer::Simulator, false, 1, "test: threads started",
     "Quilld::ConnectToHardwareServer() - inside"},
    {"start wait, no hardware server", Peer::Refusing, false, 1, "test: threads started",
     "Quilld::ConnectToHardwareServer() - inside"},
    {"connect retries, no hardware server", Peer::Refusing, false, 10,
     "Quilld::ConnectToHardwareServer() - inside", "connect() failed, errno 111 - Connection refused Exiting"},
    {"registration answer, silent server", Peer::Silent, false, 10,
     "Quilld::ConnectToHardwareServer() - inside", "Successful connecting pold_svr"},
    {"bind retries, port 9318 held", Peer::Simulator, true, 10,
     "ERROR. Could not bind local address", "trace_exit: exitcode: -3"},
};

} // namespace

TEST(QuilldStartupSignal, PhasesBySignal)
{
    for (const Phase& ph : PHASES) {
        for (const int sig : {SIGTERM, SIGUSR1}) {
            const std::string what = std::string(ph.name) + ", " + (sig == SIGTERM ? "SIGTERM" : "SIGUSR1");
            runInNetnsResolving([&] {
                ScratchRoot root;
                QuilldChild d(root);
                int held = -1, silent = -1;
                if (ph.peer == Peer::Simulator || ph.peer == Peer::Refusing) {
                    ASSERT_TRUE(d.startSim()) << what;
                }
                if (ph.peer == Peer::Refusing) {
                    ASSERT_EQ(d.sim().control("refuse on").compare(0, 2, "ok"), 0) << what;
                }
                if (ph.peer == Peer::Silent) {
                    // Takes the connection and the registration, answers nothing.
                    silent = qorntest::listenTcp(HARDWARE_SERVER_PORT, true);
                    ASSERT_GE(silent, 0) << what;
                }
                if (ph.hold_port) {
                    held = qorntest::listenTcp(TRACE_REC_PORT, true);
                    ASSERT_GE(held, 0) << what;
                }
                ASSERT_TRUE(d.start([] { quilldSeams().on_threads_started = announceThreadsStarted; },
                                    ph.factor))
                    << what;
                ASSERT_TRUE(d.waitDebug(ph.in_phase, 1, 60000)) << what << "\n" << d.debugLog();

                const auto t0 = std::chrono::steady_clock::now();
                d.proc().signal(sig);
                if (sig == SIGUSR1) {
                    ASSERT_TRUE(d.waitDebug("test: debug level 1 GORR_SET_TRACE_DEBUG=(unset)", 1, 10000))
                        << what << "\n" << d.debugLog();
                    EXPECT_EQ(d.debugCount(ph.past_phase), 0u)
                        << what << ": the level changed only after the phase\n" << d.debugLog();
                    d.proc().signal(SIGTERM);
                }
                int status = 0;
                ASSERT_TRUE(d.proc().wait(status, 30000)) << what << "\n" << d.debugLog();
                const double real_s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                const std::string log = d.debugLog();
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
                    << what << ": " << qorntest::describeStatus(status) << "\n" << log;
                EXPECT_LT(real_s, 2.0) << what;
                EXPECT_NE(log.find(" handler_sigTerm: exitcode: 15\n"), std::string::npos) << what << "\n" << log;
                EXPECT_NE(log.find("handler_sigTerm: closing sockets to: 50\n"), std::string::npos) << what;
                EXPECT_EQ(log.find(ph.past_phase), std::string::npos) << what << "\n" << log;
                EXPECT_EQ(log.find("trace_exit"), std::string::npos) << what << "\n" << log;
                EXPECT_EQ(log.find("bind successful"), std::string::npos) << what;
                if (sig == SIGUSR1) {
                    EXPECT_LT(log.find("handler_dump_state_routine: debug level 1\n"),
                              log.find(" handler_sigTerm: exitcode: 15\n"))
                        << what;
                }
                if (held >= 0)
                    close(held);
                if (silent >= 0)
                    close(silent);
            });
        }
    }
}
