// The topology daemon as a program: SIGTERM ends it with status 0 whatever
// it is doing, and a lost hub costs it next to no CPU while it waits to
// register again.

#include "qorntopod_test_util.h"

#include "HostNs.h"
#include "Proc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::runInNetnsResolving;
using namespace topotest;

namespace {

const std::string BIN = QORN_BINARY_DIR;

struct Topod {
    qorntest::Proc p;
    std::string trace_path;
    bool start(const qorntest::ScratchRoot& root)
    {
        trace_path = root.at(Qorntopod::NM_TOPO_TRACE_FILE);
        return p.start({BIN + "/qorntopod/qorntopod"}, {"UFRA_ROOT=" + root.path()});
    }
    std::string trace() const { return qorntest::readWholeFile(trace_path); }
    bool waitTrace(const std::string& text, size_t n = 1, int ms = 10000)
    {
        return waitFor([&] { return qorntest::countOccurrences(trace(), text) >= n; }, ms);
    }
};

} // namespace

// Polling, waiting to register again, or tracing a flood of messages: the
// watcher thread ends the process at once with its line, and the ordinary
// end never runs. The bound below only tells a hang from an exit.
TEST(QorntopodProcess, SigtermEndsWithZeroInEveryState)
{
    enum State { POLLING, RECONNECTING, TRACING };
    for (int run = 0; run < 50; ++run) {
        const State state = static_cast<State>(run % 3);
        runInNetnsResolving([&] {
            qorntest::ScratchRoot root;
            FakeHub hub;
            FakeHub::Plan plan = {FakeHub::readFrame(), FakeHub::ack(3)};
            if (state == RECONNECTING)
                plan.push_back(FakeHub::close());
            if (state == TRACING)
                for (int i = 0; i < 3000; ++i)
                    plan.push_back(
                        FakeHub::send(HubFrame::make(NM_ASYNC, REFRESH_TOPO, 100 + i, 0, 3, SEND)));
            plan.push_back(FakeHub::hold());
            hub.addPlan(plan);
            ASSERT_TRUE(hub.start());
            Topod t;
            ASSERT_TRUE(t.start(root));
            ASSERT_TRUE(t.waitTrace("qornd connection done.")) << t.trace();
            if (state == RECONNECTING) {
                ASSERT_TRUE(t.waitTrace("caught read exception er_no=-1")) << t.trace();
            } else if (state == TRACING) {
                ASSERT_TRUE(t.waitTrace("socket=", 50)) << t.trace();
            }

            t.p.signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(t.p.wait(status, 3000)) << "run " << run;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "run " << run << ": " << qorntest::describeStatus(status);
            const std::string tr = t.trace();
            EXPECT_EQ(qorntest::countOccurrences(tr, "got SIGTERM. exit(0)."), 1u) << "run " << run;
            EXPECT_EQ(qorntest::countOccurrences(tr, "done. rc="), 0u) << "run " << run;
        });
    }
}

TEST(QorntopodProcess, ALostHubCostsAlmostNoCpuWhileItWaitsToRegisterAgain)
{
    runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(BIN, root.path(),
                                  std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric"));
            qorntest::HubProcess hub;
            ASSERT_TRUE(hub.start(BIN, root.path()));
            ASSERT_TRUE(hub.waitTrace("QORND_STATE_POLD_STEADY", 20000));
            Topod t;
            ASSERT_TRUE(t.start(root));
            ASSERT_TRUE(t.waitTrace("qornd connection done.")) << t.trace();
            // The EXPLOREs are written before the hub goes.
            ASSERT_TRUE(t.waitTrace("msg sent.", 5)) << t.trace();
            hub.proc().signal(SIGKILL);
            // A closed connection reads as its end, a reset one polls as an error.
            ASSERT_TRUE(waitFor(
                [&] {
                    const std::string tr = t.trace();
                    return tr.find("caught read exception") != std::string::npos ||
                           tr.find("closed -> reopen.") != std::string::npos;
                },
                10000))
                << t.trace();

            const long long before = qorntest::cpuTicks(t.p.pid());
            std::this_thread::sleep_for(std::chrono::seconds(10));
            const long long after = qorntest::cpuTicks(t.p.pid());
            ASSERT_GE(before, 0);
            EXPECT_TRUE(t.p.running());
            EXPECT_LT(after - before, sysconf(_SC_CLK_TCK) / 5) << after - before << " ticks";
        },
        90);
}
