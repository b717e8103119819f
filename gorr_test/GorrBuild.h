#ifndef GORR_BUILD_H
#define GORR_BUILD_H

// Shared by the request sources of the test tool (not part of its
// interface): the header fields of a request that no VoskMessage builder
// covers.

#include "VoskMessage.h"

#include <cstddef>
#include <cstdint>

namespace gorrbuild {

// Type, lengths, bop, major, minor, vport; cage id and internal byte 0. The
// payload is the caller's to fill (or to send from its own bytes).
inline void directHeader(VoskMessage& m, uint8_t major, uint8_t minor, uint32_t vport, size_t payload_length)
{
    m.setMessageType(VOSK_REQUEST_MSG);
    m.header_len = static_cast<int>(VOSK_HEADER_SIZE);
    m.payload_len = static_cast<int>(payload_length);
    m.trailer_len = 0;
    VoskHeader* h = m.voskGetHdrPtr();
    h->bop = VOSK_BOP;
    h->major = major;
    h->minor = minor;
    h->length = static_cast<uint16_t>(payload_length);
    h->vport = vport;
    h->cage_id = 0;
    h->internal_use = 0;
}

} // namespace gorrbuild

#endif
