#ifndef QORN_TEST_PAYLOADLINES_H
#define QORN_TEST_PAYLOADLINES_H

// A tagged payload as the reader gives it: one describeItem line per item,
// the terminal one ("END" or the fault line) included.

#include "TaggedPayloadReader.h"

#include <string>
#include <vector>

namespace payloadlines {

inline std::vector<std::string> lines(const std::string& p,
                                      payload::PayloadReader::Mode mode = payload::PayloadReader::Mode::ALL)
{
    payload::PayloadReader r(p, mode);
    std::vector<std::string> out;
    payload::Item item;
    while (r.next(item))
        out.push_back(payload::describeItem(item));
    out.push_back(payload::describeItem(item));
    return out;
}

} // namespace payloadlines

#endif
