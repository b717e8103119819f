#ifndef PAYLOAD_TOKENS_H
#define PAYLOAD_TOKENS_H

// Value reading shared by the explore reader and the local topology reader,
// over the shared tokenizer with the blank as delimiter. Widths come from
// the key table of the tagged payload, the one place that defines them.

#include "StringTokenizer.h"
#include "TaggedPayload.h"

#include <cstdint>
#include <string>

namespace explore {

// Bytes of key's number in group (2, 4 or 8).
inline unsigned widthOf(payload::Key key, payload::Group group)
{
    return payload::numberWidth(payload::keyForm(key, group));
}

// A number of width bytes after one optional blank, least significant byte
// first. A payload that ends sooner gives its remaining bytes as the low
// ones and 0 for the rest: nothing is read past its end.
inline uint64_t readNumber(StringTokenizer& tok, unsigned width)
{
    const std::string bytes = tok.getTokenByLen(width);
    uint64_t v = 0;
    for (size_t i = 0; i < bytes.size() && i < width; ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return v;
}

inline uint64_t readNumber(StringTokenizer& tok, payload::Key key, payload::Group group)
{
    return readNumber(tok, widthOf(key, group));
}

// value, and when it opens a quote q, the further tokens joined to it by
// single blanks until one ends with q or the payload has none left. A lone
// quote is a whole value; the quotes stay part of it.
inline std::string joinQuoted(StringTokenizer& tok, std::string value, char q)
{
    if (value.size() < 2 || value[0] != q)
        return value;
    while (value.back() != q) {
        const std::string more = tok.getToken();
        if (more.empty())
            break;
        value += ' ';
        value += more;
    }
    return value;
}

} // namespace explore

#endif
