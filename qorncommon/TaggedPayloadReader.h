#ifndef TAGGED_PAYLOAD_READER_H
#define TAGGED_PAYLOAD_READER_H

#include "StringTokenizer.h"
#include "TaggedPayload.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace payload {

// Payload faults: input no writer of the system produces. Each one ends the
// reading; the items read before it stay valid.
enum class Fault : uint8_t {
    CUT_VALUE,   // the payload ends inside a number or before a text value
    OPEN_QUOTE,  // a quoted text without its closing quote
    OPEN_GROUP,  // a group without its closing tag
    UNKNOWN_KEY  // a word that is no key or tag of its place: what follows
                 // cannot be skipped, since a number has no end mark
};

// "cut-value", "open-quote", "open-group", "unknown-key".
const char* faultName(Fault fault);

struct Item {
    enum class Kind : uint8_t { END, OPEN, CLOSE, TEXT, NUMBER, FAULT };
    Kind kind = Kind::END;
    Group group = Group::TOP; // OPEN, CLOSE: the group; TEXT, NUMBER: where the key stands
    Key key = Key::EXPSTATE;  // TEXT, NUMBER
    std::string text;         // TEXT: the value, quotes kept
    uint64_t number = 0;      // NUMBER: the value, unsigned
    unsigned width = 0;       // NUMBER: its bytes in the payload
    size_t offset = 0;        // first byte of the item (at END: the payload's size)
    Fault fault = Fault::CUT_VALUE;
};

// One line for an item, as tools and traces show it: a tag as it stands;
// "KEY text", bytes outside printable ASCII (and '\') as \xNN; "KEY
// decimal (hex bytes as they stand)"; "FAULT offset=N kind=K"; "END".
std::string describeItem(const Item& item);

// Steps tok over the value of a key of that form, as a reader takes it: a
// number's bytes after one blank, a text's word, a quoted text's words to
// the closing quote. Form::NONE steps over nothing. False when the payload
// ends inside the value.
bool skipValue(StringTokenizer& tok, Form form);

// Moves tok past the closing tag of group, the tag taken only as a word of
// its own where a key stands: the value of every key the group holds is
// stepped over in its form (a number by its width, a quoted text to its
// closing quote), so no bytes inside a value end the skip. Other words are
// passed over one by one. False when the payload ends first.
bool skipGroup(StringTokenizer& tok, Group group);

// Takes a payload apart item by item with the shared tokenizer, blank as
// separator. A number is the key's width of bytes after exactly one blank,
// whatever they hold; a quoted value runs to the first word that ends in its
// quote, its words joined by single blanks. Never reads past the payload.
class PayloadReader {
public:
    enum class Mode {
        ALL,              // every group
        SKIP_NODE_GROUPS, // explore and event readers: [NODE] and [PORT] are skipped to
                          // their closing tag (see skipGroup)
        NODE_GROUPS_ONLY  // node reader: only [NODE] and [PORT]; every other item outside
                          // them is stepped over by its key's form (see skipValue)
    };

    explicit PayloadReader(const std::string& payload, Mode mode = Mode::ALL);

    // The next item: true for a tag or a key with its value; false at the end
    // of the payload (Kind::END) or at a fault (Kind::FAULT), and again on
    // every later call.
    bool next(Item& item);

    // Where the reader stands now.
    Group group() const { return current; }

private:
    bool tag(Item& item, Item::Kind kind, Group group, size_t offset);
    bool stop(Item& item, Item::Kind kind, Fault fault, size_t offset);
    bool readValue(Item& item, Key key, Form form, size_t at);

    StringTokenizer tok;
    Mode mode;
    Group current = Group::TOP;
    Group outer = Group::TOP; // NODE_GROUPS_ONLY: the other group it stands in
    size_t group_offset = 0;
    bool ended = false;
    Item last;
};

} // namespace payload

#endif
