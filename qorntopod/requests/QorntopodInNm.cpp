// The in worker and its handlers: the failure replies to this daemon's own
// requests, the hub's notices (device map, re-explore, events) and device
// events. Operator requests (ApplQuery.cpp) and device replies
// (DevReply.cpp) have files of their own.
//
// The worker holds the model lock for each message it hands to a handler;
// the handlers' queue operations take their queues' locks inside it, and no
// handler takes the model lock again. A handler that waits (the link-up
// pause) lets go of it for the wait (ModelUnlocked), and the switch log
// snapshot runs on a thread of its own, so the main loop and the other
// workers never wait behind a handler.
//
// A device event with more messages already queued behind it leaves its
// database rewrite and REFRESH_TOPO owed (writeAndRefresh); the last event
// of the run, the next other message or the end of the walk pays it, so a
// storm of traps costs one rewrite per walk, not one per trap. An explore
// reply while more are awaited owes its rewrite too (DevReply.cpp), for a
// short bound at most: the worker's wait ends at that bound.

#include "Qorntopod.h"

#include "InNmCommon.h"

#include "QorndRc.h"
#include "WireCodec.h"

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

int32_t firstWord(const NmMsg& m)
{
    return wire::getI32le(reinterpret_cast<const unsigned char*>(m.getPayloadPtr()));
}

} // namespace

using innm::parkedBy;
using innm::sentBy;

// ---- The worker --------------------------------------------------------------------------

void* Qorntopod::processInNmThr(void*)
{
    pthread_detach(pthread_self());
    WorkerLife life{*this, W_IN};
    nm_trace.trace(in_nm_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, IN_REVISION,
                   "run forever new thread pid=%u.", static_cast<unsigned>(pthread_self()));
    for (;;) {
        pthread_testcancel();
        // An owed explore rewrite bounds the wait: it is made when it falls
        // due, whether or not another message comes.
        const std::chrono::microseconds due = exploreRewriteDueIn();
        const int n = due.count() < 0 ? in_nm_queue.waitQueue(nm_trace, in_nm_appl_name)
                                      : in_nm_queue.waitQueueAtMost(due, nm_trace, in_nm_appl_name);
        if (n < 0) {
            IN_TRACE("waitQueue fatal error. exit.");
            return nullptr;
        }
        if (due.count() >= 0) {
            ActingAs as(in_nm_appl_name);
            ModelGuard g(devs_map_mutex);
            payExploreRewriteIfDue();
        }
        if (n == 0) {
            if (due.count() < 0)
                sched_yield(); // signalling not on yet
            continue;
        }
        if (!inPass(n))
            return nullptr;
    }
}

bool Qorntopod::inPass(int n)
{
    ActingAs as(in_nm_appl_name);
    int i = 0;
    while (n >= 1 && i < n) {
        bool is_removed = false;
        NmMsg nm_req(in_nm_appl_name, &nm_trace);
        const int rc = in_nm_queue.getQueue(nm_req, i, nm_trace, in_nm_appl_name);
        if (rc < 0) {
            IN_TRACE("imsg=%d. Fatal error getQueue rc=%d", i, rc);
            ModelGuard g(devs_map_mutex);
            writeOwedRewrite();
            writeOwedExploreRewrite();
            return false;
        }
        if (rc > 0)
            break;
        IN_TRACE("got cmd=%d sub-cmd=%d from dev-id=%d.", static_cast<int>(nm_req.getCommand()),
                 static_cast<int>(nm_req.getSubCommand()), nm_req.getDestination());
        {
            ModelGuard g(devs_map_mutex);
            // A device event with more entries queued behind it leaves its
            // rewrite to the last of the run; any other message first gets
            // the database the events before it left. Likewise an owed
            // explore rewrite is made before any message but an explore
            // reply.
            const bool event = nm_req.getCommand() == DEV_ASYNC;
            const bool explore_reply =
                nm_req.getCommand() == DEV_REPLY && nm_req.getSubCommand() == EXPLORE;
            if (!event)
                writeOwedRewrite();
            if (!explore_reply)
                writeOwedExploreRewrite();
            rewrite_deferred = batch_queued_events && event && i + 1 < n;
            dispatchIn(nm_req, is_removed);
            rewrite_deferred = false;
        }
        if (is_removed)
            --n;
        else
            ++i;
    }
    ModelGuard g(devs_map_mutex);
    writeOwedRewrite();
    payExploreRewriteIfDue();
    return true;
}

int Qorntopod::dispatchIn(NmMsg& nm_req, bool& is_removed)
{
    int (*const replaced)(Qorntopod&, NmMsg&, bool&) = qorntopodSeams().in_handler;
    auto call = [&](int (Qorntopod::*handler)(NmMsg&, bool&)) {
        return replaced != nullptr ? replaced(*this, nm_req, is_removed)
                                   : (this->*handler)(nm_req, is_removed);
    };
    // Explore replies and device events name the boxes whose links they
    // change; after any other message the next neighbour pass refiles every
    // box.
    const bool names_boxes = nm_req.getCommand() == DEV_ASYNC ||
                             (nm_req.getCommand() == DEV_REPLY && nm_req.getSubCommand() == EXPLORE);
    if (!names_boxes || replaced != nullptr)
        allLinksChanged();
    int rc = 0;
    switch (nm_req.getCommand()) {
    case APPL_QUERY:
        IN_TRACE("got processApplQuery from client-id=%d", nm_req.getSourceId());
        rc = call(&Qorntopod::processApplQuery);
        IN_TRACE("processApplQuery rc=%d", rc);
        break;
    case NM_REPLY:
        IN_TRACE("got processNmReply dev-id=%d", nm_req.getDestination());
        rc = call(&Qorntopod::processNmReply);
        IN_TRACE("processNmReply rc=%d", rc);
        break;
    case COM_REPLY:
        IN_TRACE("got processComReply dev-id=%d", nm_req.getDestination());
        rc = call(&Qorntopod::processComReply);
        IN_TRACE("processComReply rc=%d", rc);
        break;
    case DEV_REPLY:
        IN_TRACE("got processDevReply dev-id=%d", nm_req.getDestination());
        rc = call(&Qorntopod::processDevReply);
        IN_TRACE("processDevReply rc=%d", rc);
        break;
    case NM_ASYNC:
        IN_TRACE("got processNmAsync from client-id=%d", nm_req.getSourceId());
        rc = call(&Qorntopod::processNmAsync);
        IN_TRACE("processNmAsync rc=%d", rc);
        break;
    case DEV_ASYNC:
        IN_TRACE("got processDevAsync dev-id=%d", nm_req.getSourceId());
        rc = call(&Qorntopod::processDevAsync);
        IN_TRACE("processDevAsync rc=%d", rc);
        break;
    default:
        IN_TRACE("got unsupported sub-command=%d. Drop it.", static_cast<int>(nm_req.getSubCommand()));
        if (removeIn(nm_req, is_removed) < 0)
            IN_TRACE("Failed unlock in-nm-queue. exit.");
        break;
    }
    return rc;
}

int Qorntopod::removeIn(NmMsg& nm_req, bool& is_removed)
{
    const int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    is_removed = true;
    return rc;
}

// ---- Failures of this daemon's own requests -----------------------------------------------

void Qorntopod::exploreFailed(const NmMsg& nm_req)
{
    if (nm_req.getSubCommand() != EXPLORE)
        return;
    const int dev_id = nm_req.getDestination();
    IN_TRACE("explore failed to device=%d.", dev_id);
    auto it = dev_list.find(dev_id);
    if (it == dev_list.end())
        return;
    IN_TRACE("explore mark device=%d down.", dev_id);
    it->second.needsReExplore();
    it->second.deviceDown();
}

int Qorntopod::processNmReply(NmMsg& nm_req, bool& is_removed)
{
    IN_DUMP(nm_req, "qornd failed on command=%d sub-cmd=%d seq=%d. Drop it.",
            static_cast<int>(nm_req.getCommand()), static_cast<int>(nm_req.getSubCommand()),
            nm_req.getSequence());
    nm_req.dumpPacket("processNmReply");
    if (nm_req.getPayloadBytes() >= 4)
        IN_TRACE("qornd failed-rc=%d.", firstWord(nm_req));
    exploreFailed(nm_req);

    IN_TRACE("remove Query from in-nm-queue and sent-nm-queue. rc=%d.", 0);
    int rc = removeIn(nm_req, is_removed);
    if (rc < 0)
        IN_TRACE("Failed unlock in-nm-queue. rc=%d.", rc);
    NmMsg sent;
    if (findLast(sent_nm_queue, sent, sentBy(nm_req)))
        rc = sent_nm_queue.rmQueue(sent, nm_trace, in_nm_appl_name);
    return rc;
}

int Qorntopod::processComReply(NmMsg& nm_req, bool& is_removed)
{
    IN_DUMP(nm_req, "qorn-protocol failed on command=%d sub-cmd=%d seq=%d. Drop it.",
            static_cast<int>(nm_req.getCommand()), static_cast<int>(nm_req.getSubCommand()),
            nm_req.getSequence());
    nm_req.dumpPacket("processComReply");
    if (nm_req.getPayloadBytes() >= 4)
        IN_TRACE("qorn-protocol failed-rc=%d.", firstWord(nm_req));
    exploreFailed(nm_req);

    NmMsg pending;
    NmMsg sent;
    const bool found_pend = findLast(pending_nm_queue, pending, parkedBy(nm_req));
    const bool found_sent = findLast(sent_nm_queue, sent, sentBy(nm_req));
    // The requester of a forwarded request must hear that its device is out
    // of reach: dropping the parked request would leave it waiting for ever.
    if (found_pend)
        relayFailure(pending, nm_req);
    int rc = removeIn(nm_req, is_removed);
    if (rc < 0)
        IN_TRACE("Failed unlock in-nm-queue. rc=%d.", rc);
    if (found_pend)
        rc = pending_nm_queue.rmQueue(pending, nm_trace, in_nm_appl_name);
    if (found_sent)
        rc = sent_nm_queue.rmQueue(sent, nm_trace, in_nm_appl_name);
    return rc;
}

int Qorntopod::relayFailure(const NmMsg& parked, const NmMsg& nm_req)
{
    NmMsg ack_req(parked);
    const std::string payload = relayPayload(parked.getSubCommand(), nm_req.getPayload(),
                                             parked.getPayload(), DEV_TIMED_OUT, DEV_TIMED_OUT);
    ack_req.msgDevReply(payload);
    IN_TRACE("device out of reach: relay failure state=%d to client-id=%d seq=%d sub-cmd=%d.",
             static_cast<int>(DEV_TIMED_OUT), parked.getSourceId(), parked.getSequence(),
             static_cast<int>(parked.getSubCommand()));
    const int rc = addOut(ack_req);
    if (rc < 0)
        IN_TRACE("Failed unlock out_nm_queue. rc=%d", rc);
    return rc;
}

// ---- Hub notices -------------------------------------------------------------------------

int Qorntopod::processNmAsync(NmMsg& nm_req, bool& is_removed)
{
    IN_TRACE("got NmAsync dev-id=%d sub-cmd=%d", nm_req.getSourceId(),
             static_cast<int>(nm_req.getSubCommand()));
    if (nm_req.getSubCommand() == UPDATE_DEV_MAP)
        updateDevMap(nm_req);
    else if (nm_req.getSubCommand() == REEXPLORE_DEVICES)
        reexploreDevices(nm_req);
    else if (nm_req.getSubCommand() == ASYNC) {
        IN_TRACE("ASYNC: dev-id=%d state=%d", nm_req.getSourceId(),
                 static_cast<int>(nm_req.getDestinationState()));
        logAsyncEvent(nm_req.getSourceId(), nm_req.getPayload());
    }
    const int rc = removeIn(nm_req, is_removed);
    if (rc < 0)
        IN_TRACE("Failed unlock in_nm_queue. rc=%d", rc);
    return rc;
}

int Qorntopod::updateDevMap(NmMsg& nm_req)
{
    std::map<int, NmDevice> fresh;
    std::map<int, KelmInfo> kelms;
    NmMsg::ListCheck check;
    if (!nm_req.getCheckedLists(fresh, kelms, check)) {
        // A list that is not whole would drop every device it lacks and
        // bring them all back unexplored with the next good one.
        IN_TRACE("ERROR: UPDATE_DEV_MAP: bad list kind=%d size=%d devices=%d/%d consoles=%d/%d - "
                 "ignored.",
                 check.kind, check.payload_bytes, check.devices_read, check.devices_counted,
                 check.consoles_read, check.consoles_counted);
        return -1;
    }
    sibling_kelms = kelms;
    IN_TRACE("UPDATE_DEV_MAP: new dev-list size=%d new kelm-list size=%d.",
             static_cast<int>(fresh.size()), static_cast<int>(sibling_kelms.size()));

    for (auto it = dev_list.begin(); it != dev_list.end();) {
        const int id = it->first;
        auto rec = fresh.find(id);
        if (rec == fresh.end()) {
            IN_TRACE("UPDATE_DEV_MAP: dev=%d not found - remove it.", id);
            it = dev_list.erase(it);
            continue;
        }
        NmDevice& entry = it->second;
        if (rec->second.getVportIpAddr() != entry.getVportIpAddr()) {
            IN_TRACE("UPDATE_DEV_MAP: dev=%d not same vport old=%#x, new=%#x - update and "
                     "re-explore.",
                     id, static_cast<unsigned>(entry.getVportIpAddr()),
                     static_cast<unsigned>(rec->second.getVportIpAddr()));
            entry = rec->second;
        } else if (!rec->second.isUp()) {
            const bool was_up = entry.isUp();
            entry.deviceDown();
            const std::string loc = entry.getLocationCode();
            IN_TRACE("UPDATE_DEV_MAP: dev=%d going down - clean dev-loc-code=%s.", id, loc.c_str());
            auto box = loc.empty() ? topo_devices.end() : topo_devices.find(loc);
            if (box != topo_devices.end()) {
                // Every map push repeats the down devices: clean, rewrite and
                // record once, unless the box has filled again meanwhile.
                const bool clean = box->second.exp_state == NO_EXP && box->second.box_nodes.empty();
                if (was_up || !clean)
                    cleanDownBox(id, loc, box->second);
                else
                    IN_TRACE("UPDATE_DEV_MAP: dev=%d still down - box already clean.", id);
            }
        } else if (!entry.isUp()) {
            const std::string loc = entry.getLocationCode();
            entry = rec->second;
            entry.setLocationCode(loc);
            ReExploreNow(it);
            IN_TRACE("UPDATE_DEV_MAP: dev=%d (%s) going up - re-explore.", id, loc.c_str());
        }
        ++it;
    }
    for (auto& rec : fresh) {
        if (dev_list.count(rec.first) != 0)
            continue;
        IN_TRACE("UPDATE_DEV_MAP: dev=%d new device - explore now.", rec.first);
        dev_list.emplace(rec.first, rec.second);
    }
    return 0;
}

void Qorntopod::cleanDownBox(int dev_id, const std::string& loc, TopoDevice& box)
{
    box.exp_state = NO_EXP;
    box.box_state = BOX_POWER_UNKNOWN;
    for (auto& node : box.box_nodes)
        node.second.ports.clear();
    box.box_nodes.clear();
    IN_TRACE("UPDATE_DEV_MAP: dev is down. set all environmental status to UNKNOWN");
    for (EnvInfo& env : box.box_environment)
        env.env_status = ENV_STATUS_UNKNOWN;
    IN_TRACE("UPDATE_DEV_MAP: dev=%d (%s) going down - device-state to down and clean database "
             "done.",
             dev_id, loc.c_str());
    const int w = writeTopoDB("");
    IN_TRACE("UPDATE_DEV_MAP: writeTopoDB rc=%d.", w);
    NmMsg refresh(in_nm_appl_name, &nm_trace);
    refresh.msgRefreshGui(0, REFRESH_TOPO);
    addOut(refresh);
    if (box.box_type == "SW")
        logAsyncEvent(-1, switchDownEvent(loc));
}

int Qorntopod::reexploreDevices(NmMsg& nm_req)
{
    IN_TRACE("REEXPLORE_DEVICES.");
    const std::string p = nm_req.getPayload();
    size_t off = 0;
    while (p.size() - off >= 4) {
        const int32_t id = wire::getI32le(reinterpret_cast<const unsigned char*>(p.data() + off));
        off += 4;
        if (off < p.size() && p[off] == ' ')
            ++off;
        IN_TRACE("REEXPLORE_DEVICES: re-explore dev-id=%d", id);
        auto it = dev_list.find(id);
        if (it != dev_list.end()) {
            it->second.setExploreTimer(REEXPLORE_SOON_S);
            it->second.needsReExplore();
            IN_TRACE("REEXPLORE_DEVICES: set device for re-explore in 30 sec --> Succeeded.");
        } else {
            IN_TRACE("REEXPLORE_DEVICES: set device for re-explore --> Failed.");
        }
        if (id == 0)
            break;
    }
    return 0;
}

// ---- Device events ---------------------------------------------------

int Qorntopod::processDevAsync(NmMsg& nm_req, bool& is_removed)
{
    IN_TRACE("got command=%d sub-cmd=%d from device-id=%d", static_cast<int>(nm_req.getCommand()),
             static_cast<int>(nm_req.getSubCommand()), nm_req.getSourceId());
    if (nm_req.getSubCommand() == ASYNC) {
        IN_TRACE("ASYNC: dev-id=%d state=%d", nm_req.getSourceId(),
                 static_cast<int>(nm_req.getDestinationState()));
        // Recorded against the model as it stood before the event.
        const std::string payload = nm_req.getPayload();
        logAsyncEvent(nm_req.getSourceId(), payload);
        const int update_rc = updateDbWithAsync(nm_req.getSourceId(), payload);
        IN_TRACE("updateDbWithAsync rc=%d", update_rc);
    } else
        IN_TRACE("default: got unsupported sub-command=%d", static_cast<int>(nm_req.getSubCommand()));
    const int rc = removeIn(nm_req, is_removed);
    if (rc < 0)
        IN_TRACE("Failed unlock in_nm_queue. rc=%d", rc);
    return rc;
}
