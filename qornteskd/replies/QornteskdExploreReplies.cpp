// The explore branch of the reply handling: what a status-0 answer to an
// EXPLORE adds to its hub message. The exploration state follows the
// first-state-stays rule: once one is written, the name, frame-and-cage,
// state, HCA-list and VPD answers only count down; hypervisor, topology and
// partition-name answers still append.

#include "Qornteskd.h"

#include "NmTrace.h"
#include "PoldMsgField.h"
#include "PoldMsgPassThru.h"
#include "TaggedPayloadWriter.h"

#include <string>

namespace {

// Texts of up to 1000 bytes never raise the dump limit, even when the current limit is lower.
const int DUMP_LIMIT_FLOOR = 1000;

// A VPD answer whose length runs past its payload is cut short: nothing of
// it is kept, and the explore is marked PARTIAL.
bool vpdRunsPastEnd(const PoldMsg& m)
{
    // Two cases give false: a complete VPD, and a payload too short to reach the data offset. The
    // size test comes first because the length word is read from the payload itself. With a stated
    // length of 200 and 150 bytes after the data offset, the result is true.
    const std::string& p = m.getPayload();
    return p.size() >= MARV_HCA_VPD_DATA_OFFSET &&
           !poldfield::holds(p, MARV_HCA_VPD_DATA_OFFSET,
                             poldfield::be32(p, MARV_HCA_VPD_OFFSET));
}

} // namespace

// The trace's dump limit is raised to fit a long text before it is dumped. A 1500-byte text under
// a limit of 1200 sets the limit to 1500. The limit is not put back here, so later dumps use the
// raised value too.
void Qornteskd::dumpPayloadText(const char* label, const std::string& text)
{
    if (static_cast<int>(text.size()) > DUMP_LIMIT_FLOOR &&
        static_cast<int>(text.size()) > nm_trace.getMaxDumpBytes())
        nm_trace.setMaxDumpBytes(static_cast<int>(text.size()));
    nm_trace.dumpBytes(pold_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                       QORNTESKD_REVISION, label, text.data(), static_cast<int>(text.size()));
}

// Appends the frame, and the cage when there is one, as a single addition to the payload. The
// caller has already checked that no exploration state is written.
void Qornteskd::updateExploreFrameCage(PoldMsg& pold_response, NmMsg& nm_command)
{
    const short frame = pold_response.getCecFrame(nm_trace, pold_appl_name);
    // A frame of zero or less adds nothing, and the cage is then not read either: a cage never
    // appears without its frame.
    if (frame <= 0)
        return;
    payload::PayloadWriter w(payload::PayloadWriter::Style::BLANK_BEFORE);
    TESKD_TRACE_AS(pold_appl_name, "EXPLORE: CEC Frame = %#06x.",
                   static_cast<unsigned>(static_cast<unsigned short>(frame)));
    w.putNumber(payload::Key::FRAME, static_cast<int32_t>(frame));
    const short cage = pold_response.getCecCage(nm_trace, pold_appl_name);
    // Unlike the frame, a cage of 0 counts as a value. A negative cage leaves the frame to stand
    // alone.
    if (cage >= 0) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: CEC Cage = %#06x.", static_cast<unsigned>(cage));
        w.putNumber(payload::Key::CAGE, static_cast<int32_t>(cage));
    }
    nm_command.addPayload(w.bytes());
}

// Sorts the answer by major code, then minor code, then operation, and appends what the matching
// writer returns. On entry done tells whether this answer completes the message; a writer that
// queues further requests sets it back to false, which keeps the hub message waiting.
void Qornteskd::updateExploreReply(PoldMsg& pold_response, NmMsg& nm_command, bool& done)
{
    TESKD_TRACE_AS(pold_appl_name, "EXPLORE: tesk_operation = %#06x, tesk_returned_status %#x.",
                   pold_response.getTeskOperation(nm_trace, pold_appl_name), 0u);
    TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x.",
                   static_cast<unsigned>(pold_response.getMajor()),
                   static_cast<unsigned>(pold_response.getMinor()));
    if (pold_response.getMajor() != VOSK_TESK_MAJOR) {
        exploreAnswerUnread(nm_command, done);
        return;
    }
    if (pold_response.getMinor() == TESK_PASSTHROUGH_FAILURE) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Bad TESK sync response received.");
        // A failed passthrough marks the explore only if nothing else is awaited. Marking it
        // earlier would make the name, state and VPD answers still to come count down without
        // adding their data.
        if (done)
            markExploreState(nm_command, PARTIAL);
        return;
    }
    if (pold_response.getMinor() != TESK_PASSTHROUGH_RESPONSE) {
        exploreAnswerUnread(nm_command, done);
        return;
    }

    auto dump = [&](const char* label, const std::string& text) { dumpPayloadText(label, text); };
    // Taken once, before any writer runs, so it tells whether an earlier answer wrote a state, not
    // whether this one does.
    const bool has_state = stateWritten(nm_command);

    if (pold_response.isCecRegisterAsyncOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Registered for:");
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE:   CEC state changes,");
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE:   CEC name changes.");
    } else if (pold_response.isAckAsyncOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Asyncs Acked.");
    } else if (pold_response.isCecNameOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Retrieving CEC Name.");
        if (!has_state)
            nm_command.addPayload(getCecName(pold_response, nm_command));
    } else if (pold_response.isCecFrameCageOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Retrieving CEC Frame & Cage.");
        if (!has_state)
            updateExploreFrameCage(pold_response, nm_command);
    } else if (pold_response.isCecStateOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Retrieving CEC State.");
        if (!has_state)
            nm_command.addPayload(getCecState(pold_response, nm_command, done, 0));
    } else if (pold_response.isCecHcaInfoOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Retrieving (TESK's) HCA Info.");
        if (!has_state) {
            // The writer may queue VPD requests, clear done and write a state of its own, so it
            // must not run at all once a state is present.
            const std::string text = getTeskHcaInfo(pold_response, nm_command, done);
            dump("Get (TESK) HCA Info:", text);
            nm_command.addPayload(text);
        }
    } else if (pold_response.isCecVpdOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Retrieving HCA VPD.");
        // Tested before getVPDstring so that no part of a cut VPD reaches the payload. PARTIAL is
        // written here even while other answers are outstanding, because this data is already
        // lost.
        if (!has_state && vpdRunsPastEnd(pold_response)) {
            TESKD_TRACE_AS(pold_appl_name, "EXPLORE: the VPD runs past the payload end.");
            TESKD_TRACE_AS(pold_appl_name, "Explore State = PARTIAL.");
            markExploreState(nm_command, PARTIAL);
        } else if (!has_state) {
            std::string text = getVPDstring(pold_response, nm_command);
            // The state is asked for again, as the message has been through getVPDstring since
            // has_state was taken. Only the answer that finishes the message adds COMPLETE: with
            // three VPD answers awaited, the first two add their data alone and the third adds
            // data and state.
            if (done && !stateWritten(nm_command)) {
                payload::PayloadWriter w(payload::PayloadWriter::Style::BLANK_BEFORE);
                w.putNumber(payload::Key::EXPSTATE, static_cast<int32_t>(COMPLETE));
                text += w.bytes();
                // Noting the state goes together with writing it; otherwise a later answer could
                // add a second one.
                noteStateWritten(nm_command);
            }
            dump("Get HCA VPD:", text);
            nm_command.addPayload(text);
        }
    } else if (pold_response.isZaltHcaInfoOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Retrieving (ZALT's) HCA Info.");
        // There is no has_state test here: the text is appended even after a state, and the writer
        // itself checks before adding PARTIAL.
        const std::string text = getZaltHcaInfo(pold_response, nm_command, done);
        dump("Get (ZALT) HCA Info:", text);
        nm_command.addPayload(text);
    } else if (pold_response.isZaltHcaTopologyOperation(nm_trace, pold_appl_name)) {
        // Topology and name answers still append once a state is written.
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Retrieving HCA Topology.");
        const std::string text = getHcaTopology(pold_response, nm_command, done);
        dump("Get HCA Topology:", text);
        nm_command.addPayload(text);
    } else if (pold_response.isZaltLparNameOperation(nm_trace, pold_appl_name)) {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Retrieving LPAR Name.");
        nm_command.addPayload(getLparName(pold_response, nm_command));
    } else {
        TESKD_TRACE_AS(pold_appl_name, "EXPLORE: Unknown EXPLORE message received.");
        // An unknown operation adds no data. It marks the explore PARTIAL only when it is the last
        // answer awaited, so that earlier ones can still deliver theirs.
        if (done)
            markExploreState(nm_command, PARTIAL);
    }
    // Shows the whole payload gathered so far, not only this answer's share. The early returns
    // above skip it.
    dump("Outgoing Payload:", nm_command.getPayload());
}
