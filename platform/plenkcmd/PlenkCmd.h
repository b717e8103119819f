#ifndef PLENKCMD_H
#define PLENKCMD_H

// Our stand-in for the bulk-power command library: the one call the VPD
// tool's console query makes. It reaches no hardware: it answers from a
// script file named by PLENKCMD_SCRIPT, one line per BPA port:
//
//   # comment
//   257 5186-22K*0000001     port (decimal, or 0x hex), one blank, the MTMS text
//   fail                     construction fails
//
// The text is the rest of the line after that blank, as it stands (it may be
// short or empty). With PLENKCMD_SCRIPT unset no port is known; a script that
// cannot be read or holds a line it cannot parse makes construction fail.

#include <map>
#include <stdexcept>
#include <string>

class PlenkCmd {
public:
    // Throws std::runtime_error when the command object cannot be made.
    PlenkCmd();
    ~PlenkCmd();
    PlenkCmd(const PlenkCmd&) = delete;
    PlenkCmd& operator=(const PlenkCmd&) = delete;

    // Fills mtms with the BPA's text: 0, or 1 (mtms emptied) for an unknown port.
    int getBpaMtms(unsigned long vport, std::string& mtms, bool);

private:
    std::map<unsigned long, std::string> known;
};

#endif
