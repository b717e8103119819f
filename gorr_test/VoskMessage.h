#ifndef GORR_VOSK_MESSAGE_H
#define GORR_VOSK_MESSAGE_H

// The test tool's message buffers. A message on the wire is the 30-byte
// VoskHeader followed by as many payload bytes as its length names. The tool
// keeps its own classes, independent of this system's PoldMsg, so that it
// can send what this system's builders never would.
//
// The header is held in host order while a message is built or read and is
// put into wire order (little-endian) just before it is written
// (GorrTest::hostToLittle_Header); a received header is converted back right
// after it is read.

#include "VoskConstants.h"

#include <cstddef>
#include <cstdint>

// 30 bytes, no padding; laid out exactly as on the wire.
struct __attribute__((packed)) VoskHeader {
    uint32_t bop;          // VOSK_BOP
    uint8_t major;
    uint8_t minor;
    uint16_t length;       // payload bytes after the header
    uint32_t vport;        // 0 where none
    uint8_t cage_id;       // BPA pass-through and acknowledgements; else 0
    uint8_t internal_use;  // 0 in every request
    uint8_t corr[VOSK_CORRELATOR_SIZE];
};

static_assert(sizeof(VoskHeader) == VOSK_HEADER_SIZE, "VoskHeader is 30 bytes");
static_assert(offsetof(VoskHeader, bop) == 0, "bop at 0");
static_assert(offsetof(VoskHeader, major) == 4, "major at 4");
static_assert(offsetof(VoskHeader, minor) == 5, "minor at 5");
static_assert(offsetof(VoskHeader, length) == 6, "length at 6");
static_assert(offsetof(VoskHeader, vport) == 8, "vport at 8");
static_assert(offsetof(VoskHeader, cage_id) == 12, "cage_id at 12");
static_assert(offsetof(VoskHeader, internal_use) == 13, "internal_use at 13");
static_assert(offsetof(VoskHeader, corr) == 14, "corr at 14");

// A plain buffer holder: header, payload and trailer bytes with their
// lengths in use. Copies take all three buffers whatever their lengths.
class BaseMessage {
public:
    BaseMessage();
    virtual ~BaseMessage() = default;
    BaseMessage(const BaseMessage&) = default;
    BaseMessage& operator=(const BaseMessage&) = default;

    void setSourceClient(uint32_t c) { source_client = c; }
    uint32_t getSourceClient() const { return source_client; }
    void setTargetClient(uint32_t c) { target_client = c; }
    uint32_t getTargetClient() const { return target_client; }
    void setAsyncClass(uint8_t c) { reg_class = c; }
    uint8_t getAsyncClass() const { return reg_class; }
    void setMessageType(uint8_t t) { message_type = t; }
    uint8_t getMessageType() const { return message_type; }
    int getHeaderLength() const { return header_len; }
    int getPayloadLength() const { return payload_len; }
    int getTrailerLength() const { return trailer_len; }

    // Set the length in use to 0; the bytes stay as they are.
    void clearHeader() { header_len = 0; }
    void clearPayload() { payload_len = 0; }
    void clearTrailer() { trailer_len = 0; }

    unsigned char header[VOSK_HEADER_BUFFER_SIZE];
    unsigned char payload[VOSK_PAYLOAD_CAPACITY];
    unsigned char trailer[VOSK_TRAILER_BUFFER_SIZE];
    int header_len;
    int payload_len;
    int trailer_len;
    uint8_t message_type;
    uint32_t source_client;
    uint32_t target_client;
    uint8_t reg_class;
};

// A hardware-server message. The header builders each set message type 17,
// header length 30, trailer length 0, the payload length and the header's
// length, and write bop, major, minor, vport and cage id as named; the
// payload bytes are the caller's to fill unless said otherwise. A builder
// given a payload length above VOSK_MAX_REQUEST_PAYLOAD sets nothing and
// returns false.
class VoskMessage : public virtual BaseMessage {
public:
    VoskMessage() = default;
    ~VoskMessage() override = default;
    VoskMessage(const VoskMessage&) = default;
    VoskMessage& operator=(const VoskMessage&) = default;

    // The first 30 bytes of header, read and written in place.
    VoskHeader* voskGetHdrPtr() { return reinterpret_cast<VoskHeader*>(header); }
    const VoskHeader* voskGetHdrPtr() const { return reinterpret_cast<const VoskHeader*>(header); }

    // Pass-through headers.
    bool voskBpaDataPassThroughRequest(uint32_t vport, uint8_t cage_id, uint16_t payload_length);
    bool voskBpaNoDataPassThroughRequest(uint32_t vport, uint8_t cage_id, uint16_t payload_length);
    bool voskCspPassThroughRequest(uint32_t vport, uint16_t payload_length);

    // Queries: no payload unless an address is given (4 bytes, least
    // significant first). The IP query leaves vport and cage as they are.
    void voskQueryBpasRequest();
    void voskQueryCspsRequest();
    void voskQueryVportRequest(uint8_t minor);
    void voskQueryRemoteVportRequest(uint8_t minor, uint32_t address);
    void voskQueryIPRequest();
    // Declared for completeness of the request family; it has no body and
    // nothing calls it.
    void voskQueryMtmsRequest();

    // Registrations: with an address and a time, 12 payload bytes (the
    // address, then the 64-bit time, each least significant byte first);
    // with the minor alone, the payload length and header length stay.
    void voskRegisterRequest(uint8_t minor, uint32_t address, uint64_t time);
    void voskRegisterRequest(uint8_t minor);

    // header_len 30 and the 30 header bytes zero.
    void voskZeroHeader();
    uint8_t voskGetMajorOpcode() const { return voskGetHdrPtr()->major; }
    uint8_t voskGetMinorOpcode() const { return voskGetHdrPtr()->minor; }
    uint32_t voskGetVport() const { return voskGetHdrPtr()->vport; }

private:
    // Shared by the builders: type, lengths and the fixed header fields.
    void setHeader(uint8_t major, uint8_t minor, uint16_t payload_length, uint32_t vport, uint8_t cage_id);
    void setLengths(uint16_t payload_length);
};

#endif
