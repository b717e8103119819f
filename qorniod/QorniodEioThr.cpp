// The idle worker: one record through the trace client when it starts,
// then nothing for the rest of the process's life.

#include "Clock.h"
#include "Qorniod.h"

#include "Scribo.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

void* Qorniod::process_eio_thr(void* obj)
{
    (void)obj;
    // Made once and kept for the life of the process, off the stack: a
    // cancelled worker unwinds through this frame, and a cleanup on that path
    // upsets the sanitizers. The object holds no more than a file name, which
    // Trace only reads.
    static Scribo* const record_client = new Scribo;
    const char* const eiod_appl_name = "QORNIOD_EIOD";
    pthread_detach(pthread_self());
    const timeval started = ufra::timeOfDay();
    // The source line is part of the record as the trace-logging daemon
    // shows it; it stays fixed whatever this file's layout.
    const unsigned int record_line = 38;
    // Not cancelled inside the trace client: its connection and lock would
    // be left half made. The send is bounded and never blocks for long.
    int old_state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    record_client->Trace(1, 1, "", loc_id_t{}, 0, eiod_appl_name, "QorniodEioThr.cpp", "1.2",
                         record_line, hostname.c_str(), 0, started, 0, 0, nullptr,
                         "Qorniod::process_eio_thr: run forever new thread pid=%u.",
                         static_cast<unsigned>(syscall(SYS_gettid)));
    pthread_setcancelstate(old_state, nullptr);
    for (;;) {
        ufra::sleepSeconds(IDLE_PAUSE_S);
        pthread_testcancel();
    }
}
