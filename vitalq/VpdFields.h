#ifndef VITALQ_VPD_FIELDS_H
#define VITALQ_VPD_FIELDS_H

// Record fields as the VPD tool's texts: fields cut to their limits, with or
// without the printable test, numbers read from text, and the unit MTMS of a
// location code. What the line and stanza writers build from.

#include "VpdRecords.h"
#include "VpdText.h"

#include <cstddef>
#include <string>

// A decimal number as atoi reads it (leading blanks, a sign, digits; text
// that is not a number gives 0), clamped to the int range.
int decimalText(const std::string& text);

// The characters of text up to its first zero byte, at most max; no
// printable test.
std::string fieldText(const char* text, std::size_t max);

// A type-model's characters (n of them) with the fifth shown as "." (when
// it has one): "5183-QT2" becomes "5183.QT2".
void putDotted(vpd::TextBuffer& out, const char* tm, std::size_t n);
// The same as a text.
std::string dottedTypeModel(const std::string& tm);

// "U", the printable type-model (at most 8) dotted, ".", the printable
// serial (at most 7): "U5183.QT2.0000001".
void putUnitMtms(vpd::TextBuffer& out, const mtms& m);

// The type-model (at most 8) and serial (at most 7) up to their zero bytes.
struct MtmsText {
    std::string tm, se;
};
MtmsText mtmsText(const mtms& m);

// A cleared stanza that receives each field of f cut to one less than its
// width: what every stanza writer is handed.
fru_stanza cutFru(const fru_stanza& f);

#endif
