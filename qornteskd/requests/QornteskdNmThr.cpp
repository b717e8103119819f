// The hub-request thread, in its first form: it applies the hub's
// device-map notices to the server map and drops every other entry of
// nm_in_queue with a trace. Requests to the hardware server come later.

#include "Qornteskd.h"
#include "WorkerCancel.h"

#include "NmTrace.h"

void* Qornteskd::processNmThr(void* obj)
{
    teskd::workerStart();
    TESKD_TRACE_AS(nm_appl_name, "Run forever on new thread pid = %lu.",
                   static_cast<unsigned long>(pthread_self()));
    for (;;) {
        int num_nm_reqs;
        {
            teskd::CancelPoint wait_here;
            num_nm_reqs = nm_in_queue.waitQueue(nm_trace, nm_appl_name);
        }
        if (num_nm_reqs < 0) {
            TESKD_TRACE_AS(nm_appl_name, "waitQueue() fatal error. rc = %d. Exiting.", num_nm_reqs);
            return obj;
        }

        int i_nm_msg = 0;
        while (i_nm_msg < num_nm_reqs) {
            NmMsg req(nm_appl_name, &nm_trace);
            int rc = nm_in_queue.getQueue(req, i_nm_msg, nm_trace, nm_appl_name);
            if (rc < 0) {
                TESKD_TRACE_AS(nm_appl_name,
                               "Fatal error nm_in_queue.getQueue(). rc = %d. Exiting.", rc);
                return obj;
            }
            if (rc != 0)
                break;

            bool is_removed = false;
            if (req.isFirstSend()) {
                TESKD_TRACE_AS(nm_appl_name, "Unprocessed msg. Process it.");
                const int cmd = static_cast<int>(req.getCommand());
                const int scmd = static_cast<int>(req.getSubCommand());
                if (req.getCommand() == NM_ASYNC && req.getSubCommand() == UPDATE_DEV_MAP) {
                    TESKD_TRACE_AS(nm_appl_name, "UPDATE_DEV_MAP request seq = %#x.",
                                   static_cast<unsigned>(req.getSequence()));
                    processUpdateDevMap(req.getDeviceList());
                } else if (req.getCommand() == NM_ASYNC) {
                    TESKD_TRACE_AS(nm_appl_name,
                                   "Unrecognized sub command %d, scmd = %d. Dropping request.", cmd,
                                   scmd);
                } else if (req.getCommand() == APPL_QUERY) {
                    TESKD_TRACE_AS(
                        nm_appl_name,
                        "APPL_QUERY device ID = %d, scmd = %d, seq = %#x not yet handled. "
                        "Dropping request.",
                        req.getDestination(), scmd, static_cast<unsigned>(req.getSequence()));
                } else {
                    TESKD_TRACE_AS(nm_appl_name,
                                   "Unrecognized command %d, scmd = %d. Dropping request.", cmd,
                                   scmd);
                }
                rc = nm_in_queue.rmQueue(req, nm_trace, nm_appl_name);
                if (rc < 0) {
                    TESKD_TRACE_AS(nm_appl_name, "Fatal error nm_in_queue.rmQueue(). rc = %d.", rc);
                    return obj;
                }
                is_removed = true;
            }
            if (is_removed)
                --num_nm_reqs;
            else
                ++i_nm_msg;
        }

        teskd::pauseBetweenPasses();
    }
}
