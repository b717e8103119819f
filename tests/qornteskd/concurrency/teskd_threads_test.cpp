// The service-processor daemon's threads together: the server map changed by
// one thread while two others look it up and add to its tables, and the two
// workers running beside the poll loop until the daemon ends them.

#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

using qorntest::HubFrame;
using qorntest::ScratchRoot;
using qorntest::TeskdLoopRig;
using A = QornteskdTestAccess;

namespace {

std::map<int, NmDevice> servers(int first, int count, int vport_base, bool up)
{
    std::map<int, NmDevice> list;
    for (int id = first; id < first + count; ++id) {
        NmDevice d("TEST", nullptr, id, 1, DEV_CEC_TESK, vport_base + id % 100);
        d.setTeskMajorVersion(static_cast<uint16_t>(3 + id % 3));
        if (!up && id % 2 == 0)
            d.deviceDown();
        list.emplace(id, d);
    }
    return list;
}

} // namespace

TEST(TeskdThreads, MapUpdatesBesideLookupsAndTableAdditions)
{
    ScratchRoot root;
    qorntest::TeskdHarness h;
    Qornteskd& q = h.q();
    const int rounds = 300;
    std::atomic<bool> done{false};

    std::thread updater([&] {
        for (int i = 0; i < rounds; ++i) {
            // Lists that add, refresh, swap and drop servers in turn.
            q.processUpdateDevMap(servers(10000 + i % 4, 6, 0x100 * (1 + i % 3), i % 5 != 0));
            if (i % 7 == 0)
                q.processUpdateDevMap({});
        }
        done = true;
    });
    std::thread looker([&] {
        size_t seen = 0;
        while (!done) {
            for (int id = 10000; id < 10010; ++id) {
                PoldDevice d(0);
                if (q.pold_devs.copyDevice(id, d)) {
                    seen += d.mapTeskHcaHandle("U1234.AB1.0000001-P1-C3") >= 0 ? 1 : 0;
                    (void)d.mapZaltLocCode(0x21010001);
                }
                (void)q.pold_devs.deviceIdByVport(0x100 + id % 100);
            }
            (void)q.pold_devs.snapshot();
        }
        EXPECT_GE(seen, 0u);
    });
    std::thread adder([&] {
        int n = 0;
        while (!done) {
            for (int id = 10000; id < 10010; ++id) {
                q.pold_devs.addTeskHca(id, "U1234.AB1.0000001-P1-C3", n);
                q.pold_devs.addZaltHca(id, "U1234.AB1.0000001-P1-C" + std::to_string(n % 4),
                                       0x21010001);
                q.pold_devs.setResetTime(id, n);
                q.pold_devs.releaseLock(id, n);
            }
            ++n;
        }
    });
    updater.join();
    looker.join();
    adder.join();

    // The last list decides: ids 10003 to 10008 (round 299), all up.
    const auto left = q.pold_devs.snapshot();
    std::vector<int> ids;
    for (const auto& d : left)
        ids.push_back(d.first);
    EXPECT_EQ(ids, (std::vector<int>{10003, 10004, 10005, 10006, 10007, 10008}));
}

TEST(TeskdThreads, WorkersBesideTheLoopUntilTheDaemonEnds)
{
    qorntest::runInNetnsResolving([] {
        TeskdLoopRig rig;
        ASSERT_TRUE(rig.start(true));
        Qornteskd& q = rig.h.q();
        q.nm_in_queue.signalQueue();
        q.pold_in_queue.signalQueue();
        ASSERT_TRUE(A::startWorker(q, c_processNmThr));
        ASSERT_TRUE(A::startWorker(q, c_processPoldThr));

        // Device maps and requests from the hub, replies from the hardware
        // server, all at once; the workers take them all.
        NmMsg list;
        list.setDeviceList(servers(10000, 3, 0x100, true), DEV_CEC_TESK);
        std::string burst;
        for (int i = 1; i <= 30; ++i) {
            if (i % 3 == 0)
                burst += HubFrame::make(NM_ASYNC, UPDATE_DEV_MAP, i, 0, 1, SENT, list.getPayload())
                             .encode();
            else
                burst += HubFrame::make(APPL_QUERY, EXPLORE, i, 7, 10000, SENT).encode();
        }
        ASSERT_TRUE(qorntest::writeAll(rig.hub_fd, burst));
        // Device-event sequences (device id 0) no event uses: each answer
        // becomes a device event of its own.
        for (int seq = 1001; seq <= 1030; ++seq) {
            PoldMsg name;
            name.msgGetCecName(seq, 0x101, 0);
            ASSERT_EQ(q.pold_out_queue.addQueue(name, q.nm_trace, "TEST"), 0);
        }
        const int passes = rig.h.passUntil(
            [&] {
                return rig.sim.logLines("RECV ").size() >= 31 && rig.h.nmIn().empty() &&
                       rig.h.poldIn().empty() &&
                       qorntest::countOccurrences(rig.h.trace(), "UPDATE_DEV_MAP request seq") ==
                           10;
            },
            400);
        ASSERT_GE(passes, 0);
        EXPECT_EQ(q.pold_devs.size(), 3u);
        // Every EXPLORE went out, or was answered as for an unknown device
        // while no list had named its server yet.
        const std::string t = rig.h.trace();
        EXPECT_EQ(qorntest::countOccurrences(t, "EXPLORE request seq") +
                      qorntest::countOccurrences(t, "device ID 10000's vport not found"),
                  20u);
        // The rig's end destroys the daemon: it cancels and joins both.
    });
}
