#ifndef POLDSIM_FABRIC_SWITCHES_H
#define POLDSIM_FABRIC_SWITCHES_H

// Readers of the fabric file's switch lines ("switch" and the switch-side
// keywords of SwitchSide.h), used by the fabric loader.

#include "Fabric.h"
#include "Words.h"

#include <string>

namespace poldsim {

// The "switch" line: the hardware server's switch and its box.
bool loadSwitchLine(const Args& a, Fabric& fab, std::string& err);

// chip, card, psu, fan, sensor, link, partition, mib. known is false (and
// the result true) for any other keyword.
bool loadSwitchSideLine(const std::string& keyword, const Args& a, Fabric& fab, bool& known, std::string& err);

// Dotted object identifier (a leading '.' allowed, 2 to 128 sub-identifiers
// of at most 2^32 - 1), rewritten with a leading '.'; false when malformed.
bool normalOid(const std::string& text, std::string& out);

} // namespace poldsim

#endif
