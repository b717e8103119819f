// The hub-request thread: turns each new hub request into hardware-server
// requests, applies the hub's device-map notices, drops what it does not
// handle and answers what has waited too long.
//
// Nothing is left waiting for ever. A request for a device the map lacks is
// answered as the hub answers an unknown device. One that waits for its
// server's vport or an HCA handle is held: traced once and marked sent with
// a time-out of 60 s from its arrival, so the queue's wait sleeps instead of
// returning at once on every pass; each UPDATE_DEV_MAP tries the held ones
// again, and a hold that runs out is answered DEV_TIMED_OUT like any other
// time-out. A device event that runs out goes to the hub with what it
// gathered: replies are routed by their source id, and a device event's
// source is the device, so a COM_REPLY would come straight back here.

#include "Qornteskd.h"
#include "WorkerCancel.h"

#include "Clock.h"
#include "NmTrace.h"
#include "QorndRc.h"

void* Qornteskd::processNmThr(void* obj)
{
    teskd::workerStart();
    TESKD_TRACE_AS(nm_appl_name, "Run forever on new thread pid = %lu.",
                   static_cast<unsigned long>(pthread_self()));
    bool again = false;
    for (;;) {
        int num_nm_reqs;
        if (again) {
            num_nm_reqs = nm_in_queue.sizeQueue(nm_trace, nm_appl_name);
        } else {
            teskd::CancelPoint wait_here;
            num_nm_reqs = nm_in_queue.waitQueue(nm_trace, nm_appl_name);
        }
        if (num_nm_reqs < 0) {
            TESKD_TRACE_AS(nm_appl_name, "waitQueue() fatal error. rc = %d. Exiting.", num_nm_reqs);
            return obj;
        }
        bool map_changed = false;
        if (nmPass(num_nm_reqs, &map_changed) < 0)
            return obj;
        // Requests held for a vport are tried again at once with the new map.
        again = map_changed;
        teskd::pauseBetweenPasses();
    }
}

int Qornteskd::nmPass(int num_nm_reqs, bool* map_changed)
{
    bool changed = false;
    int i_nm_msg = 0;
    while (i_nm_msg < num_nm_reqs) {
        NmMsg req(nm_appl_name, &nm_trace);
        int rc = nm_in_queue.getQueue(req, i_nm_msg, nm_trace, nm_appl_name);
        if (rc < 0) {
            TESKD_TRACE_AS(nm_appl_name, "Fatal error nm_in_queue.getQueue(). rc = %d. Exiting.",
                           rc);
            return rc;
        }
        if (rc != 0)
            break;
        bool is_removed = false;
        rc = handleNmEntry(req, is_removed, changed);
        if (rc < 0)
            return rc;
        if (is_removed)
            --num_nm_reqs;
        else
            ++i_nm_msg;
    }
    if (map_changed != nullptr)
        *map_changed = changed;
    return 0;
}

int Qornteskd::handleNmEntry(NmMsg& req, bool& removed, bool& map_changed)
{
    const int cmd = static_cast<int>(req.getCommand());
    const int scmd = static_cast<int>(req.getSubCommand());
    ExchangeRecord held;
    const bool is_held = req.getCommand() == APPL_QUERY &&
                         exchanges.find(req.getSequence(), req.getDestination(), held) &&
                         held.held;

    if (!req.isFirstSend()) {
        if (req.isMsgTimeout()) {
            const int rc = timeOutEntry(req);
            if (rc == 0)
                removed = true;
            return rc;
        }
        // Out, or a device event: its answers complete it. A held request is
        // tried again.
        if (!is_held)
            return 0;
    }

    TESKD_TRACE_AS(nm_appl_name, "Unprocessed msg. Process it.");
    if (req.getCommand() == APPL_QUERY)
        return handleApplQuery(req, removed);

    if (req.getCommand() == NM_ASYNC && req.getSubCommand() == UPDATE_DEV_MAP) {
        TESKD_TRACE_AS(nm_appl_name, "UPDATE_DEV_MAP request seq = %#x.",
                       static_cast<unsigned>(req.getSequence()));
        processUpdateDevMap(req.getDeviceList());
        map_changed = true;
    } else if (req.getCommand() == NM_ASYNC) {
        TESKD_TRACE_AS(nm_appl_name, "Unrecognized sub command %d, scmd = %d. Dropping request.",
                       cmd, scmd);
    } else {
        TESKD_TRACE_AS(nm_appl_name, "Unrecognized command %d, scmd = %d. Dropping request.", cmd,
                       scmd);
    }
    const int rc = nm_in_queue.rmQueue(req, nm_trace, nm_appl_name);
    if (rc < 0) {
        TESKD_TRACE_AS(nm_appl_name, "Fatal error nm_in_queue.rmQueue(). rc = %d.", rc);
        return rc;
    }
    removed = true;
    return 0;
}

int Qornteskd::handleApplQuery(NmMsg& req, bool& removed)
{
    const int devid = req.getDestination();
    const int seq = req.getSequence();
    const int scmd = static_cast<int>(req.getSubCommand());
    exchanges.open(seq, devid, ufra::timeOfDay().tv_sec);
    TESKD_TRACE_AS(nm_appl_name, "APPL_QUERY device ID = %d.", devid);

    PoldDevice dev(devid);
    if (!pold_devs.copyDevice(devid, dev)) {
        TESKD_TRACE_AS(nm_appl_name, "APPL_QUERY device ID %d's vport not found.", devid);
        const int rc = answerUnknownDevice(req, nm_appl_name);
        if (rc == 0)
            removed = true;
        return rc;
    }
    const int vport = dev.getVport();
    TESKD_TRACE_AS(nm_appl_name, "APPL_QUERY device ID = %d, vport = %#010x.", devid,
                   static_cast<unsigned>(vport));
    if (vport == -1)
        return holdRequest(req, true);

    // From here the request goes out (or is dropped): no longer held.
    exchanges.change(seq, devid, [](ExchangeRecord& r) { r.held = false; });
    const unsigned udev = static_cast<unsigned>(devid);
    const unsigned uvport = static_cast<unsigned>(vport);
    int rc = 0;
    switch (req.getSubCommand()) {
    case EXPLORE:
        TESKD_TRACE_AS(nm_appl_name, "EXPLORE request seq = %#x.", static_cast<unsigned>(seq));
        rc = processExplore(req, udev, uvport);
        TESKD_TRACE_AS(nm_appl_name, "processExplore() rc = %d.", rc);
        if (rc == NM_FAIL_DEVICE_NOT_FOUND) {
            removed = true;
            rc = 0;
        }
        break;
    case GET_VPD: {
        TESKD_TRACE_AS(nm_appl_name, "GET_VPD request seq = %#x.", static_cast<unsigned>(seq));
        int handle = -1;
        if (pold_devs.copyDevice(devid, dev))
            handle = dev.mapTeskHcaHandle(req.getPayload());
        if (handle < 0)
            return holdRequest(req, false);
        rc = processGetVpd(req, udev, uvport, static_cast<unsigned>(handle));
        TESKD_TRACE_AS(nm_appl_name, "processGetVpd() rc = %d.", rc);
        break;
    }
    case REGISTER_FOR_EVENTS:
        TESKD_TRACE_AS(nm_appl_name, "REGISTER_FOR_EVENTS request seq = %#x.",
                       static_cast<unsigned>(seq));
        rc = processRegisterForEvents(seq);
        TESKD_TRACE_AS(nm_appl_name, "processRegisterForEvents() rc = %d.", rc);
        // Nothing is sent for it and nothing would ever answer it.
        return dropEntry(req, removed);
    case RESET_STATISTICS:
    case READ_STATISTICS:
    case SET_DIAGNOSTICS_MODE:
    case GET_DIAGNOSTICS_MODE: {
        TESKD_TRACE_AS(nm_appl_name, "%s request seq = %#x.", req.getSubCommandStr(),
                       static_cast<unsigned>(seq));
        unsigned char mode = 0;
        std::string loc_code, port_index, node_guid, subnet_prefix;
        if (req.getSubCommand() == SET_DIAGNOSTICS_MODE)
            req.getSetDiagInfo(mode, loc_code, port_index, node_guid, subnet_prefix);
        else
            req.getStatsInfo(loc_code, port_index, node_guid, subnet_prefix);
        const size_t cut = loc_code.find("-T");
        const std::string map_loc_code =
            cut == std::string::npos ? std::string() : loc_code.substr(0, cut);
        const int DRCindex = dev.mapZaltDrcIndex(map_loc_code);
        const unsigned udrc = static_cast<unsigned>(DRCindex);
        if (req.getSubCommand() == RESET_STATISTICS)
            rc = processResetStatistics(req, udev, uvport, udrc, port_index);
        else if (req.getSubCommand() == READ_STATISTICS)
            rc = processReadStatistics(req, udev, uvport, udrc, port_index);
        else if (req.getSubCommand() == SET_DIAGNOSTICS_MODE)
            rc = processSetDiagnosticsMode(req, udev, uvport, udrc, port_index, mode);
        else
            rc = processGetDiagnosticsMode(req, udev, uvport, udrc, port_index);
        TESKD_TRACE_AS(nm_appl_name,
                       "%s sent rc = %d. DRC index = %#010x, location code = %s, cut location "
                       "code = %s, vport = %#010x.",
                       req.getSubCommandStr(), rc, udrc, loc_code.c_str(), map_loc_code.c_str(),
                       uvport);
        break;
    }
    default:
        TESKD_TRACE_AS(nm_appl_name, "Unrecognized sub command %d, scmd = %d. Dropping request.",
                       static_cast<int>(req.getCommand()), scmd);
        return dropEntry(req, removed);
    }
    // A sender's failure is only traced: the entry stays as it left it.
    return 0;
}

int Qornteskd::dropEntry(NmMsg& req, bool& removed)
{
    const int rc = nm_in_queue.rmQueue(req, nm_trace, nm_appl_name);
    if (rc < 0) {
        TESKD_TRACE_AS(nm_appl_name, "Fatal error nm_in_queue.rmQueue(). rc = %d. Exiting.", rc);
        return rc;
    }
    exchanges.close(req.getSequence(), req.getDestination());
    removed = true;
    return 0;
}

int Qornteskd::holdRequest(NmMsg& req, bool for_vport)
{
    const int seq = req.getSequence();
    const int devid = req.getDestination();
    const time_t now = ufra::timeOfDay().tv_sec;
    const ExchangeRecord rec = exchanges.open(seq, devid, now);
    if (!rec.hold_traced && for_vport)
        TESKD_TRACE_AS(nm_appl_name, "APPL_QUERY device ID = %d, no vport set timeout.", devid);
    else if (!rec.hold_traced)
        TESKD_TRACE_AS(nm_appl_name, "APPL_QUERY device ID = %d, no HCA handle set timeout.",
                       devid);
    exchanges.change(seq, devid, [](ExchangeRecord& r) { r.held = r.hold_traced = true; });
    if (rec.held)
        return 0; // already marked: its time-out runs from the arrival
    const long waited = now >= rec.arrival ? static_cast<long>(now - rec.arrival) : 0;
    const long left = waited >= HELD_TIMEOUT_S ? 0 : HELD_TIMEOUT_S - waited;
    req.msgSent(static_cast<int>(left));
    const int rc = nm_in_queue.modifyQueue(req, nm_trace, nm_appl_name);
    if (rc < 0)
        TESKD_TRACE_AS(nm_appl_name, "nm_in_queue.modifyQueue() failed. rc = %d. Exiting.", rc);
    return 0;
}

int Qornteskd::timeOutEntry(NmMsg& req)
{
    TESKD_TRACE_AS(nm_appl_name, "Msg timed out. Reply and clean.");
    NmMsg answer(req);
    if (answer.getCommand() == DEV_ASYNC)
        answer.msgReSend(); // what it gathered, as the device event it is
    else
        answer.msgDevTimedout();
    int rc = nm_out_queue.addQueue(answer, nm_trace, nm_appl_name);
    if (rc < 0) {
        TESKD_TRACE_AS(nm_appl_name, "Msg timed out. Error in nm_out_queue.addQueue(). rc = %d.",
                       rc);
        return rc;
    }
    rc = nm_in_queue.rmQueue(req, nm_trace, nm_appl_name);
    if (rc < 0) {
        TESKD_TRACE_AS(nm_appl_name, "Msg timed out. Fatal error in nm_in_queue.rmQueue(). rc = %d.",
                       rc);
        return rc;
    }
    exchanges.close(req.getSequence(), req.getDestination());
    return 0;
}
