#ifndef QORNSMD_TS_DIAG_H
#define QORNSMD_TS_DIAG_H

#include "Statistics.h"
#include "records/TableInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The counters of one port, a row of the switch's port-counter table
// (1.3.6.1.4.1.6203.1.17.1.2.1). No explore reads that table, and nothing
// offers this record a binding: port counters are read on request only, so
// parseExploreReply keeps the base's body.
class TsDiag : public TableInfo {
public:
    // Entry and column: the row index begins after these sub-identifiers.
    static const size_t COLUMN_OID_LEN = 13;

    TsDiag();
    // "SEC n LERC n ... PRP n" and a line break, to standard output.
    void dumpValues() override;
    int parseExploreReply(const variable_list& explore_reply_vars, bool doit) override;
    // COMPLETE when all sixteen counters are set (of the two 64-bit ones the
    // lower 32 bits are tested).
    eExploreState getExploreState() override;

    read_statistics_results getReadStatistics() const { return stats; }

    read_statistics_results stats;        // every counter all ones (unset) after clean

protected:
    void clean() override;
};

#endif
