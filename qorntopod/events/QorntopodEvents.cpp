// Device events: the one-pass reader of a DEV_ASYNC payload into the event
// values, the group parse into a scratch box, and the dispatch by event
// type. Nothing here fails towards the caller; every outcome is traced.
#include "Qorntopod.h"

#include "EventTokens.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

const char* const EVENTS_REVISION = "1.94";

// Ties each row of ASYNC_KEYS to a case in AsyncSink. Numbers and texts are stored by separate
// switches, so a key whose form changes between the two must have its case moved as well;
// otherwise it lands in the default branch and its value is dropped without a trace. K_GROUP needs
// no case, since groups are skipped before the sink is called.
enum KeyId {
    K_EVENTTYPE, K_EVENTID, K_TRAPNAME, K_LOCCODE, K_IP, K_CARDNUM, K_INDEX, K_NODEGUID,
    K_TRAPPREFIX, K_PARTITIONS, K_PARTITIONTYPE, K_PORTGID, K_PORTNUM, K_MULTICASTGID,
    K_DESCRIPTION, K_CAUSE, K_SWITCHID, K_SENSORID, K_FRUTYPE, K_CHASSISGUID, K_BOXNAME,
    K_BOXSTATE, K_LHCALPAR, K_LPARID, K_GROUP
};

using events::KeyRule;
using events::ValueForm;

// Widths bind every writer of a device event. PORTNUM takes 4 bytes here,
// though 2 inside an explore payload's port group.
const KeyRule ASYNC_KEYS[] = {
    {"EVENTTYPE", ValueForm::NUM4, K_EVENTTYPE},
    {"EVENTID", ValueForm::NUM4, K_EVENTID},
    {"TRAPNAME", ValueForm::NUM4, K_TRAPNAME},
    {"LOCCODE", ValueForm::WORD, K_LOCCODE},
    {"BOXLOCCODE", ValueForm::WORD, K_LOCCODE},
    {"IP", ValueForm::WORD, K_IP},
    {"CARDNUM", ValueForm::NUM4, K_CARDNUM},
    {"INDEX", ValueForm::NUM2, K_INDEX},
    {"NODEGUID", ValueForm::WORD, K_NODEGUID},
    {"TRAPPREFIX", ValueForm::WORD, K_TRAPPREFIX},
    {"PARTITIONS", ValueForm::WORD, K_PARTITIONS},
    {"PARTITIONTYPE", ValueForm::WORD, K_PARTITIONTYPE},
    {"PORTGID", ValueForm::WORD, K_PORTGID},
    {"PORTNUM", ValueForm::NUM4, K_PORTNUM},
    {"MULTICASTGID", ValueForm::WORD, K_MULTICASTGID},
    {"DESCRIPTION", ValueForm::QUOTED, K_DESCRIPTION},
    {"CAUSE", ValueForm::QUOTED, K_CAUSE},
    {"SWITCHID", ValueForm::NUM4, K_SWITCHID},
    {"SENSORID", ValueForm::NUM4, K_SENSORID},
    {"FRUTYPE", ValueForm::WORD, K_FRUTYPE},
    {"CHASSISGUID", ValueForm::WORD, K_CHASSISGUID},
    {"BOXNAME", ValueForm::QUOTED, K_BOXNAME},
    {"BOXSTATE", ValueForm::NUM4, K_BOXSTATE},
    {"LHCALPAR", ValueForm::QUOTED, K_LHCALPAR},
    {"LPARID", ValueForm::NUM2, K_LPARID},
    {"[NODE]", ValueForm::GROUP, K_GROUP, "[/NODE]"},
    {"[PORT]", ValueForm::GROUP, K_GROUP, "[/PORT]"},
};

} // namespace

// Takes nm_trace and appl_name from the scope it is expanded in, so it works in Qorntopod's
// members and in AsyncSink only while both have members of these names.
#define EV_TRACE(...)                                                                              \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, EVENTS_REVISION,     \
                   __VA_ARGS__)

namespace {

// Stores each value into the event values and traces the numbers the
// handlers depend on.
class AsyncSink : public events::TokenSink {
public:
    // Keeps references only: the trace, the name and the values must outlive the sink.
    // readAsyncValues meets this by building one on its stack for a single pass.
    AsyncSink(NmTrace& trace, const std::string& appl_name, DevAsyncValues& v)
        : nm_trace(trace), appl_name(appl_name), v(v)
    {
    }

    void number(const KeyRule& rule, uint32_t raw) override
    {
        // Four bytes FF FF FF FF arrive as 4294967295 and become -1 here. A 2-byte value is at
        // most 65535 and passes unchanged.
        const int32_t n = events::asSigned32(raw);
        switch (rule.id) {
        case K_EVENTTYPE:
            v.event_type = n;
            EV_TRACE("EVENTTYPE=%d", n);
            break;
        // The id is kept twice. The text form is what sysTrapSensor compares, character for
        // character, with codes such as "0xCB100001", so the eight upper-case digits and the
        // lower-case "0x" must stay. Its 10 characters and the terminator fit the 16-byte buffer.
        // As a number that same id is negative in event_id, because its top bit is set.
        case K_EVENTID: {
            v.event_id = n;
            char text[16];
            std::snprintf(text, sizeof text, "0x%08" PRIX32, raw);
            v.eventID_str = text;
            EV_TRACE("EVENTID=%#x", static_cast<unsigned>(raw));
            break;
        }
        case K_TRAPNAME:
            v.trap_name = n;
            EV_TRACE("TRAPNAME=%d", n);
            break;
        case K_CARDNUM:
            v.box_slot = n;
            EV_TRACE("CARDNUM=%d", n);
            break;
        case K_INDEX:
            v.box_port = static_cast<int32_t>(raw); // 2 bytes: never negative
            EV_TRACE("INDEX=%d", v.box_port);
            break;
        case K_PORTNUM:
            v.port_num = n;
            EV_TRACE("PORTNUM=%d", n);
            break;
        case K_SWITCHID:
            v.switch_id = n;
            break;
        case K_SENSORID:
            v.sensor_id = n;
            break;
        case K_BOXSTATE:
            v.cec_state = n;
            // Records that the key was present, whatever its value. processCecStateChange drops
            // the event without this flag, since the default state alone could not be told from
            // one that was sent.
            v.state_new_val = true;
            break;
        case K_LPARID:
            // An id of 0 looks the same as a missing key, and processLparNameChange treats both as
            // missing.
            v.lpar_id = static_cast<int32_t>(raw);
            break;
        default:
            break;
        }
    }

    void text(const KeyRule& rule, const std::string& s) override
    {
        switch (rule.id) {
        // Two keys share this id, so when a payload has both LOCCODE and BOXLOCCODE the later one
        // wins.
        case K_LOCCODE: v.box_loccode = s; break;
        case K_IP: v.box_ip_addr = s; break;
        case K_NODEGUID: v.node_guid = s; break;
        case K_TRAPPREFIX: v.subnet_prefix = s; break;
        case K_PARTITIONS: v.port_pkeys = s; break;
        case K_PARTITIONTYPE: v.partition_type = s; break;
        case K_PORTGID: v.port_gid = s; break;
        case K_MULTICASTGID: v.multicast_gid = s; break;
        case K_DESCRIPTION: v.description = s; break;
        case K_CAUSE: v.cause = s; break;
        case K_FRUTYPE: v.fru_type = s; break;
        case K_CHASSISGUID: v.chassis_guid = s; break;
        case K_BOXNAME:
            v.cec_name = s;
            // Set even for an empty name, so processCecNameChange will then store the empty name
            // in the box.
            v.name_new_val = true;
            break;
        case K_LHCALPAR: v.lpar_name = s; break;
        default: break;
        }
    }

    void unknown(const std::string& token) override { EV_TRACE("unknown tag=%s", token.c_str()); }

    // Nothing is stored for the cut-off key, which keeps the value it had before. What was read
    // ahead of it stays, and updateDbWithAsync still dispatches the event on those values.
    void shortNumber(const KeyRule& rule, unsigned got, unsigned want) override
    {
        EV_TRACE("short value for key=%s: %u of %u bytes", rule.key, got, want);
    }

private:
    NmTrace& nm_trace;
    const std::string& appl_name;
    DevAsyncValues& v;
};

} // namespace

// Overwrites only the fields whose keys occur, so v should come in freshly constructed. Keys
// inside [NODE] and [PORT] are not seen here; an LPARID written there leaves lpar_id at 0.
void Qorntopod::readAsyncValues(const std::string& payload, DevAsyncValues& v)
{
    AsyncSink sink(nm_trace, appl_name, v);
    events::readTokens(payload, ASYNC_KEYS, sizeof ASYNC_KEYS / sizeof ASYNC_KEYS[0], sink);
}

// Goes over the payload twice, first for the top-level values and then for the groups, and hands
// both results to the handler of the event type. The return value is that of the group parse
// alone: what a handler does or fails to do shows only in the trace.
int Qorntopod::updateDbWithAsync(int dev_id, std::string dev_async_payload)
{
    EV_TRACE("********************** DEV-ASYNC from %d ************************", dev_id);
    DevAsyncValues v;
    readAsyncValues(dev_async_payload, v);

    // Every event type: the groups also note each node's box in node_location.
    DevAsyncScratch s;
    // The result is not tested before the dispatch, so a handler runs whatever the parse returned.
    const int rc = parseLocalTopologyPayload(dev_async_payload, s.phys_hcas, s.logical_hcas,
                                             s.logical_sws, s.topo_dev, s.node_ports,
                                             s.p1_event_id, s.p2_event_id, &s.phca_iftype);

    // Shows the location code as it was received; for SYSTEM events it is replaced further down.
    EV_TRACE("event-type=%d loc-code=%s box-ip-addr=%s slot=%d port=%d node-guid=%s "
             "subnet-prefix=%s port-gid=%s multicast-gid=%s port-pkeys=%s switch-id=%d "
             "fru-type=%s cause=%s description=%s chassis-guid=%s cec-new-name=%s "
             "cec-new-state=%d lpar-name=%s lpar-id=%d sensor_id=%d trap-name=%d",
             v.event_type, v.box_loccode.c_str(), v.box_ip_addr.c_str(), v.box_slot, v.box_port,
             v.node_guid.c_str(), v.subnet_prefix.c_str(), v.port_gid.c_str(),
             v.multicast_gid.c_str(), v.port_pkeys.c_str(), v.switch_id, v.fru_type.c_str(),
             v.cause.c_str(), v.description.c_str(), v.chassis_guid.c_str(), v.cec_name.c_str(),
             v.cec_state, v.lpar_name.c_str(), v.lpar_id, v.sensor_id, v.trap_name);

    // The handlers that name the boxes whose links they change; after any
    // other event the next neighbour pass refiles every box.
    const bool names_boxes = v.event_type == PORT_STATE_CHANGE || v.event_type == HCA_STATE_CHANGE ||
                             (v.event_type == SYSTEM && v.trap_name == TRAP_LINK_DOWN);
    // Done ahead of the dispatch, so that a neighbour pass run by a handler would already find the
    // mark. Types that the switch ignores or does not know come through here too, as does a SYSTEM
    // event with any trap but TRAP_LINK_DOWN.
    if (!names_boxes)
        allLinksChanged();

    switch (v.event_type) {
    case IBSM:
        EV_TRACE("***IBSM*** Switch event-type=%d->IBSM, trap-name=%d, event-id=0x%x. Process.",
                 v.event_type, v.trap_name, static_cast<unsigned>(v.event_id));
        // Gets the location code as sent, unlike the SYSTEM branch, which builds its own first.
        processIBSMTraps(v.trap_name, dev_id, v.box_loccode, v.subnet_prefix, v.node_guid,
                         v.port_pkeys, v.partition_type, v.port_num);
        break;
    case IBSMA:
        EV_TRACE("***IBSMA*** Switch event-type=%d->IBSMA, trap-name=%d, event-id=0x%x. Do Nothing.",
                 v.event_type, v.trap_name, static_cast<unsigned>(v.event_id));
        break;
    case FC:
    case ETHERNET:
        break;
    case SYSTEM:
        EV_TRACE("***SYSTEM*** Switch event-type=%d->SYSTEM, trap-name=%d, event-id=0x%x.",
                 v.event_type, v.trap_name, static_cast<unsigned>(v.event_id));
        // Must come before processSystemTraps, which is given the built code. Slot and port are
        // still -1 here when the event had no CARDNUM or INDEX.
        v.box_loccode = buildLocCode(v.box_loccode, dev_id, v.box_slot, v.box_port, v.node_guid);
        processSystemTraps(v.trap_name, dev_id, v.box_loccode, v.subnet_prefix, v.box_slot,
                           v.sensor_id, v.eventID_str, v.node_guid, v.port_pkeys);
        break;
    case IBPM:
        EV_TRACE("***NOT SUPPORTED*** Switch EVENTTYPE=%d. trap-name=%d. Not supported events -> "
                 "ignore event.",
                 v.event_type, v.trap_name);
        break;
    case CEC_NAME_CHANGE:
        processCecNameChange(dev_id, v);
        break;
    case CEC_STATE_CHANGE:
        processCecStateChange(dev_id, v);
        break;
    case LPAR_NAME_CHANGE:
        processLparNameChange(dev_id, v);
        break;
    case HCA_STATE_CHANGE:
        EV_TRACE("***HCA_STATE_CHANGE*** HCA_STATE_CHANGE: merged with PORT_STATE_CHANGE. ");
        // The handler fills s.topo_dev from the parsed groups and copies its nodes into the
        // server's box. The scratch box is local to this call, so nothing in it carries over to
        // the next event.
        processPortStateChange(dev_id, v, s);
        break;
    case PORT_STATE_CHANGE:
        processPortStateChange(dev_id, v, s);
        break;
    default:
        EV_TRACE("default: unrecognized event type = %d", v.event_type);
        break;
    }

    EV_TRACE("************************* ASYNC DONE");
    return rc;
}
