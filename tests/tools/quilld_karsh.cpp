// The trace-logging daemon in its resource-controller mode: the daemon's own
// run with RUN_KARSH set, under the tests' scaled clock (seam time 200 times
// faster, so its start-up waits take milliseconds).
//
//   quilld_karsh
//
// Started by the fake controller (tests/tools/karshmstr) it becomes the
// controller's daemon; from any other parent it stops in karsh_setup with
// status 99. After each debug-level change it writes the line
// "test: debug level L sc.stops=S sc.cancels=C" to its debug log.
#include "DebugLog.h"
#include "FakeClock.h"
#include "QuilldMain.h"
#include "QuilldKarsh.h"
#include "QuilldSeams.h"

#include <string>

namespace {

void announce(int level)
{
    quilld::debugLine("test: debug level " + std::to_string(level) +
                      " sc.stops=" + std::to_string(sc.stops) +
                      " sc.cancels=" + std::to_string(sc.cancels));
}

} // namespace

int main()
{
    qorntest::ScopedScaledClock clock(200);
    quilldSeams().on_debug_level = announce;
    RUN_KARSH = true;
    quilldRun();
}
