// Who started the daemon: a plain parent, inetd's descriptors, or the
// resource controller's master process, each accepted or refused by the mask.
#include "DaeRig.h"
#include "PidNs.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace qorntest;

namespace {

// These tests start the probe program below different kinds of parent and check which kind
// dae_init reports, or with which error it refuses. The probe writes its result as one line to an
// output file, and the tests wait for that line before comparing it. KindCase holds the expected
// result, and expectKind compares it for probes started directly by the test. Those started
// through the controller's master are compared in their own test, because there the probe is a
// grandchild and no ProbeRun holds it.
const std::string PROBE = QORN_BINARY_DIR "/tests/tools/dae_probe";
const std::string KARSHMSTR = QORN_BINARY_DIR "/tests/tools/karshmstr";

// On success mask_after is the one kind found and text is empty; on refusal the mask is 0 and text
// names the error. migrates says whether the daemon goes on in another process than the one
// started.
struct KindCase {
    const char* name;
    std::vector<std::string> args;
    long rc;
    long mask_after;
    const char* text;
    bool migrates;
};

// A fatal check in here returns only from this function, so the caller carries on with its next
// row.
void expectKind(const KindCase& c, ProbeRun& run)
{
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run.waitLines(1)) << "no result line in " << run.out();
    const ProbeLine& l = run.line();
    EXPECT_EQ(l.num("rc"), c.rc);
    EXPECT_EQ(l.num("mask"), c.mask_after);
    EXPECT_EQ(l.str("routine"), "dae_init");
    EXPECT_EQ(l.str("text"), c.text);
    // A refusal must carry the place it was found, while a success must leave the line at 0.
    if (c.rc != 0) {
        EXPECT_EQ(l.str("file"), "dae_parent.c");
        EXPECT_GT(l.num("line"), 0);
    } else {
        EXPECT_EQ(l.num("line"), 0);
    }
    EXPECT_EQ(l.num("daemon"), c.rc == 0 ? 1 : 0);
    if (c.migrates)
        EXPECT_NE(l.num("pid"), run.pid());
    else
        EXPECT_EQ(l.num("pid"), run.pid());
}

} // namespace

TEST(DaeParent, KindsFromAPlainParent)
{
    // Bit 1 stands for the controller, 2 for inetd and 4 for any other parent. 8 and 15 hold a bit
    // beyond these and 0 holds none, so they are refused as masks before the parent matters. 7
    // accepts all three, and a plain parent brings it down to 4.
    const std::vector<KindCase> cases = {
        {"no kind accepted", {"--mask", "0"}, 2, 0, "DAE_EM_PINVALID", false},
        {"bit above kind 2", {"--mask", "8"}, 2, 0, "DAE_EM_PINVALID", false},
        {"kinds 0 to 2 and bit 3", {"--mask", "15"}, 2, 0, "DAE_EM_PINVALID", false},
        {"controller only", {"--mask", "1"}, 3, 0, "DAE_EM_PWRONG_OTHER", false},
        {"inetd only", {"--mask", "2"}, 3, 0, "DAE_EM_PWRONG_OTHER", false},
        {"any other parent", {"--mask", "4"}, 0, 4, "", true},
        {"every kind: the one found comes back", {"--mask", "7"}, 0, 4, "", true},
    };
    runUnderPidNsInit([&] {
        ScratchRoot scratch;
        std::vector<std::unique_ptr<ProbeRun>> runs;
        // All probes are started before the first is waited for, so their running times overlap.
        // Each has its own output file, r0, r1 and so on.
        for (size_t i = 0; i < cases.size(); ++i)
            runs.push_back(std::make_unique<ProbeRun>(
                PROBE, scratch.at("r" + std::to_string(i)), cases[i].args));
        for (size_t i = 0; i < cases.size(); ++i) {
            ASSERT_TRUE(runs[i]->started());
            int status = 0;
            // The exit of the first process does not mean that the daemon has written its line
            // yet; expectKind waits for that separately.
            ASSERT_TRUE(runs[i]->waitExit(status)) << cases[i].name;
            // The first process leaves with 0 when the daemon goes on without it.
            EXPECT_EQ(describeStatus(status), cases[i].rc == 0 ? "exit 0" : "exit 1")
                << cases[i].name;
            expectKind(cases[i], *runs[i]);
            if (cases[i].migrates) {
                // The process the test started has ended, so the daemon must have been given
                // another parent.
                EXPECT_NE(runs[i]->line().num("ppid"), getpid()) << cases[i].name;
            }
        }
    });
}

TEST(DaeParent, InetdDescriptors)
{
    ScratchRoot scratch;
    LoopbackConnection conn;
    LoopbackConnection other; // another listening port
    ASSERT_TRUE(conn.ok() && other.ok());
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);

    struct Case {
        KindCase kind;
        int fd2;
    };
    const int s = conn.accepted;
    // The first two rows put the same connection on descriptors 0 to 2 and differ only in the
    // mask. In the third, descriptor 2 belongs to a connection on another port, so the three no
    // longer count as inetd's and the error is the one for other parents.
    const std::vector<Case> cases = {
        {{"one connection, inetd accepted", {"--mask", "2"}, 0, 2, "", false}, s},
        {{"one connection, inetd refused", {"--mask", "4"}, 3, 0, "DAE_EM_PWRONG_INETD", false}, s},
        {{"descriptor 2 on another port", {"--mask", "2"}, 3, 0, "DAE_EM_PWRONG_OTHER", false},
         other.accepted},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ProbeRun run(PROBE, scratch.at("r" + std::to_string(i)), c.kind.args, s, s, c.fd2);
        ASSERT_TRUE(run.started());
        expectKind(c.kind, run);
        if (c.kind.rc == 0) {
            // No migration and nothing of 0 to 2 closed: still the connection.
            EXPECT_EQ(run.line().num("ppid"), getpid());
            for (const char* fd : {"fd0", "fd1", "fd2"})
                EXPECT_EQ(run.line().str(fd), conn.procName()) << fd;
        }
    }

    // Not IPv4: a local socket on 0 to 2 is no inetd connection.
    ProbeRun local(PROBE, scratch.at("local"), {"--mask", "2"}, pair[0], pair[0], pair[0]);
    ASSERT_TRUE(local.waitLines(1));
    EXPECT_EQ(local.line().num("rc"), 3);
    EXPECT_EQ(local.line().str("text"), "DAE_EM_PWRONG_OTHER");
    // Both ends stay open until the probe has reported, so it sees a connected socket.
    close(pair[0]);
    close(pair[1]);
}

// The controller's master must be "karshmstr", run by root, adopted by
// process 1, alone in its session and group and without a terminal: under a
// PID namespace the test is process 1 and starts karshmstr as process 2.
TEST(DaeParent, ResourceControllerMaster)
{
    struct Case {
        KindCase kind;
        bool as_nobody;
    };
    // Mask 5 is 1 + 4. A master run as nobody does not count as the controller, so with mask 1 it
    // is refused, while with 5 it passes as any other parent and the daemon migrates.
    const std::vector<Case> cases = {
        {{"root master, controller accepted", {"--mask", "1"}, 0, 1, "", false}, false},
        {{"root master, controller refused", {"--mask", "4"}, 3, 0, "DAE_EM_PWRONG_KARSH", false},
         false},
        {{"master running as nobody", {"--mask", "1"}, 3, 0, "DAE_EM_PWRONG_OTHER", false}, true},
        {{"master running as nobody, others accepted", {"--mask", "5"}, 0, 4, "", true}, true},
    };
    runInPidNs([&] {
        // The rows depend on this: an orphaned daemon is expected to have parent 1.
        ASSERT_EQ(getpid(), 1);
        ScratchRoot scratch;
        // The probe runs as nobody in two rows.
        ASSERT_EQ(chmod(scratch.path().c_str(), 0777), 0);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.kind.name);
            const std::string out = scratch.at("r" + std::to_string(i));
            std::vector<std::string> argv;
            // The prefix stands before the master, so the probe it starts runs as nobody too.
            // setpriv replaces itself with the master, and master.pid() stays right for the parent
            // check below.
            if (c.as_nobody)
                argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
            argv.push_back(KARSHMSTR);
            argv.push_back("--");
            argv.push_back(PROBE);
            argv.insert(argv.end(), c.kind.args.begin(), c.kind.args.end());
            // Placed behind the row's own arguments, after "--", so it belongs to the probe and
            // not to the master.
            argv.push_back("--out");
            argv.push_back(out);
            Proc master;
            ASSERT_TRUE(master.start(argv));
            std::vector<ProbeLine> lines;
            ASSERT_TRUE(waitProbeLines(out, 1, 10000, lines));
            const ProbeLine& l = lines[0];
            EXPECT_EQ(l.num("rc"), c.kind.rc);
            EXPECT_EQ(l.num("mask"), c.kind.mask_after);
            EXPECT_EQ(l.str("text"), c.kind.text);
            // A migrated daemon is adopted by process 1, the test.
            EXPECT_EQ(l.num("ppid"), c.kind.migrates ? 1 : master.pid());
            if (c.kind.rc == 0 && c.kind.mask_after == 1) {
                // The controller's child keeps 0 to 2 and runs no migration.
                EXPECT_EQ(l.num("sid"), l.num("pid"));
                EXPECT_EQ(l.num("daemon"), 1);
            }
        }
    });
}
