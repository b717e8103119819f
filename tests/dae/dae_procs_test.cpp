// dae_getprocs: the process record read from /proc/PID/stat and status.
#include "dae.h"
#include "dae_internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A child that sets its command name (when given), optionally starts a new
// session or takes a terminal, tells the test it is ready, then sleeps in a
// read until the test closes the pipe or kills it.
class Child {
public:
    explicit Child(const char* name = nullptr, bool own_session = false, bool with_tty = false)
    {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(hold[1]);
            if (name != nullptr)
                prctl(PR_SET_NAME, name);
            if (own_session || with_tty)
                setsid();
            if (with_tty) {
                int master = posix_openpt(O_RDWR | O_NOCTTY);
                if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                    _exit(1);
                // A session leader opening a terminal makes it its own.
                if (open(ptsname(master), O_RDWR) < 0)
                    _exit(1);
            }
            char c = 'r';
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            while (read(hold[0], &c, 1) < 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char c = 0;
        ok = pid > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (release >= 0)
            close(release);
    }
    // Lets the child run to its end; it stays a zombie until reaped.
    void letExit()
    {
        close(release);
        release = -1;
        siginfo_t info{};
        waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
    }

    pid_t pid = -1;
    bool ok = false;

private:
    int release = -1;
};

} // namespace

TEST(DaeGetprocs, OwnRecordMatchesTheSystemCalls)
{
    dae_procinfo_t rec;
    std::memset(&rec, 0x5a, sizeof rec);
    ASSERT_EQ(dae_getprocs(getpid(), &rec), 1);
    EXPECT_EQ(rec.pi_pid, getpid());
    EXPECT_EQ(rec.pi_ppid, getppid());
    EXPECT_EQ(rec.pi_sid, getsid(0));
    EXPECT_EQ(rec.pi_pgrp, getpgrp());
    EXPECT_EQ(rec.pi_uid, static_cast<long>(getuid()));
    EXPECT_EQ(rec.pi_state, 4);
    EXPECT_STREQ(rec.pi_comm, "dae_procs_test");
}

TEST(DaeGetprocs, StateCodes)
{
    Child sleeping;
    Child stopped;
    Child zombie;
    ASSERT_TRUE(sleeping.ok && stopped.ok && zombie.ok);
    kill(stopped.pid, SIGSTOP);
    int st = 0;
    ASSERT_EQ(waitpid(stopped.pid, &st, WUNTRACED), stopped.pid);
    zombie.letExit();

    const struct {
        const char* what;
        pid_t pid;
        int state;
    } cases[] = {
        {"running (the test itself)", getpid(), 4},
        {"sleeping", sleeping.pid, 4},
        {"stopped", stopped.pid, 3},
        {"zombie", zombie.pid, 2},
    };
    for (const auto& c : cases) {
        dae_procinfo_t rec{};
        ASSERT_EQ(dae_getprocs(c.pid, &rec), 1) << c.what;
        EXPECT_EQ(rec.pi_state, c.state) << c.what;
        EXPECT_EQ(rec.pi_pid, c.pid) << c.what;
    }
}

TEST(DaeGetprocs, TerminalNumber)
{
    Child detached(nullptr, true);
    Child with_tty(nullptr, true, true);
    ASSERT_TRUE(detached.ok && with_tty.ok);
    dae_procinfo_t rec{};
    ASSERT_EQ(dae_getprocs(detached.pid, &rec), 1);
    EXPECT_EQ(rec.pi_ttyd, 0);
    EXPECT_EQ(rec.pi_sid, detached.pid);
    ASSERT_EQ(dae_getprocs(with_tty.pid, &rec), 1);
    EXPECT_NE(rec.pi_ttyd, 0);
}

// The name ends at the last ")", so names holding ")" or field-like text
// are read whole and the fields after them stay right.
TEST(DaeGetprocs, CommandNameReadWhole)
{
    const struct {
        const char* set;
        const char* read;
    } cases[] = {
        {"a) b", "a) b"},
        {"x) Z 9 9 9 9 9", "x) Z 9 9 9 9 9"},
        {")", ")"},
        {"((", "(("},
        {"fifteen-chars-x", "fifteen-chars-x"},
        {"longer-than-fifteen", "longer-than-fif"},
    };
    for (const auto& c : cases) {
        Child child(c.set);
        ASSERT_TRUE(child.ok) << c.set;
        dae_procinfo_t rec{};
        ASSERT_EQ(dae_getprocs(child.pid, &rec), 1) << c.set;
        EXPECT_STREQ(rec.pi_comm, c.read);
        EXPECT_EQ(rec.pi_state, 4) << c.set;
        EXPECT_EQ(rec.pi_ppid, getpid()) << c.set;
        EXPECT_EQ(rec.pi_pgrp, getpgrp()) << c.set;
        EXPECT_EQ(rec.pi_uid, static_cast<long>(getuid())) << c.set;
    }
}

TEST(DaeGetprocs, MissingProcessRecordsTheOpenFailure)
{
    dae_error_detail_t d;
    std::memset(&d, 'x', sizeof d);
    dae_detail_init__INTERNAL__(&d, "dae_getprocs");
    dae_procinfo_t rec{};
    const int rc = dae_getprocs(INT_MAX, &rec);
    // Nothing may keep pointing at the record on this stack frame.
    dae_detail_init__INTERNAL__(nullptr, nullptr);
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(d.dae_routine, "dae_getprocs");
    EXPECT_STREQ(d.dae_error_string, "open failed: No such file or directory");
    EXPECT_STREQ(d.dae_filename, "dae_procs.c");
    EXPECT_STREQ(d.dae_fileversion, "1.0");
    EXPECT_GT(d.dae_fileline, 0);
}
