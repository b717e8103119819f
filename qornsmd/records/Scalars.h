#ifndef QORNSMD_SCALARS_H
#define QORNSMD_SCALARS_H

// The scalar groups' tables: which number after a group's entry fills which
// field, and how. A group reads its whole binding list; every binding that
// matches stores its value, so the last one wins.

#include "records/Columns.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scalars {

enum class Kind : uint8_t {
    TEXT,            // the printed value through the string conversion
    MAC,             // the Hex-STRING form of the raw octets, through the string conversion
    HEX_NUMBER,      // 64 bits: the printed text after "Counter64: ", read as hexadecimal
    DECIMAL_NUMBER,  // 64 bits: the printed text read as decimal from its first character
    UP_TIME,         // the time-ticks number; unset unless the text is "Timeticks: (" and more
    NAME,            // the raw octets, kept between double quotes
};

template <class R>
struct Scalar {
    oid number;
    Kind kind;
    std::string R::*text;
    int32_t R::*integer;
    uint64_t R::*number64;
};

template <class R>
struct Of {
    static constexpr Scalar<R> text(oid number, std::string R::*field, Kind kind = Kind::TEXT)
    {
        return {number, kind, field, nullptr, nullptr};
    }
    static constexpr Scalar<R> integer(oid number, int32_t R::*field, Kind kind)
    {
        return {number, kind, nullptr, field, nullptr};
    }
    static constexpr Scalar<R> number64(oid number, uint64_t R::*field, Kind kind)
    {
        return {number, kind, nullptr, nullptr, field};
    }
};

// Stores one binding's value by kind into whichever field is given.
void store(Kind kind, const variable_list& v, std::string* text, int32_t* integer, uint64_t* number64);

// Reads a group's bindings in order; bindings of no listed number, and
// exception bindings, are passed over. Returns 0.
template <class R, size_t N>
int readGroup(R& self, const columns::Layout& layout, const Scalar<R> (&table)[N],
              const std::vector<variable_list>& vars)
{
    for (const variable_list& v : vars) {
        if (bindings::isException(v))
            continue;
        const oid number = columns::numberOf(layout, v);
        for (const Scalar<R>& s : table)
            if (number != 0 && s.number == number) {
                store(s.kind, v, s.text != nullptr ? &(self.*s.text) : nullptr,
                      s.integer != nullptr ? &(self.*s.integer) : nullptr,
                      s.number64 != nullptr ? &(self.*s.number64) : nullptr);
                break;
            }
    }
    return 0;
}

} // namespace scalars

#endif
