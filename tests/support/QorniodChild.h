#ifndef QORN_TEST_QORNIOD_CHILD_H
#define QORN_TEST_QORNIOD_CHILD_H

// The I/O daemon's whole process, or any body using its library, in a forked
// child under the scaled clock. Header-only: only the daemon's tests (which
// link its library) include it.

#include "ForkedDaemon.h"
#include "Qorniod.h"
#include "QorniodSeams.h"

#include <functional>

namespace qorntest {

// The I/O daemon's process in a forked child under the scaled clock: setup
// runs first in the child (seams), then body, or qorniodProcess without one.
class DaemonChild : public ForkedDaemon {
public:
    bool start(double factor, const std::function<void()>& setup = {},
               const std::function<int()>& body = {})
    {
        return ForkedDaemon::start(factor, setup, body ? body : std::function<int()>(qorniodProcess));
    }
    // As start, the child held until release() (ForkedDaemon::startHeld).
    bool startHeld(double factor, const std::function<void()>& setup = {},
                   const std::function<int()>& body = {})
    {
        return ForkedDaemon::startHeld(factor, setup,
                                       body ? body : std::function<int()>(qorniodProcess));
    }
};

} // namespace qorntest

#endif
