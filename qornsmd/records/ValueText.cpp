/*
 * Turns SNMP bindings into text and text into field values. One group of functions writes a value
 * into a bounded buffer, by the net-snmp printer or directly from the raw octets; the convert
 * functions then drop the type word and quotes or read a number from what is left. The remaining
 * functions serve values already stored: they parse digits, join hexadecimal pairs with ':' and
 * map status numbers to enums. Nothing is kept between calls, and numbers out of range are clamped
 * instead of wrapping.
 */
#include "records/ValueText.h"

#include "HexDigit.h"

#include <cctype>
#include <cstring>

namespace valuetext {

namespace {

// "INTEGER: 5" gives "5"; a text without ": " is returned whole. The result points into value and
// lives no longer than it.
const char* afterTypeWord(const char* value)
{
    const char* colon = std::strstr(value, ": ");
    return colon != nullptr ? colon + 2 : value;
}

const char* skipBlanks(const char* s)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    // Just one '+' is skipped and a '-' is not, so "-5" has no leading digits and reads as 0.
    if (*s == '+')
        ++s;
    return s;
}

// Digits of the base from s, into 64 bits, saturating.
uint64_t number64(const char* s, unsigned base)
{
    uint64_t acc = 0;
    bool overflow = false;
    // The test against base ends a decimal number at a letter that hexDigit would accept.
    for (int d; (d = hexDigit(*s)) >= 0 && static_cast<unsigned>(d) < base; ++s) {
        // This is acc * base + d > UINT64_MAX rearranged so that the test itself cannot overflow.
        // The flag stays set, because a later, smaller digit could fit again: after
        // 1844674407370955161 a 6 does not fit but a 5 would.
        if (acc > (UINT64_MAX - static_cast<unsigned>(d)) / base)
            overflow = true;
        else
            acc = acc * base + static_cast<unsigned>(d);
    }
    return overflow ? UINT64_MAX : acc;
}

// "Hex-STRING: 00 05 " becomes "00:05" in either mode, as the last blank goes with the tag.
// Without the tag, "00 05 " becomes "00:05 " when keep_last_blank is true and "00:05" otherwise.
std::string pairsText(const std::string& stored, bool keep_last_blank)
{
    static const char TAG[] = "Hex-STRING: ";
    std::string t;
    const size_t at = stored.find(TAG);
    if (at != std::string::npos) {
        t = stored.substr(at + sizeof TAG - 1);
        if (!t.empty())
            t.pop_back(); // the printer ends every byte with a blank
    } else {
        t = stored;
    }
    for (size_t blank = t.find(' '); blank != std::string::npos; blank = t.find(' ', blank + 1)) {
        if (blank + 1 == t.size()) {
            if (!keep_last_blank)
                t.pop_back();
            break;
        }
        t[blank] = ':';
    }
    return t;
}

} // namespace

// buf_len must be at least 1, as the terminator always takes one byte.
size_t printInto(char* buf, size_t buf_len, const variable_list& v)
{
    size_t out_len = 0;
    u_char* out = reinterpret_cast<u_char*>(buf);
    size_t len = buf_len;
    // Without reallocation the printer stops where the buffer ends and
    // reports a failure; what it wrote up to then is kept.
    sprint_realloc_value(&out, &len, &out_len, 0, v.name, v.name_length, &v);
    // A full buffer would put the terminator one past its end, so the length is cut to leave room.
    if (out_len > buf_len - 1)
        out_len = buf_len - 1;
    buf[out_len] = '\0';
    return out_len;
}

std::string printed(const variable_list& v, size_t buf_len)
{
    std::string buf(buf_len, '\0');
    // The string is made at full size for the printer to write into, then cut to the length
    // written.
    buf.resize(printInto(&buf[0], buf_len, v));
    return buf;
}

std::string octets(const variable_list& v)
{
    if (v.type != ASN_OCTET_STR || v.val.string == nullptr)
        return std::string();
    // The length is passed explicitly, so zero bytes inside the value are kept.
    return std::string(reinterpret_cast<const char*>(v.val.string), v.val_len);
}

size_t octetsAsHexInto(char* buf, size_t buf_len, const variable_list& v)
{
    if (v.type != ASN_OCTET_STR || v.val.string == nullptr)
        return printInto(buf, buf_len, v);
    static const char TAG[] = "Hex-STRING: ";
    static const char DIGITS[] = "0123456789ABCDEF";
    size_t n = sizeof TAG - 1;
    // A buffer too small for the 12 characters of the tag and a terminator is left to the printer.
    if (n >= buf_len)
        return printInto(buf, buf_len, v);
    std::memcpy(buf, TAG, n);
    // Only whole groups of three characters are written. With 256 bytes, 81 octets fit: 12 + 81 *
    // 3 = 255, and the terminator takes the last byte.
    for (size_t i = 0; i < v.val_len && n + 3 <= buf_len - 1; ++i) {
        const unsigned char b = v.val.string[i];
        buf[n++] = DIGITS[b >> 4];
        buf[n++] = DIGITS[b & 0x0F];
        buf[n++] = ' ';
    }
    buf[n] = '\0';
    return n;
}

std::string octetsAsHex(const variable_list& v)
{
    char buf[PRINT_BUF];
    return std::string(buf, octetsAsHexInto(buf, sizeof buf, v));
}

// STRING: "x" loses its type word first, then the quotes, leaving x. Only the first ": " counts,
// so STRING: a: b gives a: b.
void convertStringInto(const char* value, std::string& out)
{
    size_t b = 0;
    size_t e = std::strlen(value);
    if (e > 0 && value[0] == '"') {
        b = 1;
        // The last character is taken to be the closing quote; a lone quote has none, and the
        // result is empty.
        if (e > b)
            --e;
    }
    for (size_t i = b; i + 1 < e; ++i)
        if (value[i] == ':' && value[i + 1] == ' ') {
            b = i + 2;
            break;
        }
    if (e > b && value[b] == '"' && value[e - 1] == '"') {
        // A single quote left over is both first and last character; stepping both ends inwards
        // would make the length negative.
        if (e - b == 1)
            e = b;
        else
            ++b, --e;
    }
    out.assign(value + b, e - b);
}

std::string convertString(const char* value)
{
    std::string out;
    convertStringInto(value, out);
    return out;
}

int32_t convertInt(const char* value)
{
    const char* s = afterTypeWord(value);
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    // In 64 bits with a guard, as long is 64-bit here.
    const int64_t limit = int64_t(INT32_MAX) + 1;
    int64_t acc = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        // Once acc passes the limit it stops growing but the digits are still consumed. The
        // largest value reached is below 22 thousand million, far inside 64 bits.
        if (acc <= limit)
            acc = acc * 10 + (*s - '0');
        ++s;
    }
    // "-2147483648" reaches the limit exactly and gives INT32_MIN; "3000000000" gives INT32_MAX.
    if (negative)
        return acc >= limit ? INT32_MIN : static_cast<int32_t>(-acc);
    return acc > INT32_MAX ? INT32_MAX : static_cast<int32_t>(acc);
}

int32_t convertConst(const char* value)
{
    const char* t = afterTypeWord(value);
    // The whole rest must match, so "up(1)" with a blank after it gives 0.
    if (std::strcmp(t, "up(1)") == 0 || std::strcmp(t, "1") == 0)
        return 1;
    if (std::strcmp(t, "down(2)") == 0 || std::strcmp(t, "2") == 0)
        return 2;
    if (std::strcmp(t, "testing(3)") == 0 || std::strcmp(t, "3") == 0)
        return 3;
    return 0;
}

int32_t leadingDecimal(const char* s)
{
    // Leading blanks are not skipped here: " 5" gives 0.
    const uint64_t n = number64(s, 10);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

uint64_t hexNumber64(const char* s)
{
    s = skipBlanks(s);
    // The prefix is skipped only before a hexadecimal digit: "0x1F" gives 31, while "0x" alone
    // reads as the digit 0. The tests run in order, so none reads past the terminator.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hexDigit(s[2]) >= 0)
        s += 2;
    return number64(s, 16);
}

uint64_t decimalNumber64(const char* s) { return number64(skipBlanks(s), 10); }

std::string guidText(const std::string& stored) { return pairsText(stored, false); }

std::string prefixText(const std::string& stored) { return pairsText(stored, true); }

eEnvPostStatus postStatusOf(int32_t post_status)
{
    switch (post_status) {
    case 1:
        return ENV_POST_STATUS_PASSED;
    case 2:
        return ENV_POST_STATUS_FAILED;
    // An unset status of -1 ends here as well.
    default:
        return ENV_POST_STATUS_UNKNOWN;
    }
}

eEnvStatus envStatusOf(int32_t oper_status)
{
    // The numbering differs from postStatusOf: 1 has no case here and gives UNKNOWN.
    switch (oper_status) {
    case 2:
        return ENV_STATUS_UP;
    case 3:
        return ENV_STATUS_DOWN;
    case 4:
        return ENV_STATUS_FAILURE;
    default:
        return ENV_STATUS_UNKNOWN;
    }
}

} // namespace valuetext
