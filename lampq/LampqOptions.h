#ifndef LAMPQ_OPTIONS_H
#define LAMPQ_OPTIONS_H

// The LED tool's command line (options "C:p:c:S:R:L:t:h") and the readers of
// its values.

#include "LampqSettings.h"

#include <ostream>
#include <string>

// Up to eight leading characters, most significant first, four bits each:
// 0x2A to 0x3F (the digits among them) count their low four bits, a-f and
// A-F count 10 to 15; any other character ends the number. No character
// gives 0.
unsigned long axtoi(const char* hexStg);

// True when text begins with prefix.
bool beginsWith(const char* text, const char* prefix);

// Index of the first LED command name that text begins with; -1 for none.
int commandIndex(const char* text);

// -S: 1 for a word beginning with "on", else 0 for one beginning with
// "off", else -1.
int stateWord(const char* text);

// -t: 1 (prasks) or 0 (fennow) for a word beginning with that name, else -1.
int systemTypeWord(const char* text);

// -c and -R: the decimal value of the leading digits, after blanks and an
// optional sign; 0 when there are none. Values past the int range read as
// its largest or smallest value.
int leadingDecimal(const char* text);

// -L: element i becomes character i of the code for i below 30; elements
// from the end of the code on hold a single zero character.
void setLocCode(std::string (&loc_code)[LOC_CODE_ELEMENTS], const char* code);

// Reads the options into s. "PORT WAS = <port>" is written to out as -p is
// read. On the first error (a bad value: its message is written to out; -h,
// an unknown option or a missing value: the option parser's diagnostic, if
// any, goes to standard error) parsing stops and false is returned; the
// caller then writes the usage text.
bool parseOptions(int argc, char** argv, LampqSettings& s, std::ostream& out);

#endif
