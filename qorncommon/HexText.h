#ifndef QORN_HEX_TEXT_H
#define QORN_HEX_TEXT_H

#include <cstddef>
#include <cstring>
#include <string>

namespace hextext {

// "xx " of every byte value, four bytes apart (the fourth is never copied
// out on its own: each entry is copied whole and the next one overwrites
// its last byte).
struct Table {
    char entry[256][4];
    constexpr Table() : entry()
    {
        const char digits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            entry[b][0] = digits[b >> 4];
            entry[b][1] = digits[b & 0x0F];
            entry[b][2] = ' ';
            entry[b][3] = ' ';
        }
    }
};
inline constexpr Table TABLE{};

} // namespace hextext

// Appends each of the n bytes at data to out as two lower-case hexadecimal
// digits and a blank ("0a ff "): the byte lists of the plain packet dumps on
// standard output.
inline void appendHexBytes(std::string& out, const void* data, size_t n)
{
    if (n == 0)
        return;
    const unsigned char* b = static_cast<const unsigned char*>(data);
    const size_t at = out.size();
    // One byte more than needed, so that every entry can be copied whole.
    out.resize(at + 3 * n + 1);
    char* p = &out[0] + at;
    for (size_t i = 0; i < n; ++i, p += 3)
        std::memcpy(p, hextext::TABLE.entry[b[i]], 4);
    out.resize(at + 3 * n);
}

#endif
