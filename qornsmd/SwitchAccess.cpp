/*
 * Gives a worker short, locked looks at the shared switch map and opens sessions with the mutex
 * already released. A request takes its record with devCopy, passes it to connectToSw, and has the
 * switch freed through devIdUnlock at the end.
 */
#include "SwitchAccess.h"

#include "NmMsg.h"
#include "NmTrace.h"
#include "snmp/Session.h"

#define ACCESS_TRACE(...) \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.6", __VA_ARGS__)

// The map, mutex and trace are kept by reference and must outlive this object; the name is copied.
SwitchAccess::SwitchAccess(std::map<int, DevMap>& map, pthread_mutex_t& mutex, NmTrace& trace,
                           const std::string& name)
    : sw_ip_map(map), sw_ip_map_mutex(mutex), nm_trace(trace), appl_name(name)
{
}

// Go by *status, not by the copy: a failed unlock gives -1 with the record already filled in.
DevMap SwitchAccess::devCopy(int dev_id, int* status)
{
    DevMap copy;
    int rc = -1;
    if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
        ACCESS_TRACE("Qornsmd::devCopy: failed to lock sw_ip_map.");
        *status = -1;
        return copy;
    }
    const auto it = sw_ip_map.find(dev_id);
    if (it != sw_ip_map.end()) {
        copy = it->second;
        rc = 0;
    }
    if (pthread_mutex_unlock(&sw_ip_map_mutex) != 0) {
        ACCESS_TRACE("Qornsmd::devCopy: failed to unlock sw_ip_map.");
        rc = -1;
    }
    *status = rc;
    return copy;
}

int SwitchAccess::devIdLock(int dev_id, int seq)
{
    if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
        ACCESS_TRACE("Qornsmd::devIdLock: failed to lock sw_ip_map.");
        return -1;
    }
    int rc = -1;
    // A device list handled during a request may have erased the switch, so each call looks it up
    // afresh.
    const auto it = sw_ip_map.find(dev_id);
    if (it != sw_ip_map.end()) {
        it->second.devLock(seq);
        rc = 0;
    }
    if (pthread_mutex_unlock(&sw_ip_map_mutex) != 0) {
        ACCESS_TRACE("Qornsmd::devIdLock: failed to unlock sw_ip_map.");
        return -1;
    }
    return rc;
}

int SwitchAccess::devIdUnlock(int dev_id)
{
    if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
        ACCESS_TRACE("Qornsmd::devIdUnlock: failed to lock sw_ip_map.");
        return -1;
    }
    int rc = -1;
    const auto it = sw_ip_map.find(dev_id);
    if (it != sw_ip_map.end()) {
        it->second.devUnlock();
        rc = 0;
    }
    if (pthread_mutex_unlock(&sw_ip_map_mutex) != 0) {
        ACCESS_TRACE("Qornsmd::devIdUnlock: failed to unlock sw_ip_map.");
        return -1;
    }
    return rc;
}

void SwitchAccess::connectToSw(Session& sw_session, NmMsg& nm_req, int dev_id, DevMap& sw_map_cp)
{
    // Fails for a switch missing from the map or a mutex error; one held by another request
    // passes.
    if (devIdLock(dev_id, nm_req.getSequence()) != 0) {
        ACCESS_TRACE("Qornsmd::connectToSw: dev=%d busy. try later.", dev_id);
        return;
    }
    sw_session.setDevIp(sw_map_cp.getIpAddress());
    // The switch stays taken even if this fails, so the caller must free it either way.
    const int rc = sw_session.openSession(sw_session.SNMP_PRIVATE_COMMUNITY);
    if (rc != 0)
        ACCESS_TRACE("Errr openSession, ip-addr=%s, rc=%d.", sw_map_cp.getIpAddress().c_str(), rc);
}
