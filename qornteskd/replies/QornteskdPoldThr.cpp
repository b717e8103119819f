// The hardware-server reply thread: takes each message the poll loop put on
// pold_in_queue, finds the hub message it belongs to, folds it in and sends
// the hub message on once it is complete. A notice, or an answer whose hub
// message has gone, becomes a device event of its server.
//
// An answer is matched on its correlator's sequence and device id together
// (the device id is the hub message's destination, 0 for a device event):
// sequences of different requesters collide once their counters pass 1000.
// The register reply is told by its major code before any search, so it can
// never take a pending request with it.

#include "Qornteskd.h"
#include "WorkerCancel.h"

#include "NmTrace.h"
#include "VoskCodes.h"
#include "Clock.h"

namespace {

const char* const SEPARATOR = "----------------------------------------------";
const int MAX_SEQUENCE_TRIES = 1000;

} // namespace

void* Qornteskd::processPoldThr(void* obj)
{
    teskd::workerStart();
    TESKD_TRACE_AS(pold_appl_name, "Run forever on new thread pid = %lu.",
                   static_cast<unsigned long>(pthread_self()));
    for (;;) {
        int num_pold_msgs = pold_in_queue.sizeQueue(nm_trace, pold_appl_name);
        if (num_pold_msgs < 0) {
            TESKD_TRACE_AS(pold_appl_name, "sizeQueue() failed. rc = %d. Exiting.", num_pold_msgs);
            return obj;
        }
        if (num_pold_msgs == 0) {
            int rc;
            {
                teskd::CancelPoint wait_here;
                rc = pold_in_queue.waitQueue(nm_trace, pold_appl_name);
            }
            if (rc < 0) {
                TESKD_TRACE_AS(pold_appl_name, "waitQueue() fatal error. rc = %d. Exiting.", rc);
                return obj;
            }
            num_pold_msgs = pold_in_queue.sizeQueue(nm_trace, pold_appl_name);
            if (num_pold_msgs < 0) {
                TESKD_TRACE_AS(pold_appl_name, "sizeQueue() failed. rc = %d. Exiting.",
                               num_pold_msgs);
                return obj;
            }
        }

        if (poldPass(num_pold_msgs) < 0)
            return obj;

        teskd::pauseBetweenPasses();
    }
}

// The pause after a pass stays; what the pass handles does not stop at the
// messages it found at its start. A notice's follow-up requests leave at once
// and their answers come back within a few milliseconds: a pass that queued
// requests waits for their answers and handles each as it comes, so a device
// event (or an exploration) ends within the pass that began its exchange,
// not one pause later for every round of requests. Messages that come while
// a pass runs are handled in it as well.
int Qornteskd::poldPass(int num_pold_msgs)
{
    const long queued_before = requests_queued.load();
    long answers = 0;
    int handled = 0;
    for (;;) {
        while (num_pold_msgs > 0) {
            PoldMsg poldMsg;
            int rc = pold_in_queue.getQueue(poldMsg, 0, nm_trace, pold_appl_name);
            if (rc == 1)
                continue; // the lock was not taken: at once again
            if (rc < 0) {
                TESKD_TRACE_AS(pold_appl_name, "pold_in_queue.getQueue() failed. rc = %d. Exiting.",
                               rc);
                return rc;
            }
            if (rc != 0)
                break;

            rc = handlePoldMessage(poldMsg);
            if (rc < 0)
                return rc;

            rc = pold_in_queue.rmQueue(poldMsg, nm_trace, pold_appl_name);
            if (rc < 0) {
                TESKD_TRACE_AS(pold_appl_name, "pold_in_queue.rmQueue() failed. rc = %d. Exiting.",
                               rc);
                return rc;
            }
            ++handled;
            if (poldMsg.getMajor() == VOSK_TESK_MAJOR || poldMsg.getMajor() == VOSK_ERROR)
                ++answers;
            if (--num_pold_msgs == 0) {
                // What came while the pass ran.
                num_pold_msgs = pold_in_queue.sizeQueue(nm_trace, pold_appl_name);
                if (num_pold_msgs < 0) {
                    TESKD_TRACE_AS(pold_appl_name, "sizeQueue() failed. rc = %d. Exiting.",
                                   num_pold_msgs);
                    return num_pold_msgs;
                }
            }
        }
        // Answers to requests of earlier passes count as well: at worst the
        // pass ends early and its answers wait for the next one.
        if (requests_queued.load() - queued_before - answers <= 0)
            return handled;
        num_pold_msgs = waitPoldIn(answer_wait_ms);
        if (num_pold_msgs <= 0)
            return num_pold_msgs < 0 ? num_pold_msgs : handled;
    }
}

int Qornteskd::waitPoldIn(int ms)
{
    int rc;
    {
        teskd::CancelPoint wait_here;
        rc = pold_in_queue.waitQueue(ms, nm_trace, pold_appl_name);
    }
    if (rc < 0) {
        TESKD_TRACE_AS(pold_appl_name, "waitQueue() fatal error. rc = %d. Exiting.", rc);
        return rc;
    }
    const int n = pold_in_queue.sizeQueue(nm_trace, pold_appl_name);
    if (n < 0)
        TESKD_TRACE_AS(pold_appl_name, "sizeQueue() failed. rc = %d. Exiting.", n);
    return n;
}

int Qornteskd::handlePoldMessage(PoldMsg& poldMsg)
{
    const unsigned vport = poldMsg.getVport();
    const int seq = poldMsg.getCorrelatorSeq();
    TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x, vport = %#010x.",
                   static_cast<unsigned>(poldMsg.getMajor()),
                   static_cast<unsigned>(poldMsg.getMinor()), vport);
    TESKD_TRACE_AS(pold_appl_name, "seq = %d.", seq);

    if (poldMsg.getMajor() == VOSK_REGISTER) {
        NmMsg none(pold_appl_name, &nm_trace);
        updatePoldRegistrationState(poldMsg, none);
        return 0;
    }

    NmMsg nm_original(pold_appl_name, &nm_trace);
    bool found = nm_in_queue.findQueueBySeqAndDest(
        nm_original, seq, poldMsg.getCorrelatorDevId(), nm_trace, pold_appl_name);
    // An acknowledgement's answer never joins a device event that still waits
    // for its data: it leaves as an empty event of its own, as it does when
    // its event has already gone.
    if (found && nm_original.getCommand() == DEV_ASYNC && isAcknowledgementAnswer(poldMsg)) {
        ExchangeRecord rec;
        if (exchanges.find(nm_original.getSequence(), nm_original.getDestination(), rec) &&
            rec.data_pending > 0) {
            TESKD_TRACE_AS(pold_appl_name, "Acknowledgement answered while seq = %#010x waits.",
                           static_cast<unsigned>(nm_original.getSequence()));
            nm_original = NmMsg(pold_appl_name, &nm_trace);
            found = false;
        }
    }
    if (!found) {
        if (vport == 0) {
            TESKD_TRACE_AS(pold_appl_name, "Vport %#010x invalid. Dropping async.", vport);
            poldMsg.dumpPacket("Qornteskd::processPoldThr", nm_trace);
            return 0;
        }
        // Only a device event's requests carry device id 0: an answer naming
        // a server belongs to a hub request that has already been answered
        // (or given up). It is no news of the server, and taken for one a
        // late state answer would read as a power change nobody made.
        if (poldMsg.getMajor() != VOSK_ASYNC && poldMsg.getCorrelatorDevId() != 0) {
            TESKD_TRACE_AS(pold_appl_name,
                           "Answer seq = %d for device %d has no request any more. Dropped.", seq,
                           poldMsg.getCorrelatorDevId());
            return 0;
        }
        TESKD_TRACE_AS(pold_appl_name, "TESK async received from vport %#010x.", vport);
        TESKD_TRACE_AS(pold_appl_name, "pold_devs size = %u.",
                       static_cast<unsigned>(pold_devs.size()));
        const int devid = pold_devs.deviceIdByVport(static_cast<int>(vport));
        if (devid <= 0) {
            TESKD_TRACE_AS(pold_appl_name, "Device ID invalid. Dropping async.");
            return 0;
        }
        // Device events all carry destination 0, and their sequences (device
        // id x 1000 + a counter that every message advances) meet another
        // server's once the counter has moved on by 1000: a sequence still
        // pending is not given out again, or one event would take the
        // other's answers.
        const time_t now = ufra::timeOfDay().tv_sec;
        for (int tries = 0;; ++tries) {
            nm_original.msgDevAsync(devid, std::string());
            if (exchanges.openFresh(nm_original.getSequence(), nm_original.getDestination(), now))
                break;
            if (tries == MAX_SEQUENCE_TRIES) {
                TESKD_TRACE_AS(pold_appl_name, "No free sequence for a device event. Dropping async.");
                return 0;
            }
        }
        nm_original.expectSubReply(1);
        nm_original.msgSent(SUB_REQUEST_TIMEOUT_S);
        const int rc = nm_in_queue.addQueue(nm_original, nm_trace, pold_appl_name);
        TESKD_TRACE_AS(pold_appl_name, "Create NmMsg async, seq = %#010x. rc = %d.",
                       static_cast<unsigned>(nm_original.getSequence()), rc);
    }

    NmMsg saved_nm(nm_original);
    bool use_saved_nm_for_rm = false;
    int rc = 0;
    const bool done = updateCommandWithResponse(poldMsg, nm_original, rc, use_saved_nm_for_rm);
    if (!done) {
        TESKD_TRACE_AS(pold_appl_name, "More data needed before we send.");
        rc = nm_in_queue.modifyQueue(nm_original, nm_trace, pold_appl_name);
        if (rc < 0) {
            TESKD_TRACE_AS(pold_appl_name, "nm_in_queue.modifyQueue() failed. rc = %d. Exiting.",
                           rc);
            return rc;
        }
        return 0;
    }

    pold_devs.releaseLock(nm_original.getDestination(), seq);
    TESKD_TRACE_AS(pold_appl_name, "Update operation complete. Sending data to qornd.");
    NmMsg command_reply(nm_original);
    if (command_reply.getCommand() == DEV_ASYNC)
        command_reply.msgReSend();
    else
        command_reply.msgDevReplyOnly();
    NmMsg& queued = use_saved_nm_for_rm ? saved_nm : nm_original;
    rc = nm_in_queue.rmQueue(queued, nm_trace, pold_appl_name);
    if (rc < 0) {
        TESKD_TRACE_AS(pold_appl_name, "nm_in_queue.rmQueue() failed. rc = %d. Exiting.", rc);
        return rc;
    }
    exchanges.close(saved_nm.getSequence(), saved_nm.getDestination());
    rc = nm_out_queue.addQueue(command_reply, nm_trace, pold_appl_name);
    if (rc < 0) {
        TESKD_TRACE_AS(pold_appl_name, "nm_out_queue.addQueue() failed. rc = %d. Exiting.", rc);
        return rc;
    }
    return 0;
}

void Qornteskd::updatePoldRegistrationState(PoldMsg& pold_response, NmMsg& nm_command)
{
    (void)nm_command;
    TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x.",
                   static_cast<unsigned>(pold_response.getMajor()),
                   static_cast<unsigned>(pold_response.getMinor()));
    const std::string& payload = pold_response.getPayload();
    nm_trace.dumpBytes(pold_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                       QORNTESKD_REVISION, "REG_RESP", payload.data(),
                       static_cast<int>(payload.size()));
    TESKD_TRACE_AS(pold_appl_name, "%s", SEPARATOR);
    switch (pold_response.getMinor()) {
    case REG_MASK_RESPONSE:
        TESKD_TRACE_AS(pold_appl_name, "Successfully registered with Hardware Server.");
        break;
    case REG_MASK_FAILURE:
        TESKD_TRACE_AS(pold_appl_name, "Did not successfully register with Hardware Server.");
        break;
    default:
        break;
    }
    TESKD_TRACE_AS(pold_appl_name, "%s", SEPARATOR);
}
