// The hardware-server request senders. The hub message in nm_in_queue is the
// bookkeeping of its whole exchange: every request carries its sequence and
// the server's device id in the correlator, raises its count of expected
// answers and renews its send time-out. The message is written back before
// anything is queued, so an answer can never find the old count.

#include "Qornteskd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "QorndRc.h"

namespace {

// Only the first character counts: "2" gives 50 - 48 = 2, and "12" gives 1. An empty string gives
// 0 - 48 = -48, which wraps to 65488 in the unsigned short.
unsigned short portNumber(const std::string& port_index)
{
    // Not checked: the hardware server's answer decides.
    const int first = port_index.empty() ? 0 : static_cast<unsigned char>(port_index[0]);
    return static_cast<unsigned short>(first - '0');
}

} // namespace

// Common tail of the senders that put out one request. Each call adds one expected reply to the
// same hub entry, so several calls for one entry add up, and each one restarts the time-out with
// its own timeout_s. A negative result from the write-back stops it before anything is sent;
// otherwise the caller gets the result of queueRequest().
int Qornteskd::sendFor(NmMsg& req, const PoldMsg& request, int timeout_s)
{
    req.expectSubReply(1);
    req.msgSent(timeout_s);
    if (req.getCommand() == DEV_ASYNC) {
        // A writer's further request for a device event: the event waits for it.
        exchanges.open(req.getSequence(), req.getDestination(), ufra::timeOfDay().tv_sec);
        // Changed before the request is queued, for the same reason as the reply count: the answer
        // may arrive at once and must find itself counted.
        exchanges.change(req.getSequence(), req.getDestination(), [](ExchangeRecord& r) {
            ++r.data_pending;
            r.data_sent = true;
        });
    }
    const int rc = nm_in_queue.modifyQueue(req, nm_trace, nm_appl_name);
    if (rc < 0) {
        TESKD_TRACE_AS(nm_appl_name, "nm_in_queue.modifyQueue() failed. rc = %d. Exiting.", rc);
        return rc;
    }
    return queueRequest(request);
}

// Puts one request on the hardware-server queue and keeps requests_queued in step with it. It does
// not touch the hub entry, so the caller must have raised and stored the expected replies first.
int Qornteskd::queueRequest(const PoldMsg& request)
{
    // Counted first: its answer can come back before addQueue returns.
    ++requests_queued;
    const int rc = pold_out_queue.addQueue(request, nm_trace, pold_appl_name);
    // Any non-zero result takes the count back, not only a negative one.
    if (rc != 0)
        --requests_queued;
    return rc;
}

// Returns 0 only when the reply is queued and the request is gone from nm_in_queue. The caller
// must then report the entry as removed, so that nmPass() shortens its count instead of stepping
// over the next entry.
int Qornteskd::answerUnknownDevice(NmMsg& req, const std::string& appl)
{
    // As the hub answers a request for a device it does not know.
    NmMsg reply(req);
    reply.msgNmReplyRc(NM_FAIL_DEVICE_NOT_FOUND, std::string());
    // The reply goes out before the request is removed: if queueing fails, the entry is still
    // there and its exchange still open.
    int rc = nm_out_queue.addQueue(reply, nm_trace, appl);
    if (rc < 0) {
        TESKD_TRACE_AS(appl, "nm_out_queue.addQueue() failed. rc = %d. Exiting.", rc);
        return rc;
    }
    rc = nm_in_queue.rmQueue(req, nm_trace, appl);
    if (rc < 0) {
        TESKD_TRACE_AS(appl, "APPL_QUERY Fatal error nm_in_queue.rmQueue(). rc = %d. Exiting.",
                       rc);
        return rc;
    }
    exchanges.close(req.getSequence(), req.getDestination());
    return 0;
}

// Sends four or five requests under one hub entry, so the entry is complete only when that many
// answers are in. All of them are counted in a single write-back before the first is queued.
int Qornteskd::processExplore(NmMsg& req, unsigned int devid, unsigned int vport)
{
    TESKD_TRACE_AS(nm_appl_name, "********** Begin Exploring vport %#010x **********", vport);
    const int seq = req.getSequence();
    const int dev = static_cast<int>(devid);
    PoldMsg mask, ack, name, frame, cecState;
    mask.msgRegisterForTeskAsyncs(seq, vport, dev);
    ack.msgAckPendingTeskEvents(seq, vport, dev);
    name.msgGetCecName(seq, vport, dev);

    PoldDevice rec(dev);
    // The map is read here for the frame size, which decides how many requests go out.
    if (!pold_devs.copyDevice(dev, rec)) {
        // Four requests counted as none would let the first answer complete
        // the exploration and the rest turn into stray device events.
        TESKD_TRACE_AS(nm_appl_name, "APPL_QUERY device ID %d's vport not found.", dev);
        const int rc = answerUnknownDevice(req, nm_appl_name);
        // The entry is already answered and removed here; this value tells handleApplQuery() to
        // mark it so and carry on.
        return rc < 0 ? rc : NM_FAIL_DEVICE_NOT_FOUND;
    }
    const bool is24 = rec.isFrame24();
    if (is24) {
        TESKD_TRACE_AS(nm_appl_name, "Vport %#010x is in a 24\" frame!", vport);
        frame.msgGetCecFrameCage(seq, vport, dev);
        // Must equal the number of queueRequest() calls below: mask, ack, name, frame and cecState
        // make 5; without frame it is 4.
        req.expectSubReply(5);
    } else {
        TESKD_TRACE_AS(nm_appl_name, "Vport %#010x is in a 19\" frame!", vport);
        req.expectSubReply(4);
    }
    cecState.msgGetCecState(seq, vport, dev);
    req.msgSent(EXPLORE_TIMEOUT_S);

    const int rc = nm_in_queue.modifyQueue(req, nm_trace, nm_appl_name);
    if (rc < 0) {
        TESKD_TRACE_AS(nm_appl_name, "nm_in_queue.modifyQueue() failed. rc = %d. Exiting.", rc);
        return rc;
    }
    queueRequest(mask);
    queueRequest(ack);
    queueRequest(name);
    if (is24)
        queueRequest(frame);
    // Only this last result reaches the caller, which traces it.
    return queueRequest(cecState);
}

int Qornteskd::processGetCecHcaInfo(NmMsg& req, unsigned int devid, unsigned int vport)
{
    PoldMsg m;
    m.msgGetCecHcaInfo(req.getSequence(), vport, static_cast<int>(devid));
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

// The caller has already turned away a negative handle by holding the request, so the unsigned
// value here is a mapped one.
int Qornteskd::processGetVpd(NmMsg& req, unsigned int devid, unsigned int vport,
                             unsigned int handle)
{
    PoldMsg m;
    m.msgGetCecVpd(req.getSequence(), vport, static_cast<int>(devid), handle);
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

// DRCindex comes from the caller, looked up by the location code cut before its "-T" part; the
// port travels separately, as the digit in port_index.
int Qornteskd::processResetStatistics(NmMsg& req, unsigned int devid, unsigned int vport,
                                      unsigned int DRCindex, const std::string& port_index)
{
    PoldMsg m;
    m.msgResetStatistics(req.getSequence(), vport, static_cast<int>(devid), DRCindex,
                         portNumber(port_index));
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

int Qornteskd::processReadStatistics(NmMsg& req, unsigned int devid, unsigned int vport,
                                     unsigned int DRCindex, const std::string& port_index)
{
    PoldMsg m;
    m.msgReadStatistics(req.getSequence(), vport, static_cast<int>(devid), DRCindex,
                        portNumber(port_index));
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

int Qornteskd::processSetDiagnosticsMode(NmMsg& req, unsigned int devid, unsigned int vport,
                                         unsigned int DRCindex, const std::string& port_index,
                                         unsigned char mode)
{
    PoldMsg m;
    m.msgSetDiagnosticsMode(req.getSequence(), vport, static_cast<int>(devid), DRCindex,
                            portNumber(port_index), mode);
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

int Qornteskd::processGetDiagnosticsMode(NmMsg& req, unsigned int devid, unsigned int vport,
                                         unsigned int DRCindex, const std::string& port_index)
{
    PoldMsg m;
    m.msgGetDiagnosticsMode(req.getSequence(), vport, static_cast<int>(devid), DRCindex,
                            portNumber(port_index));
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

// Without a handle the request carries 0 in its place.
int Qornteskd::processGetZaltHcaInfo(NmMsg& req, unsigned int devid, unsigned int vport,
                                     unsigned short offset)
{
    PoldMsg m;
    m.msgGetZaltHcaInfo(req.getSequence(), vport, static_cast<int>(devid), offset, 0);
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

// Takes the handle before the offset, while the message takes the offset first; both are integers,
// so a swap would still compile.
int Qornteskd::processGetZaltHcaInfo(NmMsg& req, unsigned int devid, unsigned int vport,
                                     unsigned int handle, unsigned short offset)
{
    PoldMsg m;
    m.msgGetZaltHcaInfo(req.getSequence(), vport, static_cast<int>(devid), offset, handle);
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

int Qornteskd::processGetHcaTopology(NmMsg& req, unsigned int devid, unsigned int vport,
                                     unsigned int DRCindex, unsigned short offset)
{
    PoldMsg m;
    m.msgGetHcaTopology(req.getSequence(), vport, static_cast<int>(devid), DRCindex, offset);
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

int Qornteskd::processGetLparName(NmMsg& req, unsigned int devid, unsigned int vport,
                                  unsigned short lparID, unsigned long long guid)
{
    PoldMsg m;
    m.msgGetLparName(req.getSequence(), vport, static_cast<int>(devid), lparID, guid);
    return sendFor(req, m, SUB_REQUEST_TIMEOUT_S);
}

// Queues nothing and leaves the reply count alone; the caller drops the entry straight afterwards,
// whatever this returns.
int Qornteskd::processRegisterForEvents(int seq)
{
    (void)seq;
    return 0;
}
