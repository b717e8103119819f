// The exclusive-instance lock: one System V semaphore set per lock file and
// project byte, taken with undo, removed by the daemon's normal exit.
#include "DaeRig.h"
#include "PidNs.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace qorntest;

namespace {

// Starts the dae_probe program as a daemon holding the lock and compares what it reports with the
// state of the semaphore set, read through SemLockFile and ipcs. A value of 1 means held and 0
// means free; a set id of -1 means the set is gone. Each test builds its arguments with
// exclusiveArgs, checks the probe's first line with expectResult, then ends the holder in one way
// or another and looks at what is left.
const std::string PROBE = QORN_BINARY_DIR "/tests/tools/dae_probe";
// Goes into the probe's argument and into the SemLockFile queries alike; both must use the same
// byte to reach the same set.
const unsigned char PROJECT = 7;

// The lock is passed as path, colon and project, for example "/x/lock:7"; the extra options follow
// at the end.
std::vector<std::string> exclusiveArgs(const std::string& lock, std::vector<std::string> more = {})
{
    std::vector<std::string> args{"--mask", "4", "--term-sig", "--exclusive",
                                  lock + ":" + std::to_string(PROJECT)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Starts a probe and waits for its daemon's line.
void expectResult(ProbeRun& run, long rc, const char* text)
{
    // Stops the helper when no line came, because the checks below read that line.
    ASSERT_TRUE(run.waitLines(1)) << "no result line in " << run.out();
    EXPECT_EQ(run.line().num("rc"), rc);
    EXPECT_EQ(run.line().str("text"), text);
}

} // namespace

TEST(DaeExclusive, SecondInstanceRefusedAndNormalExitRemovesTheSet)
{
    runUnderPidNsInit([] {
        ScratchRoot scratch;
        SemLockFile lock(scratch.path());
        const key_t key = lock.key(PROJECT);

        ProbeRun first(PROBE, scratch.at("first"), exclusiveArgs(lock.path()));
        expectResult(first, 0, "");
        const std::string listed = ipcsLine(key);
        ASSERT_FALSE(listed.empty()) << "ipcs -s does not list the set";
        // The permissions column; the spaces around 664 keep it from matching inside a longer
        // number such as a key or an id.
        EXPECT_NE(listed.find(" 664 "), std::string::npos) << listed;
        EXPECT_EQ(lock.value(PROJECT), 1);

        ProbeRun second(PROBE, scratch.at("second"), exclusiveArgs(lock.path()));
        // The refused instance ends with its own code and leaves the holder's set in place.
        expectResult(second, 17, "DAE_EM_EXCLBUSY");
        EXPECT_EQ(second.line().str("file"), "dae_exclusive.c");

        first.signalDaemon(SIGTERM);
        ASSERT_TRUE(first.waitLines(2));
        // The daemon's second line is written while it still runs, whereas the set goes away
        // during its exit, so the checks wait for the process to end.
        ASSERT_TRUE(waitProcessEnded(first.daemonPid(), 5000));
        EXPECT_EQ(lock.setId(PROJECT), -1) << "the set outlived the daemon";
        EXPECT_EQ(ipcsLine(key), "");
    });
}

TEST(DaeExclusive, KilledHolderReleasesTheLock)
{
    runUnderPidNsInit([] {
        ScratchRoot scratch;
        SemLockFile lock(scratch.path());

        ProbeRun holder(PROBE, scratch.at("holder"), exclusiveArgs(lock.path()));
        expectResult(holder, 0, "");
        holder.signalDaemon(SIGKILL);
        ASSERT_TRUE(waitProcessEnded(holder.daemonPid(), 5000));
        // No exit handler ran: the set stays, the undo gave the lock back.
        EXPECT_NE(ipcsLine(lock.key(PROJECT)), "");
        EXPECT_EQ(lock.value(PROJECT), 0);

        ProbeRun next(PROBE, scratch.at("next"), exclusiveArgs(lock.path()));
        // The set is already there with value 0, so this start has to take over an existing set
        // rather than create one.
        expectResult(next, 0, "");
        EXPECT_EQ(lock.value(PROJECT), 1);
    });
}

TEST(DaeExclusive, ChildOfTheDaemonLeavesTheSet)
{
    runUnderPidNsInit([] {
        ScratchRoot scratch;
        SemLockFile lock(scratch.path());

        ProbeRun daemon(PROBE, scratch.at("daemon"),
                        exclusiveArgs(lock.path(), {"--fork-child", "--prevent-zombies"}));
        expectResult(daemon, 0, "");
        const pid_t child = static_cast<pid_t>(daemon.line().num("child"));
        ASSERT_GT(child, 0);
        // The child ran the exit handlers it inherited.
        ASSERT_TRUE(waitProcessEnded(child, 5000));
        // Removal belongs to the process that took the lock. If the inherited handler acted in the
        // child too, a second instance could start beside the living daemon.
        EXPECT_NE(lock.setId(PROJECT), -1) << "a child of the daemon removed the set";
        EXPECT_EQ(lock.value(PROJECT), 1);

        daemon.signalDaemon(SIGTERM);
        ASSERT_TRUE(daemon.waitLines(2));
        ASSERT_TRUE(waitProcessEnded(daemon.daemonPid(), 5000));
        // The child's exit has not used up the removal: the daemon's own exit still does it.
        EXPECT_EQ(lock.setId(PROJECT), -1);
    });
}

TEST(DaeExclusive, InvalidLockArguments)
{
    runUnderPidNsInit([] {
        ScratchRoot scratch;
        SemLockFile lock(scratch.path());
        // An empty path and a project of 0 are refused with 15 before ftok is tried; a well-formed
        // argument naming a missing file gets as far as ftok and gives 16.
        const struct {
            std::string spec;
            long rc;
            const char* text;
        } cases[] = {
            {":7", 15, "DAE_EM_EXCLINVALID"},
            {lock.path() + ":0", 15, "DAE_EM_EXCLINVALID"},
            {scratch.at("no-such-file") + ":7", 16, "ftok failed: No such file or directory"},
        };
        int i = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.spec);
            ProbeRun run(PROBE, scratch.at("r" + std::to_string(i++)),
                         {"--mask", "4", "--exclusive", c.spec});
            expectResult(run, c.rc, c.text);
            EXPECT_EQ(run.line().str("file"), "dae_exclusive.c");
        }
    });
}
