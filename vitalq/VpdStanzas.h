#ifndef VITALQ_VPD_STANZAS_H
#define VITALQ_VPD_STANZAS_H

// The keyword stanzas of the network VPD export (the XML converter's
// input), to standard output. FRUs arrive cut by cutFru.

#include "VpdRecords.h"

// The FRU stanza of a switch part; 0 written, 1 skipped (no part or FRU
// number).
int outputfruSW(fru_stanza fru, mtms framemtms);

// The FRU stanza of a bulk-power part; skipped without a part or FRU
// number. framemtms is not used.
void outputfruBPA(fru_stanza fru, mtms framemtms);

// One switch chassis: its keywords, its FRUs and, for each riser whose FRU
// is written, the two cable lines of its jacks. Always 0.
int outputnetvpdSW(const chassisVPD& switchdata, const bpaVPD& bpadata);

// One frame's bulk power assembly and its FRUs. Always 0.
int outputnetvpdBPA(const bpaVPD& bpadata);

// One "*CB" cable line: riser fromriser (from 0), jack fromjack of the unit
// framemtms, to the far end locid and port. Always 0.
int outputCBinfo(mtms framemtms, loc_id_t locid, int port, int fromriser, int fromjack);

// While one lives, the stanzas go out together in large pieces (the rest
// when it ends) instead of one write each: for a run that writes a whole
// network's stanzas and nothing else in between. Not nested.
class StanzaBatch {
public:
    StanzaBatch();
    ~StanzaBatch();
    StanzaBatch(const StanzaBatch&) = delete;
    StanzaBatch& operator=(const StanzaBatch&) = delete;
};

#endif
