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

// A trace line whose formatted text is followed by the bytes of tail (a
// std::string or a piece of one: pointer and length), written as they are:
// the same line as TOPO_TRACE(FMT "%s", ..., tail) without formatting
// megabytes.
#define TOPO_TRACE_TAIL(tail, tail_len, ...)                                                       \
    do {                                                                                           \
        if (topo_trace != nullptr)                                                                 \
            topo_trace->traceTail(topo_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, \
                                  TOPO_MODEL_REVISION, tail, tail_len, __VA_ARGS__);               \
    } while (0)

// The bytes go out as they are, so a zero byte does not cut the line.
inline void topoDebug(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (line.empty() || line.back() != '\n')
        std::fputc('\n', stdout);
}

#endif
