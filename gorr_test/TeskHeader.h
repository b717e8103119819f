#ifndef GORR_TESK_HEADER_H
#define GORR_TESK_HEADER_H

// TeskHeader: the 24-byte header of every command the newer servers' service
// processors take through the hardware server, and of their answers. Every
// field is big-endian on the wire, as is every integer of the data behind it
// (the hardware server's own header around it is little-endian). One encoder
// and one decoder, used by the requests and by the reply side alike.

#include <cstddef>
#include <cstdint>

const size_t TESK_HEADER_SIZE = 24;
// Eye-catcher and version: the bytes DE CA FF 00.
const uint32_t TESK_EYECATCHER = 0xDECAFF00u;
const uint8_t TESK_FLAGS = 0x08;

// Targets (the service processor's functions) the tool addresses.
const uint16_t TESK_TARGET_DUMP = 3;
const uint16_t TESK_TARGET_CONSOLE = 5;
const uint16_t TESK_TARGET_ADAPTER = 6;
const uint16_t TESK_TARGET_PASSWORD = 7;
const uint16_t TESK_TARGET_BPA = 0x1A;

// Operation codes of the commands the tool sends.
const uint16_t TESK_OP_DUMP_TRACE = 0x0001;              // target 3
const uint16_t TESK_OP_GET_EVENT_MASK = 0x0102;          // target 5
const uint16_t TESK_OP_SET_EVENT_MASK = 0x0103;          // target 5
const uint16_t TESK_OP_OPEN_TABLE = 0x0204;              // target 5
const uint16_t TESK_OP_CLOSE_TABLE = 0x0205;             // target 5
const uint16_t TESK_OP_READ_TABLE = 0x0206;              // target 5
const uint16_t TESK_OP_WRITE_TABLE = 0x0207;             // target 5
const uint16_t TESK_OP_GET_FRAME_CAGE = 0x0F0B;          // target 5
const uint16_t TESK_OP_GET_CEC_NAME = 0x1104;            // target 5
const uint16_t TESK_OP_CHANGE_PASSWORD = 0x8741;         // target 7
const uint16_t TESK_OP_ADAPTER_TOPOLOGY_STATE = 0x8F00;  // target 6
const uint16_t TESK_OP_SCOM = 0x9F01;                    // target 6
const uint16_t TESK_OP_BPA_COMMAND = 0x8010;             // target 0x1A

struct TeskHeader {
    uint32_t eyecatcher = TESK_EYECATCHER;
    uint32_t total_length = TESK_HEADER_SIZE;
    uint32_t correlation_token = 0;
    uint16_t target = 0;
    uint8_t flags = TESK_FLAGS;
    uint8_t pad_length = 0;
    uint32_t reserved = 0;
    uint16_t opcode = 0;
    uint16_t status = 0;

    // The header of a request: the given target and opcode, total_length
    // 24 plus the data bytes, every other field as the protocol fixes it.
    static TeskHeader request(uint16_t target, uint16_t opcode, size_t data_bytes);

    // The 24 bytes at out.
    void encode(unsigned char* out) const;
    // Reads 24 bytes at in; false (h unchanged) when fewer than 24 are there.
    static bool decode(const unsigned char* in, size_t available, TeskHeader& h);
};

#endif
