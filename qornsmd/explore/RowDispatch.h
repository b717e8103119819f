#ifndef QORNSMD_ROW_DISPATCH_H
#define QORNSMD_ROW_DISPATCH_H

#include "records/Bindings.h"

#include <string>
#include <unordered_map>
#include <vector>

// Cuts the bindings of one table walk into rows of Record. A binding goes to
// the row of its index (the sub-identifiers after Record::COLUMN_OID_LEN),
// rows in the order their index first appears, so an unset value (an empty
// text, -1) in one row never shifts a column's later values into the rows
// before them, and the cost is one or two record calls per binding.
//   - A binding of a column the record does not read creates no row: offered
//     to a cleaned record with doit false, only such a column answers 3.
//   - A second value for one index and column keeps the first (the record
//     answers 1 or 2 and stores nothing).
//   - Exception bindings carry no value and are passed over.
//   - A non-empty vector always leaves at least one row, if only a cleaned one.
// Returns 0, or the first answer outside the row protocol, where it stops.
template <class Record>
int dispatchRows(std::vector<Record>& rows, const std::vector<variable_list>& vars)
{
    if (vars.empty())
        return 0;
    const size_t first = rows.size();
    std::unordered_map<std::string, size_t> row_of;
    Record probe;
    std::string index;
    for (const variable_list& v : vars) {
        if (bindings::isException(v) || !bindings::rowIndex(v, Record::COLUMN_OID_LEN, index))
            continue;
        auto it = row_of.find(index);
        if (it == row_of.end()) {
            if (probe.parseExploreReply(v, false) != 3)
                continue;
            rows.emplace_back();
            it = row_of.emplace(index, rows.size() - 1).first;
        }
        const int rc = rows[it->second].parseExploreReply(v, true);
        if (rc < 0 || rc > 3)
            return rc;
    }
    if (rows.size() == first)
        rows.emplace_back();
    return 0;
}

#endif
