#ifndef LAMPQ_USAGE_H
#define LAMPQ_USAGE_H

#include <ostream>

// The LED tool's usage text.
void writeUsage(std::ostream& out);

#endif
