#include "VpdFields.h"

#include <climits>
#include <cstdlib>

int decimalText(const std::string& text)
{
    long v = std::strtol(text.c_str(), nullptr, 10);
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

std::string printablePrefix(const char* text, std::size_t max)
{
    return std::string(text, printableLength(text, max));
}

std::string blankFreePrefix(const char* text, std::size_t max)
{
    const std::size_t n = printableLength(text, max);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] != ' ')
            out.push_back(text[i]);
    return out;
}

std::string dottedTypeModel(std::string tm)
{
    if (tm.size() >= 5)
        tm[4] = '.';
    return tm;
}

std::string unitMtms(const mtms& m)
{
    return "U" + dottedTypeModel(printablePrefix(m.tm, 8)) + "." + printablePrefix(m.se, 7);
}

MtmsText mtmsText(const mtms& m) { return {fieldText(m.tm, 8), fieldText(m.se, 7)}; }

fru_stanza cutFru(const fru_stanza& f)
{
    fru_stanza cut;
    cut = f; // the assignment is the bounded copy, field by field
    return cut;
}
