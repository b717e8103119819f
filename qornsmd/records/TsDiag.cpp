/*
 * Holds the sixteen counters of one port, with all ones standing for a counter that is not filled.
 * The constructor puts them in that state through clean, and getExploreState later compares them
 * with the same marker.
 */
#include "records/TsDiag.h"

#include <iostream>

namespace {

// Zero is an ordinary count, so the unset marker is the largest value instead.
const uint32_t UNSET32 = UINT32_MAX;

bool set32(uint32_t v) { return v != UNSET32; }
// The 64-bit marker UINT64_MAX cut to 32 bits is 4294967295, which equals UNSET32, so one
// comparison value serves both widths.
bool set64(uint64_t v) { return static_cast<uint32_t>(v) != UNSET32; }

} // namespace

TsDiag::TsDiag() { clean(); }

void TsDiag::clean()
{
    stats.SEC = UNSET32;
    stats.LERC = UNSET32;
    stats.LDC = UNSET32;
    stats.PRE = UNSET32;
    stats.PRPE = UNSET32;
    stats.PRSRE = UNSET32;
    stats.PTD = UNSET32;
    stats.PTCE = UNSET32;
    stats.PRCE = UNSET32;
    stats.LLIE = UNSET32;
    stats.EBOE = UNSET32;
    stats.VL15D = UNSET32;
    stats.PTDA = UINT64_MAX;
    stats.PRDA = UINT64_MAX;
    stats.PTP = UNSET32;
    stats.PRP = UNSET32;
    first_found = false;
}

int TsDiag::parseExploreReply(const variable_list& v, bool doit) { return TableInfo::parseExploreReply(v, doit); }

eExploreState TsDiag::getExploreState()
{
    const read_statistics_results& s = stats;
    // A single counter at its marker makes the record PARTIAL; a record with none filled is
    // PARTIAL too, not NO_EXP.
    const bool complete = set32(s.SEC) && set32(s.LERC) && set32(s.LDC) && set32(s.PRE) && set32(s.PRPE) &&
                          set32(s.PRSRE) && set32(s.PTD) && set32(s.PTCE) && set32(s.PRCE) && set32(s.LLIE) &&
                          set32(s.EBOE) && set32(s.VL15D) && set64(s.PTDA) && set64(s.PRDA) && set32(s.PTP) &&
                          set32(s.PRP);
    return complete ? COMPLETE : PARTIAL;
}

void TsDiag::dumpValues()
{
    // Unset counters are printed as they stand: 4294967295, or 18446744073709551615 for PTDA and
    // PRDA.
    const read_statistics_results& s = stats;
    std::cout << "SEC " << s.SEC << " LERC " << s.LERC << " LDC " << s.LDC << " PRE " << s.PRE << " PRPE " << s.PRPE
              << " PRSRE " << s.PRSRE << " PTD " << s.PTD << " PTCE " << s.PTCE << " PRCE " << s.PRCE << " LLIE "
              << s.LLIE << " EBOE " << s.EBOE << " VL15D " << s.VL15D << " PTDA " << s.PTDA << " PRDA " << s.PRDA
              << " PTP " << s.PTP << " PRP " << s.PRP << '\n';
}
