/*
 * Converts one binding's value into a text, 32-bit or 64-bit field according to its kind. Most
 * kinds start from the printed form of the value, while MAC and NAME work on the raw octets.
 */
#include "records/Scalars.h"

#include "records/ValueText.h"

#include <cstring>

namespace scalars {

namespace {

const size_t NAME_MAX_OCTETS = 256;

std::string quotedName(const variable_list& v)
{
    // The cuts run in order: 256 octets, then the first zero octet, then a label up to the first
    // ": ". So "STRING: sw1" ends as sw1 between quotes, and an empty name becomes a pair of
    // quotes.
    std::string t = valuetext::octets(v).substr(0, NAME_MAX_OCTETS);
    const size_t zero = t.find('\0');
    if (zero != std::string::npos)
        t.erase(zero);
    const size_t colon = t.find(": ");
    if (colon != std::string::npos)
        t.erase(0, colon + 2);
    if (t.empty() || t[0] != '"')
        t = '"' + t + '"';
    return t;
}

} // namespace

// The kind decides which pointer is written through, so that one must not be null; the others may
// be.
void store(Kind kind, const variable_list& v, std::string* text, int32_t* integer, uint64_t* number64)
{
    switch (kind) {
    case Kind::TEXT:
        *text = valuetext::convertString(valuetext::printed(v).c_str());
        break;
    case Kind::MAC:
        *text = valuetext::convertString(valuetext::octetsAsHex(v).c_str());
        break;
    case Kind::HEX_NUMBER: {
        static const char TAG[] = "Counter64: ";
        const std::string t = valuetext::printed(v);
        // Without the tag the whole text is read from its start.
        const size_t at = t.find(TAG);
        *number64 = valuetext::hexNumber64(at == std::string::npos ? t.c_str() : t.c_str() + at + sizeof TAG - 1);
        break;
    }
    case Kind::DECIMAL_NUMBER:
        *number64 = valuetext::decimalNumber64(valuetext::printed(v).c_str());
        break;
    case Kind::UP_TIME: {
        // The printer writes "Timeticks: (123456) 0:20:34.56"; a text that
        // is not of that form, or is cut short, leaves the field unset.
        static const char TAG[] = "Timeticks: (";
        const size_t tag_len = sizeof TAG - 1;
        const std::string t = valuetext::printed(v);
        *integer = t.size() > tag_len && t.compare(0, tag_len, TAG) == 0 ? valuetext::leadingDecimal(t.c_str() + tag_len)
                                                                         : -1;
        break;
    }
    case Kind::NAME:
        // A value of another type leaves the name as it was.
        if (v.type == ASN_OCTET_STR)
            *text = quotedName(v);
        break;
    }
}

} // namespace scalars
