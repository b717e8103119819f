#ifndef QORN_TEST_TIME_ZONE_H
#define QORN_TEST_TIME_ZONE_H

#include <cstdlib>
#include <ctime>
#include <string>

namespace qorntest {

// TZ set to tz (a zone name or a POSIX rule) for the scope; the previous
// value, or its absence, comes back at the end.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz = "UTC")
    {
        const char* v = std::getenv("TZ");
        had = v != nullptr;
        if (had)
            old = v;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool had = false;
    std::string old;
};

} // namespace qorntest

#endif
