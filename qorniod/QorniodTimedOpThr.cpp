// The timed statistics worker: every 15 s one pass that asks, for every
// statistics location whose device is known, that device for the port's
// counters (READ_STATISTICS), with a copy kept in nm_sent_queue for the
// answer. It passes only while the statistics gate is open, that is while a
// statistics client is registered.
//
// Lock order: the gate, then io_clients_mutex, then a queue's own lock.
//
// A device that never answers would leave one copy per location and pass in
// nm_sent_queue for ever; so each pass first gives up the statistics
// requests that have waited four periods. The device-id requests wait for
// their answers.

#include "ClientsLock.h"
#include "Clock.h"
#include "Qorniod.h"
#include "StatisticsRequests.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A statistics pass for a scope: left also when a cancelled worker unwinds,
// so the main thread's closing of the gate is never kept waiting by a dead
// pass.
class GatePass {
public:
    explicit GatePass(StatsGate& g) : gate(g), rc(g.enterPass()) {}
    ~GatePass()
    {
        if (rc == 0)
            gate.leavePass();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

    int result() const { return rc; }
    int leave()
    {
        rc = -1;
        return gate.leavePass();
    }

private:
    StatsGate& gate;
    int rc;
};

} // namespace

void* Qorniod::process_timed_op_thr(void* obj)
{
    (void)obj;
    pthread_detach(pthread_self());
    QORNIOD_TRACE("Qorniod::process_timed_op_thr: run forever new thread pid=%u.",
                  static_cast<unsigned>(syscall(SYS_gettid)));
    for (;;) {
        timedPass();
        ufra::sleepSeconds(STATS_PERIOD_S);
        QORNIOD_TRACE("Qorniod::process_timed_op_thr: wake up after sleep");
        pthread_testcancel();
    }
}

void Qorniod::timedPass()
{
    GatePass pass(stats_gate);
    if (pass.result() != 0) {
        QORNIOD_TRACE("Qorniod::process_timed_op_thr: Unable to lock timed_op_mutex rc=%d",
                      pass.result());
        return;
    }
    expireStaleRequests();

    ClientsLock tables(io_clients_mutex);
    if (!tables.held()) {
        QORNIOD_TRACE("Qorniod::process_timed_op_thr: Unable to lock io_clients_mutex rc=%d",
                      tables.result());
    } else {
        for (const auto& e : statistical_devs) {
            if (e.second.getDeviceId() != -1)
                queueReadStatistics(e.first, e.second);
        }
        const int rc = tables.release();
        if (rc != 0)
            QORNIOD_TRACE("Qorniod::process_timed_op_thr: Unable to unlock io_clients_mutex rc=%d",
                          rc);
    }
    const int rc = pass.leave();
    if (rc != 0)
        QORNIOD_TRACE("Qorniod::process_timed_op_thr: Unable to unlock timed_op_mutex rc=%d", rc);
}

void Qorniod::queueReadStatistics(const std::string& location, const IoClient& entry)
{
    QORNIOD_TRACE("Qorniod::process_timed_op_thr: reading statistics loc=%s, dev_id=%d, port=%s, "
                  "guid=%s, prefix=%s",
                  location.c_str(), entry.getDeviceId(), entry.getPortIndex().c_str(),
                  entry.getNodeGuid().c_str(), entry.getSubnetPrefix().c_str());
    NmMsg req(appl_name, &nm_trace);
    req.msgReadStatistics(my_source_id, location, entry.getDeviceId(), entry.getPortIndex(),
                          entry.getNodeGuid(), entry.getSubnetPrefix());
    QORNIOD_TRACE("Qorniod::process_timed_op_thr: Read stats loc=%s, dev=%d", location.c_str(),
                  entry.getDeviceId());
    // A result of 1 (the queue's lock not taken, nothing added) goes
    // unnoticed: the next pass asks again.
    int rc = nm_out_queue.addQueue(req, nm_trace, timed_appl_name);
    if (rc < 0)
        QORNIOD_TRACE("Qorniod::process_timed_op_thr: Fatal error nm_out_queue.addQueue "
                      "READ_STATISTICS rc=%d",
                      rc);
    // The copy's send time-out is its age limit (expireStaleRequests).
    req.msgSent(STALE_REQUEST_S);
    rc = nm_sent_queue.addQueue(req, nm_trace, timed_appl_name);
    if (rc < 0)
        QORNIOD_TRACE("Qorniod::process_timed_op_thr: Fatal error nm_send_queue.addQueue "
                      "READ_STATISTICS rc=%d",
                      rc);
}

void Qorniod::expireStaleRequests()
{
    std::vector<NmMsg> stale;
    for (int i = 0;; ++i) {
        NmMsg m(appl_name, &nm_trace);
        if (nm_sent_queue.getQueue(m, i, nm_trace, timed_appl_name) != 0)
            break;
        if (isCounterRequest(m) && m.isMsgTimeout())
            stale.push_back(m);
    }
    for (NmMsg& m : stale) {
        QORNIOD_TRACE("Qorniod::process_timed_op_thr: remove stale %s seq=%d dev=%d.",
                      m.getSubCommandStr(), m.getSequence(), m.getDestination());
        nm_sent_queue.rmQueue(m, nm_trace, timed_appl_name);
    }
}
