// vitalq: the read-only query tool of the switch network's VPD database.
// One run answers one query; the exit status is the settings' prc (0 the
// query ran, 1 it found nothing, 2 no query or no call, 3 the database
// cannot be opened, 4 a child process cannot be started or the XML export
// failed).

#include "VitalqDispatch.h"
#include "VitalqOptions.h"
#include "VitalqSettings.h"

#include <iostream>

int main(int argc, char** argv)
{
    // All output goes through std::cout: it needs no lockstep with stdio.
    std::ios::sync_with_stdio(false);
    VitalqSettings& s = vitalqSettings();
    // Fewer than three words (so a lone -v) is refused without output.
    if (argc < 3) {
        s.prc = 2;
        return s.prc;
    }
    parseOptions(argc, argv);
    processFlags();
    std::cout.flush();
    return s.prc;
}
