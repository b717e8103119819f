#ifndef QORN_SIM_HEX_TEXT_H
#define QORN_SIM_HEX_TEXT_H

// Bytes as hexadecimal text, both ways, for the simulated peers' command
// lines and records.

#include "HexDigit.h"

#include <string>

namespace simtext {

inline std::string toHex(const std::string& s)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    return out;
}

// Two digits a byte, either case; blanks and ':', '|', '_' between them are
// skipped. False for any other character or an odd number of digits.
inline bool fromHex(const std::string& text, std::string& out)
{
    out.clear();
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '|' || c == '_')
            continue;
        const int v = hexDigit(c);
        if (v < 0)
            return false;
        if (hi < 0) {
            hi = v;
        } else {
            out += static_cast<char>(hi * 16 + v);
            hi = -1;
        }
    }
    return hi < 0;
}

} // namespace simtext

#endif
