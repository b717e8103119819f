// The change-switch wrapper's signal handling: a handled signal while the
// script runs ends the script's whole process group (the script's own
// children too) and the wrapper with 128 + the signal, without a shell; a
// signal before the script starts or after it has been waited for kills
// nothing.

#include "chswqorn_rig.h"

#include "HubRig.h"
#include "Netns.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The first recorded run, once it has reached its sleep.
bool waitSleeping(const std::string& record, chswtest::ScriptRun& run)
{
    return qorntest::waitUntil(
        [&] {
            const std::vector<chswtest::ScriptRun> runs = chswtest::readRuns(record);
            if (runs.empty() || !runs[0].did("sleeping"))
                return false;
            run = runs[0];
            return true;
        },
        20000);
}

bool alive(long pid)
{
    const std::string stat = qorntest::readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
}

// The parent of a process, -1 when it cannot be read.
long parentOf(long pid)
{
    const std::string stat = qorntest::readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return -1;
    char state = 0;
    long ppid = -1;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) != 2)
        return -1;
    return ppid;
}

struct SignalCase {
    int sig;
    bool sent_by_caller; // sent by nobody, the caller, rather than by root
};

} // namespace

// Each handled signal, while the script sleeps with a child of its own: no
// process of the script's group is left and the wrapper ends with 128 + the
// signal. The caller itself may send it: the wrapper kept its real uid.
TEST(ChswqornSignals, SignalEndsTheScriptsWholeGroup)
{
    const std::vector<SignalCase> cases = {
        {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGTERM, true}};
    chswtest::runSetuid([&](chswtest::SetuidInstall& install) {
        for (const SignalCase& c : cases) {
            SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.sent_by_caller ? " from the caller" : ""));
            ASSERT_TRUE(chswtest::installStandIn(install.fixedBin(), {"child", "sleep 300"}));
            std::vector<std::string> argv = chswtest::asNobody();
            argv.push_back(install.binary());
            argv.push_back("-a");
            qorntest::Proc wrapper;
            ASSERT_TRUE(wrapper.start(argv));

            chswtest::ScriptRun run;
            ASSERT_TRUE(waitSleeping(install.record(), run));
            chswtest::GroupReaper reaper;
            reaper.pgid = run.pgid;
            ASSERT_GT(run.child, 0);
            ASSERT_GT(run.pgid, 0);
            ASSERT_EQ(parentOf(run.pgid), wrapper.pid());
            ASSERT_FALSE(chswtest::liveMembers(run.pgid).empty());

            if (c.sent_by_caller) {
                const qorntest::ProgramRun kill_run = qorntest::runProgram(
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/kill",
                     "-s", std::to_string(c.sig), std::to_string(wrapper.pid())});
                ASSERT_EQ(kill_run.exitCode(), 0) << kill_run.err;
            } else {
                wrapper.signal(c.sig);
            }
            int status = 0;
            ASSERT_TRUE(wrapper.wait(status, 10000));
            EXPECT_EQ(qorntest::describeStatus(status), "exit " + std::to_string(128 + c.sig));
            EXPECT_TRUE(qorntest::waitUntil([&] { return chswtest::liveMembers(run.pgid).empty(); }, 10000))
                << chswtest::liveMembers(run.pgid).size() << " left";
            EXPECT_FALSE(alive(run.child));
            EXPECT_FALSE(alive(run.pid));
        }
    });
}

// Under strace (the wrapper alone): the handler kills the group itself and
// starts nothing, no shell and no other process, after the signal.
TEST(ChswqornSignals, HandlerStartsNoShell)
{
    chswtest::runSetuid([](chswtest::SetuidInstall& install) {
        ASSERT_TRUE(chswtest::installStandIn(install.fixedBin(), {"child", "sleep 300"}));
        const std::string out = install.dir() + "/strace.out";
        qorntest::Proc traced;
        ASSERT_TRUE(traced.start({"/usr/bin/strace", "-o", out, "-u", "nobody", "-e", "signal=SIGTERM", "-e",
                                  "trace=setresuid,setuid,setgroups,execve,kill,setpgid,clone,clone3,fork,vfork",
                                  install.binary(), "-a"},
                                 {"ASAN_OPTIONS=detect_leaks=0"}));
        chswtest::ScriptRun run;
        ASSERT_TRUE(waitSleeping(install.record(), run));
        chswtest::GroupReaper reaper;
        reaper.pgid = run.pgid;
        const long wrapper = parentOf(run.pgid);
        ASSERT_GT(wrapper, 0);
        ASSERT_EQ(kill(static_cast<pid_t>(wrapper), SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(traced.wait(status, 20000));
        EXPECT_EQ(qorntest::describeStatus(status), "exit 143");
        ASSERT_TRUE(qorntest::waitUntil([&] { return chswtest::liveMembers(run.pgid).empty(); }, 10000));

        const std::vector<std::string> lines = qorntest::fileLines(out);
        size_t at = 0;
        while (at < lines.size() && lines[at].compare(0, 11, "--- SIGTERM") != 0)
            ++at;
        ASSERT_LT(at, lines.size()) << qorntest::readWholeFile(out);
        // Before it: the one fork of the script's shell.
        size_t forks = 0;
        for (size_t i = 0; i < at; ++i)
            forks += lines[i].compare(0, 6, "clone(") == 0 ? 1 : 0;
        EXPECT_EQ(forks, 1u) << qorntest::readWholeFile(out);
        std::vector<std::string> after;
        for (size_t i = at + 1; i < lines.size(); ++i) {
            std::string call = lines[i];
            // strace pads the result column.
            const size_t eq = call.find(" = ");
            if (eq != std::string::npos) {
                const size_t end = call.find_last_not_of(' ', eq);
                call = call.substr(0, end + 1) + call.substr(eq);
            }
            after.push_back(call);
        }
        EXPECT_EQ(after, (std::vector<std::string>{"kill(-" + std::to_string(run.pgid) + ", SIGKILL) = 0",
                                                 "setuid(65534) = 0", "+++ exited with 143 +++"}));
    });
}

namespace {

// Runs the wrapper as root with sig already pending and blocked at its
// start: the signal arrives as soon as the wrapper lets it in. The
// waitpid status, or -1.
int runWithPendingSignal(const qorntest::ScratchRoot& root, int sig)
{
    const std::string prog = chswtest::wrapper();
    const std::string env = "UFRA_ROOT=" + root.path();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        putenv(const_cast<char*>(env.c_str()));
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, sig);
        sigprocmask(SIG_BLOCK, &s, nullptr);
        raise(sig);
        execl(prog.c_str(), prog.c_str(), "-a", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    if (pid < 0 || !qorntest::waitChild(pid, status, 20000))
        return -1;
    return status;
}

} // namespace

// A signal before the script starts ends the wrapper with 128 + the signal
// and no script ever runs.
TEST(ChswqornSignals, SignalBeforeTheScriptStartsKillsNothing)
{
    qorntest::runInNetns([] {
        qorntest::ScratchRoot root;
        const std::string bin = root.at("/opt/ufra/bin");
        for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGTERM}) {
            SCOPED_TRACE(strsignal(sig));
            ASSERT_TRUE(chswtest::installStandIn(bin));
            const int status = runWithPendingSignal(root, sig);
            EXPECT_EQ(qorntest::describeStatus(status), "exit " + std::to_string(128 + sig));
            EXPECT_FALSE(qorntest::fileExists(chswtest::recordIn(bin)));
        }
    });
}

// A signal delivered once the script has been waited for (injected by strace
// at the wrapper's reaping wait) kills nothing: the child the script left
// behind in its group lives on, and the wrapper ends with the script's status.
TEST(ChswqornSignals, SignalAfterTheWaitKillsNothing)
{
    qorntest::runInNetns([] {
        qorntest::ScratchRoot root;
        const std::string bin = root.at("/opt/ufra/bin");
        ASSERT_TRUE(chswtest::installStandIn(bin, {"child", "exit 5"}));
        const std::string out = root.path() + "/strace.out";
        const qorntest::ProgramRun run =
            qorntest::runProgram({"/usr/bin/strace", "-o", out, "-e", "trace=wait4", "-e",
                                  "inject=wait4:signal=SIGTERM", chswtest::wrapper(), "-a"},
                                 // The leak check does not work under ptrace.
                                 {"UFRA_ROOT=" + root.path(), "ASAN_OPTIONS=detect_leaks=0"});
        // The signal was injected at the reaping wait.
        EXPECT_NE(qorntest::readWholeFile(out).find("\nwait4("), std::string::npos) << qorntest::readWholeFile(out);
        const std::vector<chswtest::ScriptRun> runs = chswtest::readRuns(chswtest::recordIn(bin));
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_GT(runs[0].child, 0);
        EXPECT_EQ(run.exitCode(), 5) << run.err;
        EXPECT_TRUE(alive(runs[0].child));
        chswtest::GroupReaper reaper;
        reaper.pgid = runs[0].pgid;
    });
}
