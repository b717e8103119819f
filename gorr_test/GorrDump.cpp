/*
 * Turns received payloads into labelled text appended to the caller's string. The record decoders
 * put their reads through has(), mostly by way of field and text, which append either the labelled
 * value or the truncation line. Their false result runs up through the && chains and the record
 * loops, so a dump stops at the first missing field with a single truncation line, and what was
 * printed before it stays in the text.
 */
#include "GorrDump.h"

#include <cstring>

namespace gorrdump {

const char* const TRUNCATED_LINE = "PAYLOAD END   : record truncated\n";
const char* const WRAPPED_LINE = "PAYLOAD END   : record size wraps the offset\n";
// The 16 blanks match the width of the field labels, such as "RECORD SIZE   : ", so continued
// bytes line up under the first ones.
const char* const CONTINUATION = "\n                ";

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

inline void hex2(std::string& out, uint8_t b)
{
    out.push_back(HEX_DIGITS[b >> 4]);
    out.push_back(HEX_DIGITS[b & 0x0F]);
}

// Line breaks of the payload dumps.
struct Breaks {
    // Selects the layout whose first line holds 24 bytes: breaks then follow bytes 23, 59 and 95,
    // otherwise bytes 35, 71 and 107.
    bool tesk;
    bool after(size_t i) const
    {
        if (!tesk)
            return i % 36 == 35;
        // The i >= 24 test must come before the subtraction, which is unsigned and would wrap for
        // a smaller i.
        return i == 23 || (i >= 24 && (i - 24) % 36 == 35);
    }
};

Breaks breaksOf(Span s)
{
    const unsigned char* p = s.data();
    // has() is asked first because the data pointer of an empty Span is null.
    return Breaks{s.has(0, 3) && p[0] == 0xDE && p[1] == 0xCA && p[2] == 0xFF};
}

// Each byte in two columns (hex digits, or a blank and the character when
// it is one from 0x21 to 0x7E, else two blanks), a blank after every
// fourth, the line breaks given, then a line end.
void dumpColumns(std::string& out, const unsigned char* p, size_t n, Breaks br, bool characters)
{
    // Two columns a byte, a blank per four bytes, 17 characters per continuation and the line end.
    // The extra continuation covers the early break after byte 23: 24 bytes have one break
    // although 24 / 36 is 0.
    out.reserve(out.size() + n * 2 + n / 4 + (n / 36 + 1) * 17 + 1);
    for (size_t i = 0; i < n; ++i) {
        if (characters) {
            out.push_back(' ');
            out.push_back(p[i] >= 0x21 && p[i] <= 0x7E ? static_cast<char>(p[i]) : ' ');
        } else {
            hex2(out, p[i]);
        }
        if (i % 4 == 3)
            out.push_back(' ');
        // A break also follows the last byte when it falls on one, so 36 bytes end with a
        // continuation and then the line end.
        if (br.after(i))
            out += CONTINUATION;
    }
    out.push_back('\n');
}

// Returns false so that a caller can append the line and fail in one return statement.
bool truncated(std::string& out)
{
    out += TRUNCATED_LINE;
    return false;
}

// label and dumpBytes of the n bytes at off; the truncation line instead
// when they are not all there.
bool field(std::string& out, Span s, const char* label, size_t off, size_t n)
{
    if (!s.has(off, n))
        return truncated(out);
    out += label;
    bytes(out, s.data() + off, n);
    return true;
}

// label, the text at off and a line end; end is set past the text (and its
// zero byte).
bool text(std::string& out, Span s, const char* label, size_t off, size_t& end)
{
    // At least one byte must be there, so a text that would start at the payload's end counts as
    // truncated, while a lone zero byte is a valid empty text.
    if (!s.has(off, 1))
        return truncated(out);
    bool terminated = false;
    const size_t n = s.textLength(off, &terminated);
    out += label;
    out.append(reinterpret_cast<const char*>(s.data() + off), n);
    out.push_back('\n');
    // For "AB" and its zero byte at offset 20, n is 2 and end is 23. Without a zero byte the text
    // runs to the payload's end, and end is that end.
    end = off + n + (terminated ? 1 : 0);
    return true;
}

const char* scomOperation(uint8_t op)
{
    switch (op) {
    case 0:
        return "SCOM READ\n";
    case 1:
        return "SCOM WRITE\n";
    case 2:
        return "SCOM WRITE UNDER MASK\n";
    default:
        return "SCOM ERROR IN PAYLOAD\n";
    }
}

const size_t SCOM_RECORD_SIZE = 32;
// Record i starts at 4 + i * 32, so the third one is at 68.
const size_t PRK_SCOM_FIRST_RECORD = 4;

} // namespace

uint16_t Span::be16(size_t off) const
{
    return static_cast<uint16_t>((bytes[off] << 8) | bytes[off + 1]);
}

uint16_t Span::le16(size_t off) const
{
    return static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8));
}

uint32_t Span::le32(size_t off) const
{
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(bytes[off]) | (static_cast<uint32_t>(bytes[off + 1]) << 8) |
           (static_cast<uint32_t>(bytes[off + 2]) << 16) | (static_cast<uint32_t>(bytes[off + 3]) << 24);
}

size_t Span::textLength(size_t off, bool* terminated) const
{
    if (off >= count) {
        if (terminated != nullptr)
            *terminated = false;
        return 0;
    }
    const void* zero = std::memchr(bytes + off, 0, count - off);
    if (terminated != nullptr)
        *terminated = zero != nullptr;
    return zero == nullptr ? count - off : static_cast<size_t>(static_cast<const unsigned char*>(zero) - (bytes + off));
}

void appendHex(std::string& out, uint32_t v, int digits)
{
    // Starts at the highest digit wanted: 0x1a with 4 digits uses shifts 12, 8, 4 and 0 and gives
    // 001a. digits must not exceed 8, or the shift would reach the width of v.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(HEX_DIGITS[(v >> shift) & 0x0F]);
}

void bytes(std::string& out, const unsigned char* p, size_t n)
{
    dumpColumns(out, p, n, Breaks{false}, false);
}

void payloadHex(std::string& out, Span s)
{
    dumpColumns(out, s.data(), s.size(), breaksOf(s), false);
}

void payloadAscii(std::string& out, Span s)
{
    // Uses the same breaks as payloadHex, so each character stands in the columns of its hex
    // digits.
    dumpColumns(out, s.data(), s.size(), breaksOf(s), true);
}

void wordList(std::string& out, Span s)
{
    // The division drops a partial last word, which keeps le32 inside the Span: 38 bytes give 9
    // words and leave 2 bytes out.
    const size_t words = s.size() / 4;
    out.reserve(out.size() + words * 9 + (words / 9) * 17 + 1);
    for (size_t w = 0; w < words; ++w) {
        appendHex(out, s.le32(w * 4), 8);
        out.push_back(' ');
        if (w % 9 == 8)
            out += CONTINUATION;
    }
    out.push_back('\n');
}

// rec may reach past its own record, since prkScom passes all the rest of the payload; the fixed
// offsets end at byte 31. A rec of 10 bytes prints its fields up to the title field, then the
// truncation line in place of the SCOM address.
bool scomRecord(std::string& out, Span rec, const char* title)
{
    if (!rec.has(1, 1))
        return truncated(out);
    out += scomOperation(rec.u8(1));
    return field(out, rec, "ENTRY VALID   : ", 0, 1) && field(out, rec, "READ/WR/MASK  : ", 1, 1) &&
           field(out, rec, "RESERVED      : ", 2, 1) && field(out, rec, "SELECT MODE   : ", 3, 1) &&
           field(out, rec, title, 4, 4) && field(out, rec, "SCOM ADDRESS  : ", 8, 4) &&
           field(out, rec, "RESERVED      : ", 12, 4) && field(out, rec, "DATA          : ", 16, 8) &&
           field(out, rec, "MASK          : ", 24, 8);
}

bool davScom(std::string& out, Span rec, int)
{
    return scomRecord(out, rec, "CHIP ID       : ");
}

bool prkScom(std::string& out, Span data)
{
    if (!data.has(0, 2))
        return truncated(out);
    // The count is the peer's and may promise more records than arrived. from() then gives an
    // empty Span, scomRecord fails on it, and the loop ends. A count of 0 prints nothing and
    // succeeds.
    const uint16_t count = data.be16(0);
    for (size_t i = 0; i < count; ++i)
        if (!scomRecord(out, data.from(PRK_SCOM_FIRST_RECORD + i * SCOM_RECORD_SIZE), "SMA NUMBER    : "))
            return false;
    return true;
}

TopologyRecord topologyRecord(std::string& out, Span rec)
{
    TopologyRecord r;
    if (!(field(out, rec, "RECORD SIZE   : ", 0, 2) && field(out, rec, "RESERVED      : ", 2, 2) &&
          field(out, rec, "HANDLE        : ", 4, 4) && field(out, rec, "CONF/STAT MASK: ", 8, 4) &&
          field(out, rec, "PARTNER HANDLE: ", 12, 4) && field(out, rec, "Adapter CCIN  : ", 16, 2) &&
          field(out, rec, "LOC CODE SIZE : ", 18, 2)))
        return r;
    r.size = rec.be16(0);
    // The group fields are placed by this size, not by where the printed text ended: with a size
    // of 8 the group size is at 28 and the group text at 30.
    const size_t loc_size = rec.be16(18);
    size_t loc_end = 0;
    size_t group_end = 0;
    if (!text(out, rec, "LOC CODE      : ", 20, loc_end) ||
        !field(out, rec, "GROUP LOC SIZE: ", 20 + loc_size, 2) ||
        !text(out, rec, "GROUP LOC CODE: ", 22 + loc_size, group_end))
        return r;
    out.push_back('\n');
    r.complete = true;
    // The location text stops only at a zero byte, so it can run on past the end of the group
    // text; the larger end covers both.
    r.spanned = loc_end > group_end ? loc_end : group_end;
    return r;
}

bool topology(std::string& out, Span data)
{
    if (!data.has(0, 4))
        return truncated(out);
    uint16_t offset = data.be16(0);
    const uint16_t count = data.be16(2);
    for (size_t i = 0; i < count; ++i) {
        const TopologyRecord r = topologyRecord(out, data.from(offset));
        if (!r.complete)
            return false;
        // Leaves before the last record's size is used, so that size cannot cause the wrap line.
        if (i + 1 == count)
            break;
        // A size that would carry the offset past 16 bits cannot advance
        // it: wrapped, the walk would start over near the beginning.
        const size_t next = static_cast<size_t>(offset) + r.size;
        // For example, offset 65000 and size 600 make 65600, which would become 64 in 16 bits.
        if (next > 0xFFFF) {
            out += WRAPPED_LINE;
            return false;
        }
        offset = static_cast<uint16_t>(next);
    }
    return true;
}

bool jtag(std::string& out, Span data)
{
    // Byte 5 is needed for the title before the fields ahead of it are printed, so a payload
    // shorter than 6 bytes gives only the truncation line.
    if (!data.has(5, 1))
        return truncated(out);
    const uint8_t minor = data.u8(5);
    out += minor == 'r' ? "JTAG READ\n" : minor == 'w' ? "JTAG WRITE\n" : "JTAG ERROR IN PAYLOAD\n";
    if (!(field(out, data, "BPA RC        : ", 0, 1) && field(out, data, "BPA SEQ       : ", 1, 1) &&
          field(out, data, "DCA SRCID     : ", 2, 1) && field(out, data, "DCA SEQ NUM   : ", 3, 1) &&
          field(out, data, "DCA MAJOR OP  : ", 4, 1) && field(out, data, "DCA MINOR OP  : ", 5, 1) &&
          field(out, data, "DCA RING      : ", 6, 1) && field(out, data, "DCA CHIP MASK : ", 7, 1) &&
          field(out, data, "DCA WORD COUNT: ", 8, 1) && field(out, data, "DCA REG COUNT : ", 9, 1) &&
          field(out, data, "DCA STATUS    : ", 10, 4) && field(out, data, "REG ADDRESS   : ", 14, 2)))
        return false;
    // The fields above reached byte 15, so byte 7 is known to be there.
    const uint8_t chips = data.u8(7);
    size_t value = 16;
    for (int chip = 0; chip < 8; ++chip) {
        if ((chips & (1u << chip)) == 0)
            continue;
        const std::string label = "CHIP " + std::to_string(chip) + " REG VAL: ";
        if (!field(out, data, label.c_str(), value, 4))
            return false;
        // With chip mask 0x05 a read takes chip 0 from byte 16 and chip 2 from byte 20; any other
        // command shows bytes 16 to 19 for both.
        if (minor == 'r')
            value += 4;
    }
    return true;
}

} // namespace gorrdump
