// The I/O daemon's hub worker where its in queue fails, one case per way
// out: the wait, the copy of the first entry, and the removal of a notice or
// of a message it does not take, each unable to release the queue's lock,
// end the pass with -1 (the worker then ends) and leave the message queued
// when it was not yet handled.

#include "HostNs.h"
#include "qorniod_client_rig.h"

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

TEST(QorniodFatalPaths, InQueueFailuresEndTheHubWorker)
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
