// The explore worker, until the explore walk and its reply are built: each
// queued EXPLORE request is removed with a trace line, unanswered.

#include "Qornsmd.h"

#include <pthread.h>

void* Qornsmd::process_explore_req_thr(void* obj)
{
    (void)obj;
    WorkerLife life(*this);
    pthread_detach(pthread_self());
    for (;;) {
        int n = explore_req_queue.waitQueue(nm_trace, explore_appl_name);
        if (n < 0)
            return nullptr;
        if (n == 0)
            pthread_testcancel();
        for (; n > 0; --n) {
            NmMsg req(explore_appl_name, &nm_trace);
            if (explore_req_queue.getQueue(req, 0, nm_trace, explore_appl_name) != 0)
                break;
            nm_trace.trace(explore_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           QORNSMD_REVISION, "EXPLORE of device=%d dropped: no explore walk yet.",
                           req.getDestination());
            if (explore_req_queue.rmQueue(req, nm_trace, explore_appl_name) < 0)
                return nullptr;
        }
    }
}
