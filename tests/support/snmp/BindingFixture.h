#ifndef QORN_TEST_BINDING_FIXTURE_H
#define QORN_TEST_BINDING_FIXTURE_H

// Bindings read from text, one per line, in the form of the simulated
// switches' data files:
//   OID TYPE VALUE
// OID in dotted decimal (a leading '.' allowed); TYPE one of the type words
// of snmpd's pass_persist protocol:
//   integer     a signed 32-bit decimal
//   counter, gauge, timeticks   an unsigned 32-bit decimal
//   counter64   an unsigned 64-bit decimal
//   string      the rest of the line; or between double quotes, with \" and
//               \\ inside
//   octet       hexadecimal pairs, blanks between them allowed, optionally
//               between double quotes ("fe 80 00")
//   objectid    an OID
// and, with no value, noSuchObject, noSuchInstance and endOfMibView. Blank
// lines and lines beginning with '#' are skipped.

#include "SnmpBindings.h"

#include <string>
#include <vector>

namespace qorntest {

// Appends the bindings of text to out, in order. False at the first bad
// line, with error "LINE: reason"; the bindings before it stay.
bool readBindingLines(const std::string& text, ScratchBindings& out, std::string& error);
// The same from a file; error "PATH:LINE: reason", or "PATH: cannot read".
bool readBindingFile(const std::string& path, ScratchBindings& out, std::string& error);

// Bindings from fixture lines held together with their PDU, for tests:
//   FixtureBindings b("1.3.6.1.2.1.1.5.0 string \"sw1\"");  b.vars[0] ...
// A bad line throws std::invalid_argument with the reader's error.
class FixtureBindings {
public:
    explicit FixtureBindings(const std::string& lines);
    FixtureBindings(const FixtureBindings&) = delete;
    FixtureBindings& operator=(const FixtureBindings&) = delete;

    ScratchBindings pdu;
    std::vector<variable_list> vars; // shallow copies, valid while this object lives
};

// Dotted decimal, each sub-identifier at most 2^32 - 1, at most 128 of them.
bool parseOid(const std::string& text, std::vector<oid>& out);

} // namespace qorntest

#endif
