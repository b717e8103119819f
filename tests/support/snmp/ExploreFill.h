#ifndef QORN_TEST_EXPLORE_FILL_H
#define QORN_TEST_EXPLORE_FILL_H

// A SessionResult filled from bindings held in-process, as the explore walk
// fills it from a switch: each walk step's subtree picked out of the
// bindings in their order and handed to its parse operation, in the walk's
// step order, the port table as its seven column walks. Every step runs,
// whatever the subnet-manager rows say.

#include "explore/SessionResult.h"
#include "snmp/NetSnmp.h"

#include <cstddef>
#include <vector>

namespace qorntest {

// The bindings whose identifier begins with root, in their order.
std::vector<variable_list> bindingsUnder(const std::vector<variable_list>& all, const std::vector<oid>& root);

// Runs every parse operation; returns the last one's result.
int fillSessionResult(SessionResult& result, const std::vector<variable_list>& all);

} // namespace qorntest

#endif
