#ifndef GORR_VOSK_CONSTANTS_H
#define GORR_VOSK_CONSTANTS_H

// The test tool's constants: the protocol codes (shared with this system's
// message layer), the class bits of registration masks, the message types
// of its buffers, the hardware server's connection and management types, and
// the payload limits.

#include "VoskCodes.h"

#include <cstddef>
#include <cstdint>

// ---- Class bits of registration masks ---------------------------------------------
// Named for the operator's benefit; the mask itself is typed in or defaulted.

const uint32_t VOSK_SWITCH = 0x1;
const uint32_t VOSK_ADAPTER = 0x2;
const uint32_t VOSK_BPA = 0x4;
const uint32_t VOSK_CSP = 0x8;
const uint32_t VOSK_SERVER = 0x10;
const uint32_t VOSK_GORR_MASTER = 0x20;
const uint32_t VOSK_GORR_LISTEN = 0x40;
const uint32_t VOSK_EL_MASTER = 0x80;
const uint32_t VOSK_EL_LISTEN = 0x100;
const uint32_t VOSK_GORR_BCAST = 0x200;
const uint32_t VOSK_EL_BCAST = 0x400;
const uint32_t VOSK_QUORUM = 0x800;
const uint32_t VOSK_PRK_SWITCH = 0x1000;
const uint32_t VOSK_PRK_ADAPTER = 0x2000;
const uint32_t VOSK_PRK_BPA = 0x4000;
const uint32_t VOSK_GORR_VPORTS = 0x8000;
const uint32_t VOSK_LPAR_VPORTS = 0x10000;
const uint32_t VOSK_GORR_LIST = VOSK_SWITCH | VOSK_ADAPTER | VOSK_SERVER | VOSK_GORR_MASTER | VOSK_QUORUM |
                                VOSK_PRK_SWITCH | VOSK_PRK_ADAPTER;
const uint32_t VOSK_EL_LIST = VOSK_BPA | VOSK_SERVER | VOSK_EL_MASTER | VOSK_EL_LISTEN | VOSK_EL_BCAST | VOSK_QUORUM;

// ---- Message types of BaseMessage --------------------------------------------------

const uint8_t UNASSIGNED_MSG = 16;
const uint8_t VOSK_REQUEST_MSG = 17;
const uint8_t VOSK_RESPONSE_MSG = 18;
const uint8_t VOSK_ASYNC_MSG = 19;

// ---- The hardware server's connection and management types -------------------------

enum TeskConnectionType : uint32_t {
    PRK_CEC_TESK = 0, // a CEC service processor
    PRK_BPA_TESK = 1, // a BPA service processor
};

enum TeskManagementType : uint32_t {
    LPAR_MANAGEMENT = 0,
    NETWORK_MANAGEMENT = 1,
};

// ---- Sizes ---------------------------------------------------------------------------

// Largest payload of a request: what the hardware server takes.
const size_t VOSK_MAX_REQUEST_PAYLOAD = 8192;
// Room for the largest payload a 16-bit length can announce, so that any
// received message fits its buffer.
const size_t VOSK_PAYLOAD_CAPACITY = 65535;
const size_t VOSK_HEADER_BUFFER_SIZE = 40;
const size_t VOSK_TRAILER_BUFFER_SIZE = 40;

#endif
