// The I/O daemon's hub link: complete messages from the hub into nm_in_queue,
// and the head of nm_out_queue onto the hub socket. Both resume where the
// previous call stopped; only the poll loop calls them.

#include "Qorniod.h"

#include <cerrno>
#include <cstring>

int Qorniod::queueEvent(NmMsg& incomplete)
{
    try {
        if (!incomplete.readMsg(qornd_fd)) {
            QORNIOD_TRACE("Qorniod::queueEvent: request not complete yet on socket %d.", qornd_fd);
            return 0;
        }
    } catch (int e) {
        if (e == -1)
            QORNIOD_TRACE("Qorniod::queueEvent: client socket %u closed during read.",
                          static_cast<unsigned>(qornd_fd));
        else
            QORNIOD_TRACE("Qorniod::queueEvent: client socket %u failed read errno=%d, %s.",
                          static_cast<unsigned>(qornd_fd), e, std::strerror(e));
        return 1;
    }

    QORNIOD_TRACE("Qorniod::queueEvent: complete request socket %d, cmd=%d, sub-cmd=%d.", qornd_fd,
                  static_cast<int>(incomplete.getCommand()),
                  static_cast<int>(incomplete.getSubCommand()));
    const int rc = nm_in_queue.addQueue(incomplete, nm_trace, qornd_appl_name);
    if (rc < 0) {
        QORNIOD_TRACE("Qorniod::queueEvent: nm_in_queue.addQueue Failed. rc=%d", rc);
        return rc;
    }
    // Also when the queue's lock could not be taken (1): that message is lost.
    incomplete = NmMsg(appl_name, &nm_trace);
    return 0;
}

int Qorniod::sendQornd()
{
    NmMsg msg(appl_name, &nm_trace);
    if (nm_out_queue.getQueue(msg, 0, nm_trace, qornd_appl_name) != 0)
        return 0;

    bool complete = false;
    try {
        complete = msg.writeMsg(qornd_fd);
    } catch (int e) {
        QORNIOD_TRACE("Qorniod::main: caught write exception er_no = %d", e);
        QORNIOD_TRACE("connection closed -> reopen.");
        // The entry stays as it was; the loop notices the lost link at its
        // next poll. Until then it does not write again at once.
        hub_write_stalled = true;
        return 0;
    }

    if (complete) {
        if (nm_out_queue.rmQueue(msg, nm_trace, qornd_appl_name) < 0) {
            QORNIOD_TRACE("Qoriod::main: Failed to unlock nm_out_queue. exit.");
            return -1;
        }
        return 0;
    }
    hub_write_stalled = true;
    if (nm_out_queue.modifyQueue(msg, nm_trace, qornd_appl_name) < 0) {
        QORNIOD_TRACE("Qorniod::main: Failed to unlock nm_out_queue. exit.");
        return -1;
    }
    return 0;
}
