#ifndef SIMSWITCHES_SWITCH_TABLES_H
#define SIMSWITCHES_SWITCH_TABLES_H

// What one simulated switch serves, built from the switch side of a fabric:
// the objects of its MIB files (mib.txt, read by pass_persist.py) and the
// facts a test may check them against (facts.txt). See README.md.

#include "Fabric.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simswitches {

using Oid = std::vector<uint32_t>;

// One object: its identifier, a pass_persist type word and the value as
// written in mib.txt (texts and octets between double quotes).
struct MibObject {
    Oid oid;
    std::string type;
    std::string value;
};

struct SwitchFiles {
    std::vector<MibObject> objects;  // sorted by identifier, no two alike
    std::vector<std::string> facts;  // lines of facts.txt, in order
};

// Everything box b of the fabric's switch side serves.
SwitchFiles buildSwitchFiles(const poldsim::Fabric& fab, size_t b);

// A switch box's location code: "U", its product (6193-270 as 6193.270), ".", its serial.
std::string boxLocation(const poldsim::SwitchBox& b);
// "1.3.6.1" with a leading '.'.
std::string oidText(const Oid& oid);
// The printed form of a GUID: eight upper-case pairs joined by ':'.
std::string guidText(uint64_t guid);
// One mib.txt line: OID TYPE VALUE.
std::string mibLine(const MibObject& o);
// A text between double quotes, with \" and \\ inside.
std::string quoted(const std::string& text);

} // namespace simswitches

#endif
