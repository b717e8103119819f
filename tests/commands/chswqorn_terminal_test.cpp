// The change-switch wrapper on a terminal: run from the foreground of a
// pseudo-terminal, it lends the foreground to the script's process group, so
// the script can read the terminal and a typed Ctrl-C reaches the script, not
// the wrapper.

#include "chswqorn_rig.h"

#include "HubRig.h"
#include "Netns.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Waits for the first run of the record to have done step (any step, when
// empty); out receives the run.
bool recorded(const std::string& record, const std::string& step, chswtest::ScriptRun* out = nullptr)
{
    return qorntest::waitUntil(
        [&] {
            const std::vector<chswtest::ScriptRun> runs = chswtest::readRuns(record);
            if (runs.empty() || (!step.empty() && !runs[0].did(step)))
                return false;
            if (out != nullptr)
                *out = runs[0];
            return true;
        },
        20000);
}

// Writes everything, or fails the test.
void type(int master, const std::string& text)
{
    ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()))
        << std::strerror(errno);
}

} // namespace

TEST(ChswqornTerminal, ScriptGetsTheForegroundForTheRun)
{
    qorntest::runInNetns([] {
        qorntest::ScratchRoot root;
        const std::string bin = root.at("/opt/ufra/bin");
        const std::string record = chswtest::recordIn(bin);
        ASSERT_TRUE(chswtest::installStandIn(bin, {"read", "trap", "sleep 300"}));

        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0) << std::strerror(errno);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        char slave[128];
        ASSERT_EQ(ptsname_r(master, slave, sizeof slave), 0);

        // The wrapper as a session leader with the terminal as its
        // controlling one, in the foreground.
        const std::string prog = chswtest::wrapper();
        const std::string env = "UFRA_ROOT=" + root.path();
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            const int s = open(slave, O_RDWR);
            if (s < 0 || ioctl(s, TIOCSCTTY, 0) != 0)
                _exit(120);
            dup2(s, 0);
            dup2(s, 1);
            dup2(s, 2);
            if (s > 2)
                close(s);
            putenv(const_cast<char*>(env.c_str()));
            execl(prog.c_str(), prog.c_str(), "-a", static_cast<char*>(nullptr));
            _exit(127);
        }

        // Whatever happens below, nothing of the run outlives the test.
        struct WrapperReaper {
            pid_t pid;
            ~WrapperReaper()
            {
                int st = 0;
                if (waitpid(pid, &st, WNOHANG) == 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &st, 0);
                }
            }
        } wrapper_reaper{pid};
        chswtest::GroupReaper reaper;

        // The script reads a line typed on the terminal: it is in the
        // terminal's foreground group, which is its own.
        type(master, "switch-7\n");
        chswtest::ScriptRun run;
        ASSERT_TRUE(recorded(record, ""));
        reaper.pgid = chswtest::readRuns(record).at(0).pgid;
        ASSERT_TRUE(recorded(record, "read", &run));
        EXPECT_GT(run.pgid, 0);
        EXPECT_EQ(run.tpgid, run.pgid);
        EXPECT_NE(run.pgid, pid);
        EXPECT_TRUE(run.did("read=switch-7"));

        // Ctrl-C goes to the script's group: the script's trap runs (the
        // wrapper, in the background, is not interrupted), and its shell,
        // ended by SIGINT, gives the wrapper 130.
        ASSERT_TRUE(recorded(record, "sleeping"));
        type(master, "\x03");
        int status = 0;
        ASSERT_TRUE(qorntest::waitChild(pid, status, 20000));
        EXPECT_EQ(qorntest::describeStatus(status), "exit 130");
        EXPECT_TRUE(recorded(record, "trapped=INT"));
        close(master);
    });
}
