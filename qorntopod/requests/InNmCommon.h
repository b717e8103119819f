#ifndef QORNTOPOD_IN_NM_COMMON_H
#define QORNTOPOD_IN_NM_COMMON_H

// What the in worker's handler files share: their trace macros (one source
// unit, one revision) and the keys a reply is matched by.
//
// A reply is matched to what it answers by more than its sequence: numbers
// of different sources can coincide, so the parked request is the pending
// entry with the reply's sequence and sub-command, and the request written
// to the device the sent entry that also has the reply's destination.

#include "NmMsg.h"
#include "NmMsgEnums.h"

#define IN_REVISION "1.68.1.3"

// Inside a Qorntopod member: nm_trace and appl_name are the daemon's.
#define IN_TRACE(...)                                                                              \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, IN_REVISION,         \
                   __VA_ARGS__)
// The line, then a dump of msg's payload.
#define IN_DUMP(msg, ...)                                                                          \
    nm_trace.dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, IN_REVISION, "",  \
                       (msg).getPayloadPtr(), (msg).getPayloadBytes(), __VA_ARGS__)

namespace innm {

// The entry a reply answers, in the sent queue: what this daemon wrote to
// the device.
inline auto sentBy(const NmMsg& reply)
{
    const int seq = reply.getSequence();
    const eNmMsgSubCommand scmd = reply.getSubCommand();
    const int dest = reply.getDestination();
    return [=](const NmMsg& e) {
        return e.getSequence() == seq && e.getSubCommand() == scmd && e.getDestination() == dest;
    };
}

// The parked operator request a reply answers.
inline auto parkedBy(const NmMsg& reply)
{
    const int seq = reply.getSequence();
    const eNmMsgSubCommand scmd = reply.getSubCommand();
    return [=](const NmMsg& e) { return e.getSequence() == seq && e.getSubCommand() == scmd; };
}

// The name of a sub-command for trace lines.
inline const char* subCommandName(eNmMsgSubCommand scmd)
{
    const int v = static_cast<int>(scmd);
    if (v >= 0 && v < 39 && NM_MSG_SUB_COMMAND_STRINGS[v] != nullptr)
        return NM_MSG_SUB_COMMAND_STRINGS[v];
    return "UNKNOWN";
}

} // namespace innm

#endif
