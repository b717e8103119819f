// Payload writers of an HCA's logical topology and of a partition's name.
// The topology reply becomes node and port groups of the logical HCAs, the
// physical HCA and its logical switches, asks for each partition's name and
// for the rest of the topology; the name reply becomes one LHCALPAR group.
// The records are walked with the shared bounded walk: on an early stop what
// was complete is kept, nothing is requested for the rest, and an explore is
// marked PARTIAL. Every text goes through the tagged-payload writer, so a
// partition name from outside cannot open a quote or split into two items.

#include "Qornteskd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "WriterText.h"
#include "TaggedPayloadWriter.h"

#include <cstdio>
#include <string>

namespace {

using payload::Group;
using payload::Key;

// Both tables are indexed directly by enumerator value in the states lambda of getHcaTopology, so
// their order must follow ePortPhysicalState and ePortState, and the reserved name must sit at the
// reserved enumerator's index.
const char* const PHYS_NAMES[] = {"NO_PHYSICAL_STATE_CHANGE", "SLEEP", "POLLING", "DISABLED",
                                  "PORT_CONFIGURATION_TRAINING", "LINKUP",
                                  "LINK_ERROR_RECOVERY", "RESERVED_PHYSICAL_STATE"};
const char* const PORT_NAMES[] = {"NO_PORT_STATE_CHANGE", "DOWN", "INITIALIZED", "ARMED",
                                  "ACTIVE", "ACTIVE_DEFER", "RESERVED_PORT_STATE"};

ePortPhysicalState physStateOf(unsigned char b)
{
    // A byte above the last known state becomes the reserved one, which keeps the later lookup in
    // PHYS_NAMES inside the table whatever the packet holds.
    return b <= LINK_ERROR_RECOVERY ? static_cast<ePortPhysicalState>(b) : RESERVED_PHYSICAL_STATE;
}

ePortState portStateOf(unsigned char b)
{
    return b <= ACTIVE_DEFER ? static_cast<ePortState>(b) : RESERVED_PORT_STATE;
}

// The correlator of an LPAR-id request: the id and six zero bytes.
bool correlatorIsLparId(const PoldMsg& m)
{
    // Shifting out the low 16 bits leaves the upper six bytes: 0x0005 gives 0 and passes,
    // 0x0002550010203040 does not. A zero GUID passes as well, so getLparName also looks the id up
    // among the noted requests before it trusts the form.
    return (static_cast<uint64_t>(m.getCorrelatorNodeGuid()) >> 16) == 0;
}

} // namespace

// Gives 16 upper-case hex digits, zero-padded, with a colon between bytes: 0x0002550010203040
// becomes 00:02:55:00:10:20:30:40. Zero gives a full text of zeros, not an empty one, so a caller
// that wants the key left out must test the number first.
std::string Qornteskd::convertLongLongGUIDToString(unsigned long long guid)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", guid);
    std::string s(hex);
    // Each position counts the colons already inserted, hence steps of three and not two; the
    // order must stay ascending.
    for (size_t at : {2, 5, 8, 11, 14, 17, 20})
        s.insert(at, 1, ':');
    return s;
}

// Leaves the id in the message's exchange record, where getLparName finds it and takes it out when
// the name reply arrives. Without this note the reply would be written in the GUID form.
void Qornteskd::noteLparIdRequest(const NmMsg& nm_command, unsigned short lpar_id)
{
    exchanges.open(nm_command.getSequence(), nm_command.getDestination(),
                   ufra::timeOfDay().tv_sec);
    exchanges.change(nm_command.getSequence(), nm_command.getDestination(),
                     [&](ExchangeRecord& r) { r.lpar_id_requests.insert(lpar_id); });
}

// Returns the text for one topology reply and leaves appending it to the caller. done is an in-out
// value: it is cleared when a name or continuation request goes out and never set to true here, so
// the caller's count decides otherwise.
std::string Qornteskd::getHcaTopology(PoldMsg& pold_response, NmMsg& nm_command, bool& done)
{
    const bool explore = nm_command.getSubCommand() == EXPLORE;
    const bool event = isDeviceEvent(nm_command);
    const unsigned vport = pold_response.getVport();
    const unsigned int reply_drc = static_cast<unsigned int>(pold_response.getCorrelatorDRCindex());
    WriterText out;
    payload::PayloadWriter& w = out.w;
    auto take = [&](bool blank_after) { out.take(blank_after); };

    // 1. The device, and for every message but an explore its event type
    // and event-log record.
    int devid = nm_command.getDestination();
    if (!explore) {
        // Outside an explore the device is looked up by the vport that answered. An unknown vport
        // falls back to 0; when the map has no such device, the location code stays empty and its
        // keys are left out. Follow-up requests still go by the message's own destination.
        devid = pold_devs.deviceIdByVport(static_cast<int>(vport));
        if (devid < 0)
            devid = 0;
        TESKD_TRACE_AS(pold_appl_name, "Device ID = %d, vport = %#010x.", devid, vport);
        // A topology can arrive in several replies to one message; the exchange record keeps the
        // event type to the first of them. The event-log record below is made for each reply.
        if (!eventTypeWritten(nm_command)) {
            w.putNumber(Key::EVENTTYPE, static_cast<int32_t>(PORT_STATE_CHANGE));
            take(false);
            noteEventTypeWritten(nm_command);
        }
        char line[160];
        std::snprintf(line, sizeof line,
                      "Qornteskd::updateCommandWithResponse: Processed a Port State change. "
                      "DRC Index = %#010x",
                      eventDrcIndex(nm_command));
        recordEventLog(pold_response, line);
    }
    std::string text = out.text;

    // 2. The physical HCA's location code.
    std::string locCode;
    PoldDevice dev(0);
    if (pold_devs.copyDevice(devid, dev)) {
        locCode = dev.mapZaltLocCode(static_cast<int>(reply_drc));
        TESKD_TRACE_AS(pold_appl_name, "DRC index %#010x is now mapped to %s.", reply_drc,
                       locCode.c_str());
    }

    // 3. Counts.
    const unsigned short num_lhcas = pold_response.getNumLHCAsInPacket();
    const unsigned short num_lsws = pold_response.getNumLSWsInPacket();
    const unsigned short token = pold_response.getZaltNextOffsetToken();
    // The two counts serve the trace alone; the loops below run over the records the walk found.
    // The token decides in step 8 whether more is requested.
    TESKD_TRACE_AS(pold_appl_name, "Number of LHCAs in packet = %d.", static_cast<int>(num_lhcas));
    TESKD_TRACE_AS(pold_appl_name, "Number of LSWs in packet = %d.", static_cast<int>(num_lsws));
    TESKD_TRACE_AS(pold_appl_name, "Next offset token = %#06x.", static_cast<unsigned>(token));

    // One walk serves both passes. Its records hold payload offsets, and the fixed distances added
    // to them below are byte positions within a record.
    const PoldTopologyWalk walk = pold_response.walkHcaTopology(nm_trace, pold_appl_name);
    auto guidText = [&](unsigned int at) {
        return convertLongLongGUIDToString(pold_response.getGUID(at));
    };
    // Reads two neighbouring bytes, physical state first and logical state second. Both are mapped
    // to enumerators before they index the name tables.
    auto states = [&](unsigned int at, ePortPhysicalState& phys, ePortState& logical) {
        phys = physStateOf(pold_response.getPortState(at));
        logical = portStateOf(pold_response.getPortState(at + 1));
        TESKD_TRACE_AS(pold_appl_name, "Physical port state = %s, logical port state = %s.",
                       PHYS_NAMES[phys], PORT_NAMES[logical]);
    };

    // 4. Logical HCAs: nodes, physical HCA nodes and ports side by side.
    WriterText nodes, phys, ports;
    // Logical HCA records are expected ahead of the switches: the first LSW record ends this pass,
    // and the second pass picks the switches up.
    for (const PoldTopoRecord& r : walk.records) {
        if (r.kind == PoldTopoRecord::LSW)
            break;
        // lparID is not a local: it keeps the id of the last record read here after the method
        // returns. A skipped record sets it too, but gets no node and no name request.
        lparID = pold_response.getLparID(r.offset);
        TESKD_TRACE_AS(pold_appl_name, "LPAR ID = %#06x.", static_cast<unsigned>(lparID));
        if (r.kind == PoldTopoRecord::SKIPPED)
            continue;
        // Within a logical HCA record the partition id is at 0, the port count at 2, the DRC index
        // at 4 and the GUID at 8.
        const unsigned long long node_guid = pold_response.getGUID(r.offset + 8);
        const std::string node_text = convertLongLongGUIDToString(node_guid);
        TESKD_TRACE_AS(pold_appl_name, "Number of ports = %u, DRC index = %#010x, GUID = %s.",
                       static_cast<unsigned>(pold_response.getNumPorts(r.offset + 2)),
                       pold_response.getZaltHcaDrcIndex(r.offset + 4), node_text.c_str());
        nodes.w.openGroup(Group::NODE);
        nodes.w.putNumber(Key::LPARID, static_cast<int32_t>(lparID));
        nodes.w.putText(Key::LOCCODE, locCode);
        nodes.w.putNumber(Key::TYPE, static_cast<int32_t>(LHCA));
        nodes.w.putText(Key::NODEGUID, node_text);
        nodes.w.closeGroup();
        nodes.take(true);

        (void)processGetLparName(nm_command, static_cast<unsigned>(nm_command.getDestination()),
                                 vport, lparID, node_guid);
        // A device event must be told of the extra answer, one for each name request, or its count
        // would run out before the names arrive.
        if (event)
            nm_command.expectSubReply(1);
        done = false;

        // Port record layout: port GUID at 0, subnet prefix at 8, neighbour GUID at 16, port
        // number at 24, neighbour port number at 26, state bytes at 28 and 29.
        for (uint32_t p : r.ports) {
            const unsigned short port_num = pold_response.getPortNumber(p + 24);
            // Port 1 takes the suffix -T1 and the key P1NODEGUID; any other number takes -T2 and
            // P2NODEGUID.
            const bool first = port_num == 1;
            const std::string nbr = guidText(p + 16);
            // Without the HCA's code the daemon derives the port's itself.
            const std::string portLocCode = locCode.empty() ? "" : locCode + (first ? "-T1" : "-T2");
            ePortPhysicalState ps;
            ePortState ls;
            states(p + 28, ps, ls);
            ports.w.openGroup(Group::PORT);
            ports.w.putText(Key::NODEGUID, node_text);
            ports.w.putText(Key::PORTGUID, guidText(p));
            ports.w.putText(Key::PORTPREFIX,
                            convertLongLongGUIDToString(pold_response.getSubnetPrefix(p + 8)));
            ports.w.putText(Key::NBRPORTGUID, nbr);
            ports.w.putNumber(Key::INDEX, static_cast<int32_t>(port_num));
            ports.w.putText(Key::LOCCODE, portLocCode);
            ports.w.putNumber(Key::NBRINDEX,
                              static_cast<int32_t>(pold_response.getPortNumber(p + 26)));
            ports.w.putNumber(Key::PHYSSTATE, static_cast<int32_t>(ps));
            ports.w.putNumber(Key::PORTSTATE, static_cast<int32_t>(ls));
            ports.w.closeGroup();
            ports.take(true);

            // The physical HCA gets one node group per port, each carrying a single P1NODEGUID or
            // P2NODEGUID. The neighbour GUID of the logical port is used for it, the same value as
            // NBRPORTGUID above.
            phys.w.openGroup(Group::NODE);
            phys.w.putText(Key::LOCCODE, locCode);
            phys.w.putNumber(Key::TYPE, static_cast<int32_t>(PHCA));
            phys.w.putText(first ? Key::P1NODEGUID : Key::P2NODEGUID, nbr);
            phys.w.closeGroup();
            phys.take(true);
        }
    }
    // 5.
    text += nodes.text + phys.text + ports.text;

    // 6. Logical switches and their ports.
    WriterText lsw_nodes, lsw_ports;
    for (const PoldTopoRecord& r : walk.records) {
        if (r.kind != PoldTopoRecord::LSW)
            continue;
        // A switch record starts with the subnet prefix and has its GUID at 8, unlike the logical
        // HCA record.
        const std::string sw_guid = guidText(r.offset + 8);
        lsw_nodes.w.openGroup(Group::NODE);
        lsw_nodes.w.putText(Key::NODEPREFIX,
                            convertLongLongGUIDToString(pold_response.getSubnetPrefix(r.offset)));
        lsw_nodes.w.putText(Key::LOCCODE, locCode);
        lsw_nodes.w.putNumber(Key::TYPE, static_cast<int32_t>(LSW));
        lsw_nodes.w.putText(Key::NODEGUID, sw_guid);
        lsw_nodes.w.closeGroup();
        lsw_nodes.take(true);
        for (size_t i = 0; i < r.ports.size(); ++i) {
            const uint32_t p = r.ports[i];
            const unsigned long long nbr = pold_response.getGUID(p);
            // The first port is written even without a neighbour; a later port whose neighbour
            // GUID is zero is dropped. With neighbours 0, A, 0 the switch gets two port groups.
            if (i > 0 && nbr == 0)
                continue;
            const unsigned short nbr_index = pold_response.getPortNumber(p + 12);
            ePortPhysicalState ps;
            ePortState ls;
            states(p + 10, ps, ls);
            lsw_ports.w.openGroup(Group::PORT);
            lsw_ports.w.putText(Key::NODEGUID, sw_guid);
            // Just the first port can get here with a zero GUID. The test is needed because the
            // converted text would not be empty and the key would be written.
            if (nbr != 0)
                lsw_ports.w.putText(Key::NBRPORTGUID, convertLongLongGUIDToString(nbr));
            lsw_ports.w.putNumber(Key::INDEX,
                                  static_cast<int32_t>(pold_response.getPortNumber(p + 8)));
            lsw_ports.w.putNumber(Key::PHYSSTATE, static_cast<int32_t>(ps));
            lsw_ports.w.putNumber(Key::PORTSTATE, static_cast<int32_t>(ls));
            // 0x00FF leaves the key out; every other value, 0 included, is written.
            if (nbr_index != 0x00FF)
                lsw_ports.w.putNumber(Key::NBRINDEX, static_cast<int32_t>(nbr_index));
            lsw_ports.w.closeGroup();
            lsw_ports.take(true);
        }
    }
    // 7.
    text += lsw_nodes.text + lsw_ports.text;

    // 8. An early stop ends the chain here; else the continuation or the end.
    auto markState = [&](int s, const char* line) {
        // The first state written wins: once an earlier reply has made the explore PARTIAL, a
        // later one cannot add COMPLETE. The state joins the returned text, and noting it keeps
        // updateCommandWithResponse from adding a second.
        if (!explore || stateWritten(nm_command))
            return;
        payload::PayloadWriter sw(payload::PayloadWriter::Style::BLANK_BEFORE);
        sw.putNumber(Key::EXPSTATE, static_cast<int32_t>(s));
        text += sw.bytes();
        noteStateWritten(nm_command);
        TESKD_TRACE_AS(pold_appl_name, "%s", line);
    };
    // This test comes before the token, so a broken packet asks for no continuation even when its
    // token is not zero. Name requests already sent for its complete records still keep done
    // false.
    if (!walk.complete) {
        // The walk traced where it stopped.
        markState(PARTIAL, "Explore State = PARTIAL.");
    } else if (token != 0) {
        (void)processGetHcaTopology(nm_command, static_cast<unsigned>(nm_command.getDestination()),
                                    vport, reply_drc, token);
        if (event)
            nm_command.expectSubReply(1);
        done = false;
        TESKD_TRACE_AS(pold_appl_name, "Getting more Topology info.");
    } else if (explore) {
        // done is left as it is: a last packet with logical HCAs has cleared it above, and their
        // name replies are still to come.
        markState(COMPLETE, "Explore State = COMPLETE.");
        TESKD_TRACE_AS(pold_appl_name, "********* End Explore of vport %#010x. *********", vport);
    }
    return text;
}

// Sends no request and has no say in whether the message is finished. The reply carries just the
// name, so whose name it is comes from the correlator.
std::string Qornteskd::getLparName(PoldMsg& pold_response, NmMsg& nm_command)
{
    const bool explore = nm_command.getSubCommand() == EXPLORE;
    payload::PayloadWriter w(payload::PayloadWriter::Style::BLANK_BEFORE);
    const std::string name = pold_response.getLparName(nm_trace, pold_appl_name);
    if (name.empty()) {
        if (explore && !stateWritten(nm_command)) {
            w.putNumber(Key::EXPSTATE, static_cast<int32_t>(PARTIAL));
            noteStateWritten(nm_command);
            TESKD_TRACE_AS(pold_appl_name, "Explore State = PARTIAL.");
        }
        return w.bytes();
    }
    TESKD_TRACE_AS(pold_appl_name, "LPAR name = %s.", name.c_str());

    // A reply to a request the partition-change path sent by LPAR id takes
    // the LPAR-id form; every other reply names a logical HCA by its GUID.
    bool by_id = false;
    if (!explore && correlatorIsLparId(pold_response)) {
        const unsigned short id = static_cast<unsigned short>(pold_response.getCorrelatorLparId());
        // Lookup and removal happen in one change of the record, so a noted request is used up by
        // its reply. With id 5 noted, correlator 5 sets by_id; if 5 is not noted, by_id stays
        // false and the GUID form is written.
        exchanges.change(nm_command.getSequence(), nm_command.getDestination(),
                         [&](ExchangeRecord& r) {
                             auto it = r.lpar_id_requests.find(id);
                             if (it != r.lpar_id_requests.end()) {
                                 r.lpar_id_requests.erase(it);
                                 by_id = true;
                             }
                         });
    }
    w.openGroup(Group::NODE);
    if (w.putText(Key::LHCALPAR, name) == payload::PayloadWriter::Result::MENDED)
        TESKD_TRACE_AS(pold_appl_name, "LPAR Name written as %s.", w.mends().back().written.c_str());
    if (by_id) {
        const unsigned short id = static_cast<unsigned short>(pold_response.getCorrelatorLparId());
        TESKD_TRACE_AS(pold_appl_name, "LPAR ID = %#06x.", static_cast<unsigned>(id));
        w.putNumber(Key::LPARID, static_cast<int32_t>(id));
    } else {
        w.putText(Key::NODEGUID, convertLongLongGUIDToString(
                                     static_cast<uint64_t>(pold_response.getCorrelatorNodeGuid())));
        w.putNumber(Key::TYPE, static_cast<int32_t>(LHCA));
    }
    w.closeGroup();
    std::string text = w.bytes() + " ";
    // Just the LPAR-id form reports a name change; a name fetched for a topology reply belongs to
    // an explore or to an event with a type of its own.
    if (by_id && !eventTypeWritten(nm_command)) {
        payload::PayloadWriter ew(payload::PayloadWriter::Style::BLANK_BEFORE);
        ew.putNumber(Key::EVENTTYPE, static_cast<int32_t>(LPAR_NAME_CHANGE));
        text += ew.bytes();
        noteEventTypeWritten(nm_command);
    }
    return text;
}
