#ifndef QUILLD_LOOP_H
#define QUILLD_LOOP_H

// The trace-logging daemon's main loop (QuilldLoop.cpp): the start-up of
// the threads and sockets, then one poll over the listening socket, the
// clients, the hardware-server link and the posted events, and the
// dispatch of every record received.

#include "RecordRoute.h"
#include "trace_rec.h"

#include <cstdint>

// The port the daemon listens on for the console's trace clients.
constexpr uint16_t QUILLD_PORT = TRACE_REC_PORT;

// The listening socket on port 9318, -1 while none.
extern int listenfd;

// Start-up of the threads and sockets, then the loop, for ever.
[[noreturn]] void DaemonMain();
// The peer's IPv4 address equals the accepted socket's local address.
bool isConnectionAllowed(int sock);
// Hands one record to its queue, or changes the trace file name
// (SET_FILENAME), by its command and source. Main thread.
void dispatchRecord(const trace_rec_t& record, RecordSource from);

#endif
