#ifndef VPD_TEXT_H
#define VPD_TEXT_H

// Text of the VPD records composed in memory: the table dump and the
// tool's stanzas write megabytes of short fields and numbers, which go out
// in large pieces instead of one stream insertion each.

#include "VpdRecords.h"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace vpd {

class TextBuffer {
public:
    // The size at which spill() hands the text on.
    static constexpr std::size_t SPILL = 1 << 16;

    explicit TextBuffer(std::size_t reserve = 4096) : buf(new char[reserve]), cap(reserve) {}
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void put(char c)
    {
        room(1);
        buf[len++] = c;
    }
    void put(const char* p, std::size_t n)
    {
        room(n);
        std::memcpy(buf.get() + len, p, n);
        len += n;
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    // A literal, its length known at compile time.
    template <std::size_t N>
    void lit(const char (&s)[N])
    {
        put(s, N - 1);
    }
    // Decimal, as a stream writes an integer.
    void num(long long v)
    {
        room(24);
        const std::to_chars_result r = std::to_chars(buf.get() + len, buf.get() + len + 24, v);
        len = static_cast<std::size_t>(r.ptr - buf.get());
    }
    // The printable characters (0x20 to 0x7E) of a text from its first, at
    // most max.
    void printable(const char* s, std::size_t max) { put(s, printableLength(s, max)); }
    // The same scan, blanks left out without ending it.
    void blankFree(const char* s, std::size_t max)
    {
        const std::size_t n = printableLength(s, max);
        room(n);
        char* out = buf.get() + len;
        for (std::size_t i = 0; i < n; ++i)
            if (s[i] != ' ')
                *out++ = s[i];
        len = static_cast<std::size_t>(out - buf.get());
    }
    // A field's printable prefix, its terminator byte never written.
    template <std::size_t W>
    void field(const char (&s)[W])
    {
        printable(s, W - 1);
    }
    // The MTMS form: printable type-model, "*", printable serial.
    void put(const mtms& m)
    {
        field(m.tm);
        put('*');
        field(m.se);
    }
    // The FRU form: the description, then part number, EC level, FRU
    // number, serial, card code and location, each after a blank.
    void put(const fru_stanza& f)
    {
        field(f.ds);
        put(' ');
        field(f.pn);
        put(' ');
        field(f.ec);
        put(' ');
        field(f.fn);
        put(' ');
        field(f.sn);
        put(' ');
        field(f.cc);
        put(' ');
        field(f.yl);
    }

    std::size_t size() const { return len; }
    bool empty() const { return len == 0; }
    std::string str() const { return std::string(buf.get(), len); }
    const char* data() const { return buf.get(); }
    void clear() { len = 0; }

    // Writes the text to os and empties it.
    void writeTo(std::ostream& os)
    {
        if (len != 0)
            os.write(buf.get(), static_cast<std::streamsize>(len));
        len = 0;
    }
    // The same once the text has reached SPILL.
    void spill(std::ostream& os)
    {
        if (len >= SPILL)
            writeTo(os);
    }

private:
    void room(std::size_t n)
    {
        if (cap - len >= n)
            return;
        std::size_t c = cap * 2;
        if (c < len + n)
            c = len + n;
        std::unique_ptr<char[]> bigger(new char[c]);
        std::memcpy(bigger.get(), buf.get(), len);
        buf = std::move(bigger);
        cap = c;
    }

    std::unique_ptr<char[]> buf;
    std::size_t cap;
    std::size_t len = 0;
};

} // namespace vpd

#endif
