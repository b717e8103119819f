#ifndef QORNSMD_EXPLORE_WORKER_H
#define QORNSMD_EXPLORE_WORKER_H

// The explore worker: the one thread that serves explore_req_queue. A
// request that repeats a switch already waiting is answered BUSY at once;
// the others are explored one at a time, oldest first, each on a Session of
// its own, and answered with the explore reply on out_nm_queue. Explores
// are strictly sequential.

#include "DevMap.h"
#include "SwitchAccess.h"
#include "explore/ExploreReply.h"

#include <pthread.h>

#include <map>
#include <string>

class NmMsg;
class NmQueue;
class NmTrace;
class Session;

class ExploreWorker {
public:
    // The daemon members the worker uses; they outlive it. appl_name is the
    // daemon's (the reply writer's trace lines), explore_appl_name the
    // explore thread's (its Sessions, queue calls and own lines).
    ExploreWorker(std::map<int, DevMap>& sw_ip_map, pthread_mutex_t& sw_ip_map_mutex, NmQueue& explore_req_queue,
                  NmQueue& out_nm_queue, NmTrace& nm_trace, const std::string& appl_name,
                  const std::string& explore_appl_name, FruTranslation fru = FruTranslation());

    // The thread body: detaches its thread, then runs cycles until a queue
    // failure ends it.
    void* process_explore_req_thr(void* obj);

    // One cycle: the scan (BUSY replies for repeated switches), then the
    // processing of the requests queued when it began. False when a queue
    // failure ends the thread.
    bool runCycle();

    // One request, to its end.
    void processExploreReq(NmMsg& nm_req, bool& is_removed);
    // Queues the explore reply, frees the switch, removes the request: 0 or
    // the last negative result of the three.
    int postProcessExploreReq(NmMsg& nm_req, bool& is_removed, const std::string& payload, int dev_id);
    // The explore payload of the session's result.
    std::string buildExploreReply(Session& session);

    // "EXPSTATE" with 4, BUSY: the 14 bytes of every BUSY reply.
    static std::string busyPayload();

private:
    // The number of queued requests: at once while any is queued, else after
    // waiting for one; negative on a queue failure.
    int waitRequests();
    // The scan: false when a queue failure ends the thread.
    bool scan();

    NmQueue& explore_req_queue;
    NmQueue& out_nm_queue;
    NmTrace& nm_trace;
    std::string appl_name;
    std::string explore_appl_name;
    FruTranslation fru;
    SwitchAccess switches;
};

#endif
