// The trace-logging daemon in its resource-controller mode: the daemon's own
// run with RUN_KARSH set, under the tests' scaled clock (seam time 200 times
// faster, so its start-up waits take milliseconds).
//
//   quilld_karsh
//
// Started by the fake controller (tests/tools/karshmstr) it becomes the
// controller's daemon; from any other parent it stops in karsh_setup with
// status 99.
#include "FakeClock.h"
#include "Quilld.h"

int main()
{
    qorntest::ScopedScaledClock clock(200);
    RUN_KARSH = true;
    quilldRun();
}
