#ifndef LOC_CUTS_H
#define LOC_CUTS_H

// The cuts the FRU call-out code makes in a physical location code. A
// segment marker ("-P", "-C", "-T", "-A", "-E") counts only after the
// code's first character: a code that starts with one is a suffix, not a
// segment of a box.

#include "LocNumber.h"

#include <string>

namespace loccut {

// Where marker first stands in code, or npos when it does not stand there
// after the first character.
inline size_t findInside(const std::string& code, const char* marker)
{
    size_t at = 0;
    return markerInside(code, marker, at) ? at : std::string::npos;
}

inline bool inside(const std::string& code, const char* marker)
{
    return findInside(code, marker) != std::string::npos;
}

// The text before the first occurrence of marker (an occurrence at the
// start included), or the whole code when marker does not occur.
inline std::string cutBefore(const std::string& code, const char* marker)
{
    const size_t at = code.find(marker);
    return at == std::string::npos ? code : code.substr(0, at);
}

// The code ends with its planar segment: "-P" inside it and one or two
// characters after that first "-P".
inline bool endsAtPlanar(const std::string& code)
{
    const size_t p = findInside(code, "-P");
    if (p == std::string::npos)
        return false;
    const size_t rest = code.size() - (p + 2);
    return rest == 1 || rest == 2;
}

} // namespace loccut

#endif
