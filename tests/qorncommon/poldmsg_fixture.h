#ifndef POLDMSG_FIXTURE_H
#define POLDMSG_FIXTURE_H

// Reading hardware-server frames written as annotated hex: byte tokens of
// hexadecimal digits (an even number of digits per token, so both "AB AB" and
// "abab" read), '#' to the end of the line is a comment. Shared by the unit
// tests and tests/tools/pold_decode.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace poldfixture {

// false, with the reason in err, on a token that is not hexadecimal or has
// an odd number of digits.
inline bool parseAnnotatedHex(const std::string& text, std::string& out, std::string& err)
{
    out.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream tokens(line);
        std::string tok;
        while (tokens >> tok) {
            if (tok.size() % 2 != 0) {
                err = "line " + std::to_string(number) + ": odd number of digits in \"" + tok +
                      "\"";
                return false;
            }
            for (size_t i = 0; i < tok.size(); i += 2) {
                const unsigned char hi = static_cast<unsigned char>(tok[i]);
                const unsigned char lo = static_cast<unsigned char>(tok[i + 1]);
                if (!std::isxdigit(hi) || !std::isxdigit(lo)) {
                    err = "line " + std::to_string(number) + ": not hexadecimal: \"" + tok + "\"";
                    return false;
                }
                out.push_back(static_cast<char>(std::stoi(tok.substr(i, 2), nullptr, 16)));
            }
        }
    }
    return true;
}

inline bool readText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

} // namespace poldfixture

#endif
