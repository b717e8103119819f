#ifndef QORN_TEST_FORKED_H
#define QORN_TEST_FORKED_H

#include <functional>
#include <string>

namespace qorntest {

// What a forked test body runs in, for its messages: place as in "test body in
// <place> failed", missing as in "<missing> unavailable (needs root)".
struct ForkedPlace {
    std::string place;
    std::string missing;
};

// Runs body in a forked child once enter() has succeeded in that child. The
// child's test failures are printed and become its exit status; the parent
// fails the test when the child fails, crashes or outlives timeout_s (it is
// then killed). When enter() fails the test is skipped, or fails when CI is
// set. Call it before the test starts any thread.
// Returns true when the body ran and passed.
bool runForked(const std::function<bool()>& enter, const std::function<void()>& body,
               int timeout_s, const ForkedPlace& where);

} // namespace qorntest

#endif
