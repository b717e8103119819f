#ifndef VITALQ_VPD_LINES_H
#define VITALQ_VPD_LINES_H

// The one-line answers of the VPD tool's single queries, to standard output.
// The network VPD export's stanzas are in VpdStanzas.h.

#include "VpdRecords.h"

#include <string>

// Each sets the settings' prc to 1 when the record is empty.

// "3 2 5183-QT2*0000001": frame, cage and MTMS. Frame and cage both 0:
// nothing written.
int outputmtms(mtms framemtms, loc_id_t locid);

// The MTMS, the part number, the serial number and the card code, each
// whole (blanks kept), one blank apart. Part and serial number both empty:
// nothing written.
int outputpnsn(mtms framemtms, const std::string& pn, const std::string& sn, const std::string& cc);

#endif
