#ifndef QORN_SIM_HEX_TEXT_H
#define QORN_SIM_HEX_TEXT_H

// Bytes as hexadecimal text, both ways, for the simulated peers' command
// lines and records.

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
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == ':' || c == '|' || c == '_')
            continue;
        else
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
