// Records on the trace port come from any local program: the route a record
// takes, reading its trace alternative and making its trace-file line must
// stay inside the record's fields whatever they hold (texts without their
// zero byte, a data length past the data field), and the line keeps its
// shape. A SET_FILENAME record's name is only checked, never trusted.
//
// Input: one record; shorter input is padded with zeros. The seeds are the
// bytes of the client records in tests/fixtures/quilld.

#include "RecordRoute.h"
#include "TraceFileName.h"
#include "TraceLine.h"
#include "trace_rec.h"

#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

template <std::size_t N>
bool within(const std::string& s, const char (&)[N])
{
    return s.size() <= N;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Names are resolved under a root that holds no trace-log directory.
    setenv("UFRA_ROOT", "/nonexistent-qorn-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    trace_rec_bytes_t raw{};
    if (size > 0)
        std::memcpy(raw.data(), data, size < raw.size() ? size : raw.size());
    const uint32_t cmd = trace_rec_bytes::getU32(raw, REC_OFF_REMOTE_CMD);
    const RecordRoute route = routeRecord(cmd, RecordSource::Client);
    (void)routeRecord(cmd, RecordSource::HardwareServer);
    (void)remoteCmdName(cmd);

    if (route != RecordRoute::TraceQueue) {
        const trace_rec_t r = decodeErrlogRecord(raw);
        if (route == RecordRoute::FileName) {
            const std::string name = newTraceFileName(r.errlogrec);
            check(name.size() <= PRIMARY_DATA_SIZE && name.find('\0') == std::string::npos);
            check(!traceFileNameAllowed(name));
        }
        return 0;
    }

    const trace_rec_t r = decodeTraceRecord(raw);
    // What was read writes back as it was read.
    const trace_rec_bytes_t once = encodeTraceRecord(r);
    check(encodeTraceRecord(decodeTraceRecord(once)) == once);
    (void)detailLevelName(r.tracerec.detail_level);

    const timeval log_time{1767000000, 250000};
    const trace_record& t = r.tracerec;
    const TraceFixedFields f = traceFixedFields(t, log_time);
    check(within(f.entity, t.entity_id) && within(f.host, t.hostname) && within(f.appl, t.appl_name) &&
          within(f.file, t.file_name) && within(f.version, t.file_version));
    char fixed[TRACE_LINE_BUF];
    formatTraceFixed(f, fixed);
    check(std::memchr(fixed, '\0', sizeof fixed) != nullptr && std::strlen(fixed) <= 510);

    const std::string data_part = traceDataPart(t);
    static_assert(TRACE_DUMP_MAX <= MAX_TRACE_DATA_LEN, "the dump stays inside the data field");
    check(data_part.size() <= 16 + 2 * TRACE_DUMP_MAX + TRACE_DUMP_MAX / 4);
    const std::string msg = traceMessagePart(t);
    check(msg.size() <= MAX_MESG_SIZE + 3);
    const std::string line = formatTraceLine(t, r.trace_type, log_time);
    check(line.size() >= 3 && line.compare(line.size() - 3, 3, "\n \n") == 0);
    check(line.size() <= 510 + msg.size() + std::strlen(traceDataType(r.trace_type)) + 1 +
                             data_part.size() + 3);
    return 0;
}
