#include "records/TableInfo.h"

#include <cctype>
#include <cstring>

namespace {

// Whole value, less an enclosing pair of quotes around the printed form, then
// what follows the type word's ": ", then less the quotes of a string value.
// Blanks stay, a trailing one included.
std::string convertString(const char* value)
{
    std::string t(value);
    if (!t.empty() && t[0] == '"') {
        t.erase(0, 1);
        if (!t.empty())
            t.pop_back();
    }
    const size_t colon = t.find(": ");
    if (colon != std::string::npos)
        t.erase(0, colon + 2);
    if (!t.empty() && t[0] == '"' && t.back() == '"')
        t = t.size() == 1 ? std::string() : t.substr(1, t.size() - 2);
    return t;
}

const char* afterTypeWord(const char* value)
{
    const char* colon = std::strstr(value, ": ");
    return colon != nullptr ? colon + 2 : value;
}

// The leading decimal number after the type word, clamped to 32 bits; 0 for
// no digits. Parsed in 64 bits with a guard, as long is 64-bit here.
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
    const int64_t limit = int64_t(INT32_MAX) + 1;
    int64_t acc = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        if (acc <= limit)
            acc = acc * 10 + (*s - '0');
        ++s;
    }
    if (negative)
        return acc >= limit ? INT32_MIN : static_cast<int32_t>(-acc);
    return acc > INT32_MAX ? INT32_MAX : static_cast<int32_t>(acc);
}

int32_t convertConst(const char* value)
{
    const std::string t = afterTypeWord(value);
    if (t == "up(1)" || t == "1")
        return 1;
    if (t == "down(2)" || t == "2")
        return 2;
    if (t == "testing(3)" || t == "3")
        return 3;
    return 0;
}

} // namespace

int TableInfo::parseExploreReply(const variable_list&, bool) { return 0; }

int TableInfo::checkSet(bool set, bool doit)
{
    if (set) {
        if (first_found)
            return 2;
        first_found = true;
        return 1;
    }
    return doit ? 0 : 3;
}

int TableInfo::readStringPrm(std::string& prm, const char* value, bool doit)
{
    const int rc = checkSet(!prm.empty(), doit);
    if (rc == 0)
        prm = convertString(value);
    return rc;
}

int TableInfo::readIntPrm(int32_t& prm, const char* value, bool doit)
{
    const int rc = checkSet(prm != -1, doit);
    if (rc == 0)
        prm = convertInt(value);
    return rc;
}

int TableInfo::readConstPrm(int32_t& prm, const char* value, bool doit)
{
    const int rc = checkSet(prm != -1, doit);
    if (rc == 0)
        prm = convertConst(value);
    return rc;
}

void TableInfo::readValueStr(std::string& prm, const char* value) { prm = convertString(value); }

void TableInfo::readValueInt(int32_t& prm, const char* value) { prm = convertInt(value); }

std::string TableInfo::trimString(const char* buf) const { return convertString(buf); }

std::string TableInfo::getGuid() const
{
    static const char TAG[] = "Hex-STRING: ";
    std::string t;
    const size_t at = guid.find(TAG);
    if (at != std::string::npos) {
        t = guid.substr(at + sizeof TAG - 1);
        if (!t.empty())
            t.pop_back(); // the printer ends every byte with a blank
    } else {
        t = guid;
    }
    for (;;) {
        const size_t blank = t.find(' ');
        if (blank == std::string::npos)
            break;
        if (blank + 1 == t.size()) {
            t.pop_back();
            break;
        }
        t[blank] = ':';
    }
    return t;
}
