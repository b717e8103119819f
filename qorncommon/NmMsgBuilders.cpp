// Request builders of the hub message: each turns an existing message object
// into one request or notice, numbered afresh.

#include "NmMsg.h"

#include "WireCodec.h"

#include <cstdio>

namespace {

// text\0: the text's bytes and one zero byte.
void appendText0(std::string& p, const std::string& text)
{
    // A text must not hold a zero byte of its own, because a reader that cuts at zero bytes would
    // end the field there. An empty text still adds its one zero byte, so the fields after it keep
    // their place.
    p.append(text);
    p.push_back('\0');
}

// The flag is the byte value 1 or 0, not the character '1' or '0'.
void appendFlag(std::string& p, bool flag) { p.push_back(flag ? '\1' : '\0'); }

// The four texts that name one port: location\0 port\0 guid\0 prefix\0.
void appendPortTexts(std::string& p, const std::string& location_code,
                     const std::string& port_index, const std::string& node_guid,
                     const std::string& subnet_prefix)
{
    // The order is the protocol, since the fields carry no tags and readPortTexts cuts them off in
    // the same sequence. For "A", "1", "" and "F" the result is 7 bytes: A, 0, 1, 0, 0, F, 0.
    appendText0(p, location_code);
    appendText0(p, port_index);
    appendText0(p, node_guid);
    appendText0(p, subnet_prefix);
}

} // namespace

// First half of each builder: it resets the message, then the builder appends its fields, and
// endRequest closes it. Text arguments must not refer to this object's own payload, which is
// already empty by the time they are appended.
void NmMsg::beginRequest(int src_id, eNmMsgCommand cmd, eNmMsgSubCommand scmd, int dest_id)
{
    // The append helpers only add at the end, so a reused object would otherwise send its old
    // bytes ahead of the new fields.
    payload.clear();
    payload_bytes = 0;
    sequence = sourceSequence(src_id);
    source_id = src_id;
    command = cmd;
    sub_command = scmd;
    destination_device_id = dest_id;
    destination_state = SEND;
}

void NmMsg::msgRegister(eNmMsgPlugInType type)
{
    // Not yet registered: no source id, so the sequence is the bare counter.
    beginRequest(0, NEW_PLUGIN, REGISTER, 0);
    // getClientType accepts a payload of exactly 4 bytes and answers QORN_UNDEFINED for any other
    // length, so no further field can be added here without changing that reader. QORN_EIOD goes
    // out as 05 00 00 00.
    wire::appendI32le(payload, type);
    endRequest();
}

// Uses source id 0 and NEW_PLUGIN just as registration does, but names a destination and carries
// no payload.
void NmMsg::msgQueryRpm(int dest_id)
{
    beginRequest(0, NEW_PLUGIN, QUERY_RPM, dest_id);
    endRequest();
}

void NmMsg::msgExplore(int src_id, int dest_id)
{
    beginRequest(src_id, APPL_QUERY, EXPLORE, dest_id);
    endRequest();
}

void NmMsg::msgQueryKelms(int src_id, int dest_id)
{
    beginRequest(src_id, APPL_QUERY, QUERY_KELMS, dest_id);
    endRequest();
}

// The integer follows the text directly, with no padding, so its position depends on the text's
// length. Location "AB" with test type 3 gives 7 bytes: A, B, 0, then 03 00 00 00.
void NmMsg::msgDiagnose(int src_id, const std::string& location_code, int test_type)
{
    beginRequest(src_id, APPL_QUERY, IO_DIAGNOSE, 0);
    appendText0(payload, location_code);
    wire::appendI32le(payload, test_type);
    endRequest();
}

void NmMsg::msgChangeSmPriority(int src_id, const std::string& location_code, int control_priority)
{
    beginRequest(src_id, APPL_QUERY, IO_CHANGE_SM_PRIORTY, 0);
    // With no location the payload is the 4 priority bytes alone, whereas msgDiagnose would still
    // write a zero byte and send 5.
    if (!location_code.empty())
        appendText0(payload, location_code);
    wire::appendI32le(payload, control_priority);
    endRequest();

    // The command-line client shows the operator exactly what goes out.
    std::string line = "payload=0x";
    // Room for two hex digits, the space and the terminating zero, which is the longest result for
    // one byte.
    char hex[4];
    // The bytes are taken as unsigned because a signed char of 0x80 or above would be widened to a
    // negative int and print as eight digits.
    for (unsigned char b : payload) {
        // Bytes below 16 print as one digit, so the bytes 41 00 05 appear as "41 0 5 ".
        std::snprintf(hex, sizeof hex, "%x ", b);
        line += hex;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The flag is the last byte, after the location's zero byte: "AB" with true gives A, B, 0, 1.
// msgAdministrate and msgPower use the same layout and differ only in the sub-command.
void NmMsg::msgIdentify(int src_id, const std::string& location_code, bool state)
{
    beginRequest(src_id, APPL_QUERY, IO_IDENTIFY, 0);
    appendText0(payload, location_code);
    appendFlag(payload, state);
    endRequest();
}

void NmMsg::msgAdministrate(int src_id, const std::string& location_code, bool state)
{
    beginRequest(src_id, APPL_QUERY, IO_ADMIN, 0);
    appendText0(payload, location_code);
    appendFlag(payload, state);
    endRequest();
}

void NmMsg::msgPower(int src_id, const std::string& location_code, bool state)
{
    beginRequest(src_id, APPL_QUERY, IO_POWER, 0);
    appendText0(payload, location_code);
    appendFlag(payload, state);
    endRequest();
}

void NmMsg::msgSwitchPartition(int src_id, const std::string& request,
                               const std::string& subnet_index, const std::string& p_key,
                               const std::string& port_guid)
{
    beginRequest(src_id, APPL_QUERY, IO_SW_PARTITION, 0);
    // The receiver tells these fields apart by position alone. The texts "add", "2" and "7fff"
    // without a GUID make 4 + 2 + 5 = 11 bytes.
    appendText0(payload, request);
    appendText0(payload, subnet_index);
    appendText0(payload, p_key);
    // Without a GUID the receiver finds no fourth field at all.
    if (!port_guid.empty())
        appendText0(payload, port_guid);
    endRequest();
}

void NmMsg::msgAssignMaster(int src_id, const std::string& master_of, const std::string& kelm_name)
{
    beginRequest(src_id, APPL_QUERY, IO_ASSIGN_MASTER, 0);
    appendText0(payload, master_of);
    appendText0(payload, kelm_name);
    endRequest();
}

void NmMsg::msgNameSwitch(int src_id, const std::string& location_code,
                          const std::string& user_name)
{
    beginRequest(src_id, APPL_QUERY, IO_NAME_SW, 0);
    appendText0(payload, location_code);
    appendText0(payload, user_name);
    endRequest();
    std::printf("NmMsg::msgNameSwitch - location_code %s user_name = %s\n", location_code.c_str(),
                user_name.c_str());
}

void NmMsg::msgSynchronizeTime(int src_id, const std::string& location_code)
{
    beginRequest(src_id, APPL_QUERY, IO_SYNC_TIME, 0);
    appendText0(payload, location_code);
    endRequest();
}

void NmMsg::msgSetPortWidth(int src_id, const std::string& location_code,
                            const std::string& port_guid, int port_width)
{
    beginRequest(src_id, APPL_QUERY, IO_SET_PORT_WIDTH, 0);
    appendText0(payload, location_code);
    appendText0(payload, port_guid);
    // The width has no fixed offset; it starts after the second zero byte.
    wire::appendI32le(payload, port_width);
    endRequest();
}

// The five builders below end in a text with no zero byte: the receiver takes
// the rest of the payload as that text.

void NmMsg::msgGetProductNameSerial(int src_id, const std::string& ip_addr)
{
    beginRequest(src_id, APPL_QUERY, IO_GET_PRODUCTNAME_SERIAL, 0);
    payload.append(ip_addr);
    endRequest();
}

void NmMsg::msgGetDeviceId(int src_id, const std::string& location_code)
{
    beginRequest(src_id, APPL_QUERY, GET_DEVICE_ID, 0);
    payload.append(location_code);
    endRequest();
}

void NmMsg::msgSetLoopbackMode(int src_id, bool mode, const std::string& location_code)
{
    beginRequest(src_id, APPL_QUERY, SET_LOOPBACK_MODE, 0);
    // The flag has to come first, because the location has no end mark and would swallow whatever
    // followed it.
    appendFlag(payload, mode);
    payload.append(location_code);
    endRequest();
}

void NmMsg::msgCheckLoopbackAdapter(int src_id, const std::string& location_code)
{
    beginRequest(src_id, APPL_QUERY, CHECK_LOOPBACK_ADAPTER, 0);
    payload.append(location_code);
    endRequest();
}

void NmMsg::msgReportDeviceError(int src_id, int type, const std::string& location_code)
{
    beginRequest(src_id, APPL_QUERY, REPORT_DEVICE_ERROR, 0);
    // The fixed-size type takes bytes 0 to 3, so the unterminated location can run from byte 4 to
    // the end.
    wire::appendI32le(payload, type);
    payload.append(location_code);
    endRequest();
}

// Statistics and diagnostics requests go straight to the device that runs the
// port's master subnet manager. They set SEND like every request: a client
// that reuses a received reply object must send it out as a request.

void NmMsg::msgResetStatistics(int src_id, const std::string& location_code, int device_id,
                               const std::string& port_index, const std::string& node_guid,
                               const std::string& subnet_prefix)
{
    // The device id travels only in the destination field of the header, so the port texts start
    // at byte 0, where getStatsInfo reads them.
    beginRequest(src_id, APPL_QUERY, RESET_STATISTICS, device_id);
    appendPortTexts(payload, location_code, port_index, node_guid, subnet_prefix);
    endRequest();
}

void NmMsg::msgReadStatistics(int src_id, const std::string& location_code, int device_id,
                              const std::string& port_index, const std::string& node_guid,
                              const std::string& subnet_prefix)
{
    beginRequest(src_id, APPL_QUERY, READ_STATISTICS, device_id);
    appendPortTexts(payload, location_code, port_index, node_guid, subnet_prefix);
    endRequest();
}

void NmMsg::msgSetDiagnosticsMode(int src_id, const std::string& location_code, int device_id,
                                  const std::string& port_index, const std::string& node_guid,
                                  const std::string& subnet_prefix, unsigned char mode)
{
    beginRequest(src_id, APPL_QUERY, SET_DIAGNOSTICS_MODE, device_id);
    // The mode takes byte 0 and moves the port texts to byte 1, as getSetDiagInfo expects. The
    // request that only asks for the mode has no such byte.
    payload.push_back(static_cast<char>(mode));
    appendPortTexts(payload, location_code, port_index, node_guid, subnet_prefix);
    endRequest();
}

void NmMsg::msgGetDiagnosticsMode(int src_id, const std::string& location_code, int device_id,
                                  const std::string& port_index, const std::string& node_guid,
                                  const std::string& subnet_prefix)
{
    beginRequest(src_id, APPL_QUERY, GET_DIAGNOSTICS_MODE, device_id);
    appendPortTexts(payload, location_code, port_index, node_guid, subnet_prefix);
    endRequest();
}

// The sub-command comes from the caller and is not checked, so any value given goes out under
// NM_ASYNC.
void NmMsg::msgRefreshGui(int src_id, eNmMsgSubCommand refresh_type)
{
    beginRequest(src_id, NM_ASYNC, refresh_type, 0);
    endRequest();
}

void NmMsg::msgAsync(int src_id, int dest_id)
{
    beginRequest(src_id, DEV_ASYNC, ASYNC, dest_id);
    endRequest();
}

// Call this before setDeviceList, which replaces the payload but leaves the command and sequence
// alone. In the opposite order beginRequest would wipe the list.
void NmMsg::msgUpdateDeviceMap(int src_id)
{
    // The hub writes the device list into the payload afterwards.
    beginRequest(src_id, NM_ASYNC, UPDATE_DEV_MAP, 0);
    endRequest();
}

void NmMsg::msgSwitchDown(int src_id, const std::string& list_of_ips)
{
    beginRequest(src_id, NM_ASYNC, SWITCH_DOWN, 0);
    appendText0(payload, list_of_ips);
    endRequest();
}

void NmMsg::msgReexploreDevices(int src_id, int dest_id, const std::vector<uint32_t>& device_vector)
{
    beginRequest(src_id, NM_ASYNC, REEXPLORE_DEVICES, dest_id);
    // Each id takes 5 bytes, four for the number and one space. Split the payload by position, not
    // by searching for spaces: id 32 is itself written as 20 00 00 00 before its space. An empty
    // vector gives an empty payload.
    for (uint32_t id : device_vector) {
        wire::append32le(payload, id);
        payload.push_back(' ');
    }
    endRequest();
}
