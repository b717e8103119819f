#ifndef QORNIOD_STATISTICS_REQUESTS_H
#define QORNIOD_STATISTICS_REQUESTS_H

// Which of the daemon's own queued requests serve the statistics clients.
// Two sets, for the two reasons such a request is dropped: a counter
// request goes to a device that may never answer, so the timed statistics
// worker gives it up when it is old; every statistics request, the
// device-id questions to the topology daemon included, is outdated when the
// hub link registers again under a new id.

#include "NmMsg.h"

// A port's counters asked of or reset on a device.
inline bool isCounterRequest(const NmMsg& m)
{
    return m.getCommand() == APPL_QUERY &&
           (m.getSubCommand() == READ_STATISTICS || m.getSubCommand() == RESET_STATISTICS);
}

// A counter request, or the topology daemon asked for the device behind a
// statistics location.
inline bool isStatisticsRequest(const NmMsg& m)
{
    return isCounterRequest(m) ||
           (m.getCommand() == APPL_QUERY && m.getSubCommand() == GET_DEVICE_ID);
}

#endif
