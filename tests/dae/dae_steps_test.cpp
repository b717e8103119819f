// The steps dae_init takes for each parent kind and option: migration,
// session, signals, descriptors, directory, file-creation mask.
#include "DaeRig.h"
#include "Netns.h"
#include "PidNs.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "dae.h"
#include "dae_internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qorntest;

namespace {

// Runs a probe program under different kinds of parent and compares what it reports with the state
// dae_init has to leave: session, terminal, directory, mask, descriptors and signals. The probe
// gets its parent mask and options on the command line and writes its report lines to a file,
// because a migrated daemon is no longer a child of the test. Signal actions are read from
// outside, by process id. The tests of the terminal, the descriptor limit and the pause call the
// library directly in a child process, so that the test process keeps its own session, limits and
// handlers.
const std::string PROBE = QORN_BINARY_DIR "/tests/tools/dae_probe";
const std::string KARSHMSTR = QORN_BINARY_DIR "/tests/tools/karshmstr";

const int TERMINAL_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE};

// The mask is read once, so every signal is judged on the same snapshot of the process.
void expectTerminalSignalsIgnored(pid_t pid)
{
    const unsigned long long ignored = procSignalMask(pid, "SigIgn");
    for (int sig : TERMINAL_SIGNALS)
        EXPECT_TRUE(maskHas(ignored, sig)) << "signal " << sig << " not ignored";
}

// True only for an installed handler: an ignored signal and one left at its default action both
// give false.
bool caught(pid_t pid, int signo) { return maskHas(procSignalMask(pid, "SigCgt"), signo); }

// One row of the OtherParent table. The rc and text are compared with the first line of the probe;
// check may be null, as in the rows where dae_init fails.
struct StepCase {
    const char* name;
    std::vector<std::string> args;
    long rc;
    const char* text;
    // Further checks of the daemon's line and process (stderr: its file).
    std::function<void(ProbeRun&, const std::string& stderr_path)> check;
};

// A session id and a process group both equal to the process id mean that the daemon leads its own
// session and group. The mask is compared as text, so it has to be reported as exactly "0".
void expectDaemonised(const ProbeLine& l)
{
    EXPECT_EQ(l.num("sid"), l.num("pid"));
    EXPECT_EQ(l.num("pgrp"), l.num("pid"));
    EXPECT_EQ(l.num("ctty"), 0);
    EXPECT_EQ(l.str("cwd"), "/");
    EXPECT_EQ(l.str("umask"), "0");
    EXPECT_EQ(l.num("daemon"), 1);
}

} // namespace

// All probes are started before the first is waited for, so their migrations overlap and the test
// takes about as long as the slowest one, not the sum.
TEST(DaeSteps, OtherParent)
{
    const std::vector<StepCase> cases = {
        {"defaults: every descriptor closed, 0 to 2 on /dev/null",
         {"--mask", "4", "--hold-fd", "5", "--again"}, 0, "",
         [](ProbeRun& run, const std::string&) {
             const ProbeLine& l = run.line();
             expectDaemonised(l);
             // Descriptor 5 was held open before dae_init, so its absence here shows that the
             // closing step ran.
             EXPECT_EQ(l.str("fds"), "0,1,2");
             for (const char* fd : {"fd0", "fd1", "fd2"})
                 EXPECT_EQ(l.str(fd), "/dev/null") << fd;
             expectTerminalSignalsIgnored(run.daemonPid());
             // Neither --term-sig nor --prevent-zombies was given, so no handler may appear for
             // these two signals.
             EXPECT_FALSE(caught(run.daemonPid(), SIGTERM));
             EXPECT_FALSE(caught(run.daemonPid(), SIGCHLD));
             // A second dae_init in the same process is refused with its own code, 1.
             EXPECT_EQ(l.num("again_rc"), 1);
             EXPECT_EQ(l.str("again_text"), "DAE_EM_NOTAGAIN");
         }},
        {"cancel handler and zombie collector",
         {"--mask", "4", "--term-sig", "--prevent-zombies", "--fork-child"}, 0, "",
         [](ProbeRun& run, const std::string&) {
             const pid_t daemon = run.daemonPid();
             EXPECT_TRUE(caught(daemon, SIGTERM));
             EXPECT_TRUE(caught(daemon, SIGCHLD));
             // The collector reaps the child: no zombie is left behind.
             const pid_t child = static_cast<pid_t>(run.line().num("child"));
             ASSERT_GT(child, 0);
             ASSERT_TRUE(waitProcessEnded(child, 5000));
             // The child has ended but may be a zombie until the collector runs; 500 polls of 10
             // ms allow it about 5 seconds.
             for (int i = 0; i < 500 && procState(child) == 'Z'; ++i)
                 usleep(10000);
             EXPECT_EQ(procState(child), '?');
             // The handler answers with a second line that holds the signal number, 15 for
             // SIGTERM.
             run.signalDaemon(SIGTERM);
             ASSERT_TRUE(run.waitLines(2));
             EXPECT_EQ(run.line(1).str("term"), "15");
         }},
        {"no zombie prevention: the child stays a zombie",
         {"--mask", "4", "--fork-child"}, 0, "",
         [](ProbeRun& run, const std::string&) {
             const pid_t child = static_cast<pid_t>(run.line().num("child"));
             ASSERT_GT(child, 0);
             ASSERT_TRUE(waitProcessEnded(child, 5000));
             EXPECT_EQ(procState(child), 'Z');
         }},
        {"keeping files open: 5 stays, a closed 1 comes back",
         {"--mask", "4", "--keep-files-open", "--hold-fd", "5", "--close-fd", "1"}, 0, "",
         [](ProbeRun& run, const std::string& stderr_path) {
             const ProbeLine& l = run.line();
             expectDaemonised(l);
             // The added commas make the search match whole numbers: "0,1,15" becomes ",0,1,15,",
             // which does not contain ",5,".
             EXPECT_NE(("," + l.str("fds") + ",").find(",5,"), std::string::npos) << l.str("fds");
             EXPECT_EQ(l.str("fd1"), "/dev/null");
             // Descriptor 2 was open, so it keeps its file; only the closed 1 is filled with
             // /dev/null.
             EXPECT_EQ(l.str("fd2"), stderr_path);
         }},
        {"allocation mode 2 changes nothing", {"--mask", "4", "--psalloc", "2"}, 0, "",
         [](ProbeRun& run, const std::string&) { expectDaemonised(run.line()); }},
        {"allocation mode 3", {"--mask", "4", "--psalloc", "3"}, 12, "DAE_EM_NOPSALLOC", nullptr},
        {"allocation mode 4", {"--mask", "4", "--psalloc", "4"}, 12, "DAE_EM_NOPSALLOC", nullptr},
        {"allocation mode 5", {"--mask", "4", "--psalloc", "5"}, 13, "DAE_EM_AINVALID", nullptr},
    };
    runUnderPidNsInit([&] {
        ScratchRoot scratch;
        std::vector<std::unique_ptr<ProbeRun>> runs;
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string n = std::to_string(i);
            runs.push_back(std::make_unique<ProbeRun>(PROBE, scratch.at("r" + n), cases[i].args,
                                                      scratch.at("err" + n)));
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            const StepCase& c = cases[i];
            SCOPED_TRACE(c.name);
            ProbeRun& run = *runs[i];
            int status = 0;
            // This is the process the test started. It exits with 0 even in the rows where
            // dae_init fails, as the failure is told in the report line, which the daemon may
            // write later.
            ASSERT_TRUE(run.waitExit(status));
            EXPECT_EQ(describeStatus(status), "exit 0");
            ASSERT_TRUE(run.waitLines(1));
            const ProbeLine& l = run.line();
            EXPECT_EQ(l.num("rc"), c.rc);
            EXPECT_EQ(l.str("text"), c.text);
            // Every step after the migration runs in the child, failures too.
            EXPECT_NE(l.num("pid"), run.pid());
            // The daemon has lost its first parent and was adopted. This comparison needs a test
            // body that is not itself process 1 of the namespace, since orphans go there.
            EXPECT_NE(l.num("ppid"), getpid());
            EXPECT_EQ(l.num("errno_kept"), 1);
            if (c.check)
                c.check(run, scratch.at("err" + std::to_string(i)));
        }
    });
}

// One accepted socket serves as descriptors 0, 1 and 2 of the probe, as inetd would pass it. The
// two blocks cover closing the other descriptors and keeping them.
TEST(DaeSteps, InetdChild)
{
    ScratchRoot scratch;
    LoopbackConnection conn;
    ASSERT_TRUE(conn.ok());
    const int s = conn.accepted;
    {
        ProbeRun run(PROBE, scratch.at("closing"), {"--mask", "2", "--term-sig", "--hold-fd", "5"},
                     s, s, s);
        ASSERT_TRUE(run.waitLines(1));
        const ProbeLine& l = run.line();
        EXPECT_EQ(l.num("rc"), 0);
        // No migration for this parent: the process that was started is the daemon itself, so its
        // exit status can be collected below.
        EXPECT_EQ(l.num("pid"), run.pid());
        expectDaemonised(l);
        // Closing starts at 3: the connection on 0 to 2 stays.
        EXPECT_EQ(l.str("fds"), "0,1,2");
        EXPECT_EQ(l.str("fd1"), conn.procName());
        expectTerminalSignalsIgnored(run.pid());
        EXPECT_TRUE(caught(run.pid(), SIGTERM));
        run.signalDaemon(SIGTERM);
        ASSERT_TRUE(run.waitLines(2));
        EXPECT_EQ(run.line(1).str("term"), "15");
        int status = 0;
        ASSERT_TRUE(run.waitExit(status));
        EXPECT_EQ(describeStatus(status), "exit 0");
    }
    {
        ProbeRun run(PROBE, scratch.at("keeping"),
                     {"--mask", "2", "--keep-files-open", "--hold-fd", "5"}, s, s, s);
        ASSERT_TRUE(run.waitLines(1));
        EXPECT_EQ(run.line().num("rc"), 0);
        EXPECT_NE(("," + run.line().str("fds") + ",").find(",5,"), std::string::npos);
        // Without dae_init_term_sig, SIGTERM keeps its default action.
        EXPECT_FALSE(caught(run.pid(), SIGTERM));
    }
}

// Kind 0: descriptors from 3 are closed and SIGTERM is left to the
// resource-controller set-up, which puts it on the handler of
// dae_init_term_sig (the signal method with SIGTERM for both stops).
TEST(DaeSteps, ControllerChild)
{
    // The master stands between the test and the probe, so the probe is found through its report
    // file and not as a child of the test.
    runInPidNs([] {
        ScratchRoot scratch;
        const std::string out = scratch.at("r");
        const std::string err = scratch.at("err");
        Proc master;
        ASSERT_TRUE(master.start({KARSHMSTR, "--", PROBE, "--mask", "1", "--term-sig", "--hold-fd",
                                  "5", "--out", out},
                                 {}, false, err));
        std::vector<ProbeLine> lines;
        ASSERT_TRUE(waitProbeLines(out, 1, 10000, lines));
        const ProbeLine& l = lines[0];
        EXPECT_EQ(l.num("rc"), 0);
        EXPECT_EQ(l.num("mask"), 1);
        // The parent is still the master, which shows that no migration took place.
        EXPECT_EQ(l.num("ppid"), master.pid());
        expectDaemonised(l);
        EXPECT_EQ(l.str("fds"), "0,1,2");
        // The probe inherits the master's standard error, and it must not be replaced by
        // /dev/null.
        EXPECT_EQ(l.str("fd2"), err);
        const pid_t daemon = static_cast<pid_t>(l.num("pid"));
        expectTerminalSignalsIgnored(daemon);
        EXPECT_TRUE(caught(daemon, SIGTERM));
    });
}

TEST(DaeSteps, UnderATerminalTheDaemonHasNone)
{
    runUnderPidNsInit([] {
        ScratchRoot scratch;
        const std::string out = scratch.at("r");
        Proc shell;
        // script runs the command on a new pseudo-terminal. The command is one string for a shell,
        // so the output path must hold no blanks or shell characters.
        ASSERT_TRUE(shell.start({"/usr/bin/script", "-qec", PROBE + " --mask 4 --out " + out,
                                 "/dev/null"}));
        std::vector<ProbeLine> lines;
        ASSERT_TRUE(waitProbeLines(out, 1, 10000, lines));
        // Without a terminal beforehand, the check that the daemon has none would prove nothing.
        EXPECT_EQ(lines[0].num("ctty_before"), 1);
        EXPECT_EQ(lines[0].num("rc"), 0);
        expectDaemonised(lines[0]);
    });
}

// A session leader that keeps its terminal (no migration, setsid refused)
// gives the terminal up.
TEST(DaeSteps, SessionLeaderGivesUpItsTerminal)
{
    runInChild([] {
        // A new session starts without a terminal, so the one opened below can become its
        // controlling terminal.
        ASSERT_EQ(setsid(), getpid());
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        // O_NOCTTY is left out on purpose: the open by a session leader is what makes this its
        // controlling terminal.
        ASSERT_GE(open(ptsname(master), O_RDWR), 0);
        ASSERT_GE(open("/dev/tty", O_RDWR | O_NOCTTY), 0) << "the child has no terminal";

        LoopbackConnection conn;
        ASSERT_TRUE(conn.ok());
        // Keeping files open leaves the master side open, so the terminal cannot vanish through a
        // hangup caused by closing it.
        dae_init_keep_files_open(DAE_P_INETD);
        const int saved = becomeInetdServer(conn.accepted);
        dae_parent_t mask = DAE_P_INETD;
        dae_error_detail_t d{};
        const int rc = dae_init(&mask, &d);
        // Standard error comes back before the first assertion, so that a failure message does not
        // go into the connection.
        restoreStderr(saved);
        ASSERT_EQ(rc, 0) << d.dae_error_string;
        // The process led its session already, so setsid could not make a new one and the session
        // id is unchanged.
        EXPECT_EQ(getsid(0), getpid());
        errno = 0;
        EXPECT_LT(open("/dev/tty", O_RDWR | O_NOCTTY), 0);
        // Opening /dev/tty gives ENXIO when the process has no controlling terminal; other errors
        // would not prove that.
        EXPECT_EQ(errno, ENXIO);
    });
}

// Under a child subreaper the orphan is adopted by the subreaper, not by
// process 1: the migration must still end.
TEST(DaeSteps, MigrationEndsUnderASubreaper)
{
    runInChild(
        [] {
            // Set in a child process, so the test process does not stay a subreaper.
            ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
            ScratchRoot scratch;
            ProbeRun run(PROBE, scratch.at("r"), {"--mask", "4"});
            int status = 0;
            ASSERT_TRUE(run.waitExit(status));
            EXPECT_EQ(describeStatus(status), "exit 0");
            // A second or two normally; the bound stays under the test's own.
            ASSERT_TRUE(run.waitLines(1, 8000)) << "dae_init did not return in the daemon";
            EXPECT_EQ(run.line().num("rc"), 0);
            // The parent is this process and not process 1, so waiting for a parent id of 1 would
            // never end here.
            EXPECT_EQ(run.line().num("ppid"), getpid());
        },
        10);
}

// The closing step ends at the soft limit minus one, whichever way it closes.
TEST(DaeSteps, ClosingReachesTheLastDescriptorBelowTheLimit)
{
    runInChild([] {
        rlimit rl{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
        // With a soft limit of 64 the highest possible descriptor is 63, the last one opened
        // below.
        rl.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
        ASSERT_EQ(dae_open_limit__INTERNAL__(), 64);
        // The first to be closed, two with gaps around them, and the last below the limit.
        for (int fd : {3, 10, 40, 63})
            ASSERT_EQ(dup2(0, fd), fd);
        dae_close_files__INTERNAL__(3);
        for (int fd : {3, 10, 40, 63})
            EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " still open";
        for (int fd : {0, 1, 2})
            EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " closed";
    });
}

namespace {

// Only its address matters: the test looks for it after the pause.
void markerHandler(int) {}

} // namespace

// The pause ends on a signal (a debugger's continue) and leaves SIGCONT's
// action as it found it.
TEST(DaePause, ContinueEndsItAndTheOldActionComesBack)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction mine {};
        mine.sa_handler = markerHandler;
        sigemptyset(&mine.sa_mask);
        sigaction(SIGCONT, &mine, nullptr);
        dae_pause_for_debugger();
        struct sigaction now {};
        sigaction(SIGCONT, nullptr, &now);
        // _exit keeps the forked child from running the test program's own exit work.
        _exit(now.sa_handler == markerHandler ? 0 : 1);
    }
    // A continue sent before the pause began is missed: send until it ends.
    int status = 0;
    pid_t r = 0;
    for (int i = 0; i < 500 && r == 0; ++i) {
        // Harmless at any moment: a running process ignores SIGCONT by default, and the marker
        // handler does nothing.
        kill(child, SIGCONT);
        usleep(10000);
        r = waitpid(child, &status, WNOHANG);
    }
    // Still 0 after about 5 seconds means the child is running; it is killed and collected before
    // the failure is reported.
    if (r == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the pause did not end";
    }
    EXPECT_EQ(describeStatus(status), "exit 0");
}
