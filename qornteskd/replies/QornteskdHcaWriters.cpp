// Payload writer of the server's HCA list: one [NODE] group per physical
// HCA and the box location code; in an explore also a [FRU] group per HCA,
// its VPD request and its handle in the device's map. The records are walked
// with the shared bounded walk: on an early stop what was complete is kept,
// nothing is requested for the rest, and an explore is marked PARTIAL.

#include "Qornteskd.h"

#include "NmTrace.h"
#include "TaggedPayloadWriter.h"

#include <string>

namespace {

using payload::Group;
using payload::Key;
using payload::PayloadWriter;

const unsigned int HCA_PRESENT = 0x80000000u;
const unsigned int HCA_FUNCTIONAL = 0x40000000u;
const unsigned int HCA_LOC_CODE_AT = 14;

eNodeState nodeStateOf(unsigned int status)
{
    if (!(status & HCA_PRESENT))
        return NOT_PRESENT;
    return (status & HCA_FUNCTIONAL) ? FUNCTIONAL : GUARDED;
}

} // namespace

std::string Qornteskd::getTeskHcaInfo(PoldMsg& pold_response, NmMsg& nm_command, bool& done)
{
    const bool explore = nm_command.getSubCommand() == EXPLORE;
    const bool event = nm_command.getCommand() == DEV_ASYNC || nm_command.getSubCommand() == ASYNC;
    const int devid = nm_command.getDestination();
    const unsigned vport = pold_response.getVport();
    // One writer keeps the groups right; the text takes its bytes as they
    // come, with the blank that follows a tag in this reply's pieces
    // (" [NODE] ", " [/NODE] ", " [/FRU] ").
    PayloadWriter w(PayloadWriter::Style::BLANK_BEFORE);
    std::string text;
    size_t taken = 0;
    auto take = [&](bool blank_after) {
        text += w.bytes().substr(taken);
        taken = w.bytes().size();
        if (blank_after)
            text.push_back(' ');
    };
    auto item = [&](auto&& put) {
        put();
        take(false);
    };
    auto markState = [&](int s, const char* line) {
        if (!explore || stateWritten(nm_command))
            return;
        item([&] { w.putNumber(Key::EXPSTATE, static_cast<int32_t>(s)); });
        noteStateWritten(nm_command);
        TESKD_TRACE_AS(pold_appl_name, "%s", line);
    };

    const short n = pold_response.getNumCecHCAs(nm_trace, pold_appl_name);
    if (n < 0) {
        markState(PARTIAL, "Explore State = PARTIAL.");
        return text;
    }
    TESKD_TRACE_AS(pold_appl_name, "Number of HCAs = %d.", static_cast<int>(n));
    if (n == 0) {
        markState(IGNORE, "Explore State = IGNORE.");
        TESKD_TRACE_AS(pold_appl_name, "No HCAs found!");
    } else {
        if (explore)
            item([&] { w.putNumber(Key::NUMNODES, static_cast<int32_t>(n)); });
        const PoldRecordWalk walk = pold_response.walkCecHcaInfo(nm_trace, pold_appl_name);
        std::string last_loc;
        for (uint32_t r : walk.records) {
            const unsigned int handle = pold_response.getHcaHandle(r + 4);
            const unsigned int status = pold_response.getHcaStatus(r + 8);
            const unsigned short ccin = pold_response.getHcaCCIN(r + 12);
            const std::string loc =
                pold_response.getHcaLocCode(r + HCA_LOC_CODE_AT, nm_trace, pold_appl_name);
            TESKD_TRACE_AS(pold_appl_name, "HCA handle = %#010x, status = %#010x, location code = %s.",
                           handle, status, loc.c_str());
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
                if (!loc.empty())
                    pold_devs.addTeskHca(devid, loc, static_cast<int>(handle));
            }
            last_loc = loc;
        }
        if (!walk.complete)
            markState(PARTIAL, "Explore State = PARTIAL.");
        (void)processGetZaltHcaInfo(nm_command, static_cast<unsigned>(devid), vport,
                                    static_cast<unsigned short>(0));
        if (event)
            nm_command.expectSubReply(1);
        done = false;
        const size_t p = last_loc.find("-P");
        const std::string box = p == std::string::npos ? std::string() : last_loc.substr(0, p);
        item([&] { w.putText(Key::BOXLOCCODE, box); });
    }
    ExchangeRecord rec;
    const bool functional =
        exchanges.find(nm_command.getSequence(), nm_command.getDestination(), rec) &&
        rec.power_state == BOX_POWER_FUNCTIONAL;
    if (!functional)
        markState(COMPLETE, "Explore State = COMPLETE.");
    return text;
}
