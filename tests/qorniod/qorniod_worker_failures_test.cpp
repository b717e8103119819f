// The I/O daemon's workers where their queues fail. The hub worker: the
// wait, the copy of the first entry, and the removal of a notice or of a
// message it does not take, each unable to release the queue's lock, end
// the pass with -1 (the worker then ends) and leave the message queued when
// it was not yet handled. The statistics polling pass: a request that
// cannot be queued is traced, and the pass goes on to its other queue.

#include "HostNs.h"
#include "qorniod_client_rig.h"
#include "qorniod_stats_rig.h"

#include "NmMsgEnums.h"
#include "QueueLock.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using qorntest::runInNetnsResolving;
using A = QorniodTestAccess;

namespace {

struct Rig : iodtest::ClientRig {
    bool ready()
    {
        if (!ClientRig::start())
            return false;
        A::inQueue(d).signalQueue();
        A::qorndStart(d);
        return true;
    }
    // A message as the hub link queues it.
    void queue(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int seq)
    {
        NmMsg m;
        m.msgRefreshGui(7, REFRESH_TOPO);
        unsigned char hdr[NmMsg::HEADER_BYTES];
        m.encodeHeader(hdr);
        wire::putI32le(hdr, cmd);
        wire::putI32le(hdr + 4, scmd);
        wire::putI32le(hdr + 8, seq);
        m.decodeHeader(hdr);
        A::inQueue(d).addQueue(m, d.nm_trace, "TEST");
    }
};

} // namespace

TEST(QorniodWorkerFailures, InQueueFailuresEndTheHubWorker)
{
    struct Case {
        const char* name;
        eNmMsgCommand cmd;
        eNmMsgSubCommand scmd;
        int skip; // good unlocks of the pass before the failing one
        const char* line;
        int left; // entries still queued
    } const cases[] = {
        {"the wait", NM_ASYNC, REFRESH_TOPO, 0, "waitQueue fatal error. exit.", 1},
        {"the copy of the first entry", NM_ASYNC, REFRESH_TOPO, 2, "imsg=0. Fatal error getQueue rc=-1", 1},
        {"the removal of a refresh notice", NM_ASYNC, REFRESH_TOPO, 3,
         "Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue NM_ASYNC rc=-1", 0},
        {"the removal of a message not taken", APPL_QUERY, EXPLORE, 3,
         "Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue rc=-1", 0},
    };
    runInNetnsResolving([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Rig r;
            ASSERT_TRUE(r.ready());
            r.queue(c.cmd, c.scmd, 41);
            queuelock::failNextUnlocks(EPERM, 1, c.skip);
            const int rc = A::qorndPass(r.d);
            queuelock::clearFailures();
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(r.count(c.line), 1u);
            EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), c.left);
        }
    });
}

TEST(QorniodWorkerFailures, PollingPassTracesARequestItCannotQueueAndGoesOn)
{
    const std::string timed = "Qorniod::process_timed_op_thr: ";
    struct Case {
        const char* name;
        int skip; // good unlocks of the pass before the failing one
        const char* line;
    } const cases[] = {
        {"to the out queue", 1, "Fatal error nm_out_queue.addQueue READ_STATISTICS rc=-1"},
        {"to the sent queue", 2, "Fatal error nm_send_queue.addQueue READ_STATISTICS rc=-1"},
    };
    runInNetnsResolving([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            iodtest::StatsRig r;
            ASSERT_TRUE(r.start());
            ASSERT_GE(r.stats(iodtest::LOC_X), 0);
            ASSERT_TRUE(r.nameDevice(iodtest::LOC_X));
            queuelock::failNextUnlocks(EPERM, 1, c.skip);
            r.poll();
            queuelock::clearFailures();
            EXPECT_EQ(r.count(timed + c.line), 1u);
            // Each queue took its copy all the same: the unlock failed after.
            EXPECT_EQ(r.queuedOut(READ_STATISTICS).size(), 1u);
            EXPECT_EQ(r.awaited(READ_STATISTICS).size(), 1u);
            EXPECT_FALSE(A::gate(r.d).isClosed()) << "the gate is left open";
        }
    });
}
