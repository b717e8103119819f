#ifndef QORN_TEST_EXPLORED_FIXTURE_H
#define QORN_TEST_EXPLORED_FIXTURE_H

// Models built the way the topology daemon builds them: explore payloads fed
// through the real explore path (updateDbWithExplore), in the order a
// manifest file lists them. Each manifest line is "DEVID FILE", FILE a hex
// payload (tests/fixtures notation) beside the manifest; "#" starts a
// comment line.

#include "TopoModel.h"

#include <string>

namespace qorntest {

// Explores every payload of the manifest into m (each DEVID gets a device-list
// entry first); the model's debug lines are kept off standard output. false
// with error set when the manifest or a payload cannot be read.
bool exploreFixture(TopoModel& m, const std::string& manifest, std::string& error);

// The boxes of the "callout" model (tests/fixtures/frulist/callout.explore).
struct CalloutBoxes {
    static const char* const S; // switch of model "120"
    static const char* const M; // switch of model "270"
    static const char* const C; // server linked to both
};

// code with a leading box letter S, M or C (alone, or before the first "-")
// replaced by that box's location code; any other code as it stands.
std::string calloutCode(const std::string& code);

} // namespace qorntest

#endif
