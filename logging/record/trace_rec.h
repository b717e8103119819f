#ifndef TRACE_REC_H
#define TRACE_REC_H

// trace_rec_t: the fixed 2768-byte record that local programs send to the
// trace-logging daemon on TCP port 9318, one record per write, with no header
// or length prefix. Integers are little-endian; a text field is zero-terminated
// within its width when shorter than it (a full-width text has no zero).
//
// The record travels as bytes: encodeTraceRecord/decodeTraceRecord move the
// trace alternative, encodeErrlogRecord/decodeErrlogRecord the error-log one
// and decodeSendfileRecord the file-transfer one between the byte form and
// trace_rec_t field by field, so the in-memory layout of the structs below
// never matters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// ---- Sizes -----------------------------------------------------------------

constexpr std::size_t TRACE_REC_SIZE = 2768;
constexpr std::size_t TRACE_REC_BODY_SIZE = 2760;
constexpr uint16_t TRACE_REC_PORT = 9318;

constexpr std::size_t MAX_FILE_NAME = 128;
constexpr std::size_t FILE_VERSION_SIZE = 24;
constexpr std::size_t MAX_ENTITYID_SIZE = 32;
constexpr std::size_t MAX_APP_NAME = 32;
constexpr std::size_t MAX_HOST_NAME = 64;
constexpr std::size_t MAX_TRACE_DATA_LEN = 2048;
constexpr std::size_t MAX_MESG_SIZE = 256;

// ---- trace_type flags --------------------------------------------------------

constexpr int32_t FORMATTED_MESG = 1;
constexpr int32_t UNFORMATTED_DATA = 2;
constexpr int32_t LOG_VOSK_PACKET = 4;
constexpr int32_t REMOTE_SEND = 8;

// ---- remote_cmd values -------------------------------------------------------

constexpr uint32_t SEND_FILE = 1;
constexpr uint32_t SEND_ERRLOG = 2;
constexpr uint32_t RECEIVE_ERRLOG = 3;
constexpr uint32_t SET_FILENAME = 4;
constexpr uint32_t TRACE_RECORD = 5;

// ---- detail levels (bit set) -------------------------------------------------

constexpr uint32_t TRACE_NOTIFY = 1;
constexpr uint32_t STATUS_REPORT = 2;
constexpr uint32_t COMMENTS = 4;
constexpr uint32_t WARNING = 8;
constexpr uint32_t USER_ERR = 16;
constexpr uint32_t CONFIG_ERR = 32;
constexpr uint32_t SOFTWARE_ERR = 64;
constexpr uint32_t HARDWARE_ERR = 128;

// ---- Offsets from the start of the record ------------------------------------

constexpr std::size_t REC_OFF_TRACE_TYPE = 0;
constexpr std::size_t REC_OFF_REMOTE_CMD = 4;
constexpr std::size_t REC_OFF_BODY = 8;

// trace_record alternative.
constexpr std::size_t TR_OFF_TRACE_FILE_NAME = 8;
constexpr std::size_t TR_OFF_TRACE_DATA_LEN = 136;
constexpr std::size_t TR_OFF_FILE_VERSION = 140;
constexpr std::size_t TR_OFF_DETAIL_LEVEL = 164;
constexpr std::size_t TR_OFF_ENTITY_ID = 168;
constexpr std::size_t TR_OFF_LOCATION_ID = 200;
constexpr std::size_t TR_OFF_FILE_NAME = 204;
constexpr std::size_t TR_OFF_APPL_NAME = 332;
constexpr std::size_t TR_OFF_LINE_NUMBER = 364;
constexpr std::size_t TR_OFF_HOSTNAME = 368;
constexpr std::size_t TR_OFF_TOD = 432;
constexpr std::size_t TR_OFF_APPL_TS_SEC = 440;
constexpr std::size_t TR_OFF_APPL_TS_USEC = 444;
constexpr std::size_t TR_OFF_BPA_TS = 448;
constexpr std::size_t TR_OFF_DATA_LEN = 456;
constexpr std::size_t TR_OFF_DATA = 460;
constexpr std::size_t TR_OFF_TRACE_MSG = 2508;
constexpr std::size_t TR_OFF_PORT_NUMBER = 2764;

// errlog_record alternative (error logs, file chunks, SET_FILENAME).
constexpr std::size_t EL_OFF_ERRORLOG_PAYLOAD = 8;
constexpr std::size_t ERRORLOG_PAYLOAD_SIZE = 2048;
constexpr std::size_t EL_OFF_LOG_TYPE = 2056;
constexpr std::size_t EL_OFF_ERROR_ID = 2058;
constexpr std::size_t EL_OFF_LOG_OPTION = 2060;
constexpr std::size_t EL_OFF_REFCODE_EXT = 2064;
constexpr std::size_t EL_OFF_EVENT_NAME = 2072;
constexpr std::size_t EVENT_NAME_SIZE = 12;
constexpr std::size_t EL_OFF_PRIMARY_DATA = 2084;
constexpr std::size_t PRIMARY_DATA_SIZE = 256;
constexpr std::size_t EL_OFF_PRIMARY_DATA_LEN = 2340;
constexpr std::size_t EL_OFF_HAS_SECONDARY_DATA_BLK = 2344;
constexpr std::size_t EL_OFF_TESTINT = 2348;
constexpr std::size_t EL_OFF_LOCATION_CODE = 2352;
constexpr std::size_t LOCATION_CODE_SIZE = 50;
constexpr std::size_t EL_OFF_SRC = 2404;
constexpr std::size_t EL_OFF_WHICH_LOG = 2412;

// The end of the error-log alternative: the rest of the body is left free.
constexpr std::size_t EL_END = 2416;

// File chunks keep their length in the last four bytes of primaryData.
constexpr std::size_t CHUNK_LENGTH_OFFSET = 252;

// sendfile_record alternative.
constexpr std::size_t SF_OFF_LOCALPATHNAME = 8;
constexpr std::size_t SF_OFF_REMOTEPATHNAME = 136;
constexpr std::size_t SF_PATH_SIZE = 128;

// ---- Records -----------------------------------------------------------------

using trace_rec_bytes_t = std::array<uint8_t, TRACE_REC_SIZE>;

struct trace_record {
    char trace_file_name[MAX_FILE_NAME];
    uint32_t trace_data_len;
    char file_version[FILE_VERSION_SIZE];
    uint32_t detail_level;
    char entity_id[MAX_ENTITYID_SIZE];
    uint32_t location_id;
    char file_name[MAX_FILE_NAME];
    char appl_name[MAX_APP_NAME];
    uint32_t line_number;
    char hostname[MAX_HOST_NAME];
    uint64_t TOD;
    uint32_t appl_ts_sec;
    uint32_t appl_ts_usec;
    uint64_t BPA_ts;
    uint32_t data_len;
    uint8_t data[MAX_TRACE_DATA_LEN];
    char trace_msg[MAX_MESG_SIZE];
    uint8_t port_number;
};

// Error logs and file chunks pushed by the hardware server, error logs a
// client asks to send on, and the file name of SET_FILENAME.
struct errlog_record {
    uint8_t errorlog_payload[ERRORLOG_PAYLOAD_SIZE];
    uint8_t logType;
    uint16_t errorId;
    uint32_t logOption;
    uint64_t refcodeExt;
    char eventName[EVENT_NAME_SIZE];
    char primaryData[PRIMARY_DATA_SIZE];
    uint32_t primaryDataLen;
    uint8_t hasSecondaryDataBlk;
    int32_t testint;
    char location_code[LOCATION_CODE_SIZE];
    uint64_t SRC;
    int32_t whichLog;
};

// The two paths of a file transfer as the client library fills them.
struct sendfile_record {
    char localpathname[SF_PATH_SIZE];
    char remotepathname[SF_PATH_SIZE];
};

// The command word and the body; remote_cmd and the record's source say
// which alternative of the body applies (routeRecord).
struct trace_rec_t {
    int32_t trace_type;
    uint32_t remote_cmd;
    union {
        trace_record tracerec; // the largest: a zeroed record is zero throughout
        errlog_record errlogrec;
        sendfile_record sendfilerec;
    };
};

static_assert(sizeof(trace_record) >= sizeof(errlog_record) &&
                  sizeof(trace_record) >= sizeof(sendfile_record),
              "value-initialising trace_rec_t must zero every alternative");

// Declared beside the record; nothing builds or reads them.
struct trace_rec_header_t {
    uint8_t record_type;
};
struct remote_cmd_t {
    uint8_t cmd_type;
    uint32_t cmd;
    uint32_t datalen;
};

// ---- Byte helpers ------------------------------------------------------------

namespace trace_rec_bytes {

inline void putU8(trace_rec_bytes_t& b, std::size_t off, uint8_t v) { b[off] = v; }

inline void putU16(trace_rec_bytes_t& b, std::size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(trace_rec_bytes_t& b, std::size_t off, uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void putU64(trace_rec_bytes_t& b, std::size_t off, uint64_t v)
{
    for (std::size_t i = 0; i < 8; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t getU16(const trace_rec_bytes_t& b, std::size_t off)
{
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

inline uint32_t getU32(const trace_rec_bytes_t& b, std::size_t off)
{
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
    return v;
}

inline uint64_t getU64(const trace_rec_bytes_t& b, std::size_t off)
{
    uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(b[off + i]) << (8 * i);
    return v;
}

template <std::size_t N>
inline void putChars(trace_rec_bytes_t& b, std::size_t off, const char (&f)[N])
{
    std::memcpy(b.data() + off, f, N);
}

template <std::size_t N>
inline void getChars(const trace_rec_bytes_t& b, std::size_t off, char (&f)[N])
{
    std::memcpy(f, b.data() + off, N);
}

// The command word that begins every alternative.
inline void putCommandWord(const trace_rec_t& r, trace_rec_bytes_t& out)
{
    putU32(out, REC_OFF_TRACE_TYPE, static_cast<uint32_t>(r.trace_type));
    putU32(out, REC_OFF_REMOTE_CMD, r.remote_cmd);
}

inline void getCommandWord(const trace_rec_bytes_t& in, trace_rec_t& r)
{
    r.trace_type = static_cast<int32_t>(getU32(in, REC_OFF_TRACE_TYPE));
    r.remote_cmd = getU32(in, REC_OFF_REMOTE_CMD);
}

} // namespace trace_rec_bytes

// ---- Text fields -------------------------------------------------------------

// Copies src (null counts as empty) into a fixed text field, cut to width - 1
// characters so the field always ends in a zero; the rest is zero-filled.
template <std::size_t N>
inline void setTraceText(char (&field)[N], const char* src)
{
    std::memset(field, 0, N);
    if (src == nullptr)
        return;
    std::size_t n = 0;
    while (n < N - 1 && src[n] != '\0')
        ++n;
    std::memcpy(field, src, n);
}

// The text of a fixed field: up to its first zero, never beyond its width.
template <std::size_t N>
inline std::string traceText(const char (&field)[N])
{
    const void* z = std::memchr(field, '\0', N);
    std::size_t n = z ? static_cast<std::size_t>(static_cast<const char*>(z) - field) : N;
    return std::string(field, n);
}

// ---- Codec -------------------------------------------------------------------

// A trace_rec_t with every field zero.
inline trace_rec_t makeTraceRecord()
{
    trace_rec_t r{};
    return r;
}

// Writes the command word and the trace alternative; every other byte
// (the alignment bytes) is zero.
inline void encodeTraceRecord(const trace_rec_t& r, trace_rec_bytes_t& out)
{
    using namespace trace_rec_bytes;
    const trace_record& t = r.tracerec;
    out.fill(0);
    putCommandWord(r, out);
    putChars(out, TR_OFF_TRACE_FILE_NAME, t.trace_file_name);
    putU32(out, TR_OFF_TRACE_DATA_LEN, t.trace_data_len);
    putChars(out, TR_OFF_FILE_VERSION, t.file_version);
    putU32(out, TR_OFF_DETAIL_LEVEL, t.detail_level);
    putChars(out, TR_OFF_ENTITY_ID, t.entity_id);
    putU32(out, TR_OFF_LOCATION_ID, t.location_id);
    putChars(out, TR_OFF_FILE_NAME, t.file_name);
    putChars(out, TR_OFF_APPL_NAME, t.appl_name);
    putU32(out, TR_OFF_LINE_NUMBER, t.line_number);
    putChars(out, TR_OFF_HOSTNAME, t.hostname);
    putU64(out, TR_OFF_TOD, t.TOD);
    putU32(out, TR_OFF_APPL_TS_SEC, t.appl_ts_sec);
    putU32(out, TR_OFF_APPL_TS_USEC, t.appl_ts_usec);
    putU64(out, TR_OFF_BPA_TS, t.BPA_ts);
    putU32(out, TR_OFF_DATA_LEN, t.data_len);
    std::memcpy(out.data() + TR_OFF_DATA, t.data, MAX_TRACE_DATA_LEN);
    putChars(out, TR_OFF_TRACE_MSG, t.trace_msg);
    putU8(out, TR_OFF_PORT_NUMBER, t.port_number);
}

inline trace_rec_bytes_t encodeTraceRecord(const trace_rec_t& r)
{
    trace_rec_bytes_t out;
    encodeTraceRecord(r, out);
    return out;
}

// Reads the command word and the trace alternative of a whole record. Fields
// are taken as they stand: data_len may exceed the data field, and texts may
// fill their width without a zero; readers bound themselves by the widths.
inline void decodeTraceRecord(const trace_rec_bytes_t& in, trace_rec_t& r)
{
    using namespace trace_rec_bytes;
    trace_record& t = r.tracerec;
    getCommandWord(in, r);
    getChars(in, TR_OFF_TRACE_FILE_NAME, t.trace_file_name);
    t.trace_data_len = getU32(in, TR_OFF_TRACE_DATA_LEN);
    getChars(in, TR_OFF_FILE_VERSION, t.file_version);
    t.detail_level = getU32(in, TR_OFF_DETAIL_LEVEL);
    getChars(in, TR_OFF_ENTITY_ID, t.entity_id);
    t.location_id = getU32(in, TR_OFF_LOCATION_ID);
    getChars(in, TR_OFF_FILE_NAME, t.file_name);
    getChars(in, TR_OFF_APPL_NAME, t.appl_name);
    t.line_number = getU32(in, TR_OFF_LINE_NUMBER);
    getChars(in, TR_OFF_HOSTNAME, t.hostname);
    t.TOD = getU64(in, TR_OFF_TOD);
    t.appl_ts_sec = getU32(in, TR_OFF_APPL_TS_SEC);
    t.appl_ts_usec = getU32(in, TR_OFF_APPL_TS_USEC);
    t.BPA_ts = getU64(in, TR_OFF_BPA_TS);
    t.data_len = getU32(in, TR_OFF_DATA_LEN);
    std::memcpy(t.data, in.data() + TR_OFF_DATA, MAX_TRACE_DATA_LEN);
    getChars(in, TR_OFF_TRACE_MSG, t.trace_msg);
    t.port_number = in[TR_OFF_PORT_NUMBER];
}

inline trace_rec_t decodeTraceRecord(const trace_rec_bytes_t& in)
{
    trace_rec_t r = makeTraceRecord();
    decodeTraceRecord(in, r);
    return r;
}

// Decodes from a received buffer; false, leaving r untouched, when fewer than
// TRACE_REC_SIZE bytes are given (a short piece is not a record).
inline bool decodeTraceRecord(const uint8_t* buf, std::size_t len, trace_rec_t& r)
{
    if (buf == nullptr || len < TRACE_REC_SIZE)
        return false;
    trace_rec_bytes_t in;
    std::memcpy(in.data(), buf, TRACE_REC_SIZE);
    decodeTraceRecord(in, r);
    return true;
}

// The command word and the error-log alternative; every other byte (the
// alignment bytes and the free rest of the body) is zero.
inline void encodeErrlogRecord(const trace_rec_t& r, trace_rec_bytes_t& out)
{
    using namespace trace_rec_bytes;
    const errlog_record& e = r.errlogrec;
    out.fill(0);
    putCommandWord(r, out);
    std::memcpy(out.data() + EL_OFF_ERRORLOG_PAYLOAD, e.errorlog_payload, ERRORLOG_PAYLOAD_SIZE);
    putU8(out, EL_OFF_LOG_TYPE, e.logType);
    putU16(out, EL_OFF_ERROR_ID, e.errorId);
    putU32(out, EL_OFF_LOG_OPTION, e.logOption);
    putU64(out, EL_OFF_REFCODE_EXT, e.refcodeExt);
    putChars(out, EL_OFF_EVENT_NAME, e.eventName);
    putChars(out, EL_OFF_PRIMARY_DATA, e.primaryData);
    putU32(out, EL_OFF_PRIMARY_DATA_LEN, e.primaryDataLen);
    putU8(out, EL_OFF_HAS_SECONDARY_DATA_BLK, e.hasSecondaryDataBlk);
    putU32(out, EL_OFF_TESTINT, static_cast<uint32_t>(e.testint));
    putChars(out, EL_OFF_LOCATION_CODE, e.location_code);
    putU64(out, EL_OFF_SRC, e.SRC);
    putU32(out, EL_OFF_WHICH_LOG, static_cast<uint32_t>(e.whichLog));
}

inline trace_rec_bytes_t encodeErrlogRecord(const trace_rec_t& r)
{
    trace_rec_bytes_t out;
    encodeErrlogRecord(r, out);
    return out;
}

// Reads the command word and the error-log alternative, fields as they stand
// (texts need not end in a zero; readers bound themselves by the widths).
inline void decodeErrlogRecord(const trace_rec_bytes_t& in, trace_rec_t& r)
{
    using namespace trace_rec_bytes;
    getCommandWord(in, r);
    errlog_record& e = r.errlogrec;
    std::memcpy(e.errorlog_payload, in.data() + EL_OFF_ERRORLOG_PAYLOAD, ERRORLOG_PAYLOAD_SIZE);
    e.logType = in[EL_OFF_LOG_TYPE];
    e.errorId = getU16(in, EL_OFF_ERROR_ID);
    e.logOption = getU32(in, EL_OFF_LOG_OPTION);
    e.refcodeExt = getU64(in, EL_OFF_REFCODE_EXT);
    getChars(in, EL_OFF_EVENT_NAME, e.eventName);
    getChars(in, EL_OFF_PRIMARY_DATA, e.primaryData);
    e.primaryDataLen = getU32(in, EL_OFF_PRIMARY_DATA_LEN);
    e.hasSecondaryDataBlk = in[EL_OFF_HAS_SECONDARY_DATA_BLK];
    e.testint = static_cast<int32_t>(getU32(in, EL_OFF_TESTINT));
    getChars(in, EL_OFF_LOCATION_CODE, e.location_code);
    e.SRC = getU64(in, EL_OFF_SRC);
    e.whichLog = static_cast<int32_t>(getU32(in, EL_OFF_WHICH_LOG));
}

inline trace_rec_t decodeErrlogRecord(const trace_rec_bytes_t& in)
{
    trace_rec_t r = makeTraceRecord();
    decodeErrlogRecord(in, r);
    return r;
}

// Reads the command word and the two paths of a file transfer.
inline void decodeSendfileRecord(const trace_rec_bytes_t& in, trace_rec_t& r)
{
    using namespace trace_rec_bytes;
    getCommandWord(in, r);
    getChars(in, SF_OFF_LOCALPATHNAME, r.sendfilerec.localpathname);
    getChars(in, SF_OFF_REMOTEPATHNAME, r.sendfilerec.remotepathname);
}

inline trace_rec_t decodeSendfileRecord(const trace_rec_bytes_t& in)
{
    trace_rec_t r = makeTraceRecord();
    decodeSendfileRecord(in, r);
    return r;
}

// ---- Fields of the error-log alternative ------------------------------------

// The new trace file name of a SET_FILENAME record: primaryData up to its
// first zero, all 256 characters when it holds none.
inline std::string newTraceFileName(const errlog_record& e) { return traceText(e.primaryData); }

// A file chunk's target path: primaryData up to its first zero, never past
// the field (a path without a zero runs into the length bytes).
inline std::string chunkTargetPath(const errlog_record& e) { return traceText(e.primaryData); }

// A file chunk's length in bytes: bytes 252 to 255 of primaryData,
// little-endian as the console's host order.
inline uint32_t chunkLength(const errlog_record& e)
{
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(e.primaryData[CHUNK_LENGTH_OFFSET + i]))
             << (8 * i);
    return v;
}

// Name of a detail level as the trace files show it: the lowest set bit of
// the eight low bits.
inline const char* detailLevelName(uint32_t level)
{
    static const char* const names[8] = {"trace_notify", "status_report", "comments",
                                         "warning",      "user_error",    "config_error",
                                         "software_error", "hardware_error"};
    for (int i = 0; i < 8; ++i)
        if (level & (1u << i))
            return names[i];
    return "unknown_detail_level";
}

// Name of a remote_cmd value, or nullptr for a value with no name.
inline const char* remoteCmdName(uint32_t cmd)
{
    switch (cmd) {
    case SEND_FILE: return "SEND_FILE";
    case SEND_ERRLOG: return "SEND_ERRLOG";
    case RECEIVE_ERRLOG: return "RECEIVE_ERRLOG";
    case SET_FILENAME: return "SET_FILENAME";
    case TRACE_RECORD: return "TRACE_RECORD";
    default: return nullptr;
    }
}

#endif
