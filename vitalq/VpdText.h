#ifndef VITALQ_VPD_TEXT_H
#define VITALQ_VPD_TEXT_H

// Everything the VPD tool prints about records, to standard output: the
// one-line answers of the single queries, and the keyword stanzas of the
// network VPD export (the XML converter's input).

#include "VpdRecords.h"

#include <string>

// --- one-line answers (set the settings' prc to 1 when the record is empty)

// "3 2 5183-QT2*0000001": frame, cage and MTMS. Frame and cage both 0:
// nothing written.
int outputmtms(mtms framemtms, loc_id_t locid);

// The MTMS, the part number, the serial number and the card code, each
// whole (blanks kept), one blank apart. Part and serial number both empty:
// nothing written.
int outputpnsn(mtms framemtms, const std::string& pn, const std::string& sn, const std::string& cc);

// --- stanzas of the network VPD export (FRUs arrive cut by cutFru)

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

#endif
