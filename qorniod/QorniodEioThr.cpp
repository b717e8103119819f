// Stand-in for the idle worker: it sleeps for the life of the process.

#include "Clock.h"
#include "Qorniod.h"

#include <pthread.h>

void* Qorniod::process_eio_thr(void* obj)
{
    (void)obj;
    pthread_detach(pthread_self());
    for (;;) {
        ufra::sleepSeconds(5);
        pthread_testcancel();
    }
}
