/*
 * Serves queued explore requests on one thread, in cycles of two passes. The first pass, scan,
 * walks the counted requests, answers a repeat of a device already seen with BUSY and keeps the
 * earliest request for it. The second, in runCycle, takes requests from the front and hands each
 * to processExploreReq, which copies the switch entry, explores it through a Session and queues
 * the reply before the switch is unlocked and the request removed. A negative result from
 * counting, waiting on or reading the request queue ends the thread; a failed add or removal does
 * not.
 */
#include "explore/ExploreWorker.h"

#include "NmMsg.h"
#include "NmQueue.h"
#include "NmTrace.h"
#include "TaggedPayloadWriter.h"
#include "snmp/Session.h"

#include <pthread.h>

#include <vector>

// The function, file and line macros expand where WORKER_TRACE is used, so a trace line names the
// method that wrote it. It reads nm_trace and explore_appl_name, so it works only in non-static
// members.
#define WORKER_TRACE(...)                                                                                        \
    nm_trace.trace(explore_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.6", __VA_ARGS__)

// The queues and the trace are held by reference, the two names are copied and the translation is
// moved in.
ExploreWorker::ExploreWorker(std::map<int, DevMap>& sw_ip_map, pthread_mutex_t& sw_ip_map_mutex,
                             NmQueue& explore_queue, NmQueue& out_queue, NmTrace& trace, const std::string& appl,
                             const std::string& explore_appl, FruTranslation translation)
    : explore_req_queue(explore_queue),
      out_nm_queue(out_queue),
      nm_trace(trace),
      appl_name(appl),
      explore_appl_name(explore_appl),
      fru(std::move(translation)),
      switches(sw_ip_map, sw_ip_map_mutex, trace, explore_appl)
{
}

std::string ExploreWorker::busyPayload()
{
    payload::PayloadWriter w;
    w.putNumber(payload::Key::EXPSTATE, static_cast<int32_t>(BUSY));
    return w.bytes();
}

void* ExploreWorker::process_explore_req_thr(void* obj)
{
    (void)obj;
    // A detached thread gives back its resources when it ends, so it must not be joined.
    pthread_detach(pthread_self());
    WORKER_TRACE("run forever new thread pid=%u.", static_cast<unsigned>(pthread_self()));
    // Until its owner switches the queue's signalling on, a wait returns at
    // once; the daemon's teardown cancels the thread.
    while (runCycle())
        pthread_testcancel();
    return nullptr;
}

int ExploreWorker::waitRequests()
{
    // The queue's wait returns at once only for entries still to be written
    // or added since the last wait; a request copied from the hub is neither,
    // so one left from the scan would otherwise wait for the next arrival.
    // A count that could not release the queue's lock ends the worker as a
    // failed wait does.
    const int queued = explore_req_queue.sizeQueue(nm_trace, explore_appl_name);
    // A negative count leaves here too, and both callers test for it.
    if (queued != 0)
        return queued;
    return explore_req_queue.waitQueue(nm_trace, explore_appl_name);
}

bool ExploreWorker::scan()
{
    int num_reqs = waitRequests();
    if (num_reqs < 0) {
        WORKER_TRACE("waitQueue fatal error. exit.");
        return false;
    }
    // The size is converted to unsigned, so the negative check above has to come first. A count of
    // 0 gives an empty vector and skips the loop.
    std::vector<int> dev_ids(static_cast<size_t>(num_reqs), -1);
    for (int imsg = 0; imsg < num_reqs;) {
        NmMsg nm_req(explore_appl_name, &nm_trace);
        const int rc = explore_req_queue.getQueue(nm_req, imsg, nm_trace, explore_appl_name);
        if (rc < 0) {
            WORKER_TRACE("imsg=%d. Fatal error getQueue rc=%d", imsg, rc);
            return false;
        }
        if (rc > 0)
            break;
        const int dev_id = nm_req.getDestinationDeviceId();
        dev_ids[static_cast<size_t>(imsg)] = dev_id;
        bool req_already_outstanding = false;
        // Only the positions before imsg are compared, so the first request for a device stays.
        // For devices 5, 7, 5, 9 the third is answered BUSY and removed; 9 moves to position 2,
        // overwrites the 5 noted there and is kept, leaving 5, 7, 9.
        for (int i = 0; i < imsg && !req_already_outstanding; ++i)
            req_already_outstanding = dev_ids[static_cast<size_t>(i)] == dev_id;
        if (!req_already_outstanding) {
            ++imsg;
            continue;
        }
        WORKER_TRACE("Explore to device=%d already in process. Return this request with BUSY.", dev_id);
        // The reply is made from a copy, so nm_req still is the request as read when rmQueue gets
        // it.
        NmMsg busy = nm_req;
        busy.msgDevReply(busyPayload());
        int q = out_nm_queue.addQueue(busy, nm_trace, explore_appl_name);
        if (q < 0)
            WORKER_TRACE("Failed unlock out_nm_queue. rc=%d", q);
        q = explore_req_queue.rmQueue(nm_req, nm_trace, explore_appl_name);
        if (q < 0)
            WORKER_TRACE("Failed unlock explore_req_queue. rc=%d", q);
        // The next request now stands at this position.
        --num_reqs;
    }
    return true;
}

bool ExploreWorker::runCycle()
{
    if (!scan())
        return false;
    // Counted again because scan may have removed repeats. Requests that arrive after this count
    // wait for the next cycle.
    int num_reqs = waitRequests();
    if (num_reqs < 0) {
        WORKER_TRACE("waitQueue fatal error. exit.");
        return false;
    }
    for (; num_reqs > 0; --num_reqs) {
        NmMsg nm_req(explore_appl_name, &nm_trace);
        // Position 0 is right each time, because the request before it has left the queue by the
        // end of its turn.
        const int rc = explore_req_queue.getQueue(nm_req, 0, nm_trace, explore_appl_name);
        if (rc < 0) {
            WORKER_TRACE("imsg=%d. Fatal error getQueue rc=%d", 0, rc);
            return false;
        }
        if (rc > 0)
            break;
        WORKER_TRACE("got cmd=%d sub-cmd=%d from dev-id=%d.", static_cast<int>(nm_req.getCommand()),
                     static_cast<int>(nm_req.getSubCommand()), nm_req.getDestinationDeviceId());
        bool is_removed = false;
        processExploreReq(nm_req, is_removed);
        // A request left in place would be read and explored again at position 0.
        if (!is_removed) {
            const int q = explore_req_queue.rmQueue(nm_req, nm_trace, explore_appl_name);
            if (q < 0)
                WORKER_TRACE("Failed unlock explore_req_queue. rc=%d", q);
        }
    }
    return true;
}

void ExploreWorker::processExploreReq(NmMsg& nm_req, bool& is_removed)
{
    const int dev_id = nm_req.getDestinationDeviceId();
    int status = 0;
    DevMap sw_map_cp = switches.devCopy(dev_id, &status);
    if (status != 0) {
        // The device map changed after the request was sent: nobody waits
        // for an answer from a switch the daemon no longer has.
        WORKER_TRACE("Explore to device=%d not in switch map. Request dropped.", dev_id);
        explore_req_queue.rmQueue(nm_req, nm_trace, explore_appl_name);
        is_removed = true;
        return;
    }
    WORKER_TRACE("copied device");
    Session sw_session(nm_trace, explore_appl_name);
    switches.connectToSw(sw_session, nm_req, dev_id, sw_map_cp);
    const int rc = sw_session.exploreParse();
    if (rc == 0) {
        WORKER_TRACE("done exploring %s.", sw_map_cp.getIpAddress().c_str());
        // The payload is a string of its own, built while the result still exists; only then can
        // releaseResult drop the result.
        const std::string payload = buildExploreReply(sw_session);
        sw_session.releaseResult();
        postProcessExploreReq(nm_req, is_removed, payload, dev_id);
        sw_session.closeSession();
        return;
    }
    sw_session.closeSession();
    WORKER_TRACE("Error return from exploreParse. rc=%d. exit.", rc);
    // A failed explore queues no reply, but the switch still has to be unlocked, as
    // postProcessExploreReq does after a success.
    switches.devIdUnlock(dev_id);
    const int q = explore_req_queue.rmQueue(nm_req, nm_trace, explore_appl_name);
    if (q < 0)
        WORKER_TRACE("Qornsmd::processExploreReq: failed unlock explore_req_queue. rc=%d. exit.", q);
    is_removed = true;
}

int ExploreWorker::postProcessExploreReq(NmMsg& nm_req, bool& is_removed, const std::string& payload, int dev_id)
{
    int kept = 0;
    NmMsg ack_nm = nm_req;
    ack_nm.msgDevReply(payload);
    // A failure in one step does not skip the next, so the switch is unlocked and the request
    // removed even if the reply could not be queued. Results of -1, 0 and -3 from the three steps
    // return -3.
    int rc = out_nm_queue.addQueue(ack_nm, nm_trace, explore_appl_name);
    if (rc < 0) {
        WORKER_TRACE("Qornsmd::postProcessExploreReq: failed unlock out_nm_queue. rc=%d. exit.", rc);
        kept = rc;
    }
    rc = switches.devIdUnlock(dev_id);
    if (rc < 0) {
        WORKER_TRACE("Qornsmd::postProcessExploreReq: failed unlock device %d. rc=%d. exit.", dev_id, rc);
        kept = rc;
    }
    rc = explore_req_queue.rmQueue(nm_req, nm_trace, explore_appl_name);
    is_removed = true;
    if (rc < 0) {
        WORKER_TRACE("Qornsmd::postProcessExploreReq: failed unlock explore_req_queue. rc=%d. exit.", rc);
        kept = rc;
    }
    return kept;
}

std::string ExploreWorker::buildExploreReply(Session& session)
{
    // The leading :: selects the free function, which the member of the same name would otherwise
    // hide. The result pointer is dereferenced unchecked, so this must run before releaseResult.
    return ::buildExploreReply(*session.getResultPtr(), fru,
                               ExploreReplyTrace{nm_trace, appl_name, session.getDevIp()});
}
