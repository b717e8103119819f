#ifndef QORN_TEST_RECORD_CLIENT_H
#define QORN_TEST_RECORD_CLIENT_H

// Clients of the trace-logging daemon's record port as tests need them: a
// connection from a chosen source address, whole or partial records written
// as raw bytes, and a probe for the peer closing the connection.

#include "trace_rec.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorntest {

// A blocking TCP connection to 127.0.0.1:port, bound first to the IPv4
// address from when it is given (a loopback address such as "127.0.0.2");
// -1 on failure.
int connectFrom(const char* from, uint16_t port = TRACE_REC_PORT);

// Writes every byte (blocking); false when the connection failed.
bool sendBytes(int fd, const void* data, std::size_t n);
inline bool sendRecord(int fd, const trace_rec_bytes_t& r) { return sendBytes(fd, r.data(), r.size()); }

// A TRACE_RECORD (or another command word) from appl at level with the
// message msg, stamped with the real time of day.
trace_rec_bytes_t traceRecordBytes(const std::string& appl, uint32_t level, const std::string& msg,
                                   uint32_t cmd = TRACE_RECORD);
// A SET_FILENAME record naming name.
trace_rec_bytes_t setFilenameBytes(const std::string& name);
// A record of the error-log alternative with command cmd (SEND_ERRLOG, SEND_FILE).
trace_rec_bytes_t errlogCommandBytes(uint32_t cmd);

// True when fd reaches the end of its stream (or is reset) within
// timeout_ms of real time, with nothing to read before it.
bool closedByPeerWithin(int fd, int timeout_ms);

} // namespace qorntest

#endif
