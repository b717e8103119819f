// The statistics after the hub link was registered again, on the main
// thread. The new registration brought a new client id. The hub routes an
// answer by the source id of its request, so whatever was asked under the
// old id is answered to nobody, or to whichever client holds that id now;
// and a restarted hub may have numbered its devices afresh. So the requests
// still queued or awaited are dropped, every location forgets its device,
// and each location is asked for again under the new id. The clients stay
// connected and are told nothing.
//
// All of it under io_clients_mutex: the timed statistics worker queues
// nothing in between, and a request it queued since the registration (new
// id, but a device id of the old numbering) goes too. Requests of other
// senders are left alone.

#include "ClientsLock.h"
#include "Qorniod.h"
#include "StatisticsRequests.h"

#include <vector>

namespace {

bool isOutdated(const NmMsg& m, int old_id, int new_id)
{
    if (!isStatisticsRequest(m))
        return false;
    return m.getSourceId() == old_id ||
           (m.getSourceId() == new_id && m.getSubCommand() != GET_DEVICE_ID);
}

} // namespace

int Qorniod::dropStatisticsRequests(NmQueue& q, int old_source_id)
{
    std::vector<NmMsg> drop;
    for (int i = 0;; ++i) {
        NmMsg m(appl_name, &nm_trace);
        if (q.getQueue(m, i, nm_trace, qornd_appl_name) != 0)
            break;
        if (isOutdated(m, old_source_id, my_source_id))
            drop.push_back(m);
    }
    for (NmMsg& m : drop) {
        if (q.rmQueue(m, nm_trace, qornd_appl_name) < 0)
            return -1;
    }
    return static_cast<int>(drop.size());
}

void Qorniod::reRegistered(int old_source_id)
{
    ClientsLock tables(io_clients_mutex);
    if (!tables.held()) {
        QORNIOD_TRACE("Qorniod::main: Unable to lock io_clients_mutex=%d, statistics not asked "
                      "for again.",
                      tables.result());
        return;
    }
    const int dropped_out = dropStatisticsRequests(nm_out_queue, old_source_id);
    const int dropped_sent = dropStatisticsRequests(nm_sent_queue, old_source_id);

    const auto stats = io_clients.find(IoClient::TYPE_STATISTICS);
    if (stats != io_clients.end()) {
        for (IoClient& c : stats->second)
            c.setDeviceId(-1);
    }
    int asked = 0;
    for (auto& e : statistical_devs) {
        e.second.setDeviceId(-1);
        NmMsg req(appl_name, &nm_trace);
        req.msgGetDeviceId(my_source_id, e.first);
        if (nm_out_queue.addQueue(req, nm_trace, qornd_appl_name) < 0 ||
            nm_sent_queue.addQueue(req, nm_trace, qornd_appl_name) < 0) {
            QORNIOD_TRACE("Qorniod: Fatal error addQueue GET_DEVICE_ID for loc=%s.",
                          e.first.c_str());
            continue;
        }
        ++asked;
    }
    QORNIOD_TRACE("Qorniod::main: registered again as source id=%d: dropped %d queued and %d "
                  "awaited statistics requests, asked again for %d locations.",
                  my_source_id, dropped_out, dropped_sent, asked);
}
