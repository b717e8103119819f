#ifndef QORNTESKD_H
#define QORNTESKD_H

// The service-processor daemon: the hub plug-in (type QORN_TESKD) that speaks
// for the servers' service processors through the console's hardware server.
// Three threads: the main thread (start-up, the registrations and the poll
// loop, the only code that touches the two sockets), the hub-request thread
// and the hardware-server reply thread. Four queues join them: the loop fills
// the two in-queues (which wake their worker) and writes what the workers put
// on the two out-queues. The server map is shared by all three behind its own
// lock.
//
// Sources: Qornteskd.cpp (construction, start-up, registrations, end),
// QornteskdPoll.cpp (the poll loop), QornteskdDevMap.cpp (the server map
// from the hub's device lists), QornteskdEvents.cpp (the server event
// table), requests/ (hub-request thread), replies/ (reply thread and the
// registration state), QornteskdMain.cpp (program entry, SIGTERM).

#include "CecEventTable.h"
#include "ExchangeBook.h"
#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "PoldDevice.h"
#include "PoldMsg.h"
#include "PoldQueue.h"
#include "Scribo.h"

#include <poll.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Qornteskd;

// The program's main body: constructs the daemon, runs init, main and end
// and returns the exit status. prepare, when given, sees the object before
// init (a test seam).
int qornteskdRun(void (*prepare)(Qornteskd&) = nullptr);

// Thread start routines: obj is the daemon.
void* c_processNmThr(void* obj);
void* c_processPoldThr(void* obj);

class Qornteskd : public NmDaemon {
public:
    static constexpr const char* NM_TESKD_TRACE_FILE = "/var/ufra/qorn/NmTrace.Teskd";
    static constexpr const char* EVENT_LOG_FILE = "/var/ufra/log/QornEventLog.txt";
    static constexpr const char* ELA_CEC_EVENTS_FILE = "/opt/ufra/data/qorn/ElaCecEvents";
    static constexpr int CONNECT_ATTEMPTS = 4;
    // A lost socket is tried again this long after its loss and after each
    // failed attempt; with both lost the loop sleeps the longer pause first.
    static constexpr int RECONNECT_TIMEOUT_MS = 30000;
    static constexpr unsigned BOTH_LOST_SLEEP_S = 60;
    // Each poll waits at most this long (the out-queues' additions wake it
    // at once); a pass that moved nothing on a ready socket pauses as long.
    static constexpr int POLL_BOUND_MS = 100;
    static constexpr unsigned IDLE_PAUSE_US = 100000;
    // At most this many messages are read, and as many written, per socket
    // and pass, so neither socket starves the other.
    static constexpr int MAX_MSGS_PER_PASS = 64;
    // A reply pass whose requests still wait for answers waits this long
    // for the next message before it ends (and the pause follows).
    static constexpr int ANSWER_WAIT_MS = 100;
    // Send time-out recorded on a hub message once written.
    static constexpr int NM_SENT_TIMEOUT_S = 240;

    Qornteskd();
    ~Qornteskd() override;
    Qornteskd(const Qornteskd&) = delete;
    Qornteskd& operator=(const Qornteskd&) = delete;

    // Start-up: base start-up, signals, both worker threads, the hub and
    // hardware-server registrations, the queues' signalling. 0 or a failure
    // code (10 thread, 13/16 connection, 1/-1 the register request).
    int init();
    // The poll loop; returns only -1.
    int main() override;
    int end(int sig, int ret);

    int registerQorn();
    int registerPold();

    // Brings pold_devs in line with a device list from the hub.
    void processUpdateDevMap(const std::map<int, NmDevice>& map_dev_id_to_vport);

    // Worker thread bodies (obj: the daemon).
    void* processNmThr(void* obj);
    void* processPoldThr(void* obj);

    // The hardware server's answer to the register request (major 0x20).
    void updatePoldRegistrationState(PoldMsg& pold_response, NmMsg& nm_command);

    // ---- Hardware-server request senders (requests/QornteskdSenders.cpp) ----
    // Each builds its request with req's sequence and devid in the
    // correlator, counts one more expected answer on req, marks it sent
    // (60 s, an exploration 240 s), writes req back over its queued entry and
    // only then queues the request: the modifyQueue result when negative,
    // else the last addQueue result.
    int processExplore(NmMsg& req, unsigned int devid, unsigned int vport);
    int processGetCecHcaInfo(NmMsg& req, unsigned int devid, unsigned int vport);
    int processGetVpd(NmMsg& req, unsigned int devid, unsigned int vport, unsigned int handle);
    int processResetStatistics(NmMsg& req, unsigned int devid, unsigned int vport,
                               unsigned int DRCindex, const std::string& port_index);
    int processReadStatistics(NmMsg& req, unsigned int devid, unsigned int vport,
                              unsigned int DRCindex, const std::string& port_index);
    int processSetDiagnosticsMode(NmMsg& req, unsigned int devid, unsigned int vport,
                                  unsigned int DRCindex, const std::string& port_index,
                                  unsigned char mode);
    int processGetDiagnosticsMode(NmMsg& req, unsigned int devid, unsigned int vport,
                                  unsigned int DRCindex, const std::string& port_index);
    int processGetZaltHcaInfo(NmMsg& req, unsigned int devid, unsigned int vport,
                              unsigned short offset);
    int processGetZaltHcaInfo(NmMsg& req, unsigned int devid, unsigned int vport,
                              unsigned int handle, unsigned short offset);
    int processGetHcaTopology(NmMsg& req, unsigned int devid, unsigned int vport,
                              unsigned int DRCindex, unsigned short offset);
    int processGetLparName(NmMsg& req, unsigned int devid, unsigned int vport,
                           unsigned short lparID, unsigned long long guid);
    int processRegisterForEvents(int seq);

    // ---- Replies (replies/QornteskdReplies.cpp) ----
    // Folds one hardware-server message into its pending hub message; true
    // when the message waits for no more answers. rc is not used.
    bool updateCommandWithResponse(PoldMsg& pold_response, NmMsg& nm_command, int& rc,
                                   bool& use_saved_nm_for_rm);
    // Whether a payload writer writes for a device event (the hub message is
    // one, or carries the sub-command ASYNC) rather than for a request.
    static bool isDeviceEvent(const NmMsg& nm_command)
    {
        return nm_command.getCommand() == DEV_ASYNC || nm_command.getSubCommand() == ASYNC;
    }
    // Payload writers of the whole-server answers: the text appended to the
    // hub message (replies/QornteskdServerWriters.cpp). getCecState sets done
    // to false when it sent a further request for nm_command.
    std::string getCecName(PoldMsg& pold_response, NmMsg& nm_command);
    std::string getCecState(PoldMsg& pold_response, NmMsg& nm_command, bool& done,
                            short tesk_ret_status);
    std::string getVPDstring(PoldMsg pold_response, NmMsg& nm_command);
    // The server's HCA list (replies/QornteskdHcaWriters.cpp); sets done to
    // false when it sent further requests.
    std::string getTeskHcaInfo(PoldMsg& pold_response, NmMsg& nm_command, bool& done);
    // The hypervisor's view of the HCAs; same file and contract.
    std::string getZaltHcaInfo(PoldMsg& pold_response, NmMsg& nm_command, bool& done);
    // One HCA's logical topology (replies/QornteskdTopologyWriters.cpp): the
    // logical HCAs, the physical HCA and its logical switches; asks for each
    // partition's name and for the rest of the chain, and then sets done to
    // false.
    std::string getHcaTopology(PoldMsg& pold_response, NmMsg& nm_command, bool& done);
    // One partition's name: the node-GUID form, or the LPAR-id form for a
    // reply to a request noted with noteLparIdRequest; same file.
    std::string getLparName(PoldMsg& pold_response, NmMsg& nm_command);
    // Notes that an LPAR-name request of nm_command carries an LPAR id.
    void noteLparIdRequest(const NmMsg& nm_command, unsigned short lpar_id);
    // 16 upper-case hexadecimal digits in pairs joined by ':'.
    static std::string convertLongLongGUIDToString(unsigned long long guid);
    // Whether a writer already put an exploration state or an event type
    // into nm_command's payload (kept in its exchange record, never read
    // back from the payload, whose texts come from outside).
    bool stateWritten(const NmMsg& nm_command);
    bool eventTypeWritten(const NmMsg& nm_command);
    void noteStateWritten(const NmMsg& nm_command);
    void noteEventTypeWritten(const NmMsg& nm_command);

    // Time-out of a request held for a vport or a handle, from its arrival.
    static constexpr int HELD_TIMEOUT_S = 60;
    static constexpr int SUB_REQUEST_TIMEOUT_S = 60;
    static constexpr int EXPLORE_TIMEOUT_S = 240;

    // Per pending hub message: see ExchangeBook.h.
    ExchangeBook exchanges;

    // The server event table: read once, then looked up.
    int getELAEventData();
    int getEventID(int status, unsigned char pwr_state, unsigned char run_state,
                   unsigned int& eventID);
    int getEventID(unsigned char hcaState, unsigned char connState, unsigned int& eventID);

    NmQueue nm_in_queue;
    NmQueue nm_out_queue;
    PoldQueue pold_in_queue;
    PoldQueue pold_out_queue;
    int my_source_id;
    uint16_t lparID;
    int qornd_fd;
    int pold_fd;
    PoldDeviceMap pold_devs;
    std::string nm_appl_name;
    std::string pold_appl_name;
    Scribo eventLog;
    std::vector<cecState> cecStateChangeTable;
    std::vector<hcaInfo> hcaInfoChangeTable;

private:
    friend struct QornteskdTestAccess; // test seam: one poll pass, the thread seam

    using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

    int startWorker(void* (*routine)(void*), const char* failed_fmt, const char* started_fmt);
    void joinWorkers();

    // ---- Hub-request thread (requests/QornteskdNmThr.cpp) ----
    // One walk over nm_in_queue's first num_nm_reqs entries. Negative when a
    // queue operation failed and the thread must end; *map_changed set when
    // an UPDATE_DEV_MAP was applied (held requests are then tried again).
    int nmPass(int num_nm_reqs, bool* map_changed);
    // One entry; removed set when it left the queue. Negative: fatal.
    int handleNmEntry(NmMsg& req, bool& removed, bool& map_changed);
    int handleApplQuery(NmMsg& req, bool& removed);
    // A request that waits for a vport or a handle: traced once, marked sent
    // so the wait does not spin on it, answered DEV_TIMED_OUT 60 s after its
    // arrival.
    int holdRequest(NmMsg& req, bool for_vport);
    int timeOutEntry(NmMsg& req);
    // Removes an APPL_QUERY that gets no answer, and its record.
    int dropEntry(NmMsg& req, bool& removed);
    // Answers a request as the hub answers an unknown device and removes it.
    int answerUnknownDevice(NmMsg& req, const std::string& appl);
    // Sender tail shared by every process*: count, mark, write back, queue.
    int sendFor(NmMsg& req, const PoldMsg& request, int timeout_s);
    // Queues a worker's request for the hardware server (pold_out_queue's
    // result) and counts it in requests_queued.
    int queueRequest(const PoldMsg& request);

    // ---- Reply thread (replies/QornteskdPoldThr.cpp) ----
    // One pass over pold_in_queue, which holds num_pold_msgs messages at its
    // start: each is handled and removed, and so is every message that came
    // while the pass ran. The number handled; negative: fatal (traced).
    // While requests queued since the pass began still wait for answers, it
    // waits for the next message (answer_wait_ms at most each time) and
    // handles it at once.
    int poldPass(int num_pold_msgs);
    // The size of pold_in_queue once a message is there, waiting at most
    // ms for one; 0 when none came, negative: fatal.
    int waitPoldIn(int ms);
    // One message of pold_in_queue (the caller removes it). Negative: fatal.
    int handlePoldMessage(PoldMsg& poldMsg);
    // The request-reply path and its parts.
    bool updateRequestReply(PoldMsg& pold_response, NmMsg& nm_command,
                            bool& use_saved_nm_for_rm);
    void updateStatsReply(PoldMsg& pold_response, NmMsg& nm_command, bool& use_saved_nm_for_rm);
    void updateGetVpdReply(PoldMsg& pold_response, NmMsg& nm_command, bool done);
    // ---- Explore answers (replies/QornteskdExploreReplies.cpp) ----
    // A status-0 EXPLORE answer.
    void updateExploreReply(PoldMsg& pold_response, NmMsg& nm_command, bool& done);
    // Dumps payload text to the trace under label, raising the dump limit
    // first for a text longer than 1000 bytes.
    void dumpPayloadText(const char* label, const std::string& text);
    void updateExploreFrameCage(PoldMsg& pold_response, NmMsg& nm_command);
    // ---- Device events (replies/QornteskdDeviceEvents.cpp) ----
    // Every answer to a device event; returns done.
    bool updateDeviceEvent(PoldMsg& pold_response, NmMsg& nm_command);
    // A notice: its follow-up requests and its acknowledgement.
    void handleNotice(PoldMsg& notice, NmMsg& nm_command, bool& done);
    void handleCecChange(PoldMsg& notice, NmMsg& nm_command, bool& done);
    void handleLparChange(PoldMsg& notice, NmMsg& nm_command, bool& done);
    void handleHcaChange(PoldMsg& notice, NmMsg& nm_command, bool& done);
    // The hypervisor's acknowledgement of a notice, with the notice's token.
    void sendZaltAck(PoldMsg& notice, NmMsg& nm_command, bool& done);
    // An answer to a request sent for the event.
    void handleEventAnswer(PoldMsg& pold_response, NmMsg& nm_command, bool& done);
    // One group of requests for the event: done false, the count raised by
    // the group's size, the event written back, then the requests queued.
    // ack: the group is the acknowledgement, not a data request.
    void sendEventGroup(NmMsg& nm_command, const std::vector<PoldMsg>& group, bool ack,
                        bool& done);
    // Notes one answer to the event in its record; whether the event is
    // complete by its record (every data request answered, or with none
    // sent, the acknowledgement).
    bool noteEventAnswer(const NmMsg& nm_command, bool is_ack);
    // An answer (good or error) to one of the two acknowledgements.
    static bool isAcknowledgementAnswer(const PoldMsg& m);
    // The DRC index of the event's notice (0 when it had none).
    unsigned int eventDrcIndex(const NmMsg& nm_command);
    // ---- Exploration state (replies/QornteskdReplies.cpp) ----
    void markExploreState(NmMsg& nm_command, int state);
    // An explore answer the daemon could not read: PARTIAL when it was the
    // last one (done) and no state is written yet.
    void exploreAnswerUnread(NmMsg& nm_command, bool done);
    // ---- Event-log records (replies/QornteskdServerWriters.cpp) ----
    // One event-log record of a server-state or HCA change ("CEC State",
    // "HCA Info") with its event id.
    void recordChangeEvent(PoldMsg& pold_response, const char* what, unsigned int event_id);
    // One event-log record with the answer as its data and text as message.
    void recordEventLog(PoldMsg& pold_response, const std::string& text);

    // ---- Poll loop (QornteskdPoll.cpp) ----
    void startPolling();
    // One pass: poll, the ready sockets, the reconnections that are due, the
    // pause of a pass that moved nothing. -1 when the loop must end.
    int pollPass();
    int serveQornd(int index, bool& moved);
    int servePold(int index, bool& moved);
    int readQornd(int index, bool& moved);
    int writeQornd(int index, bool& moved);
    int readPold(int index, bool& moved);
    int writePold(int index, bool& moved);
    // Closes a lost socket, takes it out of the poll list and arms its
    // retry; the old descriptor.
    int dropQornd();
    int dropPold();
    // The reconnections that are due (all lost ones when forced).
    void reconnectDue(bool force);
    void addPollFd(int fd);
    void removePollFd(int fd);
    int pollFdAt(int i) const;
    // A new connection starts every out-queue entry of its socket from its
    // first byte: only the head can have been part-written.
    void restartQorndOut();
    void restartPoldOut();
    void armRetry(timeval& at);
    bool retryDue(const timeval& at) const;

    ThreadCreate create_thread;
    std::vector<pthread_t> workers;
    // Test seam: called with the event after it is written back and before
    // each group of its requests is queued.
    std::function<void(const NmMsg&, size_t group_size)> event_group_probe;

    pollfd poll_fds[2];
    // Poked by the out-queues on every addition (WakeFd.h) and polled with
    // the sockets, so what a worker queues is written at once.
    int wake_fd = -1;
    // Hardware-server requests the workers have queued (requests and
    // follow-ups, not the register request).
    std::atomic<long> requests_queued{0};
    // How long a reply pass waits for the next answer it expects.
    int answer_wait_ms = ANSWER_WAIT_MS;
    int poll_count;
    int poll_ready; // the latest poll's result
    int poll_timeout; // as traced: -1, or 30000 while a socket is lost
    std::unique_ptr<NmMsg> nm_reading;
    std::unique_ptr<PoldMsg> pold_reading;
    timeval qornd_retry_at;
    timeval pold_retry_at;
};

// Revision text of the daemon's trace lines.
#define QORNTESKD_REVISION "1.0"

// One line of the daemon's trace under application name appl (the main
// thread's appl_name, or a worker's own name). Only inside Qornteskd members.
#define TESKD_TRACE_AS(appl, ...)                                                                  \
    nm_trace.trace((appl).c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNTESKD_REVISION,    \
                   __VA_ARGS__)
#define TESKD_TRACE(...) TESKD_TRACE_AS(appl_name, __VA_ARGS__)

#endif
