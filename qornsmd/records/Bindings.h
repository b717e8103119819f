#ifndef QORNSMD_BINDINGS_H
#define QORNSMD_BINDINGS_H

// Helpers over net-snmp variable bindings for the MIB records and the row
// dispatch. An oid is 8 bytes on a 64-bit host: object identifiers are
// compared sub-identifier by sub-identifier, never as raw memory, and the
// binding's length is checked before any sub-identifier is read.

#include "snmp/NetSnmp.h"

#include <cstddef>
#include <string>
#include <vector>

namespace bindings {

// noSuchObject, noSuchInstance and endOfMibView: a walk may end on one, with
// the object identifier of the last real row. They carry no value.
inline bool isException(const variable_list& v)
{
    return v.type == SNMP_NOSUCHOBJECT || v.type == SNMP_NOSUCHINSTANCE ||
           v.type == SNMP_ENDOFMIBVIEW;
}

// True when the binding's identifier begins with the n sub-identifiers of prefix.
inline bool hasPrefix(const variable_list& v, const oid* prefix, size_t n)
{
    if (v.name == nullptr || v.name_length < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (v.name[i] != prefix[i])
            return false;
    return true;
}

// The row index of a table binding, the sub-identifiers after its first
// column_len ones (entry and column), as a hashable key. False when the
// identifier has no index.
inline bool rowIndex(const variable_list& v, size_t column_len, std::string& key)
{
    if (v.name == nullptr || v.name_length <= column_len)
        return false;
    key.assign(reinterpret_cast<const char*>(v.name + column_len),
               (v.name_length - column_len) * sizeof(oid));
    return true;
}

// A copy of the bindings without the exception ones.
inline std::vector<variable_list> withoutExceptions(const std::vector<variable_list>& vars)
{
    std::vector<variable_list> out;
    out.reserve(vars.size());
    for (const variable_list& v : vars)
        if (!isException(v))
            out.push_back(v);
    return out;
}

} // namespace bindings

#endif
