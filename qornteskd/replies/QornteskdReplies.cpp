// What one hardware-server message means for the hub message it belongs to:
// the frame, the request-reply path and every request kind but EXPLORE,
// whose status-0 answers go to the exploration code, as every answer to a
// device event goes to the device-event code.
//
// Statistics and diagnostics requesters read the first four payload bytes of
// their answer as its result. So for those four requests every failure (a
// hardware-server error reply, a return code above 999, a non-zero status,
// an unreadable operation, a minor code other than good or error) becomes
// the BAD_RESP_OR_TIMEOUT error reply with "<NAME> failed": handing the
// request payload back, or an exploration state appended to it, would read
// as a garbage or a success code.

#include "Qornteskd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "QorndRc.h"
#include "TaggedPayloadWriter.h"
#include "VoskCodes.h"
#include "WireCodec.h"

#include <string>

namespace {

const std::string DOWN_LINE(74, 'v');
const std::string UP_LINE(74, '^');

bool isStatsRequest(eNmMsgSubCommand s)
{
    return s == RESET_STATISTICS || s == READ_STATISTICS || s == SET_DIAGNOSTICS_MODE ||
           s == GET_DIAGNOSTICS_MODE;
}

std::string failedText(const NmMsg& m) { return std::string(m.getSubCommandStr()) + " failed"; }

} // namespace

void Qornteskd::markExploreState(NmMsg& nm_command, int state)
{
    if (stateWritten(nm_command))
        return;
    payload::PayloadWriter w(payload::PayloadWriter::Style::BLANK_BEFORE);
    w.putNumber(payload::Key::EXPSTATE, static_cast<int32_t>(state));
    // The service-processor payloads end each number item with its bytes and
    // start the next with a blank: " EXPSTATE " and four bytes.
    nm_command.addPayload(w.bytes());
    noteStateWritten(nm_command);
}

void Qornteskd::exploreAnswerUnread(NmMsg& nm_command, bool done)
{
    // What the answer held is missing from the explore: when it was the
    // last one, the explore cannot be COMPLETE.
    if (!done || stateWritten(nm_command))
        return;
    TESKD_TRACE_AS(pold_appl_name, "EXPLORE: last answer unreadable.");
    TESKD_TRACE_AS(pold_appl_name, "Explore State = PARTIAL.");
    markExploreState(nm_command, PARTIAL);
}

bool Qornteskd::updateCommandWithResponse(PoldMsg& pold_response, NmMsg& nm_command, int& rc,
                                          bool& use_saved_nm_for_rm)
{
    (void)rc;
    TESKD_TRACE_AS(pold_appl_name, "%s", DOWN_LINE.c_str());
    bool done;
    if (nm_command.getCommand() == DEV_ASYNC)
        done = updateDeviceEvent(pold_response, nm_command);
    else
        done = updateRequestReply(pold_response, nm_command, use_saved_nm_for_rm);
    // An explore that ends without a state would stay EXPLORING in the
    // topology daemon for good: a finished explore always carries one.
    if (done && nm_command.getCommand() != DEV_ASYNC && nm_command.getSubCommand() == EXPLORE &&
        !stateWritten(nm_command)) {
        TESKD_TRACE_AS(pold_appl_name, "Explore State = COMPLETE.");
        markExploreState(nm_command, COMPLETE);
    }
    TESKD_TRACE_AS(pold_appl_name, "%s", UP_LINE.c_str());
    return done;
}

bool Qornteskd::updateRequestReply(PoldMsg& pold_response, NmMsg& nm_command,
                                   bool& use_saved_nm_for_rm)
{
    const unsigned vport = pold_response.getVport();
    const eNmMsgSubCommand scmd = nm_command.getSubCommand();
    const bool stats = isStatsRequest(scmd);
    TESKD_TRACE_AS(pold_appl_name, "Process synchronous message from vport %#010x!", vport);
    const bool done = nm_command.gotSubReply();
    TESKD_TRACE_AS(pold_appl_name, done ? "Done = true." : "Done = false.");

    // A failure of a statistics or diagnostics request: its error reply.
    auto statsFailed = [&]() {
        nm_command.msgNmReplyRc(BAD_RESP_OR_TIMEOUT, failedText(nm_command));
        use_saved_nm_for_rm = true;
    };

    const std::string& payload = pold_response.getPayload();
    if (pold_response.isPoldFailed()) {
        TESKD_TRACE_AS(pold_appl_name, "Msg from pold failed for vport %#010x!", vport);
        nm_trace.dumpBytes(pold_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           QORNTESKD_REVISION, "POLD_FAIL", payload.data(),
                           static_cast<int>(payload.size()));
        if (payload.size() == 4) {
            const unsigned short prc = pold_response.getPoldReturnCode();
            TESKD_TRACE_AS(pold_appl_name, "POLD return code = %#06x or %d.", prc, prc);
        }
        if (stats)
            statsFailed();
        else
            markExploreState(nm_command, PARTIAL);
        return done;
    }

    unsigned short pold_rc = 0;
    if (payload.size() == 4) {
        pold_rc = pold_response.getPoldReturnCode();
        TESKD_TRACE_AS(pold_appl_name, "POLD return code = %#06x or %d.", pold_rc, pold_rc);
    }
    if (pold_rc > VOSK_RC_LAST_GOOD) {
        TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x.",
                       static_cast<unsigned>(pold_response.getMajor()),
                       static_cast<unsigned>(pold_response.getMinor()));
        if (pold_rc == VOSK_RC_TIMED_OUT) {
            // The answer of the request that timed out, counted once like
            // any other: counting it twice ended an explore before its last
            // answer, which then came as a device event of its own.
            TESKD_TRACE_AS(pold_appl_name, "Command to POLD timed out.");
        } else {
            TESKD_TRACE_AS(pold_appl_name, "POLD error on vport %#010x.", vport);
        }
        if (stats)
            statsFailed();
        else
            markExploreState(nm_command, PARTIAL);
        return done;
    }

    const unsigned short op = pold_response.getTeskOperation(nm_trace, pold_appl_name);
    if (op == 0) {
        if (stats)
            statsFailed();
        else if (scmd == EXPLORE)
            exploreAnswerUnread(nm_command, done);
        return done;
    }
    const short status = pold_response.getTeskStatus(nm_trace, pold_appl_name);
    if (status != 0) {
        if (scmd == EXPLORE) {
            TESKD_TRACE_AS(pold_appl_name,
                           "EXPLORE: tesk_operation = %#06x, tesk_returned_status %#x.", op,
                           static_cast<unsigned>(static_cast<unsigned short>(status)));
            TESKD_TRACE_AS(pold_appl_name, "TESK error on vport %#010x.", vport);
            if (done)
                markExploreState(nm_command, PARTIAL);
        } else {
            TESKD_TRACE_AS(pold_appl_name, "Unexpected sub-command = %#06x.",
                           static_cast<unsigned>(scmd));
            if (stats)
                statsFailed();
        }
        return done;
    }

    bool result = done;
    switch (scmd) {
    case EXPLORE:
        updateExploreReply(pold_response, nm_command, result);
        break;
    case GET_VPD:
        updateGetVpdReply(pold_response, nm_command, done);
        break;
    case REGISTER_FOR_EVENTS:
        TESKD_TRACE_AS(pold_appl_name,
                       "Process Register-for-events reply = %#06x, tesk_returned_status %#x.", op,
                       static_cast<unsigned>(status));
        if (pold_response.isCecRegisterAsyncOperation(nm_trace, pold_appl_name))
            TESKD_TRACE_AS(pold_appl_name, "Subscribed events: server changes.");
        else
            TESKD_TRACE_AS(pold_appl_name, "Unknown REGISTER FOR EVENTS message received.");
        break;
    case IO_DIAGNOSE:
        TESKD_TRACE_AS(pold_appl_name, "Process Diagnose reply = %#06x, tesk_returned_status %#x.",
                       op, static_cast<unsigned>(status));
        TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x.",
                       static_cast<unsigned>(pold_response.getMajor()),
                       static_cast<unsigned>(pold_response.getMinor()));
        break;
    case RESET_STATISTICS:
    case READ_STATISTICS:
    case SET_DIAGNOSTICS_MODE:
    case GET_DIAGNOSTICS_MODE:
        TESKD_TRACE_AS(pold_appl_name, "Process %s reply = %#06x, tesk_returned_status %#x.",
                       nm_command.getSubCommandStr(), op, static_cast<unsigned>(status));
        updateStatsReply(pold_response, nm_command, use_saved_nm_for_rm);
        break;
    default:
        TESKD_TRACE_AS(pold_appl_name, "Unexpected sub-command = %#06x.",
                       static_cast<unsigned>(scmd));
        break;
    }
    return result;
}

void Qornteskd::updateGetVpdReply(PoldMsg& pold_response, NmMsg& nm_command, bool done)
{
    TESKD_TRACE_AS(pold_appl_name, "Process GET_VPD reply = %#06x, tesk_returned_status %#x.",
                   pold_response.getTeskOperation(nm_trace, pold_appl_name), 0u);
    TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x.",
                   static_cast<unsigned>(pold_response.getMajor()),
                   static_cast<unsigned>(pold_response.getMinor()));
    if (pold_response.getMajor() != VOSK_TESK_MAJOR) {
        TESKD_TRACE_AS(pold_appl_name, "Unknown GET_VPD message packet received.");
        return;
    }
    if (pold_response.getMinor() == TESK_PASSTHROUGH_RESPONSE) {
        if (pold_response.isCecVpdOperation(nm_trace, pold_appl_name)) {
            TESKD_TRACE_AS(pold_appl_name, "Get HCA VPD command response received.");
            nm_command.addPayload(getVPDstring(pold_response, nm_command));
        } else {
            TESKD_TRACE_AS(pold_appl_name, "Unknown GET_VPD message received.");
            if (done)
                markExploreState(nm_command, PARTIAL);
        }
    } else if (pold_response.getMinor() == TESK_PASSTHROUGH_FAILURE) {
        TESKD_TRACE_AS(pold_appl_name, "Bad GET_VPD response received.");
        if (done)
            markExploreState(nm_command, PARTIAL);
    }
}

void Qornteskd::updateStatsReply(PoldMsg& pold_response, NmMsg& nm_command,
                                 bool& use_saved_nm_for_rm)
{
    const std::string name = nm_command.getSubCommandStr();
    const char* n = name.c_str();
    use_saved_nm_for_rm = true;
    TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x.",
                   static_cast<unsigned>(pold_response.getMajor()),
                   static_cast<unsigned>(pold_response.getMinor()));
    if (pold_response.getMajor() != VOSK_TESK_MAJOR) {
        TESKD_TRACE_AS(pold_appl_name, "Unknown %s message packet received.", n);
        nm_command.msgNmReplyRc(UNEXPECTED_MSG_PACKET, failedText(nm_command));
        return;
    }
    if (pold_response.getMinor() == TESK_PASSTHROUGH_FAILURE) {
        TESKD_TRACE_AS(pold_appl_name, "Bad %s response received.", n);
        nm_command.msgNmReplyRc(BAD_RESP_OR_TIMEOUT, failedText(nm_command));
        return;
    }
    if (pold_response.getMinor() != TESK_PASSTHROUGH_RESPONSE) {
        TESKD_TRACE_AS(pold_appl_name, "Unexpected minor code %#04x for %s.",
                       static_cast<unsigned>(pold_response.getMinor()), n);
        nm_command.msgNmReplyRc(BAD_RESP_OR_TIMEOUT, failedText(nm_command));
        return;
    }

    bool matches = false;
    switch (nm_command.getSubCommand()) {
    case RESET_STATISTICS:
        matches = pold_response.isResetStatisticsOperation(nm_trace, pold_appl_name);
        break;
    case READ_STATISTICS:
        matches = pold_response.isReadStatisticsOperation(nm_trace, pold_appl_name);
        break;
    case SET_DIAGNOSTICS_MODE:
        matches = pold_response.isSetDiagnosticsModeOperation(nm_trace, pold_appl_name);
        break;
    default:
        matches = pold_response.isGetDiagnosticsModeOperation(nm_trace, pold_appl_name);
        break;
    }
    if (!matches) {
        TESKD_TRACE_AS(pold_appl_name, "Unknown %s message received.", n);
        nm_command.msgNmReplyRc(UNEXPECTED_COMMAND, failedText(nm_command));
        return;
    }

    TESKD_TRACE_AS(pold_appl_name, "Get %s command response received.", n);
    const int devid = nm_command.getDestination();
    switch (nm_command.getSubCommand()) {
    case RESET_STATISTICS:
        nm_command.setResetStats();
        // A server that left the map meanwhile has nothing to record it in.
        if (!pold_devs.setResetTime(devid, ufra::timeOfDay().tv_sec))
            TESKD_TRACE_AS(pold_appl_name, "Device ID %d not in the map: reset time not kept.",
                           devid);
        break;
    case READ_STATISTICS: {
        PoldDevice dev(devid);
        time_t reset_time = 0;
        if (pold_devs.copyDevice(devid, dev))
            reset_time = dev.getResetTime();
        nm_command.setStats(devid, pold_response.getReadStatistics(), reset_time);
        break;
    }
    case SET_DIAGNOSTICS_MODE:
        nm_command.setDiagMode(0);
        break;
    default:
        nm_command.setDiagMode(pold_response.getDiagnosticsMode());
        break;
    }
}
