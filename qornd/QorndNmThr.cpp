// Handlers of complete hub messages read from client sockets, and the
// hand-off of outgoing hub messages to the out queue of their socket.
//
// Handlers never write to a socket: they queue through enqueueNmOut (and
// enqueuePoldOut) and keep no reference to the message they were given. The
// message they are given is the connection's input buffer, so whatever they
// change they change on a copy.

#include "Qornd.h"

#include "NmTrace.h"
#include "QorndRc.h"
#include "UfraPath.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// How long the original of a forwarded operator request counts as awaiting
// its answer.
const int FORWARDED_REQUEST_TIMEOUT_S = 20;

// Longest version word taken from the version file; the file is one short
// line, and a damaged one must not make the hub read without end.
const size_t MAX_VERSION_WORD = 4096;

// A result code as the 4-byte reply payload.
std::string resultPayload(int32_t rc)
{
    std::string bytes;
    wire::appendI32le(bytes, rc);
    return bytes;
}

bool isTwoDaemonRequest(eNmMsgSubCommand scmd)
{
    switch (scmd) {
    case IO_DIAGNOSE:
    case IO_ADMIN:
    case IO_IDENTIFY:
    case IO_SW_PARTITION:
    case IO_CHANGE_SM_PRIORTY:
    case IO_NAME_SW:
    case IO_SYNC_TIME:
    case IO_SET_PORT_WIDTH:
    case IO_GET_PRODUCTNAME_SERIAL:
        return true;
    default:
        return false;
    }
}

bool isTopologyRequest(eNmMsgSubCommand scmd)
{
    switch (scmd) {
    case GET_DEVICE_ID:
    case SET_LOOPBACK_MODE:
    case CHECK_LOOPBACK_ADAPTER:
    case REPORT_DEVICE_ERROR:
        return true;
    default:
        return false;
    }
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first white-space-delimited word of a regular file; empty when the file
// is missing, is no regular file or holds no word. A zero byte ends the word
// as white space does, so the word never carries one.
std::string readFirstWord(const std::string& path)
{
    // Non-blocking open: a special file at that path must not stall the hub.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::string();
    struct stat st{};
    std::string word;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[512];
        bool done = false;
        while (!done) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (isSpace(c) || c == '\0') {
                    if (!word.empty()) {
                        done = true;
                        break;
                    }
                    continue;
                }
                word += c;
                if (word.size() >= MAX_VERSION_WORD) {
                    done = true;
                    break;
                }
            }
        }
    }
    close(fd);
    return word;
}

} // namespace

// ---- Dispatch ----------------------------------------------------------------------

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

// ---- Registration and the version query --------------------------------------------

int Qornd::reqNewPlugin(NmMsg& msg)
{
    switch (msg.getSubCommand()) {
    case REGISTER:
        return registerPlugin(msg);
    case QUERY_RPM:
        return answerVersionQuery(msg);
    default:
        QORND_TRACE("ERROR: Invalid sub-command=%d", static_cast<int>(msg.getSubCommand()));
        return 0;
    }
}

int Qornd::registerPlugin(NmMsg& msg)
{
    const int client_id = msg.getSourceId();
    const eNmMsgPlugInType type = msg.getClientType();
    QORND_TRACE("Got REGISTER client-id=%d, type=%d", client_id, static_cast<int>(type));

    auto rec = clnts.find(client_id);
    if (rec == clnts.end()) {
        QORND_TRACE("ERROR: Client not found client-id=%d", client_id);
        return 0;
    }
    NmClient& client = rec->second;
    client.setType(type);
    QORND_TRACE("Client found client-id=%d type=%d, fd=%d", client_id, static_cast<int>(type),
                client.getSocket());

    std::vector<uint32_t> devices_to_reexplore;
    for (auto& d : devs) {
        if (client.isOwnedDevice(d.second.getDeviceType(), appl_name)) {
            d.second.deviceUp(client_id);
            QORND_TRACE("Device-id=%d up for client-id=%d", d.first, client_id);
            devices_to_reexplore.push_back(static_cast<uint32_t>(d.first));
        }
    }

    // The acknowledgement is the request turned into its reply: source and
    // destination the client id, so the client learns its id from either.
    NmMsg ack(msg);
    ack.msgNmReply(std::string());
    ack.setDestination(client_id);

    const bool map_complete = qornd_state == QORND_STATE_POLD_STEADY;
    if (!map_complete)
        QORND_TRACE("qornd hasn't finished exploring. No devices available for reply.");

    switch (type) {
    case QORN_TOPO:
        if (map_complete) {
            setDeviceListFor(ack, type);
            ack.dumpPacket("TOPOD-register-ack");
        }
        break;
    case QORN_SMD:
        if (map_complete) {
            QORND_TRACE("SMD- qornd finished exploring. reply with switch device list.");
            setDeviceListFor(ack, type);
            ack.dumpPacket("SMD-register-ack");
        }
        break;
    case QORN_TESKD:
        if (map_complete) {
            setDeviceListFor(ack, type);
            ack.dumpPacket("TESKD-register-ack");
        }
        break;
    case QORN_EIOD:
    case QORN_EIO:
        QORND_TRACE("EIO- nothing in ack payload.");
        break;
    default:
        QORND_TRACE("ERROR unknown client-type=%d", static_cast<int>(type));
        break;
    }

    QORND_TRACE("Add ack to out queue.");
    const int rc = enqueueNmOut(ack);
    if (rc < 0) {
        QORND_TRACE("FATAL ERROR: Could not add message to queue rc=%d", rc);
        return rc;
    }

    if (map_complete && !devices_to_reexplore.empty()) {
        const int topod_id = newestClientOfType(QORN_TOPO);
        if (topod_id < 1) {
            QORND_TRACE("Could not find TOPOD id. Discarding REEXPLORE_DEVICES async.");
        } else {
            NmMsg notice(appl_name, &nm_trace);
            notice.msgReexploreDevices(0, topod_id, devices_to_reexplore);
            enqueueNmOut(notice);
            std::string ids;
            for (uint32_t id : devices_to_reexplore) {
                if (!ids.empty())
                    ids += ", ";
                ids += std::to_string(id);
            }
            QORND_TRACE("Sending REEXPLORE_DEVICES async to TOPOD for devices: %s", ids.c_str());
        }
    }
    return rc;
}

int Qornd::answerVersionQuery(NmMsg& msg)
{
    // Read anew each time: the installation may change under a running hub.
    const std::string version = readFirstWord(ufraPath(QORN_RPM_VERSION_FILE));
    const int client_id = msg.getSourceId();
    QORND_TRACE("Got QUERY_RPM client-id=%d, type=%d", client_id,
                static_cast<int>(msg.getClientType()));

    NmMsg reply(msg);
    reply.setDestination(client_id);
    reply.msgNmReply(version);
    const int rc = enqueueNmOut(reply);
    if (rc < 0) {
        QORND_TRACE("FATAL ERROR: Could not add message to queue rc=%d", rc);
        return rc;
    }

    // The asker is done with the hub; its connection and out queue stay, so
    // the reply still goes out on it.
    if (clnts.erase(client_id) == 0) {
        QORND_TRACE("ERROR: Client not found client-id=%d", client_id);
        return 0;
    }
    return rc;
}

// ---- Operator requests and requests to clients or devices ---------------------------

int Qornd::reqApplQuery(NmMsg& msg)
{
    QORND_TRACE("Processing APPL_QUERY to QORND. src=%d, seq=%d", msg.getSourceId(),
                msg.getSequence());

    const eNmMsgSubCommand scmd = msg.getSubCommand();
    bool ready = false;
    if (isTwoDaemonRequest(scmd)) {
        const eNmMsgDestinationState state = msg.getDestinationState();
        if (state == SENT) {
            QORND_TRACE("ERROR: No code to handle destination_state=SENT");
            return 0;
        }
        if (state != SEND)
            return 0;
        bool smd = false;
        bool topod = false;
        for (const auto& c : clnts) {
            if (c.second.matchByType(QORN_SMD)) {
                QORND_TRACE("Found SMD client_id=%d", c.first);
                smd = true;
            } else if (c.second.matchByType(QORN_TOPO)) {
                QORND_TRACE("Found TOPOD client_id=%d", c.first);
                topod = true;
            }
        }
        ready = smd && topod;
    } else if (isTopologyRequest(scmd)) {
        for (const auto& c : clnts) {
            if (c.second.matchByType(QORN_TOPO)) {
                QORND_TRACE("Found TOPOD client_id=%d", c.first);
                ready = true;
            }
        }
    } else {
        QORND_TRACE("ERROR: Dropping unrecognized message, scmd=%d", static_cast<int>(scmd));
        return 0;
    }

    if (!ready) {
        QORND_TRACE("ERROR: Could not find TOPOD and/or SMD, reply to I/O with denied.");
        NmMsg reply(msg);
        reply.msgNmReply(resultPayload(NM_FAIL_IO_REQ_DENIED));
        const int rc = enqueueNmOut(reply);
        if (rc < 0)
            QORND_TRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);
        return rc;
    }

    NmMsg forward(msg);
    forward.msgNmForward(newestClientOfType(QORN_TOPO), -1);
    QORND_TRACE("Forwarding I/O request scmd=%d, seq=%d to topod.", static_cast<int>(scmd),
                msg.getSequence());
    const int rc = enqueueNmOut(forward);
    if (rc < 0)
        QORND_TRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);

    // The original is kept as the request awaiting its answer; it expires
    // and is purged with its requester like every sent-queue entry.
    NmMsg original(msg);
    original.msgSent(FORWARDED_REQUEST_TIMEOUT_S);
    const int add_rc = addSentMsg(original);
    if (add_rc != 0)
        QORND_TRACE("ERROR: nm_sent_msg_queue.addQueue failed. rc=%d.", add_rc);
    else
        QORND_TRACE("Move request from in queue to sent queue seq=%d.", msg.getSequence());
    return rc;
}

int Qornd::forwardApplQuery(NmMsg& msg)
{
    int rc;
    if (getClientSock(msg) < 1) {
        QORND_TRACE("Client not found, replying unavailable to source.");
        NmMsg reply(msg);
        reply.msgNmReply(resultPayload(NM_FAIL_DEVICE_NOT_FOUND));
        rc = enqueueNmOut(reply);
    } else {
        // Unchanged: the owner sees from the destination which device is meant.
        QORND_TRACE("Client found, forwarding APPL_QUERY to target queue.");
        rc = enqueueNmOut(msg);
    }
    if (rc < 0)
        QORND_TRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);
    return rc;
}

// ---- Replies -------------------------------------------------------------------------

int Qornd::reqReply(NmMsg& msg)
{
    NmMsg orig;
    if (!findSentRequest(orig, msg)) {
        QORND_TRACE("ERROR: Did not find original request in nm sent queue.");
    } else {
        const int rc = removeSentMsg(orig);
        if (rc < 0)
            QORND_TRACE("ERROR: nm_sent_msg_queue.rmQueue failed. rc=%d.", rc);
    }
    // Routed by its source id whether or not its request was found.
    const int rc = enqueueNmOut(msg);
    if (rc < 0)
        QORND_TRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);
    return rc;
}

// ---- Notices and device events -------------------------------------------------------

int Qornd::reqNmAsync(NmMsg& msg)
{
    if (msg.getSubCommand() == SWITCH_DOWN)
        return switchDown(msg);

    const int iod_id = newestClientOfType(QORN_EIOD);
    if (iod_id < 1) {
        QORND_TRACE("ERROR: NM_ASYNC qorniod not found, message dropped.");
        return 0;
    }
    NmMsg forward(msg);
    forward.msgNmForward(iod_id, -1);
    QORND_TRACE("NM_ASYNC - forward io request seq=%d to IOD", msg.getSequence());
    const int rc = enqueueNmOut(forward);
    if (rc < 0)
        QORND_TRACE("ERROR: NM_ASYNC enqueueNmOut failed rc=%d", rc);
    return rc;
}

int Qornd::switchDown(NmMsg& msg)
{
    // Removing switches changes the hardware server's fabric: only the switch
    // daemon, which watches the switches, may ask for it. The connection the
    // notice came on decides, not the source id it claims.
    const NmClient* sender = arrivalClient();
    if (sender == nullptr || !sender->matchByType(QORN_SMD)) {
        QORND_TRACE("ERROR: SWITCH_DOWN from client-id=%d type=%d refused.",
                    sender != nullptr ? sender->getClientId() : -1,
                    static_cast<int>(sender != nullptr ? sender->getClientType() : QORN_UNDEFINED));
        return 0;
    }

    msg.dumpPacket("reqNmAsync: SWITCH_DOWN");

    const std::string payload = msg.getPayload();
    const size_t len = payload.size();
    size_t pos = 0;
    // Separators (white space and zero bytes) are skipped before each word,
    // so a word never starts with a zero byte and its text is never empty.
    while (pos < len && (isSpace(payload[pos]) || payload[pos] == '\0'))
        ++pos;
    while (pos < len) {
        const size_t start = pos;
        while (pos < len && !isSpace(payload[pos]))
            ++pos;
        const std::string word = payload.substr(start, pos - start);
        const std::string text = word.substr(0, word.find('\0'));
        while (pos < len && (isSpace(payload[pos]) || payload[pos] == '\0'))
            ++pos;

        in_addr addr{};
        if (inet_pton(AF_INET, text.c_str(), &addr) != 1) {
            QORND_TRACE("ERROR: Invalid IP address %s len=%d", text.c_str(),
                        static_cast<int>(text.size()));
            continue;
        }
        const uint32_t number = ntohl(addr.s_addr);
        QORND_TRACE("Requesting POLD remove IB switch %s %X", text.c_str(), number);
        PoldMsg remove;
        remove.msgRemoveIbSwitch(number, nm_trace);
        enqueuePoldOut(remove);
    }
    return 0;
}

int Qornd::reqDevAsync(NmMsg& msg)
{
    const int topod_id = newestClientOfType(QORN_TOPO);
    if (topod_id < 1) {
        QORND_TRACE("DEV_ASYNC - topod is unavailable, discarding async.");
        return 0;
    }
    // The source stays the device id: the topology daemon learns from it
    // which device spoke.
    NmMsg forward(msg);
    forward.msgNmForward(topod_id, -1);
    QORND_TRACE("DEV_ASYNC - forward dev async %d to topod.", msg.getSequence());
    const int rc = enqueueNmOut(forward);
    if (rc < 0)
        QORND_TRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);
    return rc;
}

// ---- Out-queue hand-off --------------------------------------------------------------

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
    // The writer is asked to run even when the append failed: what is queued
    // already must still go out.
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
