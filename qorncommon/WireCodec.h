#ifndef WIRE_CODEC_H
#define WIRE_CODEC_H

// Fixed-width integer encoders and decoders for wire formats and packed
// records. Every multi-byte field is written and read byte by byte in an
// explicit byte order, so a layout never depends on the host or on how the
// compiler lays out a struct.

#include <cstddef>
#include <cstdint>
#include <string>

namespace wire {

namespace detail {
inline unsigned char* u8p(void* p) { return static_cast<unsigned char*>(p); }
inline const unsigned char* u8p(const void* p) { return static_cast<const unsigned char*>(p); }
} // namespace detail

// --- little-endian, into and out of raw buffers --------------------------

inline void put16le(void* dst, uint16_t v)
{
    unsigned char* p = detail::u8p(dst);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put32le(void* dst, uint32_t v)
{
    unsigned char* p = detail::u8p(dst);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void put64le(void* dst, uint64_t v)
{
    unsigned char* p = detail::u8p(dst);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint16_t get16le(const void* src)
{
    const unsigned char* p = detail::u8p(src);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get32le(const void* src)
{
    const unsigned char* p = detail::u8p(src);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline uint64_t get64le(const void* src)
{
    const unsigned char* p = detail::u8p(src);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Signed forms: two's complement, the same bits as the unsigned ones.
inline void putI32le(void* dst, int32_t v) { put32le(dst, static_cast<uint32_t>(v)); }
inline int32_t getI32le(const void* src) { return static_cast<int32_t>(get32le(src)); }

// --- big-endian, into and out of raw buffers ------------------------------

inline void put16be(void* dst, uint16_t v)
{
    unsigned char* p = detail::u8p(dst);
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void put32be(void* dst, uint32_t v)
{
    unsigned char* p = detail::u8p(dst);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

inline void put64be(void* dst, uint64_t v)
{
    unsigned char* p = detail::u8p(dst);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * (7 - i)));
}

inline uint16_t get16be(const void* src)
{
    const unsigned char* p = detail::u8p(src);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t get32be(const void* src)
{
    const unsigned char* p = detail::u8p(src);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | p[i];
    return v;
}

inline uint64_t get64be(const void* src)
{
    const unsigned char* p = detail::u8p(src);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// --- appending to a byte string -------------------------------------------

inline void append16le(std::string& s, uint16_t v)
{
    unsigned char b[2];
    put16le(b, v);
    s.append(reinterpret_cast<const char*>(b), sizeof b);
}

inline void append32le(std::string& s, uint32_t v)
{
    unsigned char b[4];
    put32le(b, v);
    s.append(reinterpret_cast<const char*>(b), sizeof b);
}

inline void append64le(std::string& s, uint64_t v)
{
    unsigned char b[8];
    put64le(b, v);
    s.append(reinterpret_cast<const char*>(b), sizeof b);
}

inline void appendI32le(std::string& s, int32_t v) { append32le(s, static_cast<uint32_t>(v)); }

inline void append16be(std::string& s, uint16_t v)
{
    unsigned char b[2];
    put16be(b, v);
    s.append(reinterpret_cast<const char*>(b), sizeof b);
}

inline void append32be(std::string& s, uint32_t v)
{
    unsigned char b[4];
    put32be(b, v);
    s.append(reinterpret_cast<const char*>(b), sizeof b);
}

inline void append64be(std::string& s, uint64_t v)
{
    unsigned char b[8];
    put64be(b, v);
    s.append(reinterpret_cast<const char*>(b), sizeof b);
}

// --- bounded reads from a received buffer ---------------------------------
// A field that does not lie wholly inside the len bytes at buf reads as 0:
// the caller never reads past the real buffer.

inline uint32_t get32leAt(const void* buf, size_t len, size_t off)
{
    if (off > len || len - off < 4)
        return 0;
    return get32le(detail::u8p(buf) + off);
}

inline int32_t getI32leAt(const void* buf, size_t len, size_t off)
{
    return static_cast<int32_t>(get32leAt(buf, len, off));
}

inline uint32_t get32leAt(const std::string& s, size_t off) { return get32leAt(s.data(), s.size(), off); }
inline int32_t getI32leAt(const std::string& s, size_t off) { return getI32leAt(s.data(), s.size(), off); }

} // namespace wire

#endif
