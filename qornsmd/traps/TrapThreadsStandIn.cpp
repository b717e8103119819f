// The switch event worker, the trap listener, the watchdog and the two
// table readers, until the trap path is built: the worker removes each
// queued switch message with a trace line, the listener and the watchdog
// idle (cancellably), and the readers report that there is no table.

#include "Qornsmd.h"

#include "traps/SwQueue.h"

#include <pthread.h>
#include <unistd.h>

void* Qornsmd::process_in_sw_queue_thr(void* obj)
{
    (void)obj;
    WorkerLife life(*this);
    pthread_detach(pthread_self());
    for (;;) {
        int n = in_sw_queue.waitQueue(nm_trace, in_sw_appl_name);
        if (n < 0)
            return nullptr;
        if (n == 0)
            pthread_testcancel();
        for (; n > 0; --n) {
            SwMsg msg;
            if (in_sw_queue.getQueue(msg, 0, nm_trace, in_sw_appl_name) != 0)
                break;
            nm_trace.trace(in_sw_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           QORNSMD_REVISION, "switch message from ip=%s dropped: no switch events yet.",
                           msg.getSourceIp().c_str());
            if (in_sw_queue.rmQueue(msg, nm_trace, in_sw_appl_name) < 0)
                return nullptr;
        }
    }
}

namespace {

// Sleeps until the thread is cancelled (sleep is a cancellation point).
[[noreturn]] void idleUntilCancelled()
{
    for (;;)
        sleep(3600);
}

} // namespace

void* Qornsmd::listenForTrapsThr(void* obj)
{
    (void)obj;
    WorkerLife life(*this);
    idleUntilCancelled();
}

void* Qornsmd::watchDogThr(void* obj)
{
    (void)obj;
    WorkerLife life(*this);
    idleUntilCancelled();
}

int Qornsmd::readFrusTransConfig() { return -1; }

int Qornsmd::getElaSwEventData() { return -1; }
