#ifndef QORNSMD_SWITCH_ACCESS_H
#define QORNSMD_SWITCH_ACCESS_H

// How a worker reaches the switch map: a copy of one switch's record, the
// switch taken and freed for a request, and a session opened to it. The
// map's mutex is held only for one look-up and one field, never across an
// SNMP exchange. One object per worker thread, naming that thread in its
// trace lines.

#include "DevMap.h"

#include <pthread.h>

#include <map>
#include <string>

class NmMsg;
class NmTrace;
class Session;

class SwitchAccess {
public:
    SwitchAccess(std::map<int, DevMap>& sw_ip_map, pthread_mutex_t& sw_ip_map_mutex, NmTrace& nm_trace,
                 const std::string& appl_name);

    // A copy of the switch's record; *status 0, or -1 when the switch is not
    // in the map or the mutex fails (the copy is then empty).
    DevMap devCopy(int dev_id, int* status);
    // Records request seq as the switch's holder when it is free. 0 whenever
    // the switch is in the map, held or not: a held switch is never refused;
    // -1 when it is not, or the mutex fails.
    int devIdLock(int dev_id, int seq);
    // Frees the switch, whoever holds it: 0, or -1 (not in the map, or the
    // mutex fails).
    int devIdUnlock(int dev_id);
    // Takes the switch for nm_req and opens sw_session to the copied record's
    // address with the write community; failures are traced, and the
    // session then stays closed.
    void connectToSw(Session& sw_session, NmMsg& nm_req, int dev_id, DevMap& sw_map_cp);

private:
    std::map<int, DevMap>& sw_ip_map;
    pthread_mutex_t& sw_ip_map_mutex;
    NmTrace& nm_trace;
    std::string appl_name;
};

#endif
