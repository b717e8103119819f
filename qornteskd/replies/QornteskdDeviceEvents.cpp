// The device-event path: a hardware-server notice about a server (name or
// power), its partitions or its HCAs, and the answers to the requests sent for
// it. A notice sends its follow-up requests and an acknowledgement, all
// carrying the event's sequence; the answers add the changed data through the
// payload writers, and the reply thread sends the event on when it is
// complete.
//
// The event's count of expected answers moves as the hardware-server layer
// has always counted it (each answer once, a good answer twice, a group of
// requests by its size, a writer's further request by two), but whether the
// event is complete is read from its exchange record: every data request it
// sent answered, or, when it sent none, its acknowledgement. The count alone
// lets the acknowledgement's answer (which comes back at once) or a notice
// of three changes end the event before its HCA data has come, splitting the
// data over events that no longer know their notice's DRC index.
//
// The notice bodies are walked with the bounded walks of the message
// library: a count beyond the payload stops the walk at its end (traced
// there), requests go out only for the whole records found, and the
// acknowledgement is sent all the same.

#include "Qornteskd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "PoldMsgPassThru.h"

#include <string>
#include <vector>

namespace {

const unsigned int CEC_NAME_CHANGE_BIT = 0x1000u;
const unsigned int CEC_STATE_CHANGE_BIT = 0x20000000u;

} // namespace

bool Qornteskd::isAcknowledgementAnswer(const PoldMsg& m)
{
    if (m.getMajor() != VOSK_TESK_MAJOR)
        return false;
    const std::string& p = m.getPayload();
    if (p.size() < 22)
        return false;
    const uint16_t op = static_cast<uint16_t>((static_cast<unsigned char>(p[20]) << 8) |
                                              static_cast<unsigned char>(p[21]));
    return op == MARV_OP_ACK_PENDING_EVENTS || op == MARV_OP_LPAR_CHANGE_ASYNC;
}

unsigned int Qornteskd::eventDrcIndex(const NmMsg& nm_command)
{
    ExchangeRecord rec;
    if (exchanges.find(nm_command.getSequence(), nm_command.getDestination(), rec))
        return rec.event_drc_index;
    return 0;
}

bool Qornteskd::noteEventAnswer(const NmMsg& nm_command, bool is_ack)
{
    bool complete = true;
    exchanges.open(nm_command.getSequence(), nm_command.getDestination(),
                   ufra::timeOfDay().tv_sec);
    exchanges.change(nm_command.getSequence(), nm_command.getDestination(),
                     [&](ExchangeRecord& r) {
                         // An answer that cannot be told apart (a 4-byte error
                         // reply) counts for a data request while one waits.
                         if (is_ack || r.data_pending == 0) {
                             if (r.ack_sent)
                                 r.ack_answered = true;
                         } else {
                             --r.data_pending;
                         }
                         complete = r.data_pending == 0 &&
                                    (r.data_sent || !r.ack_sent || r.ack_answered);
                     });
    return complete;
}

void Qornteskd::sendEventGroup(NmMsg& nm_command, const std::vector<PoldMsg>& group, bool ack,
                               bool& done)
{
    done = false;
    nm_command.expectSubReply(static_cast<int>(group.size()));
    nm_command.msgSent(SUB_REQUEST_TIMEOUT_S);
    exchanges.open(nm_command.getSequence(), nm_command.getDestination(),
                   ufra::timeOfDay().tv_sec);
    exchanges.change(nm_command.getSequence(), nm_command.getDestination(),
                     [&](ExchangeRecord& r) {
                         if (ack) {
                             r.ack_sent = true;
                         } else {
                             r.data_pending += static_cast<int>(group.size());
                             r.data_sent = true;
                         }
                     });
    int rc = nm_in_queue.modifyQueue(nm_command, nm_trace, nm_appl_name);
    if (rc < 0) {
        // Nothing is sent for an event that could not be written back.
        TESKD_TRACE_AS(pold_appl_name, "nm_in_queue.modifyQueue() failed. rc = %d.", rc);
        return;
    }
    if (event_group_probe)
        event_group_probe(nm_command, group.size());
    for (const PoldMsg& m : group) {
        rc = queueRequest(m);
        if (rc < 0)
            TESKD_TRACE_AS(pold_appl_name, "pold_out_queue.addQueue() failed. rc = %d.", rc);
    }
}

bool Qornteskd::updateDeviceEvent(PoldMsg& pold_response, NmMsg& nm_command)
{
    const unsigned vport = pold_response.getVport();
    const std::string& payload = pold_response.getPayload();
    TESKD_TRACE_AS(pold_appl_name, "nm_command is DEV_ASYNC.");
    bool done = nm_command.gotSubReply();

    auto traceRc = [&](unsigned short prc) {
        TESKD_TRACE_AS(pold_appl_name, "POLD return code = %#06x or %d.", prc, prc);
    };
    auto dumpIn = [&](const char* label) {
        nm_trace.dumpBytes(pold_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           QORNTESKD_REVISION, label, payload.data(),
                           static_cast<int>(payload.size()));
    };
    // Whether the event is complete once this message is counted. A notice
    // always starts an event of its own: when it sent nothing, its count
    // decides; an answer is noted in the event's record.
    const bool is_notice = pold_response.getMajor() == VOSK_ASYNC;
    auto finish = [&](bool counted_done) {
        if (is_notice)
            return counted_done;
        return noteEventAnswer(nm_command, isAcknowledgementAnswer(pold_response));
    };

    if (pold_response.isPoldFailed()) {
        TESKD_TRACE_AS(pold_appl_name, "Msg from pold failed for vport %#010x!", vport);
        dumpIn("POLD_FAIL");
        if (payload.size() == 4)
            traceRc(pold_response.getPoldReturnCode());
        done = finish(done);
        if (done)
            markExploreState(nm_command, PARTIAL);
        return done;
    }

    TESKD_TRACE_AS(pold_appl_name, "Process async from vport %#010x!", vport);
    dumpIn("ASYNC_IN");
    TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x.",
                   static_cast<unsigned>(pold_response.getMajor()),
                   static_cast<unsigned>(pold_response.getMinor()));
    unsigned short pold_rc = 0;
    if (payload.size() == 4) {
        pold_rc = pold_response.getPoldReturnCode();
        traceRc(pold_rc);
    }
    if (pold_rc > VOSK_RC_LAST_GOOD) {
        // Only traced: counted once, marks nothing.
        const unsigned short op = pold_response.getTeskOperation(nm_trace, pold_appl_name);
        if (op != 0) {
            const short status = pold_response.getTeskStatus(nm_trace, pold_appl_name);
            TESKD_TRACE_AS(pold_appl_name, "tesk_operation = %#06x, tesk_returned_status %#x.",
                           op, static_cast<unsigned>(static_cast<unsigned short>(status)));
            TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x.",
                           static_cast<unsigned>(pold_response.getMajor()),
                           static_cast<unsigned>(pold_response.getMinor()));
            if (pold_rc == VOSK_RC_TIMED_OUT)
                TESKD_TRACE_AS(pold_appl_name, "Command to POLD timed out.");
            else
                TESKD_TRACE_AS(pold_appl_name, "POLD error on vport = %#010x!", vport);
        }
        return finish(done);
    }

    const unsigned short op = pold_response.getTeskOperation(nm_trace, pold_appl_name);
    if (op == 0)
        return finish(done);
    const short status = pold_response.getTeskStatus(nm_trace, pold_appl_name);
    if (status == 0)
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: tesk_operation = %#06x, tesk_returned_status %#x.",
                       op, 0u);

    if (pold_response.getMajor() == VOSK_ASYNC) {
        if (pold_response.getMinor() == PRK_TESK_ASYNC)
            handleNotice(pold_response, nm_command, done);
        return finish(done);
    }
    if (pold_response.getMajor() == VOSK_TESK_MAJOR) {
        handleEventAnswer(pold_response, nm_command, done);
        return done;
    }
    TESKD_TRACE_AS(pold_appl_name, "Unknown message packet received.");
    done = finish(done);
    if (done)
        markExploreState(nm_command, PARTIAL);
    return done;
}

void Qornteskd::handleNotice(PoldMsg& notice, NmMsg& nm_command, bool& done)
{
    if (notice.isCecChangeAsync(nm_trace, pold_appl_name))
        handleCecChange(notice, nm_command, done);
    else if (notice.isZaltLparChangeAsync(nm_trace, pold_appl_name))
        handleLparChange(notice, nm_command, done);
    else if (notice.isZaltHcaChangeAsync(nm_trace, pold_appl_name))
        handleHcaChange(notice, nm_command, done);
    else
        TESKD_TRACE_AS(pold_appl_name, "Unknown Prasks TESK async received.");
}

void Qornteskd::handleCecChange(PoldMsg& notice, NmMsg& nm_command, bool& done)
{
    const int seq = nm_command.getSequence();
    const int dest = nm_command.getDestination();
    const unsigned vport = notice.getVport();
    const unsigned int mask = notice.getCecEventMask(nm_trace, pold_appl_name);
    if (mask != 0) {
        TESKD_TRACE_AS(pold_appl_name, "CEC Event Mask = %#010x.", mask);
        if (mask & CEC_NAME_CHANGE_BIT) {
            TESKD_TRACE_AS(pold_appl_name, "***** Received a CEC Name Change Async. *****");
            std::vector<PoldMsg> group(2);
            group[0].msgGetCecName(seq, vport, dest);
            group[1].msgGetCecHcaInfo(seq, vport, dest);
            sendEventGroup(nm_command, group, false, done);
        } else if (mask & CEC_STATE_CHANGE_BIT) {
            TESKD_TRACE_AS(pold_appl_name, "***** Received a CEC State Change Async. *****");
            std::vector<PoldMsg> group(1);
            group[0].msgGetCecState(seq, vport, dest);
            sendEventGroup(nm_command, group, false, done);
        }
    }
    std::vector<PoldMsg> ack(1);
    ack[0].msgAckPendingTeskEvents(seq, vport, dest);
    sendEventGroup(nm_command, ack, true, done);
}

void Qornteskd::sendZaltAck(PoldMsg& notice, NmMsg& nm_command, bool& done)
{
    std::vector<PoldMsg> ack(1);
    ack[0].msgAckPendingZaltEvents(nm_command.getSequence(), notice.getVport(),
                                   nm_command.getDestination(),
                                   notice.getTeskCorrelator(nm_trace, pold_appl_name));
    sendEventGroup(nm_command, ack, true, done);
}

void Qornteskd::handleLparChange(PoldMsg& notice, NmMsg& nm_command, bool& done)
{
    const int seq = nm_command.getSequence();
    const int dest = nm_command.getDestination();
    const unsigned vport = notice.getVport();
    TESKD_TRACE_AS(pold_appl_name, "***** Received an LPAR Configuration Change Async. *****");
    const PoldRecordWalk walk = notice.walkLparChange(nm_trace, pold_appl_name);
    TESKD_TRACE_AS(pold_appl_name, "Number of LPARs = %d.", static_cast<int>(walk.announced));
    for (uint32_t at : walk.records) {
        const unsigned short id = notice.getLparID(at);
        TESKD_TRACE_AS(pold_appl_name, "LPAR ID = %#06x.", static_cast<unsigned>(id));
        // Noted before it goes out: its answer takes the LPAR-id form.
        noteLparIdRequest(nm_command, id);
        std::vector<PoldMsg> group(1);
        group[0].msgGetLparName(seq, vport, dest, id);
        sendEventGroup(nm_command, group, false, done);
    }
    sendZaltAck(notice, nm_command, done);
}

void Qornteskd::handleHcaChange(PoldMsg& notice, NmMsg& nm_command, bool& done)
{
    const int seq = nm_command.getSequence();
    const int dest = nm_command.getDestination();
    const unsigned vport = notice.getVport();
    TESKD_TRACE_AS(pold_appl_name, "***** Received an HCA Change Async. *****");
    auto setEventDrc = [&](unsigned int drc) {
        exchanges.open(seq, dest, ufra::timeOfDay().tv_sec);
        exchanges.change(seq, dest, [drc](ExchangeRecord& r) { r.event_drc_index = drc; });
    };
    setEventDrc(0);
    auto askHcaList = [&]() {
        std::vector<PoldMsg> group(1);
        group[0].msgGetCecHcaInfo(seq, vport, dest);
        sendEventGroup(nm_command, group, false, done);
    };

    const PoldHcaChangeWalk walk = notice.walkHcaChange(nm_trace, pold_appl_name);
    TESKD_TRACE_AS(pold_appl_name, "%d SMA change(s) detected.", static_cast<int>(walk.sma_bytes));
    for (uint32_t at : walk.sma) {
        TESKD_TRACE_AS(pold_appl_name, "DRC Index = %#06x.", notice.getZaltAsyncDrcIndex(at));
        TESKD_TRACE_AS(pold_appl_name, "LPAR flags = %#04x.",
                       static_cast<unsigned>(notice.getLparChangeFlags(at + 4)));
    }
    TESKD_TRACE_AS(pold_appl_name, "%d HCA assignment change(s) detected.",
                   static_cast<int>(walk.assignments_announced));
    for (uint32_t at : walk.assignments) {
        TESKD_TRACE_AS(pold_appl_name, "DRC Index = %#06x.", notice.getZaltAsyncDrcIndex(at));
        TESKD_TRACE_AS(pold_appl_name, "LPAR ID = %#04x.",
                       static_cast<unsigned>(notice.getZaltAsyncLparID(at + 4)));
        askHcaList();
    }
    if (walk.has_adapter && notice.getHcaChange(walk.adapter) != 0) {
        TESKD_TRACE_AS(pold_appl_name, "HCA adapter change detected.");
        askHcaList();
    }
    TESKD_TRACE_AS(pold_appl_name, "%d HCA topology change(s) detected.",
                   static_cast<int>(walk.topology_announced));
    for (uint32_t at : walk.topology) {
        const unsigned int drc = notice.getZaltAsyncDrcIndex(at);
        setEventDrc(drc);
        TESKD_TRACE_AS(pold_appl_name, "DRC Index = %#06x.", drc);
        askHcaList();
    }

    sendZaltAck(notice, nm_command, done);
}

void Qornteskd::handleEventAnswer(PoldMsg& pold_response, NmMsg& nm_command, bool& done)
{
    const bool is_ack = isAcknowledgementAnswer(pold_response);
    if (pold_response.getMinor() == TESK_PASSTHROUGH_FAILURE) {
        TESKD_TRACE_AS(pold_appl_name, "Bad TESK sync response received due to async.");
        done = noteEventAnswer(nm_command, is_ack);
        if (done)
            markExploreState(nm_command, PARTIAL);
        return;
    }
    if (pold_response.getMinor() != TESK_PASSTHROUGH_RESPONSE) {
        TESKD_TRACE_AS(pold_appl_name, "Unknown Prasks TESK response received.");
        done = noteEventAnswer(nm_command, is_ack);
        if (done)
            markExploreState(nm_command, PARTIAL);
        return;
    }

    TESKD_TRACE_AS(pold_appl_name, "TESK sync response received received due to async.");
    (void)nm_command.gotSubReply();
    // Counted before the writers run: a writer's further request reopens it.
    done = noteEventAnswer(nm_command, is_ack);
    TESKD_TRACE_AS(pold_appl_name, done ? "Done = true." : "Done = false.");

    auto append = [&](const char* label, const std::string& text) {
        dumpPayloadText(label, text);
        nm_command.addPayload(text);
        dumpPayloadText("Outgoing Payload:", nm_command.getPayload());
    };

    if (pold_response.isAckAsyncOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: Asyncs Acked.");
    } else if (pold_response.isCecNameOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: Retrieving CEC Name.");
        nm_command.addPayload(getCecName(pold_response, nm_command));
    } else if (pold_response.isCecStateOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: Retrieving CEC State.");
        const short status = pold_response.getTeskStatus(nm_trace, pold_appl_name);
        append("Get CEC State:", getCecState(pold_response, nm_command, done, status));
    } else if (pold_response.isCecHcaInfoOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: Retrieving (TESK's) HCA Info.");
        append("Get (TESK) HCA Info:", getTeskHcaInfo(pold_response, nm_command, done));
    } else if (pold_response.isZaltHcaInfoOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: Retrieving (ZALT's) HCA Info.");
        append("Get (ZALT) HCA Info:", getZaltHcaInfo(pold_response, nm_command, done));
    } else if (pold_response.isZaltLparNameOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: Retrieving LPAR Name.");
        append("Get LPAR Name:", getLparName(pold_response, nm_command));
    } else if (pold_response.isCecVpdOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: Retrieving HCA VPD.");
        append("Get HCA VPD:", getVPDstring(pold_response, nm_command));
    } else if (pold_response.isZaltHcaTopologyOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "ASYNC: Retrieving HCA Topology.");
        append("Get HCA Topology:", getHcaTopology(pold_response, nm_command, done));
    }
}
