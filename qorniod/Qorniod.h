#ifndef QORNIOD_H
#define QORNIOD_H

// The I/O daemon: the hub plug-in (type QORN_EIOD) that serves the console's
// graphical clients on TCP port 9295. One Qorniod object per process. The
// main thread registers with the hub and then runs the poll loop over the
// listening socket, the hub socket and the client sockets; three worker
// threads take the messages the loop reads from the hub (hub-message
// worker), poll statistics (timed statistics worker) and idle (idle worker).
//
// The loop is the only user of the sockets, the poll array and the message
// being read; the workers meet it in the three hub queues (each locked by
// itself), the client tables (io_clients_mutex) and the statistics gate.

#include "IoClient.h"
#include "IoCmd.h"
#include "NmDaemon.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "StatsGate.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <ctime>
#include <map>
#include <string>
#include <vector>

class Qorniod : public NmDaemon {
public:
    static const std::string NM_IO_TRACE_FILE; // "/var/ufra/qorn/NmTrace.Iod"
    static constexpr int IO_LISTEN_PORT = 9295;
    static constexpr int LISTEN_BACKLOG = 15;
    static constexpr int REGISTER_ATTEMPTS = 4;
    static constexpr unsigned BIND_RETRIES = 10;  // failed binds on one socket before a fresh one
    static constexpr unsigned BIND_PAUSE_S = 30;
    static constexpr int IDLE_POLL_MS = 1000;
    // Requested events of every poll entry: POLLIN, POLLPRI, POLLERR, POLLHUP, POLLNVAL.
    static constexpr short POLL_EVENTS = 0x3b;
    // The timed statistics worker asks every STATS_PERIOD_S; a statistics
    // request not answered within STALE_REQUEST_S (four periods) is given up.
    static constexpr unsigned STATS_PERIOD_S = 15;
    static constexpr int STALE_REQUEST_S = 60;
    static constexpr unsigned IDLE_PAUSE_S = 5;

    // Throws the int -1 when one of its mutexes, or a mutex or condition
    // variable of one of its queues, cannot be made.
    Qorniod();
    ~Qorniod() override;
    Qorniod(const Qorniod&) = delete;
    Qorniod& operator=(const Qorniod&) = delete;

    // Start-up (Qorniod.cpp): 0 when the poll loop may run, otherwise the
    // result code to exit with.
    int init();
    // The poll loop (QorniodLoop.cpp): returns only on a fatal condition, -1.
    int main() override;
    int end(int signal, int ret);
    // Connects and registers with the hub: 0, NM_FAIL_GET_HOST_NAME or
    // NM_FAIL_CONNECT_CLIENT (qornd_fd -1). The new client id replaces
    // my_source_id under io_clients_mutex, as the timed statistics worker
    // reads it.
    int registerQorn();
    // The clients' listening socket on port 9295: 0, or NM_FAIL_OPEN_LISTEN_SOC
    // when no socket can be made. Retries a taken port without end.
    int listenClients();

    // Hub link (QorniodLink.cpp). queueEvent: 0 link sound, 1 link lost,
    // negative when nm_in_queue failed. sendQornd: 0, or -1 when nm_out_queue
    // failed.
    int queueEvent(NmMsg& incomplete_msg);
    int sendQornd();

    // The poll array: an entry per descriptor, no gaps, reallocated on every
    // change.
    void addPollFdToList(int fd, pollfd*& ppoll_fd, unsigned int& n_poll_fd);
    void rmPollFdFromList(int fd, pollfd*& ppoll_fd, unsigned int& n_poll_fd);

    // Ends the client of poll entry icon: 0, or -1 when the loop must end.
    int client_close(pollfd*& ppoll_fd, unsigned int& n_poll_fd, unsigned int& icon);

    // Worker bodies, each run by its thread entry below.
    void* process_qornd_thr(void* obj);
    void* process_eio_thr(void* obj);
    void* process_timed_op_thr(void* obj);

    // One line to every registered client of the kind a sub-command names
    // (REFRESH_TOPO, REFRESH_MNG, REFRESH_EVENT; READ_STATISTICS to the
    // statistics clients of device_id, with data as the text), written under
    // io_clients_mutex, which the caller must not hold. 0, or -1 for any
    // other sub-command or when the mutex cannot be released. Only the
    // hub-message worker calls it.
    int multicast(eNmMsgSubCommand type, int sequence, int device_id, const std::string& data);
    // A READ_STATISTICS line to the statistics clients of one location,
    // whatever their device; otherwise as multicast.
    int multicastToLocation(int sequence, const std::string& location, const std::string& data);
    // The absolute difference in seconds between the time of day and start.
    time_t dTime(long start);

private:
    friend struct QorniodTestAccess; // test seam: members, one loop pass
    friend void* c_process_qornd_thr(void*);
    friend void* c_process_eio_thr(void*);
    friend void* c_process_timed_op_thr(void*);

    // ---- the loop's steps (QorniodLoop.cpp) ----
    // Builds the poll array: -1 when there is nothing to poll.
    int startLoop();
    // One wait of the loop and, when something is ready, one walk over the
    // array: 0, or -1 when the loop must end.
    int pollOnce();
    int dispatch();
    int hubInput(unsigned int index);
    int hubOutput();
    void hubUrgent();
    // Registers again in place of a broken hub socket: 0, or -1 (fatal).
    int hubBroken(unsigned int index);
    // No new registration: every polled descriptor closed, -1.
    int hubGone();
    int listenBroken(unsigned int index);
    void closeBrokenEntry(unsigned int index, int& fd);
    // A new listening socket in listen_fd; false (traced, listen_fd -1) when
    // none can be made.
    bool openListenSocket();
    // What every new hub link needs: no half-read message from the old one,
    // the head of nm_out_queue from its first byte, and the re-registration
    // step.
    void hubLinkRenewed(int old_source_id);
    void restartHeadWrite();
    // After a new registration: the statistics requests made under the old
    // client id are dropped, every device forgotten, and each location asked
    // for again under the new one (QorniodStatsRenew.cpp).
    void reRegistered(int old_source_id);
    // Removes from q the statistics requests (GET_DEVICE_ID,
    // READ_STATISTICS, RESET_STATISTICS) of the old id, and those of the
    // new id a pass queued since the registration: how many, or -1 when the
    // queue failed.
    int dropStatisticsRequests(NmQueue& q, int old_source_id);
    void closeEveryPolled();
    void freePollArray();
    int pollIndexOf(int fd) const;

    // ---- graphical clients (QorniodClients.cpp) ----
    // A connection on the listening socket: accepted, read, answered. 0, or
    // -1 when the loop must end.
    int acceptClient();
    // Enters the client whose line cmd holds in the tables and the poll
    // array, and answers it, under io_clients_mutex: 0, or -1 (fatal).
    int registerClient(int fd, IoCmd& cmd);
    // The statistics location of a new statistics client: its device when
    // the location is known, otherwise a GET_DEVICE_ID for it. false when a
    // queue failed (fatal). io_clients_mutex held.
    bool takeStatisticsLocation(IoClient& rec);
    // Writes the answer the object holds on the new client's socket.
    void answerClient(int fd, IoCmd& cmd, const IoClient& rec);
    // Removes the records of fd from io_clients and, by the erase rule, the
    // location of a removed statistics record from statistical_devs.
    // io_clients_mutex held.
    void forgetClient(int fd);
    bool statisticsClientsLeft() const;

    // ---- the hub-message worker (QorniodQorndThr.cpp) ----
    void qorndStart();
    // One pass of the worker's loop: 0, or -1 when the worker must end.
    int qorndPass();
    // The refresh window's step of a pass (the mode on): the held notices at
    // the window's end, or a pause of 1 s. The number of messages to handle,
    // or negative when nm_in_queue failed.
    int refreshWindow();
    // The wait for messages with the mode off.
    int waitForMessages();
    // Handles count messages from the head of nm_in_queue: 0, or -1 (fatal).
    int handleQueued(int count);
    int refreshNotice(NmMsg& msg);
    int dropInvalid(NmMsg& msg);
    // One line to a statistics client set, without the lock held:
    // multicast's result.
    int multicastTo(eNmMsgSubCommand type, int sequence, int device_id,
                    const std::string* location, const std::string& data);

    // ---- the statistics answers (QorniodStatsAnswers.cpp) ----
    // Each removes the answer from nm_in_queue and its request from
    // nm_sent_queue: 0, or -1 when the worker must end.
    int resetAnswer(NmMsg& msg);
    int statisticsAnswer(NmMsg& msg);
    int deviceIdAnswer(NmMsg& msg);
    // The copy of the answer's request in nm_sent_queue (the last one with
    // its sequence): false when there is none.
    bool findRequest(const NmMsg& answer, NmMsg& request);
    // A statistics or error line for the clients of the request's location
    // when the request is known, otherwise for the clients of device_id.
    int statisticsLine(int sequence, bool have_request, const NmMsg& request, int device_id,
                       const std::string& text);
    // The answer out of nm_in_queue, then its request out of nm_sent_queue,
    // with the lines of the removal: 0, or -1 (fatal).
    int removeAnswered(NmMsg& answer, const char* name, bool have_request, NmMsg& request);
    // Gives the statistics client of socket fd and location loc the device
    // id: false when no such client is registered.
    bool markClient(int fd, const std::string& loc, int device_id);

    // ---- the timed statistics worker (QorniodTimedOpThr.cpp) ----
    // One polling pass: through the gate, then under io_clients_mutex one
    // READ_STATISTICS per location whose device is known.
    void timedPass();
    // Removes the counter requests (StatisticsRequests.h) of nm_sent_queue
    // that have waited STALE_REQUEST_S or more.
    void expireStaleRequests();
    // A request for each queue: the copy awaiting its answer carries the
    // time it was queued.
    void queueReadStatistics(const std::string& location, const IoClient& entry);

    // Starts and records one worker: 0 or the thread creation's result.
    int startWorker(void* (*entry)(void*), pthread_t& thr);
    void waitWorkersGone();

    // ---- data members ----
    int listen_fd;
    int qornd_fd;
    int my_source_id;
    std::map<IoClient::e_client_type, std::vector<IoClient>> io_clients;
    pthread_mutex_t io_clients_mutex;
    // The statistics gate: closed while no statistics client is registered.
    // Its trace texts still call it timed_op_mutex, as the trace files
    // always have.
    StatsGate stats_gate;
    // True while the main thread keeps the gate closed; main thread only.
    bool main_holds_gate;
    std::map<std::string, IoClient> statistical_devs;
    NmQueue nm_in_queue;
    NmQueue nm_out_queue;
    NmQueue nm_sent_queue;
    std::string qornd_appl_name;
    std::string timed_appl_name;
    // Refresh coalescing, owned by the hub-message worker.
    bool wait_to_refresh_mode;
    time_t wait_to_refresh_interval;
    time_t wait_to_refresh_start;
    bool topo_refresh_pending;
    bool mng_refresh_pending;
    bool event_refresh_pending;
    int last_topo_sequence;
    int last_mng_sequence;
    int last_event_sequence;

    // The loop's own state, main thread only.
    pollfd* ppoll_fd;
    unsigned int n_poll_fd;
    NmMsg incomplete_msg;
    // The last write to the hub left data behind: wait for the socket to
    // take more instead of making a write event up.
    bool hub_write_stalled;

    // Worker threads started and not yet ended (cancelled or returned).
    std::atomic<int> live_workers;
};

// Thread entries: each calls its member on the daemon object it is given.
void* c_process_qornd_thr(void* obj);
void* c_process_eio_thr(void* obj);
void* c_process_timed_op_thr(void* obj);

// The process (QorniodMain.cpp): the program's whole run, its result being
// the exit code. Tests run it in a forked child.
int qorniodProcess();
// Starts the thread that carries out SIGTERM (QorniodMain.cpp); 0 or the
// thread creation's result. init calls it before the handler is installed.
int startSigTermWatch();

// Revision text of the daemon's trace lines.
#define QORNIOD_REVISION "1.6"

// One line of the daemon's trace under its application name. Only for use
// inside Qorniod members.
#define QORNIOD_TRACE(...)                                                                         \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNIOD_REVISION,    \
                   __VA_ARGS__)

#endif
