#ifndef QORNTOPOD_H
#define QORNTOPOD_H

// The topology daemon: one process, one Qorntopod object shared by its
// threads. The main thread registers with the hub, polls the hub connection,
// reads every message into the in queue and starts the explorations; four
// workers serve the queues: the in worker handles what was read (requests/),
// the out worker is the only writer on the hub connection, the sent worker
// forgets written replies and re-sends unanswered explores, the pending
// worker answers forwarded operator requests whose device never replied.
//
// Locks: devs_map_mutex (the model: dev_list, sibling_kelms and the topology
// model; ModelLock.h) is always taken before a queue lock and never while
// one is held, and let go for every wait (ModelUnlocked);
// hub_fd_mutex only around one write or one change of the hub socket, with
// no other lock inside it.
//
// The model lock, the test seams and the plain process and thread entries
// have headers of their own (ModelLock.h, QorntopodSeams.h,
// QorntopodEntries.h), and so has the state of each concern, a base of this
// class whose members keep their names: the hub link and its queues
// (HubLink.h), the write-and-refresh batching (events/RewriteBatch.h), the
// workers' life and the SIGTERM watcher (QorntopodLifecycle.h); the model's
// own are the bases of TopoModel (model/TopoModel.h). What only the
// daemon's code touches is protected there or private here; tests reach it
// through one access point each (tests/support/QorntopodTestAccess.h,
// QorntopodEventsTestAccess.h).

#include "DevAsyncEvent.h"
#include "HubLink.h"
#include "ModelLock.h"
#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "QorntopodEntries.h"
#include "QorntopodLifecycle.h"
#include "QorntopodSeams.h"
#include "RewriteBatch.h"
#include "TopoModel.h"
#include "WriteAndRefresh.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#define QORNTOPOD_REVISION "1.0"

class Qorntopod : public NmDaemon,
                  public TopoModel,
                  public QorntopodHubLink,
                  public RewriteBatch,
                  public QorntopodLifecycle {
public:
    static constexpr const char* APPL_NAME = "QORNTOPOD";
    static constexpr const char* NM_TOPO_TRACE_FILE = "/var/ufra/qorn/NmTrace.Topod";

    // The hub link's and the workers' timings are QorntopodHubLink's and
    // QorntopodLifecycle's.
    static constexpr int REEXPLORE_SOON_S = 30; // REEXPLORE_DEVICES interval

    // Throws the int -1 when a lock or the signal pipe cannot be made.
    Qorntopod();
    ~Qorntopod() override;
    Qorntopod(const Qorntopod&) = delete;
    Qorntopod& operator=(const Qorntopod&) = delete;

    // Start-up: the SIGTERM watcher, the base start-up, signals, the four
    // workers. 0, or NM_FAIL_THREAD_CREATE.
    int init();
    // Registration, then the poll loop: 0 never (the loop leaves only on a
    // failure), -1, or the first registration's failure code.
    int main() override;
    int end(int signal, int ret);

    int registerToQornd();
    // One exploration pass over dev_list (takes the model lock): 0, or -1
    // when an append to the out queue could not release the queue's lock.
    // Without wait_for_model a model held by another thread skips the pass
    // (result 1).
    int exploreDevices(bool wait_for_model = true);
    // Queues an EXPLORE to a switch or server at once; the caller holds the
    // model lock.
    void ReExploreNow(std::map<int, NmDevice>::iterator entry);

    // Thread bodies (started by init through the c_process_* entries).
    void* processInNmThr(void*);
    void* processOutNmThr(void*);
    void* processSentNmThr(void*);
    void* processPendingNmThr(void*);

    // ---- Handlers the tests and benchmarks drive one at a time ---------------
    // The in worker's dispatch (requests/QorntopodInNm.cpp): each removes the
    // message from in_nm_queue and sets is_removed. The other handlers are
    // private, below.
    int processApplQuery(NmMsg& nm_req, bool& is_removed);
    int processDevReply(NmMsg& nm_req, bool& is_removed);

    // ---- Partitions (requests/Partition.cpp) -----------------------------------
    // The result step of a REPLIED IO_SW_PARTITION device reply: the
    // device's result into reply_rc (CMD_FAILED for a reply cut before it),
    // the model, the database and one refresh notice on success. 0, or -1
    // when the notice could not be queued: the reply's handling ends there.
    int applyPartitionReply(const NmMsg& reply, int32_t& reply_rc);
    // Records a partition change the master device made: true when a list
    // changed, updated_table then naming the database section.
    bool updateDbPartition(const std::string& cmd_request, int32_t cmd_subnet, uint32_t cmd_pkey,
                           const std::string& cmd_port_guid, int32_t cmd_port_id,
                           std::string& updated_table);
    // Option-text readers: the word after "-n" (hexadecimal; -1 when there
    // is none), "-r" and "-g" (empty when there is none).
    static int parseCmdSubnet(const std::string& stub_payload);
    static std::string parseCmdRequest(const std::string& stub_payload);
    static std::string parseCmdPortGuid(const std::string& stub_payload);

    // The payload relayed to the requester of a forwarded operator request
    // of sub-command scmd: from the device's payload, the parked request's
    // own payload, the reply's state and the device's 4-byte result
    // (requests/RelayPayload.cpp).
    static std::string relayPayload(eNmMsgSubCommand scmd, const std::string& device_payload,
                                    const std::string& request_payload,
                                    eNmMsgDestinationState state, int32_t device_rc);

    // ---- Device events (events/) ------------------------------------------------
    // One device event of device dev_id: read, its groups parsed, handed to
    // the handler of its event type. Always 0; every outcome is traced.
    int updateDbWithAsync(int dev_id, std::string dev_async_payload);
    // Switch system traps (events/SwSystemEvents.cpp); box_loccode is the
    // built physical location code. Always 0.
    int processSystemTraps(int trap_name, int dev_id, std::string box_loccode,
                           std::string subnet_prefix, int box_slot, int sensor_id,
                           std::string eventID_str, std::string node_guid, std::string port_pkeys);

    // The model lock (ModelLock.h); the queues are QorntopodHubLink's.
    ModelLock devs_map_mutex;

private:
    friend struct QorntopodTestAccess; // test seam: one pass at a time
    friend struct QorntopodEventsTestAccess; // test seam: the device-event reader

    // The application name of the calling thread's queue operations: a
    // worker's while one of its passes runs, null on the main thread (whose
    // operations report through the trace client).
    class ActingAs {
    public:
        explicit ActingAs(const std::string& name);
        ~ActingAs();
        ActingAs(const ActingAs&) = delete;
        ActingAs& operator=(const ActingAs&) = delete;

    private:
        const std::string* previous;
    };
    static const std::string* actingName();

    // ---- Handlers of the in worker (requests/QorntopodInNm.cpp) -------------
    // Each removes the message from in_nm_queue and sets is_removed
    // (processApplQuery and processDevReply are public, above).
    int processNmReply(NmMsg& nm_req, bool& is_removed);
    int processComReply(NmMsg& nm_req, bool& is_removed);
    int processNmAsync(NmMsg& nm_req, bool& is_removed);
    int processDevAsync(NmMsg& nm_req, bool& is_removed);
    // Explore replies reach the model through TopoModel::updateDbWithExplore.

    // The location code of the master subnet manager of the subnet the port
    // loc_code belongs to; empty when the port, its subnet or the master is
    // unknown.
    std::string getMasterSMLocationCode(const std::string& loc_code);

    // ---- Requests answered from the model (requests/ModelAnswers.cpp) ----------
    // Branches of processApplQuery: each answers with an NM_REPLY whose
    // payload begins with the 4-byte result, removes the request from
    // in_nm_queue and sets is_removed; the last queue operation's result.
    int processGetDeviceId(NmMsg& nm_req, bool& is_removed);
    int processSetLoopbackMode(NmMsg& nm_req, bool& is_removed);
    int processCheckLoopbackAdapter(NmMsg& nm_req, bool& is_removed);
    int processReportDeviceError(NmMsg& nm_req, bool& is_removed);
    // A device-event payload of the keys an operator-reported or switch-down
    // event carries: EVENTID, LOCCODE and EVENTTYPE (requests/EventPayload.cpp).
    static std::string eventPayload(uint32_t event_id, const std::string& loc_code,
                                    int32_t event_type);

    // ---- Partitions (requests/Partition.cpp) -----------------------------------
    // The IO_SW_PARTITION branch of processApplQuery: forwarded to the
    // subnet's master device and parked, or answered at once with the
    // request payload and the 4-byte result.
    int processSwPartition(NmMsg& nm_req, bool& is_removed);

    // The event recorded when a switch goes down (logAsyncEvent payload).
    static constexpr uint32_t SWITCH_DOWN_EVENT_ID = 0xCB10F001u;
    static std::string switchDownEvent(const std::string& loc_code);

    // ---- Device events (events/) ------------------------------------------------
    // Subnet-manager traps (events/SwIBSMEvents.cpp). Always 0.
    int processIBSMTraps(int trap_name, int dev_id, std::string box_loccode,
                         std::string subnet_prefix, std::string node_guid, std::string port_pkeys,
                         std::string partition_type, int port_num);
    // A link-up trap's pause before its exploration (SwSystemEvents.cpp).
    static constexpr int LINK_UP_PAUSE_S = 5;

    // The database rewritten and one REFRESH_TOPO queued to the out queue
    // (events/WriteAndRefresh.cpp), each traced with the texts given: the
    // out queue's append result. Runs under the model lock. While the in
    // worker holds further events already queued behind this one
    // (rewrite_deferred), the step is owed instead (result 0): one rewrite
    // and one notice, traced with the last owed texts, stand for the whole
    // run of events (writeOwedRewrite; the batching switch and state are
    // RewriteBatch's).
    int writeAndRefresh(const events::RefreshTexts& texts);
    // The owed rewrite and notice, if any.
    void writeOwedRewrite();

    // Explore replies (requests/DevReply.cpp). While the daemon still awaits
    // replies to EXPLOREs it sent (a switch or server device EXPLORING), a
    // reply that changed the model owes its rewrite and REFRESH_TOPO instead
    // of making them, for at most explore_rewrite_bound_ms after the first
    // change they stand for: the reply that leaves none awaited or finds the
    // bound passed, any other message (before it is handled) or the in
    // worker's wake-up at the bound pays them, traced as that reply's own.
    // So a start-up rewrites the growing file a few times, not once per
    // device (the switches and state are RewriteBatch's).
    // Whether dev_list holds a switch or server device still EXPLORING.
    bool exploresAwaited() const;
    // Whether this reply's rewrite is owed (and, when it is the first, the
    // bound started); false when it is to be made now.
    bool oweExploreRewrite();
    // The owed explore rewrite and notice, if any.
    void writeOwedExploreRewrite();
    // Real time left before the owed explore rewrite falls due: 0 when it
    // is due, negative when none is owed.
    std::chrono::microseconds exploreRewriteDueIn() const;
    // The in worker's pay-off point: the owed explore rewrite made when it
    // is due or no reply is awaited any more.
    void payExploreRewriteIfDue();


    // ---- Main loop (Qorntopod.cpp) --------------------------------------------
    // One pass of the loop: false when the loop must leave, with ret set.
    bool mainPass(int& ret, int poll_timeout_ms);
    // Whether the hub has sent something not read yet (a poll that does
    // not wait).
    bool hubSentMore() const;
    // Reads (part of) one message; false when the loop must leave.
    bool readOneMessage(int& ret);
    // Drops the hub socket and registers again, every 30 s, until it works.
    void reconnect();
    // Shuts the hub socket down and closes it, publishing -1 first, under
    // the socket lock the out worker writes under.
    void dropHubSocket();
    // Drains urgent data, which means nothing on the hub link.
    void drainUrgent(int fd);
    // Appends an EXPLORE for the device to the out queue and marks it
    // EXPLORING; the append's result. Caller holds the model lock.
    int queueExplore(NmDevice& dev);

    // ---- Workers (QorntopodWorkers.cpp) ----------------------------------------
    // One pass over the n entries a wait reported. false: the worker ends.
    // outPass sets hub_down when there was no hub socket to write to.
    bool outPass(int n, bool& hub_down);
    bool sentPass(int n);
    bool pendingPass(int n);
    // Waits until the hub socket takes bytes, at most ms.
    static void waitWritable(int fd, int ms);
    // The steps of outPass. One write attempt of an out-queue entry, made
    // under the hub socket lock, and what it found.
    struct OutWrite {
        enum Outcome { STALE, FAILED, WHOLE, UNFINISHED };
        Outcome outcome = FAILED; // STALE: queued for an older connection
        std::vector<int> key;     // the entry's record in partial_writes
        int before = 0;           // its bytes written before this attempt
        int fd = -1;              // the hub socket it went to
        unsigned gen = 0;         // that socket's connection generation
        int err = 0;              // FAILED: the error number
    };
    // What the pass does after an entry: the next one, the same index (this
    // one left the queue), end the pass (a part-written frame blocks the
    // socket), or end the worker.
    enum class OutNext { NEXT, REMOVED, STOP, FATAL };
    OutWrite writeOutEntry(NmMsg& msg);
    OutNext dropStaleOut(NmMsg& msg, const OutWrite& w);
    OutNext outWriteFailed(const OutWrite& w, bool& hub_down);
    OutNext outWritten(NmMsg& msg, const OutWrite& w);
    // Kept with its progress, dropped when its time has run out.
    OutNext outUnfinished(NmMsg& msg, const OutWrite& w);
    OutNext dropTimedOutOut(NmMsg& msg, const OutWrite& w, bool partial);
    // A part-written frame dropped: the connection it went to is shut down.
    void endPartWrittenConnection(const OutWrite& w);
    // The entry out of the out queue (REMOVED), traced when trace_it.
    OutNext removeOut(NmMsg& msg, bool trace_it);
    // The wait after a write that took nothing: WRITE_WAIT_MS, or less when
    // the message's time runs out sooner.
    static int writeWaitMs(const NmMsg& msg);

    // ---- Device events (events/) ------------------------------------------------
    // The top-level keys of a device event, traced as they are read.
    void readAsyncValues(const std::string& payload, DevAsyncValues& v);
    // The server, partition and adapter branches of the dispatch
    // (events/ServerEvents.cpp); HCA_STATE_CHANGE takes the port branch.
    void processCecNameChange(int dev_id, const DevAsyncValues& v);
    void processCecStateChange(int dev_id, const DevAsyncValues& v);
    void processLparNameChange(int dev_id, const DevAsyncValues& v);
    void processPortStateChange(int dev_id, const DevAsyncValues& v, DevAsyncScratch& scratch);
    // The server's box location code: the event's, else the device list
    // entry's (from_list then true; the entry's code may be empty too).
    std::string serverBoxCode(int dev_id, const std::string& event_code, bool& from_list) const;
    // Every port, then the node itself, of each node of box, each traced.
    void removeBoxNodes(TopoDevice& box);
    // The branches of processSystemTraps (events/SwSystemEvents.cpp), by
    // trap: restarts and reboots, links and cards.
    void sysTrapRestart(int trap_name, int dev_id, std::string box_loccode);
    void sysTrapHardwareReboot(int trap_name, int dev_id, const std::string& box_loccode);
    void sysTrapLinkUp(int trap_name, int dev_id);
    void sysTrapLinkDown(int trap_name, int dev_id, std::string box_loccode);
    void sysTrapCardUp(int trap_name, int dev_id, const std::string& box_loccode);
    void sysTrapCardDown(int trap_name, int dev_id, std::string box_loccode);
    // A trap that is only traced: head, then "... Do Nothing.".
    void sysTrapIgnored(const char* head, int trap_name, int dev_id,
                        const std::string& box_loccode);
    // The environment, subnet-manager role and administrative traps
    // (events/SwEnvEvents.cpp), routed by the same dispatch.
    void sysTrapTemperature(int trap_name, int dev_id, const std::string& box_loccode);
    void sysTrapSmNodeDeleted(int trap_name, int dev_id);
    // Their trace-only traps: head, then "... Do nothing.".
    void envTrapIgnored(const char* head, int trap_name, int dev_id,
                        const std::string& box_loccode);
    void sysTrapPowerDown(int trap_name, int dev_id, std::string box_loccode);
    void sysTrapFanDown(int trap_name, int dev_id, std::string box_loccode);
    void sysTrapSensor(int trap_name, int dev_id, std::string box_loccode, int box_slot,
                       int sensor_id, const std::string& eventID_str);
    // Subnet manager terminated or master to slave (the trace prefix tells).
    void sysTrapSmStandby(int trap_name, int dev_id, const std::string& box_loccode,
                          const char* prefix);
    void sysTrapPortAdminDown(int trap_name, int dev_id, std::string box_loccode);
    // The subnet-manager traps' cases (events/SwIBSMEvents.cpp).
    void ibsmSlaveToMaster(int trap_name, int dev_id, const std::string& box_loccode,
                           const std::string& node_guid);
    void ibsmNodeAdded(int trap_name, int dev_id, const std::string& box_loccode,
                       const std::string& subnet_prefix, const std::string& node_guid);
    void ibsmPartitionMemberAdded(int trap_name, int dev_id, const std::string& box_loccode,
                                  const std::string& subnet_prefix, const std::string& node_guid,
                                  const std::string& port_pkeys,
                                  const std::string& partition_type, int port_num);
    // dev_id re-explored when dev_list holds it, its set-device text traced
    // after prefix and its "re-explore device=" line written to standard
    // output; false, and nothing done, for an unlisted device.
    bool reExploreStep(int trap_name, int dev_id, const char* prefix);

    // ---- The in worker (requests/QorntopodInNm.cpp) -----------------------------
    bool inPass(int n);
    int dispatchIn(NmMsg& nm_req, bool& is_removed);
    // The failure of one of this daemon's own requests (NM_REPLY, COM_REPLY).
    void exploreFailed(const NmMsg& nm_req);
    int updateDevMap(NmMsg& nm_req);
    // A device listed down: its box emptied, the file rewritten, the
    // clients told, and for a switch the event recorded.
    void cleanDownBox(int dev_id, const std::string& loc, TopoDevice& box);
    // A failure reply to a forwarded request: the requester answered at once.
    int relayFailure(const NmMsg& parked, const NmMsg& nm_req);
    int reexploreDevices(NmMsg& nm_req);
    int removeIn(NmMsg& nm_req, bool& is_removed);
    // The reply step with its failure traces: out_fail and in_fail are the
    // texts before the queue's result, fail_end the text after it
    // (requests/AnswerRequest.cpp).
    int answerRequest(NmMsg& nm_req, bool& is_removed, const std::string& payload,
                      const char* out_fail, const char* in_fail, const char* fail_end = ".");

    // ---- Operator requests (requests/ApplQuery.cpp) ------------------------------
    // The lowest device id whose location code is loc, whole and
    // case-sensitive; -1 when none does, and for an empty loc.
    int deviceByLocCode(const std::string& loc) const;
    // The listed device of the model box a port location belongs to, or -1.
    int portBoxDevice(const std::string& port_loc) const;
    // The forward step: fwd (a copy of nm_req, readdressed here to dev_id
    // from my_source_id) to the out queue, nm_req out of the in queue, then
    // parked as sent for PENDING_TIMEOUT_S. tag heads the trace lines. The
    // last queue result; a failed park ends it at once.
    int forwardStep(NmMsg& nm_req, NmMsg& fwd, bool& is_removed, int dev_id, const char* tag);
    // The reply step: a copy of nm_req made an NM_REPLY carrying payload to
    // the out queue, then nm_req out of the in queue.
    int replyStep(NmMsg& nm_req, bool& is_removed, const std::string& payload);
    int processIoAdmin(NmMsg& nm_req, bool& is_removed);
    // IO_IDENTIFY, IO_CHANGE_SM_PRIORTY, IO_NAME_SW, IO_SYNC_TIME.
    int processBoxRequest(NmMsg& nm_req, bool& is_removed);
    // A sub-command not carried: out of the in queue, no reply.
    int dropRequest(NmMsg& nm_req, bool& is_removed);

    // ---- Device replies (requests/DevReply.cpp) ----------------------------------
    int exploreReply(NmMsg& nm_req, bool& is_removed);
    int forwardedReply(NmMsg& nm_req, bool& is_removed);
    int unexpectedReply(NmMsg& nm_req, bool& is_removed);

    // ---- Results in the model (requests/RequestResults.cpp) ----------------------
    // The result step of a REPLIED reply to a forwarded request: the device's
    // result into reply_rc (CMD_FAILED for a payload cut before it) and, on
    // success, the model, the file and the refresh notices. 0, or -1 when
    // the reply's handling must end here.
    int applyReplyResult(const NmMsg& reply, int32_t& reply_rc);
    // One refresh notice of kind to the out queue: the append's result.
    int queueRefresh(eNmMsgSubCommand kind);

    // ---- Shared helpers ----------------------------------------------------------
    // Queue operations under the acting thread's name: the main thread
    // reports through the trace client, a worker to the trace file.
    int addOut(NmMsg& msg);
    // Copies the last entry of q for which match is true into found.
    template <typename Match>
    bool findLast(NmQueue& q, NmMsg& found, Match match);

    // Reports, however its thread ends (cancelled or returning), that a
    // worker has unwound.
    struct WorkerLife {
        Qorntopod& daemon;
        Worker worker;
        ~WorkerLife() { daemon.workerUnwound(worker); }
    };
    // Start and end of every worker thread.
    void workerStarted(Worker w);
    void workerUnwound(Worker w);
    void waitWorkersUnwound();

    // SIGTERM: the handler writes a byte to the pipe; the watcher thread
    // writes the line and ends the process.
    static void* termWatcher(void* daemon);
    int startTermWatcher();

    // Drops every entry of the in, out, sent and pending queues numbered
    // below first_entry, with one trace line.
    void dropOldConnectionEntries(uint64_t first_entry, int old_id);
};

template <typename Match>
bool Qorntopod::findLast(NmQueue& q, NmMsg& found, Match match)
{
    bool any = false;
    NmMsg entry;
    const std::string* name = actingName();
    for (int i = 0; q.getQueue(entry, i, nm_trace, name != nullptr ? *name : appl_name) == 0; ++i) {
        if (match(entry)) {
            found = entry;
            any = true;
        }
    }
    return any;
}

#endif
