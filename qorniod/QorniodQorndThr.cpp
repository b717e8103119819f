// The hub-message worker: every message the main loop read from the hub, in
// arrival order from nm_in_queue, dispatched by command and sub-command.
// Refresh notices go to the graphical clients of their kind, coalesced: after
// a quiet period the first one is sent at once and opens a 15 s window;
// notices in the window are held, one per kind with its latest number, and
// sent at its end (topology, management, event log), which opens the next
// window; a window that held nothing ends the mode. While the mode is on the
// worker looks at its queue once a second instead of blocking on it.
//
// The statistics answers (device ids, counters, resets) are handled in
// QorniodStatsAnswers.cpp.
//
// The queue is dumped to the trace once per pass, before its first message,
// rather than before every message: under a backlog of n messages a dump per
// message writes n * n / 2 entries and the worker falls further behind.

#include "Qorniod.h"

#include "ClientsLock.h"
#include "Clock.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

// The worker's lines outside its waiting and its window carry the hub
// queues' application name.
#define QORND_THR_TRACE(...)                                                                       \
    nm_trace.trace(qornd_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,                \
                   QORNIOD_REVISION, __VA_ARGS__)


void* Qorniod::process_qornd_thr(void* obj)
{
    pthread_detach(pthread_self());
    QORND_THR_TRACE("Qorniod::process_qornd_thr: run forever new thread pid=%u.",
                    static_cast<unsigned>(syscall(SYS_gettid)));
    qorndStart();
    for (;;) {
        if (qorndPass() < 0)
            return obj;
    }
}

void Qorniod::qorndStart()
{
    wait_to_refresh_mode = false;
    wait_to_refresh_interval = 15;
    topo_refresh_pending = false;
    mng_refresh_pending = false;
    event_refresh_pending = false;
}

time_t Qorniod::dTime(long start) { return IoCmd::dTime(start); }

int Qorniod::qorndPass()
{
    int count = 0;
    if (wait_to_refresh_mode)
        count = refreshWindow();
    if (!wait_to_refresh_mode && count >= 0)
        count = waitForMessages();
    if (count < 0) {
        QORNIOD_TRACE("waitQueue fatal error. exit.");
        return -1;
    }
    return handleQueued(count);
}

int Qorniod::waitForMessages()
{
    QORNIOD_TRACE("QorniodQorndThr: Waitig on queue");
    return nm_in_queue.waitQueue(nm_trace, qornd_appl_name);
}

int Qorniod::refreshWindow()
{
    if (dTime(static_cast<long>(wait_to_refresh_start)) < wait_to_refresh_interval) {
        ufra::sleepSeconds(1);
        const int count = nm_in_queue.sizeQueue(nm_trace, qornd_appl_name);
        QORNIOD_TRACE("QorniodQorndThr: After sleep for wait_to_refresh_mode num_reqs=%d", count);
        return count;
    }

    int rc1 = 0, rc2 = 0, rc3 = 0;
    if (topo_refresh_pending) {
        QORNIOD_TRACE("QorniodQorndThr:send topology refresh for wait_to_refresh_mode seq=%d",
                      last_topo_sequence);
        rc1 = multicast(REFRESH_TOPO, last_topo_sequence, 0, std::string());
    }
    if (mng_refresh_pending) {
        QORNIOD_TRACE("QorniodQorndThr:send management refresh for wait_to_refresh_mode seq=%d",
                      last_mng_sequence);
        rc2 = multicast(REFRESH_MNG, last_mng_sequence, 0, std::string());
    }
    if (event_refresh_pending) {
        QORNIOD_TRACE("QorniodQorndThr:send event refresh for wait_to_refresh_mode seq=%d",
                      last_event_sequence);
        rc3 = multicast(REFRESH_EVENT, last_event_sequence, 0, std::string());
    }
    if (rc1 != 0 || rc2 != 0 || rc3 != 0)
        QORNIOD_TRACE("QorniodQorndThr:Bad multicast rc1=%d rc2=%d rc3=%d for wait_to_refresh_mode",
                      rc1, rc2, rc3);

    int count = 0;
    if (topo_refresh_pending || mng_refresh_pending || event_refresh_pending) {
        wait_to_refresh_start = ufra::timeOfDay().tv_sec;
        ufra::sleepSeconds(1);
        count = nm_in_queue.sizeQueue(nm_trace, qornd_appl_name);
        QORNIOD_TRACE("QorniodQorndThr: Staying in wait_to_refresh_mode, num_reqs=%d.", count);
    } else {
        QORNIOD_TRACE("QorniodQorndThr: Leaving wait_to_refresh_mode.");
        wait_to_refresh_mode = false;
    }
    topo_refresh_pending = false;
    mng_refresh_pending = false;
    event_refresh_pending = false;
    return count;
}

int Qorniod::handleQueued(int count)
{
    if (count > 0)
        nm_in_queue.dumpQueue("Qorniod::process_qornd_thr", nm_trace, qornd_appl_name);
    while (count > 0) {
        QORND_THR_TRACE("Qorniod::process_qornd_thr: imsg=%u of nm_in_queue=%u.", 0u,
                        static_cast<unsigned>(count));
        NmMsg msg(appl_name, &nm_trace);
        const int got = nm_in_queue.getQueue(msg, 0, nm_trace, qornd_appl_name);
        if (got < 0) {
            QORNIOD_TRACE("imsg=%d. Fatal error getQueue rc=%d", 0, got);
            return -1;
        }
        if (got > 0)
            return 0;
        QORND_THR_TRACE("Qorniod::process_qornd_thr: cmd=%u scmd=%u seq=%u src=%u dest=%u "
                        "dstate=%u.",
                        static_cast<unsigned>(msg.getCommand()),
                        static_cast<unsigned>(msg.getSubCommand()),
                        static_cast<unsigned>(msg.getSequence()),
                        static_cast<unsigned>(msg.getSourceId()),
                        static_cast<unsigned>(msg.getDestination()),
                        static_cast<unsigned>(msg.getDestinationState()));

        const eNmMsgCommand cmd = msg.getCommand();
        const eNmMsgSubCommand scmd = msg.getSubCommand();
        // A COM_REPLY is the device's daemon saying it could not reach the
        // device: the failed answer of a statistics request.
        const bool statistics_reply = cmd == DEV_REPLY || cmd == NM_REPLY || cmd == COM_REPLY;
        int rc;
        if (cmd == NM_ASYNC)
            rc = refreshNotice(msg);
        else if (statistics_reply && scmd == RESET_STATISTICS)
            rc = resetAnswer(msg);
        else if (statistics_reply && scmd == READ_STATISTICS)
            rc = statisticsAnswer(msg);
        else if ((cmd == APPL_REPLY || cmd == NM_REPLY) && scmd == GET_DEVICE_ID)
            rc = deviceIdAnswer(msg);
        else
            rc = dropInvalid(msg);
        if (rc < 0)
            return -1;
        --count;
    }
    return 0;
}

int Qorniod::refreshNotice(NmMsg& msg)
{
    QORND_THR_TRACE("Qorniod::process_qornd_thr: got NM_ASYNC.");
    const eNmMsgSubCommand scmd = msg.getSubCommand();
    const int seq = msg.getSequence();
    if (!wait_to_refresh_mode) {
        // Whatever it is: a notice multicast refuses opens the window too.
        const int rc = multicast(scmd, seq, 0, std::string());
        QORND_THR_TRACE("Qorniod::process_qornd_thr: multicast type=%d, seq=%d. rc=%d",
                        static_cast<int>(scmd), seq, rc);
        wait_to_refresh_mode = true;
        wait_to_refresh_start = ufra::timeOfDay().tv_sec;
        QORND_THR_TRACE("Qorniod::precess_qornd_thr: Entering wait_to_refresh_mode");
    } else {
        QORND_THR_TRACE("Qorniod::precess_qornd_thr: Delaying for wait_to_refresh_mode, type=%d, "
                        "seq=%d",
                        static_cast<int>(scmd), seq);
        if (scmd == REFRESH_TOPO) {
            topo_refresh_pending = true;
            last_topo_sequence = seq;
        } else if (scmd == REFRESH_MNG) {
            mng_refresh_pending = true;
            last_mng_sequence = seq;
        } else if (scmd == REFRESH_EVENT) {
            event_refresh_pending = true;
            last_event_sequence = seq;
        }
    }
    const int rc = nm_in_queue.rmQueue(msg, nm_trace, qornd_appl_name);
    if (rc < 0) {
        QORND_THR_TRACE("Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue NM_ASYNC rc=%d",
                        rc);
        return -1;
    }
    QORND_THR_TRACE("Qorniod::process_qornd_thr: request NM_ASYNC removed from queue.");
    return 0;
}

int Qorniod::dropInvalid(NmMsg& msg)
{
    QORND_THR_TRACE("Qorniod::process_qornd_thr: not valid. Drop request.");
    const int rc = nm_in_queue.rmQueue(msg, nm_trace, qornd_appl_name);
    if (rc < 0) {
        QORND_THR_TRACE("Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue rc=%d", rc);
        return -1;
    }
    return 0;
}

int Qorniod::multicast(eNmMsgSubCommand type, int sequence, int device_id, const std::string& data)
{
    return multicastTo(type, sequence, device_id, nullptr, data);
}

int Qorniod::multicastToLocation(int sequence, const std::string& location, const std::string& data)
{
    return multicastTo(READ_STATISTICS, sequence, -1, &location, data);
}

int Qorniod::multicastTo(eNmMsgSubCommand type, int sequence, int device_id,
                         const std::string* location, const std::string& data)
{
    const std::string* word = nullptr;
    IoClient::e_client_type kind = IoClient::TYPE_NONE;
    switch (type) {
    case REFRESH_TOPO:
        word = &IoCmd::CMD_NM_REFRESH_TOPOLOGY;
        kind = IoClient::TYPE_TOPOLOGY;
        break;
    case REFRESH_MNG:
        word = &IoCmd::CMD_NM_REFRESH_MANAGEMENT;
        kind = IoClient::TYPE_MANAGEMENT;
        break;
    case REFRESH_EVENT:
        word = &IoCmd::CMD_NM_REFRESH_EVENT_LOG;
        kind = IoClient::TYPE_EVENT_LOG;
        break;
    case READ_STATISTICS:
        word = &IoCmd::CMD_NM_READ_STATISTICS;
        kind = IoClient::TYPE_STATISTICS;
        break;
    default:
        QORND_THR_TRACE("Qorniod::multicast: unrecognized refresh type found in request. Drop it.");
        return -1;
    }

    ClientsLock tables(io_clients_mutex);
    if (!tables.held())
        return 0;
    const auto clients = io_clients.find(kind);
    if (clients != io_clients.end()) {
        for (const IoClient& c : clients->second) {
            QORND_THR_TRACE("Qorniod::multicast send refresh to client socket=%d, sequence=%d",
                            c.getSocket(), sequence);
            IoCmd line(*word, sequence);
            if (type == READ_STATISTICS) {
                const bool addressed = location != nullptr
                                           ? c.getLocation() == *location
                                           : device_id != -1 && device_id == c.getDeviceId();
                if (!addressed)
                    continue;
                line.setData(data);
            }
            // A client that takes nothing stays registered; one whose line
            // was cut has its socket shut down, and the loop closes it.
            const int rc = line.send(c.getSocket(), nm_trace);
            QORND_THR_TRACE("multicast client socket%d, seq=%d. rc=%d", c.getSocket(), sequence, rc);
        }
    }
    return tables.release() == 0 ? 0 : -1;
}
