#ifndef SCRIBO_H
#define SCRIBO_H

// Our own stand-in for the outside trace client: sends trace records
// (trace_rec_t, 2768 bytes) to the trace-logging daemon on 127.0.0.1:9318.
// A record that cannot be delivered is dropped and the caller goes on.
// A record carries the 32-bit value of its location identifier.

#include <sys/time.h>

#include "loc_id.h"
#include "trace_rec.h"

#include <cstdint>
#include <string>

class Scribo {
public:
    Scribo();
    ~Scribo();

    // Sends one record; returns 0 when it was handed over, -1 when dropped.
    // errno is left as it was.
    int Trace(unsigned int detail_level, int trace_type, const char* entity_id,
              loc_id_t location_id, unsigned char port_number, const char* appl_name,
              const char* file_name, const char* file_version, unsigned int line_number,
              const char* hostname, unsigned long long tod, timeval appl_ts,
              unsigned long long bpa_ts, unsigned int data_len, const char* data,
              const char* format, ...) __attribute__((format(printf, 17, 18)));

    // Names the trace file that this object's later records are meant for:
    // the name goes into the trace-file-name field of each of them (cut to
    // the field). No record is sent for the name itself.
    void setTraceFileName(const std::string& name);
    // The trace file this object's records are meant for; empty while it
    // has been given none.
    const std::string& getTraceFileName() const { return trace_file_name; }

    // Fills record (cleared first) so that queueing it for the trace-logging
    // daemon's sender sends the local file to the remote path on the master
    // console: trace_type REMOTE_SEND, remote_cmd SEND_FILE, primaryData
    // "LOCAL$REMOTE" and the two path fields. Nothing is sent. 0, or -1
    // (record left cleared) when a path is missing or they do not fit.
    int localSendFile(const char* local, const char* remote, trace_rec_t* record);

    // The process's one trace client object, made with the default
    // constructor at the first call. Defined by the program that uses it
    // (the trace-logging daemon's trace-file writer), not by this library.
    static Scribo* instance();

private:
    std::string trace_file_name;
};

#endif
