// Pass-through requests to the service processors and the hypervisor, the
// byte-order helpers of the inner format, and the readers of the
// read-statistics and get-diagnostics-mode replies.

#include "PoldMsg.h"

#include "PoldMsgField.h"
#include "WireCodec.h"

#include <cstdio>

// ---- Building ----------------------------------------------------------------------

void PoldMsg::buildPassThrough(uint16_t target, uint8_t flags, int32_t token, uint16_t opcode,
                               const std::string& data)
{
    // Starts from an empty payload, so one PoldMsg can be reused for several requests. The outer
    // header is left alone here: callers run setPassThroughHeader afterwards, because it needs the
    // finished payload's size.
    payload.clear();
    msg_direction = MSG_DIRECT_KELM_TO_TESK_SEND;

    // The hypervisor takes a fixed 16-byte data area: the data, then zero
    // bytes, their count in pad_length and the data length in reserved.
    const bool hyp = target == MARV_FUNC_ZALT_LPAR_CFG;
    // The hypervisor form requires data of at most 16 bytes, since the subtraction is narrowed to
    // one byte. The builders below pass 0 to 7 bytes. With 6 bytes of data, pad is 10, reserved is
    // 6 and total is 40.
    const uint8_t pad = hyp ? static_cast<uint8_t>(16 - data.size()) : MARV_PAD;
    const uint32_t reserved = hyp ? static_cast<uint32_t>(data.size()) : MARV_RESERVED;
    // The total counts the inner header too. A service-processor request with 8 data bytes
    // announces 24 + 8 = 32, one without data announces 24.
    const uint32_t total = hyp ? MARV_HEADER_LEN_PLUS_16
                               : static_cast<uint32_t>(MARV_HEADER_LEN + data.size());

    payload.reserve(total);
    // The order of these appends is the wire layout, so a field moved here shifts each one after
    // it. The fields add up to 24 bytes, which puts the data at the offset the reply readers also
    // count from.
    wire::append32be(payload, MARV_EYE_CATCHER_AND_VER);
    wire::append32be(payload, total);
    wire::append32be(payload, static_cast<uint32_t>(token));
    wire::append16be(payload, target);
    payload.push_back(static_cast<char>(flags));
    payload.push_back(static_cast<char>(pad));
    wire::append32be(payload, reserved);
    wire::append16be(payload, opcode);
    wire::append16be(payload, static_cast<uint16_t>(MARV_STATUS_OK));
    payload += data;
    // Brings the hypervisor form to its fixed 40 bytes whatever the data length, so the size
    // matches the total already written. A request without data gets 16 zero bytes.
    if (hyp)
        payload.append(pad, '\0');
}

namespace {

// Writes the first 14 bytes of the outer header. Multi-byte fields are little-endian here, unlike
// the inner header in the payload. The string is cleared first, so a second call replaces the old
// header, and the caller must still append the correlator to complete it.
void appendOuterStart(std::string& h, uint16_t payload_len, uint32_t vport)
{
    h.clear();
    h.reserve(VOSK_HEADER_SIZE);
    wire::append32le(h, VOSK_BOP);
    h.push_back(static_cast<char>(VOSK_TESK_MAJOR));
    h.push_back(static_cast<char>(TESK_PASSTHROUGH_REQUEST));
    wire::append16le(h, payload_len);
    wire::append32le(h, vport);
    wire::append16le(h, POLD_TIMEOUT);
}

// Packs the 6-byte data area shared by the topology, statistics and diagnostics requests,
// big-endian and without a gap. DRC index 0x01020304 with port 2 gives 01 02 03 04 00 02.
std::string drcAndPort(uint32_t drc, uint16_t port)
{
    std::string d;
    wire::append32be(d, drc);
    wire::append16be(d, port);
    return d;
}

} // namespace

// The three overloads differ in the type of the last argument, which selects the matching
// createCorrelator. Callers therefore cast that argument: a plain 0 would convert equally well to
// each of the three types and would not compile.
void PoldMsg::setPassThroughHeader(int seq, uint16_t payload_len, uint32_t vport, int dev_id,
                                   uint32_t DRCindex)
{
    appendOuterStart(header, payload_len, vport);
    header += createCorrelator(seq, dev_id, DRCindex);
    // Set last, once the header is whole. Since payload_len comes from the payload's size, the
    // payload must have been built before this point.
    msg_state = MSG_STATE_FULL;
}

// Form for a correlator keyed by a 64-bit GUID, used by the msgGetLparName overload that takes
// one.
void PoldMsg::setPassThroughHeader(int seq, uint16_t payload_len, uint32_t vport, int dev_id,
                                   uint64_t guid)
{
    appendOuterStart(header, payload_len, vport);
    header += createCorrelator(seq, dev_id, guid);
    msg_state = MSG_STATE_FULL;
}

// Form for a correlator keyed by a 16-bit partition id. Passing a wider integer would pick another
// overload and so another correlator.
void PoldMsg::setPassThroughHeader(int seq, uint16_t payload_len, uint32_t vport, int dev_id,
                                   uint16_t lparID)
{
    appendOuterStart(header, payload_len, vport);
    header += createCorrelator(seq, dev_id, lparID);
    msg_state = MSG_STATE_FULL;
}

// ---- Service-processor requests -------------------------------------------------------

void PoldMsg::msgAckPendingTeskEvents(int seq, unsigned int vport, int dev_id)
{
    // No data follows, so the payload is the 24-byte inner header alone.
    buildPassThrough(MARV_FUNC_KELMX, MARV_FLAG, MARV_CALLER_ID, MARV_OP_ACK_PENDING_EVENTS,
                     std::string());
    // The narrowing to 16 bits loses nothing: the requests built in these methods are 24 to 40
    // bytes long. The typed zero selects the 32-bit correlator where there is no handle or DRC
    // index to carry.
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id, uint32_t(0));
}

void PoldMsg::msgGetCecEventMask(int seq, unsigned int vport, int dev_id)
{
    buildPassThrough(MARV_FUNC_KELMX, MARV_FLAG, MARV_CALLER_ID,
                     MARV_OP_GET_EVENT_SUBSCRIPTION_MASK, std::string());
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id, uint32_t(0));
}

void PoldMsg::msgRegisterForTeskAsyncs(int seq, unsigned int vport, int dev_id)
{
    std::string data;
    // The data are a length word and then the mask it measures, 4 bytes each. The payload becomes
    // 32 bytes and the mask lands at payload byte 28.
    wire::append32be(data, EVENT_SUBSCRIPTION_MASK_LENGTH);
    wire::append32be(data, EVENT_SUBSCRIPTION_MASK);
    buildPassThrough(MARV_FUNC_KELMX, MARV_FLAG, MARV_CALLER_ID,
                     MARV_OP_SET_EVENT_SUBSCRIPTION_MASK, data);
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id, uint32_t(0));
}

void PoldMsg::msgGetCecName(int seq, unsigned int vport, int dev_id)
{
    buildPassThrough(MARV_FUNC_KELMX, MARV_FLAG, MARV_CALLER_ID, MARV_OP_GET_CEC_NAME,
                     std::string());
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id, uint32_t(0));
}

void PoldMsg::msgGetCecFrameCage(int seq, unsigned int vport, int dev_id)
{
    buildPassThrough(MARV_FUNC_KELMX, MARV_FLAG, MARV_CALLER_ID, MARV_OP_GET_CEC_FRAME_CAGE,
                     std::string());
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id, uint32_t(0));
}

void PoldMsg::msgGetCecState(int seq, unsigned int vport, int dev_id)
{
    buildPassThrough(MARV_FUNC_KELMX, MARV_FLAG, MARV_CALLER_ID, MARV_OP_GET_CEC_STATE,
                     std::string());
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id, uint32_t(0));
}

void PoldMsg::msgGetCecHcaInfo(int seq, unsigned int vport, int dev_id)
{
    // Goes to a different function code from the other service-processor requests here, which use
    // MARV_FUNC_KELMX.
    buildPassThrough(MARV_FUNC_CHIC, MARV_FLAG, MARV_CALLER_ID, MARV_OP_GET_CEC_HCA_INFO,
                     std::string());
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id, uint32_t(0));
}

void PoldMsg::msgGetCecVpd(int seq, unsigned int vport, int dev_id, unsigned int handle)
{
    std::string data;
    // The handle is sent twice: in the data, where it makes the payload 28 bytes, and as the key
    // of the outer correlator.
    wire::append32be(data, handle);
    buildPassThrough(MARV_FUNC_KELMX, MARV_FLAG, MARV_CALLER_ID, MARV_OP_GET_CEC_HCA_VPD, data);
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint32_t>(handle));
}

// ---- Hypervisor requests ----------------------------------------------------------------

void PoldMsg::msgAckPendingZaltEvents(int seq, unsigned int vport, int dev_id, int correlator)
{
    // Passes the caller's correlator as the inner token in place of the usual MARV_CALLER_ID, and
    // sets the acknowledgement flag instead of the request flag. The opcode equals the type of the
    // partition-change notice. The target selects the padded form, so even without data the
    // payload is 40 bytes.
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, ZALT_FLAG, correlator, MARV_OP_LPAR_CHANGE_ASYNC,
                     std::string());
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id, uint32_t(0));
}

void PoldMsg::msgGetZaltHcaInfo(int seq, unsigned int vport, int dev_id, unsigned short offset,
                                unsigned int handle)
{
    // The handle travels only in the correlator.
    std::string data;
    // Two data bytes, so the request carries a pad length of 14 and a reserved value of 2.
    wire::append16be(data, offset);
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, MARV_ZALT_FLAG, MARV_CALLER_ID,
                     MARV_OP_GET_ZALT_HCA_INFO, data);
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint32_t>(handle));
}

void PoldMsg::msgGetHcaTopology(int seq, unsigned int vport, int dev_id, unsigned int DRCindex,
                                unsigned short offset)
{
    // The offset takes the second slot of drcAndPort, the one the other callers fill with a port
    // number. The bytes on the wire are laid out the same way.
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, MARV_ZALT_FLAG, MARV_CALLER_ID,
                     MARV_OP_GET_HCA_TOPOLOGY, drcAndPort(DRCindex, offset));
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint32_t>(DRCindex));
}

void PoldMsg::msgGetLparName(int seq, unsigned int vport, int dev_id, unsigned short lparID)
{
    std::string data;
    // The partition id goes into the data for the hypervisor and also into the correlator through
    // the 16-bit overload.
    wire::append16be(data, lparID);
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, MARV_ZALT_FLAG, MARV_CALLER_ID,
                     MARV_OP_GET_LPAR_NAME, data);
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint16_t>(lparID));
}

void PoldMsg::msgGetLparName(int seq, unsigned int vport, int dev_id, unsigned short lparID,
                             unsigned long long guid)
{
    std::string data;
    // Builds the same payload as the overload without a GUID. The difference lies in the
    // correlator, which carries the GUID instead of the partition id.
    wire::append16be(data, lparID);
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, MARV_ZALT_FLAG, MARV_CALLER_ID,
                     MARV_OP_GET_LPAR_NAME, data);
    // The cast is needed where unsigned long long and uint64_t are distinct types, since the
    // overload choice would otherwise be ambiguous.
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint64_t>(guid));
}

void PoldMsg::msgResetStatistics(int seq, unsigned int vport, int dev_id, unsigned int DRCindex,
                                 unsigned short port)
{
    std::printf("PoldMsg::msgResetStatistics DRCindex=0x%x port=%u\n", DRCindex,
                static_cast<unsigned int>(port));
    // The opcode is what separates this request from msgReadStatistics. Target, flags, data and
    // correlator are formed alike.
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, MARV_ZALT_FLAG, MARV_CALLER_ID,
                     MARV_OP_RESET_STATISTICS, drcAndPort(DRCindex, port));
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint32_t>(DRCindex));
}

void PoldMsg::msgReadStatistics(int seq, unsigned int vport, int dev_id, unsigned int DRCindex,
                                unsigned short port)
{
    std::printf("PoldMsg::msgReadStatistics DRCindex=0x%x port=%u\n", DRCindex,
                static_cast<unsigned int>(port));
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, MARV_ZALT_FLAG, MARV_CALLER_ID,
                     MARV_OP_READ_STATISTICS, drcAndPort(DRCindex, port));
    // The DRC index is repeated in the correlator, while the port travels in the data alone.
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint32_t>(DRCindex));
}

void PoldMsg::msgSetDiagnosticsMode(int seq, unsigned int vport, int dev_id,
                                    unsigned int DRCindex, unsigned short port,
                                    unsigned char mode)
{
    std::printf("PoldMsg::msgSetDiagnosticsMode DRCindex=0x%x port=%u\n", DRCindex,
                static_cast<unsigned int>(port));
    std::string data = drcAndPort(DRCindex, port);
    // The mode byte follows the DRC index and port directly, giving 7 data bytes and a pad length
    // of 9.
    data.push_back(static_cast<char>(mode));
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, MARV_ZALT_FLAG, MARV_CALLER_ID,
                     MARV_OP_SET_DIAGNOSTICS_MODE, data);
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint32_t>(DRCindex));
}

void PoldMsg::msgGetDiagnosticsMode(int seq, unsigned int vport, int dev_id,
                                    unsigned int DRCindex, unsigned short port)
{
    std::printf("PoldMsg::msgGetDiagnosticsMode DRCindex=0x%x port=%u\n", DRCindex,
                static_cast<unsigned int>(port));
    // Same data as the set request but without the mode byte, so 6 bytes and a pad length of 10.
    // getDiagnosticsMode reads the answer.
    buildPassThrough(MARV_FUNC_ZALT_LPAR_CFG, MARV_ZALT_FLAG, MARV_CALLER_ID,
                     MARV_OP_GET_DIAGNOSTICS_MODE, drcAndPort(DRCindex, port));
    setPassThroughHeader(seq, static_cast<uint16_t>(payload.size()), vport, dev_id,
                         static_cast<uint32_t>(DRCindex));
}

// ---- Byte order -----------------------------------------------------------------------------

std::string PoldMsg::littleToBigEndian(const void* ptr, int len) const
{
    // A null pointer or a length other than 1, 2, 4 or 8 gives an empty string, so a caller must
    // check the size before using the result as a number's bytes.
    if (ptr == nullptr || (len != 1 && len != 2 && len != 4 && len != 8))
        return std::string();
    const char* p = static_cast<const char*>(ptr);
    const std::string forward(p, p + len);
    // Reverses the bytes whatever the host order is. On a little-endian host 0x12345678 lies in
    // memory as 78 56 34 12 and comes back as 12 34 56 78.
    return std::string(forward.rbegin(), forward.rend());
}

std::string PoldMsg::bigToLittleEndian(const void* ptr, int len) const
{
    // Reversal undoes itself, so one routine serves both directions and shares the same length
    // rules.
    return littleToBigEndian(ptr, len);
}

// ---- Statistics and diagnostics replies -------------------------------------------------

read_statistics_results PoldMsg::getReadStatistics() const
{
    // Returned as constructed when the block is incomplete, so callers see the defaults of
    // read_statistics_results.
    read_statistics_results r;
    // A block that is not all there gives no counters at all rather than a
    // mix of real and missing ones.
    if (!poldfield::holds(payload, MARV_HCA_READ_STATISTICS_OFFSET,
                          MARV_HCA_READ_STATISTICS_END - MARV_HCA_READ_STATISTICS_OFFSET))
        return r;
    using namespace poldfield;
    // The literal positions are payload bytes, not data offsets. The fields lie end to end from
    // 40, and the last one, 8 bytes at 72, ends at 80, the limit checked above. Moving or widening
    // a field means changing that limit too.
    r.SEC = be16(payload, 40);
    r.LERC = u8(payload, 42);
    r.LDC = u8(payload, 43);
    r.PRE = be32(payload, 44);
    r.PRPE = be32(payload, 48);
    r.PRSRE = be32(payload, 52);
    r.PTD = be32(payload, 56);
    r.LLIE = u8(payload, 60);
    r.EBOE = u8(payload, 61);
    r.VL15D = be16(payload, 62);
    r.PTDA = be64(payload, 64);
    r.PRDA = be64(payload, 72);
    return r;
}

unsigned char PoldMsg::getDiagnosticsMode() const
{
    // A payload that ends before byte 24 yields 0, which a caller cannot tell from a reply that
    // reports mode 0.
    if (!poldfield::holds(payload, MARV_HCA_GET_DIAGNOSTICS_OFFSET, 1))
        return 0;
    const unsigned char mode = poldfield::u8(payload, MARV_HCA_GET_DIAGNOSTICS_OFFSET);
    std::printf("Diagnostics mode = %u\n", static_cast<unsigned int>(mode));
    return mode;
}
