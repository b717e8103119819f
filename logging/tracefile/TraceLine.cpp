/*
 * Turns one binary trace record into the text written to the trace file. Values are first copied
 * into TraceFixedFields, then printed into a fixed buffer, while the message and data dump are
 * built as a string of their own. Nothing here keeps state, so the calls may come from any thread.
 */
#include "TraceLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

TraceLocation splitLocationId(uint32_t id)
{
    // Example: 0x12345678 gives network 1, type 2, frame 0x345 (837), slot 0x67 (103) and chip 8.
    TraceLocation l;
    l.network = static_cast<int>(id >> 28);
    l.type = static_cast<int>((id >> 24) & 0xF);
    l.frame = static_cast<int>((id >> 12) & 0xFFF);
    l.slot = static_cast<int>((id >> 4) & 0xFF);
    l.chip = static_cast<int>(id & 0xF);
    return l;
}

const char* traceDataType(int32_t trace_type)
{
    return (trace_type & LOG_VOSK_PACKET) ? "vosk_packet" : "unknown_format";
}

TraceFixedFields traceFixedFields(const trace_record& t, timeval log_time)
{
    TraceFixedFields f;
    // The cast fixes the sign: a stored 0xFFFFFFFF is shown as -1.
    f.appl_sec = static_cast<int32_t>(t.appl_ts_sec);
    f.appl_usec = static_cast<int32_t>(t.appl_ts_usec);
    f.log_sec = static_cast<long>(log_time.tv_sec);
    f.log_usec = static_cast<long>(log_time.tv_usec);
    f.detail = detailLevelName(t.detail_level);
    f.entity = traceText(t.entity_id);
    f.loc = splitLocationId(t.location_id);
    f.host = traceText(t.hostname);
    f.port = t.port_number;
    f.appl = traceText(t.appl_name);
    f.file = traceText(t.file_name);
    f.version = traceText(t.file_version);
    f.line = static_cast<int32_t>(t.line_number);
    f.tod = t.TOD;
    f.bpa = t.BPA_ts;
    return f;
}

void formatTraceFixed(const TraceFixedFields& f, char (&buf)[TRACE_LINE_BUF])
{
    // TraceMgr's debug dump writes the whole buffer, so the bytes after the text must be defined
    // too.
    std::memset(buf, 0, sizeof buf);
    // One byte short of the buffer: 510 characters and the zero at most.
    std::snprintf(buf, TRACE_FIXED_MAX + 1,
                  "%ld.%ld %ld.%ld %s %s %d %d %d %d %d %s %d %s %s %s %d %llx %llx ",
                  f.appl_sec, f.appl_usec, f.log_sec, f.log_usec, f.detail.c_str(),
                  f.entity.c_str(), f.loc.network, f.loc.type, f.loc.frame, f.loc.slot,
                  f.loc.chip, f.host.c_str(), f.port, f.appl.c_str(), f.file.c_str(),
                  f.version.c_str(), f.line, f.tod, f.bpa);
}

std::string traceMessagePart(const trace_record& t)
{
    if (t.trace_msg[0] == '\0')
        return "(NULL) ";
    return "\"" + traceText(t.trace_msg) + "\" ";
}

std::string traceDataPart(const trace_record& t)
{
    if (t.data[0] == 0)
        return "0 (NULL) ";
    static const char digits[] = "0123456789abcdef";
    // The printed length stays the record's own: a data_len of 300 prints "300 0x" followed by 256
    // bytes.
    const std::size_t n = std::min<std::size_t>(t.data_len, TRACE_DUMP_MAX);
    std::string s = std::to_string(t.data_len) + " 0x";
    s.reserve(s.size() + n * 2 + n / 4);
    // Bytes 01 02 03 04 05 become "01020304 05"; a dump that ends on a full group of four ends
    // with a blank.
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[t.data[i] >> 4];
        s += digits[t.data[i] & 0xF];
        if (i % 4 == 3)
            s += ' ';
    }
    return s;
}

std::string traceLineTail(const trace_record& t, int32_t trace_type)
{
    std::string s = traceMessagePart(t);
    s += traceDataType(trace_type);
    s += ' ';
    s += traceDataPart(t);
    s += "\n \n";
    return s;
}

std::string formatTraceLine(const trace_record& t, int32_t trace_type, timeval log_time)
{
    char buf[TRACE_LINE_BUF];
    formatTraceFixed(traceFixedFields(t, log_time), buf);
    return buf + traceLineTail(t, trace_type);
}
