/*
 * Turns a tagged payload into a stream of items and prints items as text. next() takes a word,
 * classifies it and then changes the current group, steps over what the mode leaves out, or hands
 * a key to readValue(), which takes the value in the form the key table gives for that place. All
 * the reading and skipping functions move the same tokenizer, so each has to stop exactly behind
 * the value it took: one value taken in a wrong form and the following words are misread. After
 * stop() the reader only repeats its last item.
 */
#include "TaggedPayloadReader.h"

#include "WireCodec.h"

#include <cstdio>

namespace payload {

const char* faultName(Fault fault)
{
    // There is no default label, so compilers can warn when a fault is added to the enum but not
    // here.
    switch (fault) {
    case Fault::CUT_VALUE:
        return "cut-value";
    case Fault::OPEN_QUOTE:
        return "open-quote";
    case Fault::OPEN_GROUP:
        return "open-group";
    case Fault::UNKNOWN_KEY:
        return "unknown-key";
    }
    return "?";
}

std::string describeItem(const Item& item)
{
    char buf[48];
    switch (item.kind) {
    case Item::Kind::OPEN:
        return openTag(item.group);
    case Item::Kind::CLOSE:
        return closeTag(item.group);
    case Item::Kind::TEXT: {
        std::string line = std::string(keyName(item.key)) + " ";
        for (char ch : item.text) {
            // Without the cast a byte such as 0xE9 would be negative where char is signed, and
            // would print as \xFFFFFFE9.
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                line.push_back(ch);
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                line += buf;
            }
        }
        return line;
    }
    case Item::Kind::NUMBER: {
        std::snprintf(buf, sizeof buf, " %llu (", static_cast<unsigned long long>(item.number));
        std::string line = std::string(keyName(item.key)) + buf;
        for (unsigned i = 0; i < item.width; ++i) {
            // Lowest byte first, as in the payload: a two-byte 300 ends the line as "300 (2C 01)".
            std::snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : " ",
                          static_cast<unsigned>((item.number >> (8 * i)) & 0xFF));
            line += buf;
        }
        return line + ")";
    }
    case Item::Kind::FAULT:
        std::snprintf(buf, sizeof buf, "FAULT offset=%zu kind=%s", item.offset, faultName(item.fault));
        return buf;
    case Item::Kind::END:
        break;
    }
    return "END";
}

// Has to consume the same bytes as readValue() does for the same form, or a skipping reader and a
// full reader would disagree on where the next key stands.
bool skipValue(StringTokenizer& tok, Form form)
{
    const unsigned width = numberWidth(form);
    if (width != 0)
        return tok.getTokenByLen(width).size() == width;
    if (form == Form::NONE)
        return true;
    const std::string value = tok.getToken();
    if (value.empty())
        return false;
    const char q = value[0];
    const bool quoted = (form == Form::QUOTED && q == '"') ||
                        (form == Form::QUOTED_OR_TEXT && (q == '"' || q == '\''));
    bool closed = !quoted || value.size() == 1 || value.back() == q;
    while (!closed) {
        const std::string w = tok.getToken();
        if (w.empty())
            return false;
        // Only a quote at the end of a word closes the value: "a"b c" is one value that ends after
        // c.
        closed = w.back() == q;
    }
    return true;
}

bool skipGroup(StringTokenizer& tok, Group group)
{
    const std::string close = closeTag(group);
    for (;;) {
        const std::string word = tok.getToken();
        if (word.empty())
            return false;
        if (word == close)
            return true;
        Key key = Key::EXPSTATE;
        // A word that is no key, an opening tag among them, falls through to the next round, and
        // so does a key whose form here is NONE.
        if (findKey(word, key) && !skipValue(tok, keyForm(key, group)))
            return false;
    }
}

PayloadReader::PayloadReader(const std::string& payload, Mode mode) : tok(payload, ' '), mode(mode)
{
}

bool PayloadReader::stop(Item& item, Item::Kind kind, Fault fault, size_t offset)
{
    // tag() resets the whole item, so the fault can only be set after it.
    tag(item, kind, current, offset);
    item.fault = fault;
    last = item;
    ended = true;
    return false;
}

bool PayloadReader::tag(Item& item, Item::Kind kind, Group group, size_t offset)
{
    // Callers may pass the same Item again and again; the reset clears the text or number of the
    // item before.
    item = Item();
    item.kind = kind;
    item.group = group;
    item.offset = offset;
    return true;
}

bool PayloadReader::next(Item& item)
{
    if (ended) {
        item = last;
        return false;
    }
    for (;;) {
        const std::string word = tok.getToken();
        // Taken before any value is read, since reading one moves the tokenizer's offset on.
        const size_t at = tok.offset() - word.size();
        if (word.empty()) {
            // The fault points at the opening tag that was never closed, not at the end of the
            // payload.
            if (current != Group::TOP)
                return stop(item, Item::Kind::FAULT, Fault::OPEN_GROUP, group_offset);
            return stop(item, Item::Kind::END, Fault::CUT_VALUE, tok.offset());
        }
        Group g = Group::TOP;
        Key key = Key::EXPSTATE;
        const WordKind kind = classifyWord(word, key, g);
        if (current == Group::TOP) {
            if (kind == WordKind::OPEN) {
                const bool node_group = g == Group::NODE || g == Group::PORT;
                if (mode == Mode::SKIP_NODE_GROUPS && node_group) {
                    if (!skipGroup(tok, g))
                        return stop(item, Item::Kind::FAULT, Fault::OPEN_GROUP, at);
                    continue;
                }
                if (mode == Mode::NODE_GROUPS_ONLY && !node_group) {
                    // The group is not reported, but its keys still need its forms: PORTNUM and
                    // FRUTYPE have another form at the top. outer also survives a node or port
                    // group read inside it, so the keys after that group are still stepped over
                    // correctly.
                    outer = g;
                    continue;
                }
                current = g;
                group_offset = at;
                return tag(item, Item::Kind::OPEN, g, at);
            }
            if (mode == Mode::NODE_GROUPS_ONLY) {
                // Any other value is stepped over whole, in the form of the
                // group it stands in, so that no word of it is taken for a
                // tag; a node or port group is read even inside another.
                if (kind == WordKind::CLOSE && g == outer)
                    outer = Group::TOP;
                else if (kind == WordKind::KEY && !skipValue(tok, keyForm(key, outer)))
                    return stop(item, Item::Kind::FAULT, Fault::CUT_VALUE, at);
                continue;
            }
        } else {
            if (kind == WordKind::CLOSE && g == current) {
                current = Group::TOP;
                return tag(item, Item::Kind::CLOSE, g, at);
            }
            // Groups do not nest, so an opening tag here means that the current group lacks its
            // closing tag. A closing tag of some other group goes on to the UNKNOWN_KEY fault
            // below.
            if (kind == WordKind::OPEN)
                return stop(item, Item::Kind::FAULT, Fault::OPEN_GROUP, group_offset);
        }
        const Form form = kind == WordKind::KEY ? keyForm(key, current) : Form::NONE;
        if (form == Form::NONE)
            return stop(item, Item::Kind::FAULT, Fault::UNKNOWN_KEY, at);
        return readValue(item, key, form, at);
    }
}

bool PayloadReader::readValue(Item& item, Key key, Form form, size_t at)
{
    const unsigned width = numberWidth(form);
    if (width != 0) {
        const std::string bytes = tok.getTokenByLen(width);
        // A short result means that the payload ended inside the number. Its bytes are dropped,
        // not read as a smaller value.
        if (bytes.size() < width)
            return stop(item, Item::Kind::FAULT, Fault::CUT_VALUE, at);
        item = Item();
        item.kind = Item::Kind::NUMBER;
        item.number = width == 2 ? wire::get16le(bytes.data())
                      : width == 4 ? wire::get32le(bytes.data())
                                   : wire::get64le(bytes.data());
        item.width = width;
    } else {
        std::string value = tok.getToken();
        if (value.empty())
            return stop(item, Item::Kind::FAULT, Fault::CUT_VALUE, at);
        const char q = value[0];
        const bool quoted = (form == Form::QUOTED && q == '"') ||
                            (form == Form::QUOTED_OR_TEXT && (q == '"' || q == '\''));
        // A lone quote is a whole value.
        bool closed = !quoted || value.size() == 1 || value.back() == q;
        while (!closed) {
            const std::string w = tok.getToken();
            if (w.empty())
                return stop(item, Item::Kind::FAULT, Fault::OPEN_QUOTE, at);
            value += ' ';
            value += w;
            closed = w.back() == q;
        }
        item = Item();
        item.kind = Item::Kind::TEXT;
        item.text = std::move(value);
    }
    // Set after both branches, because each of them resets the item first.
    item.key = key;
    item.group = current;
    item.offset = at;
    return true;
}

} // namespace payload
