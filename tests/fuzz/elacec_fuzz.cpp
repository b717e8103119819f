// The server event table is an installed text file: whatever it holds, the
// reader must end, never read or write past a field, and keep every row
// within its widths; the lookups must hold over whatever rows it gives.

#include "CecEventTable.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CecEventTables tables;
    readCecEventTable(text, tables, CecEventTrace{});

    // Every row is at least one character of the text, and no description
    // is longer than its width.
    if (tables.cec.size() + tables.hca.size() > size)
        std::abort();
    for (const cecState& r : tables.cec) {
        if (r.stateString.size() > CEC_TABLE_TEXT_MAX)
            std::abort();
    }
    for (const hcaInfo& r : tables.hca) {
        if (r.hcaStateString.empty() || r.hcaStateString.size() > CEC_TABLE_TEXT_MAX ||
            r.connectionStateString.size() > CEC_TABLE_TEXT_MAX)
            std::abort();
    }

    // A lookup by a row's own keys finds a row, and one with a negative
    // status finds none.
    unsigned int id = 0;
    if (!tables.cec.empty()) {
        const cecState& r = tables.cec.back();
        if (lookupCecEvent(tables.cec, r.summaryState, r.powerState, r.runState, id,
                           CecEventTrace{}) != 0)
            std::abort();
        if (lookupCecEvent(tables.cec, -1, r.powerState, r.runState, id, CecEventTrace{}) != -1 ||
            id != 0)
            std::abort();
    }
    if (!tables.hca.empty()) {
        const hcaInfo& r = tables.hca.back();
        if (lookupHcaEvent(tables.hca, r.hcaState, r.connectionState, id, CecEventTrace{}) != 0)
            std::abort();
    }
    return 0;
}
