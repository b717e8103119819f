#ifndef QORN_TEST_NETNS_H
#define QORN_TEST_NETNS_H

#include <cstdint>
#include <functional>

namespace qorntest {

// Runs body in a forked child inside a fresh network namespace with "lo" up,
// so tests may bind the system's fixed ports in parallel. The child exits with
// the test's failure state; the parent fails the test when the child fails,
// crashes or outlives timeout_s (it is then killed). When namespaces cannot be
// made (not root, unshare refused) the test is skipped, or fails when CI is
// set. Call it before the test starts any thread.
// Returns true when the body ran and passed.
bool runInNetns(const std::function<void()>& body, int timeout_s = 60);

// Runs body in a forked child of the same network namespace, with the same
// reporting: for tests that redirect or close the process's standard
// streams, or change its limits.
bool runInChild(const std::function<void()>& body, int timeout_s = 60);

// In the current process: unshare the network namespace and bring lo up.
// Returns false (errno set) when that is refused.
bool enterNewNetns();

// A TCP socket listening on port (close-on-exec, SO_REUSEADDR), bound to
// the loopback address or, with any_address, to all; non-blocking on
// request. -1 (errno set) when it cannot be had.
int listenTcp(uint16_t port, bool any_address = false, bool nonblocking = false);

// Whether the TCP socket fd sends small frames at once (TCP_NODELAY on).
bool noDelayOn(int fd);

} // namespace qorntest

#endif
