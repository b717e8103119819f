#include "Frame.h"

#include "HexDigit.h"

#include <cstdio>

namespace poldsim {

void putU8(Bytes& b, uint8_t v)
{
    b.push_back(static_cast<char>(v));
}

void putLe16(Bytes& b, uint16_t v)
{
    putU8(b, static_cast<uint8_t>(v & 0xFF));
    putU8(b, static_cast<uint8_t>(v >> 8));
}

void putLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        putU8(b, static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

void putLe64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        putU8(b, static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

void putBe16(Bytes& b, uint16_t v)
{
    putU8(b, static_cast<uint8_t>(v >> 8));
    putU8(b, static_cast<uint8_t>(v & 0xFF));
}

void putBe32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        putU8(b, static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

void putBe64(Bytes& b, uint64_t v)
{
    for (int i = 7; i >= 0; --i)
        putU8(b, static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

namespace {

bool inside(const Bytes& b, size_t off, size_t n)
{
    return off <= b.size() && n <= b.size() - off;
}

uint8_t at(const Bytes& b, size_t i)
{
    return static_cast<uint8_t>(b[i]);
}

} // namespace

bool getU8(const Bytes& b, size_t off, uint8_t& v)
{
    if (!inside(b, off, 1))
        return false;
    v = at(b, off);
    return true;
}

bool getLe16(const Bytes& b, size_t off, uint16_t& v)
{
    if (!inside(b, off, 2))
        return false;
    v = static_cast<uint16_t>(at(b, off) | (at(b, off + 1) << 8));
    return true;
}

bool getLe32(const Bytes& b, size_t off, uint32_t& v)
{
    if (!inside(b, off, 4))
        return false;
    uint32_t r = 0;
    for (int i = 3; i >= 0; --i)
        r = (r << 8) | at(b, off + static_cast<size_t>(i));
    v = r;
    return true;
}

bool getBe16(const Bytes& b, size_t off, uint16_t& v)
{
    if (!inside(b, off, 2))
        return false;
    v = static_cast<uint16_t>((at(b, off) << 8) | at(b, off + 1));
    return true;
}

bool getBe32(const Bytes& b, size_t off, uint32_t& v)
{
    if (!inside(b, off, 4))
        return false;
    uint32_t r = 0;
    for (size_t i = 0; i < 4; ++i)
        r = (r << 8) | at(b, off + i);
    v = r;
    return true;
}

bool getBe64(const Bytes& b, size_t off, uint64_t& v)
{
    if (!inside(b, off, 8))
        return false;
    uint64_t r = 0;
    for (size_t i = 0; i < 8; ++i)
        r = (r << 8) | at(b, off + i);
    v = r;
    return true;
}

bool setBe16(Bytes& b, size_t off, uint16_t v)
{
    if (!inside(b, off, 2))
        return false;
    b[off] = static_cast<char>(v >> 8);
    b[off + 1] = static_cast<char>(v & 0xFF);
    return true;
}

bool setBe32(Bytes& b, size_t off, uint32_t v)
{
    if (!inside(b, off, 4))
        return false;
    for (size_t i = 0; i < 4; ++i)
        b[off + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
    return true;
}

int32_t Header::corrSeq() const
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | corr[static_cast<size_t>(i)];
    return static_cast<int32_t>(v);
}

int32_t Header::corrDevId() const
{
    uint32_t v = 0;
    for (int i = 7; i >= 4; --i)
        v = (v << 8) | corr[static_cast<size_t>(i)];
    return static_cast<int32_t>(v);
}

uint32_t Header::corrThird32() const
{
    uint32_t v = 0;
    for (int i = 11; i >= 8; --i)
        v = (v << 8) | corr[static_cast<size_t>(i)];
    return v;
}

Bytes encodeHeader(const Header& h)
{
    Bytes b;
    b.reserve(HEADER_SIZE);
    putLe32(b, BOP);
    putU8(b, h.major);
    putU8(b, h.minor);
    putLe16(b, h.length);
    putLe32(b, h.vport);
    putLe16(b, h.u);
    b.append(reinterpret_cast<const char*>(h.corr.data()), h.corr.size());
    return b;
}

bool decodeHeader(const Bytes& b, Header& h)
{
    if (b.size() < HEADER_SIZE)
        return false;
    uint8_t mj = 0, mn = 0;
    uint16_t len = 0, u = 0;
    uint32_t vport = 0;
    getU8(b, 4, mj);
    getU8(b, 5, mn);
    getLe16(b, 6, len);
    getLe32(b, 8, vport);
    getLe16(b, 12, u);
    h.major = mj;
    h.minor = mn;
    h.length = len;
    h.vport = vport;
    h.u = u;
    for (size_t i = 0; i < CORR_SIZE; ++i)
        h.corr[i] = static_cast<uint8_t>(b[14 + i]);
    return true;
}

Bytes makeFrame(Header h, const Bytes& payload)
{
    h.length = static_cast<uint16_t>(payload.size());
    Bytes f = encodeHeader(h);
    f += payload;
    return f;
}

std::array<uint8_t, CORR_SIZE> makeCorr(int32_t seq, int32_t dev_id, uint64_t third, size_t third_bytes)
{
    std::array<uint8_t, CORR_SIZE> c{};
    uint32_t s = static_cast<uint32_t>(seq);
    uint32_t d = static_cast<uint32_t>(dev_id);
    for (size_t i = 0; i < 4; ++i) {
        c[i] = static_cast<uint8_t>((s >> (8 * i)) & 0xFF);
        c[4 + i] = static_cast<uint8_t>((d >> (8 * i)) & 0xFF);
    }
    for (size_t i = 0; i < third_bytes && i < 8; ++i)
        c[8 + i] = static_cast<uint8_t>((third >> (8 * i)) & 0xFF);
    return c;
}

Bytes encodeTeskHeader(const TeskHeader& t)
{
    Bytes b;
    b.reserve(TESK_HEADER_SIZE);
    putBe32(b, t.eyecatcher);
    putBe32(b, t.total_length);
    putBe32(b, t.token);
    putBe16(b, t.target);
    putU8(b, t.flags);
    putU8(b, t.pad_length);
    putBe32(b, t.reserved);
    putBe16(b, t.opcode);
    putBe16(b, static_cast<uint16_t>(t.status));
    return b;
}

bool decodeTeskHeader(const Bytes& b, TeskHeader& t)
{
    if (b.size() < TESK_HEADER_SIZE)
        return false;
    uint16_t status = 0;
    getBe32(b, 0, t.eyecatcher);
    getBe32(b, 4, t.total_length);
    getBe32(b, 8, t.token);
    getBe16(b, 12, t.target);
    getU8(b, 14, t.flags);
    getU8(b, 15, t.pad_length);
    getBe32(b, 16, t.reserved);
    getBe16(b, 20, t.opcode);
    getBe16(b, 22, status);
    t.status = static_cast<int16_t>(status);
    return true;
}

Bytes makeTeskPayload(TeskHeader t, const Bytes& data)
{
    t.total_length = static_cast<uint32_t>(TESK_HEADER_SIZE + data.size());
    Bytes b = encodeTeskHeader(t);
    b += data;
    return b;
}

std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string hex8(uint8_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

std::string toHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 0x0F]);
    }
    return s;
}

std::string toHex(const Bytes& b)
{
    return toHex(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

bool fromHex(const std::string& text, Bytes& out)
{
    Bytes r;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (high >= 0)
                return false;  // a blank inside a byte pair
            continue;
        }
        int d = hexDigit(c);
        if (d < 0)
            return false;
        if (high < 0) {
            high = d;
        } else {
            r.push_back(static_cast<char>((high << 4) | d));
            high = -1;
        }
    }
    if (high >= 0)
        return false;
    out = r;
    return true;
}

std::string dotted(uint32_t addr)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (addr >> 24) & 0xFFu, (addr >> 16) & 0xFFu,
                  (addr >> 8) & 0xFFu, addr & 0xFFu);
    return buf;
}

bool parseDotted(const std::string& text, uint32_t& addr)
{
    uint32_t r = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        size_t start = i;
        uint32_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            v = v * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
        }
        if (i == start || v > 255)
            return false;
        r = (r << 8) | v;
    }
    if (i != text.size())
        return false;
    addr = r;
    return true;
}

} // namespace poldsim
