/*
 * Builds hardware-server requests in place inside the message's own buffers. The public builders
 * pass their opcodes through setHeader, which calls setLengths first; the IP query calls
 * setLengths directly. Header fields are written in host order, while addresses and times go into
 * the payload already little-endian. No builder touches internal_use or corr, so a reused message
 * keeps their old values unless voskZeroHeader runs first.
 */
#include "VoskMessage.h"

#include "WireCodec.h"

#include <cstring>

BaseMessage::BaseMessage()
    : header_len(0), payload_len(0), trailer_len(0), message_type(0), source_client(0), target_client(0),
      reg_class(0)
{
    std::memset(header, 0, sizeof header);
    std::memset(payload, 0, sizeof payload);
    std::memset(trailer, 0, sizeof trailer);
}

void VoskMessage::setLengths(uint16_t payload_length)
{
    setMessageType(VOSK_REQUEST_MSG);
    header_len = static_cast<int>(VOSK_HEADER_SIZE);
    trailer_len = 0;
    payload_len = payload_length;
    // The length is held twice, in the header and in payload_len, and the two are set together
    // here.
    voskGetHdrPtr()->length = payload_length;
}

void VoskMessage::setHeader(uint8_t major, uint8_t minor, uint16_t payload_length, uint32_t vport, uint8_t cage_id)
{
    setLengths(payload_length);
    VoskHeader* h = voskGetHdrPtr();
    h->bop = VOSK_BOP;
    h->major = major;
    h->minor = minor;
    h->vport = vport;
    h->cage_id = cage_id;
}

bool VoskMessage::voskBpaDataPassThroughRequest(uint32_t vport, uint8_t cage_id, uint16_t payload_length)
{
    // Tested before anything is written, so a refused call leaves the previous message intact;
    // 8192 passes, 8193 does not.
    if (payload_length > VOSK_MAX_REQUEST_PAYLOAD)
        return false;
    setHeader(VOSK_BPA_PASS_THROUGH, BPA_DATA_REQUEST, payload_length, vport, cage_id);
    return true;
}

bool VoskMessage::voskBpaNoDataPassThroughRequest(uint32_t vport, uint8_t cage_id, uint16_t payload_length)
{
    if (payload_length > VOSK_MAX_REQUEST_PAYLOAD)
        return false;
    setHeader(VOSK_BPA_PASS_THROUGH, BPA_NO_DATA_REQUEST, payload_length, vport, cage_id);
    return true;
}

bool VoskMessage::voskCspPassThroughRequest(uint32_t vport, uint16_t payload_length)
{
    if (payload_length > VOSK_MAX_REQUEST_PAYLOAD)
        return false;
    setHeader(VOSK_CSP_PASS_THROUGH, CSP_REQUEST, payload_length, vport, 0);
    return true;
}

void VoskMessage::voskQueryBpasRequest()
{
    setHeader(VOSK_QUERY, QUERY_BPAS_REQUEST, 0, 0, 0);
}

void VoskMessage::voskQueryCspsRequest()
{
    setHeader(VOSK_QUERY, QUERY_CSPS_REQUEST, 0, 0, 0);
}

void VoskMessage::voskQueryVportRequest(uint8_t minor)
{
    setHeader(VOSK_QUERY, minor, 0, 0, 0);
}

void VoskMessage::voskQueryRemoteVportRequest(uint8_t minor, uint32_t address)
{
    setHeader(VOSK_QUERY, minor, 4, 0, 0);
    wire::put32le(payload, address);
}

void VoskMessage::voskQueryIPRequest()
{
    // vport and cage id stay as the message carries them.
    setLengths(0);
    VoskHeader* h = voskGetHdrPtr();
    h->bop = VOSK_BOP;
    h->major = VOSK_QUERY;
    h->minor = QUERY_GLOBAL_IPS_REQUEST;
}

void VoskMessage::voskRegisterRequest(uint8_t minor, uint32_t address, uint64_t time)
{
    setHeader(VOSK_REGISTER, minor, 12, 0, 0);
    wire::put32le(payload, address);
    wire::put64le(payload + 4, time);
}

void VoskMessage::voskRegisterRequest(uint8_t minor)
{
    // Both lengths are saved because setHeader overwrites payload_len with the header's length,
    // and the two can differ: after clearPayload on a 12-byte message, length is 12 and
    // payload_len 0, and both must stay so.
    const uint16_t length = voskGetHdrPtr()->length;
    const int kept_payload_len = payload_len;
    setHeader(VOSK_REGISTER, minor, length, 0, 0);
    payload_len = kept_payload_len;
}

void VoskMessage::voskZeroHeader()
{
    // Leaves payload, trailer and their lengths alone; bop is zero as well until a builder sets it
    // again.
    header_len = static_cast<int>(VOSK_HEADER_SIZE);
    std::memset(header, 0, VOSK_HEADER_SIZE);
}
