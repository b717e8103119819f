// A switch's card-down event through the real programs: the simulated
// hardware server and the hub with the sample fabric, a scripted plug-in
// standing in for the switch daemon (it answers the switch's EXPLORE with a
// fixture reply, then sends the event as the trap decoder writes it), and
// the topology daemon, whose trace shows the event read, dispatched and its
// location code built from the explored box.

#include "FakeHub.h"
#include "HubRig.h"
#include "HostNs.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "hexbytes.h"
#include "qorntopod_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubProcess;
using qorntest::SimProcess;
using qorntest::TopodProcess;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const int SWITCH = 10005;                   // the switch at 127.0.0.11
const std::string BOX = "U6193.120.AB12C1"; // its box in the fixture reply

} // namespace

TEST(QorntopodEventsE2e, CardDownEventIsReadAndDispatched)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            SimProcess sim;
            HubProcess hub;
            FakePlugin smd;
            const std::string rig = topotest::startSwitchHubRig(root, sim, hub, smd);
            ASSERT_EQ(rig, "");
            ASSERT_EQ(topotest::answerExploreWith(smd, SWITCH, "explore/switch_standby.hex"),
                      "ok rules=1");

            TopodProcess topod;
            ASSERT_TRUE(topod.start(BIN, root.path()));
            ASSERT_TRUE(topod.waitTrace("EXPLORE: writeTopoDB rc=0.", 30000)) << topod.trace();

            // The trap decoder's card-down payload for slot 3.
            static const char bytes[] = "EVENTTYPE \x06\x00\x00\x00 TRAPNAME \x08\x00\x00\x00 "
                                        "CARDNUM \x03\x00\x00\x00 ";
            const std::string event(bytes, sizeof bytes - 1);
            const std::string sent =
                smd.cmd("send cmd=DEV_ASYNC scmd=ASYNC src=" + std::to_string(SWITCH) +
                        " dest=0 state=3 hex=" +
                        hexbytes::toPlainHex(event));
            ASSERT_EQ(sent.compare(0, 9, "ok sent=1"), 0) << sent;
            ASSERT_TRUE(topod.waitTrace("updateDbWithAsync rc=0", 20000)) << topod.trace();

            const std::vector<std::string> all = qorntest::traceTexts(topod.trace());
            size_t at = 0;
            auto next = [&](const std::function<bool(const std::string&)>& match,
                            const std::string& what) {
                while (at < all.size() && !match(all[at]))
                    ++at;
                EXPECT_LT(at, all.size()) << "missing or out of order: " << what;
                ++at;
            };
            auto exact = [&](const std::string& w) {
                next([&](const std::string& s) { return s == w; }, w);
            };
            exact("********************** DEV-ASYNC from 10005 ************************");
            exact("EVENTTYPE=6");
            exact("TRAPNAME=8");
            exact("CARDNUM=3");
            next(
                [](const std::string& s) {
                    return s.compare(0, 22, "event-type=6 loc-code=") == 0 &&
                           s.find(" slot=3 port=-1 ") != std::string::npos &&
                           s.size() >= 12 && s.compare(s.size() - 12, 12, " trap-name=8") == 0;
                },
                "the all-values line");
            exact("***SYSTEM*** Switch event-type=6->SYSTEM, trap-name=8, event-id=0x0.");
            exact("exit with loc-code=" + BOX + "-P1-C3");
            exact("************************* ASYNC DONE");
            exact("updateDbWithAsync rc=0");

            topotest::expectTermExit(topod);
        },
        90);
}
