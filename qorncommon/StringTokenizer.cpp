/*
 * Reads a text through one string stream, so each call goes on where the last stopped, and the end
 * of the text shows as a short or empty result. pos adds up the returned characters only, so
 * dropped delimiters and white space are missing from it, while offset() takes the stream's own
 * position.
 */
#include "StringTokenizer.h"

StringTokenizer::StringTokenizer(const std::string& l, char t) : line(l), token(t), pos(0), iss(line)
{
}

std::string StringTokenizer::getToken()
{
    std::string out;
    if (token == ' ') {
        // Word read: skips leading white space and stops before the next one;
        // a word that ends the text sets end-of-text at once.
        iss >> out;
        pos += static_cast<int>(out.size());
        return out;
    }
    // With ';' as delimiter the text "a b;;c" gives ab, an empty token and c.
    for (;;) {
        char c;
        if (!(iss >> c))  // skips white space before every character
            break;
        if (c == token)
            break;
        out += c;
    }
    pos += static_cast<int>(out.size());
    return out;
}

std::string StringTokenizer::readByLen(unsigned int len)
{
    std::string out;
    do {
        int c = iss.get();
        if (c == std::char_traits<char>::eof())
            break;
        out += static_cast<char>(c);
    } while (out.size() < len);
    pos += static_cast<int>(out.size());
    return out;
}

std::string StringTokenizer::getTokenByLen(unsigned int len)
{
    // peek() gives bytes as 0 to 255, so the cast lets a delimiter above 127 match.
    if (iss.peek() == static_cast<unsigned char>(token))
        iss.get();
    return readByLen(len);
}

std::string StringTokenizer::getTokenByLen2(unsigned int len) { return readByLen(len); }

void StringTokenizer::nextSubStr(const std::string& s)
{
    if (s.empty())
        return;
    std::string scratch;
    for (;;) {
        int c = iss.get();
        if (c == std::char_traits<char>::eof())
            return;
        scratch += static_cast<char>(c);
        // Comparing the end of all text read so far also finds aab in aaab.
        if (scratch.size() >= s.size() && scratch.compare(scratch.size() - s.size(), s.size(), s) == 0)
            return;
    }
}

size_t StringTokenizer::offset()
{
    // At the end tellg() would give -1.
    if (iss.eof())
        return line.size();
    const std::streamoff at = iss.tellg();
    return at < 0 ? line.size() : static_cast<size_t>(at);
}
