#ifndef GORR_READERS_H
#define GORR_READERS_H

// The value readers of the test tool's commands.
//
// Stream readers take one value from the interpreter's input: from the rest
// of the command line when the operator typed it after the phrase, otherwise
// after printing a prompt, which they print only when the next character is
// a line end. A malformed value is dropped with the rest of its line and
// asked for again, with no other message. Every stream reader leaves the
// stream in base 10. At the end of the input there is no value to wait for:
// the reader throws GorrInputEnded, and the command ends like a refused one.
//
// Section readers take values from the fixed text extra_command_string
// instead; nothing fills it, so as the tool stands every value comes from
// the stream.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>

// What a byte string may hold: the command's payload.
constexpr size_t GORR_PAYLOAD_SIZE = 4000;
using GorrPayload = unsigned char[GORR_PAYLOAD_SIZE];

// A reader met the end of its input before it had a value.
class GorrInputEnded : public std::runtime_error {
public:
    GorrInputEnded() : std::runtime_error("end of command input") {}
};

// ---- Stream readers

// One number in base 16 (" (hex)") or base 10 (" (decimal)"). A sign, a
// character other than white space right after the digits, or a number
// beyond 64 bits is malformed.
uint64_t getHexInput(std::istream& in_stream, std::string prompt);
uint64_t getDecInput(std::istream& in_stream, std::string prompt);
// One word of the accepted list (" (bool)"): true for "true", "TRUE", "yes",
// "YES", "1", "Y", "y", "t", "T"; false for "false", "FALSE", "no", "NO",
// "0", "n", "N", "f", "F".
bool getBoolInput(std::istream& in_stream, std::string prompt);
// One word (" (string)"): the characters up to the next white space.
std::string getStringInput(std::istream& in_stream, std::string prompt);
// Base-16 numbers up to the line end that follows a number directly, each
// stored as its low byte (" (hex)"); at least one. More than
// GORR_PAYLOAD_SIZE values are refused ("Too many bytes: at most 4000.") and
// the whole string is asked for again. The end of the input after at least
// one value ends the string too. Returns the number of bytes stored.
int getHexByteArrayInput(std::istream& in_stream, std::string prompt, GorrPayload& buffer);

// ---- Section readers

constexpr size_t GORR_SECTION_BUFFER_SIZE = 100;
// The argument buffer of the section readers: one blank and zero bytes at
// start; only the section readers change it.
extern char extra_command_string[GORR_SECTION_BUFFER_SIZE];
// The section last taken from it, padded with blanks, not zero-terminated.
extern char temp_extra_string[GORR_SECTION_BUFFER_SIZE];
// Puts extra_command_string back as it is at start.
void resetSectionBuffer();

// A hexadecimal digit.
bool isValid(char LorN);
// One of 0, 1, F, N, T, Y, f, n, t, y.
bool isBoolValid(char LorN);
// Moves the leading section characters (hexadecimal digits and T, t, Y, y,
// N, n) of the argument buffer into temp_extra_string, and drops them and
// the one character after them from the buffer.
void firstSection(char* extra);
// The section's leading hexadecimal digits (at most 16) as base 16.
uint64_t getHexInput2(const char* value_string);
// The section's leading hexadecimal-digit characters, each digit's value
// (A-F counting 10-15) times ten to the power of the characters after it.
uint64_t getDecInput2(const char* value_string);
// Whether the section begins with 1, Y, y, t or T.
bool getBoolInput2(const char* value_string);
// The low byte of each successive section of the argument buffer while a
// section begins with a hexadecimal digit; the number stored.
int getHexByteArrayInput2(char* value_string, GorrPayload& buffer);
// An MTMS from the argument buffer: two sections joined by "-", with
// everything but hexadecimal digits and "-" squeezed out.
std::string getMtmsInput2();

#endif
