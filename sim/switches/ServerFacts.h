#ifndef SIMSWITCHES_SERVER_FACTS_H
#define SIMSWITCHES_SERVER_FACTS_H

// What the fabric's servers must become in the topology database once the
// service-processor daemon has explored them: the lines of servers.txt, in
// the facts.txt form (README.md lists the keywords). Generated servers
// (--generate-sps and friends) are expanded as the hardware server builds
// them, so their facts come from the same scheme.

#include "Fabric.h"

#include <string>
#include <vector>

namespace simswitches {

std::vector<std::string> buildServerFacts(const poldsim::Fabric& fab);

// A partition name as the database shows it: the first word, a leading
// quote made '_' (the tagged payload's reader would open a quote there).
std::string lparNameInDatabase(const std::string& name);

} // namespace simswitches

#endif
