#ifndef LOC_NUMBER_H
#define LOC_NUMBER_H

// Location codes come from peers and operators, so their slot and port
// numbers are read by one bounded reader that never throws.

#include <cstdint>
#include <limits>
#include <string>

// The decimal number at pos: false (out untouched) when no digit stands
// there or the value does not fit in 31 bits.
inline bool readLocNumber(const std::string& s, size_t pos, int32_t& out)
{
    int64_t v = 0;
    size_t i = pos;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > std::numeric_limits<int32_t>::max())
            return false;
    }
    if (i == pos)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Whether a segment marker ("-P", "-E", "-T", ...) is inside a location
// code: its first occurrence, at, lies after the first character. A code
// that begins with a marker is a suffix, not a place in a box.
inline bool markerInside(const std::string& s, const char* marker, size_t& at)
{
    at = s.find(marker);
    return at != std::string::npos && at > 0;
}

#endif
