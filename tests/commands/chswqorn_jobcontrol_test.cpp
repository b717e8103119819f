// The change-switch wrapper under a job-control shell on a terminal: ^Z
// stops the script's group and the wrapper with it, so the shell answers
// again; fg gives the terminal back to the script. A script that reads the
// terminal while the wrapper runs in the background stops the wrapper too,
// and fg lets it read.

#include "chswqorn_rig.h"

#include "HubRig.h"
#include "Netns.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the terminal has shown so far, read from the master side.
class Screen {
public:
    explicit Screen(int master) : fd(master) {}

    // Waits for text to appear after the last match; true when it did.
    bool waitFor(const std::string& text, int timeout_ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t at = shown.find(text, from);
            if (at != std::string::npos) {
                from = at + text.size();
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            shown.append(buf, static_cast<size_t>(n));
        }
    }
    const std::string& all() const { return shown; }

private:
    int fd;
    std::string shown;
    size_t from = 0;
};

void type(int master, const std::string& text)
{
    ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()))
        << std::strerror(errno);
}

// State letter and parent of a process, from /proc.
char procState(long pid, long* ppid = nullptr)
{
    const std::string stat = qorntest::readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return '?';
    std::istringstream in(stat.substr(paren + 1));
    char state = '?';
    long parent = 0;
    in >> state >> parent;
    if (ppid != nullptr)
        *ppid = parent;
    return state;
}

// Waits for the record of the first run to name its process.
bool started(const std::string& record)
{
    return qorntest::waitUntil(
        [&] {
            const std::vector<chswtest::ScriptRun> runs = chswtest::readRuns(record);
            return !runs.empty() && runs[0].pid > 0;
        },
        20000);
}

} // namespace

TEST(ChswqornJobControl, CtrlZAndFgReturnTheShellAndTheTerminal)
{
    qorntest::runInNetns([] {
        qorntest::ScratchRoot root;
        const std::string bin = root.at("/opt/ufra/bin");
        const std::string record = chswtest::recordIn(bin);
        ASSERT_TRUE(chswtest::installStandIn(bin, {"read"}));

        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0) << std::strerror(errno);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        char slave[128];
        ASSERT_EQ(ptsname_r(master, slave, sizeof slave), 0);

        // An interactive shell with job control on the terminal.
        std::fflush(nullptr);
        const pid_t shell = fork();
        ASSERT_GE(shell, 0);
        if (shell == 0) {
            setsid();
            const int s = open(slave, O_RDWR);
            if (s < 0 || ioctl(s, TIOCSCTTY, 0) != 0)
                _exit(120);
            dup2(s, 0);
            dup2(s, 1);
            dup2(s, 2);
            if (s > 2)
                close(s);
            execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
            _exit(127);
        }
        struct ShellReaper {
            pid_t pid;
            ~ShellReaper()
            {
                int st = 0;
                if (waitpid(pid, &st, WNOHANG) == 0) {
                    kill(-pid, SIGKILL);
                    kill(pid, SIGKILL);
                    waitpid(pid, &st, 0);
                }
            }
        } shell_reaper{shell};
        chswtest::GroupReaper reaper;
        chswtest::GroupReaper wrapper_reaper;

        Screen screen(master);
        // A prompt that the echo of its own setting does not show.
        type(master, "PS1='Q''Q> '\n");
        ASSERT_TRUE(screen.waitFor("QQ> ")) << screen.all();
        const std::string run = "UFRA_ROOT=" + root.path() + " " + chswtest::wrapper() + " -a";

        // ^Z while the script reads the terminal: the shell answers again.
        type(master, run + "\n");
        ASSERT_TRUE(started(record));
        const chswtest::ScriptRun first = chswtest::readRuns(record).at(0);
        reaper.pgid = first.pgid;
        EXPECT_EQ(first.tpgid, first.pgid);
        type(master, "\x1a");
        ASSERT_TRUE(screen.waitFor("Stopped")) << screen.all();
        // Typed only once the shell shows its prompt: until it has set the
        // terminal back to its own modes, what is typed can be lost.
        ASSERT_TRUE(screen.waitFor("QQ> ")) << screen.all();
        type(master, "echo alive-$((40+2))\n");
        ASSERT_TRUE(screen.waitFor("alive-42")) << screen.all();
        ASSERT_TRUE(screen.waitFor("QQ> ")) << screen.all();

        // fg: the script has the terminal again and reads what is typed
        // (typed ahead: the line waits on the terminal for its reader).
        type(master, "fg\n");
        type(master, "switch-7\n");
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                const auto runs = chswtest::readRuns(record);
                return !runs.empty() && runs[0].did("read=switch-7");
            },
            20000));
        type(master, "echo done-$((1+1))\n");
        ASSERT_TRUE(screen.waitFor("done-2")) << screen.all();
        ASSERT_TRUE(screen.waitFor("QQ> ")) << screen.all();

        // In the background the script's read stops it, and the wrapper
        // stops with it; fg lets the script read the terminal.
        ASSERT_TRUE(chswtest::installStandIn(bin, {"read"}));
        type(master, run + " &\n");
        ASSERT_TRUE(started(record));
        const chswtest::ScriptRun second = chswtest::readRuns(record).at(0);
        reaper.pgid = second.pgid;
        long wrapper = 0;
        ASSERT_TRUE(qorntest::waitUntil(
            [&] { return procState(second.pid, &wrapper) == 'T' && procState(wrapper) == 'T'; }, 20000))
            << "script " << procState(second.pid) << " wrapper " << procState(wrapper);
        wrapper_reaper.pgid = wrapper;
        type(master, "fg\n");
        type(master, "switch-8\n");
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                const auto runs = chswtest::readRuns(record);
                return !runs.empty() && runs[0].did("read=switch-8");
            },
            20000));
        type(master, "echo done-$((2+2))\n");
        ASSERT_TRUE(screen.waitFor("done-4")) << screen.all();
        ASSERT_TRUE(screen.waitFor("QQ> ")) << screen.all();
        reaper.pgid = -1;
        wrapper_reaper.pgid = -1;

        type(master, "exit\n");
        int status = 0;
        EXPECT_TRUE(qorntest::waitChild(shell, status, 20000));
        close(master);
    });
}
