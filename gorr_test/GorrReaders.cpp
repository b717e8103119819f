/*
 * Turns operator input into numbers, booleans, words and byte strings, either from a stream or
 * from a fixed text buffer. The stream readers share one loop: prompt if the line is used up, take
 * a value, and on a malformed one discard the line and ask again. They peek at the character after
 * a value without removing it, so a line end left there makes the next reader prompt. The buffer
 * readers share two global arrays: firstSection moves the next section from one to the other, and
 * the converters then work on that copy, so each call to firstSection replaces the previous
 * section.
 */
#include "GorrReaders.h"

#include "GorrOutput.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace {

using traits = std::char_traits<char>;

const char* const HEX_SUFFIX = " (hex)";
const char* const DEC_SUFFIX = " (decimal)";
const char* const BOOL_SUFFIX = " (bool)";
const char* const STRING_SUFFIX = " (string)";

// The end of input is excluded before the cast, which would turn it into an ordinary character
// value. Line ends count as blank.
bool isBlank(int c)
{
    return c != traits::eof() && std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Leaves the stream in base 10 whichever way a reader returns.
class DecimalOnReturn {
public:
    explicit DecimalOnReturn(std::istream& s) : in(s) {}
    // The manipulator only sets a format flag, so it reads nothing and also works on a failed
    // stream or while an exception is passing through.
    ~DecimalOnReturn() { in >> std::dec; }
    DecimalOnReturn(const DecimalOnReturn&) = delete;
    DecimalOnReturn& operator=(const DecimalOnReturn&) = delete;

private:
    std::istream& in;
};

bool atLineEnd(std::istream& in)
{
    return in.peek() == '\n';
}

// Skips white space and line ends before a value; at the end of the input
// there is none to read.
void skipToValue(std::istream& in)
{
    while (isBlank(in.peek()))
        in.get();
    if (in.peek() == traits::eof())
        throw GorrInputEnded();
}

// A malformed value: the rest of its line goes, the prompt comes again.
void refuse(std::istream& in, const std::string& prompt_line)
{
    // The failure must be cleared first, or ignore would remove nothing and the same text would be
    // refused forever. The end-of-input bit is kept so that the test below still sees it.
    in.clear(in.rdstate() & std::ios::eofbit);
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (in.eof())
        throw GorrInputEnded();
    gorrPrint(prompt_line);
}

// One number in the stream's current base; false when malformed.
bool takeNumber(std::istream& in, uint64_t& value)
{
    skipToValue(in);
    // The stream's conversion would take "-1" as the largest number.
    const int first = in.peek();
    if (first == '-' || first == '+')
        return false;
    unsigned long long v = 0;
    in >> v;
    if (in.fail())
        return false;
    // Peeking leaves the separator in place. "12x" is refused as a whole, and the line end after
    // "12" stays for the next reader's prompt test.
    const int after = in.peek();
    if (after != traits::eof() && !isBlank(after))
        return false;
    // A number that ends the input leaves the stream at its end, which is no
    // failure of the number.
    in.clear(in.rdstate() & std::ios::eofbit);
    value = v;
    return true;
}

std::string takeWord(std::istream& in)
{
    // This throws when no word is left, so the word returned has at least one character.
    skipToValue(in);
    std::string word;
    for (int c = in.peek(); c != traits::eof() && !isBlank(c); c = in.peek())
        word.push_back(traits::to_char_type(in.get()));
    return word;
}

uint64_t readNumber(std::istream& in, const std::string& prompt, bool hex)
{
    DecimalOnReturn restore(in);
    const std::string line = prompt + (hex ? HEX_SUFFIX : DEC_SUFFIX);
    for (;;) {
        if (hex)
            in >> std::hex;
        else
            in >> std::dec;
        if (atLineEnd(in))
            gorrPrint(line);
        uint64_t v = 0;
        if (takeNumber(in, v))
            return v;
        refuse(in, line);
    }
}

// The boolean words, exactly as accepted.
bool boolWord(const std::string& w, bool& value)
{
    static const char* const TRUE_WORDS[] = {"true", "TRUE", "yes", "YES", "1", "Y", "y", "t", "T"};
    static const char* const FALSE_WORDS[] = {"false", "FALSE", "no", "NO", "0", "n", "N", "f", "F"};
    // The comparison is exact, so "True" is in neither list and is refused. On a match the comma
    // expression sets value and then returns true; otherwise value is untouched.
    for (const char* t : TRUE_WORDS)
        if (w == t)
            return value = true, true;
    for (const char* f : FALSE_WORDS)
        if (w == f)
            return value = false, true;
    return false;
}

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hexDigitValue(char c)
{
    // The character must already have passed isHexDigit. "F" is lowered to "f" and gives 5 + 10 =
    // 15.
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool isSectionChar(char c)
{
    return isHexDigit(c) || std::strchr("TtYyNn", c) != nullptr;
}

} // namespace

// ---- Stream readers -----------------------------------------------------------------------

uint64_t getHexInput(std::istream& in_stream, std::string prompt)
{
    return readNumber(in_stream, prompt, true);
}

uint64_t getDecInput(std::istream& in_stream, std::string prompt)
{
    return readNumber(in_stream, prompt, false);
}

bool getBoolInput(std::istream& in_stream, std::string prompt)
{
    DecimalOnReturn restore(in_stream);
    const std::string line = prompt + BOOL_SUFFIX;
    for (;;) {
        if (atLineEnd(in_stream))
            gorrPrint(line);
        bool value = false;
        if (boolWord(takeWord(in_stream), value))
            return value;
        refuse(in_stream, line);
    }
}

std::string getStringInput(std::istream& in_stream, std::string prompt)
{
    DecimalOnReturn restore(in_stream);
    if (atLineEnd(in_stream))
        gorrPrint(prompt + STRING_SUFFIX);
    // Every word is accepted; only the end of the input leaves none.
    return takeWord(in_stream);
}

int getHexByteArrayInput(std::istream& in_stream, std::string prompt, GorrPayload& buffer)
{
    DecimalOnReturn restore(in_stream);
    const std::string line = prompt + HEX_SUFFIX;
    in_stream >> std::hex;
    size_t count = 0;
    for (;;) {
        const int next = in_stream.peek();
        // A line end ends the string only directly after a number. With a blank before it,
        // takeNumber skips both and the string continues on the next line. "0A 1FF" and a line end
        // store 0A and FF and return 2.
        if (next == '\n' || next == traits::eof()) {
            if (count > 0)
                return static_cast<int>(count);
            if (next == traits::eof())
                throw GorrInputEnded();
            gorrPrint(line);
        }
        uint64_t v = 0;
        bool ok;
        try {
            ok = takeNumber(in_stream, v);
        } catch (const GorrInputEnded&) {
            // Blanks and then the end of the input: the string typed so far.
            if (count > 0)
                return static_cast<int>(count);
            throw;
        }
        // The limit is tested after a further number has been read, so exactly GORR_PAYLOAD_SIZE
        // values are still accepted.
        if (ok && count == GORR_PAYLOAD_SIZE) {
            gorrPrint("Too many bytes: at most " + std::to_string(GORR_PAYLOAD_SIZE) + ".");
            ok = false;
        }
        if (!ok) {
            refuse(in_stream, line);
            // The string starts over; bytes already stored are overwritten by the new ones.
            count = 0;
            in_stream >> std::hex;
            continue;
        }
        buffer[count++] = static_cast<unsigned char>(v & 0xFF);
    }
}

// ---- Section readers ----------------------------------------------------------------------

char extra_command_string[GORR_SECTION_BUFFER_SIZE] = {' '};
char temp_extra_string[GORR_SECTION_BUFFER_SIZE];

void resetSectionBuffer()
{
    std::memset(extra_command_string, 0, sizeof extra_command_string);
    extra_command_string[0] = ' ';
    std::memset(temp_extra_string, 0, sizeof temp_extra_string);
}

bool isValid(char LorN)
{
    return isHexDigit(LorN);
}

bool isBoolValid(char LorN)
{
    // strchr also finds the closing zero of its list, so a zero byte has to be excluded
    // separately.
    return LorN != '\0' && std::strchr("01FNTYfnty", LorN) != nullptr;
}

void firstSection(char* extra)
{
    // The blanks erase the previous section, whose tail would otherwise follow a shorter one, and
    // they stop the digit loops of the converters.
    std::memset(temp_extra_string, ' ', sizeof temp_extra_string);
    size_t n = 0;
    while (n < GORR_SECTION_BUFFER_SIZE && isSectionChar(extra[n])) {
        temp_extra_string[n] = extra[n];
        ++n;
    }
    // The section and the one character after it leave the buffer; zero
    // bytes fill its end.
    const size_t drop = std::min(n + 1, GORR_SECTION_BUFFER_SIZE);
    // The ranges overlap, hence memmove. For "1F 20" n is 2 and drop is 3, which brings "20" to
    // the front.
    std::memmove(extra, extra + drop, GORR_SECTION_BUFFER_SIZE - drop);
    std::memset(extra + GORR_SECTION_BUFFER_SIZE - drop, 0, drop);
}

uint64_t getHexInput2(const char* value_string)
{
    uint64_t v = 0;
    // Sixteen digits of four bits fill the result exactly, so no digit is shifted out.
    for (size_t i = 0; i < 16 && isHexDigit(value_string[i]); ++i)
        v = (v << 4) | static_cast<uint64_t>(hexDigitValue(value_string[i]));
    return v;
}

uint64_t getDecInput2(const char* value_string)
{
    size_t n = 0;
    while (n < GORR_SECTION_BUFFER_SIZE && isHexDigit(value_string[n]))
        ++n;
    // Unsigned arithmetic: a long section wraps rather than overflows.
    uint64_t v = 0;
    // Letters count as digits above nine: "1F" gives 1 * 10 + 15 = 25.
    for (size_t i = 0; i < n; ++i)
        v = v * 10 + static_cast<uint64_t>(hexDigitValue(value_string[i]));
    return v;
}

bool getBoolInput2(const char* value_string)
{
    return std::strchr("1YytT", value_string[0]) != nullptr && value_string[0] != '\0';
}

int getHexByteArrayInput2(char* value_string, GorrPayload& buffer)
{
    size_t count = 0;
    for (;;) {
        // value_string has to be temp_extra_string, because that is what changes on each pass. The
        // section that ends the loop has been taken from the buffer too.
        firstSection(extra_command_string);
        if (!isValid(value_string[0]) || count == GORR_PAYLOAD_SIZE)
            return static_cast<int>(count);
        buffer[count++] = static_cast<unsigned char>(getHexInput2(value_string) & 0xFF);
    }
}

std::string getMtmsInput2()
{
    firstSection(extra_command_string);
    // The length is given because the section has no closing zero; its padding is squeezed out at
    // the end.
    std::string joined(temp_extra_string, GORR_SECTION_BUFFER_SIZE);
    if (extra_command_string[0] == '-')
        firstSection(extra_command_string);  // the "-" alone: an empty section
    firstSection(extra_command_string);
    joined += "-";
    joined.append(temp_extra_string, GORR_SECTION_BUFFER_SIZE);
    std::string squeezed;
    // T, Y and N may be part of a section but are dropped here, so "10N5" becomes "105".
    for (char c : joined)
        if (isHexDigit(c) || c == '-')
            squeezed.push_back(c);
    return squeezed;
}
