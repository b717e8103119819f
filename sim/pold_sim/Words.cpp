/*
 * Turns one text line into bare words and key=value pairs, then hands the pairs out by key with
 * checks. tokenize makes one left-to-right pass over the line; Args copies the tokens from a given
 * index on and parts pairs from bare words. The getters text, number and addr take the first pair
 * with a matching key, so allow has to run before them to turn away unknown or repeated keys.
 * Failures return false with a reason in err, except in parseNumber, whose caller words the
 * reason.
 */
#include "Words.h"

#include "Frame.h"

namespace poldsim {

// On failure, out still holds the tokens completed before the bad one, so callers must go by the
// result.
bool tokenize(const std::string& line, std::vector<Token>& out, std::string& err)
{
    out.clear();
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < n) {
        while (i < n && blank(line[i]))
            ++i;
        // Checked after the blanks are skipped; otherwise trailing blanks would yield an empty
        // token.
        if (i >= n || line[i] == '#')
            break;
        Token t;
        std::string word;
        bool quoted = false;
        while (i < n && !blank(line[i]) && line[i] != '#') {
            char c = line[i];
            // Only the first '=' splits, so a=b=c gives key a and value b=c.
            if (c == '=' && !t.has_value) {
                t.key = word;
                word.clear();
                t.has_value = true;
                ++i;
                if (i < n && line[i] == '"') {
                    quoted = true;
                    ++i;
                    bool closed = false;
                    while (i < n) {
                        char q = line[i];
                        if (q == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                            word.push_back(line[i + 1]);
                            i += 2;
                            continue;
                        }
                        if (q == '"') {
                            closed = true;
                            ++i;
                            break;
                        }
                        word.push_back(q);
                        ++i;
                    }
                    if (!closed) {
                        err = "unterminated quote";
                        return false;
                    }
                    if (i < n && !blank(line[i]) && line[i] != '#') {
                        err = "text after closing quote";
                        return false;
                    }
                    break;
                }
                // Back to the loop test, because '=' may have ended the line; key= gives an empty
                // value with has_value set.
                continue;
            }
            if (c == '"') {
                err = "quote outside a value";
                return false;
            }
            word.push_back(c);
            ++i;
        }
        (void)quoted;
        if (t.has_value) {
            // Blanks around '=' are not accepted: "a =5" yields the bare word a, then fails here
            // on "=5".
            if (t.key.empty()) {
                err = "value without a key";
                return false;
            }
            t.value = word;
        } else {
            t.key = word;
        }
        out.push_back(t);
    }
    return true;
}

// out is written only on success. Leading zeros stay decimal, so 010 is 10.
bool parseNumber(const std::string& text, uint64_t max, uint64_t& out)
{
    if (text.empty())
        return false;
    uint64_t v = 0;
    // A lone "0x" is too short for this branch and fails in the decimal one at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (size_t i = 2; i < text.size(); ++i) {
            char c = text[i];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            // With any of the top four bits set, the shift below would lose them.
            if (v > (UINT64_MAX >> 4))
                return false;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
    } else {
        for (char c : text) {
            if (c < '0' || c > '9')
                return false;
            uint64_t d = static_cast<uint64_t>(c - '0');
            // Tests v * 10 + d without overflowing: for v = 1844674407370955161, d = 5 still fits
            // and gives UINT64_MAX, while d = 6 lowers the quotient to 1844674407370955160 and is
            // refused.
            if (v > (UINT64_MAX - d) / 10)
                return false;
            v = v * 10 + d;
        }
    }
    if (v > max)
        return false;
    out = v;
    return true;
}

// A first at or past the end leaves both lists empty.
Args::Args(const std::vector<Token>& tokens, size_t first)
{
    for (size_t i = first; i < tokens.size(); ++i) {
        if (tokens[i].has_value)
            toks.push_back(tokens[i]);
        else
            bare_words.push_back(tokens[i].key);
    }
}

bool Args::allow(std::initializer_list<const char*> keys, bool bare_ok, std::string& err) const
{
    if (!bare_ok && !bare_words.empty()) {
        err = "unexpected word \"" + bare_words.front() + "\"";
        return false;
    }
    for (size_t i = 0; i < toks.size(); ++i) {
        bool known = false;
        for (const char* k : keys)
            if (toks[i].key == k)
                known = true;
        if (!known) {
            err = "unknown key \"" + toks[i].key + "\"";
            return false;
        }
        // Comparing with earlier pairs only is enough to catch every repeat.
        for (size_t j = 0; j < i; ++j) {
            if (toks[j].key == toks[i].key) {
                err = "key \"" + toks[i].key + "\" given twice";
                return false;
            }
        }
    }
    return true;
}

// The pointer leads into toks, so it must not outlive this Args.
const Token* Args::find(const std::string& key) const
{
    for (const Token& t : toks)
        if (t.key == key)
            return &t;
    return nullptr;
}

bool Args::has(const std::string& key) const
{
    return find(key) != nullptr;
}

// max_len counts bytes after unquoting and is not applied to def. On failure out keeps its old
// value.
bool Args::text(const std::string& key, std::string& out, bool required, size_t max_len,
                std::string& err, const std::string& def) const
{
    const Token* t = find(key);
    if (t == nullptr) {
        if (required) {
            err = "missing key \"" + key + "\"";
            return false;
        }
        out = def;
        return true;
    }
    if (t->value.size() > max_len) {
        err = "text too long for " + key + " (" + std::to_string(t->value.size()) + " > " +
              std::to_string(max_len) + ")";
        return false;
    }
    out = t->value;
    return true;
}

bool Args::number(const std::string& key, uint64_t max, uint64_t& out, bool required, uint64_t def,
                  std::string& err) const
{
    const Token* t = find(key);
    if (t == nullptr) {
        if (required) {
            err = "missing key \"" + key + "\"";
            return false;
        }
        // def is not checked against max.
        out = def;
        return true;
    }
    // An empty value, as in key=, fails here even for an optional key; def stands in only when the
    // key is absent.
    if (!parseNumber(t->value, max, out)) {
        err = "bad number " + key + "=\"" + t->value + "\" (at most " + std::to_string(max) + ")";
        return false;
    }
    return true;
}

bool Args::addr(const std::string& key, uint32_t& out, bool required, uint32_t def, std::string& err) const
{
    const Token* t = find(key);
    if (t == nullptr) {
        if (required) {
            err = "missing key \"" + key + "\"";
            return false;
        }
        out = def;
        return true;
    }
    if (!parseDotted(t->value, out)) {
        err = "bad address " + key + "=\"" + t->value + "\"";
        return false;
    }
    return true;
}

} // namespace poldsim
