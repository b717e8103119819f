#ifndef QUILLD_TRACE_LINE_H
#define QUILLD_TRACE_LINE_H

// One record of the trace file as text: the fixed part of 19 fields, the
// quoted message, the data type and the data dump, then a line holding one
// blank. Pure formatting: the writer adds the file and the lock.

#include "trace_rec.h"

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The formatting buffer of the fixed part; at most 510 characters go in it.
constexpr std::size_t TRACE_LINE_BUF = 512;
constexpr std::size_t TRACE_FIXED_MAX = TRACE_LINE_BUF - 2;
// At most this many data bytes are dumped, whatever data_len says.
constexpr std::size_t TRACE_DUMP_MAX = 256;

// The five numbers packed in a location_id.
struct TraceLocation {
    int network; // bits 28 to 31
    int type;    // bits 24 to 27
    int frame;   // bits 12 to 23
    int slot;    // bits 4 to 11
    int chip;    // bits 0 to 3
};

TraceLocation splitLocationId(uint32_t location_id);

// "vosk_packet" when bit value 4 of trace_type is set, else "unknown_format".
const char* traceDataType(int32_t trace_type);

// The values of the fixed part, in column order; texts as they are to appear.
struct TraceFixedFields {
    long appl_sec = 0;
    long appl_usec = 0;
    long log_sec = 0;
    long log_usec = 0;
    std::string detail;
    std::string entity;
    TraceLocation loc{};
    std::string host;
    int port = 0;
    std::string appl;
    std::string file;
    std::string version;
    int line = 0;
    unsigned long long tod = 0;
    unsigned long long bpa = 0;
};

// The fields of a record as the line shows them: the time stamp and the line
// number as signed 32-bit values, each text up to its first zero and never
// beyond its width.
TraceFixedFields traceFixedFields(const trace_record& t, timeval log_time);

// Formats the fixed part into buf (zero-filled first), cut at 510 characters.
void formatTraceFixed(const TraceFixedFields& f, char (&buf)[TRACE_LINE_BUF]);

// "\"<message>\" ", or "(NULL) " for an empty message.
std::string traceMessagePart(const trace_record& t);

// "<data_len> 0x<hex, a blank after every fourth byte>", at most 256 bytes;
// "0 (NULL) " when the first data byte is zero.
std::string traceDataPart(const trace_record& t);

// What follows the fixed part: message, data type, a blank, data, a line
// feed, one blank and a line feed.
std::string traceLineTail(const trace_record& t, int32_t trace_type);

// The whole text of one record in the file: fixed part, message, data type,
// data, a line feed, one blank and a line feed.
std::string formatTraceLine(const trace_record& t, int32_t trace_type, timeval log_time);

#endif
