#ifndef QORN_TEST_HEXBYTES_H
#define QORN_TEST_HEXBYTES_H

// Byte strings written as hex text in tests and fixtures: pairs of hex digits,
// blanks and line ends ignored, "#" to the end of the line a comment. A byte
// followed by "*N" (N decimal) stands for N copies of it: "00*119".

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace hexbytes {

inline std::string fromHex(const std::string& text)
{
    std::string out;
    int hi = -1;
    bool comment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            comment = false;
            continue;
        }
        if (comment || std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (c == '#') {
            comment = true;
            continue;
        }
        if (c == '*') {
            size_t count = 0, digits = 0;
            while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
                count = count * 10 + static_cast<size_t>(text[++i] - '0');
                ++digits;
            }
            if (out.empty() || hi >= 0 || digits == 0 || count == 0)
                throw std::invalid_argument("\"*\" needs a byte before it and a count after it");
            out.append(count - 1, out.back());
            continue;
        }
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            throw std::invalid_argument(std::string("not a hex digit: ") + c);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    if (hi >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

// Lower-case hex pairs with nothing between them: "0c000000".
inline std::string toPlainHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Upper-case hex pairs separated by one blank: "0C 00 00 00".
inline std::string toSpacedHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (i > 0 && i % 4 == 0)
            out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

#ifdef QORN_FIXTURE_DIR
// A fixture file of tests/fixtures, read as hex text.
inline std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(QORN_FIXTURE_DIR) + "/" + name);
    if (!in)
        throw std::runtime_error("missing fixture " + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return fromHex(ss.str());
}

#endif

} // namespace hexbytes

#endif
