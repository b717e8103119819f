/*
 * Turns fixed-width record fields and option text into the strings and numbers the tool works
 * with. fieldText stops at its limit, so a full field needs no closing zero byte.
 */
#include "VpdFields.h"

#include <climits>
#include <cstdlib>

int decimalText(const std::string& text)
{
    long v = std::strtol(text.c_str(), nullptr, 10);
    // Where long is wider than int, 3000000000 becomes INT_MAX here instead of changing value in
    // the cast.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

std::string fieldText(const char* text, std::size_t max)
{
    std::size_t n = 0;
    while (n < max && text[n] != '\0')
        ++n;
    return std::string(text, n);
}

void putDotted(vpd::TextBuffer& out, const char* tm, std::size_t n)
{
    if (n < 5) {
        out.put(tm, n);
        return;
    }
    // The fifth character is dropped whatever it is: for n = 8, 4 + 1 + 3 characters go out.
    out.put(tm, 4);
    out.put('.');
    out.put(tm + 5, n - 5);
}

std::string dottedTypeModel(const std::string& tm)
{
    vpd::TextBuffer out(tm.size() + 1);
    putDotted(out, tm.data(), tm.size());
    return out.str();
}

void putUnitMtms(vpd::TextBuffer& out, const mtms& m)
{
    out.put('U');
    putDotted(out, m.tm, printableLength(m.tm, 8));
    out.put('.');
    out.printable(m.se, 7);
}

MtmsText mtmsText(const mtms& m) { return {fieldText(m.tm, 8), fieldText(m.se, 7)}; }

fru_stanza cutFru(const fru_stanza& f)
{
    fru_stanza cut;
    cut = f; // the assignment is the bounded copy, field by field
    return cut;
}
