// Stand-in for the hub-message worker: the worker's loop over nm_in_queue,
// with every message dropped. Refresh notices and statistics answers replace
// the dropping. It leaves out the dump of the whole queue before each
// message, whose trace grows with the square of a backlog.

#include "Qorniod.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// The worker's lines outside its waiting carry the hub queues' application
// name.
#define QORND_THR_TRACE(...)                                                                       \
    nm_trace.trace(qornd_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,                \
                   QORNIOD_REVISION, __VA_ARGS__)

void* Qorniod::process_qornd_thr(void* obj)
{
    pthread_detach(pthread_self());
    QORND_THR_TRACE("Qorniod::process_qornd_thr: run forever new thread pid=%u.",
                  static_cast<unsigned>(syscall(SYS_gettid)));
    wait_to_refresh_mode = false;
    wait_to_refresh_interval = 15;
    topo_refresh_pending = false;
    mng_refresh_pending = false;
    event_refresh_pending = false;

    for (;;) {
        QORNIOD_TRACE("QorniodQorndThr: Waitig on queue");
        int count = nm_in_queue.waitQueue(nm_trace, qornd_appl_name);
        if (count < 0) {
            QORNIOD_TRACE("waitQueue fatal error. exit.");
            return obj;
        }
        while (count > 0) {
            QORND_THR_TRACE("Qorniod::process_qornd_thr: imsg=%u of nm_in_queue=%u.", 0u,
                          static_cast<unsigned>(count));
            NmMsg msg(appl_name, &nm_trace);
            const int got = nm_in_queue.getQueue(msg, 0, nm_trace, qornd_appl_name);
            if (got < 0) {
                QORNIOD_TRACE("imsg=%d. Fatal error getQueue rc=%d", 0, got);
                return obj;
            }
            if (got > 0)
                break;
            QORND_THR_TRACE("Qorniod::process_qornd_thr: cmd=%u scmd=%u seq=%u src=%u dest=%u "
                          "dstate=%u.",
                          static_cast<unsigned>(msg.getCommand()),
                          static_cast<unsigned>(msg.getSubCommand()),
                          static_cast<unsigned>(msg.getSequence()),
                          static_cast<unsigned>(msg.getSourceId()),
                          static_cast<unsigned>(msg.getDestination()),
                          static_cast<unsigned>(msg.getDestinationState()));
            QORND_THR_TRACE("Qorniod::process_qornd_thr: not valid. Drop request.");
            const int rc = nm_in_queue.rmQueue(msg, nm_trace, qornd_appl_name);
            if (rc < 0) {
                QORND_THR_TRACE("Qorniod::process_qornd_thr: Fatal error nm_in_queue.rmQueue rc=%d",
                              rc);
                return obj;
            }
            --count;
        }
    }
}
