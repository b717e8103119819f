#ifndef ERROR_TEXT_H
#define ERROR_TEXT_H

// The system's text for an errno value. strerror is not thread-safe, and
// the daemons' poll loops run beside worker threads.

#include <cstring>
#include <string>

inline std::string errorText(int err)
{
    char buf[128];
    buf[0] = '\0';
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return std::string(strerror_r(err, buf, sizeof buf));
#else
    strerror_r(err, buf, sizeof buf);
    return std::string(buf);
#endif
}

#endif
