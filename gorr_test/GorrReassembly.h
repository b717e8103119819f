#ifndef GORR_REASSEMBLY_H
#define GORR_REASSEMBLY_H

// What the test tool has read of one connection's message in progress, and
// what one reassembly call found (GorrReassembly.cpp cuts the bytes, as
// members of GorrTest). The command connection's state is part of the
// tool's data (GorrData.h); the vport-list connection has one of its own,
// so what the server sends unasked there never joins a reply half read on
// the command connection.

#include "VoskMessage.h"

// One connection's partial message: the 30-byte header, then the payload
// its length names.
struct GorrReassembly {
    enum Mode_t { GORR_HEADER = 0, GORR_PAYLOAD = 1 };

    VoskMessage message_buffer;                               // the message being reassembled
    Mode_t packet_mode = GORR_HEADER;                         // which part of it is being read
    int bytes_remaining = static_cast<int>(VOSK_HEADER_SIZE); // bytes still missing in that part
    int buffer_index = 0;                                     // bytes already read into it
};

// What one reassembly call found on a connection.
struct PackageResult {
    enum Kind { Messages, Closed, ReadError };
    Kind kind = Messages;
    int messages = 0;  // complete messages now waiting in in_queue (Messages)
    int error = 0;     // errno of the failed read (ReadError)

    static PackageResult waiting(int n) { return PackageResult{Messages, n, 0}; }
    static PackageResult closed() { return PackageResult{Closed, 0, 0}; }
    static PackageResult readError(int e) { return PackageResult{ReadError, 0, e}; }
};

#endif
