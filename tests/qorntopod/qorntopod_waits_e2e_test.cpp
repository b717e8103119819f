// The waits of the topology daemon's in worker against the rest of the
// daemon, through the real programs: the simulated hardware server and the
// hub with the sample fabric, a plug-in standing in for the switch daemon
// (it answers both switches' EXPLOREs and sends the traps), an operator
// client (QORN_EIO) and the topology daemon. A link-up's 5 s pause does not
// stop the main loop reading the hub; a switch log snapshot whose script
// takes a minute does not stop the daemon answering an operator.

#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::RecordedFrame;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int SW_STANDBY = 10005; // the switch at 127.0.0.11
const int SW_MASTER = 10006;  // the switch at 127.0.0.12, master of subnet 1
const std::string PORT = "U6193.120.AB12C1-P1-C1-T1";

std::string le(uint32_t v, unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A link trap of the standby switch for card 1, port 1, as the switch
// daemon writes it.
std::string linkTrap(int trap_name, uint32_t event_id)
{
    return "IP 127.0.0.11 EVENTTYPE " + le(6, 4) + " TRAPNAME " + le(trap_name, 4) + " INDEX " +
           le(1, 2) + " CARDNUM " + le(1, 4) + "  EVENTID " + le(event_id, 4);
}

size_t framesOf(const FakePlugin& p, int cmd, int scmd)
{
    size_t n = 0;
    for (const RecordedFrame& f : p.frames())
        n += f.cmd == cmd && f.scmd == scmd && f.payload.size() == f.len ? 1 : 0;
    return n;
}

struct Rig {
    qorntest::ScratchRoot root;
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    FakePlugin smd;
    qorntest::TopodProcess topod;

    // snapshot_script: the text of the snapshot script to install ("" none).
    std::string start(const std::string& snapshot_script = std::string())
    {
        std::string why = topotest::startSwitchHubRig(root, sim, hub, smd);
        if (!why.empty())
            return why;
        for (const auto& r : {std::make_pair(SW_STANDBY, "explore/switch_standby.hex"),
                              std::make_pair(SW_MASTER, "explore/switch_master.hex")}) {
            const std::string a = topotest::answerExploreWith(smd, r.first, r.second);
            if (a.compare(0, 9, "ok rules=") != 0)
                return "answer rule: " + a;
        }
        if (!snapshot_script.empty()) {
            topotest::installSampleTopoEvents(root);
            const std::string script = root.at("/opt/ufra/bin/vorpex.snap");
            std::filesystem::create_directories(std::filesystem::path(script).parent_path());
            std::filesystem::create_directories(root.at("/var/ufra/qorn"));
            if (!qorntest::writeFile(script, snapshot_script) || chmod(script.c_str(), 0755) != 0)
                return "snapshot script not installed";
        }
        if (!topod.start(BIN, root.path()))
            return "topology daemon did not start";
        if (!topod.waitExploresWritten(2, 30000))
            return "both switches not explored:\n" + topod.trace();
        return std::string();
    }
    bool send(int dev, const std::string& event)
    {
        const std::string a = smd.cmd("send cmd=DEV_ASYNC scmd=ASYNC src=" + std::to_string(dev) +
                                      " dest=0 state=3 hex=" + hexbytes::toPlainHex(event));
        return a.compare(0, 9, "ok sent=1") == 0;
    }
    size_t traced(const std::string& text) const
    {
        return qorntest::countOccurrences(topod.trace(), text);
    }
};

// What the main loop traces for each device event it reads from the hub.
const char* const READ_EVENT = "got command=9 sub-command=27 source=10005";

} // namespace

TEST(QorntopodWaitsE2e, TheMainLoopReadsTheHubDuringALinkUpPause)
{
    qorntest::runInNetnsResolving(
        [] {
            Rig r;
            ASSERT_EQ(r.start(), "");
            const std::string after_pause = "trap-name=5: set device=10005 for re-explore";
            ASSERT_TRUE(r.send(SW_STANDBY, linkTrap(TRAP_LINK_UP, 0xCB10F005u)));
            ASSERT_TRUE(topotest::waitFor(
                [&] { return r.traced("SYSTEM-TRAP_LINK_UP: after trap-name=5") == 1; }, 10000));
            // Two more events: the main loop reads each in a pass of its own,
            // and a pass that waited for the pause would read the second
            // only after it.
            for (size_t n = 2; n <= 3; ++n) {
                ASSERT_TRUE(r.send(SW_STANDBY, linkTrap(TRAP_CARD_INSERT, 0xCB10F000u)));
                ASSERT_TRUE(topotest::waitFor([&] { return r.traced(READ_EVENT) >= n; }, 10000));
            }
            EXPECT_EQ(r.traced(after_pause), 0u) << "the main loop waited for the pause";
            ASSERT_TRUE(topotest::waitFor([&] { return r.traced(after_pause) == 1; }, 20000));
            topotest::expectTermExit(r.topod);
        },
        90);
}

TEST(QorntopodWaitsE2e, AnOperatorIsAnsweredWhileASnapshotScriptRuns)
{
    qorntest::runInNetnsResolving(
        [] {
            Rig r;
            const std::string pid_file = r.root.at("/snap.pid");
            // Runs a minute unless ended.
            ASSERT_EQ(r.start("#!/bin/sh\necho $$ > " + pid_file + "\nexec sleep 60\n"), "");
            FakePlugin eio;
            ASSERT_TRUE(eio.start(BIN, {"--type", "QORN_EIO"}, r.root.path() + "/eio.rec"))
                << eio.firstAnswer();

            // A link down of a port the table records with a snapshot.
            ASSERT_TRUE(r.send(SW_STANDBY, linkTrap(TRAP_LINK_DOWN, 0xCB10E006u)));
            ASSERT_TRUE(topotest::waitFor(
                [&] { return qorntest::readFile(pid_file).size() > 1; }, 20000))
                << r.topod.trace();
            const pid_t script = static_cast<pid_t>(std::atoi(qorntest::readFile(pid_file).c_str()));
            ASSERT_GT(script, 0);

            const auto asked = std::chrono::steady_clock::now();
            ASSERT_EQ(eio.cmd("send cmd=APPL_QUERY scmd=GET_DEVICE_ID dest=0 via=send text=" + PORT)
                          .rfind("ok sent=1", 0),
                      0u);
            const bool answered = topotest::waitFor(
                [&] { return framesOf(eio, NM_REPLY, GET_DEVICE_ID) >= 1; }, 20000);
            const auto took = std::chrono::steady_clock::now() - asked;
            const bool script_runs = kill(script, 0) == 0;
            kill(script, SIGKILL);
            ASSERT_TRUE(answered) << r.topod.trace();
            EXPECT_TRUE(script_runs) << "answered only after the script ended";
            std::printf("GET_DEVICE_ID answered after %lld ms while the snapshot ran\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
            // The link down reached the database meanwhile: the model is not
            // held up by the snapshot either.
            EXPECT_TRUE(topotest::waitFor(
                [&] { return r.traced("SYSTEM-TRAP_LINK_DOWN: writeTopoDB rc=0.") == 1; }, 10000));
            // The entry is recorded once the script has ended.
            EXPECT_TRUE(topotest::waitFor(
                [&] { return r.traced("complete calling Torvel for event-id=0xcb10e006.") == 1; },
                20000))
                << r.topod.trace();
            topotest::expectTermExit(r.topod);
        },
        120);
}
