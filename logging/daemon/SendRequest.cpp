/*
 * Lays out a client's record as one fixed-size request: link header, then a prefix with mask and
 * address, then the error log body. The header and prefix numbers are little-endian, while the
 * byte order of most body numbers depends on the kind of body.
 */
#include "SendRequest.h"

#include "PoldMsg.h"
#include "PushedMessage.h"
#include "WireCodec.h"

#include <arpa/inet.h>

#include <cstring>

namespace quilld {

std::vector<uint8_t> buildSendToClient(const trace_rec_t& r, uint32_t mask, uint32_t address,
                                       SendBody body)
{
    // Zero-filled, so bytes that no field covers go out as zeros.
    std::vector<uint8_t> out(SEND_REQUEST_SIZE, 0);
    uint8_t* h = out.data();
    wire::put32le(h, VOSK_BOP);
    h[4] = VOSK_REGISTER;
    h[5] = REG_SEND_TO_CLIENT_REQUEST;
    // The length counts prefix and body, without the link header.
    wire::put16le(h + 6, static_cast<uint16_t>(PUSH_PREFIX_SIZE + ERRLOG_BODY_SIZE));
    uint8_t* rest = h + LINK_HEADER_SIZE;
    wire::put32le(rest, mask);
    // The address arrives in network order: bytes 0A 01 02 03 become the number 0x0A010203 and are
    // sent as 03 02 01 0A.
    wire::put32le(rest + 4, ntohl(address));

    uint8_t* b = rest + PUSH_PREFIX_SIZE;
    const errlog_record& e = r.errlogrec;
    wire::put32be(b + BODY_OFF_TRACE_TYPE, static_cast<uint32_t>(r.trace_type));
    wire::put32be(b + BODY_OFF_REMOTE_CMD, r.remote_cmd);
    std::memcpy(b + BODY_OFF_PAYLOAD, e.errorlog_payload, sizeof e.errorlog_payload);
    b[BODY_OFF_LOG_TYPE] = e.logType;
    std::memcpy(b + BODY_OFF_EVENT_NAME, e.eventName, sizeof e.eventName);
    std::memcpy(b + BODY_OFF_PRIMARY_DATA, e.primaryData, sizeof e.primaryData);
    b[BODY_OFF_SECONDARY_FLAG] = e.hasSecondaryDataBlk;
    std::memcpy(b + BODY_OFF_LOCATION_CODE, e.location_code, sizeof e.location_code);
    // An errorId of 0x1234 is sent as 12 34 in an error log and as 34 12 otherwise. Trace type and
    // command, written above, are big-endian in both.
    if (body == SendBody::ErrorLog) {
        wire::put16be(b + BODY_OFF_ERROR_ID, e.errorId);
        wire::put32be(b + BODY_OFF_LOG_OPTION, e.logOption);
        wire::put64be(b + BODY_OFF_REFCODE_EXT, e.refcodeExt);
        wire::put32be(b + BODY_OFF_PRIMARY_DATA_LEN, e.primaryDataLen);
        wire::put64be(b + BODY_OFF_SRC, e.SRC);
        wire::put32be(b + BODY_OFF_WHICH_LOG, static_cast<uint32_t>(e.whichLog));
    } else {
        wire::put16le(b + BODY_OFF_ERROR_ID, e.errorId);
        wire::put32le(b + BODY_OFF_LOG_OPTION, e.logOption);
        wire::put64le(b + BODY_OFF_REFCODE_EXT, e.refcodeExt);
        wire::put32le(b + BODY_OFF_PRIMARY_DATA_LEN, e.primaryDataLen);
        wire::put64le(b + BODY_OFF_SRC, e.SRC);
        wire::put32le(b + BODY_OFF_WHICH_LOG, static_cast<uint32_t>(e.whichLog));
    }
    return out;
}

} // namespace quilld
