#ifndef LAMPQ_COMMANDS_H
#define LAMPQ_COMMANDS_H

// The LED commands: their names, which of -S, -R and -L each one takes, and
// the one library call each makes.

#include "LampqSettings.h"

#include <ostream>

class TolvCmd;

constexpr int LED_COMMAND_COUNT = 8;

// The names, in the order -C tries them (the index is the command).
extern const char* const LED_COMMAND_NAMES[LED_COMMAND_COUNT];

// True when -S, -R and -L are given exactly as s.command needs them (each
// command requires some of them and forbids the others). Otherwise writes
// the refusal to out and returns false. s.command must be a valid index.
bool optionsFitCommand(const LampqSettings& s, std::ostream& out);

// Makes s.command's call and returns its result.
int callCommand(TolvCmd& tolv, LampqSettings& s);

#endif
