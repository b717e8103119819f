// Reading the records that replies and notices carry: the data reply about a
// service processor, the guarded readers and the record accessors of the
// pass-through data, and the bounded walks over record lists.
//
// Every offset, count, length and record size here comes from the server, so
// none is trusted: a field that is not wholly inside the payload reads as 0
// (or the reader's failure value), a length that reaches past the payload
// fails the reader, and a walk stops at the payload end.

#include "PoldMsg.h"

#include "NmTrace.h"
#include "PoldMsgField.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace {

// Revision text handed to the trace calls in this file.
const char* const POLD_REV = "1.1";

// Payload byte of a data offset.
uint64_t pos(uint64_t data_offset) { return MARV_HEADER_LEN + data_offset; }

} // namespace

// Returns the first white-space-delimited word at or after a payload byte. The search ends at the
// first zero byte or at the payload end, so the text need not be terminated. From "  AB-1 C3" it
// returns "AB-1". An offset past the end or a blank text gives an empty string.
std::string poldfield::firstWord(const std::string& p, uint64_t off)
{
    if (off >= p.size())
        return std::string();
    size_t end = p.find('\0', static_cast<size_t>(off));
    if (end == std::string::npos)
        end = p.size();
    size_t i = static_cast<size_t>(off);
    // The cast matters because isspace is undefined for negative values, which a plain char above
    // 0x7F can be.
    while (i < end && std::isspace(static_cast<unsigned char>(p[i])))
        ++i;
    size_t j = i;
    while (j < end && !std::isspace(static_cast<unsigned char>(p[j])))
        ++j;
    // If nothing but blanks was found, i and j both equal end and the result is empty.
    return p.substr(i, j - i);
}

// ---- Data reply about a service processor or bulk-power controller -----------------
// Little-endian: L1 at byte 22, the address from 24, L2 at 24 + L1, the MTMS
// from 26 + L1, the role 32 bytes after the MTMS text. A text that ends
// exactly at the payload end counts as too short.

std::string PoldMsg::dataReplyIpAddr(NmTrace* tr) const
{
    // Serves both public getters, with a null tr meaning that the caller has no trace object. Each
    // path that does not return an address falls through to the dump at the bottom and an empty
    // string.
    const size_t size = payload.size();
    std::printf("PoldMsg::getTeskDataIpAddr: payload len=%zu, ipaddr_offset=%u\n", size,
                TESK_DATA_IPADDR_OFFSET);
    // Below 24 bytes there is no length to read.
    if (size >= TESK_DATA_IPADDR_OFFSET) {
        // Bytes 22 and 23 are present, because the size check just made requires at least 24.
        const unsigned int l1 = poldfield::le16(payload, TESK_DATA_IPADDR_LEN_OFFSET);
        std::printf("PoldMsg::getTeskDataIpAddr: ipaddr_len=%u 0x=%x %x\n", l1,
                    static_cast<unsigned int>(poldfield::u8(payload, 22)),
                    static_cast<unsigned int>(poldfield::u8(payload, 23)));
        std::printf("PoldMsg::getTeskDataIpAddr: payload len=%zu, ipaddr_offset=%u, "
                    "ipaddr_len=%u\n",
                    size, TESK_DATA_IPADDR_OFFSET, l1);
        // The strict comparison demands one byte beyond the text. With a length of 13 the text
        // ends at 24 + 13 = 37, so the payload must have at least 38 bytes. A length of 0 passes
        // if a 25th byte exists and returns an empty address.
        if (TESK_DATA_IPADDR_OFFSET + l1 < size) {
            const std::string addr = payload.substr(TESK_DATA_IPADDR_OFFSET, l1);
            // The print stops at a zero byte within the address, whereas the returned string keeps
            // all l1 bytes.
            std::printf("PoldMsg::getTeskDataIpAddr: len_offset=%u, len=%u, d_ip_adr=%s\n",
                        TESK_DATA_IPADDR_LEN_OFFSET, l1, addr.c_str());
            return addr;
        }
    }
    std::printf("PoldMsg::getTeskDataIpAddr: payload too short !!!\n");
    if (tr != nullptr)
        dumpPacket("getTeskDataIpAddr", *tr);
    else
        dumpPacket("getTeskDataIpAddr");
    return std::string();
}

std::string PoldMsg::dataReplyMtms(NmTrace* tr) const
{
    const size_t size = payload.size();
    if (size >= TESK_DATA_IPADDR_OFFSET) {
        // The address length decides where the rest lies. With 13 address bytes the second length
        // is at 37 and the text starts at 39.
        const unsigned int l1 = poldfield::le16(payload, TESK_DATA_IPADDR_LEN_OFFSET);
        const unsigned int len_off = TESK_DATA_IPADDR_OFFSET + l1;
        // The second length must be there in full before it is used, since a missing one would
        // read as 0 and pass for an empty text.
        if (poldfield::holds(payload, len_off, 2)) {
            const unsigned int l2 = poldfield::le16(payload, len_off);
            const unsigned int text_off = len_off + 2;
            std::printf("PoldMsg::getTeskDataMtms: payload len=%zu, mtms_offset=%u, "
                        "mtms_len=%u\n",
                        size, text_off, l2);
            // Same strict rule as for the address: 10 bytes of text from 39 end at 49, so 50
            // payload bytes are needed. Both lengths are 16-bit values, so these sums fit in an
            // unsigned int.
            if (text_off + l2 < size) {
                const std::string mtms = payload.substr(text_off, l2);
                std::printf("PoldMsg::getTeskDataMtms: len_offset=%u, len=%u, d_mtms=%s\n",
                            len_off, l2, mtms.c_str());
                return mtms;
            }
        }
    }
    // Reached from each of the three nested checks that can fail, so one dump covers them all.
    std::printf("PoldMsg::getTeskDataMtms: payload too short !!!\n");
    if (tr != nullptr)
        dumpPacket("getTeskDataMtms", *tr);
    else
        dumpPacket("getTeskDataMtms");
    return std::string();
}

// The two forms of each getter return the same value and differ in which dumpPacket overload
// reports a failure.
std::string PoldMsg::getTeskDataIpAddr() const { return dataReplyIpAddr(nullptr); }
std::string PoldMsg::getTeskDataIpAddr(NmTrace& tr) const { return dataReplyIpAddr(&tr); }
std::string PoldMsg::getTeskDataMtms() const { return dataReplyMtms(nullptr); }
std::string PoldMsg::getTeskDataMtms(NmTrace& tr) const { return dataReplyMtms(&tr); }

unsigned short PoldMsg::getTeskDataTeskMajorVersion(NmTrace&) const
{
    // The trace object is unused. A payload shorter than 8 bytes reads as version 0.
    return poldfield::le16(payload, TESK_DATA_VERSION_OFFSET);
}

unsigned short PoldMsg::getTeskDataTeskRole(NmTrace&) const
{
    // Failure value of this reader. A real role with the same 16 bits would look the same to the
    // caller.
    const unsigned short NO_ROLE = 0xBEEF;
    if (!poldfield::holds(payload, TESK_DATA_IPADDR_LEN_OFFSET, 2))
        return NO_ROLE;
    const uint64_t len_off = TESK_DATA_IPADDR_OFFSET +
                             uint64_t(poldfield::le16(payload, TESK_DATA_IPADDR_LEN_OFFSET));
    if (!poldfield::holds(payload, len_off, 2))
        return NO_ROLE;
    // Adds up both variable lengths and the fixed gap. With 13 address bytes and 10 text bytes the
    // role is at 37 + 2 + 10 + 32 = 81, so the payload needs 83 bytes. Unlike the text readers,
    // this one accepts a field that ends exactly at the payload end.
    const uint64_t role_off = len_off + 2 + poldfield::le16(payload, len_off) + TESK_DATA_ROLE_GAP;
    if (!poldfield::holds(payload, role_off, 2))
        return NO_ROLE;
    return poldfield::le16(payload, role_off);
}

// ---- Guarded readers of pass-through data -----------------------------------------------

std::string PoldMsg::getCecName(NmTrace& tr, const std::string& tr_appl_nm) const
{
    // Read before the size is tested. A length field that is missing reads as 0 and is refused
    // together with a genuine zero length.
    const unsigned int n = poldfield::be16(payload, MARV_NAMELEN_OFFSET);
    if (payload.size() < MARV_NAME_OFFSET || n == 0 ||
        !poldfield::holds(payload, MARV_NAME_OFFSET, n)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getCecName: Payload is invalid. Cannot determine CEC Name!");
        return std::string();
    }
    // Cuts the announced n bytes at the first zero byte, so padding or a terminator counted in the
    // length does not end up in the name.
    std::string name = payload.substr(MARV_NAME_OFFSET, n);
    const size_t zero = name.find('\0');
    if (zero != std::string::npos)
        name.resize(zero);
    return name;
}

short PoldMsg::getCecFrame(NmTrace& tr, const std::string& tr_appl_nm) const
{
    if (!poldfield::holds(payload, MARV_FRAME_OFFSET, 2)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getCecFrame: Payload is invalid. Cannot determine CEC Frame!");
        // Callers must test for -1 before using the frame number.
        return -1;
    }
    // The 16 bits are taken as signed, so 0xFFFF on the wire also comes back as -1.
    const short frame = static_cast<short>(poldfield::be16(payload, MARV_FRAME_OFFSET));
    // A zero frame is traced but still returned. Callers that must reject it have to check for 0
    // themselves.
    if (frame == 0)
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getCecFrame: Frame number invalid!");
    return frame;
}

signed char PoldMsg::getCecCage(NmTrace& tr, const std::string& tr_appl_nm) const
{
    // One byte suffices here. The cage follows the 2-byte frame number of the same reply.
    if (!poldfield::holds(payload, MARV_CAGE_OFFSET, 1)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getCecCage: Payload is invalid. Cannot determine CEC Cage!");
        return -1;
    }
    // Signed, so byte values from 0x80 up come back negative, and 0xFF equals the failure value.
    return static_cast<signed char>(poldfield::u8(payload, MARV_CAGE_OFFSET));
}

signed char PoldMsg::getCecPowerState(NmTrace& tr, const std::string& tr_appl_nm) const
{
    // Reads the same payload byte as getCecCage. Nothing here checks the opcode, so the caller
    // must know which reply it holds.
    if (!poldfield::holds(payload, MARV_POWER_STATE_OFFSET, 1)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getCecPowerState: Payload is invalid. Cannot determine CEC power "
                 "state!");
        return -1;
    }
    return static_cast<signed char>(poldfield::u8(payload, MARV_POWER_STATE_OFFSET));
}

signed char PoldMsg::getCecRunState(NmTrace& tr, const std::string& tr_appl_nm) const
{
    // The run state sits two bytes after the power state, so a payload cut at 27 or 28 bytes still
    // yields the power state while this reader returns -1.
    if (!poldfield::holds(payload, MARV_RUN_STATE_OFFSET, 1)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getCecRunState: Payload is invalid. Cannot determine CEC run state!");
        return -1;
    }
    return static_cast<signed char>(poldfield::u8(payload, MARV_RUN_STATE_OFFSET));
}

short PoldMsg::getNumCecHCAs(NmTrace& tr, const std::string& tr_appl_nm) const
{
    if (!poldfield::holds(payload, MARV_HCA_INFO_NUM_RECORDS_OFFSET, 2)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getNumCecHCAs: Payload is invalid. Cannot determine number of HCAs!");
        return -1;
    }
    // Counts from 0x8000 up turn negative. walkCecHcaInfo reads the same field and treats such a
    // count as no records.
    return static_cast<short>(poldfield::be16(payload, MARV_HCA_INFO_NUM_RECORDS_OFFSET));
}

std::string PoldMsg::getCecVPD(NmTrace& tr, const std::string& tr_appl_nm) const
{
    // The length is 32 bits wide here, unlike the name length. Zero, a missing field and a length
    // that runs past the payload all lead to the traced failure.
    const uint32_t v = poldfield::be32(payload, MARV_HCA_VPD_OFFSET);
    if (payload.size() < MARV_HCA_VPD_DATA_OFFSET || v == 0 ||
        !poldfield::holds(payload, MARV_HCA_VPD_DATA_OFFSET, v)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getCecVPD: Payload is invalid. Cannot determine CEC VPD!");
        return std::string();
    }
    // Returned byte for byte. Zero bytes are kept, so callers should use the string's size and not
    // treat it as C text.
    return payload.substr(MARV_HCA_VPD_DATA_OFFSET, v);
}

short PoldMsg::getNumZaltHCAs(NmTrace& tr, const std::string& tr_appl_nm) const
{
    if (!poldfield::holds(payload, ZALT_HCA_INFO_OFFSET, 2)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getNumZaltHCAs: Payload is invalid. Cannot determine number of HCAs!");
        return -1;
    }
    // This count comes from byte 24. The number of records carried in this reply is a separate
    // field at byte 26, read by getNumZaltHCAsInPacket and used by walkZaltHcaInfo.
    return static_cast<short>(poldfield::be16(payload, ZALT_HCA_INFO_OFFSET));
}

std::string PoldMsg::getHcaLocCode(unsigned int offset, NmTrace& tr,
                                   const std::string& tr_appl_nm) const
{
    // The caller passes the record's offset + 14: the text is 2 bytes on.
    const uint64_t at = MARV_NAME_OFFSET + uint64_t(offset);
    // For a record at data offset 4 the caller passes 18, and the text is at 26 + 18 = 44. That
    // equals 24 + 4 + 16, the byte right after the record's fixed part. The sum is 64 bits wide,
    // so a huge offset cannot wrap back into the payload.
    if (payload.size() <= at) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getHcaLocCode: Payload is invalid. Cannot determine Location Code!");
        return std::string();
    }
    return poldfield::firstWord(payload, at);
}

std::string PoldMsg::getZaltHcaLocCode(unsigned int offset, NmTrace& tr,
                                       const std::string& tr_appl_nm) const
{
    // Here the offset is that of the text itself, without the shift of getHcaLocCode. For a record
    // at data offset 8 the text follows the 16-byte fixed part at data offset 24, which is payload
    // byte 48.
    const uint64_t at = pos(offset);
    if (payload.size() <= at) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getZaltHcaLocCode: Payload is invalid. Cannot determine Location "
                 "Code!");
        return std::string();
    }
    return poldfield::firstWord(payload, at);
}

std::string PoldMsg::getLparName(NmTrace& tr, const std::string& tr_appl_nm) const
{
    // At least one byte of the name must exist. A name that is present but blank gives an empty
    // string without a trace.
    if (payload.size() <= MARV_LPAR_NAME_OFFSET) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getLparName: Payload is invalid. Cannot determine LPAR Name!");
        return std::string();
    }
    return poldfield::firstWord(payload, MARV_LPAR_NAME_OFFSET);
}

// ---- Record accessors -------------------------------------------------------------------

unsigned short PoldMsg::getHcaRecordSize(unsigned int offset) const
{
    // In this and the following accessors that take one, the offset is the data offset of the
    // field, not of its record, so callers add the field's position to an offset from a walk. They
    // do not trace, and 0 may mean a real zero or a field outside the payload. Walking the records
    // first settles which.
    return poldfield::be16(payload, pos(offset));
}
unsigned int PoldMsg::getHcaHandle(unsigned int offset) const
{
    return poldfield::be32(payload, pos(offset));
}
unsigned int PoldMsg::getHcaStatus(unsigned int offset) const
{
    // Same read as getHcaHandle. The offset passed in decides which field is meant, so a wrong one
    // gives a plausible but wrong number.
    return poldfield::be32(payload, pos(offset));
}
unsigned short PoldMsg::getHcaCCIN(unsigned int offset) const
{
    return poldfield::be16(payload, pos(offset));
}
unsigned short PoldMsg::getNumZaltHCAsInPacket() const
{
    // The count that bounds walkZaltHcaInfo.
    return poldfield::be16(payload, ZALT_HCA_INFO_NUM_HCAS_OFFSET);
}
unsigned short PoldMsg::getZaltNextOffsetToken() const
{
    return poldfield::be16(payload, ZALT_HCA_INFO_NEXT_TOKEN_OFFSET);
}
unsigned char PoldMsg::getZaltHcaInterface(unsigned int offset) const
{
    return poldfield::u8(payload, pos(offset));
}
unsigned char PoldMsg::getZaltHcaConnState(unsigned int offset) const
{
    return poldfield::u8(payload, pos(offset));
}
unsigned char PoldMsg::getZaltHcaKelmAllocation(unsigned int offset) const
{
    return poldfield::u8(payload, pos(offset));
}
unsigned char PoldMsg::getZaltHcaState(unsigned int offset) const
{
    return poldfield::u8(payload, pos(offset));
}
unsigned int PoldMsg::getZaltHcaDrcIndex(unsigned int offset) const
{
    return poldfield::be32(payload, pos(offset));
}
unsigned short PoldMsg::getZaltHcaLocCodeSize(unsigned int offset) const
{
    // Holds the length of the text behind the fixed part. The walk finds it 12 bytes into the
    // record and uses it to reach the next one.
    return poldfield::be16(payload, pos(offset));
}
unsigned short PoldMsg::getNumLHCAsInPacket() const
{
    // Counts logical HCA records including those without a partition, because the walk lists
    // skipped records too.
    return poldfield::be16(payload, ZALT_HCA_TOPOLOGY_OFFSET);
}
unsigned short PoldMsg::getNumLSWsInPacket() const
{
    return poldfield::be16(payload, ZALT_HCA_TOPOLOGY_NUM_LSW_OFFSET);
}
unsigned short PoldMsg::getLparID(unsigned int offset) const
{
    // In a topology record a value of ZALT_NO_LPAR means that no partition is given, and
    // walkHcaTopology marks that record SKIPPED.
    return poldfield::be16(payload, pos(offset));
}
unsigned short PoldMsg::getNumPorts(unsigned int offset) const
{
    // The field's place depends on the record kind: 2 bytes into a logical HCA record, 16 bytes
    // into a switch record.
    return poldfield::be16(payload, pos(offset));
}
unsigned long long PoldMsg::getGUID(unsigned int offset) const
{
    return poldfield::be64(payload, pos(offset));
}
unsigned long long PoldMsg::getSubnetPrefix(unsigned int offset) const
{
    return poldfield::be64(payload, pos(offset));
}
unsigned short PoldMsg::getPortNumber(unsigned int offset) const
{
    return poldfield::be16(payload, pos(offset));
}
unsigned char PoldMsg::getPortState(unsigned int offset) const
{
    return poldfield::u8(payload, pos(offset));
}
unsigned short PoldMsg::getNumLPARs() const
{
    return poldfield::be16(payload, ZALT_LPAR_ASYNC_NUM_LPARS_OFFSET);
}
unsigned short PoldMsg::getLparIdFromAsync() const
{
    // Gives the first id of the list alone. Use walkLparChange to reach the others when
    // getNumLPARs is above 1.
    return poldfield::be16(payload, ZALT_LPAR_ASYNC_LPAR_IDS_OFFSET);
}
unsigned short PoldMsg::getNumBytesOfSmaChanges() const
{
    // A byte count, not a record count: 12 stands for two 6-byte records.
    return poldfield::be16(payload, ZALT_NUM_SMA_BYTES_OFFSET);
}
unsigned int PoldMsg::getZaltAsyncDrcIndex(unsigned int offset) const
{
    // Read into a local so that the printed and the returned value are the same. A field outside
    // the payload is printed as 0.
    const unsigned int v = poldfield::be32(payload, pos(offset));
    std::printf("DRC Index = 0x%x\n", v);
    return v;
}
unsigned short PoldMsg::getLparChangeFlags(unsigned int offset) const
{
    const unsigned short v = poldfield::be16(payload, pos(offset));
    std::printf("LPAR change flags = 0x%x\n", static_cast<unsigned int>(v));
    return v;
}
unsigned short PoldMsg::getNumHcaChanges(unsigned int offset) const
{
    // The count has no fixed place, as it follows the SMA records. With 12 bytes of them it is at
    // data offset 2 + 12 = 14.
    return poldfield::be16(payload, pos(offset));
}
unsigned short PoldMsg::getZaltAsyncLparID(unsigned int offset) const
{
    const unsigned short v = poldfield::be16(payload, pos(offset));
    std::printf("LPAR ID = 0x%x\n", static_cast<unsigned int>(v));
    return v;
}
unsigned char PoldMsg::getHcaChange(unsigned int offset) const
{
    // Reads one byte, although walkHcaChange reserves two for the adapter field.
    return poldfield::u8(payload, pos(offset));
}
unsigned short PoldMsg::getNumTopologyChanges(unsigned int offset) const
{
    // Its place depends on both earlier lists. With 12 SMA bytes and one assignment the adapter
    // field is at 22 and this count at 24.
    return poldfield::be16(payload, pos(offset));
}

// ---- Bounded walks ---------------------------------------------------------------------

namespace {

// Records the early stop of a walk and traces it as one "ERROR: " line.
class WalkStop {
public:
    // Keeps references to the trace object and the application name, so a WalkStop must not
    // outlive them. Each walk makes one as a local variable.
    WalkStop(NmTrace& tr, const std::string& appl, const char* func)
        : tr(tr), appl(appl), func(func)
    {
    }

    // The line number is a parameter because __LINE__ in here would name this class and not the
    // check that failed. In the format attribute the hidden this pointer counts as argument 1, so
    // 7 is reason_fmt. Adding or removing a parameter means adjusting both numbers.
    void operator()(std::string& error, int line, const char* walk, uint32_t announced,
                    size_t found, const char* reason_fmt, ...)
        __attribute__((format(printf, 7, 8)))
    {
        char reason[160];
        va_list ap;
        va_start(ap, reason_fmt);
        // An overlong reason is cut to fit and still terminated.
        std::vsnprintf(reason, sizeof reason, reason_fmt, ap);
        va_end(ap);
        char text[320];
        std::snprintf(text, sizeof text, "ERROR: %s walk: %u announced, %zu found; %s.", walk,
                      announced, found, reason);
        error = text;
        // The finished text goes through "%s", so a percent sign in it is not taken as a format.
        tr.trace(appl.c_str(), func, __FILE__, line, POLD_REV, "%s", text);
    }

private:
    NmTrace& tr;
    const std::string& appl;
    const char* func;
};

} // namespace

// Walks records that give their own total size in their first two bytes. On a stop the records
// found so far stay in the result, so callers must look at complete before taking the list as the
// whole reply.
PoldRecordWalk PoldMsg::walkCecHcaInfo(NmTrace& tr, const std::string& tr_appl_nm) const
{
    static const char* const WALK = "server HCA information";
    WalkStop stop(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    PoldRecordWalk w;
    if (!poldfield::holds(payload, MARV_HCA_INFO_NUM_RECORDS_OFFSET, 2)) {
        stop(w.error, __LINE__, WALK, 0, 0, "the payload of %zu bytes holds no record count",
             payload.size());
        return w;
    }
    const short count = static_cast<short>(poldfield::be16(payload, MARV_HCA_INFO_NUM_RECORDS_OFFSET));
    // A negative count becomes 0. A field of 0xFFFF thus gives an empty walk that counts as
    // complete, not an error.
    w.announced = count > 0 ? static_cast<uint32_t>(count) : 0;

    // The cursor is 64 bits wide, so adding record sizes cannot wrap. Data offset 4 is payload
    // byte 28, right after the count at 26.
    uint64_t o = MARV_HCA_INFO_FIRST_RECORD;
    while (w.records.size() < w.announced) {
        // Checks the size field separately, as a missing one would read as 0 and be reported as a
        // bad record size instead of a short payload.
        if (!poldfield::holds(payload, pos(o), 2)) {
            stop(w.error, __LINE__, WALK, w.announced, w.records.size(),
                 "the payload ends before data offset %llu", static_cast<unsigned long long>(o));
            return w;
        }
        const unsigned int size = poldfield::be16(payload, pos(o));
        // A size below the fixed part would never move the walk on.
        if (size < MARV_HCA_RECORD_FIXED_LEN) {
            stop(w.error, __LINE__, WALK, w.announced, w.records.size(),
                 "record size %u at data offset %llu is below %u", size,
                 static_cast<unsigned long long>(o), MARV_HCA_RECORD_FIXED_LEN);
            return w;
        }
        // A record is listed when all its bytes are present, so fields within its stated size can
        // be read without hitting the payload end. Records of 40 and 36 bytes are listed at 4 and
        // 44 and need a payload of 24 + 80 = 104 bytes.
        if (!poldfield::holds(payload, pos(o), size)) {
            stop(w.error, __LINE__, WALK, w.announced, w.records.size(),
                 "the record of %u bytes at data offset %llu runs past the payload end", size,
                 static_cast<unsigned long long>(o));
            return w;
        }
        w.records.push_back(static_cast<uint32_t>(o));
        o += size;
    }
    w.complete = true;
    return w;
}

// Same scheme as walkCecHcaInfo, but these records do not state their total size. It is worked out
// from the fixed part and the length of the location code.
PoldRecordWalk PoldMsg::walkZaltHcaInfo(NmTrace& tr, const std::string& tr_appl_nm) const
{
    static const char* const WALK = "hypervisor HCA information";
    WalkStop stop(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    PoldRecordWalk w;
    if (!poldfield::holds(payload, ZALT_HCA_INFO_NUM_HCAS_OFFSET, 2)) {
        stop(w.error, __LINE__, WALK, 0, 0, "the payload of %zu bytes holds no record count",
             payload.size());
        return w;
    }
    w.announced = poldfield::be16(payload, ZALT_HCA_INFO_NUM_HCAS_OFFSET);

    uint64_t o = ZALT_HCA_INFO_FIRST_RECORD;
    while (w.records.size() < w.announced) {
        // The length field lies inside the fixed part, so that part must be present before the
        // length can be believed.
        if (!poldfield::holds(payload, pos(o), ZALT_HCA_RECORD_FIXED_LEN)) {
            stop(w.error, __LINE__, WALK, w.announced, w.records.size(),
                 "the payload ends inside the fixed part at data offset %llu",
                 static_cast<unsigned long long>(o));
            return w;
        }
        // A location code of 20 bytes makes a record of 36, so the first one at 8 is followed by
        // one at 44. Even a length of 0 moves the cursor on by 16, so the loop cannot stand still.
        const uint64_t len = ZALT_HCA_RECORD_FIXED_LEN + poldfield::be16(payload, pos(o + 12));
        if (!poldfield::holds(payload, pos(o), len)) {
            stop(w.error, __LINE__, WALK, w.announced, w.records.size(),
                 "the record of %llu bytes at data offset %llu runs past the payload end",
                 static_cast<unsigned long long>(len), static_cast<unsigned long long>(o));
            return w;
        }
        w.records.push_back(static_cast<uint32_t>(o));
        o += len;
    }
    w.complete = true;
    return w;
}

// Walks two lists that lie back to back. The switches start where the last logical HCA ends, so an
// error in the first list ends the walk before any switch is read.
PoldTopologyWalk PoldMsg::walkHcaTopology(NmTrace& tr, const std::string& tr_appl_nm) const
{
    static const char* const LHCA_WALK = "HCA topology logical HCA";
    static const char* const LSW_WALK = "HCA topology logical switch";
    WalkStop stop(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    PoldTopologyWalk w;
    // Four bytes cover both 16-bit counts, at payload bytes 24 and 26.
    if (!poldfield::holds(payload, ZALT_HCA_TOPOLOGY_OFFSET, 4)) {
        stop(w.error, __LINE__, LHCA_WALK, 0, 0, "the payload of %zu bytes holds no record counts",
             payload.size());
        return w;
    }
    w.lhcas_announced = poldfield::be16(payload, ZALT_HCA_TOPOLOGY_OFFSET);
    w.lsws_announced = poldfield::be16(payload, ZALT_HCA_TOPOLOGY_NUM_LSW_OFFSET);

    uint64_t o = ZALT_HCA_TOPOLOGY_FIRST_RECORD;
    for (uint32_t i = 0; i < w.lhcas_announced; ++i) {
        // Just the partition id is needed at this point, because it decides how the record's
        // length is found.
        if (!poldfield::holds(payload, pos(o), 2)) {
            stop(w.error, __LINE__, LHCA_WALK, w.lhcas_announced, i,
                 "the payload ends before data offset %llu", static_cast<unsigned long long>(o));
            return w;
        }
        PoldTopoRecord r;
        r.offset = static_cast<uint32_t>(o);
        // Starts with the length of a skipped record. The 80 bytes equal a fixed part of 16 and
        // two port blocks of 32.
        uint64_t len = ZALT_LHCA_SKIP_LEN;
        if (poldfield::be16(payload, pos(o)) == ZALT_NO_LPAR) {
            // Passed over as a fixed size, whatever its port count says.
            r.kind = PoldTopoRecord::SKIPPED;
        } else if (poldfield::holds(payload, pos(o), ZALT_LHCA_FIXED_LEN)) {
            // Three ports give 16 + 3 * 32 = 112 bytes, with port blocks at 16, 48 and 80 from the
            // record start.
            const unsigned int ports = poldfield::be16(payload, pos(o + 2));
            len = ZALT_LHCA_FIXED_LEN + uint64_t(ZALT_LHCA_PORT_LEN) * ports;
            // Port offsets are collected after the whole record is known to fit. A false count of
            // up to 65535 would otherwise list blocks outside the payload. If it does not fit, the
            // check below reports it.
            if (poldfield::holds(payload, pos(o), len))
                for (unsigned int p = 0; p < ports; ++p)
                    r.ports.push_back(
                        static_cast<uint32_t>(o + ZALT_LHCA_FIXED_LEN + ZALT_LHCA_PORT_LEN * p));
        } else {
            // The fixed part is cut off, so the check below is bound to fail. Setting 16 makes the
            // message name the size that was needed, not the 80 of a skipped record.
            len = ZALT_LHCA_FIXED_LEN;
        }
        // One check for all three cases, skipped records included, before the record is listed and
        // the cursor moves on.
        if (!poldfield::holds(payload, pos(o), len)) {
            stop(w.error, __LINE__, LHCA_WALK, w.lhcas_announced, i,
                 "the record of %llu bytes at data offset %llu runs past the payload end",
                 static_cast<unsigned long long>(len), static_cast<unsigned long long>(o));
            return w;
        }
        w.records.push_back(r);
        o += len;
    }
    // The cursor carries on from the first loop. With no logical HCAs announced the first switch
    // is at data offset 8.
    for (uint32_t i = 0; i < w.lsws_announced; ++i) {
        // If the fixed part is missing, this length stands and the check below stops the walk with
        // it.
        uint64_t len = ZALT_LSW_FIXED_LEN;
        PoldTopoRecord r;
        r.kind = PoldTopoRecord::LSW;
        r.offset = static_cast<uint32_t>(o);
        if (poldfield::holds(payload, pos(o), ZALT_LSW_FIXED_LEN)) {
            // Two ports give 24 + 2 * 16 = 56 bytes, with port blocks at 24 and 40 from the record
            // start.
            const unsigned int ports = poldfield::be16(payload, pos(o + 16));
            len = ZALT_LSW_FIXED_LEN + uint64_t(ZALT_LSW_PORT_LEN) * ports;
            if (poldfield::holds(payload, pos(o), len))
                for (unsigned int p = 0; p < ports; ++p)
                    r.ports.push_back(
                        static_cast<uint32_t>(o + ZALT_LSW_FIXED_LEN + ZALT_LSW_PORT_LEN * p));
        }
        if (!poldfield::holds(payload, pos(o), len)) {
            stop(w.error, __LINE__, LSW_WALK, w.lsws_announced, i,
                 "the record of %llu bytes at data offset %llu runs past the payload end",
                 static_cast<unsigned long long>(len), static_cast<unsigned long long>(o));
            return w;
        }
        w.records.push_back(r);
        o += len;
    }
    // Reached after both lists were read to their announced counts, so complete covers switches as
    // well as logical HCAs.
    w.complete = true;
    return w;
}

// Lists the positions of the partition ids in a change notice, not the ids themselves. Callers
// pass each offset to an accessor such as getZaltAsyncLparID.
PoldRecordWalk PoldMsg::walkLparChange(NmTrace& tr, const std::string& tr_appl_nm) const
{
    static const char* const WALK = "partition change";
    WalkStop stop(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    PoldRecordWalk w;
    if (!poldfield::holds(payload, ZALT_LPAR_ASYNC_NUM_LPARS_OFFSET, 2)) {
        stop(w.error, __LINE__, WALK, 0, 0, "the payload of %zu bytes holds no partition count",
             payload.size());
        return w;
    }
    w.announced = poldfield::be16(payload, ZALT_LPAR_ASYNC_NUM_LPARS_OFFSET);
    // The ids follow one another from the first.
    uint64_t o = ZALT_LPAR_ASYNC_LPAR_IDS_OFFSET - MARV_HEADER_LEN;
    // Three ids are listed at data offsets 6, 8 and 10 and need a payload of 36 bytes. A count of
    // 0 gives an empty, complete walk.
    while (w.records.size() < w.announced) {
        if (!poldfield::holds(payload, pos(o), 2)) {
            stop(w.error, __LINE__, WALK, w.announced, w.records.size(),
                 "the payload ends before data offset %llu", static_cast<unsigned long long>(o));
            return w;
        }
        w.records.push_back(static_cast<uint32_t>(o));
        o += 2;
    }
    w.complete = true;
    return w;
}

// Walks four sections in a fixed order, each starting where the one before it ends. With 12 SMA
// bytes, one assignment and two topology changes, the assignment count is at data offset 14, its
// record at 16, the adapter field at 22, the topology count at 24 and its records at 26 and 30.
// The payload then needs 58 bytes. If a later section is cut off, what earlier ones gave stays in
// the result.
PoldHcaChangeWalk PoldMsg::walkHcaChange(NmTrace& tr, const std::string& tr_appl_nm) const
{
    static const char* const SMA_WALK = "HCA change SMA";
    static const char* const ASSIGN_WALK = "HCA change assignment";
    static const char* const ADAPTER_WALK = "HCA change adapter";
    static const char* const TOPO_WALK = "HCA change topology";
    WalkStop stop(tr, tr_appl_nm, __PRETTY_FUNCTION__);
    PoldHcaChangeWalk w;

    uint64_t o = 0;
    if (!poldfield::holds(payload, pos(o), 2)) {
        stop(w.error, __LINE__, SMA_WALK, 0, 0, "the payload of %zu bytes holds no byte count",
             payload.size());
        return w;
    }
    w.sma_bytes = poldfield::be16(payload, pos(o));
    // Whole records only; the next section starts right after them.
    const uint32_t sma_records = w.sma_bytes / ZALT_SMA_RECORD_LEN;
    // A byte count of 14 still gives two records, so the cursor ends up at 2 + 12 = 14 and not at
    // 16.
    o += 2;
    for (uint32_t i = 0; i < sma_records; ++i) {
        if (!poldfield::holds(payload, pos(o), ZALT_SMA_RECORD_LEN)) {
            // The message gives the number of records derived from the byte count, so the
            // announced and found figures are in the same unit.
            stop(w.error, __LINE__, SMA_WALK, sma_records, i,
                 "the payload ends inside data offset %llu", static_cast<unsigned long long>(o));
            return w;
        }
        w.sma.push_back(static_cast<uint32_t>(o));
        o += ZALT_SMA_RECORD_LEN;
    }

    // Without this count the later sections cannot be located, so the walk has to end here.
    if (!poldfield::holds(payload, pos(o), 2)) {
        stop(w.error, __LINE__, ASSIGN_WALK, 0, 0, "the payload ends before the count at data "
             "offset %llu", static_cast<unsigned long long>(o));
        return w;
    }
    w.assignments_announced = poldfield::be16(payload, pos(o));
    o += 2;
    for (uint32_t i = 0; i < w.assignments_announced; ++i) {
        if (!poldfield::holds(payload, pos(o), ZALT_ASSIGN_RECORD_LEN)) {
            stop(w.error, __LINE__, ASSIGN_WALK, w.assignments_announced, i,
                 "the payload ends inside data offset %llu", static_cast<unsigned long long>(o));
            return w;
        }
        w.assignments.push_back(static_cast<uint32_t>(o));
        o += ZALT_ASSIGN_RECORD_LEN;
    }

    if (!poldfield::holds(payload, pos(o), 2)) {
        // This section has no count of its own. One announced and none found stands for the single
        // missing field.
        stop(w.error, __LINE__, ADAPTER_WALK, 1, 0,
             "the payload ends inside data offset %llu", static_cast<unsigned long long>(o));
        return w;
    }
    // The flag is what shows that the field was reached. An adapter value of 0 with the flag unset
    // is just the default.
    w.has_adapter = true;
    w.adapter = static_cast<uint32_t>(o);
    o += 2;

    if (!poldfield::holds(payload, pos(o), 2)) {
        stop(w.error, __LINE__, TOPO_WALK, 0, 0, "the payload ends before the count at data "
             "offset %llu", static_cast<unsigned long long>(o));
        return w;
    }
    w.topology_announced = poldfield::be16(payload, pos(o));
    o += 2;
    // Each record is checked on its own, so those ahead of the cut remain listed when the payload
    // ends in the middle.
    for (uint32_t i = 0; i < w.topology_announced; ++i) {
        if (!poldfield::holds(payload, pos(o), ZALT_TOPO_CHANGE_RECORD_LEN)) {
            stop(w.error, __LINE__, TOPO_WALK, w.topology_announced, i,
                 "the payload ends inside data offset %llu", static_cast<unsigned long long>(o));
            return w;
        }
        w.topology.push_back(static_cast<uint32_t>(o));
        o += ZALT_TOPO_CHANGE_RECORD_LEN;
    }
    // Set once all four sections have been read. Bytes left over after the last topology record
    // are not looked at.
    w.complete = true;
    return w;
}
