#ifndef QUILLD_PUSHED_MESSAGE_H
#define QUILLD_PUSHED_MESSAGE_H

// The bytes of the hardware-server link, reassembled into messages, and the
// conversion of a pushed message into a trace_rec_t.
//
// Every message is the 30-byte header (bop 0xABABABAB, major, minor,
// length u16 LE = bytes after the header, vport, two bytes, correlator)
// and length bytes. A message pushed to the daemon holds a mask (u32), the
// sending console's address (4 bytes) and the 2409-byte error-log body:
//
//   0 trace_type u32 | 4 remote_cmd u32 | 8 errorlog_payload 2048 |
//   2056 logType u8 | 2057 errorId u16 | 2059 logOption u32 |
//   2063 refcodeExt u64 | 2071 eventName 12 | 2083 primaryData 256 |
//   2339 primaryDataLen u32 | 2343 hasSecondaryDataBlk u8 + 3 bytes |
//   2347 location_code 50 | 2397 SRC u64 | 2405 whichLog i32
//
// integers little-endian. Besides pushes the link carries the answer to the
// daemon's registration (major 0x20, minor 0x41 or 0x42) and the answers to
// its send-to-client requests (0x20, 0x4D or 0x4E).

#include "trace_rec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t LINK_HEADER_SIZE = 30;
constexpr uint32_t LINK_BOP = 0xABABABABu;
constexpr std::size_t PUSH_PREFIX_SIZE = 8; // mask, sender address
constexpr std::size_t ERRLOG_BODY_SIZE = 2409;
constexpr std::size_t PUSH_MIN_LENGTH = PUSH_PREFIX_SIZE + ERRLOG_BODY_SIZE;

// Offsets within the body.
constexpr std::size_t BODY_OFF_TRACE_TYPE = 0;
constexpr std::size_t BODY_OFF_REMOTE_CMD = 4;
constexpr std::size_t BODY_OFF_PAYLOAD = 8;
constexpr std::size_t BODY_OFF_LOG_TYPE = 2056;
constexpr std::size_t BODY_OFF_ERROR_ID = 2057;
constexpr std::size_t BODY_OFF_LOG_OPTION = 2059;
constexpr std::size_t BODY_OFF_REFCODE_EXT = 2063;
constexpr std::size_t BODY_OFF_EVENT_NAME = 2071;
constexpr std::size_t BODY_OFF_PRIMARY_DATA = 2083;
constexpr std::size_t BODY_OFF_PRIMARY_DATA_LEN = 2339;
constexpr std::size_t BODY_OFF_SECONDARY_FLAG = 2343;
constexpr std::size_t BODY_OFF_LOCATION_CODE = 2347;
constexpr std::size_t BODY_OFF_SRC = 2397;
constexpr std::size_t BODY_OFF_WHICH_LOG = 2405;

struct LinkMessage {
    enum class Kind {
        Push,          // a pushed error log, file chunk or file name: record holds it
        ShortPush,     // a message too short for a push: consumed, nothing recorded
        RegisterReply, // the answer to the registration
        SendReply,     // the answer to a send-to-client request
    };
    Kind kind = Kind::ShortPush;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t length = 0;   // the header's
    uint32_t mask = 0;     // pushes
    uint32_t sender = 0;   // pushes: the address bytes as they stand (network order)
    trace_rec_t record = makeTraceRecord();
};

// One reassembly buffer for the link: bytes are fed as they arrive; a
// message is taken only once complete. Bytes before a header that do not
// begin with the bop are skipped up to the next bop and counted.
class LinkFramer {
public:
    void feed(const uint8_t* bytes, std::size_t n);
    // The next complete message; false while none is complete.
    bool next(LinkMessage& out);
    // Bytes skipped since the last call.
    std::size_t takeSkipped();
    // Bytes held that do not yet make a message.
    std::size_t buffered() const { return buf.size() - start; }

private:
    void resync();

    std::vector<uint8_t> buf;
    std::size_t start = 0;
    std::size_t skipped = 0;
};

// The body of a push (at least ERRLOG_BODY_SIZE bytes at body) as a record
// of the error-log alternative; false when len is too short.
bool convertErrlogBody(const uint8_t* body, std::size_t len, trace_rec_t& out);

#endif
