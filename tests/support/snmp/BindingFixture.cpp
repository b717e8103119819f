/*
 * Turns fixture text into SNMP variable bindings. A file is read whole and passed on as text; the
 * line reader drops blank and comment lines and gives the others to addLine, which splits off the
 * OID and the type and converts the value as the type demands. An error starts as a bare reason
 * and gains the line number, then the path, on its way up; the fixture class throws it instead.
 */
#include "BindingFixture.h"

#include "HexDigit.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qorntest {

namespace {

const size_t MAX_SUBIDS = 128;

// Takes digits only, so a sign, a blank or an empty text is refused, and out is written only on
// success. Twenty digits are enough for 18446744073709551615, the largest 64-bit value.
bool parseUnsigned(const std::string& s, uint64_t max, uint64_t& out)
{
    if (s.empty() || s.size() > 20)
        return false;
    uint64_t acc = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so acc cannot wrap. With max 4294967295 and acc 429496729, a
        // next digit 5 passes because 4294967290 / 10 is 429496729; a 6 lowers the limit to
        // 429496728 and is refused.
        if (acc > (max - d) / 10)
            return false;
        acc = acc * 10 + d;
    }
    out = acc;
    return true;
}

// The magnitude is read unsigned, with a limit that depends on the sign: "-2147483648" is
// accepted, "2147483648" is not, and a lone "-" fails as an empty number.
bool parseSigned32(const std::string& s, long& out)
{
    const bool negative = !s.empty() && s[0] == '-';
    uint64_t magnitude = 0;
    if (!parseUnsigned(negative ? s.substr(1) : s, negative ? 2147483648ULL : 2147483647ULL, magnitude))
        return false;
    out = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    return true;
}

// The text between a pair of double quotes, or false.
bool unquote(const std::string& v, std::string& out, std::string& why)
{
    // Callers have already seen the opening quote; the length test stops a lone quote from serving
    // as both ends.
    if (v.size() < 2 || v.back() != '"') {
        why = "no closing quote";
        return false;
    }
    out.clear();
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        char c = v[i];
        // The bound i + 2 keeps an escape from swallowing the closing quote: "a\" yields an a and
        // a backslash. A backslash before any other character is kept as it is.
        if (c == '\\' && i + 2 < v.size() && (v[i + 1] == '"' || v[i + 1] == '\\'))
            c = v[++i];
        else if (c == '"') {
            why = "a quote inside the value";
            return false;
        }
        out += c;
    }
    return true;
}

// Blanks may stand between pairs but not split one: "fe 80" and "fe80" give the same two bytes, "f
// e" fails. Empty text succeeds with zero bytes.
bool parseOctets(std::string v, std::string& out, std::string& why)
{
    if (!v.empty() && v[0] == '"') {
        std::string inner;
        if (!unquote(v, inner, why))
            return false;
        v = inner;
    }
    out.clear();
    int high = -1;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            if (high >= 0) {
                why = "an odd hexadecimal digit";
                return false;
            }
            continue;
        }
        const int d = hexDigit(c);
        if (d < 0) {
            why = "not a hexadecimal pair";
            return false;
        }
        if (high < 0) {
            high = d;
        } else {
            out += static_cast<char>(high * 16 + d);
            high = -1;
        }
    }
    if (high >= 0) {
        why = "an odd hexadecimal digit";
        return false;
    }
    return true;
}

// Adds one binding, and only after its value has parsed in full, so a refused line adds nothing.
// The caller has removed leading blanks.
bool addLine(const std::string& line, ScratchBindings& out, std::string& why)
{
    const size_t oid_end = line.find_first_of(" \t");
    std::vector<oid> name;
    if (!parseOid(line.substr(0, oid_end), name)) {
        why = "bad OID";
        return false;
    }
    std::string type;
    std::string value;
    if (oid_end != std::string::npos) {
        const size_t type_at = line.find_first_not_of(" \t", oid_end);
        if (type_at != std::string::npos) {
            const size_t type_end = line.find_first_of(" \t", type_at);
            type = line.substr(type_at, type_end == std::string::npos ? std::string::npos : type_end - type_at);
            if (type_end != std::string::npos) {
                // The value keeps its inner and trailing blanks. A number followed by a blank is
                // therefore refused, and a quoted string followed by one has "no closing quote".
                const size_t value_at = line.find_first_not_of(" \t", type_end);
                if (value_at != std::string::npos)
                    value = line.substr(value_at);
            }
        }
    }
    if (type.empty()) {
        why = "no type";
        return false;
    }

    struct Exception {
        const char* word;
        u_char type;
    } static const EXCEPTIONS[] = {{"noSuchObject", SNMP_NOSUCHOBJECT},
                                   {"noSuchInstance", SNMP_NOSUCHINSTANCE},
                                   {"endOfMibView", SNMP_ENDOFMIBVIEW}};
    for (const Exception& e : EXCEPTIONS)
        if (type == e.word) {
            if (!value.empty()) {
                why = std::string(e.word) + " takes no value";
                return false;
            }
            out.addException(name, e.type);
            return true;
        }

    if (type == "string") {
        std::string text = value;
        if (!value.empty() && value[0] == '"' && !unquote(value, text, why))
            return false;
        out.add(name, ASN_OCTET_STR, text.data(), text.size());
        return true;
    }
    if (type == "octet") {
        std::string bytes;
        if (!parseOctets(value, bytes, why))
            return false;
        out.add(name, ASN_OCTET_STR, bytes.data(), bytes.size());
        return true;
    }
    if (type == "objectid") {
        std::vector<oid> target;
        if (!parseOid(value, target)) {
            why = "bad OID value";
            return false;
        }
        // The length is in bytes, not sub-identifiers: 1.3.6 is passed as 3 * sizeof(oid).
        out.add(name, ASN_OBJECT_ID, target.data(), target.size() * sizeof(oid));
        return true;
    }
    if (type == "integer") {
        long n = 0;
        if (!parseSigned32(value, n)) {
            why = "not a 32-bit integer: " + value;
            return false;
        }
        out.add(name, ASN_INTEGER, &n, sizeof n);
        return true;
    }
    struct Unsigned {
        const char* word;
        u_char type;
    } static const UNSIGNED[] = {{"counter", ASN_COUNTER}, {"gauge", ASN_GAUGE}, {"timeticks", ASN_TIMETICKS}};
    for (const Unsigned& u : UNSIGNED)
        if (type == u.word) {
            uint64_t n = 0;
            if (!parseUnsigned(value, UINT32_MAX, n)) {
                why = "not an unsigned 32-bit number: " + value;
                return false;
            }
            const unsigned long ul = static_cast<unsigned long>(n);
            out.add(name, u.type, &ul, sizeof ul);
            return true;
        }
    if (type == "counter64") {
        uint64_t n = 0;
        if (!parseUnsigned(value, UINT64_MAX, n)) {
            why = "not an unsigned 64-bit number: " + value;
            return false;
        }
        struct counter64 c;
        // The library's counter64 holds two 32-bit halves: 4294967297 becomes high 1, low 1.
        c.high = static_cast<u_long>(n >> 32);
        c.low = static_cast<u_long>(n & 0xFFFFFFFFu);
        out.add(name, ASN_COUNTER64, &c, sizeof c);
        return true;
    }
    why = "unknown type " + type;
    return false;
}

} // namespace

bool parseOid(const std::string& text, std::vector<oid>& out)
{
    out.clear();
    size_t i = !text.empty() && text[0] == '.' ? 1 : 0;
    if (i >= text.size())
        return false;
    // The <= gives a trailing dot one more pass, in which the empty part is refused; with < the
    // text "1.3." would be taken as 1.3.
    while (i <= text.size()) {
        const size_t dot = text.find('.', i);
        const std::string part = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        uint64_t n = 0;
        if (!parseUnsigned(part, UINT32_MAX, n) || out.size() == MAX_SUBIDS)
            return false;
        out.push_back(static_cast<oid>(n));
        if (dot == std::string::npos)
            break;
        i = dot + 1;
    }
    // BER packs the first two sub-identifiers together, so a single one has no encoding.
    return out.size() >= 2;
}

bool readBindingLines(const std::string& text, ScratchBindings& out, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    // Skipped lines are counted too, so the number in an error is the line's real place in the
    // text.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::string why;
        if (!addLine(line.substr(first), out, why)) {
            error = std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

FixtureBindings::FixtureBindings(const std::string& lines)
{
    std::string error;
    if (!readBindingLines(lines, pdu, error))
        throw std::invalid_argument("fixture line " + error);
    // Taken only after the whole text is read, so that vars covers every binding.
    vars = pdu.vars();
}

bool readBindingFile(const std::string& path, ScratchBindings& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (!readBindingLines(ss.str(), out, error)) {
        // The error already begins with the line number: "3: bad OID" becomes "PATH:3: bad OID".
        error = path + ":" + error;
        return false;
    }
    return true;
}

} // namespace qorntest
