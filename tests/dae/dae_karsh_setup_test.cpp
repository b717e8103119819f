// The resource-controller set-up dae_init performs for the controller's
// child: the signal method's checks and handlers, the permission checks of
// the queue and socket methods, and where the socket ends up. The fake
// controller runs as process 2 of a PID namespace (the test is process 1).
#include "DaeRig.h"
#include "KarshRig.h"
#include "PidNs.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

using namespace qorntest;

namespace {

// These tests start a daemon through KarshController and judge its set-up by the first line it
// logs. initLine is the gate: it waits for that line and hands back its fields, and only then does
// a test send a signal or request or wait for the exit. daemonCommand builds the command line,
// with a prefix that gives up root where a row asks for it. Refused set-ups must name their error
// and end the daemon, while accepted ones are then tried out with a real request or signal.
std::string callsPath(const ScratchRoot& s) { return s.at("/var/ufra/log/karsh.calls"); }

// Starts the daemon with args under the controller and reads its init line.
bool initLine(const ScratchRoot& s, KarshController& ctl, ProbeLine& line)
{
    std::vector<ProbeLine> lines;
    // A controller that did not start is caught first, so the test does not sit out the time
    // limit. On failure the caller's line is left as it was.
    if (!ctl.started() || !waitProbeLines(callsPath(s), 1, 10000, lines))
        return false;
    line = lines[0];
    return true;
}

// setpriv replaces itself with the command it is given, so the daemon still runs in the process
// the controller started, only with another user and group.
std::vector<std::string> daemonCommand(bool as_nobody, const std::vector<std::string>& args)
{
    std::vector<std::string> cmd;
    if (as_nobody)
        cmd = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    cmd.push_back(karshDaemonPath());
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

} // namespace

TEST(DaeKarshSetup, RefusedSetUps)
{
    // The controller's method and the daemon's arguments are kept apart because an empty method
    // selects signals, for which only the daemon is given --sig.
    struct Case {
        const char* name;
        std::vector<std::string> method; // the controller's
        std::vector<std::string> args;   // the daemon's
        bool as_nobody;
        const char* text;
    };
    // After --sig come the normal stop signal, the forced stop signal and three letters for the
    // normal, forced and cancel handlers, "-" meaning none. In "15 0 a-b" the normal stop is
    // SIGTERM with handler a while the cancel handler is b, and that mismatch is refused.
    const std::vector<Case> cases = {
        {"a signal above 30", {}, {"--sig", "31", "0", "---"}, false, "DAE_EM_KARSH_SIG"},
        {"normal stop on SIGTERM, not the cancel handler", {}, {"--sig", "15", "0", "a-b"}, false,
         "DAE_EM_KARSH_SIG"},
        {"forced stop on SIGTERM, not the cancel handler", {}, {"--sig", "10", "15", "aa-"}, false,
         "DAE_EM_KARSH_SIG"},
        {"equal signals with different handlers", {}, {"--sig", "10", "10", "ab-"}, false,
         "DAE_EM_KARSH_SIG"},
        {"signal 0 with a handler", {}, {"--sig", "0", "12", "ab-"}, false, "DAE_EM_KARSH_SIG"},
        {"queue without root rights", {"--msq", "0x4b02", "1"}, {"--msq", "0x4b02", "1"}, true,
         "DAE_EM_KARSH_MSQ_PERM"},
        {"socket without root rights", {"--sock"}, {"--sock"}, true, "DAE_EM_KARSH_SOCK_PERM"},
        {"a wanted descriptor of 1", {"--sock"}, {"--sock", "--want", "1"}, false,
         "DAE_EM_KARSH_SOCK_FD"},
        {"a wanted descriptor already open", {"--sock"},
         {"--sock", "--want", "5", "--keep-files-open", "--hold-fd", "5"}, false,
         "DAE_EM_KARSH_SOCK_DUP"},
    };
    runInPidNs([&] {
        ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ScratchRoot scratch;
            // The rows run as nobody write their log there too.
            for (const char* d : {"", "/var", "/var/ufra", "/var/ufra/log"})
                ASSERT_EQ(chmod(scratch.at(d).c_str(), 0777), 0);
            KarshController ctl(karshmstrPath(), scratch.at("/karshmstr.out"), c.method,
                                daemonCommand(c.as_nobody, c.args));
            ProbeLine l;
            ASSERT_TRUE(initLine(scratch, ctl, l)) << ctl.reports();
            // The code is 11 for all the refusals, so the text is what tells the reasons apart.
            EXPECT_EQ(l.num("rc"), 11);
            EXPECT_EQ(l.str("text"), c.text);
            int status = 0;
            ASSERT_TRUE(ctl.wait(status));
            // WEXITSTATUS means something only after a normal exit, hence WIFEXITED first; a
            // daemon killed by a signal fails here.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describeStatus(status);
        }
    });
}

TEST(DaeKarshSetup, WhereTheSocketEndsUp)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        long fd;
        long nonblock;
    };
    // Descriptors 0 to 2 are in use, so 3 is the lowest one free when no number is asked for. The
    // last column is 0 only for the row that passes --block.
    const std::vector<Case> cases = {
        {"the wanted descriptor", {"--want", "7"}, 7, 1},
        {"any: the lowest free from 3", {}, 3, 1},
        {"left blocking", {"--block"}, 3, 0},
    };
    runInPidNs([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ScratchRoot scratch;
            std::vector<std::string> args = {"--sock"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            KarshController ctl(karshmstrPath(), scratch.at("/karshmstr.out"), {"--sock"},
                                daemonCommand(false, args));
            ProbeLine l;
            ASSERT_TRUE(initLine(scratch, ctl, l)) << ctl.reports();
            EXPECT_EQ(l.num("rc"), 0);
            EXPECT_EQ(l.num("mask"), 1);
            EXPECT_EQ(l.num("fd"), c.fd);
            EXPECT_EQ(l.num("nonblock"), c.nonblock);
            EXPECT_EQ(l.num("cloexec"), 1);
            // The socket has moved away from descriptor 0, which must not be left closed, or the
            // next open would take its number.
            EXPECT_EQ(l.str("fd0"), "/dev/null");
            EXPECT_EQ(l.str("sock").compare(0, 7, "socket:"), 0) << l.str("sock");
            // It is the controller's socket: a request comes through it.
            const long seq = ctl.request("obj=17 action=5 name=q");
            std::vector<KarshPacket> packets;
            ASSERT_TRUE(waitFinalReply(seq, packets));
            EXPECT_EQ(packets.back().rc(), 0);
        }
    });
}

TEST(DaeKarshSetup, SignalMethodHandlers)
{
    runInPidNs([&] {
        {
            SCOPED_TRACE("stop handlers on their signals, SIGTERM on the cancel handler");
            ScratchRoot scratch;
            // The empty method selects signals. 10 and 12 are SIGUSR1 and SIGUSR2 on common Linux
            // platforms, and "abb" puts a on the first, b on the second and b on SIGTERM.
            KarshController ctl(karshmstrPath(), scratch.at("/karshmstr.out"), {},
                                daemonCommand(false, {"--sig", "10", "12", "abb"}));
            ProbeLine l;
            ASSERT_TRUE(initLine(scratch, ctl, l)) << ctl.reports();
            ASSERT_EQ(l.num("rc"), 0);
            // There is no queue or socket in this method, so no descriptor is reported.
            EXPECT_EQ(l.num("fd"), -1);
            const pid_t daemon = ctl.childPid();
            const unsigned long long caught = procSignalMask(daemon, "SigCgt");
            EXPECT_TRUE(maskHas(caught, SIGUSR1));
            EXPECT_TRUE(maskHas(caught, SIGUSR2));
            EXPECT_TRUE(maskHas(caught, SIGTERM));
            // One at a time: SIGTERM is outside the stop handlers' mask.
            std::vector<ProbeLine> lines;
            // The init line is already there, so the waits ask for 2, 3 and 4 lines. Waiting after
            // each signal fixes the order of the log, and the last wait leaves all four lines for
            // the checks below.
            size_t n = 1;
            for (int sig : {SIGUSR1, SIGUSR2, SIGTERM}) {
                ASSERT_TRUE(ctl.signal(sig));
                ASSERT_TRUE(waitProbeLines(callsPath(scratch), ++n, 10000, lines));
            }
            EXPECT_EQ(lines[1].str("call"), "sig_a");
            EXPECT_EQ(lines[1].num("signo"), SIGUSR1);
            EXPECT_EQ(lines[2].str("call"), "sig_b");
            EXPECT_EQ(lines[2].num("signo"), SIGUSR2);
            // The same handler serves two signals here, so only signo tells this line from the one
            // before.
            EXPECT_EQ(lines[3].str("call"), "sig_b");
            EXPECT_EQ(lines[3].num("signo"), SIGTERM);
        }
        {
            SCOPED_TRACE("a stop signal without a handler ends the daemon with 0");
            ScratchRoot scratch;
            KarshController ctl(karshmstrPath(), scratch.at("/karshmstr.out"), {},
                                daemonCommand(false, {"--sig", "10", "0", "---"}));
            ProbeLine l;
            ASSERT_TRUE(initLine(scratch, ctl, l)) << ctl.reports();
            ASSERT_EQ(l.num("rc"), 0);
            ASSERT_TRUE(ctl.signal(SIGUSR1));
            int status = 0;
            ASSERT_TRUE(ctl.wait(status));
            // The default action of SIGUSR1 would kill the process by signal. A normal exit with 0
            // therefore shows that the set-up put something of its own on the signal.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
        }
    });
}
