/*
 * Appends items to one byte string, each with its separating blank on the side the style names.
 * The put methods look up the key's form for the current group, which openGroup() and closeGroup()
 * change, so the order of calls decides what is accepted. A refusal comes before the first byte is
 * written and leaves the output as it was.
 */
#include "TaggedPayloadWriter.h"

#include "WireCodec.h"

namespace payload {

void PayloadWriter::beginItem(const char* word)
{
    if (style == Style::BLANK_BEFORE)
        out.push_back(' ');
    out += word;
}

void PayloadWriter::endItem()
{
    if (style == Style::BLANK_AFTER)
        out.push_back(' ');
}

PayloadWriter::Result PayloadWriter::openGroup(Group group)
{
    if (current != Group::TOP || group == Group::TOP)
        return Result::REFUSED;
    beginItem(openTag(group));
    endItem();
    current = group;
    return Result::WRITTEN;
}

PayloadWriter::Result PayloadWriter::closeGroup()
{
    if (current == Group::TOP)
        return Result::REFUSED;
    beginItem(closeTag(current));
    endItem();
    current = Group::TOP;
    return Result::WRITTEN;
}

PayloadWriter::Result PayloadWriter::putNumber(Key key, uint64_t value)
{
    const unsigned width = numberWidth(keyForm(key, current));
    // Zero covers both a text key and a key that does not stand in this group.
    if (width == 0)
        return Result::REFUSED;
    beginItem(keyName(key));
    out.push_back(' ');
    // Truncation to the width is the format's rule: no range check.
    if (width == 2)
        wire::append16le(out, static_cast<uint16_t>(value));
    else if (width == 4)
        wire::append32le(out, static_cast<uint32_t>(value));
    else
        wire::append64le(out, value);
    endItem();
    return Result::WRITTEN;
}

PayloadWriter::Result PayloadWriter::putText(Key key, const std::string& value)
{
    const Form form = keyForm(key, current);
    if (form != Form::TEXT && form != Form::QUOTED && form != Form::QUOTED_OR_TEXT)
        return Result::REFUSED;
    // A key written without a value would make a reader take the following word as its text.
    if (value.empty())
        return Result::OMITTED;
    bool changed = false;
    const std::string text = mendText(form, value, changed);
    beginItem(keyName(key));
    out.push_back(' ');
    out += text;
    endItem();
    if (!changed)
        return Result::WRITTEN;
    mended.push_back(Mend{key, value, text});
    return Result::MENDED;
}

} // namespace payload
