#ifndef QORND_H
#define QORND_H

// The hub: one process, one thread, one Qornd object. It listens on the hub
// port for the plug-in daemons and hub clients, holds the hub's one
// connection to the hardware server, and runs every socket through one poll
// loop over an array indexed by descriptor. Every handler runs on that
// thread, inside the loop; messages are never written where they are
// decided on, only queued, and the loop's write handlers send them.

#include "KelmInfo.h"
#include "NmClient.h"
#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "PoldMsg.h"
#include "PoldQueue.h"
#include "SignalTrace.h"

#include <poll.h>
#include <signal.h>

#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>

class NmTrace;

// The hub's trace writer, for the fatal-signal handler only: null until init
// has prepared the handler's own way of writing (see qorndPrepareSignalTrace).
extern NmTrace* qornd_nm_trace_ptr;

class Qornd : public NmDaemon {
public:
    enum eQorndStateMachine_t {
        QORND_STATE_POLD_REGISTER = 1,
        QORND_STATE_POLD_SYNC = 2,
        QORND_STATE_POLD_EXPLORE = 3,
        QORND_STATE_POLD_EXPLORING = 4,
        QORND_STATE_POLD_STEADY = 5
    };

    static constexpr unsigned int LISTEN_TO_N_NEW_PLUGINS = 15;
    static constexpr const char* QORN_RPM_VERSION_FILE = "/opt/ufra/data/QORN_RPM";
    static constexpr int MIN_DEVICE_ID = 10000;
    static constexpr int POLL_ARRAY_SIZE = 512;
    // A client-bound request still unanswered this long after it was written
    // is forgotten; no part of the hub acts on such an entry.
    static constexpr time_t NM_SENT_MSG_EXPIRY_S = 300;

    Qornd();
    ~Qornd() override;
    Qornd(const Qornd&) = delete;
    Qornd& operator=(const Qornd&) = delete;

    // Start-up: base start-up, signals, the listening socket and the
    // hardware-server connection. Ends the process when a step fails for good.
    int init();
    // The poll loop: -1 when poll fails, otherwise it never returns.
    int main() override;
    // The hub has no worker threads: nothing to end.
    int end(int signal, int ret);
    // Absolute difference in seconds between now and start.
    time_t dTime(time_t start);

    // ---- Poll array and socket handlers (Qornd.cpp) -------------------------
    void addPollFdToList(int new_dev_fd);
    void removePollFdFromList(int rm_fd);
    void setPollFdWrite(int fd);
    void clearPollFdWrite(int fd);
    bool isSameKelm(int new_dev_fd);
    void handleNmServerSocketFailure(int poll_index);
    void handleNmServerSocketRead(int poll_index);
    void handlePoldSocketFailure(int poll_index);
    void handlePoldSocketRead(int poll_index);
    void handlePoldSocketWrite(int poll_index);
    void handleNmClientSocketFailure(int poll_index);
    void handleNmClientSocketRead(int poll_index);
    void handleNmClientSocketWrite(int poll_index);

    // ---- Registration and routing (Qornd.cpp) -------------------------------
    int queueEvent(int fd);
    int getClientSock(NmMsg& msg);

    // ---- Outgoing traffic and closing (Qornd.cpp) ---------------------------
    int sendClient(int fd, NmQueue& queue);
    int sendPold();
    int poldQueryHwDevices();
    int poldQueryKelms();
    void closeClient(int fd);
    void removeClient(int fd, const std::string& application_name);
    void closePold();

    // ---- Hub message handlers (QorndNmThr.cpp) ------------------------------
    void processNmMessage(NmMsg& msg);
    int reqNewPlugin(NmMsg& msg);
    int reqApplQuery(NmMsg& msg);
    int forwardApplQuery(NmMsg& msg);
    int reqReply(NmMsg& msg);
    int reqNmAsync(NmMsg& msg);
    int reqDevAsync(NmMsg& msg);
    // Routes msg and appends a copy to the out queue of its socket: the
    // queue's result, 0 when there is no destination (dropped), -11 when the
    // socket has no out queue. msg is not changed.
    int enqueueNmOut(NmMsg& msg);

    // ---- Hardware-server handlers (QorndPoldThr.cpp) ------------------------
    int enqueuePoldOut(PoldMsg& msg);
    void processPoldMessage(PoldMsg& msg);
    int checkQorndPoldState();
    int registerPold();
    int processVoskQueries(PoldMsg& req, PoldMsg*& ppold_orig);
    int processVoskAsync(PoldMsg& req, PoldMsg*& ppold_orig);

    // ---- Services for the handlers ------------------------------------------
    // While processNmMessage runs: the record of the client whose socket the
    // message arrived on (null when that socket has no record). The newest
    // record on the socket when more than one points at it. Null outside.
    const NmClient* arrivalClient() const;

    // The client sent queue, bounded: entries expire NM_SENT_MSG_EXPIRY_S
    // after they were added, expired ones are pruned whenever an entry is
    // added or looked up, and a closing client's entries are purged.
    // addSentMsg: the queue's addQueue result. findSentMsg: the newest entry
    // with that sequence, whoever sent it. findSentRequest: the entry a reply
    // answers (see there). removeSentMsg: removes the entry matching msg's
    // header (the queue's rmQueue result).
    int addSentMsg(NmMsg& msg);
    bool findSentMsg(NmMsg& found, int seq);
    bool findSentRequest(NmMsg& found, const NmMsg& reply);
    int removeSentMsg(NmMsg& msg);

    // ---- message handler helpers ----
    // The id of the newest registered client of a plug-in type: the highest
    // client id of that type in clnts, -1 when none is registered.
    int newestClientOfType(eNmMsgPlugInType type) const;
    // Replaces msg's payload by the device list a client of that plug-in type
    // receives: every device and every peer console for QORN_TOPO (kind 3),
    // the switches for QORN_SMD, the servers' service processors (not the
    // bulk-power ones) for QORN_TESKD, the bulk-power service processors for
    // QORN_BPCD (kind 1 each). False, with msg untouched, for any other type.
    bool setDeviceListFor(NmMsg& msg, eNmMsgPlugInType type);
    friend struct QorndHandlerTestAccess; // test seam: the peer consoles
    // The parts of reqNewPlugin and reqNmAsync, same results.
    int registerPlugin(NmMsg& msg);
    int answerVersionQuery(NmMsg& msg);
    int switchDown(NmMsg& msg);
    // ---- end of message handler helpers ----

    // ---- hardware-server link helpers ----
    // Reply handlers of the hardware-server dispatcher (QorndPoldThr.cpp).
    // Each takes the message read and its original request (null when none
    // matched) and removes that original from the sent queue.
    int processVoskRegister(PoldMsg& req, PoldMsg*& ppold_orig);
    int processTesk(PoldMsg& req, PoldMsg*& ppold_orig);
    int processIbSw(PoldMsg& req, PoldMsg*& ppold_orig);
    int processVoskError(PoldMsg& req, PoldMsg*& ppold_orig);
    // Erases the down record of two service-processor records of one
    // machine (same non-empty MTMS); two up records both stay.
    void removeStaleVports();
    friend struct QorndLinkTestAccess; // test seam: consoles, next id, link socket

private:
    // The original request, when there is one, leaves the sent queue: the
    // queue's result, 0 when there is none.
    int removePoldOriginal(PoldMsg* ppold_orig);
    // Both Pold queues are empty during the exploration: the map is complete.
    int enterSteadyState();
    // One NM_ASYNC UPDATE_DEV_MAP to client_id with the list of its type.
    int pushDeviceMap(NmMsg& msg, int client_id, eNmMsgPlugInType type);
    // Query replies (major 0x10) by what they carry.
    int processVportList(PoldMsg& req, eDeviceType type);
    void processServiceProcessorData(PoldMsg& req, eDeviceType type);
    void processKelmList(PoldMsg& req);
    void processSwitchList(PoldMsg& req);
    // Notices (major 0xA0) by kind.
    int processServiceProcessorUp(PoldMsg& req, eDeviceType type);
    int processServiceProcessorDown(PoldMsg& req, eDeviceType type);
    int processSwitchNotice(PoldMsg& req, bool added);
    // The highest device id of a service-processor record of that type and
    // vport, -1 when none; each match traced (in_list: the vport-list form).
    int findServiceProcessor(eDeviceType type, uint32_t vport, bool in_list);
    // A new service-processor record, down; its id.
    int createServiceProcessor(eDeviceType type, uint32_t vport, int client_id);

public:
    // ---- end of hardware-server link helpers ----

private:
    friend struct QorndTestAccess; // test seam: the tables, one poll pass

    // One poll and one pass over the array; -1 when poll fails.
    int pollOnce(int timeout_ms);
    void dispatchReady();
    bool validPollFd(int fd);
    void installFatalSignalHandlers();
    void chmodStubTrace();

    // Registration of a complete REGISTER or QUERY_RPM read from fd.
    void registerClient(int fd, NmMsg& msg);
    void addOutQueue(int fd, int client_id);
    void erasePending(int fd, bool registering);
    bool hasClientRecord(int fd) const;

    // Sent-queue bookkeeping: the header fields that rmQueue matches on, and
    // when the entry went in.
    struct SentEntry {
        int32_t command;
        int32_t sub_command;
        int32_t sequence;
        int32_t source_id;
        int32_t destination;
        time_t added;
    };
    void pruneSentMsgs();
    void purgeSentMsgs(int client_id);
    int dropSentEntry(std::deque<SentEntry>::iterator it);
    // A message with exactly the header fields of an entry that rmQueue compares.
    static NmMsg sentKey(const SentEntry& e);

    eQorndStateMachine_t qornd_state;
    int listen_fd;
    int pold_fd;
    std::unique_ptr<pollfd[]> p_poll_fds;
    int max_fd;
    std::list<int> new_clnts_fd;
    std::map<int, NmMsg> incomplete_nm_in_msg;
    std::unique_ptr<PoldMsg> incomplete_pold_in_msg;
    std::map<int, NmDevice> devs;
    int next_device_id;
    std::map<int, NmClient> clnts;
    int next_client_id;
    std::map<int, KelmInfo> kelms_info;
    std::map<int, NmQueue> nm_out_queues;
    NmQueue nm_sent_msg_queue;
    PoldQueue pold_out_msg_queue;
    PoldQueue pold_sent_msg_queue;

    std::deque<SentEntry> nm_sent_entries;
    int nm_arrival_fd; // socket of the message being dispatched, -1 outside
};

// Revision text of the hub's trace lines.
#define QORND_REVISION "1.0"

// One line of the hub's trace, under the hub's (empty) application name.
// Only for use inside Qornd members.
#define QORND_TRACE(...)                                                                           \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORND_REVISION,      \
                   __VA_ARGS__)

#endif
