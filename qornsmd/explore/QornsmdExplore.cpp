// The daemon's explore thread: an ExploreWorker on the daemon's switch map,
// queues and trace.

#include "Qornsmd.h"
#include "explore/ExploreWorker.h"

void* Qornsmd::process_explore_req_thr(void* obj)
{
    WorkerLife life(*this);
    // The FRU translations are the text unchanged until the daemon reads its
    // FRU translation table.
    ExploreWorker worker(sw_ip_map, sw_ip_map_mutex, explore_req_queue, out_nm_queue, nm_trace, appl_name,
                         explore_appl_name);
    return worker.process_explore_req_thr(obj);
}
