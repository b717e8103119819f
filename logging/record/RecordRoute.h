#ifndef QUILLD_RECORD_ROUTE_H
#define QUILLD_RECORD_ROUTE_H

// Where the trace-logging daemon sends one record, by its remote_cmd and by
// where it came from. Which body alternative the record uses follows from
// the route: the trace queue reads tracerec, every other route errlogrec.

#include <cstdint>

enum class RecordSource {
    Client,         // a local program, on the trace port
    HardwareServer, // pushed over the hardware-server link
};

enum class RecordRoute {
    TraceQueue,    // filtered and written to the trace file
    SendQueue,     // sent on to the master console
    ReceiverQueue, // an error log for the event log, or a file chunk
    FileName,      // SET_FILENAME: the daemon's trace file name changes
};

RecordRoute routeRecord(uint32_t remote_cmd, RecordSource from);

#endif
