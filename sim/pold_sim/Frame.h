#ifndef POLDSIM_FRAME_H
#define POLDSIM_FRAME_H

// Frame encoder and decoder of the simulated hardware server.
//
// Everything here is typed on its own, from the wire layout, and shares no
// code or constants with the client library: a mistake made on one side then
// shows up as a difference on the wire instead of passing unnoticed.
//
// Two byte orders meet in one frame: the 30-byte outer header and the
// server's own query data are little-endian; a pass-through command and its
// answer are big-endian behind their 24-byte inner header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace poldsim {

// Bytes travel as std::string, as they do in the client's message object.
using Bytes = std::string;

const uint32_t BOP = 0xABABABABu;
const size_t HEADER_SIZE = 30;
const size_t CORR_SIZE = 16;
const size_t TESK_HEADER_SIZE = 24;
const size_t MAX_PAYLOAD = 65535;

// Major codes.
const uint8_t MJR_QUERY = 0x10;
const uint8_t MJR_REGISTER = 0x20;
const uint8_t MJR_TESK = 0x50;
const uint8_t MJR_IB = 0x60;
const uint8_t MJR_ASYNC = 0xA0;
const uint8_t MJR_ERROR = 0xB0;

// Request minors (response = +1, failure = +2).
const uint8_t MNR_QUERY_SPS = 0x20;
const uint8_t MNR_QUERY_SP_DATA = 0x23;
const uint8_t MNR_QUERY_PEERS = 0x26;
const uint8_t MNR_QUERY_BPCS = 0x35;
const uint8_t MNR_QUERY_BPC_DATA = 0x38;
const uint8_t MNR_QUERY_SWITCHES = 0x3B;
const uint8_t MNR_REG_MASK = 0x40;
const uint8_t MNR_REG_MASK_DEL = 0x3D;
const uint8_t MNR_REMOVE_SWITCH = 0x04;
const uint8_t MNR_PASS_THROUGH = 0x60;

// Notice minors.
const uint8_t MNR_TESK_NOTICE = 0x83;
const uint8_t MNR_BPC_UP = 0x85;
const uint8_t MNR_BPC_DOWN = 0x86;
const uint8_t MNR_SP_UP = 0x87;
const uint8_t MNR_SP_DOWN = 0x88;
const uint8_t MNR_SWITCH_ADDED = 0x90;
const uint8_t MNR_SWITCH_REMOVED = 0x91;

// Registration mask bits.
const uint32_t MASK_LISTEN = 0x00040000u;
const uint32_t MASK_VPORTS = 0x00080000u;
const uint32_t MASK_IB_ADAPTER = 0x00100000u;
const uint32_t MASK_ERRLOG = 0x00020000u;

// Fixed correlator sequence of registration and switch removal.
const int32_t FIXED_SEQ = 111111;
const uint32_t QUERY_PARM = 1;
const uint16_t PASS_THROUGH_TIMEOUT = 300;

// Inner (pass-through) header.
const uint32_t EYE_CATCHER = 0xDECAFF00u;
const uint16_t TARGET_SP = 5;
const uint16_t TARGET_SP_HCA = 6;
const uint16_t TARGET_HYP = 0x8001;
const uint8_t FLAG_SP = 0x08;
const uint8_t FLAG_HYP_REQ = 0x80;
const uint8_t FLAG_HYP_ACK = 0x40;

// Pass-through operation codes.
const uint16_t OP_ACK_SP_EVENTS = 0x0107;
const uint16_t OP_GET_EVENT_MASK = 0x0102;
const uint16_t OP_SET_EVENT_MASK = 0x0103;
const uint16_t OP_GET_NAME = 0x1104;
const uint16_t OP_GET_FRAME_CAGE = 0x0F0B;
const uint16_t OP_GET_STATE = 0x110C;
const uint16_t OP_GET_SP_HCA_INFO = 0x8F0F;
const uint16_t OP_GET_HCA_VPD = 0x0F0E;
const uint16_t OP_ACK_HYP_EVENTS = 0x0003;
const uint16_t OP_GET_HYP_HCA_INFO = 0x0C03;
const uint16_t OP_GET_TOPOLOGY = 0x0C04;
const uint16_t OP_GET_LPAR_NAME = 0x0203;
const uint16_t OP_RESET_STATS = 0x8C09;
const uint16_t OP_READ_STATS = 0x0C08;
const uint16_t OP_SET_DIAG = 0x8C0A;
const uint16_t OP_GET_DIAG = 0x0C0A;

// Notice types (the opcode field of a notice).
const uint16_t NOTICE_CEC_CHANGE = 1;
const uint16_t NOTICE_LPAR_CHANGE = 3;
const uint16_t NOTICE_HCA_CHANGE = 4;

// Little- and big-endian writers, appending to b.
void putLe16(Bytes& b, uint16_t v);
void putLe32(Bytes& b, uint32_t v);
void putLe64(Bytes& b, uint64_t v);
void putBe16(Bytes& b, uint16_t v);
void putBe32(Bytes& b, uint32_t v);
void putBe64(Bytes& b, uint64_t v);
void putU8(Bytes& b, uint8_t v);

// Readers at offset off; each returns false (and leaves v alone) when the
// field does not lie wholly inside b.
bool getLe16(const Bytes& b, size_t off, uint16_t& v);
bool getLe32(const Bytes& b, size_t off, uint32_t& v);
bool getBe16(const Bytes& b, size_t off, uint16_t& v);
bool getBe32(const Bytes& b, size_t off, uint32_t& v);
bool getBe64(const Bytes& b, size_t off, uint64_t& v);
bool getU8(const Bytes& b, size_t off, uint8_t& v);

// Overwrites an existing field (used to corrupt answers on purpose);
// false when the field is not wholly inside b.
bool setBe16(Bytes& b, size_t off, uint16_t v);
bool setBe32(Bytes& b, size_t off, uint32_t v);

// The outer header.
struct Header {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t length = 0;
    uint32_t vport = 0;
    uint16_t u = 0;                // cmd_timeout, or cage id and trailer flag
    std::array<uint8_t, CORR_SIZE> corr{};

    int32_t corrSeq() const;
    int32_t corrDevId() const;
    uint32_t corrThird32() const;  // DRC index or handle form
};

// 30 bytes; length is written as given.
Bytes encodeHeader(const Header& h);
// Reads the first 30 bytes of b; false when b is shorter.
bool decodeHeader(const Bytes& b, Header& h);
// Header (with length set to the payload size) followed by the payload.
Bytes makeFrame(Header h, const Bytes& payload);
// The correlator's 16 bytes from its three parts.
std::array<uint8_t, CORR_SIZE> makeCorr(int32_t seq, int32_t dev_id, uint64_t third, size_t third_bytes);

// The inner header of a pass-through command, answer or notice.
struct TeskHeader {
    uint32_t eyecatcher = EYE_CATCHER;
    uint32_t total_length = 0;
    uint32_t token = 0;
    uint16_t target = 0;
    uint8_t flags = 0;
    uint8_t pad_length = 0;
    uint32_t reserved = 0;
    uint16_t opcode = 0;
    int16_t status = 0;
};

Bytes encodeTeskHeader(const TeskHeader& t);
// false when b holds fewer than 24 bytes.
bool decodeTeskHeader(const Bytes& b, TeskHeader& t);
// Inner header plus data, total_length set to the whole length.
Bytes makeTeskPayload(TeskHeader t, const Bytes& data);

// Lower-case hex of every byte, no separators.
std::string toHex(const Bytes& b);
std::string toHex(const uint8_t* p, size_t n);
// A number for the log: "0x" and 8 or 2 lower-case hex digits.
std::string hex32(uint32_t v);
std::string hex8(uint8_t v);
// Parses hex digits (blanks allowed between byte pairs); false on anything
// else or an odd digit count.
bool fromHex(const std::string& text, Bytes& out);

// Dotted text of an address held first octet most significant.
std::string dotted(uint32_t addr);
// Parses a dotted IPv4 address into that form; false when malformed.
bool parseDotted(const std::string& text, uint32_t& addr);

} // namespace poldsim

#endif
