#ifndef TAGGED_PAYLOAD_WRITER_H
#define TAGGED_PAYLOAD_WRITER_H

#include "TaggedPayload.h"

#include <cstdint>
#include <string>
#include <vector>

namespace payload {

// Builds a tagged payload item by item. The caller names the key; the writer
// knows the group it stands in (from the tags it wrote) and takes the key's
// form and width from the key table, so a call site cannot get a width wrong.
// The payload holds zero bytes: take it as a counted byte string.
class PayloadWriter {
public:
    // Where the separating blank goes: after every item (the switch daemon's
    // replies and events) or before every item (the service-processor
    // daemon). A tag is an item like a key.
    enum class Style { BLANK_AFTER, BLANK_BEFORE };

    enum class Result {
        WRITTEN,
        OMITTED, // an empty text: the key is left out
        MENDED,  // written, with the text changed to stay one item (see mends())
        REFUSED  // the key or tag does not stand here in this form: nothing written
    };

    // A text value the writer had to change, for the caller to trace.
    struct Mend {
        Key key;
        std::string given;
        std::string written;
    };

    explicit PayloadWriter(Style style = Style::BLANK_AFTER) : style(style) {}

    // Groups do not nest: opening one inside another is refused, and so is
    // closing at the top.
    Result openGroup(Group group);
    Result closeGroup();

    // The number's low-order bytes, as many as the key's width here, least
    // significant first. Negative values go out as their two's complement.
    Result putNumber(Key key, uint64_t value);
    Result putNumber(Key key, int64_t value) { return putNumber(key, static_cast<uint64_t>(value)); }
    Result putNumber(Key key, int32_t value) { return putNumber(key, static_cast<int64_t>(value)); }
    Result putNumber(Key key, uint32_t value) { return putNumber(key, static_cast<uint64_t>(value)); }

    // A text, quoted or not as the key's form says; see mendText().
    Result putText(Key key, const std::string& value);

    Group group() const { return current; }
    const std::string& bytes() const { return out; }
    const std::vector<Mend>& mends() const { return mended; }

private:
    void beginItem(const char* word);
    void endItem();

    Style style;
    Group current = Group::TOP;
    std::string out;
    std::vector<Mend> mended;
};

} // namespace payload

#endif
