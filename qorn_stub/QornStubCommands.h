#ifndef QORN_STUB_COMMANDS_H
#define QORN_STUB_COMMANDS_H

// The command words and what each sends.

#include "QornStubOptions.h"

#include <iosfwd>
#include <string>

class NmTrace;

namespace qornstub {

// What one command leaves for the result line.
struct CommandOutcome {
    int result = 0;
    // Test 1's counter text, written on a line of its own after the result.
    bool has_counters = false;
    std::string counters;
};

// Checks the options of the command word, then (only while the result is
// still the -fail value 0) sends its request or DIAGNOSE chain. An unknown
// word, or a check that fails, gives IO_USAGE_ERROR; the reason is written
// in verbose mode only, except an invalid DIAGNOSE test type.
CommandOutcome runCommandWord(const std::string& word, const StubOptions& opt, NmTrace& trace,
                              std::ostream& out);

} // namespace qornstub

#endif
