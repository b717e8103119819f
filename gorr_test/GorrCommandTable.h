#ifndef GORR_COMMAND_TABLE_H
#define GORR_COMMAND_TABLE_H

// The vocabulary of the test tool: for every command its phrases, whether it
// counts a message as outstanding, and what it runs (the values it reads,
// its check, its line and the GorrTest operation it calls). The interpreter
// (GorrCommands.cpp) tries the entries in the table's order, counts and
// prints ">".

#include "GorrCommands.h"
#include "GorrReaders.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// What one command works with while it runs.
class GorrCommandRun {
public:
    GorrCommandRun(std::istream& input, GorrTest& tool, GorrSettings& settings)
        : in(input), test(tool), set(settings)
    {
    }

    std::istream& in;
    GorrTest& test;
    GorrSettings& set;
    GorrPayload payload = {};

    // A command's values come from the section buffer when it holds one,
    // else from the stream.
    uint64_t hex(const std::string& prompt);
    uint64_t dec(const std::string& prompt);
    bool flag(const std::string& prompt);
    int bytes(const std::string& prompt);
    std::string mtms(const std::string& prompt);
    // The values that only the stream gives: the password selection, the
    // passwords, the connection address, the reset type, the system type of
    // the newer BPA set-frame command, the event masks, the dump component
    // and size, the virtual-serial protocol.
    uint64_t hexFromStream(const std::string& prompt) { return getHexInput(in, prompt); }
    uint64_t decFromStream(const std::string& prompt) { return getDecInput(in, prompt); }
    std::string word(const std::string& prompt) { return getStringInput(in, prompt); }
};

enum class GorrOutcome {
    Ran,      // counted when the command counts
    Refused,  // its check failed, or its input ended: nothing sent or counted
    Quit,     // ends the process with status 0
};

struct GorrCommand {
    std::vector<std::string> phrases;  // long form first
    bool counted;
    GorrOutcome (*run)(GorrCommandRun&);
};

// Every command, help pages included, in the order the interpreter tries them.
const std::vector<GorrCommand>& gorrCommandTable();

// The command the line selects (its rest given back to in_stream), or
// nullptr when no phrase begins it.
const GorrCommand* findCommand(std::istream& in_stream, const std::string& command_string);

#endif
