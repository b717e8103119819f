#ifndef QUILLD_FIXTURE_H
#define QUILLD_FIXTURE_H

// The hand-written 2768-byte records of tests/fixtures/quilld, for the
// trace-logging daemon's tests.

#include "hexbytes.h"
#include "trace_rec.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quilldfixture {

inline trace_rec_bytes_t recordBytes(const std::string& name)
{
    const std::string bytes = hexbytes::fixture("quilld/" + name);
    if (bytes.size() != TRACE_REC_SIZE)
        throw std::runtime_error("fixture quilld/" + name + " is not " +
                                 std::to_string(TRACE_REC_SIZE) + " bytes long");
    trace_rec_bytes_t b{};
    std::memcpy(b.data(), bytes.data(), b.size());
    return b;
}

// The two header lines and the empty line that begin every open of a trace
// file, written out here independently of the writer.
const std::string HEADER =
    "#__TRACELOG__\n"
    "# invocation_time(sec.usec) | log_time(sec.usec) | detail_level | board_mtms | "
    "network (part of Location_ID) | type (part of Location_ID) | frame (part of Location_ID) | "
    "slot (part of Location_ID) | chip (part of Location_ID) | host_name | port | appl_name | "
    "file_name | file_version | line | switch_tod | bpa_time | formatted_message | data_type | "
    "data_len | data\n"
    "\n";

// The line of trace_record.hex logged at 1700000001.500000, without the
// line end and the line holding one blank that follow it in the file.
const std::string GOLDEN_LINE =
    "1700000000.123 1700000001.500000 warning MTMS1 1 2 837 103 8 kelm1 3 qornd Qornd.cpp 1.6 42 "
    "1a2b 0 \"hello\" unknown_format 5 0x01020304 05";

// The trace record of the golden line: "hello" from qornd, 5 data bytes.
inline trace_rec_t traceRecord() { return decodeTraceRecord(recordBytes("trace_record.hex")); }

} // namespace quilldfixture

#endif
