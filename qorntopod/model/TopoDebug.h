#ifndef TOPO_DEBUG_H
#define TOPO_DEBUG_H

// The model's two outputs besides the database: trace lines into the
// daemon's trace file, and debug lines to standard output, which the daemon
// points at /dev/null.

#include "NmTrace.h"

#include <cstdio>
#include <string>

#define TOPO_MODEL_REVISION "1.0"

// In members of TopoModel. Texts from the model go in as arguments, never as
// the format.
#define TOPO_TRACE(...)                                                                            \
    do {                                                                                           \
        if (topo_trace != nullptr)                                                                 \
            topo_trace->trace(topo_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,     \
                              TOPO_MODEL_REVISION, __VA_ARGS__);                                   \
    } while (0)

// The bytes go out as they are, so a zero byte does not cut the line.
inline void topoDebug(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (line.empty() || line.back() != '\n')
        std::fputc('\n', stdout);
}

#endif
