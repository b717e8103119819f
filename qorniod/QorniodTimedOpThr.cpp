// Stand-in for the timed statistics worker: it waits at the statistics gate,
// which stays closed while no statistics client can register. The statistics
// polling replaces the empty pass.

#include "Clock.h"
#include "Qorniod.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

void* Qorniod::process_timed_op_thr(void* obj)
{
    (void)obj;
    pthread_detach(pthread_self());
    QORNIOD_TRACE("Qorniod::process_timed_op_thr: run forever new thread pid=%u.",
                  static_cast<unsigned>(syscall(SYS_gettid)));
    for (;;) {
        int rc = timed_op_mutex.enterPass();
        if (rc != 0) {
            QORNIOD_TRACE("Qorniod::process_timed_op_thr: Unable to lock timed_op_mutex rc=%d", rc);
        } else {
            rc = timed_op_mutex.leavePass();
            if (rc != 0)
                QORNIOD_TRACE("Qorniod::process_timed_op_thr: Unable to unlock timed_op_mutex rc=%d",
                              rc);
        }
        ufra::sleepSeconds(15);
        pthread_testcancel();
    }
}
