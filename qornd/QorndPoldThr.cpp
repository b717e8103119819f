// Handlers of complete hardware-server messages, the hub's link state
// machine towards the hardware server, and the hand-off of requests to it.
//
// For now a reply only removes the request it answers, and the state machine
// takes only its first step: the notice registration.

#include "Qornd.h"

#include "NmTrace.h"

int Qornd::enqueuePoldOut(PoldMsg& msg)
{
    msg.dumpPacket("enqueuePoldOut", nm_trace);
    int rc = pold_out_msg_queue.addQueue(msg, nm_trace, appl_name);
    setPollFdWrite(pold_fd);
    return rc;
}

void Qornd::processPoldMessage(PoldMsg& msg)
{
    // An error reply carries its own major code; only the correlator (and
    // vport) tell which request it answers.
    PoldMsg orig;
    bool found = msg.getMajor() == VOSK_ERROR
                     ? pold_sent_msg_queue.findQueueByCorrelator(orig, msg, nm_trace, appl_name)
                     : pold_sent_msg_queue.findQueueByHeader(orig, msg, nm_trace, appl_name);
    if (found) {
        int rc = pold_sent_msg_queue.rmQueue(orig, nm_trace, appl_name);
        QORND_TRACE("Removed original request from pold_sent_msg_queue, rc=%d", rc);
    } else {
        QORND_TRACE("ERROR: Couldn't find the original POLD request for seq=%d",
                    msg.getCorrelatorSeq());
    }
    checkQorndPoldState();
}

int Qornd::checkQorndPoldState()
{
    if (pold_fd < 1) {
        QORND_TRACE("ERROR: The socket to POLD isn't open.");
        return -1;
    }
    if (qornd_state == QORND_STATE_POLD_REGISTER) {
        int rc = registerPold();
        if (rc != 0)
            return rc;
        qornd_state = QORND_STATE_POLD_SYNC;
    }
    return 0;
}

int Qornd::registerPold()
{
    if (pold_fd < 0) {
        QORND_TRACE("ERROR: The socket to POLD is not open.");
        return -1;
    }
    PoldMsg msg;
    msg.msgRegister(pold_fd, true, nm_trace);
    return enqueuePoldOut(msg);
}
