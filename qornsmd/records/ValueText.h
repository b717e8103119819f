#ifndef QORNSMD_VALUE_TEXT_H
#define QORNSMD_VALUE_TEXT_H

// The texts the MIB records read a binding's value from, and the rules that
// turn those texts into fields and getter results. The printed forms are the
// ones the library set-up pins (snmp/SnmpLibrary.h).

#include "NmMsgEnums.h"
#include "snmp/NetSnmp.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace valuetext {

// Buffer sizes of the value printer: every column, and the partition table's
// member vector. A value that does not fit keeps what the printer wrote
// before it stopped, one byte short of the buffer.
const size_t PRINT_BUF = 256;
const size_t VECTOR_PRINT_BUF = 8192;

// net-snmp's printed value ("INTEGER: 5", "STRING: \"x\"", "Hex-STRING: 0A "),
// into buf of buf_len bytes, zero-terminated; returns its length.
size_t printInto(char* buf, size_t buf_len, const variable_list& v);
std::string printed(const variable_list& v, size_t buf_len = PRINT_BUF);

// An octet string as the printer writes a non-printable one, built from the
// raw octets: "Hex-STRING: " and one upper-case pair and a blank per byte,
// with no line breaks, at most buf_len - 1 characters. The printer would
// write an all-printable GUID as STRING: "ABCDEFGH" instead; any other type
// is printed as usual.
size_t octetsAsHexInto(char* buf, size_t buf_len, const variable_list& v);
std::string octetsAsHex(const variable_list& v);

// The raw octets of an octet string; empty for any other type.
std::string octets(const variable_list& v);

// The string conversion of the readers: less a quote pair around the whole
// text, then what follows the first ": ", then less the quotes of a string.
std::string convertString(const char* value);
void convertStringInto(const char* value, std::string& out);
// The leading decimal number after the first ": " (or of the whole text),
// clamped to 32 bits; 0 when there are no digits.
int32_t convertInt(const char* value);
// up(1)/1, down(2)/2, testing(3)/3, anything else 0.
int32_t convertConst(const char* value);

// The leading decimal digits of a text, clamped to 32 bits; 0 when none.
int32_t leadingDecimal(const char* s);
// Hexadecimal (an optional 0x) and decimal numbers into 64 bits: leading
// white space and a '+' skipped, digits up to the first other character, 0
// when there are none, the largest value when the digits overflow.
uint64_t hexNumber64(const char* s);
uint64_t decimalNumber64(const char* s);

// A GUID or MAC text as pairs joined by ':': after "Hex-STRING: " less the
// last character when the tag is there; every blank but a last one becomes
// ':', a last one is dropped.
std::string guidText(const std::string& stored);
// The same, but a last blank is kept (subnet prefixes).
std::string prefixText(const std::string& stored);

// Status getters shared by the FRU and environment records.
eEnvPostStatus postStatusOf(int32_t post_status);
eEnvStatus envStatusOf(int32_t oper_status);

} // namespace valuetext

#endif
