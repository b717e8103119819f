// Payload writer of the server's HCA list: one [NODE] group per physical
// HCA and the box location code; in an explore also a [FRU] group per HCA,
// its VPD request and its handle in the device's map. The records are walked
// with the shared bounded walk: on an early stop what was complete is kept,
// nothing is requested for the rest, and an explore is marked PARTIAL.

#include "Qornteskd.h"

#include "NmTrace.h"
#include "WriterText.h"
#include "TaggedPayloadWriter.h"

#include <string>

namespace {

using payload::Group;
using payload::Key;
using payload::PayloadWriter;

// The two top bits of the status word. They are tested in order, so the functional bit counts only
// when the present bit is set.
const unsigned int HCA_PRESENT = 0x80000000u;
const unsigned int HCA_FUNCTIONAL = 0x40000000u;
// The location code starts right after the two-byte CCIN at offset 12 of the record.
const unsigned int HCA_LOC_CODE_AT = 14;

// For example, 0xC0000000 gives FUNCTIONAL, 0x80000000 gives GUARDED, and 0x40000000 gives
// NOT_PRESENT because the present bit is missing.
eNodeState nodeStateOf(unsigned int status)
{
    if (!(status & HCA_PRESENT))
        return NOT_PRESENT;
    return (status & HCA_FUNCTIONAL) ? FUNCTIONAL : GUARDED;
}

} // namespace

// Returns the text for the caller to append and queues the follow-up requests on the way. Explores
// get the extra groups and a state, device events get their count of expected answers raised, and
// other commands get only the node groups and box code.
std::string Qornteskd::getTeskHcaInfo(PoldMsg& pold_response, NmMsg& nm_command, bool& done)
{
    const bool explore = nm_command.getSubCommand() == EXPLORE;
    const bool event = isDeviceEvent(nm_command);
    const int devid = nm_command.getDestination();
    const unsigned vport = pold_response.getVport();
    WriterText out;
    PayloadWriter& w = out.w;
    std::string& text = out.text;
    auto take = [&](bool blank_after) { out.take(blank_after); };
    // Puts one field and takes it over into the text at once, with no blank after it. Group
    // openings and closings are taken with a blank instead.
    auto item = [&](auto&& put) {
        put();
        take(false);
    };
    // Does nothing outside an explore or once a state is written. The calls below can therefore
    // follow one another: after PARTIAL or IGNORE, the final COMPLETE has no effect.
    auto markState = [&](int s, const char* line) {
        if (!explore || stateWritten(nm_command))
            return;
        item([&] { w.putNumber(Key::EXPSTATE, static_cast<int32_t>(s)); });
        noteStateWritten(nm_command);
        TESKD_TRACE_AS(pold_appl_name, "%s", line);
    };

    const short n = pold_response.getNumCecHCAs(nm_trace, pold_appl_name);
    // An unreadable count ends the work before any request is queued, and done keeps the value the
    // caller gave it.
    if (n < 0) {
        markState(PARTIAL, "Explore State = PARTIAL.");
        return text;
    }
    TESKD_TRACE_AS(pold_appl_name, "Number of HCAs = %d.", static_cast<int>(n));
    // A server without HCAs gets no node groups, no box code and no further requests, so done is
    // left alone here as well.
    if (n == 0) {
        markState(IGNORE, "Explore State = IGNORE.");
        TESKD_TRACE_AS(pold_appl_name, "No HCAs found!");
    } else {
        // This is the count the answer announces, not the number of groups that follow. If 4 are
        // announced and the walk stops after 2, NUMNODES is still 4.
        if (explore)
            item([&] { w.putNumber(Key::NUMNODES, static_cast<int32_t>(n)); });
        const PoldRecordWalk walk = pold_response.walkCecHcaInfo(nm_trace, pold_appl_name);
        std::string last_loc;
        // Each r is the start of a record in the payload: handle at +4, status at +8, CCIN at +12,
        // location code at +14.
        for (uint32_t r : walk.records) {
            const unsigned int handle = pold_response.getHcaHandle(r + 4);
            const unsigned int status = pold_response.getHcaStatus(r + 8);
            const unsigned short ccin = pold_response.getHcaCCIN(r + 12);
            const std::string loc =
                pold_response.getHcaLocCode(r + HCA_LOC_CODE_AT, nm_trace, pold_appl_name);
            TESKD_TRACE_AS(pold_appl_name, "HCA handle = %#010x, status = %#010x, location code = %s.",
                           handle, status, loc.c_str());
            // One VPD request goes out per HCA, and its answer comes back through
            // updateExploreReply. Since data is now outstanding, done must be false or the message
            // would leave without it.
            if (explore)
                (void)processGetVpd(nm_command, static_cast<unsigned>(devid), vport, handle);
            done = false;
            w.openGroup(Group::NODE);
            take(true);
            item([&] { w.putNumber(Key::STATE, static_cast<int32_t>(nodeStateOf(status))); });
            item([&] { w.putNumber(Key::TYPE, static_cast<int32_t>(PHCA)); });
            item([&] { w.putText(Key::LOCCODE, loc); });
            w.closeGroup();
            take(true);
            if (explore) {
                w.openGroup(Group::FRU);
                item([&] { w.putNumber(Key::FRUCCIN, static_cast<int32_t>(ccin)); });
                item([&] { w.putText(Key::FRULOCCODE, loc); });
                w.closeGroup();
                take(true);
                // The map is filled by location code, so an HCA with an empty code is listed in
                // the payload but not entered in the map.
                if (!loc.empty())
                    pold_devs.addTeskHca(devid, loc, static_cast<int>(handle));
            }
            last_loc = loc;
        }
        // Must come before the COMPLETE at the end, because the first state written stays.
        if (!walk.complete)
            markState(PARTIAL, "Explore State = PARTIAL.");
        (void)processGetZaltHcaInfo(nm_command, static_cast<unsigned>(devid), vport,
                                    static_cast<unsigned short>(0));
        // An event has to count the answer to the request just queued.
        if (event)
            nm_command.expectSubReply(1);
        done = false;
        // The box code is the part before the first "-P" of the last record read: "U1.2.3-P1-C4"
        // gives "U1.2.3". Without a "-P", or when no record was read, BOXLOCCODE is written empty.
        const size_t p = last_loc.find("-P");
        const std::string box = p == std::string::npos ? std::string() : last_loc.substr(0, p);
        item([&] { w.putText(Key::BOXLOCCODE, box); });
    }
    // For a server recorded as functional no COMPLETE is written here; it is left to a later
    // answer, such as the last VPD. If no exchange record is found the server counts as not
    // functional, and COMPLETE is written now.
    ExchangeRecord rec;
    const bool functional =
        exchanges.find(nm_command.getSequence(), nm_command.getDestination(), rec) &&
        rec.power_state == BOX_POWER_FUNCTIONAL;
    if (!functional)
        markState(COMPLETE, "Explore State = COMPLETE.");
    return text;
}

namespace {

// Keeps codes 1 to 5 and turns every other byte, such as 0 or 6, into UNDETERMINED_CONNECTION, so
// no value outside that range is cast to the enum.
eConnectionState connStateOf(unsigned char b)
{
    return (b >= 1 && b <= 5) ? static_cast<eConnectionState>(b) : UNDETERMINED_CONNECTION;
}

// Used both ways: sent as the handle when asking for a further page, and recognised in an answer's
// correlator as the mark of such a page.
const unsigned int ALL_HCAS_HANDLE = 0xFFFFFFFFu;

} // namespace

// Handles one page of the list. Each HCA that is kept gets a NODE group and a topology request,
// and a nonzero token leads to a request for the next page, whose answer comes through here again.
std::string Qornteskd::getZaltHcaInfo(PoldMsg& pold_response, NmMsg& nm_command, bool& done)
{
    const bool explore = nm_command.getSubCommand() == EXPLORE;
    const bool event = isDeviceEvent(nm_command);
    const int devid = nm_command.getDestination();
    const unsigned vport = pold_response.getVport();
    const short total = pold_response.getNumZaltHCAs(nm_trace, pold_appl_name);
    // An unreadable count returns an empty text, queues nothing and leaves done unchanged.
    if (total < 0)
        return std::string();
    const unsigned short token = pold_response.getZaltNextOffsetToken();
    TESKD_TRACE_AS(pold_appl_name, "Number of HCAs = %d.", static_cast<int>(total));
    TESKD_TRACE_AS(pold_appl_name, "Next offset token = %#06x.", static_cast<unsigned>(token));

    // The event's own notice decides which HCA carries the event ids.
    const unsigned int event_drc = eventDrcIndex(nm_command);

    // A further page answers the request for all HCAs from a token.
    const bool continuation =
        static_cast<unsigned int>(pold_response.getCorrelatorDRCindex()) == ALL_HCAS_HANDLE;

    WriterText out;
    PayloadWriter& w = out.w;
    std::string& text = out.text;
    auto take = [&](bool blank_after) { out.take(blank_after); };

    const PoldRecordWalk walk = pold_response.walkZaltHcaInfo(nm_trace, pold_appl_name);
    for (size_t i = 0; i < walk.records.size(); ++i) {
        const uint32_t r = walk.records[i];
        const unsigned char c1 = pold_response.getZaltHcaConnState(r + 1);
        const unsigned char c2 = pold_response.getZaltHcaConnState(r + 2);
        // One port on a loop string is enough to drop the HCA. The test stands before the map
        // entry, the topology request and the group, so none of them is made for it.
        if (c1 == CONNECTED_TO_LOOP_STRING || c2 == CONNECTED_TO_LOOP_STRING) {
            TESKD_TRACE_AS(pold_appl_name, "\tHCA is attached to Brontax RIO!! Ignoring HCA.\n");
            continue;
        }
        const unsigned char iface = pold_response.getZaltHcaInterface(r);
        TESKD_TRACE_AS(pold_appl_name, "Console allocation = %u.",
                       static_cast<unsigned>(pold_response.getZaltHcaKelmAllocation(r + 3)));
        const unsigned char hca_state = pold_response.getZaltHcaState(r + 4);
        // An id of 0 means there is no event for that port. Both stay 0 outside a device event.
        unsigned int ids[2] = {0, 0};
        if (event) {
            const unsigned char conn[2] = {c1, c2};
            for (int p = 0; p < 2; ++p) {
                // The HCA state is shared by both ports, while the connection state is each port's
                // own. A negative result is only traced, and the other port is still handled.
                const int found = getEventID(hca_state, conn[p], ids[p]);
                if (found < 0)
                    TESKD_TRACE_AS(pold_appl_name,
                                   "Error Logging exception caught = %d. Unable to determine "
                                   "Event ID!",
                                   found);
                if (ids[p] != 0)
                    recordChangeEvent(pold_response, "HCA Info", ids[p]);
            }
        }
        const unsigned int drc = pold_response.getZaltHcaDrcIndex(r + 8);
        // The first word of the code, but never past its L bytes: the next
        // record follows without a separator.
        std::string loc = pold_response.getZaltHcaLocCode(r + 16, nm_trace, pold_appl_name);
        const unsigned short loc_len = pold_response.getZaltHcaLocCodeSize(r + 12);
        // Cuts the code to its stated length: if 20 characters were read and the length is 17, the
        // last 3 belong to what follows and are dropped.
        if (loc.size() > loc_len)
            loc.resize(loc_len);
        if (explore && !loc.empty())
            pold_devs.addZaltHca(devid, loc, static_cast<int>(drc));
        (void)processGetHcaTopology(nm_command, static_cast<unsigned>(devid), vport, drc, 0);
        // Each topology request adds one expected answer to an event, so three kept HCAs add
        // three.
        if (event)
            nm_command.expectSubReply(1);
        done = false;

        w.openGroup(Group::NODE);
        take(true);
        // The total goes with the list's first record only: a further
        // page's first record is not the list's.
        if (i == 0 && !continuation)
            w.putNumber(Key::NUMLHCAS, static_cast<int32_t>(total));
        w.putNumber(Key::TYPE, static_cast<int32_t>(PHCA));
        // Interface value 2 is reported as FIBER and any other value as CABLE.
        if (explore)
            w.putNumber(Key::IFTYPE, static_cast<int32_t>(iface == 2 ? FIBER : CABLE));
        w.putNumber(Key::P1CONNSTATE, static_cast<int32_t>(connStateOf(c1)));
        w.putNumber(Key::P2CONNSTATE, static_cast<int32_t>(connStateOf(c2)));
        // Change events are recorded above for every HCA that has an id, but the ids enter the
        // payload only for the HCA named by the event's notice.
        if (event && drc == event_drc) {
            w.putNumber(Key::P1EVENTID, static_cast<uint32_t>(ids[0]));
            w.putNumber(Key::P2EVENTID, static_cast<uint32_t>(ids[1]));
        }
        w.putText(Key::LOCCODE, loc);
        w.closeGroup();
        take(true);
    }
    // A page that was cut short marks the explore PARTIAL, unless a state is already there, and
    // also stops the paging below even if a token was given.
    if (!walk.complete && explore && !stateWritten(nm_command)) {
        w.putNumber(Key::EXPSTATE, static_cast<int32_t>(PARTIAL));
        take(false);
        noteStateWritten(nm_command);
        TESKD_TRACE_AS(pold_appl_name, "Explore State = PARTIAL.");
    }
    // Further records: the same request from the token on, into this message.
    if (token != 0 && walk.complete) {
        (void)processGetZaltHcaInfo(nm_command, static_cast<unsigned>(devid), vport,
                                    ALL_HCAS_HANDLE, token);
        if (event)
            nm_command.expectSubReply(1);
        // The next page is still to come, so the message has to wait. This holds even when every
        // record on this page was skipped and no topology request cleared done.
        done = false;
    }
    return text;
}
