#ifndef GORR_DUMP_H
#define GORR_DUMP_H

// The test tool's printed forms of what it receives: the payload dumps in
// hex and in characters, word lists, and the records its decoders know
// (SCOM records, adapter topology records, JTAG answers). Each appends to a
// text that the caller writes out once per message.
//
// Payloads come from a peer: every field is read through a Span, which
// checks it against the payload's end. A record dump prints the whole fields
// that lie inside the payload; at the first field that does not, it prints
// TRUNCATED_LINE and stops (its result is then false).

#include <cstddef>
#include <cstdint>
#include <string>

namespace gorrdump {

// A received payload, or the part of one from some offset on.
class Span {
public:
    Span() = default;
    Span(const unsigned char* d, size_t n) : bytes(n == 0 ? nullptr : d), count(d == nullptr ? 0 : n) {}

    size_t size() const { return count; }
    const unsigned char* data() const { return bytes; }
    // Whether the n bytes at off all lie inside.
    bool has(size_t off, size_t n) const { return off <= count && n <= count - off; }
    // The bytes from off on; empty when off is at or past the end.
    Span from(size_t off) const { return off < count ? Span(bytes + off, count - off) : Span(); }
    // The first n bytes (all of them when there are fewer).
    Span first(size_t n) const { return Span(bytes, n < count ? n : count); }

    // Single fields; the caller has checked has() for them.
    uint8_t u8(size_t off) const { return bytes[off]; }
    uint16_t be16(size_t off) const;
    uint16_t le16(size_t off) const;
    uint32_t le32(size_t off) const;
    // Characters of the text at off: up to its zero byte, or to the end when
    // it has none. terminated tells which.
    size_t textLength(size_t off, bool* terminated = nullptr) const;

private:
    const unsigned char* bytes = nullptr;
    size_t count = 0;
};

extern const char* const TRUNCATED_LINE;  // "PAYLOAD END   : record truncated"
// Where a dump line continues: a line end and 16 blanks.
extern const char* const CONTINUATION;

// v as digits lower-case hex digits, zero-filled.
void appendHex(std::string& out, uint32_t v, int digits);

// dumpBytes: each byte as 2 hex digits, a blank after every fourth, a
// continuation after every 36th, then a line end.
void bytes(std::string& out, const unsigned char* p, size_t n);
inline void bytes(std::string& out, Span s) { bytes(out, s.data(), s.size()); }

// The payload in hex and in characters (0x21-0x7E as themselves, other
// bytes as blanks), each byte two columns wide, a blank after every fourth.
// Lines break after every 36th byte; a payload that begins DE CA FF (a
// service processor's header) breaks after byte 23 and then every 36 bytes.
// Each ends with a line end; neither prints the label.
void payloadHex(std::string& out, Span s);
void payloadAscii(std::string& out, Span s);

// The whole 32-bit little-endian words of s, 8 hex digits and a blank each,
// a continuation after every ninth, then a line end. Bytes after the last
// whole word are not shown here (the hex dump has them).
void wordList(std::string& out, Span s);

// One 32-byte SCOM record: its operation line, then each field.
bool scomRecord(std::string& out, Span rec, const char* title);
// An older server's SCOM answer: one record, title "CHIP ID       : ".
// length is not used: the record's own size bounds it.
bool davScom(std::string& out, Span rec, int length);
// A newer server's SCOM answer: a 16-bit big-endian count at 0, records of
// 32 bytes from 4 on, title "SMA NUMBER    : ".
bool prkScom(std::string& out, Span data);

// One adapter topology state record. size is the record's own (bytes 0-1),
// spanned the bytes its fields and texts took (0 when truncated).
struct TopologyRecord {
    bool complete = false;
    uint16_t size = 0;
    size_t spanned = 0;
};
TopologyRecord topologyRecord(std::string& out, Span rec);
// The records of an adapter topology answer: a 16-bit big-endian offset at
// 0 and count at 2; each next record at the offset plus the size of the one
// before, for as many records as the count says, each within the payload
// (else a truncation line ends the walk). A record of size 0 is printed
// again in its place. A size that would carry the offset past 16 bits ends
// the walk with a line that names it. So the output is bounded by the count
// and the payload.
bool topology(std::string& out, Span data);

// A JTAG answer: its title by byte 5 ('r', 'w'), its one-byte fields, the
// DCA status, the register address, then a value for each chip whose bit is
// set in byte 7 (a read's values one after the other from byte 16, any
// other command's all from byte 16).
bool jtag(std::string& out, Span data);

} // namespace gorrdump

#endif
