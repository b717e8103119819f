/*
 * Turns the link's byte stream into classified messages. feed appends to one buffer; next aligns
 * start on a bop, waits until the header and its length bytes are held, fills a LinkMessage and
 * moves start past it. One feed may complete several messages, so a caller repeats next until it
 * returns false. Bytes before start are already consumed but stay in the buffer until a later feed
 * drops them.
 */
#include "PushedMessage.h"

#include "WireCodec.h"

#include <algorithm>
#include <cstring>

namespace {

uint16_t le16(const uint8_t* p) { return wire::get16le(p); }
uint32_t le32(const uint8_t* p) { return wire::get32le(p); }
uint64_t le64(const uint8_t* p) { return wire::get64le(p); }

const uint8_t BOP_BYTES[4] = {0xAB, 0xAB, 0xAB, 0xAB};
const uint8_t MJR_REGISTER = 0x20;
const uint8_t MNR_REG_MASK_RESPONSE = 0x41;
const uint8_t MNR_REG_MASK_FAILURE = 0x42;
const uint8_t MNR_SEND_TO_CLIENT_RESPONSE = 0x4D;
const uint8_t MNR_SEND_TO_CLIENT_FAILURE = 0x4E;

} // namespace

void LinkFramer::feed(const uint8_t* bytes, std::size_t n)
{
    if (start > 0 && start == buf.size()) {
        buf.clear();
        start = 0;
    } else if (start > 65536) {
        // Erasing moves the bytes still held, so it waits until more than 65536 are consumed
        // instead of running for every message.
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
    buf.insert(buf.end(), bytes, bytes + n);
}

std::size_t LinkFramer::takeSkipped()
{
    const std::size_t n = skipped;
    skipped = 0;
    return n;
}

void LinkFramer::resync()
{
    const std::size_t have = buf.size() - start;
    if (have >= 4 && std::memcmp(buf.data() + start, BOP_BYTES, 4) == 0)
        return;
    // The next bop, or the last three bytes, which may begin one.
    const auto from = buf.begin() + static_cast<std::ptrdiff_t>(start);
    const auto it = std::search(from, buf.end(), BOP_BYTES, BOP_BYTES + 4);
    std::size_t drop;
    if (it != buf.end()) {
        drop = static_cast<std::size_t>(it - from);
    } else {
        // With ten bytes held and no bop, seven go at once; if the last three are 01 AB AB, the
        // loop drops the 01 as well and two remain.
        drop = have > 3 ? have - 3 : 0;
        // Of what is kept, only a run of 0xAB can begin a bop.
        while (drop < have && buf[start + drop] != 0xAB)
            ++drop;
    }
    skipped += drop;
    start += drop;
}

bool LinkFramer::next(LinkMessage& out)
{
    resync();
    const std::size_t have = buf.size() - start;
    if (have < LINK_HEADER_SIZE)
        return false;
    const uint8_t* h = buf.data() + start;
    const uint16_t length = le16(h + 6);
    // start has not moved past the header, so the same header is read again once more bytes have
    // been fed; out is still untouched.
    if (have < LINK_HEADER_SIZE + length)
        return false;

    // Clears the mask, sender and record a previous push may have left in out, since replies and
    // short pushes do not set them.
    out = LinkMessage();
    out.major = h[4];
    out.minor = h[5];
    out.length = length;
    const uint8_t* rest = h + LINK_HEADER_SIZE;
    // Replies are recognised before the length test, so a short one is not reported as a
    // ShortPush.
    if (out.major == MJR_REGISTER &&
        (out.minor == MNR_REG_MASK_RESPONSE || out.minor == MNR_REG_MASK_FAILURE)) {
        out.kind = LinkMessage::Kind::RegisterReply;
    } else if (out.major == MJR_REGISTER && (out.minor == MNR_SEND_TO_CLIENT_RESPONSE ||
                                             out.minor == MNR_SEND_TO_CLIENT_FAILURE)) {
        out.kind = LinkMessage::Kind::SendReply;
    } else if (length < PUSH_MIN_LENGTH) {
        out.kind = LinkMessage::Kind::ShortPush;
    } else {
        out.kind = LinkMessage::Kind::Push;
        out.mask = le32(rest);
        std::memcpy(&out.sender, rest + 4, 4);
        // At least 2409 bytes remain here after the length test, so the result needs no check;
        // bytes beyond the body are passed over with the message.
        convertErrlogBody(rest + PUSH_PREFIX_SIZE, length - PUSH_PREFIX_SIZE, out.record);
    }
    start += LINK_HEADER_SIZE + length;
    return true;
}

bool convertErrlogBody(const uint8_t* b, std::size_t len, trace_rec_t& r)
{
    if (b == nullptr || len < ERRLOG_BODY_SIZE)
        return false;
    // testint has no place in the pushed body and keeps the zero set here.
    r = makeTraceRecord();
    r.trace_type = static_cast<int32_t>(le32(b + BODY_OFF_TRACE_TYPE));
    r.remote_cmd = le32(b + BODY_OFF_REMOTE_CMD);
    errlog_record& e = r.errlogrec;
    std::memcpy(e.errorlog_payload, b + BODY_OFF_PAYLOAD, sizeof e.errorlog_payload);
    e.logType = b[BODY_OFF_LOG_TYPE];
    // The body has no alignment bytes: errorId is at 2057 here but at 2058 in a client's record,
    // so the EL_OFF_ offsets do not fit.
    e.errorId = le16(b + BODY_OFF_ERROR_ID);
    e.logOption = le32(b + BODY_OFF_LOG_OPTION);
    e.refcodeExt = le64(b + BODY_OFF_REFCODE_EXT);
    std::memcpy(e.eventName, b + BODY_OFF_EVENT_NAME, sizeof e.eventName);
    std::memcpy(e.primaryData, b + BODY_OFF_PRIMARY_DATA, sizeof e.primaryData);
    e.primaryDataLen = le32(b + BODY_OFF_PRIMARY_DATA_LEN);
    e.hasSecondaryDataBlk = b[BODY_OFF_SECONDARY_FLAG];
    std::memcpy(e.location_code, b + BODY_OFF_LOCATION_CODE, sizeof e.location_code);
    e.SRC = le64(b + BODY_OFF_SRC);
    e.whichLog = static_cast<int32_t>(le32(b + BODY_OFF_WHICH_LOG));
    return true;
}
