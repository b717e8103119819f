#ifndef POLDSIM_WORDS_H
#define POLDSIM_WORDS_H

// The "keyword key=value ..." lines shared by the fabric file and the
// control socket: tokenizing, and checked access to the keys of one line.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace poldsim {

struct Token {
    std::string key;    // the word before '=', or the bare word
    std::string value;  // the value (unquoted); empty for a bare word
    bool has_value = false;
};

// Splits a line into tokens. Blanks separate tokens; '#' outside quotes
// starts a comment; a value in double quotes may hold blanks, '#', \" and \\.
// false with a reason on an unterminated quote or text after a closing quote.
bool tokenize(const std::string& line, std::vector<Token>& out, std::string& err);

// Decimal or 0x-hex, no sign, at most max; false when malformed or too big.
bool parseNumber(const std::string& text, uint64_t max, uint64_t& out);

// Checked access to the tokens of one line after its keyword.
class Args {
public:
    Args(const std::vector<Token>& tokens, size_t first);

    // Every key must be one of keys, each at most once; bare words only when
    // bare_ok. false with a reason otherwise.
    bool allow(std::initializer_list<const char*> keys, bool bare_ok, std::string& err) const;
    bool has(const std::string& key) const;
    const std::vector<std::string>& bare() const { return bare_words; }

    // Each returns false with a reason when the key is required and missing,
    // or present and malformed; a missing optional key leaves def.
    bool text(const std::string& key, std::string& out, bool required, size_t max_len,
              std::string& err, const std::string& def = std::string()) const;
    bool number(const std::string& key, uint64_t max, uint64_t& out, bool required, uint64_t def,
                std::string& err) const;
    bool addr(const std::string& key, uint32_t& out, bool required, uint32_t def, std::string& err) const;

private:
    const Token* find(const std::string& key) const;

    std::vector<Token> toks;
    std::vector<std::string> bare_words;
};

} // namespace poldsim

#endif
