#ifndef QORNSMD_COLUMNS_H
#define QORNSMD_COLUMNS_H

// The column tables of the MIB records: which sub-identifier after a table's
// entry names which field, how its value is read, and what text the reader
// is given. Each record class holds its table as data and hands every
// binding to the one lookup below.

#include "records/Bindings.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace columns {

// The reader a column's text goes through (TableInfo's checking readers).
enum class Reader : uint8_t { TEXT, INT, CONST };

// What the reader is given.
enum class Source : uint8_t {
    PRINTED,       // the printed value, at most 255 characters
    OCTETS_HEX,    // GUIDs, prefixes, MACs: the Hex-STRING form of the raw octets
    PARTITION_KEY, // the partition key made from the identifier's index; the value is not used
    VECTOR,        // printed into the long buffer; the raw octets are kept too
};

// One column of a row record R. text or integer names the field; raw, for a
// VECTOR column, the field that keeps the raw octets.
template <class R>
struct Column {
    oid number;
    Reader reader;
    Source source;
    std::string R::*text;
    int32_t R::*integer;
    std::string R::*raw;
};

// Column makers for one record class: a table reads
//   using C = columns::Of<NodeInfo>;  C::text(1, &NodeInfo::node_subnet_prefix, Source::OCTETS_HEX)
// (the record type is named once, so base fields such as guid convert).
template <class R>
struct Of {
    static constexpr Column<R> text(oid number, std::string R::*field, Source source = Source::PRINTED)
    {
        return {number, Reader::TEXT, source, field, nullptr, nullptr};
    }
    static constexpr Column<R> integer(oid number, int32_t R::*field, Reader reader = Reader::INT)
    {
        return {number, reader, Source::PRINTED, nullptr, field, nullptr};
    }
    // A long text whose raw octets are kept as well.
    static constexpr Column<R> vector(oid number, std::string R::*field, std::string R::*raw)
    {
        return {number, Reader::TEXT, Source::VECTOR, field, nullptr, raw};
    }
};

// A column's field in one record, for the readers.
struct Field {
    Reader reader;
    Source source;
    std::string* text;
    int32_t* integer;
    std::string* raw;
};

template <class R>
Field field(R& record, const Column<R>& c)
{
    return {c.reader, c.source, c.text != nullptr ? &(record.*c.text) : nullptr,
            c.integer != nullptr ? &(record.*c.integer) : nullptr,
            c.raw != nullptr ? &(record.*c.raw) : nullptr};
}

// Where a table's bindings are recognised: the identifier must begin with the
// table prefix, then with the entry, which a column number follows. The
// sub-identifiers after the column, the row index, are not looked at.
struct Layout {
    const oid* prefix;
    size_t prefix_len;
    const oid* entry;
    size_t entry_len;
};

template <size_t P, size_t E>
constexpr Layout layout(const oid (&prefix)[P], const oid (&entry)[E])
{
    return {prefix, P, entry, E};
}

// The number after the entry (a column or a scalar's number), or 0 when the
// binding lies outside the table or is too short to have one. Every
// comparison checks the binding's length first.
inline oid numberOf(const Layout& t, const variable_list& v)
{
    if (!bindings::hasPrefix(v, t.prefix, t.prefix_len) || !bindings::hasPrefix(v, t.entry, t.entry_len) ||
        v.name_length <= t.entry_len)
        return 0;
    return v.name[t.entry_len];
}

// The column of a binding, or nullptr when the record reads none there.
template <class R, size_t N>
const Column<R>* find(const Layout& t, const Column<R> (&cols)[N], const variable_list& v)
{
    const oid number = numberOf(t, v);
    if (number == 0)
        return nullptr;
    for (const Column<R>& c : cols)
        if (c.number == number)
            return &c;
    return nullptr;
}

} // namespace columns

#endif
