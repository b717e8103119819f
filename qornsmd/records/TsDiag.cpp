#include "records/TsDiag.h"

TsDiag::TsDiag() { clean(); }

void TsDiag::clean()
{
    stats.SEC = UINT32_MAX;
    stats.LERC = UINT32_MAX;
    stats.LDC = UINT32_MAX;
    stats.PRE = UINT32_MAX;
    stats.PRPE = UINT32_MAX;
    stats.PRSRE = UINT32_MAX;
    stats.PTD = UINT32_MAX;
    stats.PTCE = UINT32_MAX;
    stats.PRCE = UINT32_MAX;
    stats.LLIE = UINT32_MAX;
    stats.EBOE = UINT32_MAX;
    stats.VL15D = UINT32_MAX;
    stats.PTDA = UINT64_MAX;
    stats.PRDA = UINT64_MAX;
    stats.PTP = UINT32_MAX;
    stats.PRP = UINT32_MAX;
    first_found = false;
}

int TsDiag::parseExploreReply(const variable_list&, bool) { return 0; }
