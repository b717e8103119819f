// The one-line answers of the single queries.

#include "VitalqSettings.h"
#include "VpdLines.h"

#include <iostream>

int outputmtms(mtms framemtms, loc_id_t locid)
{
    const unsigned frame = locid.getFrame(), cage = locid.getCage();
    // Frame 0 with cage 3 is still written. The return value is 0 either way, so only prc tells
    // the caller that nothing was found.
    if (frame == 0 && cage == 0) {
        vitalqSettings().prc = 1;
        return 0;
    }
    std::cout << frame << ' ' << cage << ' ' << framemtms << '\n';
    return 0;
}

int outputpnsn(mtms framemtms, const std::string& pn, const std::string& sn, const std::string& cc)
{
    // A card code alone does not make a line.
    if (pn.empty() && sn.empty()) {
        vitalqSettings().prc = 1;
        return 0;
    }
    std::cout << framemtms << ' ' << pn << ' ' << sn << ' ' << cc << '\n';
    return 0;
}
