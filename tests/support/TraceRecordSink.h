#ifndef QORN_TEST_TRACE_RECORD_SINK_H
#define QORN_TEST_TRACE_RECORD_SINK_H

#include "trace_rec.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorntest {

// A stand-in for the trace-logging daemon's receiving end: listens on
// 127.0.0.1:port (the fixed record port by default, so use it inside
// runInNetns), accepts every connection and reads whole 2768-byte records
// from each, as the daemon does. A connection that ends inside a record
// counts as a short record, which is not a record.
class TraceRecordSink {
public:
    explicit TraceRecordSink(uint16_t port = TRACE_REC_PORT);
    ~TraceRecordSink(); // stops reading and closes every socket
    TraceRecordSink(const TraceRecordSink&) = delete;
    TraceRecordSink& operator=(const TraceRecordSink&) = delete;

    // False when the port could not be bound; error() says why.
    bool ok() const { return listen_fd >= 0; }
    const std::string& error() const { return error_text; }
    uint16_t port() const { return listen_port; }

    // Waits, in real time, up to bound until at least n records have arrived.
    bool waitForRecords(std::size_t n, std::chrono::milliseconds bound);

    // Everything received so far, in arrival order (across connections, in
    // the order whole records completed).
    std::vector<trace_rec_bytes_t> rawRecords() const;
    std::vector<trace_rec_t> records() const;
    std::size_t recordCount() const;
    std::size_t shortRecords() const; // connections that ended inside a record
    std::size_t connections() const;  // connections accepted so far

private:
    void run();
    void stop();

    uint16_t listen_port;
    int listen_fd = -1;
    int wake_fds[2] = {-1, -1};
    std::string error_text;
    std::thread reader;

    mutable std::mutex mu;
    std::condition_variable arrived;
    std::vector<trace_rec_bytes_t> received;
    std::size_t short_count = 0;
    std::size_t accepted = 0;
};

} // namespace qorntest

#endif
