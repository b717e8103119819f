#ifndef STRING_TOKENIZER_H
#define STRING_TOKENIZER_H

#include <cstddef>
#include <sstream>
#include <string>

// Reads one text front to back in tokens split at a one-character delimiter.
// With the blank delimiter tokens are white-space separated words; with any
// other delimiter (the zero byte included) white space is dropped before and
// inside tokens. By-length reads take bytes as they stand. Each user makes
// its own instance on the stack.
class StringTokenizer {
public:
    StringTokenizer(const std::string& line, char token);
    ~StringTokenizer() = default;

    std::string getToken();
    // Drops one leading delimiter, then takes len characters as they stand
    // (at least one read is made, so 0 still takes one character).
    std::string getTokenByLen(unsigned int len);
    // The same without dropping a leading delimiter.
    std::string getTokenByLen2(unsigned int len);
    // Moves the read position just past the next occurrence of s.
    void nextSubStr(const std::string& s);
    bool isEof() const { return iss.eof(); }
    // Bytes of the text consumed so far, skipped white space included.
    size_t offset();

    std::string line;
    char token;
    int pos;

private:
    std::string readByLen(unsigned int len);
    std::istringstream iss;
};

#endif
