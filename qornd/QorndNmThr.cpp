// Handlers of complete hub messages read from client sockets, and the
// hand-off of outgoing hub messages to the out queue of their socket.
//
// Handlers never write to a socket: they queue through enqueueNmOut (and
// enqueuePoldOut) and keep no reference to the message they were given.
//
// For now the handlers do only what the hub's core needs: a REGISTER is
// acknowledged with an empty payload, requests to a client or device and the
// four replies are passed on, and everything else is traced and dropped.

#include "Qornd.h"

#include "NmTrace.h"
#include "QorndRc.h"

void Qornd::processNmMessage(NmMsg& msg)
{
    QORND_TRACE("Processing NmMsg: %s", msg.getHeaderFieldsStr().c_str());

    int rc = 0;
    const char* handler = "";
    switch (msg.getCommand()) {
    case NEW_PLUGIN:
        handler = "reqNewPlugin";
        rc = reqNewPlugin(msg);
        break;
    case APPL_QUERY:
        if (msg.getDestination() == 0) {
            handler = "reqApplQuery";
            rc = reqApplQuery(msg);
        } else {
            handler = "forwardApplQuery";
            rc = forwardApplQuery(msg);
        }
        break;
    case NM_REPLY:
    case APPL_REPLY:
    case COM_REPLY:
    case DEV_REPLY:
        handler = "reqReply";
        rc = reqReply(msg);
        break;
    case NM_ASYNC:
        handler = "reqNmAsync";
        rc = reqNmAsync(msg);
        break;
    case DEV_ASYNC:
        handler = "reqDevAsync";
        rc = reqDevAsync(msg);
        break;
    default:
        QORND_TRACE("ERROR: Unrecognized command.");
        return;
    }
    if (rc < 0)
        QORND_TRACE("ERROR: %s returned rc=%d", handler, rc);
}

int Qornd::reqNewPlugin(NmMsg& msg)
{
    if (msg.getSubCommand() != REGISTER) {
        QORND_TRACE("ERROR: Invalid sub-command=%d", static_cast<int>(msg.getSubCommand()));
        return 0;
    }
    const int client_id = msg.getSourceId();
    auto rec = clnts.find(client_id);
    if (rec == clnts.end()) {
        QORND_TRACE("ERROR: Client not found client-id=%d", client_id);
        return 0;
    }
    rec->second.setType(msg.getClientType());
    for (auto& d : devs) {
        if (rec->second.isOwnedDevice(d.second.getDeviceType(), appl_name))
            d.second.deviceUp(client_id);
    }

    // The acknowledgement is the request turned into its reply: source and
    // destination the client id, so the client learns its id from either.
    NmMsg ack(msg);
    ack.msgNmReply(std::string());
    ack.setDestination(client_id);
    int rc = enqueueNmOut(ack);
    if (rc != 0)
        QORND_TRACE("FATAL ERROR: Could not add message to queue rc=%d", rc);
    return rc;
}

int Qornd::reqApplQuery(NmMsg& msg)
{
    QORND_TRACE("ERROR: No handler for operator request scmd=%d, message dropped.",
                static_cast<int>(msg.getSubCommand()));
    return 0;
}

int Qornd::forwardApplQuery(NmMsg& msg)
{
    return enqueueNmOut(msg);
}

int Qornd::reqReply(NmMsg& msg)
{
    NmMsg orig;
    if (!findSentMsg(orig, msg.getSequence())) {
        QORND_TRACE("ERROR: Did not find original request in nm sent queue.");
    } else {
        int rc = removeSentMsg(orig);
        if (rc < 0)
            QORND_TRACE("ERROR: nm_sent_msg_queue.rmQueue failed. rc=%d.", rc);
    }
    int rc = enqueueNmOut(msg);
    if (rc < 0)
        QORND_TRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);
    return rc;
}

int Qornd::reqNmAsync(NmMsg& msg)
{
    QORND_TRACE("ERROR: No handler for NM_ASYNC scmd=%d, message dropped.",
                static_cast<int>(msg.getSubCommand()));
    return 0;
}

int Qornd::reqDevAsync(NmMsg& msg)
{
    QORND_TRACE("ERROR: No handler for DEV_ASYNC scmd=%d, message dropped.",
                static_cast<int>(msg.getSubCommand()));
    return 0;
}

int Qornd::enqueueNmOut(NmMsg& msg)
{
    const int fd = getClientSock(msg);
    if (fd < 1) {
        QORND_TRACE("ERROR: getClientSock returned rc=%d, message dropped", fd);
        return 0;
    }
    auto q = nm_out_queues.find(fd);
    if (q == nm_out_queues.end()) {
        QORND_TRACE("ERROR: Could not find the nm_out_queue for fd=%d, rc=%d", fd,
                    QUERY_FAILED_AFTER_CMD);
        return QUERY_FAILED_AFTER_CMD;
    }
    int rc = q->second.addQueue(msg, nm_trace, appl_name);
    setPollFdWrite(fd);
    return rc;
}

// ---- Helpers shared by the handlers and the device-map pushes -------------------

int Qornd::newestClientOfType(eNmMsgPlugInType type) const
{
    // Client ids only grow, so the highest id of a type is the client of that
    // type that registered last.
    for (auto it = clnts.rbegin(); it != clnts.rend(); ++it) {
        if (it->second.matchByType(type))
            return it->first;
    }
    return -1;
}

bool Qornd::setDeviceListFor(NmMsg& msg, eNmMsgPlugInType type)
{
    switch (type) {
    case QORN_TOPO:
        msg.setDeviceList(devs, kelms_info);
        return true;
    case QORN_SMD:
        msg.setDeviceList(devs, DEV_IB_SW);
        return true;
    case QORN_TESKD:
        // The bulk-power service processors, though this daemon owns them,
        // are not its to explore.
        msg.setDeviceList(devs, DEV_CEC_TESK);
        return true;
    case QORN_BPCD:
        msg.setDeviceList(devs, DEV_BPC_TESK);
        return true;
    default:
        return false;
    }
}
