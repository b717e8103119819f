// The process's short status from the controller (scripted in the
// controller library stand-in): copied whole into a long status, and the
// subsystem name read from it.
#include "DaeKarshTestAccess.h"
#include "KarshRig.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace qorntest;

namespace {

void noStatus() {}

// Two parts of 3 and 2 entries; the second entry's margin names the subsystem.
const char SCRIPT[] =
    "Subsystem         Group\tPID     Status\n"
    "  karshd_q1 trace_grp\t4242    active\n"
    "third\tof the first part\n"
    "\n"
    "fourth\t50%%\n"
    "fifth\n";

void becomeDaemon()
{
    dae_req_msq_t cb{};
    cb.dae_long_status = noStatus;
    daeKarshBecomeDaemon(cb);
}

} // namespace

TEST(DaeKarshStatus, ShortStatusIsCopiedWholeInOrder)
{
    ScratchRoot scratch;
    ASSERT_TRUE(writeFile(scratch.at("/opt/ufra/data/karsh.status"), SCRIPT));
    becomeDaemon();
    daeKarshOpen(1, true);
    EXPECT_EQ(dae_status_puts("own line\n"), 9);
    EXPECT_EQ(dae_status_puts("pending"), 7);
    EXPECT_EQ(dae_status_short(), 0);
    EXPECT_EQ(dae_status_puts("after\n"), 6);
    daeKarshClose();
    std::vector<KarshEntry> e;
    for (const KarshPacket& p : repliesOf(1))
        for (const KarshEntry& k : statusEntries(p))
            e.push_back(k);
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0].text, "own line");
    EXPECT_EQ(e[1].text, "pending");
    EXPECT_EQ(e[2].margin, "Subsystem         Group");
    EXPECT_EQ(e[2].text, "PID     Status");
    EXPECT_EQ(e[3].margin, "  karshd_q1 trace_grp");
    EXPECT_EQ(e[4].margin, "third");
    EXPECT_EQ(e[5].margin, "fourth");
    // Copied as the controller wrote it: no second doubling.
    EXPECT_EQ(e[5].text, "50%%");
    EXPECT_EQ(e[6].margin, "fifth");
    EXPECT_EQ(e[6].text, "");
    EXPECT_EQ(e[7].text, "after");
    daeKarshForget();
}

TEST(DaeKarshStatus, SubsystemName)
{
    ScratchRoot scratch;
    ASSERT_TRUE(writeFile(scratch.at("/opt/ufra/data/karsh.status"), SCRIPT));
    // Not the daemon (dae_init has not run): null.
    EXPECT_EQ(dae_subsysname(), nullptr);
    becomeDaemon();
    char* name = dae_subsysname();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "karshd_q1");
    std::free(name);
    // A child of the daemon is not the daemon.
    pid_t child = fork();
    if (child == 0)
        _exit(dae_subsysname() == nullptr ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A single entry has no second one; no script at all ends at once.
    ASSERT_TRUE(writeFile(scratch.at("/opt/ufra/data/karsh.status"), "only\n"));
    EXPECT_EQ(dae_subsysname(), nullptr);
    ASSERT_EQ(unlink(scratch.at("/opt/ufra/data/karsh.status").c_str()), 0);
    EXPECT_EQ(dae_subsysname(), nullptr);
    daeKarshOpen(2, true);
    EXPECT_EQ(dae_status_short(), 0);
    daeKarshClose();
    EXPECT_TRUE(repliesOf(2).empty());
    daeKarshForget();
}
