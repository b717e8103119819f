// The answers to the statistics requests, as the hub-message worker hands
// them over: the topology daemon's device ids (GET_DEVICE_ID), a device's
// counters (READ_STATISTICS) and reset results (RESET_STATISTICS). Each
// answer leaves nm_in_queue and takes its request out of nm_sent_queue.
//
// Counters and errors go to the clients of the port that was asked about.
// The device that answers runs the master subnet manager of a whole subnet,
// so many watched ports share it, and its counter text does not name the
// port: the port is the location at the head of the request's payload. An
// answer whose request is no longer awaited (given up, or the daemon
// registered again) names no port: it is dropped, never sent by device, or
// one port's counters would reach every client of the switch as their own.
//
// A device-id answer holds io_clients_mutex for its scan and makes no queue
// call meanwhile; a failure is told to the last client of its location only,
// marked -2 for the one multicast and found again by its socket.

#include "Qorniod.h"

#include "ClientsLock.h"
#include "QorndRc.h"

#include <cstdio>

#define STATS_TRACE(...)                                                                           \
    nm_trace.trace(qornd_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,                \
                   QORNIOD_REVISION, __VA_ARGS__)

namespace {

// The shortest device-id answer that names a device: result and device id.
const int DEVICE_ID_FIXED_BYTES = 8;

std::string errorText(const char* request, int result)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "Error in %s %d", request, result);
    return buf;
}

// The location a statistics request was about: its payload up to the first
// zero byte (the whole payload of a GET_DEVICE_ID).
std::string requestLocation(const NmMsg& request)
{
    const std::string p = request.getPayload();
    return p.substr(0, p.find('\0'));
}

// The result of a statistics answer: 0 for success. A COM_REPLY carries no
// result of the device's; its destination state says why the device was not
// reached.
bool statisticsResult(const NmMsg& answer, int& result)
{
    if (answer.getCommand() == COM_REPLY) {
        result = static_cast<int>(answer.getDestinationState());
        return false;
    }
    return answer.isZero(result);
}

} // namespace

// ---- Requests and lines ---------------------------------------------------------------

bool Qorniod::findRequest(const NmMsg& answer, NmMsg& request)
{
    return nm_sent_queue.findQueueBySeq(request, answer.getSequence(), nm_trace, qornd_appl_name);
}

int Qorniod::statisticsLine(int sequence, bool have_request, const NmMsg& request, int device_id,
                            const std::string& text)
{
    if (!have_request) {
        STATS_TRACE("Qorniod::process_qornd_thr: answer seq=%d of dev=%d is no longer awaited. "
                    "Dropped.",
                    sequence, device_id);
        return -1;
    }
    return multicastToLocation(sequence, requestLocation(request), text);
}

int Qorniod::removeAnswered(NmMsg& answer, const char* name, bool have_request, NmMsg& request)
{
    int rc = nm_in_queue.rmQueue(answer, nm_trace, qornd_appl_name);
    if (rc < 0) {
        STATS_TRACE("Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue %s rc=%d", name, rc);
        return -1;
    }
    if (have_request) {
        // Gone meanwhile (given up as stale, or dropped by a new
        // registration): nothing matches, and that is all right.
        rc = nm_sent_queue.rmQueue(request, nm_trace, qornd_appl_name);
        if (rc < 0) {
            STATS_TRACE("Qorniod::process_qornd_thr: Fatal error nm_send_queue.rmQueue %s rc=%d",
                        name, rc);
            return -1;
        }
    } else {
        STATS_TRACE("Qorniod::process_qornd_thr: Warning nm_send_queue.findQueueBySeq didn't "
                    "find %s",
                    name);
    }
    STATS_TRACE("Qorniod::process_qornd_thr: request %s removed from queue.", name);
    return 0;
}

// ---- RESET_STATISTICS ------------------------------------------------------------------

int Qorniod::resetAnswer(NmMsg& msg)
{
    STATS_TRACE("Qorniod::process_qornd_thr: got RESET_STATISTICS.");
    NmMsg request(appl_name, &nm_trace);
    const bool have_request = findRequest(msg, request);
    if (removeAnswered(msg, "RESET_STATISTICS", have_request, request) < 0)
        return -1;
    int result = 0;
    if (statisticsResult(msg, result))
        return 0;
    STATS_TRACE("Handling RESET_STATISTICS error.");
    statisticsLine(msg.getSequence(), have_request, request, msg.getDestination(),
                   errorText("RESET_STATISTICS", result));
    return 0;
}

// ---- READ_STATISTICS -------------------------------------------------------------------

int Qorniod::statisticsAnswer(NmMsg& msg)
{
    int result = 0;
    int device_id = -1;
    std::string text;
    if (statisticsResult(msg, result)) {
        STATS_TRACE("Qorniod::process_qornd_thr: got READ_STATISTICS.");
        msg.getStats(device_id, text);
    } else {
        STATS_TRACE("Qorniod::process_qornd_thr: READ_STATISTICS error.");
        device_id = msg.getDestination();
        text = errorText("READ_STATISTICS", result);
    }

    NmMsg request(appl_name, &nm_trace);
    const bool have_request = findRequest(msg, request);
    const int seq = msg.getSequence();
    if (!have_request) {
        statisticsLine(seq, have_request, request, device_id, text);
    } else if (device_id < 1) {
        STATS_TRACE("Qorniod::process_qornd_thr: multicast failed bad dev id");
    } else {
        const int rc = statisticsLine(seq, have_request, request, device_id, text);
        STATS_TRACE("Qorniod::process_qornd_thr: multicast type=%d, seq=%d. rc=%d",
                    static_cast<int>(READ_STATISTICS), seq, rc);
    }
    return removeAnswered(msg, "READ_STATISTICS", have_request, request);
}

// ---- GET_DEVICE_ID ---------------------------------------------------------------------

int Qorniod::deviceIdAnswer(NmMsg& msg)
{
    int result = 0;
    bool ok = msg.isZero(result);
    // Too short to name a device (the hub's own refusal is 4 bytes): a
    // failure, also when its first bytes read as success.
    const bool names_device = msg.getPayloadBytes() >= DEVICE_ID_FIXED_BYTES;
    if (ok && !names_device) {
        ok = false;
        result = CMD_FAILED;
    }
    if (ok)
        STATS_TRACE("Qorniod::process_qornd_thr: got GET_DEVICE_ID.");
    else
        STATS_TRACE("Qorniod::process_qornd_thr: GET_DEVICE_ID error.");

    // Before the lock: no queue call while the tables are held.
    NmMsg request(appl_name, &nm_trace);
    const bool have_request = findRequest(msg, request);

    ClientsLock tables(io_clients_mutex);
    if (!tables.held()) {
        STATS_TRACE("Qorniod::process_qornd_thr: Unable to lock io_clients_mutex=%d",
                    tables.result());
        return -1;
    }
    std::string loc, port, guid, prefix;
    int device_id = -1;
    bool known_location = true;
    if (names_device) {
        device_id = msg.getDeviceId(loc, port, guid, prefix);
    } else {
        // Only the request tells which location the answer is about.
        known_location = have_request;
        if (have_request)
            loc = requestLocation(request);
    }

    int told = -1; // the socket of the client to tell of a failure
    const auto stats = io_clients.find(IoClient::TYPE_STATISTICS);
    if (known_location && stats != io_clients.end()) {
        for (IoClient& c : stats->second) {
            if (c.getLocation() != loc)
                continue;
            if (!ok) {
                told = c.getSocket(); // the last one decides
                continue;
            }
            c.setDeviceId(device_id);
            c.setPortIndex(port);
            c.setNodeGuid(guid);
            c.setSubnetPrefix(prefix);
            IoClient entry;
            entry.setLocation(loc);
            entry.setPortIndex(port);
            entry.setNodeGuid(guid);
            entry.setSubnetPrefix(prefix);
            entry.setDeviceId(device_id);
            statistical_devs.erase(loc);
            statistical_devs.emplace(loc, entry);
            STATS_TRACE("new statistical_devs pair loc=%s dev_id=%d port=%s guid=%s prefix=%s",
                        c.getLocation().c_str(), c.getDeviceId(), c.getPortIndex().c_str(),
                        c.getNodeGuid().c_str(), c.getSubnetPrefix().c_str());
        }
    }
    const int unlocked = tables.release();
    if (unlocked != 0) {
        STATS_TRACE("Qorniod::process_qornd_thr: Unable to unlock io_clients_mutex=%d", unlocked);
        return -1;
    }

    if (told >= 0) {
        STATS_TRACE("Handling GET_DEVICE_ID error.");
        // multicast takes the lock itself; the client may have closed
        // meanwhile, and then nobody is marked or told.
        if (markClient(told, loc, -2)) {
            multicast(READ_STATISTICS, msg.getSequence(), -2, errorText("GET_DEVICE_ID", result));
            markClient(told, loc, -1);
        }
    }
    return removeAnswered(msg, "GET_DEVICE_ID", have_request, request);
}

bool Qorniod::markClient(int fd, const std::string& loc, int device_id)
{
    ClientsLock tables(io_clients_mutex);
    if (!tables.held())
        return false;
    const auto stats = io_clients.find(IoClient::TYPE_STATISTICS);
    if (stats == io_clients.end())
        return false;
    // The location too: the socket's number may have gone to a new client.
    for (IoClient& c : stats->second) {
        if (c.getSocket() == fd && c.getLocation() == loc) {
            c.setDeviceId(device_id);
            return true;
        }
    }
    return false;
}
