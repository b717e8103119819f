/*
 * Walks a payload word by word and hands each value to the sink in the order found, so a repeated
 * key reports once per occurrence. A word missing from the table costs only itself: the loop
 * resumes right after it, and the value of an unlisted key is therefore looked up as a key in its
 * turn. Groups are stepped over without any call to the sink.
 */
#include "EventTokens.h"

#include "PayloadTokens.h"
#include "StringTokenizer.h"
#include "TaggedPayloadReader.h"

namespace events {

namespace {

const KeyRule* findRule(const std::string& token, const KeyRule* rules, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (token == rules[i].key)
            return &rules[i];
    return nullptr;
}

} // namespace

void readTokens(const std::string& payload, const KeyRule* rules, size_t count, TokenSink& sink)
{
    StringTokenizer tok(payload, ' ');
    for (std::string t = tok.getToken(); !t.empty(); t = tok.getToken()) {
        const KeyRule* r = findRule(t, rules, count);
        if (r == nullptr) {
            sink.unknown(t);
            continue;
        }
        switch (r->form) {
        case ValueForm::NUM2:
        case ValueForm::NUM4: {
            const unsigned want = r->form == ValueForm::NUM2 ? 2 : 4;
            const std::string bytes = tok.getTokenByLen(want);
            if (bytes.size() < want) {
                sink.shortNumber(*r, static_cast<unsigned>(bytes.size()), want);
                return;
            }
            uint32_t v = 0;
            // Low byte first: 0x34 0x12 gives 0x1234. The step through unsigned char keeps a byte
            // such as 0x80 from being sign-extended over the higher bits.
            for (unsigned i = 0; i < want; ++i)
                v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
            sink.number(*r, v);
            break;
        }
        case ValueForm::WORD:
            sink.text(*r, tok.getToken());
            break;
        case ValueForm::QUOTED:
            sink.text(*r, explore::joinQuoted(tok, explore::joinQuoted(tok, tok.getToken(), '"'), '\''));
            break;
        case ValueForm::GROUP: {
            // Skipped to its closing tag as a word of its own: bytes inside
            // a value of the group never end it.
            payload::Group g = payload::Group::TOP;
            if (payload::findOpenTag(r->key, g)) {
                // A group left open ends the whole pass, and the sink is not told.
                if (!payload::skipGroup(tok, g))
                    return;
            } else {
                tok.nextSubStr(r->close != nullptr ? r->close : "");
            }
            break;
        }
        }
    }
}

} // namespace events
