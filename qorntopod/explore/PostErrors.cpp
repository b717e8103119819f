// POST-error events: after the rebuild of a switch whose explore was
// complete, every FRU whose power-on self test has turned to failed since
// the previous explore is recorded once as a serviceable event, and the
// current results become the previous ones.
#include "TaggedPayloadWriter.h"
#include "TopoDebug.h"
#include "TopoModel.h"

#include <string>

namespace {

// The event table names this event by its text form 0xCB10FF10.
const uint32_t POST_ERROR_EVENT_ID = 0xCB10FF10u;

// "EVENTID " and 4 bytes, "EVENTTYPE " and 4 bytes, "LOCCODE " and the
// location code, each followed by one blank.
std::string postErrorPayload(const std::string& loc_code)
{
    payload::PayloadWriter w(payload::PayloadWriter::Style::BLANK_AFTER);
    w.putNumber(payload::Key::EVENTID, POST_ERROR_EVENT_ID);
    w.putNumber(payload::Key::EVENTTYPE, static_cast<uint32_t>(SYSTEM));
    w.putText(payload::Key::LOCCODE, loc_code);
    return w.bytes();
}

} // namespace

int TopoModel::checkDbForPostErrors(int dev_id, std::string /*dev_explore_payload*/)
{
    auto entry = dev_list.find(dev_id);
    if (entry == dev_list.end())
        return 0;
    const std::string loc = entry->second.getLocationCode();
    TOPO_TRACE("found dev-id=%d box-loc-code=%s.", dev_id, loc.c_str());
    if (loc.empty())
        return 0;
    auto box = topo_devices.find(loc);
    if (box == topo_devices.end() || box->second.box_type != "SW" ||
        box->second.exp_state != COMPLETE)
        return 0;
    for (auto& f : box->second.box_frus) {
        FruInfo& fru = f.second;
        if (fru.post_status == ENV_POST_STATUS_FAILED &&
            fru.last_post_status != ENV_POST_STATUS_FAILED) {
            TOPO_TRACE("We need to log a POST error.");
            logAsyncEvent(dev_id, postErrorPayload(fru.loc_code));
        }
        fru.last_post_status = fru.post_status;
    }
    return 0;
}
