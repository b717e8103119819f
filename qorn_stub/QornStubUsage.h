#ifndef QORN_STUB_USAGE_H
#define QORN_STUB_USAGE_H

#include <iosfwd>

namespace qornstub {

// Writes the usage text and returns 0, the value the caller prints after it.
int printUsage(std::ostream& out);

} // namespace qornstub

#endif
