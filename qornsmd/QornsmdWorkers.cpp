// The in-queue worker, which dispatches every request read from the hub,
// and the sender, the one writer of queued messages on the hub connection.

#include "Qornsmd.h"

#include <pthread.h>
#include <sys/socket.h>

// Runs two endless loops, each waiting on its own queue and handing the reported count to a pass
// that takes at most that many entries. A hub request goes from in_nm_queue through dispatchIn to
// the explore queue, the map rebuild or processCmd, while messages put on out_nm_queue leave
// through sendToHub. A false from a pass makes the thread body return and so ends that worker; it
// stands for queue, lock or map failures, whereas a dropped request or a failed send lets the loop
// go on.
#define WORKER_TRACE(NAME, ...)                                                                    \
    nm_trace.trace((NAME).c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNSMD_REVISION,      \
                   __VA_ARGS__)

// ---- In-queue worker -----------------------------------------------------------------------

void* Qornsmd::process_in_nm_queue_thr(void* obj)
{
    (void)obj;
    // Declared before the other locals so that its destructor runs last, on a plain return as well
    // as when a cancellation unwinds the stack.
    WorkerLife life(*this);
    // A detached thread cannot be joined, so its end is learned through WorkerLife instead.
    pthread_detach(pthread_self());
    WORKER_TRACE(in_nm_appl_name, "Qornsmd::process_in_nm_queue_thr: run forever new thread pid=%lu.",
                 static_cast<unsigned long>(pthread_self()));
    for (;;) {
        const int num_reqs = in_nm_queue.waitQueue(nm_trace, in_nm_appl_name);
        if (num_reqs < 0) {
            WORKER_TRACE(in_nm_appl_name, "waitQueue fatal error. exit.");
            return nullptr;
        }
        if (num_reqs == 0)
            pthread_testcancel(); // no wait before signalling is on: cancellable all the same
        else if (!inPass(num_reqs))
            return nullptr;
    }
}

// Reads index 0 on every turn, because a handled request is taken out before the next read and the
// one behind it moves to the front. With num_reqs 2, both reads use index 0 while the count goes
// 2, 1, 0. Requests that arrive meanwhile are left for the next wait.
bool Qornsmd::inPass(int num_reqs)
{
    while (num_reqs > 0) {
        NmMsg nm_req(in_nm_appl_name, &nm_trace);
        const int rc = in_nm_queue.getQueue(nm_req, 0, nm_trace, in_nm_appl_name);
        // A positive result ends the pass but not the worker, which goes back to waiting; a
        // negative one is fatal.
        if (rc > 0)
            return true;
        if (rc < 0) {
            WORKER_TRACE(in_nm_appl_name, "imsg=%d. Fatal error getQueue rc=%d", 0, rc);
            return false;
        }
        bool is_removed = false;
        WORKER_TRACE(in_nm_appl_name, "got cmd=%d sub-cmd=%d from dev-id=%d.",
                     static_cast<int>(nm_req.getCommand()), static_cast<int>(nm_req.getSubCommand()),
                     nm_req.getDestination());
        if (!dispatchIn(nm_req, is_removed))
            return false;
        // Whatever the handler left in place goes now: never handled twice.
        if (!is_removed) {
            const int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
            if (rm < 0)
                WORKER_TRACE(in_nm_appl_name,
                             "Qornsmd::process_in_nm_queu_thr: failed unlock in_nm_queue. rc=%d",
                             rm);
        }
        --num_reqs;
    }
    return true;
}

// is_removed is set before the result is looked at, so the request counts as gone whatever rmQueue
// returns, and a failure shows only in the false that ends the worker. The clean-up in inPass is
// milder: it traces a failed removal and carries on.
bool Qornsmd::removeIn(NmMsg& nm_req, bool& is_removed)
{
    const int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    is_removed = true;
    if (rc < 0) {
        WORKER_TRACE(in_nm_appl_name,
                     "Qornsmd::process_in_nm_queue_thr: failed unlock in_nm_queue. rc=%d. exit.", rc);
        return false;
    }
    return true;
}

bool Qornsmd::dispatchIn(NmMsg& nm_req, bool& is_removed)
{
    const int dev = nm_req.getDestination();
    // Only requests are carried out: a reply keeps its request's source id, so
    // one taken for a request would be answered to this daemon itself, and that
    // answer carried out again, for ever. Peers send requests as APPL_QUERY and
    // the device list as NM_ASYNC UPDATE_DEV_MAP; nothing else is acted on.
    const int cmd = static_cast<int>(nm_req.getCommand());
    const bool is_map_update = nm_req.getSubCommand() == UPDATE_DEV_MAP;
    // The command expected depends on the sub-command: EXPLORE under NM_ASYNC is dropped, and so
    // is UPDATE_DEV_MAP under APPL_QUERY.
    if (is_map_update ? cmd != NM_ASYNC : cmd != APPL_QUERY) {
        WORKER_TRACE(in_nm_appl_name, "got cmd=%d sub-cmd=%d: not a request. Drop it.", cmd,
                     static_cast<int>(nm_req.getSubCommand()));
        return removeIn(nm_req, is_removed);
    }
    switch (nm_req.getSubCommand()) {
    case EXPLORE: {
        WORKER_TRACE(in_nm_appl_name, "got EXPLORE request to device=%d", dev);
        // The explore queue is given its own message, as the original leaves in_nm_queue just
        // below. A failed addQueue is traced and the request is removed all the same, so it is not
        // tried again.
        NmMsg copy(nm_req);
        const int rc = explore_req_queue.addQueue(copy, nm_trace, in_nm_appl_name);
        if (rc < 0)
            WORKER_TRACE(in_nm_appl_name,
                         "Failed to unlock explore_req_queue.addQueue rc=%d. device=%d.", rc, dev);
        return removeIn(nm_req, is_removed);
    }
    case UPDATE_DEV_MAP: {
        WORKER_TRACE(in_nm_appl_name, "got UPDATE_DEV_MAP request to device=%d", dev);
        // Runs on this thread, trap registrations included, so requests queued behind the update
        // wait for it and are then dispatched against the rebuilt map.
        const int rc = buildSwIpMap(nm_req.getDeviceList());
        if (rc != 0) {
            // The update stays queued; this worker ends.
            WORKER_TRACE(in_nm_appl_name, "Failed to manipulate sw_ip_map rc=%d. exit.", rc);
            return false;
        }
        return removeIn(nm_req, is_removed);
    }
    case VPD:
        WORKER_TRACE(in_nm_appl_name, "Qornsmd::process_in_nm_queue_thr: got VPD request. drop it.");
        return removeIn(nm_req, is_removed);
    // From here to GET_DIAGNOSTICS_MODE the cases differ only in their trace line; all of them go
    // on to the command call below the switch.
    case IO_ADMIN:
    case IO_IDENTIFY:
    case IO_SW_PARTITION:
    case IO_CHANGE_SM_PRIORTY:
    case IO_NAME_SW:
    case IO_SYNC_TIME:
    case IO_SET_PORT_WIDTH:
    case IO_GET_PRODUCTNAME_SERIAL:
        WORKER_TRACE(in_nm_appl_name, "got COMMAND request to device=%d", dev);
        break;
    case RESET_STATISTICS:
        WORKER_TRACE(in_nm_appl_name, "got RESET_STATISTICS request to device=%d", dev);
        break;
    case READ_STATISTICS:
        WORKER_TRACE(in_nm_appl_name, "got READ_STATISTICS request to device=%d", dev);
        break;
    case SET_DIAGNOSTICS_MODE:
        WORKER_TRACE(in_nm_appl_name, "got SET_DIAGNOSTICS_MODE request to device=%d", dev);
        break;
    case GET_DIAGNOSTICS_MODE:
        break;
    default:
        WORKER_TRACE(in_nm_appl_name, "got unsupported command=0x%x. Drop it.",
                     static_cast<unsigned>(nm_req.getSubCommand()));
        return removeIn(nm_req, is_removed);
    }
    // Neither call's result is used: a failed command does not end the worker, and is_removed
    // alone tells inPass whether the request still has to be taken out.
    const auto& seam = qornsmdSeams().process_cmd;
    if (seam)
        seam(nm_req, is_removed);
    else
        processCmd(nm_req, is_removed);
    return true;
}

// ---- Sender ------------------------------------------------------------------------------

void* Qornsmd::process_out_nm_queue_thr(void* obj)
{
    (void)obj;
    WorkerLife life(*this);
    pthread_detach(pthread_self());
    WORKER_TRACE(out_nm_appl_name,
                 "Qornsmd::process_out_nm_queue_thr: run forever new thread pid=%lu.",
                 static_cast<unsigned long>(pthread_self()));
    for (;;) {
        const int num_reqs = out_nm_queue.waitQueue(nm_trace, out_nm_appl_name);
        if (num_reqs < 0) {
            WORKER_TRACE(out_nm_appl_name, "waitQueue fatal error. exit.");
            return nullptr;
        }
        if (num_reqs == 0)
            pthread_testcancel();
        else if (!outPass(num_reqs))
            return nullptr;
    }
}

// imsg moves only past entries whose removal failed, and num_reqs shrinks only for those removed.
// With three entries and a failed removal of the second, (imsg, num_reqs) goes (0,3), (0,2),
// (1,2), (1,1): the third entry is read at index 1 and the pass ends.
bool Qornsmd::outPass(int num_reqs)
{
    int imsg = 0;
    while (imsg < num_reqs) {
        NmMsg nm_msg(out_nm_appl_name, &nm_trace);
        const int rc = out_nm_queue.getQueue(nm_msg, imsg, nm_trace, out_nm_appl_name);
        if (rc > 0)
            return true;
        if (rc < 0) {
            WORKER_TRACE(out_nm_appl_name, "imsg=%d. Fatal error getQueue rc=%d", imsg, rc);
            return false;
        }
        bool is_removed = false;
        WORKER_TRACE(out_nm_appl_name,
                     "Qornsmd::process_out_nm_queue_thr: send cmd=%u, scmd=%u to dev=%d source=%d.",
                     static_cast<unsigned>(nm_msg.getCommand()),
                     static_cast<unsigned>(nm_msg.getSubCommand()), nm_msg.getDestination(),
                     nm_msg.getSourceId());
        if (sendToHub(nm_msg) == 0)
            WORKER_TRACE(out_nm_appl_name, "dev reply sent.");
        // Sent or not, it goes: a message is written at most once.
        if (out_nm_queue.rmQueue(nm_msg, nm_trace, out_nm_appl_name) == 0) {
            WORKER_TRACE(out_nm_appl_name, "request remove from out-queue");
            is_removed = true;
        }
        if (is_removed)
            --num_reqs;
        else
            ++imsg;
    }
    return true;
}

int Qornsmd::sendToHub(NmMsg& nm_msg)
{
    // Taken before qornd_fd is read and held through the write, so the main thread cannot close or
    // replace the descriptor in between. It can still shut the socket down without the lock, which
    // frees a write that blocks.
    std::lock_guard<std::mutex> g(hub_fd_mutex);
    const int fd = qornd_fd;
    // A message met with no connection is not kept for the next one, since outPass removes it
    // after this -1.
    if (fd < 0)
        return -1;
    const int rc = nm_msg.sendMsg(fd);
    // Only the connection is ended here; the descriptor stays open and qornd_fd keeps its value,
    // as closing belongs to the main thread.
    if (rc != 0) {
        // The hub may hold part of this message: anything written after it
        // would be misread. The main thread sees the hang-up and registers
        // again.
        shutdown(fd, SHUT_RDWR);
        WORKER_TRACE(out_nm_appl_name, "send failed rc=%d on socket=%d. connection shut down.", rc,
                     fd);
    }
    return rc;
}
