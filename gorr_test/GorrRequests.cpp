// The requests whose body the hardware server's own protocol defines: vport
// and data queries, the InfiniBand switch list, registrations, the server's
// connections to service processors and virtual serial connections. Every
// request has cage id 0, internal_use 0 and a zero correlator; integers and
// addresses go out least significant byte first, as typed (a test tool sends
// what it is told).

#include "GorrTest.h"

#include "GorrBuild.h"
#include "GorrOutput.h"
#include "WireCodec.h"

#include <cstring>

namespace {

using gorrbuild::directHeader;

// A text field: 16-bit count including the zero byte, the characters, the
// zero byte. Returns the bytes written (text length + 3).
size_t putText(unsigned char* at, const std::string& text)
{
    // The count is 16 bits wide and would wrap for very long text, so callers check the size with
    // requestFits first. The text "abc" gives the count 4 and goes out as 04 00 61 62 63 00, six
    // bytes in all.
    wire::put16le(at, static_cast<uint16_t>(text.size() + 1));
    std::memcpy(at + 2, text.data(), text.size());
    at[2 + text.size()] = 0;
    // Two count bytes and the zero byte make the 3. The callers add the same 3 per text when they
    // size the request, so the two must change together.
    return text.size() + 3;
}

// The minor of a connection request by connection type; 0 (after the
// message) for a type that is neither.
uint8_t minorByType(uint32_t connection_type, uint8_t cec_minor, uint8_t bpa_minor)
{
    // The type itself is not sent. It only selects which of the caller's two minors goes into the
    // header.
    if (connection_type == PRK_CEC_TESK)
        return cec_minor;
    if (connection_type == PRK_BPA_TESK)
        return bpa_minor;
    // Both callers take 0 as the sign to return before they build anything, so 0 cannot serve as a
    // real minor here.
    gorrPrint("Invalid connection type.");
    return 0;
}

} // namespace

// ---- Building blocks ------------------------------------------------------------------

void GorrTest::sendVportQuery(uint8_t minor)
{
    sendVportQuery_Fd(fd, minor);
}

// The descriptor is the caller's choice; sendVportQuery passes the command connection.
void GorrTest::sendVportQuery_Fd(int to_fd, uint8_t minor)
{
    VoskMessage m;
    m.voskQueryVportRequest(minor);
    // The send converts the header to wire order in place, so each request builds a fresh message:
    // sending the same one twice would convert its fields twice. The write is finished or given up
    // before the call returns, so a message on the stack lives long enough.
    sendMessage_Fd(to_fd, m);
}

void GorrTest::sendRemoteQuery(uint8_t minor, uint32_t ip_address)
{
    VoskMessage m;
    m.voskQueryRemoteVportRequest(minor, ip_address);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendPrasksVportQuery(uint8_t minor, uint32_t connection_manager)
{
    VoskMessage m;
    // The last argument is the payload length and must equal the bytes filled in below, here one
    // 32-bit value. The server finds the start of the next request by this length.
    directHeader(m, VOSK_QUERY, minor, 0, 4);
    wire::put32le(m.payload, connection_manager);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendPrkDataQuery(uint8_t minor, uint32_t vport)
{
    VoskMessage m;
    // The vport travels in the header, so the request has no payload and consists of the 30 header
    // bytes alone.
    directHeader(m, VOSK_QUERY, minor, vport, 0);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendIBswitch(uint8_t minor, uint32_t ip_address)
{
    VoskMessage m;
    directHeader(m, VOSK_IB_MAJOR, minor, 0, 4);
    // The address is treated as a plain number: 0x7F000001 goes out as 01 00 00 7F. The order of
    // the octets on the wire therefore depends on how the caller packed them.
    wire::put32le(m.payload, ip_address);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendRegistrationMaskRequest_Fd(int to_fd, uint32_t ip_address, uint64_t time_stamp,
                                              uint32_t reg_mask)
{
    VoskMessage m;
    m.voskRegisterRequest(REG_MASK_REQUEST, ip_address, time_stamp);
    // The mask goes behind the first 12 bytes, the combined size of the 32-bit address and the
    // 64-bit time stamp, which makes a body of 16.
    wire::put32le(m.payload + 12, reg_mask);
    // Both lengths have to grow with the added mask: payload_len decides how many bytes are
    // written, the header's length how many the receiver expects. If they differed, the requests
    // after this one would be cut at the wrong place. The header's length is set in host order,
    // since the send converts it.
    m.payload_len = 16;
    m.voskGetHdrPtr()->length = 16;
    sendMessage_Fd(to_fd, m);
}

void GorrTest::sendPrkAsyncRegistration(uint8_t minor, uint32_t vport)
{
    VoskMessage m;
    directHeader(m, VOSK_REGISTER, minor, vport, 0);
    sendMessage_Fd(fd, m);
}

void GorrTest::resetPrkTeskConnection(uint8_t minor, uint32_t vport, uint8_t type)
{
    VoskMessage m;
    directHeader(m, VOSK_TESK_MAJOR, minor, vport, 1);
    // The reset type is the whole body and is sent unchecked.
    m.payload[0] = type;
    sendMessage_Fd(fd, m);
}

// ---- Queries --------------------------------------------------------------------------

void GorrTest::sendLocalBpaQuery() { sendVportQuery(QUERY_BPAS_REQUEST); }
void GorrTest::sendLocalCspQuery() { sendVportQuery(QUERY_CSPS_REQUEST); }
void GorrTest::sendGlobalCspQuery() { sendVportQuery(QUERY_GLOBAL_CSPS_REQUEST); }
void GorrTest::sendGlobalBpaQuery() { sendVportQuery(QUERY_GLOBAL_BPAS_REQUEST); }
// This query and the next share one minor; only the connection manager in the body tells them
// apart.
void GorrTest::sendLocalLparCecQuery() { sendPrasksVportQuery(QUERY_TESKS_REQUEST, LPAR_MANAGEMENT); }
void GorrTest::sendLocalNetCecQuery() { sendPrasksVportQuery(QUERY_TESKS_REQUEST, NETWORK_MANAGEMENT); }
void GorrTest::sendPrkCecDataQuery(uint32_t vport) { sendPrkDataQuery(QUERY_TESK_DATA_REQUEST, vport); }

void GorrTest::sendGlobalIPQuery()
{
    VoskMessage m;
    m.voskQueryIPRequest();
    sendMessage_Fd(fd, m);
}

void GorrTest::sendRemoteCspQuery(uint32_t ip_address) { sendRemoteQuery(QUERY_REMOTE_CSPS_REQUEST, ip_address); }
void GorrTest::sendRemoteBpaQuery(uint32_t ip_address) { sendRemoteQuery(QUERY_REMOTE_BPAS_REQUEST, ip_address); }
void GorrTest::sendKelmMtmsQuery(uint32_t ip_address) { sendRemoteQuery(QUERY_KELM_MTMS_REQUEST, ip_address); }
void GorrTest::sendLocalLparBpaQuery() { sendPrasksVportQuery(QUERY_PRK_BPAS_REQUEST, LPAR_MANAGEMENT); }
void GorrTest::sendLocalNetBpaQuery() { sendPrasksVportQuery(QUERY_PRK_BPAS_REQUEST, NETWORK_MANAGEMENT); }
void GorrTest::sendPrkBpaDataQuery(uint32_t vport) { sendPrkDataQuery(QUERY_BPA_DATA_REQUEST, vport); }
// The switch list is asked for as a vport query, whereas adding and removing a switch use
// VOSK_IB_MAJOR.
void GorrTest::sendIBswitchQuery() { sendVportQuery(QUERY_IB_REQUEST); }

// ---- InfiniBand switches ---------------------------------------------------------------

void GorrTest::addIBswitch(uint32_t ip_address) { sendIBswitch(IB_ADD_SWITCH_REQUEST, ip_address); }
void GorrTest::rmIBswitch(uint32_t ip_address) { sendIBswitch(IB_RM_SWITCH_REQUEST, ip_address); }

// ---- Registrations ---------------------------------------------------------------------

void GorrTest::sendGorrRegistrationRequest(uint32_t ip_address, uint64_t time_stamp)
{
    VoskMessage m;
    m.voskRegisterRequest(REG_GORR_REQUEST, ip_address, time_stamp);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendElRegistrationRequest(uint32_t ip_address, uint64_t time_stamp)
{
    VoskMessage m;
    m.voskRegisterRequest(REG_EL_REQUEST, ip_address, time_stamp);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendRegistrationMaskRequest(uint32_t ip_address, uint64_t time_stamp, uint32_t reg_mask)
{
    sendRegistrationMaskRequest_Fd(fd, ip_address, time_stamp, reg_mask);
}

void GorrTest::sendPrkCecAsyncRegistration(uint32_t vport) { sendPrkAsyncRegistration(REG_TESK_ASYNC_REQUEST, vport); }
void GorrTest::sendBrontelRpcRegistration(uint32_t vport) { sendPrkAsyncRegistration(REG_RPC_OUT_REQUEST, vport); }
// This registration takes no vport from its caller, so the header carries 0.
void GorrTest::sendVoskCimClientDaemonRegistration() { sendPrkAsyncRegistration(REG_CIM_CLIENTD_REQUEST, 0); }
void GorrTest::sendPrkBpaAsyncRegistration(uint32_t vport) { sendPrkAsyncRegistration(REG_BPA_ASYNC_REQUEST, vport); }

// ---- The hardware server's connections to service processors --------------------------

void GorrTest::sendAddTesk(std::string tesk_address, std::string tesk_password, uint32_t connection_manager,
                           uint32_t connection_type)
{
    const uint8_t minor = minorByType(connection_type, TESK_ADD_CONNECTION_REQUEST, PRK_BPA_ADD_CONNECTION_REQUEST);
    if (minor == 0)
        return;
    // Two text fields and the 32-bit manager; refused before anything is
    // built, since a long text would overflow the payload and its count.
    const size_t n = (tesk_address.size() + 3) + (tesk_password.size() + 3) + 4;
    // With an address of 8 characters and a password of 6, n is 11 + 9 + 4 = 24. At the limit of
    // 8192 bytes the two texts together can hold 8182 characters.
    if (!requestFits(n))
        return;
    VoskMessage m;
    directHeader(m, VOSK_TESK_MAJOR, minor, 0, n);
    // The offset follows the text lengths: with 8 and 6 characters the password field starts at 11
    // and the manager at 20, ending exactly at the 24 bytes given to directHeader.
    size_t at = putText(m.payload, tesk_address);
    at += putText(m.payload + at, tesk_password);
    wire::put32le(m.payload + at, connection_manager);
    sendMessage_Fd(fd, m);
}

void GorrTest::resetPrkCecTeskConnection(uint32_t vport, uint8_t type)
{
    resetPrkTeskConnection(TESK_RESET_CONNECTION_REQUEST, vport, type);
}

void GorrTest::sendChangePoldTeskPassword(uint32_t vport, std::string tesk_password, uint32_t connection_type)
{
    const uint8_t minor =
        minorByType(connection_type, TESK_SET_PLATFORM_PWD_REQUEST, PRK_BPA_SET_PLATFORM_PWD_REQUEST);
    if (minor == 0)
        return;
    // One text field is the whole body, so the password may have up to 8189 characters. The vport
    // in the header names the connection, where sendAddTesk sends 0.
    const size_t n = tesk_password.size() + 3;
    if (!requestFits(n))
        return;
    VoskMessage m;
    directHeader(m, VOSK_TESK_MAJOR, minor, vport, n);
    putText(m.payload, tesk_password);
    sendMessage_Fd(fd, m);
}

void GorrTest::resetPrkBpaTeskConnection(uint32_t vport, uint8_t type)
{
    resetPrkTeskConnection(BPA_RESET_CONNECTION_REQUEST, vport, type);
}

// ---- Virtual serial connections ---------------------------------------------------------

void GorrTest::sendListVirtualSerialConnections(uint32_t vport)
{
    VoskMessage m;
    directHeader(m, VOSK_VSERIAL, VSERIAL_LIST_REQUEST, vport, 0);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendOpenVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                               uint16_t protocol)
{
    VoskMessage m;
    directHeader(m, VOSK_VSERIAL, VSERIAL_OPEN_REQUEST, vport, 8);
    wire::put16le(m.payload, partition_id);
    wire::put16le(m.payload + 2, session_id);
    // This field is written as zero and keeps the protocol at offset 6, so the four 16-bit fields
    // fill the 8 bytes declared above.
    wire::put16le(m.payload + 4, 0);
    wire::put16le(m.payload + 6, protocol);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendCloseVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                                bool force_close)
{
    VoskMessage m;
    directHeader(m, VOSK_VSERIAL, VSERIAL_CLOSE_REQUEST, vport, 6);
    wire::put16le(m.payload, partition_id);
    wire::put16le(m.payload + 2, session_id);
    // The flag takes a full 16-bit field: true goes out as 01 00.
    wire::put16le(m.payload + 4, force_close ? 1 : 0);
    sendMessage_Fd(fd, m);
}

void GorrTest::sendWriteVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                                uint16_t data_length, const unsigned char* data)
{
    const size_t fixed = 6;
    // The sum is computed as size_t and cannot wrap at 16 bits: 6 + 65535 is compared as 65541 and
    // refused. Up to 8186 data bytes pass. The send path checks the size again, but only after the
    // header has been built with its length.
    if (!requestFits(fixed + data_length))
        return;
    VoskMessage m;
    // The length covers both parts, although only the first 6 bytes are placed in the message's
    // own payload.
    directHeader(m, VOSK_VSERIAL, VSERIAL_WRITE_REQUEST, vport, fixed + data_length);
    wire::put16le(m.payload, partition_id);
    wire::put16le(m.payload + 2, session_id);
    // The data count repeats what the header's length implies, less the 6 fixed bytes.
    wire::put16le(m.payload + 4, data_length);
    // The data go out from the caller's buffer, as the third gather entry.
    sendMessage_Fd(fd, m, m.payload, fixed, data, data_length);
}
