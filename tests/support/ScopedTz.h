#ifndef QORN_TEST_SCOPED_TZ_H
#define QORN_TEST_SCOPED_TZ_H

#include <string>

namespace qorntest {

// Sets the TZ environment variable (and tzset) for the scope; the previous
// value, or its absence, comes back at the end. A fixed zone such as
// "QRN-2" (two hours east of UTC) needs no zone file.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz);
    ~ScopedTz();
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    bool had = false;
    std::string old;
};

} // namespace qorntest

#endif
