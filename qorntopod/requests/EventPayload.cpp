// The device-event payloads the daemon raises itself, for the serviceable
// event log (logAsyncEvent): an operator-reported fault and a switch gone
// down.

#include "Qorntopod.h"

#include "TaggedPayloadWriter.h"

#include <cstdint>
#include <string>

std::string Qorntopod::eventPayload(uint32_t event_id, const std::string& loc_code,
                                    int32_t event_type)
{
    // Through the one writer, so that a location code can never add or
    // hide a key; its blank after the last item is not part of this form.
    payload::PayloadWriter w(payload::PayloadWriter::Style::BLANK_AFTER);
    w.putNumber(payload::Key::EVENTID, event_id);
    w.putText(payload::Key::LOCCODE, loc_code);
    w.putNumber(payload::Key::EVENTTYPE, event_type);
    std::string p = w.bytes();
    p.pop_back();
    return p;
}

std::string Qorntopod::switchDownEvent(const std::string& loc_code)
{
    return eventPayload(SWITCH_DOWN_EVENT_ID, loc_code, static_cast<int32_t>(SYSTEM));
}
