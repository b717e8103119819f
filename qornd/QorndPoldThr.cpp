// The hub's side of the hardware-server link: the hand-off of requests to the
// server, the dispatch of every message read from it, the link state machine
// (register, explore, steady), the device map built from the query replies,
// and the server's notices.
//
// Everything runs on the hub's one thread, between polls. Requests to the
// server have no time-out: an exploration that never gets all its answers
// keeps the hub out of the steady state, and the state machine's size trace
// and its dump of a single outstanding request show which one is missing.

#include "Qornd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "WireCodec.h"

#include <sys/time.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace {

// Peer-console record of the console-list reply: 100 bytes, integers
// little-endian, texts zero-terminated within their fields.
const size_t KELM_RECORD_BYTES = 100;
// The fields lie end to end: a status byte at 0, the address in bytes 1 to 4, a second address
// word in 5 to 8, then four text fields. The last text starts at 71 and is 12 wide, so it ends
// before byte 83; bytes 83 to 99 of a record are not read. An offset that changes moves every
// later one with it.
const size_t KELM_STATUS_AT = 0;
const size_t KELM_IP_AT = 1;
const size_t KELM_IP_RESERVED_AT = 5;
const size_t KELM_MTMS_AT = 9;
const size_t KELM_MTMS_LEN = 20;
const size_t KELM_VERSION_AT = 29;
const size_t KELM_VERSION_LEN = 30;
const size_t KELM_ELA_AT = 59;
const size_t KELM_ELA_LEN = 12;
const size_t KELM_QORN_AT = 71;
const size_t KELM_QORN_LEN = 12;

// Role of a backup service processor in its data reply.
const unsigned short TESK_ROLE_BACKUP = 2;

// Dotted text of an address held first octet most significant.
std::string dottedAddress(uint32_t a)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu,
                  a & 0xFFu);
    return buf;
}

// The text of a fixed-width field: up to its first zero byte, or the whole
// field when it holds none.
std::string fieldText(const char* field, size_t width)
{
    // The width bounds the scan, so a field filled to its last byte, with no zero in it, does not
    // run on into the next field of the record.
    size_t n = 0;
    while (n < width && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

bool isServiceProcessor(eDeviceType type) { return type == DEV_CEC_TESK || type == DEV_BPC_TESK; }

} // namespace

// ---- Hand-off and dispatch ---------------------------------------------------------

int Qornd::enqueuePoldOut(PoldMsg& msg)
{
    // Requests to the server enter the out queue here. Write polling is turned on whatever
    // addQueue returned, so requests queued earlier still go out; the return value speaks only of
    // this append.
    msg.dumpPacket("enqueuePoldOut", nm_trace);
    int rc = pold_out_msg_queue.addQueue(msg, nm_trace, appl_name);
    setPollFdWrite(pold_fd);
    return rc;
}

// A message is handled in three steps: find the request it answers, let the handler for its major
// code work on both, then run the link state machine. The handlers get the found request as a
// pointer that is null when none matched, so each of them must cope with a reply that has no
// request.
void Qornd::processPoldMessage(PoldMsg& msg)
{
    // An error reply carries its own major code; only the vport and the
    // correlator tell which request it answers.
    PoldMsg orig;
    // Points at the local copy when the lookup succeeds and stays null otherwise. The copy lives
    // only for this call, so no handler may keep the pointer.
    PoldMsg* porig = nullptr;
    const unsigned char major = msg.getMajor();
    const bool found = major == VOSK_ERROR
                           ? pold_sent_msg_queue.findQueueByCorrelator(orig, msg, nm_trace, appl_name)
                           : pold_sent_msg_queue.findQueueByHeader(orig, msg, nm_trace, appl_name);
    if (found)
        porig = &orig;
    else
        QORND_TRACE("ERROR: Couldn't find the original POLD request for seq=%d",
                    msg.getCorrelatorSeq());

    const char* handler = nullptr;
    int rc = 0;
    switch (major) {
    case VOSK_QUERY:
        handler = "processVoskQueries";
        rc = processVoskQueries(msg, porig);
        break;
    case VOSK_REGISTER:
        handler = "processVoskRegister";
        rc = processVoskRegister(msg, porig);
        break;
    case VOSK_TESK_MAJOR:
        handler = "processTesk";
        rc = processTesk(msg, porig);
        break;
    case VOSK_IB_MAJOR:
        handler = "processIbSw";
        rc = processIbSw(msg, porig);
        break;
    case VOSK_ASYNC:
        handler = "processVoskAsync";
        rc = processVoskAsync(msg, porig);
        break;
    case VOSK_ERROR:
        handler = "processVoskError";
        rc = processVoskError(msg, porig);
        break;
    default:
        QORND_TRACE("ERROR: Received unrecognized POLD message major=0x%X",
                    static_cast<unsigned>(major));
        msg.dumpPacket("processPoldThr", nm_trace);
        break;
    }

    // This has to follow the handler. The handler has by then taken the answered request off the
    // sent queue and queued any follow-up queries, and the state machine judges the end of the
    // exploration by the sizes of those two queues. It also lets a register reply start the
    // exploration within the same call.
    checkQorndPoldState();

    if (handler != nullptr && rc < 0)
        QORND_TRACE("ERROR: %s returned rc=%d", handler, rc);
}

// Takes an answered request off the sent queue. Replies and errors must come through here, because
// a request left behind keeps the sent queue from emptying and so holds the link in the exploring
// state. A null pointer gives 0: a reply without a known request has nothing to remove and is no
// failure.
int Qornd::removePoldOriginal(PoldMsg* ppold_orig)
{
    if (ppold_orig == nullptr)
        return 0;
    int rc = pold_sent_msg_queue.rmQueue(*ppold_orig, nm_trace, appl_name);
    QORND_TRACE("Removed original request from pold_sent_msg_queue, rc=%d", rc);
    return rc;
}

// ---- Link state machine ------------------------------------------------------------

int Qornd::checkQorndPoldState()
{
    if (pold_fd < 1) {
        QORND_TRACE("ERROR: The socket to POLD isn't open.");
        return -1;
    }

    switch (qornd_state) {
    case QORND_STATE_POLD_REGISTER: {
        int rc = registerPold();
        QORND_TRACE("Register for async events, rc=%d", rc);
        // A request that could not be queued leaves the state at REGISTER, so the next call tries
        // to register again.
        if (rc != 0)
            return rc;
        qornd_state = QORND_STATE_POLD_SYNC;
        QORND_TRACE("QORND_STATE_POLD_SYNC");
        return 0;
    }
    case QORND_STATE_POLD_SYNC:
        // The register reply moves the link on.
        return 0;
    case QORND_STATE_POLD_EXPLORE: {
        QORND_TRACE("Start exploring POLD hardware.");
        // The state changes only once both groups of queries are queued. If either fails the link
        // stays in EXPLORE and the next call starts again from the hardware queries. The failure
        // is traced and 0 is returned, so callers do not see it.
        int rc = poldQueryHwDevices();
        if (rc != 0) {
            QORND_TRACE("ERROR: poldQueryHwDevices Failed. rc=%d.", rc);
            return 0;
        }
        rc = poldQueryKelms();
        if (rc != 0) {
            QORND_TRACE("ERROR: poldQueryKelms Failed. rc=%d.", rc);
            return 0;
        }
        qornd_state = QORND_STATE_POLD_EXPLORING;
        QORND_TRACE("QORND_STATE_POLD_EXPLORING");
        return 0;
    }
    case QORND_STATE_POLD_EXPLORING: {
        // The exploration is over when no request waits to be sent and none waits for its answer.
        // The handler of a vport list queues one data query per vport before this runs: a list of
        // two vports leaves two entries in the out queue, so the link cannot turn steady between
        // the list and its data replies.
        const int n_out = pold_out_msg_queue.sizeQueue(nm_trace, appl_name);
        const int n_sent = pold_sent_msg_queue.sizeQueue(nm_trace, appl_name);
        QORND_TRACE("QORND_STATE_POLD_EXPLORING n_out_pold=%d, n_sent_pold=%d", n_out, n_sent);
        if (n_out != 0)
            return 0;
        if (n_sent == 1) {
            // With no time-outs, a single request that is never answered holds
            // the link here; its dump names it.
            PoldMsg waiting;
            int rc = pold_sent_msg_queue.getQueue(waiting, 0, nm_trace, appl_name);
            waiting.dumpPacket("checkQorndPoldState", nm_trace);
            return rc;
        }
        if (n_sent != 0)
            return 0;
        return enterSteadyState();
    }
    case QORND_STATE_POLD_STEADY:
    default:
        return 0;
    }
}

// Ends the exploration: drops duplicate records, gives each client the devices it owns and sends
// the lists. Stale records go first, so that no list names them. The return value is that of the
// last list queued, or 0 when no client takes one.
int Qornd::enterSteadyState()
{
    QORND_TRACE("QORND explore connections done. move to steady state.");
    QORND_TRACE("QORND_STATE_POLD_STEADY");
    qornd_state = QORND_STATE_POLD_STEADY;

    removeStaleVports();

    // Every registered client of the four list types gets its own list, not
    // only the newest of each type; one message object serves them all.
    NmMsg msg(appl_name, &nm_trace);
    int rc = 0;
    for (auto& c : clnts) {
        const int client_id = c.first;
        // Owned devices are marked up for every client, also for the types that get no list below,
        // and before the client's own list is built from the same records.
        for (auto& d : devs) {
            if (c.second.isOwnedDevice(d.second.getDeviceType(), appl_name)) {
                d.second.deviceUp(client_id);
                QORND_TRACE("device-id=%d up for client=%d", d.first, client_id);
            }
        }
        const eNmMsgPlugInType type = c.second.getClientType();
        switch (type) {
        case QORN_SMD:
        case QORN_TOPO:
        case QORN_TESKD:
        case QORN_BPCD:
            break;
        default:
            // Applies to the loop over the clients, not to the switch: a client of another type is
            // skipped without a message.
            continue;
        }
        msg.msgUpdateDeviceMap(0);
        msg.setDestination(client_id);
        setDeviceListFor(msg, type);
        if (type == QORN_SMD)
            QORND_TRACE("Sending DEV_MAP_UPDATE to SMD.");
        else if (type == QORN_TOPO)
            QORND_TRACE("Sending DEV_MAP_UPDATE to TOPOD.");
        else if (type == QORN_TESKD)
            QORND_TRACE("Sending DEV_MAP_UPDATE to TESKD.");
        else
            QORND_TRACE("Sending DEV_MAP_UPDATE to BPCD.");
        rc = enqueueNmOut(msg);
    }
    return rc;
}

// Sends one client the whole current list for its type, not just the device that changed, so
// callers must finish their changes to the map first. The message object may be used again for the
// next client, since its kind, destination and list are set anew on each call. A result of 0 does
// not prove delivery: enqueueNmOut also returns 0 when it drops a message for a client without a
// socket.
int Qornd::pushDeviceMap(NmMsg& msg, int client_id, eNmMsgPlugInType type)
{
    msg.msgUpdateDeviceMap(0);
    msg.setDestination(client_id);
    setDeviceListFor(msg, type);
    return enqueueNmOut(msg);
}

// Queues the registration only; the answer arrives later and is handled by processVoskRegister.
// The result decides whether checkQorndPoldState leaves the REGISTER state, so a failure must not
// come back as 0.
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

// ---- Register, pass-through and error replies --------------------------------------

int Qornd::processVoskRegister(PoldMsg& req, PoldMsg*& ppold_orig)
{
    int rc = removePoldOriginal(ppold_orig);
    // The link goes on either way, but a refused registration means the
    // server will send this console no notices: say so.
    if (req.getMinor() != REG_MASK_RESPONSE)
        QORND_TRACE("ERROR: POLD register request failed, minor=0x%X.",
                    static_cast<unsigned>(req.getMinor()));
    // Set whatever state the link was in, so a register reply that arrives in the steady state
    // starts a second exploration. The list handlers are built for that: they look up known
    // records by vport or address before they create new ones.
    qornd_state = QORND_STATE_POLD_EXPLORE;
    QORND_TRACE("Move qornd_state to QORND_STATE_POLD_EXPLORE.");
    return rc;
}

int Qornd::processTesk(PoldMsg& req, PoldMsg*& ppold_orig)
{
    (void)req;
    QORND_TRACE("ERROR: Received an unexpected TESK_PASS_THROUGH_RESPONSE from POLD.");
    // The payload is not used, but the request must still be taken off the sent queue, or the
    // exploration would wait for it.
    return removePoldOriginal(ppold_orig);
}

int Qornd::processIbSw(PoldMsg& req, PoldMsg*& ppold_orig)
{
    (void)req;
    QORND_TRACE("ERROR: Received an unexpected IB switch message from POLD.");
    return removePoldOriginal(ppold_orig);
}

// Settles a failed request without touching the device map. A service processor whose data query
// failed keeps its record as it was; when it is new, that means down and without an MTMS. The
// exploration can then finish without that answer.
int Qornd::processVoskError(PoldMsg& req, PoldMsg*& ppold_orig)
{
    QORND_TRACE("ERROR: Received an error response from POLD, seq=%d, device-id=%d.",
                req.getCorrelatorSeq(), req.getCorrelatorDevId());
    return removePoldOriginal(ppold_orig);
}

// ---- Query replies -----------------------------------------------------------------

int Qornd::processVoskQueries(PoldMsg& req, PoldMsg*& ppold_orig)
{
    const unsigned char minor = req.getMinor();
    QORND_TRACE("Start. minor=0x%X", static_cast<unsigned>(minor));

    int list_rc = 0;
    switch (minor) {
    case QUERY_TESKS_REQUEST:
        QORND_TRACE("ERROR: Received a QUERY_TESKS_REQUEST.");
        break;
    case QUERY_TESKS_FAILURE:
        QORND_TRACE("ERROR: Received a QUERY_TESKS_FAILURE.");
        break;
    case QUERY_TESK_DATA_REQUEST:
        QORND_TRACE("ERROR: Received a QUERY_TESK_DATA_REQUEST.");
        break;
    case QUERY_TESK_DATA_FAILURE:
        QORND_TRACE("ERROR: Received a QUERY_TESK_DATA_FAILURE.");
        break;
    case QUERY_GLOBAL_IPS_REQUEST:
        QORND_TRACE("ERROR: Received a QUERY_GLOBAL_IPS_REQUEST.");
        break;
    case QUERY_GLOBAL_IPS_FAILURE:
        QORND_TRACE("ERROR: Received a QUERY_GLOBAL_IPS_FAILURE.");
        break;
    case QUERY_PRK_BPAS_REQUEST:
        QORND_TRACE("ERROR: Received a QUERY_PRK_BPAS_REQUEST.");
        break;
    case QUERY_PRK_BPAS_FAILURE:
        QORND_TRACE("ERROR: Received a QUERY_PRK_BPAS_FAILURE.");
        break;
    case QUERY_PRK_BPA_DATA_REQUEST:
        QORND_TRACE("ERROR: Received a QUERY_PRK_BPA_DATA_REQUEST.");
        break;
    case QUERY_PRK_BPA_DATA_FAILURE:
        QORND_TRACE("ERROR: Received a QUERY_PRK_BPA_DATA_FAILURE.");
        break;
    case QUERY_IB_SWITCHES_REQUEST:
        QORND_TRACE("ERROR: Received a QUERY_IB_SWITCHES_REQUEST.");
        break;
    case QUERY_IB_SWITCHES_FAILURE:
        QORND_TRACE("ERROR: Received a QUERY_IB_SWITCHES_FAILURE.");
        break;
    case QUERY_TESKS_RESPONSE:
        list_rc = processVportList(req, DEV_CEC_TESK);
        break;
    case QUERY_PRK_BPAS_RESPONSE:
        list_rc = processVportList(req, DEV_BPC_TESK);
        break;
    case QUERY_TESK_DATA_RESPONSE:
        processServiceProcessorData(req, DEV_CEC_TESK);
        break;
    case QUERY_PRK_BPA_DATA_RESPONSE:
        processServiceProcessorData(req, DEV_BPC_TESK);
        break;
    case QUERY_GLOBAL_IPS_RESPONSE:
        processKelmList(req);
        break;
    case QUERY_IB_SWITCHES_RESPONSE:
        processSwitchList(req);
        break;
    default:
        QORND_TRACE("ERROR: Unrecognized minor=0x%X.", static_cast<unsigned>(minor));
        req.dumpPacket("processVoskQueries", nm_trace);
        break;
    }

    // When the reply matched a request, the caller gets the result of its removal. The result of a
    // vport list is returned only for a reply without a request; processVportList traces each of
    // its queueing results itself.
    if (ppold_orig != nullptr)
        return removePoldOriginal(ppold_orig);
    return list_rc;
}

// Returns the id of the record with this type and vport, or -1. Both must match, since the same
// number may stand for a device of another type. The walk does not stop at a match, so with
// several the last one met wins. The in_list flag changes only the trace text.
int Qornd::findServiceProcessor(eDeviceType type, uint32_t vport, bool in_list)
{
    int id = -1;
    for (const auto& d : devs) {
        // The record gives its vport as a signed value, so it is cast back before the comparison.
        // A vport of 0x80000001 went in as a negative int and compares equal again only as
        // uint32_t.
        if (!d.second.matchByType(type) || static_cast<uint32_t>(d.second.getVportIpAddr()) != vport)
            continue;
        if (type == DEV_CEC_TESK) {
            if (in_list)
                QORND_TRACE("Found DEV_CEC_TESK vport=0x%X, device-id=%d.", vport, d.first);
            else
                QORND_TRACE("Found DEV_CEC_TESK vport=0x%X, device-id=%d", vport, d.first);
        } else {
            if (in_list)
                QORND_TRACE("Found DEV_BPC_TESK vport=0x%X, device-id=%d.", vport, d.first);
            else
                QORND_TRACE("Found DEV_BPC_TESK vport=0x%X, device-id=%d", vport, d.first);
        }
        id = d.first;
    }
    return id;
}

// Adds a record that holds only its type, vport and owner; address, MTMS and version come with the
// data reply. Ids are drawn from next_device_id, which service processors, switches and peer
// consoles share, so an id used in one map does not turn up in the other. A client id of -1 means
// that no owner is known yet.
int Qornd::createServiceProcessor(eDeviceType type, uint32_t vport, int client_id)
{
    const int id = next_device_id;
    NmDevice dev(appl_name, &nm_trace, id, client_id, type, static_cast<int>(vport));
    // Down until its data reply is handled in the steady state.
    dev.deviceDown();
    // The map stores a copy, so the device has to be marked down before this line; a later change
    // to the local object would not reach the map.
    devs.emplace(id, dev);
    ++next_device_id;
    if (type == DEV_CEC_TESK)
        QORND_TRACE("Creating new DEV_CEC_TESK vport=0x%X, device-id=%d.", vport, id);
    else
        QORND_TRACE("Creating new DEV_BPC_TESK vport=0x%X, device-id=%d.", vport, id);
    return id;
}

// Turns a list of 4-byte vports into records and asks for the data of each one. Known vports are
// queried too, which refreshes their data. A vport listed twice finds the record made for its
// first entry, so it costs a second query but no second record. The return value is the result of
// the last query, or 0 for an empty list.
int Qornd::processVportList(PoldMsg& req, eDeviceType type)
{
    const std::string& p = req.getPayload();
    if (type == DEV_CEC_TESK)
        QORND_TRACE("Received a QUERY_TESKS_RESPONSE, process TESK vport list payload-size=%d.",
                    static_cast<int>(p.size()));
    else
        QORND_TRACE("Received a QUERY_PRK_BPAS_RESPONSE, process BPC vport list payload-size=%d.",
                    static_cast<int>(p.size()));

    int rc = 0;
    // Whole entries only: a remainder of 1 to 3 bytes carries no vport.
    for (size_t off = 0; off + 4 <= p.size(); off += 4) {
        // Entries are little-endian: the bytes 11 00 00 80 are vport 0x80000011. A payload of 10
        // bytes gives the entries at 0 and 4 and stops there, since 8 + 4 is more than 10.
        const uint32_t vport = wire::get32le(p.data() + off);
        int id = findServiceProcessor(type, vport, true);
        if (id < 0)
            id = createServiceProcessor(type, vport, -1);
        PoldMsg query;
        if (type == DEV_CEC_TESK) {
            // The device id travels with the query, and processServiceProcessorData reads it back
            // from the correlator of the reply to find the record.
            query.msgQueryCecsData(vport, id);
            rc = enqueuePoldOut(query);
            QORND_TRACE("Added msgQueryCecsData vport=0x%X, device-id=%d to pold out queue. rc=%d.",
                        vport, id, rc);
        } else {
            query.msgQueryBpcsData(vport, id);
            rc = enqueuePoldOut(query);
            QORND_TRACE("Added msgQueryBpcsData vport=0x%X, device-id=%d to pold out queue. rc=%d.",
                        vport, id, rc);
        }
    }
    return rc;
}

// Fills in the record named by the reply's correlator; the vport serves only the traces. In the
// steady state it also marks the device up, clears out stale records and sends new lists, in that
// order.
void Qornd::processServiceProcessorData(PoldMsg& req, eDeviceType type)
{
    const bool cec = type == DEV_CEC_TESK;
    const uint32_t vport = req.getVport();
    const int id = req.getCorrelatorDevId();
    if (cec)
        QORND_TRACE("Received a QUERY_TESK_DATA_RESPONSE for vport=0x%X, device-id=%d", vport, id);
    else
        QORND_TRACE("Received a QUERY_PRK_BPA_DATA_RESPONSE for vport=0x%X, device-id=%d", vport,
                    id);

    auto it = devs.find(id);
    // The record can be gone by the time its data arrives, erased as stale or as a backup while
    // the query was under way. The reply is then dropped, and no record is made from it.
    if (it == devs.end()) {
        QORND_TRACE("ERROR: Could not find device-id=%d in device list.", id);
        return;
    }

    const std::string ip = req.getTeskDataIpAddr();
    const std::string mtms = req.getTeskDataMtms();
    const unsigned short version = req.getTeskDataTeskMajorVersion(nm_trace);
    if (cec) {
        const unsigned short role = req.getTeskDataTeskRole(nm_trace);
        QORND_TRACE("Found device-id=%d in device list, updating it, ip-addr=%s, mtms=%s, "
                    "tesk_major_version=%d, tesk_role=%d",
                    id, ip.c_str(), mtms.c_str(), static_cast<int>(version),
                    static_cast<int>(role));
        // The role is read for this type only. A backup is dropped in every link state, before its
        // data is stored and without a push. Should its vport be listed or reported up again, it
        // gets a new record with a new id and is queried again.
        if (role == TESK_ROLE_BACKUP) {
            QORND_TRACE("DEV_CEC_TESK vport=0x%X, device-id=%d is a backup, removing it.", vport,
                        id);
            devs.erase(it);
            return;
        }
    } else {
        QORND_TRACE("Found device-id=%d in device list, updating it, ip-addr=%s, mtms=%s, "
                    "tesk_major_version=%d",
                    id, ip.c_str(), mtms.c_str(), static_cast<int>(version));
    }
    it->second.setIpAddr(ip);
    // The MTMS must be in the record before removeStaleVports runs, because that is what pairs two
    // records of one machine.
    it->second.setMtms(mtms);
    it->second.setTeskMajorVersion(version);

    // During the exploration the records are only filled in; the steady
    // state entry marks and pushes them all at once.
    if (qornd_state != QORND_STATE_POLD_STEADY)
        return;

    const eNmMsgPlugInType server_type = cec ? QORN_TESKD : QORN_BPCD;
    // Either id is -1 when no client of that type is registered. The device is marked up all the
    // same, and only the push to the absent daemon is left out.
    const int server_id = newestClientOfType(server_type);
    const int topo_id = newestClientOfType(QORN_TOPO);
    // Marking comes before the stale-record pass, which erases the down one of two records with
    // the same MTMS. If a machine was known under vport 0x10, now down, and answers under 0x11,
    // the record for 0x11 is up by then and the one for 0x10 goes.
    it->second.deviceUp(server_id);
    if (cec)
        QORND_TRACE("DEV_CEC_TESK vport=0x%X, device-id=%d up", vport, id);
    else
        QORND_TRACE("DEV_BPC_TESK vport=0x%X, device-id=%d up", vport, id);
    // May erase records, this one included: no iterator is used past here.
    removeStaleVports();

    NmMsg msg(appl_name, &nm_trace);
    if (server_id > 0) {
        pushDeviceMap(msg, server_id, server_type);
        if (cec)
            QORND_TRACE("Sending DEV_CEC_TESK state change up async to TESKD.");
        else
            QORND_TRACE("Sending DEV_BPC_TESK state change up async to BPCD.");
    }
    if (topo_id > 0) {
        pushDeviceMap(msg, topo_id, QORN_TOPO);
        if (cec)
            QORND_TRACE("Sending DEV_CEC_TESK state change up async to TOPOD.");
        else
            QORND_TRACE("Sending DEV_BPC_TESK state change up async to TOPOD.");
    }
}

// Updates the peer consoles, which only the topology daemon's list carries. Records are added or
// replaced but never removed here, so a console missing from a later reply stays listed. Nothing
// is pushed from here either; the consoles go out with the next list built for that daemon. A
// payload of 250 bytes yields the records at 0 and 100, and the last 50 bytes are ignored.
void Qornd::processKelmList(PoldMsg& req)
{
    QORND_TRACE("Received a QUERY_GLOBAL_IPS_RESPONSE, payload contains KELM ip-address list.");
    const std::string& p = req.getPayload();
    // Whole records only; a shorter remainder is ignored.
    for (size_t off = 0; off + KELM_RECORD_BYTES <= p.size(); off += KELM_RECORD_BYTES) {
        const char* r = p.data() + off;
        // The cast keeps a status of 0x80 or more positive: 0xC8 is stored and traced as 200,
        // where a signed char would give -56.
        const uint8_t status = static_cast<uint8_t>(r[KELM_STATUS_AT]);
        const uint32_t ip = wire::get32le(r + KELM_IP_AT);
        const uint32_t ip_reserved = wire::get32le(r + KELM_IP_RESERVED_AT);
        const std::string mtms = fieldText(r + KELM_MTMS_AT, KELM_MTMS_LEN);
        const std::string kelm_version = fieldText(r + KELM_VERSION_AT, KELM_VERSION_LEN);
        const std::string ela_version = fieldText(r + KELM_ELA_AT, KELM_ELA_LEN);
        const std::string qorn_version = fieldText(r + KELM_QORN_AT, KELM_QORN_LEN);

        KelmInfo kelm(appl_name, &nm_trace, mtms, ufra::timeOfDay(), false, ip, ip_reserved, status,
                      kelm_version, ela_version, qorn_version);

        // A console already known by its address keeps its record and id: a
        // second exploration must not list it twice.
        auto known = kelms_info.end();
        for (auto k = kelms_info.begin(); k != kelms_info.end(); ++k) {
            if (k->second.getIpAddr() == ip)
                known = k;
        }
        if (known != kelms_info.end()) {
            // The assignment on the next line replaces the whole record, its id included, so the
            // old id has to be put into the new one first.
            kelm.setId(known->first);
            known->second = kelm;
            QORND_TRACE("Updated KELM record device-id=%d: mtms=%s, ip_addr=0x%X, "
                        "connection_status=%d, kelm_version=%s, ela_version=%s, qorn_version=%s",
                        known->first, mtms.c_str(), ip, static_cast<int>(status),
                        kelm_version.c_str(), ela_version.c_str(), qorn_version.c_str());
            continue;
        }

        // The record carries its key as id, so that the consoles stay apart
        // for every reader of the lists.
        const int id = next_device_id;
        // Set before the record is copied into the map; the local object is gone after this pass
        // of the loop.
        kelm.setId(id);
        kelms_info.emplace(id, kelm);
        ++next_device_id;
        QORND_TRACE("Added new KELM record: mtms=%s, ip_addr=0x%X, connection_status=%d, "
                    "kelm_version=%s, ela_version=%s, qorn_version=%s",
                    mtms.c_str(), ip, static_cast<int>(status), kelm_version.c_str(),
                    ela_version.c_str(), qorn_version.c_str());
    }
}

// Takes in the listed switches by address. Switches missing from the list are left as they are,
// and nothing is pushed: during an exploration the lists go out on entry to the steady state.
void Qornd::processSwitchList(PoldMsg& req)
{
    const std::string& p = req.getPayload();
    QORND_TRACE("Received a QUERY_IB_SWITCHES_RESPONSE, process IB switch list payload-size=%d.",
                static_cast<int>(p.size()));
    for (size_t off = 0; off + 4 <= p.size(); off += 4) {
        const uint32_t addr = wire::get32le(p.data() + off);
        const std::string text = dottedAddress(addr);

        // A switch already known by its address keeps its record and id; being
        // listed, it counts as up.
        auto known = devs.end();
        for (auto d = devs.begin(); d != devs.end(); ++d) {
            if (d->second.matchByType(DEV_IB_SW) &&
                static_cast<uint32_t>(d->second.getVportIpAddr()) == addr)
                known = d;
        }
        if (known != devs.end()) {
            QORND_TRACE("Found IB_SW device-id=%d, ip-addr=0x%X, ip-addr=%s.", known->first, addr,
                        text.c_str());
            // The record's own client id is passed back in, so a switch that comes up again
            // through a list keeps its owner.
            if (!known->second.isUp())
                known->second.deviceUp(known->second.getClientId());
            continue;
        }

        const int id = next_device_id;
        // No owner is given yet. Entry to the steady state assigns one, if a registered client
        // owns devices of this type.
        NmDevice dev(appl_name, &nm_trace, id, -1, DEV_IB_SW, static_cast<int>(addr));
        dev.setIpAddr(text);
        QORND_TRACE("Add IB_SW device-id=%d, ip-addr=0x%X, ip-addr=%s.", id, addr, text.c_str());
        devs.emplace(id, dev);
        ++next_device_id;
    }
}

// Each pass erases at most one record and then starts over, so the loop ends when a pass finds
// nothing to erase. With records A and B down and C up for one machine, the first pass erases one
// down record, the second the other, and the third changes nothing. A down record that shares its
// MTMS with no other stays in the map.
void Qornd::removeStaleVports()
{
    // Two records of one machine reached under two vports: the down one is
    // stale. An MTMS not known yet (a failed data query, and every switch)
    // names no machine, so it matches nothing. After each erasure the walk
    // starts again from the beginning.
    for (;;) {
        bool erased = false;
        for (auto first = devs.begin(); first != devs.end(); ++first) {
            if (!isServiceProcessor(first->second.getDeviceType()))
                continue;
            const std::string mtms = first->second.getMtms();
            if (mtms.empty())
                continue;
            // Starting behind the first record looks at each pair once. The type of the second is
            // not compared: its MTMS must equal one that is not empty, and that alone makes the
            // match.
            for (auto second = std::next(first); second != devs.end(); ++second) {
                if (second->second.getMtms() != mtms)
                    continue;
                // Tested before the second record, so when both are down the one met first is
                // erased and the other stays, still down.
                if (!first->second.isUp()) {
                    QORND_TRACE("Removing stale vport for device device-id=%d, mtms=%s, vport=0x%X.",
                                first->first, mtms.c_str(),
                                static_cast<unsigned>(first->second.getVportIpAddr()));
                    devs.erase(first);
                    erased = true;
                    break;
                }
                if (!second->second.isUp()) {
                    QORND_TRACE("Removing stale vport for device device-id=%d, mtms=%s, vport=0x%X.",
                                second->first, mtms.c_str(),
                                static_cast<unsigned>(second->second.getVportIpAddr()));
                    devs.erase(second);
                    erased = true;
                    break;
                }
                // With both records up there is no telling which is stale, so both are kept and
                // the conflict is only traced. As nothing was erased, this does not restart the
                // walk.
                QORND_TRACE("ERROR: Two paths up to device mtms=%s, device-id=%d, vport=0x%X and "
                            "device-id=%d, vport=0x%X.",
                            mtms.c_str(), first->first,
                            static_cast<unsigned>(first->second.getVportIpAddr()), second->first,
                            static_cast<unsigned>(second->second.getVportIpAddr()));
            }
            if (erased)
                break; // first may be gone: never step from it
        }
        if (!erased)
            return;
    }
}

// ---- Notices -----------------------------------------------------------------------

int Qornd::processVoskAsync(PoldMsg& req, PoldMsg*& ppold_orig)
{
    (void)ppold_orig; // a notice answers no request
    const unsigned char minor = req.getMinor();
    QORND_TRACE("Minor=0x%X, vport=0x%X", static_cast<unsigned>(minor), req.getVport());

    // Notices are handled, and pushed, in every link state.
    switch (minor) {
    case TESK_ASYNC:
        QORND_TRACE("ERROR: Received unexpected TESK_ASYNC.");
        return 0;
    case TESK_STATE_CHANGE_ASYNC:
        QORND_TRACE("ERROR: Received unexpected TESK_STATE_CHANGE_ASYNC.");
        return 0;
    case PRK_TESK_UP_ASYNC:
        return processServiceProcessorUp(req, DEV_CEC_TESK);
    case PRK_BPA_UP_ASYNC:
        return processServiceProcessorUp(req, DEV_BPC_TESK);
    case PRK_TESK_DOWN_ASYNC:
        return processServiceProcessorDown(req, DEV_CEC_TESK);
    case PRK_BPA_DOWN_ASYNC:
        return processServiceProcessorDown(req, DEV_BPC_TESK);
    case IB_SWITCH_ADDED_ASYNC:
        return processSwitchNotice(req, true);
    case IB_SWITCH_REMOVED_ASYNC:
        return processSwitchNotice(req, false);
    default:
        QORND_TRACE("ERROR: Received unexpected async from POLD.");
        return 0;
    }
}

// The notice alone does not mark the device up. It makes sure there is a record and asks for its
// data; processServiceProcessorData marks it up and pushes the lists when the answer comes in the
// steady state. During an exploration the extra query counts as outstanding, so the link turns
// steady only after it is settled.
int Qornd::processServiceProcessorUp(PoldMsg& req, eDeviceType type)
{
    const bool cec = type == DEV_CEC_TESK;
    const uint32_t vport = req.getVport();
    if (cec)
        QORND_TRACE("Received an PRK_TESK_UP_ASYNC.");
    else
        QORND_TRACE("Received an PRK_BPA_UP_ASYNC.");

    int id = findServiceProcessor(type, vport, false);
    // Both kinds are owned by the service-processor daemon.
    if (id < 0)
        id = createServiceProcessor(type, vport, newestClientOfType(QORN_TESKD));

    PoldMsg query;
    int rc;
    if (cec) {
        query.msgQueryCecsData(vport, id);
        rc = enqueuePoldOut(query);
    } else {
        query.msgQueryBpcsData(vport, id);
        rc = enqueuePoldOut(query);
        QORND_TRACE("Added msgQueryBpcsData vport=0x%X, device-id=%d to pold out queue. rc=%d.",
                    vport, id, rc);
    }
    return rc;
}

// Marks every matching record down but keeps it, so that a device which returns under the same
// vport finds its old id. The record goes only when removeStaleVports meets the same MTMS in
// another record.
int Qornd::processServiceProcessorDown(PoldMsg& req, eDeviceType type)
{
    const bool cec = type == DEV_CEC_TESK;
    const uint32_t vport = req.getVport();
    if (cec)
        QORND_TRACE("Received an PRK_TESK_DOWN_ASYNC.");
    else
        QORND_TRACE("Received an PRK_BPA_DOWN_ASYNC.");

    for (auto& d : devs) {
        if (!d.second.matchByType(type) || static_cast<uint32_t>(d.second.getVportIpAddr()) != vport)
            continue;
        d.second.deviceDown();
        if (cec)
            QORND_TRACE("DEV_CEC_TESK vport=0x%X, device-id=%d down", vport, d.first);
        else
            QORND_TRACE("DEV_BPC_TESK vport=0x%X, device-id=%d down", vport, d.first);
    }

    // Pushed whether or not a record matched.
    NmMsg msg(appl_name, &nm_trace);
    // Holds the result of the last push made. The topology daemon comes second, so its result
    // replaces the other one when both are registered; it stays 0 when neither is.
    int rc = 0;
    const eNmMsgPlugInType server_type = cec ? QORN_TESKD : QORN_BPCD;
    const int server_id = newestClientOfType(server_type);
    if (server_id < 1) {
        if (cec)
            QORND_TRACE("ERROR: Could not find TESKD in the client list.");
        else
            QORND_TRACE("ERROR: Could not find BPCD in the client list.");
    } else {
        rc = pushDeviceMap(msg, server_id, server_type);
        if (cec)
            QORND_TRACE("Sending DEV_CEC_TESK state change down async to TESKD.");
        else
            QORND_TRACE("Sending DEV_BPC_TESK state change down async to BPCD.");
    }
    const int topo_id = newestClientOfType(QORN_TOPO);
    if (topo_id < 1) {
        QORND_TRACE("ERROR: Could not find TOPOD in the client list.");
    } else {
        rc = pushDeviceMap(msg, topo_id, QORN_TOPO);
        if (cec)
            QORND_TRACE("Sending DEV_CEC_TESK state change down async to TOPOD.");
        else
            QORND_TRACE("Sending DEV_BPC_TESK state change down async to TOPOD.");
    }
    return rc;
}

// Applies one switch notice to the map and sends the new lists to the switch and topology daemons.
// Unlike a service processor, a switch needs no further query: its address is all the record
// takes, so it is marked up at once. Only the first four payload bytes are read.
int Qornd::processSwitchNotice(PoldMsg& req, bool added)
{
    if (added)
        QORND_TRACE("Received an IB_SWITCH_ADDED_ASYNC.");
    else
        QORND_TRACE("Received an IB_SWITCH_REMOVED_ASYNC.");

    const std::string& p = req.getPayload();
    if (p.size() < 4) {
        // No address to act on; the map stays as it is.
        QORND_TRACE("ERROR: Switch notice minor=0x%X has %d payload bytes, ignored.",
                    static_cast<unsigned>(req.getMinor()), static_cast<int>(p.size()));
        return 0;
    }
    const uint32_t addr = wire::get32le(p.data());
    const int smd_id = newestClientOfType(QORN_SMD);

    bool matched = false;
    for (auto& d : devs) {
        if (!d.second.matchByType(DEV_IB_SW) ||
            static_cast<uint32_t>(d.second.getVportIpAddr()) != addr)
            continue;
        matched = true;
        if (added) {
            // The owner becomes the newest switch daemon, or -1 when none is registered; the
            // switch is marked in either case.
            d.second.deviceUp(smd_id);
            QORND_TRACE("DEV_IB_SW ipaddr=0x%X, device-id=%d up", addr, d.first);
        } else {
            d.second.deviceDown();
            QORND_TRACE("DEV_IB_SW ipaddr=0x%X, device-id=%d down", addr, d.first);
        }
    }
    // Only an added switch gets a new record. A removal for an unknown address changes nothing in
    // the map, yet the lists below are still sent.
    if (added && !matched) {
        const int id = next_device_id;
        const std::string text = dottedAddress(addr);
        NmDevice dev(appl_name, &nm_trace, id, smd_id, DEV_IB_SW, static_cast<int>(addr));
        dev.setIpAddr(text);
        QORND_TRACE("Add IB_SW device-id=%d, ip-addr=0x%X, ip-addr=%s.", id, addr, text.c_str());
        // Has to come before the copy into the map, or the stored record would miss the change.
        dev.deviceUp(smd_id);
        devs.emplace(id, dev);
        ++next_device_id;
    }

    NmMsg msg(appl_name, &nm_trace);
    int rc = 0;
    if (smd_id < 1) {
        QORND_TRACE("ERROR: Could not find SMD in the client list.");
    } else {
        rc = pushDeviceMap(msg, smd_id, QORN_SMD);
        if (added)
            QORND_TRACE("Sending DEV_IB_SW state change up async to SMD.");
        else
            QORND_TRACE("Sending DEV_IB_SW state change down async to SMD.");
    }
    const int topo_id = newestClientOfType(QORN_TOPO);
    if (topo_id < 1) {
        QORND_TRACE("ERROR: Could not find TOPOD in the client list.");
    } else {
        rc = pushDeviceMap(msg, topo_id, QORN_TOPO);
        if (added)
            QORND_TRACE("Sending DEV_IB_SW state change up async to TOPOD.");
        else
            QORND_TRACE("Sending DEV_IB_SW state change down async to TOPOD.");
    }
    return rc;
}
