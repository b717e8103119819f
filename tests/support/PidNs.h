#ifndef QORN_TEST_PIDNS_H
#define QORN_TEST_PIDNS_H

#include <functional>

namespace qorntest {

// Runs body as process 1 of a fresh PID namespace with a fresh /proc (in a
// mount namespace of its own), so the programs it starts see it as init and
// everything left in the namespace dies with it. Skips when namespaces cannot
// be made (not root), fails when CI is set; see runForked.
bool runInPidNs(const std::function<void()>& body, int timeout_s = 60);

// As runInPidNs, but body runs as process 2 under a process 1 that reaps every
// orphan: programs the body starts are adopted by process 1 when they leave
// their parent, as on a real system, and none outlives the test.
bool runUnderPidNsInit(const std::function<void()>& body, int timeout_s = 60);

// In the current process: new PID and mount namespaces. Returns only in the
// namespace's process 1 (true), with /proc mounted afresh; the process that
// called it stays outside, waits for process 1 and exits with its status.
// Returns false (errno set) when a step is refused.
bool enterNewPidNs();

} // namespace qorntest

#endif
