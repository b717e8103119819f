// The record dumps of debug level 2.

#include "RecordDump.h"

#include "DebugLog.h"
#include "RecordRoute.h"

using quilld::DebugLine;

namespace {

// Pads the label to 17 columns so that the equals signs line up. resize also cuts:
// hasSecondaryDataBlk, with 19 characters, is shown as hasSecondaryDataB.
std::string field(const char* label, const std::string& value)
{
    std::string s(label);
    s.resize(17, ' ');
    return s + "= " + value;
}

// For numbers only. Text must be passed as a std::string, as traceText's results are here, because
// a char pointer would choose this template and fail to compile in std::to_string.
template <typename T>
std::string field(const char* label, T value)
{
    return field(label, std::to_string(value));
}

} // namespace

std::vector<std::string> traceFieldLines(const trace_rec_t& r)
{
    const trace_record& t = r.tracerec;
    return {field("detail_level", t.detail_level),
            field("trace_type", r.trace_type),
            field("entity_id", traceText(t.entity_id)),
            field("location_id", t.location_id),
            field("port_number", static_cast<unsigned>(t.port_number)),
            field("appl_name", traceText(t.appl_name)),
            field("file_name", traceText(t.file_name)),
            field("file_version", traceText(t.file_version)),
            field("line_number", t.line_number),
            field("hostname", traceText(t.hostname)),
            field("TOD", t.TOD),
            field("appl_ts", std::to_string(t.appl_ts_sec) + "." + std::to_string(t.appl_ts_usec)),
            field("BPA_ts", t.BPA_ts),
            field("data_len", t.data_len),
            field("trace_msg", traceText(t.trace_msg))};
}

namespace {

// Counterpart of traceFieldLines for the error log side of the record. It does not check which
// side was filled; printMesg chooses by the command.
std::vector<std::string> errlogFieldLines(const trace_rec_t& r)
{
    const errlog_record& e = r.errlogrec;
    return {field("trace_type", r.trace_type),
            field("logType", static_cast<unsigned>(e.logType)),
            field("errorId", e.errorId),
            field("logOption", e.logOption),
            field("refcodeExt", e.refcodeExt),
            field("eventName", traceText(e.eventName)),
            field("primaryData", traceText(e.primaryData)),
            field("primaryDataLen", e.primaryDataLen),
            field("hasSecondaryDataBlk", static_cast<unsigned>(e.hasSecondaryDataBlk)),
            field("location_code", traceText(e.location_code)),
            field("SRC", e.SRC),
            field("whichLog", e.whichLog)};
}

} // namespace

// Costs little more than the copy of the record below level 2, since the level is tested before
// any line is built.
void printMesg(trace_rec_t record)
{
    if (srvTraceDebug < 2)
        return;
    DebugLine() << field("remote_cmd", record.remote_cmd);
    // The command is routed as if it came from a client: what would go to the trace queue is shown
    // with the trace fields, everything else with the error log fields.
    const bool trace = routeRecord(record.remote_cmd, RecordSource::Client) == RecordRoute::TraceQueue;
    for (const std::string& line : trace ? traceFieldLines(record) : errlogFieldLines(record))
        quilld::debugLine(line);
}
