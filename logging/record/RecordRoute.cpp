/*
 * Picks a route by ordered tests: SET_FILENAME wins from either source, then the source decides,
 * then a client's remote_cmd.
 */
#include "RecordRoute.h"

#include "trace_rec.h"

RecordRoute routeRecord(uint32_t remote_cmd, RecordSource from)
{
    if (remote_cmd == SET_FILENAME)
        return RecordRoute::FileName;
    if (from == RecordSource::HardwareServer)
        return RecordRoute::ReceiverQueue;
    if (remote_cmd == SEND_FILE || remote_cmd == SEND_ERRLOG)
        return RecordRoute::SendQueue;
    return RecordRoute::TraceQueue;
}
