#ifndef QORNSMD_H
#define QORNSMD_H

// The switch daemon: one process, one Qornsmd object shared by its threads.
// The main thread registers with the hub, polls the hub connection and reads
// every message into in_nm_queue; it writes nothing on the connection but
// the REGISTER. Six workers: the in-queue worker (dispatch of hub requests),
// the sender (the only writer of queued messages), the switch event worker,
// the explore worker, the watchdog and the trap listener.
//
// Locks: sw_ip_map_mutex guards the switch map and is never held across an
// SNMP exchange; hub_fd_mutex is held by the sender for one write and by the
// main thread to replace or close the hub socket, with no other lock inside
// it. Queue locks are taken inside the queue calls only.

#include "DevMap.h"
#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmQueue.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define QORNSMD_REVISION "1.0"

class NmTrace;
class Session;

// What the tests replace. Defaults are the system's calls; an empty
// function keeps the daemon's own step.
struct QornsmdSeams {
    int (*poll_call)(pollfd*, nfds_t, int) = ::poll;
    int (*thread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
        pthread_create;
    // In place of registerForTraps, with the switch address.
    std::function<int(const std::string&)> register_for_traps;
    // In place of processCmd.
    std::function<int(NmMsg&, bool&)> process_cmd;
    // In place of queueing a command's reply on out_nm_queue (its result).
    std::function<int(NmMsg&)> queue_reply;
    // In place of the watchdog's Session::pollSw, with the switch address.
    std::function<bool(const std::string&)> poll_sw;
    // The listener and the watchdog idle until cancelled: for tests whose
    // fake clock would make their pauses instant.
    bool idle_trap_threads = false;
    // Taking and releasing the switch map's lock (SwMapLock): tests make
    // them fail.
    int (*map_lock)(pthread_mutex_t*) = pthread_mutex_lock;
    int (*map_unlock)(pthread_mutex_t*) = pthread_mutex_unlock;
};

// One record of the switch event table.
struct SwEvent {
    std::string trap_oid;
    int event_type = 0;    // 0 matches any
    int event_subtype = 0; // 0 matches any
    std::string dev_sensor_temp; // "NA_DST" matches any
    uint32_t event_id = 0;
};
QornsmdSeams& qornsmdSeams();

// Plain thread entries: each runs its worker on the daemon object it gets.
extern "C" {
void* c_process_in_nm_queue_thr(void* daemon);
void* c_process_out_nm_queue_thr(void* daemon);
void* c_process_in_sw_queue_thr(void* daemon);
void* c_process_explore_req_thr(void* daemon);
void* c_watch_dog_thr(void* daemon);
void* c_listen_for_traps_thr(void* daemon);
}

class Qornsmd;
// The daemon's trace once init has run; null before (the SIGTERM handler
// and the last line of the process entry look at it).
extern std::atomic<NmTrace*> qornsmd_nm_tr_ptr;

// The process entry: builds the daemon (a constructor's throw is not
// caught), sets up the SNMP library and settings, runs init, main and end
// while each returns 0, traces "main: done." and returns the exit status.
// prepare, when given, runs on the object before init (tests).
int qornsmdRun(void (*prepare)(Qornsmd&) = nullptr);

class Qornsmd : public NmDaemon {
public:
    static constexpr const char* APPL_NAME = "QORNSMD";
    static constexpr const char* NM_SM_TRACE_FILE = "/var/ufra/qorn/NmTrace.Smd";
    static constexpr const char* NM_SM_ELA_FRU_TRANS_FILE = "/opt/ufra/data/qorn/ElaSwFrusTrans";
    static constexpr const char* SWEVENTS_CONFIG = "/opt/ufra/data/qorn/ElaSwEvents";

    static constexpr unsigned RECONNECT_SLEEP_SEC = 30; // after a failed registration
    static constexpr int REGISTER_ATTEMPTS = 4;         // per registration, 60 s apart
    static constexpr int TEARDOWN_WAIT_MS = 2000;       // for the cancelled workers

    // Throws the int -1 when a mutex or condition variable cannot be made.
    Qornsmd();
    ~Qornsmd() override;
    Qornsmd(const Qornsmd&) = delete;
    Qornsmd& operator=(const Qornsmd&) = delete;

    // Signals, the six workers, the two tables: 0, NmDaemon::init's failure
    // or NM_FAIL_THREAD_CREATE.
    int init();
    // Registration, then the poll loop. Returns only when the loop fails:
    // -1 (a poll failure, or in_nm_queue could not be released).
    int main() override;
    int end(int signal, int ret);

    // 0; clientConnect's failure (13 or 16); -1 when connected but the
    // switch map could not be rebuilt.
    int connectToQornd(NmMsg& nm_msg);

    // ---- Switch map (SwitchMap.cpp) ------------------------------------------------
    // 0, or -1 when the map's mutex cannot be taken (map unchanged) or
    // released. New and moved switches are registered for traps after the
    // mutex is released, in device-id order.
    int buildSwIpMap(std::map<int, NmDevice> id_ip);
    // Always 0; failures are traced.
    int registerForTraps(std::string sw_ip_addr);
    // The console's address on the switch's network (the first local IPv4
    // address with the same first number): 0 and my_sw_kelm_addr set, or 2
    // with my_sw_kelm_addr as it was.
    int fillMyHostAddrBySw(std::string any_sw_ip_adr, std::string& my_sw_kelm_addr);

    // ---- Operator commands (commands/) -----------------------------------------------
    // One operator request for a switch, answered and removed (or left for
    // the in-queue worker to remove after a deny reply or a failed queueing).
    int processCmd(NmMsg& nm_req, bool& is_removed);
    // The switch map access of the in-queue worker (SwitchAccess).
    DevMap devCopy(int dev_id, int* rc);
    int devIdLock(int dev_id, int seq);
    int devIdUnlock(int dev_id);
    void connectToSw(Session& sw_session, NmMsg& nm_req, int dev_id, DevMap& sw_map_cp);
    // The common reply: a DEV_REPLY of the request's payload and 0, or -13
    // for any other rc; then the switch is freed and the request removed.
    void postProcessCmd(NmMsg& nm_req, bool& is_removed, int rc, int dev_id);

    // ---- The FRU translation table (explore/FruTable.cpp), used by the explore reply ------
    // The FRU translation file: 0, or -1 when it cannot be opened (nothing
    // changed then).
    int readFrusTransConfig();
    std::string getNorvFruNum(std::string value);
    std::string getNorvFruSerial(std::string value);

    // ---- The switch event table (traps/SwitchEvents.cpp) --------------------------------
    // Read once at start-up into ela_sw_events.
    int getElaSwEventData();
    // The event id of the first matching record; 0 for none.
    uint32_t getEventId(std::string trap_oid, int event_type, int event_subtype, std::string dev_sensor_temp);

    // ---- Traps (traps/) -----------------------------------------------------------------
    // The trap listener's sender check: ip is the address of a switch of
    // the map, byte for byte (the switch event worker's comparison).
    bool isKnownSwitch(const std::string& ip);
    // Ends the trap session the listener runs now, if any (it then starts
    // over).
    void stopTrapListener();

    // ---- Thread bodies -----------------------------------------------------------------
    void* process_in_nm_queue_thr(void* obj);
    void* process_out_nm_queue_thr(void* obj);
    void* process_in_sw_queue_thr(void* obj);
    void* process_explore_req_thr(void* obj);
    void* watchDogThr(void* obj);
    void* listenForTrapsThr(void* obj);

    // ---- Members --------------------------------------------------------------------------
    std::string fru_num_trans_action;
    std::string fru_serial_trans_action;
    std::map<std::string, std::string> fru_num_trans;
    std::map<std::string, std::string> fru_serial_trans;
    NmQueue in_nm_queue;
    NmQueue out_nm_queue;
    NmQueue explore_req_queue;
    // Never destroyed: a cancelled worker may still hold it.
    pthread_mutex_t sw_ip_map_mutex;
    std::atomic<int> qornd_fd{-1};
    std::atomic<int> my_source_id{0};
    std::map<int, DevMap> sw_ip_map;
    Scribo event_log;
    std::string in_nm_appl_name;
    std::string out_nm_appl_name;
    std::string in_sw_appl_name;
    std::string explore_appl_name;
    std::ifstream swevents_config;
    std::vector<SwEvent> ela_sw_events;

private:
    friend struct QornsmdTestAccess; // test seam: one pass at a time

    // ---- Start-up ----------------------------------------------------------------------
    // Creates the six workers in order, names the queues and switches their
    // signalling on: 0 or NM_FAIL_THREAD_CREATE.
    int startWorkers();

    // ---- Main loop -----------------------------------------------------------------------
    // Registers every 30 s until a connection is open (rounds: at most that
    // many calls, -1 for no limit).
    void registerUntilConnected(int rounds = -1);
    // One poll of the hub socket and what follows it: false when the loop
    // must leave, ret then set.
    bool mainPass(int& ret);
    // Drops the hub socket and registers again.
    void reconnect();
    // Takes fd as the hub connection, under hub_fd_mutex.
    void publishHubSocket(int fd);
    // Shuts the hub socket down (which ends a blocked write at once), then
    // closes it under hub_fd_mutex and sets qornd_fd to -1.
    void dropHubSocket();
    void drainUrgent(int fd);

    // ---- Trap threads (traps/) ------------------------------------------------------------
    static constexpr unsigned LISTEN_CHECK_SEC = 15;  // between looks at the map
    static constexpr unsigned LISTEN_SETTLE_SEC = 5;  // after the map holds a switch
    static constexpr unsigned LISTEN_RETRY_SEC = 30;  // after a listen that could not start
    static constexpr unsigned WATCHDOG_PERIOD_SEC = 180;
    // One round of the listener: false when the thread must end.
    bool listenCycle();
    // One poll of every switch, its SWITCH_DOWN and the pause after it:
    // false when the thread must end.
    bool watchDogCycle();
    // One pass of the switch event worker over n entries: false when it ends.
    bool inSwPass(int n);
    std::mutex listen_m;
    Session* listen_session = nullptr; // under listen_m

    // ---- Workers (QornsmdWorkers.cpp) -------------------------------------------------
    // One pass over the n entries a wait reported: false when the worker ends.
    bool inPass(int num_reqs);
    bool outPass(int num_reqs);
    // The dispatch of one request: false when the worker must end.
    bool dispatchIn(NmMsg& nm_req, bool& is_removed);
    // Removes nm_req from in_nm_queue for a dispatch row: false (traced) on
    // an unlock failure.
    bool removeIn(NmMsg& nm_req, bool& is_removed);
    // Writes one message on the hub connection under hub_fd_mutex: 0, or
    // the failure (-1 with no connection). A write that fails shuts the
    // connection down, so no part-written message is followed by another.
    int sendToHub(NmMsg& nm_msg);

    // Reports, however its thread ends, that a worker has unwound.
    struct WorkerLife {
        Qornsmd& daemon;
        explicit WorkerLife(Qornsmd& d) : daemon(d) {}
        ~WorkerLife() { daemon.workerUnwound(); }
    };
    void workerUnwound();
    void waitWorkersUnwound();

    // The message object of the registration and of every read; a part-read
    // message carries over to the next readable event.
    NmMsg hub_msg;
    pollfd poll_rec{-1, 0, 0};

    std::mutex hub_fd_mutex;

    std::mutex life_m;
    std::condition_variable life_cv;
    int workers_running = 0;
};

// Holds sw_ip_map_mutex for a scope; released as a cancelled thread unwinds.
class SwMapLock {
public:
    explicit SwMapLock(pthread_mutex_t& m) : mtx(m), rc(qornsmdSeams().map_lock(&m)) {}
    ~SwMapLock()
    {
        if (rc == 0)
            pthread_mutex_unlock(&mtx);
    }
    SwMapLock(const SwMapLock&) = delete;
    SwMapLock& operator=(const SwMapLock&) = delete;
    // The lock's result: 0 when held.
    int result() const { return rc; }
    // Releases early: the unlock's result.
    int release()
    {
        if (rc != 0)
            return 0;
        rc = -1;
        return qornsmdSeams().map_unlock(&mtx);
    }

private:
    pthread_mutex_t& mtx;
    int rc;
};

#endif
