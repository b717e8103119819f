// The hardware-server reply thread, in its first form: it takes each message
// the poll loop put on pold_in_queue, hands the answer to the register
// request to the registration state and drops the rest with a trace. Replies
// and notices are folded into hub messages later.

#include "Qornteskd.h"
#include "WorkerCancel.h"

#include "NmTrace.h"

namespace {

const char* const SEPARATOR = "----------------------------------------------";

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

        while (num_pold_msgs > 0) {
            PoldMsg poldMsg;
            int rc = pold_in_queue.getQueue(poldMsg, 0, nm_trace, pold_appl_name);
            if (rc == 1)
                continue; // the lock was not taken: at once again
            if (rc < 0) {
                TESKD_TRACE_AS(pold_appl_name, "pold_in_queue.getQueue() failed. rc = %d. Exiting.",
                               rc);
                return obj;
            }
            if (rc != 0)
                break;

            TESKD_TRACE_AS(pold_appl_name, "major = %#04x, minor = %#04x, vport = %#010x.",
                           static_cast<unsigned>(poldMsg.getMajor()),
                           static_cast<unsigned>(poldMsg.getMinor()), poldMsg.getVport());
            TESKD_TRACE_AS(pold_appl_name, "seq = %d.", poldMsg.getCorrelatorSeq());
            if (poldMsg.getMajor() == VOSK_REGISTER) {
                NmMsg none(pold_appl_name, &nm_trace);
                updatePoldRegistrationState(poldMsg, none);
            } else {
                TESKD_TRACE_AS(pold_appl_name, "Major %#04x not yet handled. Dropping message.",
                               static_cast<unsigned>(poldMsg.getMajor()));
                poldMsg.dumpPacket("Qornteskd::processPoldThr", nm_trace);
            }

            rc = pold_in_queue.rmQueue(poldMsg, nm_trace, pold_appl_name);
            if (rc < 0) {
                TESKD_TRACE_AS(pold_appl_name, "pold_in_queue.rmQueue() failed. rc = %d. Exiting.",
                               rc);
                return obj;
            }
            --num_pold_msgs;
        }

        teskd::pauseBetweenPasses();
    }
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
