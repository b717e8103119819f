#ifndef QORNTOPOD_ENTRIES_H
#define QORNTOPOD_ENTRIES_H

// The plain entries of the topology daemon: the process's and its worker
// threads'.

// Each runs its worker on the daemon object it gets (Qorntopod.cpp).
extern "C" {
void* c_process_in_nm_queue_thr(void* daemon);
void* c_process_out_nm_queue_thr(void* daemon);
void* c_process_sent_nm_queue_thr(void* daemon);
void* c_process_pending_nm_queue_thr(void* daemon);
}

// The process entry: constructs the daemon, runs init, main and end while
// each returns 0, and returns the exit status (QorntopodMain.cpp).
int qorntopodRun();

#endif
