// Payload writers of the answers about a whole server: its name, its power
// state and the VPD of one of its HCAs. Each returns the text the caller
// appends to the hub message; every key goes through the tagged-payload
// writer, so an empty text leaves its key out and a name from outside cannot
// end its quotes early.
//
// Whether a state or an event type was written is kept in the message's
// exchange record rather than looked for in the payload: a server name or
// VPD bytes holding "EXPSTATE" must not stop an explore. The power state is
// kept there too, since the topology daemon explores many servers at once.

#include "Qornteskd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "TaggedPayloadWriter.h"

#include <sys/time.h>

#include <cstdio>
#include <string>

namespace {

using payload::Key;
using payload::PayloadWriter;

const char* const EVENT_LOG_VERSION = "1.8.1.48";
const unsigned int SOFTWARE_ERR_LEVEL = 0x40;
const size_t VPD_NUM_LEN = 7;
const size_t VPD_SN_LEN = 12;

PayloadWriter spWriter() { return PayloadWriter(PayloadWriter::Style::BLANK_BEFORE); }

// The state table of a power-state and a run-state byte (both not negative).
eBoxPower boxPowerOf(signed char power, signed char run, const char*& line)
{
    line = nullptr;
    switch (power) {
    case 0:
        line = "CEC STATE = Power off.\n";
        return BOX_POWER_OFF;
    case 2:
        line = "CEC STATE = Power Transition.\n";
        return BOX_POWER_TRANSITION;
    case 1:
        break;
    default:
        return BOX_POWER_UNKNOWN;
    }
    switch (run) {
    case 0:
        line = "CEC STATE = Standby.\n";
        return BOX_POWER_STANDBY;
    case 1:
    case 5:
    case 6:
    case 7:
    case 8:
        line = "CEC STATE = Transition to IPL.\n";
        return BOX_POWER_IPL_TRANSITION;
    case 15:
        line = "CEC STATE = Zalt Functional.\n";
        return BOX_POWER_FUNCTIONAL;
    case 4:
    case 9:
        line = "CEC STATE = Transition to Dump.";
        return BOX_POWER_DUMP;
    case 3:
    case 10:
        line = "CEC STATE = Transition to Termination.";
        return BOX_POWER_TERMINATION;
    default:
        return BOX_POWER_UNKNOWN;
    }
}

// The bytes after the first keyword kw and its length byte: up to n, fewer
// when the VPD ends first; found false when kw is not there.
std::string vpdField(const std::string& vpd, const char* kw, size_t n, bool& found)
{
    const size_t at = vpd.find(kw);
    found = at != std::string::npos;
    if (!found)
        return std::string();
    const size_t from = at + 3;
    if (from >= vpd.size())
        return std::string();
    return vpd.substr(from, n);
}

int deviceOf(const NmMsg& m)
{
    return Qornteskd::isDeviceEvent(m) ? m.getSourceId() : m.getDestination();
}

} // namespace

bool Qornteskd::stateWritten(const NmMsg& nm_command)
{
    ExchangeRecord r;
    return exchanges.find(nm_command.getSequence(), nm_command.getDestination(), r) &&
           r.state_written;
}

bool Qornteskd::eventTypeWritten(const NmMsg& nm_command)
{
    ExchangeRecord r;
    return exchanges.find(nm_command.getSequence(), nm_command.getDestination(), r) &&
           r.event_type_written;
}

void Qornteskd::noteStateWritten(const NmMsg& nm_command)
{
    // A message queued without a record (none is lost: the reply thread
    // closes it with the message) gets one now.
    exchanges.open(nm_command.getSequence(), nm_command.getDestination(),
                   ufra::timeOfDay().tv_sec);
    exchanges.change(nm_command.getSequence(), nm_command.getDestination(),
                     [](ExchangeRecord& r) { r.state_written = true; });
}

void Qornteskd::noteEventTypeWritten(const NmMsg& nm_command)
{
    exchanges.open(nm_command.getSequence(), nm_command.getDestination(),
                   ufra::timeOfDay().tv_sec);
    exchanges.change(nm_command.getSequence(), nm_command.getDestination(),
                     [](ExchangeRecord& r) { r.event_type_written = true; });
}

std::string Qornteskd::getCecName(PoldMsg& pold_response, NmMsg& nm_command)
{
    const std::string name = pold_response.getCecName(nm_trace, pold_appl_name);
    TESKD_TRACE_AS(pold_appl_name, "CEC Name = %s.", name.c_str());
    PayloadWriter w = spWriter();
    if (w.putText(Key::BOXNAME, name) == PayloadWriter::Result::MENDED)
        TESKD_TRACE_AS(pold_appl_name, "CEC Name written as %s.", w.mends().back().written.c_str());
    w.putText(Key::BOXTYPE, "CEC");
    std::string text = w.bytes() + " ";
    if (isDeviceEvent(nm_command) && !eventTypeWritten(nm_command)) {
        PayloadWriter e = spWriter();
        e.putNumber(Key::EVENTTYPE, static_cast<int32_t>(CEC_NAME_CHANGE));
        text += e.bytes();
        noteEventTypeWritten(nm_command);
    }
    return text;
}

std::string Qornteskd::getCecState(PoldMsg& pold_response, NmMsg& nm_command, bool& done,
                                   short tesk_ret_status)
{
    const signed char power = pold_response.getCecPowerState(nm_trace, pold_appl_name);
    const signed char run = pold_response.getCecRunState(nm_trace, pold_appl_name);
    PayloadWriter w = spWriter();
    if (power < 0 || run < 0) {
        if (!stateWritten(nm_command)) {
            w.putNumber(Key::EXPSTATE, static_cast<int32_t>(PARTIAL));
            noteStateWritten(nm_command);
            TESKD_TRACE_AS(pold_appl_name, "Explore State = PARTIAL.");
        }
        return w.bytes();
    }
    TESKD_TRACE_AS(pold_appl_name, "CEC power state = %#04x, run state = %#04x",
                   static_cast<unsigned>(static_cast<unsigned char>(power)),
                   static_cast<unsigned>(static_cast<unsigned char>(run)));
    const char* line = nullptr;
    const eBoxPower box = boxPowerOf(power, run, line);
    if (line)
        TESKD_TRACE_AS(pold_appl_name, "%s", line);
    exchanges.open(nm_command.getSequence(), nm_command.getDestination(),
                   ufra::timeOfDay().tv_sec);
    exchanges.change(nm_command.getSequence(), nm_command.getDestination(),
                     [box](ExchangeRecord& r) { r.power_state = static_cast<unsigned char>(box); });

    const bool event = isDeviceEvent(nm_command);
    if (box == BOX_POWER_FUNCTIONAL && !event && nm_command.getSubCommand() == EXPLORE) {
        (void)processGetCecHcaInfo(nm_command, static_cast<unsigned>(nm_command.getDestination()),
                                   pold_response.getVport());
        done = false;
    }
    w.putNumber(Key::BOXSTATE, static_cast<int32_t>(box));

    if (event) {
        if (!eventTypeWritten(nm_command)) {
            w.putNumber(Key::EVENTTYPE, static_cast<int32_t>(CEC_STATE_CHANGE));
            noteEventTypeWritten(nm_command);
        }
        unsigned int event_id = 0;
        const int found = getEventID(tesk_ret_status, static_cast<unsigned char>(power),
                                     static_cast<unsigned char>(run), event_id);
        if (found == 0)
            recordChangeEvent(pold_response, "CEC State", event_id);
        else
            TESKD_TRACE_AS(pold_appl_name, "Unable to determine Event ID!");
        TESKD_TRACE_AS(pold_appl_name, "Event ID = %#010x.", event_id);
        w.putNumber(Key::EVENTID, static_cast<uint32_t>(event_id));
        return w.bytes();
    }
    if (box != BOX_POWER_FUNCTIONAL && !stateWritten(nm_command)) {
        w.putNumber(Key::EXPSTATE, static_cast<int32_t>(COMPLETE));
        noteStateWritten(nm_command);
        TESKD_TRACE_AS(pold_appl_name, "Explore State = COMPLETE.");
    }
    return w.bytes();
}

void Qornteskd::recordChangeEvent(PoldMsg& pold_response, const char* what,
                                  unsigned int event_id)
{
    char line[160];
    std::snprintf(line, sizeof line,
                  "Qornteskd::updateCommandWithResponse: Processed %s change. Event ID = %#010x",
                  what, event_id);
    recordEventLog(pold_response, line);
}

void Qornteskd::recordEventLog(PoldMsg& pold_response, const std::string& text)
{
    // The record's data is the answer itself, header and payload; the trace
    // client cuts it to its record.
    const std::string data = pold_response.getPacket();
    timeval now = ufra::timeOfDay();
    eventLog.Trace(SOFTWARE_ERR_LEVEL, 1, "", loc_id_t(), 0, pold_appl_name.c_str(), __FILE__,
                   EVENT_LOG_VERSION, __LINE__, hostname.c_str(), 0ULL, now, 0ULL,
                   static_cast<unsigned int>(data.size()), data.data(), "%s", text.c_str());
}

std::string Qornteskd::getVPDstring(PoldMsg pold_response, NmMsg& nm_command)
{
    const std::string vpd = pold_response.getCecVPD(nm_trace, pold_appl_name);
    if (vpd.empty())
        return std::string();
    PayloadWriter w = spWriter();
    w.openGroup(payload::Group::FRU);
    struct Field {
        const char* kw;
        size_t n;
        Key key;
    };
    const Field fields[] = {{"FN", VPD_NUM_LEN, Key::FRUNUM},
                            {"PN", VPD_NUM_LEN, Key::FRUPN},
                            {"SN", VPD_SN_LEN, Key::FRUSN}};
    for (const Field& f : fields) {
        bool found = false;
        std::string value = vpdField(vpd, f.kw, f.n, found);
        if (!found)
            continue;
        // An all-zero serial is no serial: its key is left out.
        if (value.find_first_not_of('\0') == std::string::npos)
            value.clear();
        TESKD_TRACE_AS(pold_appl_name, "VPD %s = %s.", f.kw, value.c_str());
        if (w.putText(f.key, value) == PayloadWriter::Result::MENDED)
            TESKD_TRACE_AS(pold_appl_name, "VPD %s written as %s.", f.kw,
                           w.mends().back().written.c_str());
    }
    PoldDevice dev(0);
    if (pold_devs.copyDevice(deviceOf(nm_command), dev)) {
        const int handle = pold_response.getCorrelatorDRCindex();
        const std::string loc = dev.mapTeskHcaLocCode(handle);
        TESKD_TRACE_AS(pold_appl_name, "HCA handle = %#010x, location code = %s.",
                       static_cast<unsigned>(handle), loc.c_str());
        w.putText(Key::FRULOCCODE, loc);
    }
    w.closeGroup();
    return w.bytes() + " ";
}
