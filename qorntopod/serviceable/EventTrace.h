#ifndef EVENT_TRACE_H
#define EVENT_TRACE_H

// Where the serviceable-event helpers write their trace lines: the daemon's
// trace file under its application name. A null trace writes nothing.

#include "NmTrace.h"

#ifndef QORNTOPOD_REVISION
#define QORNTOPOD_REVISION "1.0"
#endif

struct EventTrace {
    NmTrace* trace = nullptr;
    const char* appl_name = "QORNTOPOD";
};

#define EVENT_TRACE(t, ...)                                                                        \
    do {                                                                                           \
        if ((t).trace != nullptr)                                                                  \
            (t).trace->trace((t).appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__,               \
                             QORNTOPOD_REVISION, __VA_ARGS__);                                     \
    } while (0)

#endif
