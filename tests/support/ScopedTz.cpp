/*
 * Swaps TZ and restores it, with had telling a TZ set to empty from one not set.
 */
#include "ScopedTz.h"

#include <cstdlib>
#include <ctime>

namespace qorntest {

ScopedTz::ScopedTz(const char* tz)
{
    const char* v = std::getenv("TZ");
    had = v != nullptr;
    if (had)
        old = v;
    setenv("TZ", tz, 1);
    tzset();
}

ScopedTz::~ScopedTz()
{
    if (had)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace qorntest
