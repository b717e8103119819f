#ifndef QORNTOPOD_MODEL_REQUESTS_H
#define QORNTOPOD_MODEL_REQUESTS_H

// What the handlers of the requests answered from the model and of the
// partition requests share: the bounded readers of the numbers operators
// type, and the partition entry text. The handlers themselves are members
// of Qorntopod (ModelAnswers.cpp, Partition.cpp).

#include <cstdint>
#include <limits>
#include <string>

#include "HexDigit.h"

namespace topo_req {

// How a number text read: a number, no digit at its start, or a number too
// large for 32 bits. The value is 0 unless it read as a number.
enum class NumberRead { NUMBER, NOT_A_NUMBER, OVERFLOW };

// The decimal number the text begins with (a signed 32-bit value); what
// follows the digits is ignored.
inline NumberRead readDecimal32(const std::string& text, int32_t& value)
{
    value = 0;
    int64_t v = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > std::numeric_limits<int32_t>::max())
            return NumberRead::OVERFLOW;
    }
    if (i == 0)
        return NumberRead::NOT_A_NUMBER;
    value = static_cast<int32_t>(v);
    return NumberRead::NUMBER;
}

// The hexadecimal number (either case, no "0x") the text begins with, as
// an unsigned 32-bit value.
inline NumberRead readHex32(const std::string& text, uint32_t& value)
{
    value = 0;
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) {
        v = v * 16 + static_cast<uint64_t>(hexDigit(text[i]));
        if (v > std::numeric_limits<uint32_t>::max())
            return NumberRead::OVERFLOW;
    }
    if (i == 0)
        return NumberRead::NOT_A_NUMBER;
    value = static_cast<uint32_t>(v);
    return NumberRead::NUMBER;
}

// A partition key as it stands in the model's partition lists: its
// lower-case hexadecimal digits, zero-filled to four, of which the first
// four are kept with a colon in the middle (0x8001 "80:01", 0x12345 "12:34").
inline std::string partitionEntryText(uint32_t pkey)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t v = pkey; v != 0; v >>= 4)
        hex.insert(hex.begin(), digits[v & 0xF]);
    while (hex.size() < 4)
        hex.insert(hex.begin(), '0');
    return hex.substr(0, 2) + ":" + hex.substr(2, 2);
}

} // namespace topo_req

#endif
