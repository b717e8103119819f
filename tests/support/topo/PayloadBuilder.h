#ifndef QORN_TEST_PAYLOAD_BUILDER_H
#define QORN_TEST_PAYLOAD_BUILDER_H

// Tagged payloads for tests, byte for byte. Well-formed items go through the
// payload writer, which takes each key's width and form from the key table
// and knows the group it stands in; a key the writer refuses, or a text it
// would have to change, throws, so a test never builds other bytes than it
// says. Faults (cut numbers, missing tags, stray words) are raw bytes put in
// at the point where they are written.

#include "TaggedPayloadWriter.h"
#include "WireCodec.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qorntest {

class PayloadBuilder {
public:
    using Key = payload::Key;
    using Group = payload::Group;
    using Style = payload::PayloadWriter::Style;

    explicit PayloadBuilder(Style style = Style::BLANK_AFTER) : w(style) {}

    PayloadBuilder& num(Key k, uint64_t v)
    {
        expect(w.putNumber(k, v), k);
        return *this;
    }
    // BOXNAME gets its double quotes; an LHCALPAR or DESCRIPTION already in
    // quotes is written as it stands.
    PayloadBuilder& text(Key k, const std::string& v)
    {
        expect(w.putText(k, v), k);
        return *this;
    }
    PayloadBuilder& open(Group g)
    {
        if (w.openGroup(g) != payload::PayloadWriter::Result::WRITTEN)
            throw std::logic_error("group not opened");
        return *this;
    }
    PayloadBuilder& close()
    {
        if (w.closeGroup() != payload::PayloadWriter::Result::WRITTEN)
            throw std::logic_error("no group to close");
        return *this;
    }
    // Exact bytes, here.
    PayloadBuilder& raw(const std::string& bytes)
    {
        inserts.emplace_back(w.bytes().size(), bytes);
        return *this;
    }
    // A number the payload's end cuts: the key, one blank and only the first
    // n of its little-endian bytes.
    PayloadBuilder& cutNum(Key k, uint64_t v, unsigned n)
    {
        std::string bytes = std::string(payload::keyName(k)) + " ";
        for (unsigned i = 0; i < n; ++i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return raw(bytes);
    }

    std::string bytes() const
    {
        const std::string& body = w.bytes();
        std::string out;
        size_t at = 0;
        for (const auto& ins : inserts) {
            out.append(body, at, ins.first - at);
            out += ins.second;
            at = ins.first;
        }
        out.append(body, at, std::string::npos);
        return out;
    }
    operator std::string() const { return bytes(); }

private:
    void expect(payload::PayloadWriter::Result rc, Key k)
    {
        if (rc != payload::PayloadWriter::Result::WRITTEN)
            throw std::logic_error(std::string("payload writer did not write ") +
                                   payload::keyName(k) + " as given");
    }

    payload::PayloadWriter w;
    std::vector<std::pair<size_t, std::string>> inserts;
};

} // namespace qorntest

#endif
