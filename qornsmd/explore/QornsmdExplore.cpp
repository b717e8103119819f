// The daemon's explore thread: an ExploreWorker on the daemon's switch map,
// queues and trace.

#include "Qornsmd.h"
#include "explore/ExploreWorker.h"

void* Qornsmd::process_explore_req_thr(void* obj)
{
    WorkerLife life(*this);
    // The table is read at start-up, before the hub can ask for an explore.
    FruTranslation fru;
    fru.fru_num = [this](const std::string& text) { return getNorvFruNum(text); };
    fru.fru_serial = [this](const std::string& text) { return getNorvFruSerial(text); };
    ExploreWorker worker(sw_ip_map, sw_ip_map_mutex, explore_req_queue, out_nm_queue, nm_trace, appl_name,
                         explore_appl_name, fru);
    return worker.process_explore_req_thr(obj);
}
