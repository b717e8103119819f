#ifndef POLD_MSG_FIELD_H
#define POLD_MSG_FIELD_H

// Bounded reads of the fields of a received payload, for the PoldMsg readers.
// Offsets are 64-bit so that a data offset from a reply plus the 24-byte
// inner header cannot wrap round. A field that is not wholly inside the
// payload reads as 0.

#include "WireCodec.h"

#include <cstdint>
#include <string>

namespace poldfield {

inline bool holds(const std::string& p, uint64_t off, uint64_t len)
{
    return off <= p.size() && len <= p.size() - off;
}

inline const unsigned char* at(const std::string& p, uint64_t off)
{
    return reinterpret_cast<const unsigned char*>(p.data()) + off;
}

inline uint8_t u8(const std::string& p, uint64_t off) { return holds(p, off, 1) ? *at(p, off) : 0; }

inline uint16_t be16(const std::string& p, uint64_t off)
{
    return holds(p, off, 2) ? wire::get16be(at(p, off)) : 0;
}

inline uint32_t be32(const std::string& p, uint64_t off)
{
    return holds(p, off, 4) ? wire::get32be(at(p, off)) : 0;
}

inline uint64_t be64(const std::string& p, uint64_t off)
{
    return holds(p, off, 8) ? wire::get64be(at(p, off)) : 0;
}

inline uint16_t le16(const std::string& p, uint64_t off)
{
    return holds(p, off, 2) ? wire::get16le(at(p, off)) : 0;
}

// The first word of the text from off: up to the first zero byte or the
// payload end, leading white space skipped, cut at the next white space.
std::string firstWord(const std::string& p, uint64_t off);

} // namespace poldfield

#endif
