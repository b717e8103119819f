#ifndef EVENT_TOKENS_H
#define EVENT_TOKENS_H

// The token loop of the device-event readers: one pass over a tagged
// payload, each key looked up in the caller's table and its value read in
// the key's form. The loop itself writes no trace; every outcome reaches
// the caller's sink, so each reader keeps its own trace texts.

#include <cstddef>
#include <cstdint>
#include <string>

namespace events {

enum class ValueForm : uint8_t {
    NUM2,   // 2 raw little-endian bytes after one blank
    NUM4,   // 4 raw little-endian bytes after one blank
    WORD,   // the next token
    QUOTED, // the next token, joined with those after it while a quote is open
    GROUP   // an opening tag: everything up to its closing tag is skipped
};

struct KeyRule {
    const char* key;
    ValueForm form;
    int id;                        // the caller's name for the key
    const char* close = nullptr;   // GROUP: the closing tag
};

class TokenSink {
public:
    virtual ~TokenSink() = default;
    // NUM2 values come as 0..65535, NUM4 values as the 32 bits read.
    virtual void number(const KeyRule& rule, uint32_t value) = 0;
    virtual void text(const KeyRule& rule, const std::string& value) = 0;
    virtual void unknown(const std::string& token) = 0;
    // The payload ended inside a number: got of want bytes were there. The
    // loop ends after this call.
    virtual void shortNumber(const KeyRule& rule, unsigned got, unsigned want) = 0;
};

// Reads payload front to back until no token is left. Nothing is read past
// its end; a quoted value never closed takes the rest of the payload, a
// group never closed likewise.
void readTokens(const std::string& payload, const KeyRule* rules, size_t count, TokenSink& sink);

// The 32 bits of a 4-byte number as the signed value they stand for.
inline int32_t asSigned32(uint32_t v)
{
    return v <= 0x7FFFFFFFu ? static_cast<int32_t>(v)
                            : static_cast<int32_t>(static_cast<int64_t>(v) - 0x100000000LL);
}

} // namespace events

#endif
