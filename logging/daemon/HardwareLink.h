#ifndef QUILLD_HARDWARE_LINK_H
#define QUILLD_HARDWARE_LINK_H

// The daemon's connection to the hardware server (TCP port 8877 of the
// console's own address). The main loop watches fd() and calls readPushed
// when it is readable; the records it returns are dispatched as records
// from the hardware server. The connection is opened once, 20 s after
// start (connect).

#include "trace_rec.h"

#include <memory>
#include <vector>

class HardwareLink {
public:
    virtual ~HardwareLink() = default;

    // Opens the link (ConnectToHardwareServer): 0, or a negative code. A
    // server that accepts no connection ends the process with -2.
    virtual int connect() = 0;
    // The socket, -1 while none is open.
    virtual int fd() const = 0;
    // Reads what arrived; appends every complete record to out. False when
    // the link is gone (the daemon then ends with -2).
    virtual bool readPushed(std::vector<trace_rec_t>& out) = 0;
    virtual void close() = 0;
};

// The link of this build.
std::unique_ptr<HardwareLink> makeHardwareLink();

#endif
